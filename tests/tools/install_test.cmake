# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The installed tools work where they are installed, and after the tree has
# moved: install the build into a staging directory, move that, and run both
# tools from the new place.  -DBUILD=build tree -DSTAGE=scratch directory
# -DPREFIX=install prefix -DEMULATOR=cross emulator (a ;-list, may be empty)
# A hang guard, scaled as every time limit of the suite (-DTIMEOUT_SCALE).
if(NOT DEFINED TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
math(EXPR _timeout "100 * ${TIMEOUT_SCALE}")
file(REMOVE_RECURSE ${STAGE})
set(first ${STAGE}/first)
set(moved ${STAGE}/moved)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${first} ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}${err}")
endif()
file(RENAME ${first} ${moved})
set(root ${moved}${PREFIX})
set(failed "")

# Everything under the prefix: nothing in this machine's DirectFB module directory.
file(GLOB_RECURSE installed RELATIVE ${moved} ${moved}/*)
foreach(f IN LISTS installed)
  string(FIND "/${f}" "${PREFIX}/" at)
  if(NOT at EQUAL 0)
    string(APPEND failed "installed outside the prefix: /${f}\n")
  endif()
endforeach()
foreach(f bin/keypad-demo bin/keypad-ini share/keypad-demo/examples/default.keys)
  if(NOT EXISTS ${root}/${f})
    string(APPEND failed "not installed: ${PREFIX}/${f}\n")
  endif()
endforeach()

function(check name expect_rc)
  cmake_parse_arguments(C "" "" "COMMAND;EXPECT" ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${C_COMMAND} WORKING_DIRECTORY ${STAGE}
    OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r TIMEOUT ${_timeout})
  set(f "")
  if(NOT r STREQUAL "${expect_rc}")
    string(APPEND f "${name}: exit status ${r}, expected ${expect_rc}\n")
  endif()
  foreach(x IN LISTS C_EXPECT)
    string(FIND "${o}" "${x}" at)
    if(at EQUAL -1)
      string(APPEND f "${name}: standard output lacks [${x}]\n")
    endif()
  endforeach()
  if(f)
    set(failed "${failed}${f}--- ${C_COMMAND}\n${o}${e}\n" PARENT_SCOPE)
  endif()
endfunction()

# The module and the examples are the moved tree's own.
check(demo_version 0 COMMAND ${root}/bin/keypad-demo --version
  EXPECT "module ${root}/lib/" "examples ${root}/share/keypad-demo/examples\n")
check(ini_version 0 COMMAND ${root}/bin/keypad-ini --version EXPECT "module ${root}/lib/")
# The bare command runs the installed default example.
check(demo_default 0 COMMAND ${root}/bin/keypad-demo
  EXPECT "# keymap ${root}/share/keypad-demo/examples/default.keymap"
         "*** Open Keypad Device: Enable, Input Interval: 10000 "
         "# 38 cycles, 36 reads, 12 presses, 12 releases")
check(demo_mfk 0 COMMAND ${root}/bin/keypad-demo ${root}/share/keypad-demo/examples/mfk-hold.keys
  EXPECT "mfk   long: held 1 s >= 1 s -> 0x17 POWER" "multi-function key: 1 short, 2 long")
check(ini 0 COMMAND ${root}/bin/keypad-ini ${root}/share/keypad-demo/examples/mfk.ini
  EXPECT "  bEnable          1\n" "mfk.ini: 0 warnings")
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
file(REMOVE_RECURSE ${STAGE})
