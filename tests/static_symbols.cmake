# The static archive defines no global symbol that could clash with another
# library's in a static link.
add_test(NAME static_archive_symbols
  COMMAND ${CMAKE_COMMAND}
    -DNM=${CMAKE_NM}
    -DSHARED=$<TARGET_FILE:zel_shared>
    -DSTATIC=$<TARGET_FILE:zel_static>
    -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_static_symbols.cmake)
