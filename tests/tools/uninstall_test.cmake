# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Two installs into two staging directories, each with its own manifest;
# removing one with scripts/uninstall.sh leaves the other whole and removes
# everything of the first.  -DBUILD=build tree -DSTAGE=scratch directory
# -DSOURCE=source tree
file(REMOVE_RECURSE ${STAGE})
set(failed "")
foreach(which a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}/${which} ${CMAKE_COMMAND} --install ${BUILD}
                          --prefix /opt/keypad-${which}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install ${which} failed (${rc}):\n${out}${err}")
  endif()
endforeach()
set(a ${STAGE}/a/opt/keypad-a)
set(b ${STAGE}/b/opt/keypad-b)
file(STRINGS ${b}/share/kyvorkeypad/install_manifest.txt listed)
file(GLOB_RECURSE b_files RELATIVE ${b} ${b}/*)
list(LENGTH listed n)
if(n LESS 5)
  string(APPEND failed "the manifest of b lists ${n} files\n")
endif()

execute_process(COMMAND ${SOURCE}/scripts/uninstall.sh ${a} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  string(APPEND failed "uninstall.sh ${a}: exit status ${rc}\n${out}${err}")
endif()
# Nothing left under the prefix, not even an empty directory (the prefix
# itself stays, as /usr/local would).
file(GLOB_RECURSE left LIST_DIRECTORIES true ${a}/*)
if(left)
  string(APPEND failed "left under ${a}: ${left}\n")
endif()
foreach(f IN LISTS listed)
  if(NOT EXISTS ${b}/${f})
    string(APPEND failed "b lost ${f}\n")
  endif()
endforeach()
file(GLOB_RECURSE b_after RELATIVE ${b} ${b}/*)
if(NOT b_after STREQUAL b_files)
  string(APPEND failed "b changed:\nbefore ${b_files}\nafter  ${b_after}\n")
endif()
# Every file the install put is in its manifest.
foreach(f IN LISTS b_files)
  list(FIND listed "${f}" at)
  if(at EQUAL -1)
    string(APPEND failed "installed but not in the manifest: ${f}\n")
  endif()
endforeach()
# A second removal says there is nothing to remove.
execute_process(COMMAND ${SOURCE}/scripts/uninstall.sh ${a} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 2 OR NOT err MATCHES "no install manifest")
  string(APPEND failed "uninstall.sh twice: exit status ${rc}: ${err}\n")
endif()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
file(REMOVE_RECURSE ${STAGE})
