# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# What a person wrote is never lost, and a tool never waits for good: runs
# of keypad-demo and keypad-ini on fresh copies of the examples in a scratch
# directory, one case a run.
#
#   cmake -DCASE=NAME -DDEMO=... -DINI=... -DEXAMPLES=... -DSCRATCH=dir
#         [-DEMULATOR=cmd|arg|...] [-DTIMEOUT_SCALE=N] -P file_safety.cmake
#
# Cases:
#   overwrite     every way an output (--svg, --record) names an input of the
#                 run (the same name, a link, another spelling, a script's
#                 'ini' line): exit 2 before the run, the input unchanged
#   full          standard output or the picture cannot be written
#                 (/dev/full): the reason on standard error, exit 2
#   fifo          a script or keymap that is a FIFO without a writer: refused
#                 at once, exit 2
#   dashes        '--' ends the options: a file named '-x.keys' / '-x.ini'
#   stdout        -DTOOL=exe -DNAME=name: standard output that is full or
#                 closed: the reason on standard error, exit 2, for a run and
#                 for --help
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" emulator "${EMULATOR}")
# A hang guard, scaled as every time limit of the suite (-DTIMEOUT_SCALE).
if(NOT DEFINED TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
math(EXPR run_timeout "100 * ${TIMEOUT_SCALE}")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/sub)
foreach(f mfk.ini mfk-tap.keys default.keymap pause.keys)
  file(COPY ${EXAMPLES}/${f} DESTINATION ${SCRATCH})
endforeach()
set(failed "")

# run(RC rc OUT file ERR texts... CMD args...): runs in the scratch
# directory, checks the status and that standard error holds every text.
function(run)
  cmake_parse_arguments(R "" "RC;OUT;IN" "ERR;CMD" ${ARGN})
  if(NOT R_IN)
    set(R_IN /dev/null)
  endif()
  set(out_opt OUTPUT_VARIABLE o)
  if(R_OUT)
    set(out_opt OUTPUT_FILE ${R_OUT})
  endif()
  execute_process(COMMAND ${emulator} ${R_CMD}
    WORKING_DIRECTORY ${SCRATCH}
    INPUT_FILE ${R_IN}
    ${out_opt} ERROR_VARIABLE e RESULT_VARIABLE rc
    TIMEOUT ${run_timeout})
  set(f "")
  if(NOT rc STREQUAL "${R_RC}")
    string(APPEND f "exit status ${rc}, expected ${R_RC}\n")
  endif()
  foreach(t IN LISTS R_ERR)
    string(FIND "${e}" "${t}" at)
    if(at EQUAL -1)
      string(APPEND f "standard error lacks: [${t}]\n")
    endif()
  endforeach()
  if(f)
    list(JOIN R_CMD " " cmd)
    set(failed "${failed}${cmd}:\n${f}standard error was:\n${e}\n" PARENT_SCOPE)
  endif()
endfunction()

# unchanged(name): the scratch copy is still the example.
function(unchanged name)
  file(SHA256 ${EXAMPLES}/${name} want)
  file(SHA256 ${SCRATCH}/${name} have)
  if(NOT want STREQUAL have)
    set(failed "${failed}${name} was changed by the run\n" PARENT_SCOPE)
  endif()
endfunction()

