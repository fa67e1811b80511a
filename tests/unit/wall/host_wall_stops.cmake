# Runs the host's wall over a planted tree and passes only when it stops, with the rule:
# a check that printed the rule and went on would not stop the build.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DSCAN_DIR=${SCAN_DIR} -P ${SCRIPT}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the wall let it pass:\n${out}")
endif()
if(NOT out MATCHES "${RULE}")
  message(FATAL_ERROR "the wall stopped without the rule \"${RULE}\":\n${out}")
endif()
