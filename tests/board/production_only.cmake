# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# What an installed bridge and devhost may hold: production code only.
#
#   production_only(READELF DEVHOST BRIDGE)
#
# Each exports exactly its table (the devhost also what the module takes
# from its DirectFB); neither holds a string of a test switch, a host core
# name or the configuration path's redirect; the devhost imports nothing a
# rewrite of the module's imports would need (page protection, the loader's
# object walk).
function(production_only readelf devhost bridge)
  set(exports_devhost dfb_config dfb_input_dispatch dfb_input_modules iniparser_getint kdh_api)
  set(exports_bridge kyvorkeypad_bridge)
  foreach(what devhost bridge)
    set(file "${${what}}")
    execute_process(COMMAND ${readelf} --dyn-syms -W "${file}" OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${file}: readelf --dyn-syms failed")
    endif()
    string(REPLACE "\n" ";" lines "${syms}")
    set(defined)
    set(undefined)
    foreach(l IN LISTS lines)
      # Num: Value Size Type Bind Vis Ndx Name
      if(l MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK) +[A-Z]+ +([A-Z0-9]+) +([^ @]+)")
        if(CMAKE_MATCH_2 STREQUAL "UND")
          list(APPEND undefined "${CMAKE_MATCH_3}")
        else()
          list(APPEND defined "${CMAKE_MATCH_3}")
        endif()
      endif()
    endforeach()
    list(SORT defined)
    if(NOT defined STREQUAL exports_${what})
      message(FATAL_ERROR "${file} exports ${defined}; the installed ${what} exports exactly ${exports_${what}}")
    endif()
    foreach(name mprotect dl_iterate_phdr dlinfo)
      if(name IN_LIST undefined)
        message(FATAL_ERROR "${file} imports ${name}: what a rewrite of the module's imports needs")
      endif()
    endforeach()
    file(STRINGS "${file}" strs REGEX "KYVORKEYPAD_(FAULT|PACE|SAR|INI)|khc_|kdh_test|kyvorkeypad_bridge_test|sar_stub|keypadCode\\.ini")
    if(strs)
      message(FATAL_ERROR "${file} holds test machinery: ${strs}")
    endif()
    message(STATUS "${file}: exports ${defined} only; no test switch, no fault hook, no import rewriting")
  endforeach()
endfunction()
