# Usage: cmake -DNM=nm -DSHARED=libzel.so -DSTATIC=libzel.a -P check_static_symbols.cmake
# A static link puts every global symbol of the archive beside the program's
# own and those of its other libraries. Fails when the archive defines a
# global symbol outside the library's own names: the public functions and
# tables (those the shared library exports), C++ names in namespace zel, and
# the compositor's zelttfchar. Weak symbols (template instantiations and the
# like) cannot clash and are not checked.
cmake_minimum_required(VERSION 3.25)
foreach(var NM SHARED STATIC)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_static_symbols: ${var} not given")
  endif()
endforeach()

function(defined_symbols out)
  execute_process(COMMAND "${NM}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_static_symbols: ${NM} failed: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # Strong definitions only: text, data, read-only data, bss.
    if(line MATCHES "^[0-9a-fA-F]+ [TDRB] ([^ @]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_symbols(public -D --defined-only "${SHARED}")
defined_symbols(archive -g --defined-only "${STATIC}")
if(NOT public OR NOT archive)
  message(FATAL_ERROR "check_static_symbols: no symbols read")
endif()

set(stray "")
foreach(name IN LISTS archive)
  # AddressSanitizer adds an ODR indicator beside every global variable.
  if(name MATCHES "^__odr_asan\\.")
    continue()
  endif()
  if(name IN_LIST public OR name MATCHES "^_ZN3zel" OR name MATCHES "^_Z10zelttfchar")
    continue()
  endif()
  list(APPEND stray "${name}")
endforeach()
if(stray)
  list(REMOVE_DUPLICATES stray)
  list(JOIN stray "\n  " stray_text)
  message(FATAL_ERROR "libzel.a defines global symbols outside the library's names:\n  ${stray_text}")
endif()
message(STATUS "every global symbol of the archive is the library's own")
