# Every example runs in a scratch directory of its own; the PNGs it writes
# must decode with libpng and have the expected size, ink and colours.
add_executable(check_png ${CMAKE_CURRENT_SOURCE_DIR}/examples/check_png.cpp)
target_link_libraries(check_png PRIVATE zel_testsupport)
target_compile_options(check_png PRIVATE ${ZEL_WARNINGS})
# JPEGs and WebPs are read with libjpeg and libwebp directly.
add_executable(check_photo ${CMAKE_CURRENT_SOURCE_DIR}/examples/check_photo.cpp)
target_link_libraries(check_photo PRIVATE zel_testsupport)
target_compile_options(check_photo PRIVATE ${ZEL_WARNINGS})
# GIFs are read with giflib directly, and must hold the frames asked for.
add_executable(check_gif ${CMAKE_CURRENT_SOURCE_DIR}/examples/check_gif.cpp)
target_link_libraries(check_gif PRIVATE zel_testsupport)
target_compile_options(check_gif PRIVATE ${ZEL_WARNINGS})

# name, then its checks, comma-separated: file:width:height:least distinct
# colours (a GIF's in its first frame), and for a GIF :frames. The text examples ask for three more colours than they allocate:
# the blends of anti-aliased text.
set(ZEL_EXAMPLE_CHECKS
  bar_chart "bar_chart.png:480:300:8"
  pie_chart "pie_chart.png:480:300:20,pie_chart_rgba.png:480:300:40"
  shapes "shapes.png:480:300:20"
  badge "badge.png:240:240:8"
  thumbnail "photo.png:480:320:20,thumbnail.png:160:107:40"
  paragraph "paragraph.png:400:240:7"
  animated_chart "animated_chart.gif:360:220:8:40"
  filters "filters.png:510:230:40"
  photo_caption "caption.png:508:348:1000")
while(ZEL_EXAMPLE_CHECKS)
  list(POP_FRONT ZEL_EXAMPLE_CHECKS name checks)
  if(TARGET example_${name})
    add_test(NAME example_${name}
      COMMAND ${CMAKE_COMMAND}
        -DEXAMPLE=$<TARGET_FILE:example_${name}>
        -DCHECKER=$<TARGET_FILE:check_png>
        -DGIF_CHECKER=$<TARGET_FILE:check_gif>
        -DPHOTO_CHECKER=$<TARGET_FILE:check_photo>
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/example-${name}
        -DCHECKS=${checks}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_example.cmake)
    set_tests_properties(example_${name} PROPERTIES TIMEOUT 120)
  endif()
endwhile()

# The thumbnail of a JPEG photo, written by a helper over libjpeg first.
add_executable(make_test_jpeg ${CMAKE_CURRENT_SOURCE_DIR}/examples/make_test_jpeg.cpp)
target_link_libraries(make_test_jpeg PRIVATE zel_testsupport)
target_compile_options(make_test_jpeg PRIVATE ${ZEL_WARNINGS})
if(TARGET example_thumbnail)
  add_test(NAME example_thumbnail_jpeg
    COMMAND ${CMAKE_COMMAND}
      -DEXAMPLE=$<TARGET_FILE:example_thumbnail>
      -DCHECKER=$<TARGET_FILE:check_png>
      -DSETUP=$<TARGET_FILE:make_test_jpeg>
      -DARGS=photo.jpg,thumb.png
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/example-thumbnail-jpeg
      -DCHECKS=thumb.png:160:100:100
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_example.cmake)
  set_tests_properties(example_thumbnail_jpeg PROPERTIES TIMEOUT 120)
  # The output's extension chooses the format.
  foreach(format jpg webp)
    add_test(NAME example_thumbnail_to_${format}
      COMMAND ${CMAKE_COMMAND}
        -DEXAMPLE=$<TARGET_FILE:example_thumbnail>
        -DPHOTO_CHECKER=$<TARGET_FILE:check_photo>
        -DSETUP=$<TARGET_FILE:make_test_jpeg>
        -DARGS=photo.jpg,thumb.${format}
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/example-thumbnail-to-${format}
        -DCHECKS=thumb.${format}:160:100:1000
        -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_example.cmake)
    set_tests_properties(example_thumbnail_to_${format} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
# The caption over a JPEG photo read into an RGBA image.
if(TARGET example_photo_caption)
  add_test(NAME example_photo_caption_jpeg
    COMMAND ${CMAKE_COMMAND}
      -DEXAMPLE=$<TARGET_FILE:example_photo_caption>
      -DCHECKER=$<TARGET_FILE:check_png>
      -DSETUP=$<TARGET_FILE:make_test_jpeg>
      -DARGS=photo.jpg,caption.png
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/example-photo-caption-jpeg
      -DCHECKS=caption.png:1308:828:1000
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_example.cmake)
  set_tests_properties(example_photo_caption_jpeg PROPERTIES TIMEOUT 120)
endif()
