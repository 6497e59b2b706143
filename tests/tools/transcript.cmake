# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Runs one transcript case: keypad-demo on a key script, or a command line of
# keypad-ini or keypad-demo, its whole output compared with the expected
# transcript.
#
#   cmake -DCASE=dir/NAME.keys|dir/NAME.args -DDEMO=... -DINI=... -DVERSION=...
#         -DEXPECTED=.../NAME.out -DACTUAL=... [-DEMULATOR=cmd|arg|...]
#         -DSOURCE_DIR=... -DBINARY_DIR=... -P transcript.cmake
#
# A key script NAME.keys: the demo runs in the script's directory on its
# relative name, with --keymap NAME.keymap and --ini NAME.ini when those
# files lie beside the script, and with the options of NAME.args when that
# exists.  A command NAME.args with no NAME.keys beside it: its line begins
# with the tool (keypad-ini or keypad-demo) and runs in its directory.
# An .args file's command is its first line that is neither empty nor a
# '#' comment; in it <build> and <source> name the build and source
# directories, and a last "< FILE" is standard input (else /dev/null).
# The tools load the built module: KEYPAD_MODULE is cleared.
# The transcript is standard output, then standard error under a
# "--- standard error" line when there is any, then "--- exit N" when the
# status is not 0; the source and build directories read <source> and
# <build>, the version in a --version's "TOOL VERSION" line <version>.  On a
# mismatch the test fails with a unified diff (expected first).  With
# KEYPAD_TRANSCRIPTS_UPDATE=1 in the environment the expected file is
# written instead, and the test passes.
# A hang guard, scaled as every time limit of the suite (-DTIMEOUT_SCALE).
if(NOT DEFINED TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
math(EXPR _timeout "100 * ${TIMEOUT_SCALE}")
cmake_minimum_required(VERSION 3.25)

get_filename_component(dir "${CASE}" DIRECTORY)
get_filename_component(name "${CASE}" NAME_WE)
get_filename_component(file "${CASE}" NAME)

# The command of NAME.args, split as a shell would (quotes, backslashes).
function(read_args out)
  file(STRINGS "${dir}/${name}.args" lines)
  set(line "")
  foreach(l IN LISTS lines)
    if(NOT l MATCHES "^[ \t]*(#|$)")
      set(line "${l}")
      break()
    endif()
  endforeach()
  if(line STREQUAL "")
    message(FATAL_ERROR "${dir}/${name}.args: no command line (only comments or empty lines)")
  endif()
  string(REPLACE "<build>" "${BINARY_DIR}" line "${line}")
  string(REPLACE "<source>" "${SOURCE_DIR}" line "${line}")
  separate_arguments(words UNIX_COMMAND "${line}")
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

set(command "")
if(file MATCHES "\\.keys$")
  set(command "${DEMO}")
  if(EXISTS "${dir}/${name}.keymap")
    list(APPEND command --keymap "${name}.keymap")
  endif()
  if(EXISTS "${dir}/${name}.ini")
    list(APPEND command --ini "${name}.ini")
  endif()
  set(words "")
  if(EXISTS "${dir}/${name}.args")
    read_args(words)
  endif()
  set(script "${file}")
else()
  read_args(words)
  list(POP_FRONT words tool)
  if(tool STREQUAL "keypad-ini")
    set(command "${INI}")
  elseif(tool STREQUAL "keypad-demo")
    set(command "${DEMO}")
  else()
    message(FATAL_ERROR "${CASE}: the command begins with '${tool}', not keypad-ini or keypad-demo")
  endif()
  set(script "")
endif()
set(input /dev/null)
list(LENGTH words n)
if(n GREATER_EQUAL 2)
  math(EXPR last "${n} - 2")
  list(GET words ${last} redirect)
  if(redirect STREQUAL "<")
    list(POP_BACK words input)
    list(POP_BACK words)
  endif()
endif()
list(APPEND command ${words} ${script})

unset(ENV{KEYPAD_MODULE})
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${command}
  WORKING_DIRECTORY "${dir}"
  INPUT_FILE "${input}"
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
if(DEFINED VERSION AND NOT VERSION STREQUAL "")
  string(REPLACE " ${VERSION}\nmodule " " <version>\nmodule " text "${text}")
endif()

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
