# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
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
# GUARD=<case>: a configure that must be refused, with the reason (the cases:
# below); SYSROOT_AT=<path>: the sysroot reached through a symbolic link at
# <path> (of any length, spaces included): the configure must take the
# sysroot off DirectFB's module directory for the bridge's install path.
# Without either: the build, its installs in each form a board build system
# runs, and an install elsewhere than configured.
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
if(SYSROOT_AT)
  get_filename_component(_at_dir "${SYSROOT_AT}" DIRECTORY)
  file(REMOVE_RECURSE "${_at_dir}")
  file(MAKE_DIRECTORY "${_at_dir}")
  file(CREATE_LINK "${SYSROOT}" "${SYSROOT_AT}" SYMBOLIC)
  set(SYSROOT "${SYSROOT_AT}")
endif()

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
  if(GUARD STREQUAL "pkg_config_path")
    # PKG_CONFIG_PATH alone: this machine's pkg-config directories stay, and
    # the sysroot's .pc files answer without the sysroot in front.
    set(env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_SYSROOT_DIR --unset=PKG_CONFIG_LIBDIR
        "PKG_CONFIG_PATH=${SYSROOT}/usr/lib/${TRIPLET}/pkgconfig")
  endif()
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

set(stock "/usr/lib/${triplet}/directfb-1.7-7")
# Each refused spelling: its configure arguments and the reason expected.
set(in_stock "lies in the module directory of the DirectFB 1\\.7\\.7 found \\(${stock}\\)")
set(guard_inputdriver_dir "-DKEYPAD_INPUTDRIVER_DIR=${stock}/inputdrivers"
    "KEYPAD_INPUTDRIVER_DIR ${stock}/inputdrivers \\(${stock}/inputdrivers\\) ${in_stock}")
set(guard_bridge_module_dir "-DKEYPAD_BRIDGE_MODULE_DIR=${stock}/inputdrivers"
    "KEYPAD_BRIDGE_MODULE_DIR ${stock}/inputdrivers \\(${stock}/inputdrivers\\) ${in_stock}")
# Without the SAR library (the stand-in is built), unprefixed.
set(guard_no_sar "-DKEYPAD_SAR_LIBRARY=;-DKEYPAD_INPUTDRIVER_DIR=${stock}/inputdrivers"
    "KEYPAD_INPUTDRIVER_DIR ${stock}/inputdrivers \\(${stock}/inputdrivers\\) ${in_stock}")
# /lib on a merged-/usr board, with "..", "." and doubled slashes.
set(guard_merged_usr "-DKEYPAD_INPUTDRIVER_DIR=/lib/${triplet}/directfb-1.7-7/inputdrivers"
    "KEYPAD_INPUTDRIVER_DIR /lib/${triplet}/directfb-1.7-7/inputdrivers \\(${stock}/inputdrivers\\) ${in_stock}")
set(guard_not_normal "-DKEYPAD_BRIDGE_MODULE_DIR=/usr/lib/../lib/./${triplet}//directfb-1.7-7/"
    "KEYPAD_BRIDGE_MODULE_DIR /usr/lib/\\.\\./lib/\\./${triplet}//directfb-1\\.7-7/ \\(${stock}\\) ${in_stock}")
# With the sysroot in front.
set(guard_sysroot_prefixed "-DKEYPAD_INPUTDRIVER_DIR=${SYSROOT}${stock}/inputdrivers"
    "KEYPAD_INPUTDRIVER_DIR .* \\(${stock}/inputdrivers\\) ${in_stock}")
# Through a symbolic link to the stock directory (a native build resolves it).
set(guard_symlink "-DKEYPAD_INPUTDRIVER_DIR=${WORK}/stock-link/inputdrivers"
    "KEYPAD_INPUTDRIVER_DIR [^ ]*/stock-link/inputdrivers \\(${stock}/inputdrivers\\) ${in_stock}")
# A 64-bit time_t in the C flags, then in the C++ flags alone, against the
# board's DirectFB (a 32-bit time_t on armhf).
foreach(lang C CXX)
  string(TOLOWER ${lang} l)
  set(guard_time64_${l} "-DCMAKE_${lang}_FLAGS=-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"
      "time_t: the ${lang} build's is 64 bits .* the target DirectFB's is 32 bits \\([^ ]*/libdirect[^ ]*\\.so imports [a-z_]+ and none of glibc's 64-bit time entries\\)")
endforeach()
set(guard_pkg_config_path ""
    "pkg-config answered DirectFB's headers at /usr/include/directfb, outside the sysroot")
# The same build directory configured again with another sysroot (the same
# files through another path: what the cache holds is the first's).
set(guard_second_sysroot ""
    "this build directory was configured with the sysroot '[^']*' \\(CMAKE_SYSROOT\\|PKG_CONFIG_SYSROOT_DIR\\), now with '[^']*other-sysroot\\|[^']*other-sysroot'")