if(CASE STREQUAL "overwrite")
  file(CREATE_LINK mfk.ini ${SCRATCH}/link.ini SYMBOLIC)
  file(WRITE ${SCRATCH}/with-ini.keys "ini mfk.ini\npress 0x15\n")
  # The configuration file: by its name, through a link, by another spelling.
  foreach(out mfk.ini link.ini ./sub/../mfk.ini ${SCRATCH}/mfk.ini)
    run(RC 2 ERR "keypad-demo: --svg: ${out} is --ini (mfk.ini): the run would overwrite it"
        CMD ${DEMO} --svg ${out} -i mfk.ini mfk-tap.keys)
  endforeach()
  # The script itself, and the file that a script's 'ini' line names.
  run(RC 2 ERR "keypad-demo: --svg: ./mfk-tap.keys is the script (mfk-tap.keys)"
      CMD ${DEMO} -i mfk.ini --svg ./mfk-tap.keys mfk-tap.keys)
  run(RC 2 ERR "keypad-demo: --svg: link.ini is the script's 'ini' line"
      CMD ${DEMO} --svg link.ini with-ini.keys)
  # The keymap.
  run(RC 2 ERR "keypad-demo: --svg: default.keymap is the keymap (default.keymap)"
      CMD ${DEMO} -i mfk.ini -k default.keymap --svg default.keymap mfk-tap.keys)
  # Live mode's recording: refused before the terminal is even looked at.
  run(RC 2 ERR "keypad-demo: --record: ./mfk.ini is --ini (mfk.ini): the run would overwrite it"
      CMD ${DEMO} --live -i mfk.ini --record ./mfk.ini)
  run(RC 2 ERR "keypad-demo: --record: link.ini is --ini"
      CMD ${DEMO} --live -i mfk.ini --record link.ini)
  # Standard input, by each of its names; the module the run loads; '-'.
  foreach(out /dev/stdin /dev/fd/0 /proc/self/fd/0)
    run(RC 2 IN ${SCRATCH}/mfk-tap.keys ERR "keypad-demo: --svg: ${out} is standard input"
        CMD ${DEMO} -i mfk.ini --svg ${out} -)
  endforeach()
  if(MODULE)
    run(RC 2 ERR "keypad-demo: --svg: ${MODULE} is the module" CMD ${DEMO} -i mfk.ini --svg ${MODULE} mfk-tap.keys)
  endif()
  run(RC 2 ERR "keypad-demo: --svg writes a file: '-' is none" CMD ${DEMO} -i mfk.ini --svg - mfk-tap.keys)
  foreach(f mfk.ini mfk-tap.keys default.keymap)
    unchanged(${f})
  endforeach()
  # A new file beside the inputs is fine.
  run(RC 0 CMD ${DEMO} -q -i mfk.ini --svg sub/new.svg mfk-tap.keys)
  # An output is written aside and renamed: through a link the file it
  # names is replaced, and the link stays; nothing is left beside it.
  file(WRITE ${SCRATCH}/sub/old.svg "old")
  file(CREATE_LINK sub/old.svg ${SCRATCH}/pic.svg SYMBOLIC)
  run(RC 0 CMD ${DEMO} -q -i mfk.ini --svg pic.svg mfk-tap.keys)
  file(READ ${SCRATCH}/sub/old.svg picture LIMIT 64)
  string(FIND "${picture}" "<svg" at)
  file(GLOB aside ${SCRATCH}/sub/old.svg.* ${SCRATCH}/pic.svg.*)
  if(NOT IS_SYMLINK ${SCRATCH}/pic.svg OR NOT at EQUAL 0 OR aside)
    set(failed "${failed}--svg through a link: the link ${SCRATCH}/pic.svg or its file is not as it should be (${aside})\n")
  endif()
elseif(CASE STREQUAL "full")
  run(RC 2 OUT /dev/full ERR "keypad-demo: standard output: cannot write: No space left on device"
      CMD ${DEMO} pause.keys)
  run(RC 2 OUT /dev/full ERR "keypad-ini: standard output: cannot write: No space left on device"
      CMD ${INI} mfk.ini)
  run(RC 2 OUT /dev/full ERR "keypad-demo ini: standard output: cannot write: No space left on device"
      CMD ${DEMO} ini mfk.ini)
  run(RC 2 OUT /dev/full ERR "keypad-demo: standard output: cannot write: No space left on device"
      CMD ${DEMO} --help)
  run(RC 2 ERR "keypad-demo: --svg: /dev/full: cannot write: No space left on device"
      CMD ${DEMO} -q -i mfk.ini --svg /dev/full mfk-tap.keys)
elseif(CASE STREQUAL "fifo")
  execute_process(COMMAND mkfifo ${SCRATCH}/fifo.keys RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mkfifo failed")
  endif()
  run(RC 2 ERR "keypad-demo: fifo.keys: cannot read: a FIFO, not a regular file (give it as standard input, '-')"
      CMD ${DEMO} fifo.keys)
  run(RC 2 ERR "keypad-demo: fifo.keys: cannot read: a FIFO, not a regular file"
      CMD ${DEMO} -k fifo.keys pause.keys)
elseif(CASE STREQUAL "dashes")
  file(COPY_FILE ${SCRATCH}/pause.keys ${SCRATCH}/-x.keys)
  file(COPY_FILE ${SCRATCH}/mfk.ini ${SCRATCH}/-x.ini)
  run(RC 0 CMD ${DEMO} -q -- -x.keys)
  run(RC 0 CMD ${INI} -- -x.ini)
  run(RC 0 CMD ${DEMO} ini -- -x.ini)
  # After '--' nothing is an option, also not '--help'.
  run(RC 2 ERR "keypad-demo: --help: cannot read: No such file or directory" CMD ${DEMO} -- --help)
  run(RC 2 ERR "keypad-ini: --version: cannot read: No such file or directory" CMD ${INI} -- --version)
elseif(CASE STREQUAL "stdout")
  foreach(args "pause.keys" "--help")
    run(RC 2 OUT /dev/full ERR "${NAME}: standard output: cannot write: No space left on device"
        CMD ${TOOL} ${args})
    # Closed: the tool's first file must not become its standard output.
    execute_process(COMMAND sh -c "exec \"$@\" >&-" sh ${emulator} ${TOOL} ${args}
      WORKING_DIRECTORY ${SCRATCH} INPUT_FILE /dev/null
      ERROR_VARIABLE e RESULT_VARIABLE rc TIMEOUT ${run_timeout})
    string(FIND "${e}" "${NAME}: standard output: cannot write: Bad file descriptor" at)
    if(NOT rc EQUAL 2 OR at EQUAL -1)
      string(APPEND failed "${NAME} ${args} with standard output closed: exit ${rc}, standard error:\n${e}\n")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()

if(failed)
  message(FATAL_ERROR "${failed}")
endif()
