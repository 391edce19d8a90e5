# Installs the library into a scratch prefix and builds programs against the
# installed copy: C through pkg-config, C++ through find_package. Sanitizer
# builds are left out: their library needs the sanitizer runtime.
if(NOT ZEL_SANITIZE)
  add_test(NAME installed_consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-work
      -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/consumer
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_consumer.cmake)
  set_tests_properties(installed_consumer PROPERTIES TIMEOUT 300)
endif()
