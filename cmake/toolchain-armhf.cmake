# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Cross build for the device's ISA: 32-bit Arm, Debian armhf
# (ARMv7-A, Thumb-2, VFPv3-D16, EABI5, hard-float calling convention).
#
# Uses Debian's cross compilers (crossbuild-essential-armhf) and the armhf
# packages installed side by side with the host's (multiarch):
# libraries in /usr/lib/arm-linux-gnueabihf, headers in /usr/include and
# /usr/include/arm-linux-gnueabihf.  No sysroot: the Debian cross compiler
# already searches the multiarch directories.
#
# Programs built here run under qemu-arm user emulation: CTest and
# gtest_discover_tests() start every test binary through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake --preset armhf     (or: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake ...)
#
# Another cross toolchain or emulator: -DKEYPAD_ARMHF_TRIPLET=<triplet>
# (<triplet>-gcc, <triplet>-g++, <triplet>-pkg-config), and
# -DKEYPAD_ARMHF_EMULATOR=<command as a CMake list>, e.g.
# "qemu-arm-static;-L;/srv/armhf-root".  A tree whose tests run natively on
# an Arm Linux system (scripts/test-arm-vm.sh: a full-system VM) takes
# -DKEYPAD_ARMHF_NATIVE=ON: no emulator at all.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

if(NOT KEYPAD_ARMHF_TRIPLET)
  set(KEYPAD_ARMHF_TRIPLET arm-linux-gnueabihf)
endif()
set(_triplet ${KEYPAD_ARMHF_TRIPLET})
# try_compile() projects read this file again: hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEYPAD_ARMHF_TRIPLET KEYPAD_ARMHF_EMULATOR KEYPAD_ARMHF_NATIVE)

set(CMAKE_C_COMPILER   ${_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_triplet})

# Multiarch: the target's libraries, headers and CMake packages live under
# /usr (lib/<triplet>, include/<triplet>, lib/<triplet>/cmake); the cross
# C library under /usr/<triplet>.  Search the target's directories and never
# run a program found there; build tools (readelf, pkg-config, qemu) are the
# host's.
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Keep the host's x86-64 directories out of every search.
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
     /usr/include/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config for the target: Debian's <triplet>-pkg-config (pkgconf with the
# armhf personality) reads only the armhf .pc files.  Without it, point
# plain pkg-config at them.
find_program(KEYPAD_ARMHF_PKG_CONFIG NAMES ${_triplet}-pkg-config)
if(KEYPAD_ARMHF_PKG_CONFIG)
  set(PKG_CONFIG_EXECUTABLE ${KEYPAD_ARMHF_PKG_CONFIG} CACHE FILEPATH "pkg-config for ${_triplet}")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${_triplet}/pkgconfig:/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Run target programs under qemu-arm.  The prefix "/" makes the armhf loader
# /lib/ld-linux-armhf.so.3 (installed by libc6:armhf) the interpreter, which
# finds every armhf library in the multiarch directories by itself, the way
# it would on a device.  (-L /usr/<triplet> also runs, but pairs the cross C
# library's loader with the multiarch libc.so.6 of another package build.)
if(KEYPAD_ARMHF_NATIVE)
  set(KEYPAD_ARMHF_EMULATOR "")
elseif(NOT KEYPAD_ARMHF_EMULATOR)
  find_program(KEYPAD_ARMHF_QEMU NAMES qemu-arm qemu-arm-static)
  if(KEYPAD_ARMHF_QEMU)
    set(KEYPAD_ARMHF_EMULATOR ${KEYPAD_ARMHF_QEMU} -L /)
  endif()
endif()
if(KEYPAD_ARMHF_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEYPAD_ARMHF_EMULATOR})
endif()
