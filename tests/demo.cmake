# Copies of the demonstration programs that read their font from elsewhere,
# so that their runs can be tested without touching the machine's fonts:
# ZEL_DEMO_<VARIANT> (zeltestttf), ZEL_DEMO_FT_<VARIANT> (zeltestft).
set(ZEL_DEMO_TEST_FONTS
  missing_font "${CMAKE_CURRENT_BINARY_DIR}/fonts/no-such-font.ttf"
  serif_font "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf")
foreach(program zeltestttf zeltestft)
  if(NOT TARGET ${program} OR NOT TARGET test_demo)
    continue()
  endif()
  set(prefix ZEL_DEMO)
  if(program STREQUAL "zeltestft")
    set(prefix ZEL_DEMO_FT)
  endif()
  set(fonts ${ZEL_DEMO_TEST_FONTS})
  while(fonts)
    list(POP_FRONT fonts variant font)
    add_executable(${program}_${variant} ${CMAKE_SOURCE_DIR}/demo/${program}.cpp)
    target_link_libraries(${program}_${variant} PRIVATE zel_shared)
    target_compile_options(${program}_${variant} PRIVATE ${ZEL_WARNINGS})
    target_compile_definitions(${program}_${variant} PRIVATE ZEL_DEMO_FONT_PATH="${font}")
    string(TOUPPER ${variant} upper)
    target_compile_definitions(test_demo PRIVATE
      ${prefix}_${upper}="$<TARGET_FILE:${program}_${variant}>"
      ${prefix}_${upper}_PATH="${font}")
    add_dependencies(test_demo ${program}_${variant})
  endwhile()
endforeach()
