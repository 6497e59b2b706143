# A board's build and install, the way an integrator does them: the board's
# own libdrvSAR.so (board_sar.c, compiled as the vendor would ship it), a
# build of this project with the tests and tools off and the bridge on, then
# `cmake --install --component bridge` into a staging root; the installed
# tree is then checked exactly.
#
#   cmake -DSOURCE_DIR=... -DWORK=... -DSAR_SOURCE=.../board_sar.c
#         -DTOOLCHAIN=sysroot -DSYSROOT=... -DTRIPLET=arm-linux-gnueabihf   (a board's sysroot)
#      or -DTOOLCHAIN=native -DCC=...                                       (this machine, its DirectFB)
#         -DROOT=<staging root> [-DPREFIX_IN_ROOT=1] [-DGUARD=1] [-DJOBS=N]
#         -P board_build.cmake
#
# TOOLCHAIN=sysroot: a toolchain file as a board's build system writes one,
# PKG_CONFIG_SYSROOT_DIR and PKG_CONFIG_LIBDIR in the environment, prefix
# /usr, installed with DESTDIR=ROOT: the tree a board image gets.
# PREFIX_IN_ROOT=1: the prefix is ROOT/usr itself (sysconfdir ROOT/etc), so
# that the bridge's compiled-in defaults name the staged files and the
# staged tree runs in place (bridge_defaults).
# GUARD=1: configure with KEYPAD_INPUTDRIVER_DIR set to the board DirectFB's
# own inputdrivers directory; the configure must refuse it.
# TIME64=1: configure with -D_TIME_BITS=64 in the C flags, then in the C++
# flags alone, against the board's DirectFB (32-bit time_t on armhf); the
# configure must refuse each, naming the language and the evidence.
cmake_minimum_required(VERSION 3.25)

foreach(v SOURCE_DIR WORK SAR_SOURCE TOOLCHAIN ROOT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "board_build.cmake: ${v} is not set")
  endif()
endforeach()
if(NOT JOBS)
  set(JOBS 2)
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}" "${ROOT}")
file(MAKE_DIRECTORY "${WORK}/vendor")

