# Usage: cmake -DBUILD_DIR=.. -DWORK_DIR=.. -DSOURCE_DIR=.. -DC_COMPILER=..
#              -DCXX_COMPILER=.. -P run_consumer.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file include/zel.h include/zel.hpp lib/pkgconfig/zel.pc lib/pkgconfig/zel-static.pc
             lib/cmake/zel/zelConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE sonames ${prefix}/lib*/libzel.so.*)
if(NOT sonames)
  message(FATAL_ERROR "no versioned shared library under ${prefix}")
endif()

# ---- C through pkg-config, shared and static ----
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags zel)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --libs zel)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --variable=libdir zel)
string(STRIP "${run_output}" libdir)
set(strict -std=c99 -Wall -Wextra -Wpedantic -Werror)

run(${C_COMPILER} ${strict} ${cflags} ${SOURCE_DIR}/consumer.c -o
    ${WORK_DIR}/c_shared ${libs} -Wl,-rpath,${libdir})
run(${WORK_DIR}/c_shared)
# The program really runs on the installed shared library.
run(ldd ${WORK_DIR}/c_shared)
if(NOT run_output MATCHES "${libdir}/libzel\\.so")
  message(FATAL_ERROR "c_shared does not load ${libdir}/libzel.so:\n${run_output}")
endif()

# libzel.a with the system's shared libraries, by the README's own command
# (Debian ships no static HarfBuzz or graphite2, so nothing links fully
# static), run by the shell as a user types it.
find_program(SHELL_PROGRAM sh REQUIRED)
run(${SHELL_PROGRAM} -c
    "${C_COMPILER} ${SOURCE_DIR}/consumer.c $(pkg-config --cflags --libs zel-static) -o ${WORK_DIR}/c_static")
run(${WORK_DIR}/c_static)
run(ldd ${WORK_DIR}/c_static)
if(run_output MATCHES "libzel")
  message(FATAL_ERROR "c_static still loads libzel:\n${run_output}")
endif()
if(NOT run_output MATCHES "libpng16\\.so")
  message(FATAL_ERROR "c_static does not load the system's libpng:\n${run_output}")
endif()

# ---- C++ (and C) through find_package ----
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build -j 2)
foreach(program consumer_shared consumer_static consumer_c_static)
  run(${WORK_DIR}/cmake-build/${program})
endforeach()
run(ldd ${WORK_DIR}/cmake-build/consumer_shared)
if(NOT run_output MATCHES "${prefix}/lib[^ ]*/libzel\\.so")
  message(FATAL_ERROR "consumer_shared does not load the installed libzel.so:\n${run_output}")
endif()

# ---- A C-only CMake project ----
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/../consumer_c -B ${WORK_DIR}/cmake-c-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-c-build -j 2)
foreach(program c_only_shared c_only_static)
  run(${WORK_DIR}/cmake-c-build/${program})
endforeach()
run(ldd ${WORK_DIR}/cmake-c-build/c_only_static)
if(run_output MATCHES "libzel")
  message(FATAL_ERROR "c_only_static still loads libzel:\n${run_output}")
endif()
message(STATUS "installed copy works through pkg-config and find_package")
