# Copies of the demonstration program that read their font from elsewhere,
# so that its runs can be tested without touching the machine's fonts.
if(TARGET zeltestttf AND TARGET test_demo)
  set(ZEL_DEMO_TEST_FONTS
    missing_font "${CMAKE_CURRENT_BINARY_DIR}/fonts/no-such-font.ttf"
    serif_font "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf")
  while(ZEL_DEMO_TEST_FONTS)
    list(POP_FRONT ZEL_DEMO_TEST_FONTS variant font)
    add_executable(zeltestttf_${variant} ${CMAKE_SOURCE_DIR}/demo/zeltestttf.cpp)
    target_link_libraries(zeltestttf_${variant} PRIVATE zel_shared)
    target_compile_options(zeltestttf_${variant} PRIVATE ${ZEL_WARNINGS})
    target_compile_definitions(zeltestttf_${variant} PRIVATE ZEL_DEMO_FONT_PATH="${font}")
    string(TOUPPER ${variant} upper)
    target_compile_definitions(test_demo PRIVATE
      ZEL_DEMO_${upper}="$<TARGET_FILE:zeltestttf_${variant}>"
      ZEL_DEMO_${upper}_PATH="${font}")
    add_dependencies(test_demo zeltestttf_${variant})
  endwhile()
endif()