set(env)
set(conf)
if(TOOLCHAIN STREQUAL "sysroot")
  if(NOT IS_DIRECTORY "${SYSROOT}/usr/lib/${TRIPLET}/pkgconfig")
    message(FATAL_ERROR "no armhf sysroot at ${SYSROOT}: run scripts/setup-board.sh (it fetches and extracts "
            "Debian's packages once; the tests download nothing)")
  endif()
  set(CC ${TRIPLET}-gcc --sysroot=${SYSROOT})
  set(TOOLCHAIN_FILE "${WORK}/toolchain-board.cmake")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/toolchain-board.cmake.in" "${TOOLCHAIN_FILE}" @ONLY)
  # What the build system's host pkg-config sees.
  set(env ${CMAKE_COMMAND} -E env "PKG_CONFIG_SYSROOT_DIR=${SYSROOT}"
      "PKG_CONFIG_LIBDIR=${SYSROOT}/usr/lib/${TRIPLET}/pkgconfig:${SYSROOT}/usr/share/pkgconfig"
      --unset=PKG_CONFIG_PATH)
  list(APPEND conf "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
  set(triplet "${TRIPLET}")
  set(libdir "lib")   # GNUInstallDirs: no multiarch libdir in a cross build
elseif(TOOLCHAIN STREQUAL "native")
  execute_process(COMMAND ${CC} -print-multiarch OUTPUT_VARIABLE _ma OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(triplet "${_ma}")
  set(libdir "lib/${_ma}")   # GNUInstallDirs with the prefix /usr on Debian
else()
  message(FATAL_ERROR "board_build.cmake: TOOLCHAIN is sysroot or native")
endif()

# The vendor's SAR library: a shared object with its SONAME, outside the
# project's tree, as a board's staging directory holds it.
run("the board's libdrvSAR.so" ${CC} -shared -fPIC -O2 -fvisibility=hidden -Wl,-soname,libdrvSAR.so
    -o "${WORK}/vendor/libdrvSAR.so" "${SAR_SOURCE}")

list(APPEND conf -DBUILD_TESTING=OFF -DKEYPAD_BUILD_TOOLS=OFF -DKEYPAD_BUILD_BRIDGE=ON
     "-DKEYPAD_SAR_LIBRARY=${WORK}/vendor/libdrvSAR.so" -DCMAKE_BUILD_TYPE=Release)
if(PREFIX_IN_ROOT)
  # The libdir that the prefix /usr gets.
  list(APPEND conf "-DCMAKE_INSTALL_PREFIX=${ROOT}/usr" "-DCMAKE_INSTALL_SYSCONFDIR=${ROOT}/etc"
       "-DCMAKE_INSTALL_LIBDIR=${libdir}"
       "-DKEYPAD_BRIDGE_INPUTDRIVER_DIR=${ROOT}/usr/lib/${triplet}/directfb-1.7-7/inputdrivers")
  set(destdir "")
  set(prefix "${ROOT}/usr")
  set(sysconf "${ROOT}/etc")
else()
  list(APPEND conf -DCMAKE_INSTALL_PREFIX=/usr)
  set(destdir "${ROOT}")
  set(prefix "/usr")
  set(sysconf "/etc")
endif()

# A configure that must fail, with the refusal that `pattern` matches in
# its output (spaces and line breaks folded).
function(refused what build pattern)
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "Unix Makefiles" ${conf} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the configure took ${what}:\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(NOT flat MATCHES "${pattern}")
    message(FATAL_ERROR "the configure failed, but not with the refusal of ${what}:\n${out}")
  endif()
  message(STATUS "${what}: refused, as it must be:\n${out}")
endfunction()

if(GUARD)
  set(stock "/usr/lib/${triplet}/directfb-1.7-7/inputdrivers")
  string(CONCAT what "KEYPAD_INPUTDRIVER_DIR=${stock}, the stock DirectFB's own inputdrivers directory "
         "(every application of that DirectFB would crash at start)")
  refused("${what}" "${WORK}/build"
          "KEYPAD_INPUTDRIVER_DIR ${stock} lies in the module directory of the DirectFB 1\\.7\\.7 found \\(/usr/lib/${triplet}/directfb-1\\.7-7\\)"
          "-DKEYPAD_INPUTDRIVER_DIR=${stock}")
  return()
endif()

if(TIME64)
  foreach(lang C CXX)
    string(CONCAT what "a 64-bit time_t in the ${lang} flags against a DirectFB built with a 32-bit one "
           "(every event would arrive as key code 0)")
    refused("${what}" "${WORK}/build-${lang}"
            "time_t: the ${lang} build's is 64 bits .* the target DirectFB's is 32 bits \\([^ ]*/libdirect[^ ]*\\.so imports [a-z_]+ and none of glibc's 64-bit time entries\\)"
            "-DCMAKE_${lang}_FLAGS=-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
  endforeach()
  return()
endif()

run("configure" ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "Unix Makefiles" ${conf})
run("build" ${env} ${CMAKE_COMMAND} --build "${WORK}/build" -j ${JOBS})
# A board image is made with umask 022; the directories' modes come from it.
run("install" sh -c "umask 022 && DESTDIR='${destdir}' '${CMAKE_COMMAND}' --install '${WORK}/build' --component bridge")

# ---- the installed tree, exactly ----
string(REGEX REPLACE "^/" "" p "${prefix}")
string(REGEX REPLACE "^/" "" e "${sysconf}")
if(PREFIX_IN_ROOT)
  file(RELATIVE_PATH p "${ROOT}" "${prefix}")
  file(RELATIVE_PATH e "${ROOT}" "${sysconf}")
endif()
set(lib "${p}/lib/${triplet}")
set(mod "${p}/${libdir}/kyvorkeypad")
set(expected
  "drwxr-xr-x ${e}"
  "drwxr-xr-x ${e}/directfb"
  "-rw-r--r-- ${e}/directfb/kyvorkeypad.keymap"
  "drwxr-xr-x ${p}"
  "drwxr-xr-x ${p}/include"
  "-rw-r--r-- ${p}/include/kyvorkeypad_bridge.h"
  "drwxr-xr-x ${p}/lib"
  "drwxr-xr-x ${lib}"
  "drwxr-xr-x ${lib}/directfb-1.7-7"
  "drwxr-xr-x ${lib}/directfb-1.7-7/inputdrivers"
  "-rw-r--r-- ${lib}/directfb-1.7-7/inputdrivers/libdirectfb_kyvorkeypad_bridge.so"
  "drwxr-xr-x ${mod}"
  "-rw-r--r-- ${mod}/libdirectfb_kyvorkeypad.so"
  "-rw-r--r-- ${mod}/libkyvorkeypad_devhost.so")
list(REMOVE_DUPLICATES expected)
list(SORT expected)
execute_process(COMMAND find . -mindepth 1 -printf "%M %P\n" WORKING_DIRECTORY "${ROOT}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" actual "${listing}")
list(SORT actual)
if(NOT actual STREQUAL expected)
  string(REPLACE ";" "\n  " a "${actual}")
  string(REPLACE ";" "\n  " x "${expected}")
  message(FATAL_ERROR "the installed tree under ${ROOT} is not the board's:\n  ${a}\nexpected:\n  ${x}")
endif()
message(STATUS "installed tree (${ROOT}):\n  ${listing}")

# ---- NEEDED, and no run path: on the board every library is in the
# loader's own directories, and a run path would name the build machine ----
find_program(READELF NAMES ${triplet}-readelf readelf REQUIRED)
set(needed_module "libdrvSAR.so;libiniparser.so.1;libdirect-1.7.so.7;libc.so.6")
set(needed_devhost "libiniparser.so.1;libdirect-1.7.so.7;libc.so.6")
set(needed_bridge "libdirectfb-1.7.so.7;libdirect-1.7.so.7;libc.so.6")
foreach(pair "module|${mod}/libdirectfb_kyvorkeypad.so"
             "devhost|${mod}/libkyvorkeypad_devhost.so"
             "bridge|${lib}/directfb-1.7-7/inputdrivers/libdirectfb_kyvorkeypad_bridge.so")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 what)
  list(GET pair 1 file)
  execute_process(COMMAND ${READELF} -d "${ROOT}/${file}" OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file}: readelf -d failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" lines "${dyn}")
  set(needed)
  foreach(l IN LISTS lines)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" n "${l}")
    list(APPEND needed "${n}")
  endforeach()
  # The stack protector's guard lives in the dynamic loader on some targets
  # (armhf: __stack_chk_guard in ld-linux-armhf.so.3): the loader is needed
  # then, and only then.
  execute_process(COMMAND ${READELF} -W --dyn-syms "${ROOT}/${file}" OUTPUT_VARIABLE syms)
  if(syms MATCHES " UND __stack_chk_guard")
    list(FILTER needed EXCLUDE REGEX "^ld-linux[-a-z0-9_]*\\.so\\.[0-9]+$")
  endif()
  if(NOT needed STREQUAL needed_${what})
    message(FATAL_ERROR "${file}: NEEDED ${needed}, expected ${needed_${what}}")
  endif()
  if(dyn MATCHES "\\((RPATH|RUNPATH)\\)[^\n]*")
    message(FATAL_ERROR "${file} keeps a run path of the build: ${CMAKE_MATCH_0}")
  endif()
  message(STATUS "${file}: NEEDED ${needed}; no RPATH, no RUNPATH")
endforeach()

# ---- the bridge's compiled-in defaults name the installed files ----
set(bridge "${ROOT}/${lib}/directfb-1.7-7/inputdrivers/libdirectfb_kyvorkeypad_bridge.so")
file(STRINGS "${bridge}" strs REGEX "kyvorkeypad")
foreach(want "${prefix}/${libdir}/kyvorkeypad/libdirectfb_kyvorkeypad.so"
             "${sysconf}/directfb/kyvorkeypad.keymap")
  list(FIND strs "${want}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the bridge's defaults do not name ${want}: ${strs}")
  endif()
  if(NOT EXISTS "${destdir}${want}")
    message(FATAL_ERROR "the bridge's default ${want} is not installed")
  endif()
endforeach()
message(STATUS "the bridge's defaults: ${prefix}/${libdir}/kyvorkeypad/libdirectfb_kyvorkeypad.so, "
        "${sysconf}/directfb/kyvorkeypad.keymap (both installed)")

# The board image also holds the vendor's SAR library, in the loader's path.
if(PREFIX_IN_ROOT)
  file(COPY "${WORK}/vendor/libdrvSAR.so" DESTINATION "${ROOT}/usr/lib")
endif()
