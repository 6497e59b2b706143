# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# One transcript case of keypad-dfb-app: run it and compare its whole standard
# output with the expected file; check its exit status and what DirectFB's
# messages on standard error must and must not hold.
#
#   -DAPP=... -DARGS=a,b,c -DEXPECTED=file -DACTUAL=file -DSOURCE_DIR=... [-DRC=0]
#   [-DERR_HAS=regex;regex] [-DERR_NOT=regex;regex] [-DWORK=dir]
# Paths of the source tree print as <src>.  KEYPAD_TRANSCRIPTS_UPDATE=1 in
# the environment rewrites the expected file instead (as for the demo's
# transcripts; make transcripts-update does both).
# A hang guard, scaled as every time limit of the suite (-DTIMEOUT_SCALE).
if(NOT DEFINED TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
math(EXPR _timeout "120 * ${TIMEOUT_SCALE}")
string(REPLACE "," ";" APP "${APP}")
if(NOT DEFINED RC)
  set(RC 0)
endif()
string(REPLACE "@SRC@" "${SOURCE_DIR}" ARGS "${ARGS}")
string(REPLACE "," ";" ARGS "${ARGS}")
execute_process(COMMAND ${APP} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT ${_timeout})
string(REPLACE "${SOURCE_DIR}" "<src>" out "${out}")
if("$ENV{KEYPAD_TRANSCRIPTS_UPDATE}" STREQUAL "1")
  file(WRITE ${EXPECTED} "${out}")
endif()
file(READ ${EXPECTED} want)
set(failed 0)
if(NOT rc STREQUAL "${RC}")
  message(SEND_ERROR "exit status ${rc}, expected ${RC}")
  set(failed 1)
endif()
if(NOT out STREQUAL want)
  file(WRITE ${ACTUAL} "${out}")
  # The diff goes to standard output as it is (a message would re-wrap it).
  execute_process(COMMAND diff -u --label "expected ${EXPECTED}" --label "actual ${ACTUAL}" "${EXPECTED}" "${ACTUAL}")
  message(SEND_ERROR "the transcript differs (above, expected first); whole output in ${ACTUAL}.  If the change "
                     "is meant: make transcripts-update, and review the diff before committing.")
  set(failed 1)
endif()
foreach(re IN LISTS ERR_HAS)
  if(NOT err MATCHES "${re}")
    message(SEND_ERROR "standard error lacks /${re}/")
    set(failed 1)
  endif()
endforeach()
foreach(re IN LISTS ERR_NOT)
  if(err MATCHES "${re}")
    message(SEND_ERROR "standard error holds /${re}/")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "standard error was:\n${err}")
endif()
