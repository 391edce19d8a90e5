# GIF tests against Pillow (Debian's python3-pil) as an independent decoder
# and encoder: Pillow writes the fixture GIFs, with the frames it decodes from
# them, before the test is linked; the test also has Pillow decode what zel
# writes.
set(ZEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with fontTools and Pillow, for fixtures")
set(ZEL_GIF_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/gif/gif_pillow.py)
set(ZEL_GIF_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/gif)
set(ZEL_GIF_FIXTURES "")
foreach(name pillow_still pillow_interlaced pillow_transparent pillow_anim_global
        pillow_anim_optimized pillow_anim_local pillow_anim_transparent pillow_anim_rgb)
  list(APPEND ZEL_GIF_FIXTURES ${ZEL_GIF_FIXTURE_DIR}/${name}.gif ${ZEL_GIF_FIXTURE_DIR}/${name}.rgba)
endforeach()

add_custom_command(
  OUTPUT ${ZEL_GIF_FIXTURES}
  COMMAND ${ZEL_PYTHON} ${ZEL_GIF_SCRIPT} fixtures ${ZEL_GIF_FIXTURE_DIR}
  DEPENDS ${ZEL_GIF_SCRIPT}
  COMMENT "Writing the GIF fixtures with Pillow"
  VERBATIM)
add_custom_target(zel_gif_fixtures DEPENDS ${ZEL_GIF_FIXTURES})
if(TARGET test_gif_pillow)
  add_dependencies(test_gif_pillow zel_gif_fixtures)
  target_compile_definitions(test_gif_pillow PRIVATE
    ZEL_GIF_FIXTURE_DIR="${ZEL_GIF_FIXTURE_DIR}"
    ZEL_GIF_PYTHON="${ZEL_PYTHON}"
    ZEL_GIF_SCRIPT="${ZEL_GIF_SCRIPT}")
endif()
