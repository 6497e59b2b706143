# Runs one transcript case: keypad-demo on a key script, its whole output
# compared with the expected transcript.
#
#   cmake -DDEMO=... -DSCRIPT=dir/NAME.keys -DEXPECTED=.../NAME.out -DACTUAL=...
#         [-DEMULATOR=cmd|arg|...] -DSOURCE_DIR=... -DBINARY_DIR=... -P transcript.cmake
#
# The demo runs in the script's directory on its relative name, with
# --keymap NAME.keymap and --ini NAME.ini when those files lie beside the
# script, and with the options of NAME.args (one line) when that exists.
# The transcript is standard output, then standard error under a
# "--- standard error" line when there is any, then "--- exit N" when the
# status is not 0; the source and build directories read <source> and
# <build>.  On a mismatch the test fails with a unified diff (expected
# first).  With KEYPAD_TRANSCRIPTS_UPDATE=1 in the environment the expected
# file is written instead, and the test passes.
# A hang guard, scaled as every time limit of the suite (-DTIMEOUT_SCALE).
if(NOT DEFINED TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
math(EXPR _timeout "100 * ${TIMEOUT_SCALE}")
cmake_minimum_required(VERSION 3.25)

get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME_WE)
get_filename_component(file "${SCRIPT}" NAME)

set(args "")
if(EXISTS "${dir}/${name}.keymap")
  list(APPEND args --keymap "${name}.keymap")
endif()
if(EXISTS "${dir}/${name}.ini")
  list(APPEND args --ini "${name}.ini")
endif()
if(EXISTS "${dir}/${name}.args")
  file(STRINGS "${dir}/${name}.args" extra LIMIT_COUNT 1)
  separate_arguments(extra UNIX_COMMAND "${extra}")
  list(APPEND args ${extra})
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${DEMO} ${args} ${file}
  WORKING_DIRECTORY "${dir}"
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
  TIMEOUT ${_timeout})

set(text "${out}")
if(NOT err STREQUAL "")
  string(APPEND text "--- standard error\n${err}")
endif()
if(NOT rc STREQUAL "0")
  string(APPEND text "--- exit ${rc}\n")
endif()
string(REPLACE "${BINARY_DIR}" "<build>" text "${text}")
string(REPLACE "${SOURCE_DIR}" "<source>" text "${text}")

if("$ENV{KEYPAD_TRANSCRIPTS_UPDATE}" STREQUAL "1")
  file(WRITE "${EXPECTED}" "${text}")
  message(STATUS "written: ${EXPECTED}")
  return()
endif()

file(WRITE "${ACTUAL}" "${text}")
if(NOT EXISTS "${EXPECTED}")
  message(FATAL_ERROR "no expected transcript ${EXPECTED}; this run printed (${ACTUAL}):\n${text}\n"
                      "Write it with: KEYPAD_TRANSCRIPTS_UPDATE=1 ctest --preset default -L transcript")
endif()
file(READ "${EXPECTED}" want)
if(NOT want STREQUAL text)
  # The diff goes to standard output as it is (a message would re-wrap it).
  execute_process(COMMAND diff -u --label "expected ${EXPECTED}" --label "actual ${ACTUAL}" "${EXPECTED}" "${ACTUAL}")
  message(FATAL_ERROR "${file}: the transcript differs (above, expected first).  If the change is meant, "
                      "regenerate with KEYPAD_TRANSCRIPTS_UPDATE=1 ctest --preset default -L transcript "
                      "(or make transcripts-update) and review the diff before committing.")
endif()
