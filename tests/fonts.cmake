# The tiny TrueType fonts of the test suite, generated with fontTools
# (Debian's python3-fonttools) before any test is linked.
set(ZEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with fontTools, for the test fonts")

set(ZEL_TEST_FONT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(ZEL_TEST_FONT_GENERATOR ${CMAKE_CURRENT_SOURCE_DIR}/fonts/make_test_fonts.py)
set(ZEL_TEST_FONT_FILES "")
foreach(font unicode_roman symbol sjis big5 roman unicode_sjis unhandled_map
        unicode_variations stateful_hints colr
        truncated garbage empty)
  list(APPEND ZEL_TEST_FONT_FILES ${ZEL_TEST_FONT_DIR}/${font}.ttf)
endforeach()
list(APPEND ZEL_TEST_FONT_FILES ${ZEL_TEST_FONT_DIR}/styles/a_bold.ttf
  ${ZEL_TEST_FONT_DIR}/styles/b_regular.ttf)

add_custom_command(
  OUTPUT ${ZEL_TEST_FONT_FILES}
  COMMAND ${ZEL_PYTHON} ${ZEL_TEST_FONT_GENERATOR} ${ZEL_TEST_FONT_DIR}
  DEPENDS ${ZEL_TEST_FONT_GENERATOR}
  COMMENT "Generating the test fonts"
  VERBATIM)
add_custom_target(zel_test_fonts DEPENDS ${ZEL_TEST_FONT_FILES})
add_dependencies(zel_testsupport zel_test_fonts)
