# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The same key script through the desktop host (host_events) and through a
# real DirectFB (keypad-dfb-app): the device as registered, the keymap the
# core read through GetKeymapEntry, and every event,
# field by field, must be the same but for these fields:
#   time        the real core stamps events with the time of day; the desktop
#               host with its virtual clock (both print "time -" here)
#   GLOBAL      a flag of the application's event buffer, not of the input
#               core: keypad-dfb-app's buffer is created global (one that is
#               not received no event at all under the dummy system)
#   max_axis, max_button (device line)  the module does not write them; the
#               real core hands it a cleared record, the desktop host one
#               filled with 0x5A on purpose, so that its tests see what the
#               module wrote
#
#   -DAPP=... -DHOST=... (commands, ","-separated) -DKEYMAP=... -DSCRIPT=... [-DINI=...]
# A hang guard, scaled as every time limit of the suite (-DTIMEOUT_SCALE).
if(NOT DEFINED TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
math(EXPR _timeout "120 * ${TIMEOUT_SCALE}")
string(REPLACE "," ";" APP "${APP}")
string(REPLACE "," ";" HOST "${HOST}")
set(app_args --no-time -k ${KEYMAP})
set(host_args ${KEYMAP} ${SCRIPT})
if(INI)
  list(APPEND app_args -i ${INI})
  list(APPEND host_args ${INI})
endif()
execute_process(COMMAND ${APP} ${app_args} ${SCRIPT} RESULT_VARIABLE rc1 OUTPUT_VARIABLE real ERROR_VARIABLE err1 TIMEOUT ${_timeout})
execute_process(COMMAND ${HOST} ${host_args} RESULT_VARIABLE rc2 OUTPUT_VARIABLE desk ERROR_VARIABLE err2 TIMEOUT ${_timeout})
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "keypad-dfb-app exit ${rc1}, host_events exit ${rc2}\n${err1}\n${err2}")
endif()

function(events text out)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(keep "")
  foreach(l IN LISTS lines)
    if(l MATCHES "^device " OR l MATCHES "^keymap " OR l MATCHES "^ +[0-9]+  KEY")
      string(REPLACE "|GLOBAL" "" l "${l}")
      string(REGEX REPLACE " max_axis .*$" "" l "${l}")
      list(APPEND keep "${l}")
    endif()
  endforeach()
  set(${out} "${keep}" PARENT_SCOPE)
endfunction()
events("${real}" a)
events("${desk}" b)
list(LENGTH a na)
list(LENGTH b nb)
if(na EQUAL 0)
  message(FATAL_ERROR "no device and no event through DirectFB:\n${real}\n${err1}")
endif()
set(i 0)
set(bad 0)
while(i LESS na OR i LESS nb)
  set(x "(none)")
  set(y "(none)")
  if(i LESS na)
    list(GET a ${i} x)
  endif()
  if(i LESS nb)
    list(GET b ${i} y)
  endif()
  if(NOT x STREQUAL y)
    math(EXPR n "${i} + 1")
    message(SEND_ERROR "record ${n} differs:\n  real DirectFB: ${x}\n  desktop host:  ${y}")
    math(EXPR bad "${bad} + 1")
    if(bad GREATER 5)
      break()
    endif()
  endif()
  math(EXPR i "${i} + 1")
endwhile()
if(bad)
  message(FATAL_ERROR "${na} records through DirectFB, ${nb} through the desktop host")
endif()
message(STATUS "${na} records alike")
