# Usage: cmake -DNM=nm -DLIBRARY=libzel.so -DHEADER=zel.h -P check_symbols.cmake
# Fails when the library exports a symbol that zel.h does not declare, or
# does not export one that it declares.
cmake_minimum_required(VERSION 3.25)
foreach(var NM LIBRARY HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols: ${var} not given")
  endif()
endforeach()

# Public names: whatever follows ZEL_API up to the opening parenthesis of a
# function or the bracket of a table.
# Brackets would upset CMake's list splitting, so tables are matched by the
# parenthesis that replaces their bracket.
# Preprocessor lines (the definition of ZEL_API itself) are dropped first.
file(READ "${HEADER}" header)
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" header "${header}")
string(REPLACE "[" "(" header "${header}")
string(REGEX MATCHALL "ZEL_API[^;{}]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\("
       declarations "${header}")
set(public "")
foreach(decl IN LISTS declarations)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\($" _ "${decl}")
  list(APPEND public "${CMAKE_MATCH_1}")
endforeach()
if(NOT public)
  message(FATAL_ERROR "check_symbols: no declarations found in ${HEADER}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc ERROR_VARIABLE nm_err)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "check_symbols: ${NM} failed: ${nm_err}")
endif()

string(REPLACE "\n" ";" lines "${nm_out}")
set(exported "")
set(stray "")
foreach(line IN LISTS lines)
  # "address type name"; absolute symbols (type A) are version markers.
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(type STREQUAL "A")
      continue()
    endif()
    # AddressSanitizer exports an ODR indicator beside every public table.
    if(name MATCHES "^__odr_asan\\.")
      continue()
    endif()
    list(APPEND exported "${name}")
    if(NOT name IN_LIST public)
      list(APPEND stray "${name} (${type})")
    endif()
  endif()
endforeach()

if(NOT exported)
  message(FATAL_ERROR "check_symbols: ${LIBRARY} exports nothing")
endif()
# And the other way round: a declared function that is not exported fails
# to link in every program that calls it.
set(missing "")
foreach(name IN LISTS public)
  if(NOT name IN_LIST exported)
    list(APPEND missing "${name}")
  endif()
endforeach()

if(stray)
  list(JOIN stray "\n  " stray_text)
  message(SEND_ERROR "exported but not declared in zel.h:\n  ${stray_text}")
endif()
if(missing)
  list(JOIN missing "\n  " missing_text)
  message(SEND_ERROR "declared in zel.h but not exported:\n  ${missing_text}")
endif()
if(stray OR missing)
  message(FATAL_ERROR "the exported symbols do not match zel.h")
endif()
list(LENGTH exported n)
message(STATUS "${n} exported symbols, exactly those declared in zel.h")
