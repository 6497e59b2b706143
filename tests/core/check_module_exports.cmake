# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
cmake_minimum_required(VERSION 3.25)
# cmake -DREADELF=<readelf> -DMODULE=<libdirectfb_kyvorkeypad.so>
#       [-DEXTRA_NEEDED=<regex;...>] -P check_module_exports.cmake
#
# EXTRA_NEEDED: further libraries the build may add (a sanitizer's runtime).
#
# The module defines exactly its exported names in its dynamic symbol table,
# and needs libdirect, libdrvSAR.so, libiniparser and libc and nothing else
# (no C++ runtime); and the dynamic loader only where the stack protector's
# guard lives there (armhf: __stack_chk_guard in ld-linux-armhf.so.3).
if(NOT READELF OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DREADELF=<readelf> -DMODULE=<module.so> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "${MODULE}: no such file")
endif()

set(expected
  bMultiFuncKeyHandling
  directfb_keypad_input_ctor
  directfb_keypad_input_dtor
  driver_set_keypad_conf
  keypad_LoadMultiFuncKeyInfo
  keypad_MultiFuncKey_Ctrl
  preRepeat
  u64BeginTime
  u64CurrentTime
  u64ElapsedTime)

execute_process(COMMAND ${READELF} -W --dyn-syms "${MODULE}"
  OUTPUT_VARIABLE syms RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} --dyn-syms ${MODULE} failed (${rc}): ${err}")
endif()

# Num: Value Size Type Bind Vis Ndx Name: every symbol with a section index
# is one the module defines.
set(defined "")
string(REPLACE "\n" ";" lines "${syms}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ ]+)")
    set(type ${CMAKE_MATCH_1})
    set(bind ${CMAKE_MATCH_2})
    set(ndx ${CMAKE_MATCH_4})
    set(name ${CMAKE_MATCH_5})
    string(REGEX REPLACE "@.*" "" name "${name}")
    if(ndx STREQUAL "UND" OR bind STREQUAL "LOCAL" OR type STREQUAL "SECTION")
      continue()
    endif()
    list(APPEND defined ${name})
  endif()
endforeach()
list(SORT defined)
list(REMOVE_DUPLICATES defined)
if(syms MATCHES " UND __stack_chk_guard")
  list(APPEND EXTRA_NEEDED "^ld-linux[-a-z0-9_]*\\.so\\.[0-9]+$")
endif()
list(SORT expected)

set(failed FALSE)
foreach(name IN LISTS expected)
  if(NOT name IN_LIST defined)
    message(SEND_ERROR "${MODULE}: does not export ${name}")
    set(failed TRUE)
  endif()
endforeach()
foreach(name IN LISTS defined)
  if(NOT name IN_LIST expected)
    message(SEND_ERROR "${MODULE}: exports ${name}, which is not one of the module's names")
    set(failed TRUE)
  endif()
endforeach()

execute_process(COMMAND ${READELF} -W -d "${MODULE}"
  OUTPUT_VARIABLE dyn RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${MODULE} failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_lines "${dyn}")
set(needed "")
foreach(l IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" lib "${l}")
  list(APPEND needed ${lib})
endforeach()

# Each needed library is one of these, and each of these is needed once.
set(patterns "^libdirect(-[0-9.]+)?\\.so" "^libdrvSAR\\.so$" "^libiniparser\\.so" "^libc\\.so")
set(unmatched ${needed})
foreach(p IN LISTS patterns)
  set(hits 0)
  foreach(lib IN LISTS needed)
    if(lib MATCHES "${p}")
      math(EXPR hits "${hits} + 1")
      list(REMOVE_ITEM unmatched ${lib})
    endif()
  endforeach()
  if(NOT hits EQUAL 1)
    message(SEND_ERROR "${MODULE}: needs ${hits} libraries matching ${p} (needed: ${needed})")
    set(failed TRUE)
  endif()
endforeach()
foreach(p IN LISTS EXTRA_NEEDED)
  foreach(lib IN LISTS needed)
    if(lib MATCHES "${p}")
      list(REMOVE_ITEM unmatched ${lib})
    endif()
  endforeach()
endforeach()
foreach(lib IN LISTS unmatched)
  message(SEND_ERROR "${MODULE}: needs ${lib}, which the module must not depend on")
  set(failed TRUE)
endforeach()

if(failed)
  message(FATAL_ERROR "${MODULE}: dynamic symbols or needed libraries are wrong")
endif()
message(STATUS "${MODULE}: exports ${defined}; needs ${needed}")
