# The shared library exports exactly the public functions and tables of
# zel.h: every dynamic symbol it defines is declared there, and every
# declaration is exported.
add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND}
    -DNM=${CMAKE_NM}
    -DLIBRARY=$<TARGET_FILE:zel_shared>
    -DHEADER=${CMAKE_SOURCE_DIR}/include/zel.h
    -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_symbols.cmake)
