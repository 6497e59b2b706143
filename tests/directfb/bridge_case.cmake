# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
cmake_minimum_required(VERSION 3.25)
# One case of the bridge's settings: bridge_probe (a DirectFB 1.7
# application with the bridge) under the given KYVORKEYPAD_* settings, its
# standard output and error checked against regular expressions.
#
#   -DPROBE=cmd,args -DMODULE=... -DDEVHOST=... -DKEYMAP=... -DINI=... -DWORK=dir
#   -DSET=VAR=VALUE,...   settings over the base ones below; VALUE '-': unset
#   -DARGS=a,b,c          bridge_probe's arguments (@WORK@: the work directory)
#   -DOUT_HAS=re&&re -DOUT_NOT=re&&re -DERR_HAS=re&&re -DERR_NOT=re&&re
#   -DBRIDGE=path         the installed build of the bridge instead of the
#                         test build the probe runs by default; then no
#                         base setting but the module and the keymap
#   -DFIFO=name           make WORK/name a FIFO first
#   -DSKIP_IF=path        skip the case when path exists (a machine-wide file
#                         the case needs absent); prints "bridge_case: skipped"
#
# The base settings are those of a stepped run with the stand-in's feed:
# every setting a case does not name has a fixed value, and none comes from
# the environment the test runs in.
string(REPLACE "," ";" PROBE "${PROBE}")
if(SKIP_IF AND EXISTS "${SKIP_IF}")
  message("bridge_case: skipped: this case needs ${SKIP_IF} absent")
  return()
endif()
file(MAKE_DIRECTORY ${WORK})
if(FIFO AND NOT EXISTS ${WORK}/${FIFO})
  execute_process(COMMAND mkfifo ${WORK}/${FIFO} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mkfifo ${WORK}/${FIFO} failed")
  endif()
endif()
file(WRITE ${WORK}/empty.ini "")

set(names MODULE DEVHOST KEYMAP INTERVAL SAR PACE INI FAULT)
set(value_MODULE ${MODULE})
set(value_DEVHOST ${DEVHOST})
set(value_KEYMAP ${KEYMAP})
set(value_INTERVAL -)
set(value_SAR feed)
set(value_PACE stepped)
set(value_INI ${WORK}/empty.ini)
set(value_FAULT -)
if(BRIDGE)
  foreach(n DEVHOST SAR PACE INI)
    set(value_${n} -)
  endforeach()
endif()
string(REPLACE "@WORK@" "${WORK}" SET "${SET}")
string(REPLACE "," ";" SET "${SET}")
foreach(s IN LISTS SET)
  if(NOT s MATCHES "^KYVORKEYPAD_([A-Z]+)=(.*)$")
    message(FATAL_ERROR "bad setting '${s}'")
  endif()
  set(value_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(env_args "")
foreach(n IN LISTS names)
  if("${value_${n}}" STREQUAL "-")
    list(APPEND env_args --unset=KYVORKEYPAD_${n})
  else()
    list(APPEND env_args "KYVORKEYPAD_${n}=${value_${n}}")
  endif()
endforeach()

string(REPLACE "@WORK@" "${WORK}" ARGS "${ARGS}")
string(REPLACE "," ";" ARGS "${ARGS}")
if(BRIDGE)
  list(PREPEND ARGS --bridge "${BRIDGE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DFBARGS ${env_args} ${PROBE} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 150)

set(failed 0)
if(NOT rc STREQUAL "0")
  message(SEND_ERROR "bridge_probe exit status ${rc}")
  set(failed 1)
endif()
foreach(kind OUT_HAS OUT_NOT ERR_HAS ERR_NOT)
  string(REPLACE "&&" ";" res "${${kind}}")
  if(kind MATCHES "^OUT")
    set(text "${out}")
    set(stream output)
  else()
    set(text "${err}")
    set(stream error)
  endif()
  foreach(re IN LISTS res)
    if(kind MATCHES "HAS$" AND NOT text MATCHES "${re}")
      message(SEND_ERROR "standard ${stream} lacks /${re}/")
      set(failed 1)
    elseif(kind MATCHES "NOT$" AND text MATCHES "${re}")
      message(SEND_ERROR "standard ${stream} holds /${re}/")
      set(failed 1)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "settings: ${env_args}\nstandard output:\n${out}\nstandard error:\n${err}")
endif()
