# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
#
# The module's source compiled the way the build compiles it (its command in
# compile_commands.json), with FIXTURE's headers found first: the compile must
# fail with the module's own reason, MESSAGE (a regular expression), and not
# for another.
#   cmake -DCOMMANDS=compile_commands.json -DSOURCE=src/kyvorkeypad.cpp
#         -DFIXTURE=dir -DMESSAGE=regex -P check_table_refused.cmake
file(READ "${COMMANDS}" _json)
string(JSON _n LENGTH "${_json}")
math(EXPR _last "${_n} - 1")
set(_command "")
foreach(_i RANGE ${_last})
  string(JSON _file GET "${_json}" ${_i} file)
  if(_file STREQUAL SOURCE)
    string(JSON _command GET "${_json}" ${_i} command)
    string(JSON _dir GET "${_json}" ${_i} directory)
    break()
  endif()
endforeach()
if(NOT _command)
  message(FATAL_ERROR "${COMMANDS}: no compile command for ${SOURCE}")
endif()
separate_arguments(_args UNIX_COMMAND "${_command}")
# The compiler, the fixture's headers first, the rest but the object file.
list(POP_FRONT _args _compiler)
set(_rest "")
set(_skip OFF)
foreach(_a IN LISTS _args)
  if(_skip)
    set(_skip OFF)
  elseif(_a STREQUAL "-o")
    set(_skip ON)
  else()
    list(APPEND _rest "${_a}")
  endif()
endforeach()
execute_process(COMMAND ${_compiler} -I${FIXTURE} ${_rest} -fsyntax-only
  WORKING_DIRECTORY "${_dir}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
message("${_out}")
if(_rc EQUAL 0)
  message(FATAL_ERROR "the module compiled against ${FIXTURE}: it must refuse that table")
endif()
if(NOT _out MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the compile failed, but not with the module's reason (${MESSAGE})")
endif()
string(REGEX MATCHALL "error:" _errors "${_out}")
list(LENGTH _errors _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "${_count} errors: the refusal must be the one error")
endif()