if(GUARD)
  if(NOT DEFINED guard_${GUARD})
    message(FATAL_ERROR "board_build.cmake: no guard case '${GUARD}'")
  endif()
  list(POP_BACK guard_${GUARD} expect)
  if(GUARD STREQUAL "symlink")
    file(CREATE_LINK "${stock}" "${WORK}/stock-link" SYMBOLIC)
  endif()
  if(GUARD STREQUAL "second_sysroot")
    run("the first configure" ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "Unix Makefiles"
        ${conf})
    file(CREATE_LINK "${SYSROOT}" "${WORK}/other-sysroot" SYMBOLIC)
    set(other "${WORK}/other-sysroot")
    string(REPLACE "${SYSROOT}" "${other}" env "${env}")
    file(READ "${TOOLCHAIN_FILE}" tc)
    string(REPLACE "${SYSROOT}" "${other}" tc "${tc}")
    file(WRITE "${TOOLCHAIN_FILE}" "${tc}")
  endif()
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "Unix Makefiles"
                  ${conf} ${guard_${GUARD}}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the configure took ${guard_${GUARD}}:\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(NOT flat MATCHES "${expect}")
    message(FATAL_ERROR "the configure failed, but not with the refusal [${expect}]:\n${out}")
  endif()
  message(STATUS "refused, as it must be:\n${out}")
  return()
endif()

if(SYSROOT_AT AND SYSROOT_AT MATCHES " ")
  # pkg-config cannot answer paths with a space: a clear refusal.
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "Unix Makefiles" ${conf}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  string(REGEX REPLACE "[ \n]+" " " at "${SYSROOT_AT}")
  string(FIND "${flat}" "PKG_CONFIG_SYSROOT_DIR '${at}' has a space: pkg-config puts it in front" found)
  if(rc EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "sysroot '${SYSROOT_AT}': exit ${rc}, no refusal of the space:\n${out}")
  endif()
  file(REMOVE_RECURSE "${WORK}" "${_at_dir}")
  return()
elseif(SYSROOT_AT)
  run("configure" ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "Unix Makefiles" ${conf})
  file(STRINGS "${WORK}/build/CMakeCache.txt" dir REGEX "^KEYPAD_BRIDGE_INPUTDRIVER_DIR:")
  if(NOT dir STREQUAL "KEYPAD_BRIDGE_INPUTDRIVER_DIR:STRING=${stock}/inputdrivers")
    message(FATAL_ERROR "sysroot ${SYSROOT}: the bridge would go to [${dir}], not ${stock}/inputdrivers")
  endif()
  file(REMOVE_RECURSE "${WORK}" "${_at_dir}")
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
  "-rw-r--r-- ${p}/include/kyvorkeypad_abi.h"
  "-rw-r--r-- ${p}/include/kyvorkeypad_bridge.h"
  "drwxr-xr-x ${p}/lib"
  "drwxr-xr-x ${lib}"
  "drwxr-xr-x ${lib}/directfb-1.7-7"
  "drwxr-xr-x ${lib}/directfb-1.7-7/inputdrivers"
  "-rw-r--r-- ${lib}/directfb-1.7-7/inputdrivers/libdirectfb_kyvorkeypad_bridge.so"
  "drwxr-xr-x ${mod}"
  "-rw-r--r-- ${mod}/libdirectfb_kyvorkeypad.so"
  "-rw-r--r-- ${mod}/libkyvorkeypad_devhost.so")
function(check_tree root)
  set(want ${expected} ${ARGN})
  list(REMOVE_DUPLICATES want)
  list(SORT want)
  execute_process(COMMAND find . -mindepth 1 -printf "%M %P\n" WORKING_DIRECTORY "${root}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" actual "${listing}")
  list(SORT actual)
  if(NOT actual STREQUAL want)
    string(REPLACE ";" "\n  " a "${actual}")
    string(REPLACE ";" "\n  " x "${want}")
    message(FATAL_ERROR "the installed tree under ${root} is not the board's:\n  ${a}\nexpected:\n  ${x}")
  endif()
  message(STATUS "installed tree (${root}):\n  ${listing}")
endfunction()
check_tree("${ROOT}")

# ---- NEEDED, and no run path: on the board every library is in the
# loader's own directories, and a run path would name the build machine ----
find_program(READELF NAMES ${triplet}-readelf readelf REQUIRED)
set(needed_module "libdrvSAR.so;libiniparser.so.1;libdirect-1.7.so.7;libc.so.6")
set(needed_devhost "libiniparser.so.1;libc.so.6")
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

# ---- production code only: no test switch, no fault hook, no import
# rewriting ----
include("${CMAKE_CURRENT_LIST_DIR}/production_only.cmake")
production_only("${READELF}" "${ROOT}/${mod}/libkyvorkeypad_devhost.so"
                "${ROOT}/${lib}/directfb-1.7-7/inputdrivers/libdirectfb_kyvorkeypad_bridge.so")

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

