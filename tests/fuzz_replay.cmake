# Replays every seed and every input that once failed through the fuzz
# targets, built with a plain main instead of libFuzzer, so the normal and
# sanitizer suites keep them passing without clang.
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
foreach(target ${ZEL_FUZZ_TARGETS})
  add_executable(replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${target}.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(replay_${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz
    ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(replay_${target} PRIVATE zel_static)
  target_compile_options(replay_${target} PRIVATE ${ZEL_WARNINGS})
  add_test(NAME fuzz_replay.${target}
    COMMAND replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target}
      ${CMAKE_SOURCE_DIR}/fuzz/crashers/${target})
  set_tests_properties(fuzz_replay.${target} PROPERTIES TIMEOUT 300)
endforeach()
