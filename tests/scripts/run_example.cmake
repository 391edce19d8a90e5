# Runs one example program in a fresh scratch directory and checks each PNG
# (GIF, JPEG, WebP) it should have written.
# Usage: cmake -DEXAMPLE=.. -DCHECKER=.. -DWORK_DIR=..
#              -DCHECKS=file:width:height:colours,... [-DSETUP=program]
#              [-DARGS=arg,...] -P run_example.cmake
# SETUP, when given, runs first in the scratch directory (to write an input
# file); ARGS are passed to the example.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(SETUP)
  execute_process(COMMAND ${SETUP} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SETUP} failed (${rc})\n${out}\n${err}")
  endif()
endif()
string(REPLACE "," ";" ARGS "${ARGS}")
execute_process(COMMAND ${EXAMPLE} ${ARGS} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} failed (${rc})\n${out}\n${err}")
endif()

string(REPLACE "," ";" CHECKS "${CHECKS}")
foreach(check ${CHECKS})
  string(REPLACE ":" ";" fields ${check})
  list(GET fields 0 file)
  list(GET fields 1 width)
  list(GET fields 2 height)
  list(GET fields 3 colours)
  if(file MATCHES "\\.(jpg|webp)$")
    execute_process(COMMAND ${PHOTO_CHECKER} ${WORK_DIR}/${file} ${width} ${height} ${colours}
      RESULT_VARIABLE rc ERROR_VARIABLE err)
  elseif(file MATCHES "\\.gif$")
    list(GET fields 4 frames)
    execute_process(COMMAND ${GIF_CHECKER} ${WORK_DIR}/${file} ${width} ${height} ${colours}
      ${frames} RESULT_VARIABLE rc ERROR_VARIABLE err)
  else()
    execute_process(COMMAND ${CHECKER} ${WORK_DIR}/${file} ${width} ${height} ${colours}
      RESULT_VARIABLE rc ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file}: ${err}")
  endif()
endforeach()