if(PREFIX_IN_ROOT)
  return()
endif()

# ---- the plain install installs the bridge too, in each form a board build
# system runs it: Buildroot's make install/fast, Yocto's cmake --build
# --target install; with the public header and the install's manifest ----
set(plain "drwxr-xr-x ${p}/share" "drwxr-xr-x ${p}/share/kyvorkeypad"
    "-rw-r--r-- ${p}/share/kyvorkeypad/install_manifest.txt" "-rw-r--r-- ${p}/include/kyvorkeypad.h")
run("make install/fast" sh -c "umask 022 && make -C '${WORK}/build' install/fast DESTDIR='${WORK}/fast'")
check_tree("${WORK}/fast" ${plain})
run("cmake --build --target install" sh -c
    "umask 022 && DESTDIR='${WORK}/target' '${CMAKE_COMMAND}' --build '${WORK}/build' --target install")
check_tree("${WORK}/target" ${plain})

# ---- the header's own usage example compiles against the staged headers ----
file(STRINGS "${SOURCE_DIR}/platform/board/bridge/kyvorkeypad_bridge.h" lines REGEX "^ \\*     ")
set(includes "")
set(body "")
foreach(l IN LISTS lines)
  string(REGEX REPLACE "^ \\*     " "" l "${l}")
  if(l MATCHES "^#include")
    string(APPEND includes "${l}\n")
  else()
    string(APPEND body "    ${l}\n")
  endif()
endforeach()
if(NOT includes MATCHES "kyvorkeypad_bridge.h")
  message(FATAL_ERROR "kyvorkeypad_bridge.h: no usage example found")
endif()
file(WRITE "${WORK}/example.c" "${includes}\nint main( void )\n{\n${body}    return result;\n}\n")
run("the header's example against ${ROOT}/${p}/include" ${CC} -std=c11 -Wall -Werror -c
    "-I${ROOT}/${p}/include" -o "${WORK}/example.o" "${WORK}/example.c")
message(STATUS "the usage example of kyvorkeypad_bridge.h compiles against the installed headers")

# ---- an install elsewhere than configured (cmake --install --prefix) is
# refused before anything is written: the bridge's defaults name the
# configured prefix ----
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${WORK}/moved" ${CMAKE_COMMAND} --install "${WORK}/build"
                        --prefix /opt/keypad
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
if(rc EQUAL 0 OR NOT flat MATCHES "the bridge was built for the prefix /usr: it loads /usr/${libdir}/kyvorkeypad/libdirectfb_kyvorkeypad\\.so")
  message(FATAL_ERROR "cmake --install --prefix /opt/keypad of a bridge built for /usr: exit ${rc}:\n${out}")
endif()
if(EXISTS "${WORK}/moved")
  message(FATAL_ERROR "the refused install wrote into ${WORK}/moved")
endif()

# ---- configured again with another prefix: everything and the bridge's
# defaults follow it; a cross build installed without DESTDIR warns that it
# writes into this machine (here the prefix lies in the work directory) ----
set(other "${WORK}/other")
run("configure with another prefix" ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build"
    "-DCMAKE_INSTALL_PREFIX=${other}/usr" "-DCMAKE_INSTALL_SYSCONFDIR=${other}/etc"
    "-DKEYPAD_BRIDGE_INPUTDRIVER_DIR=${other}/usr/lib/${triplet}/directfb-1.7-7/inputdrivers")
run("build" ${env} ${CMAKE_COMMAND} --build "${WORK}/build" -j ${JOBS})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR ${CMAKE_COMMAND} --install "${WORK}/build"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
if(NOT rc EQUAL 0 OR NOT flat MATCHES "installing a cross build \\(arm\\) without DESTDIR: the bridge, the module and the keymap go into THIS machine's ${other}/usr")
  message(FATAL_ERROR "the install without DESTDIR: exit ${rc}, no warning:\n${out}")
endif()
set(bridge "${other}/usr/lib/${triplet}/directfb-1.7-7/inputdrivers/libdirectfb_kyvorkeypad_bridge.so")
file(STRINGS "${bridge}" strs REGEX "kyvorkeypad")
foreach(want "${other}/usr/${libdir}/kyvorkeypad/libdirectfb_kyvorkeypad.so" "${other}/etc/directfb/kyvorkeypad.keymap")
  list(FIND strs "${want}" at)
  if(at LESS 0 OR NOT EXISTS "${want}")
    message(FATAL_ERROR "after the new prefix, the bridge's default ${want} is not compiled in or not installed: ${strs}")
  endif()
endforeach()
if(NOT EXISTS "${other}/usr/${libdir}/kyvorkeypad/libkyvorkeypad_devhost.so" OR NOT EXISTS "${bridge}")
  message(FATAL_ERROR "after the new prefix, the devhost or the bridge is not at ${other}")
endif()
message(STATUS "another prefix: the bridge's defaults and every file follow it; no DESTDIR: warned")
