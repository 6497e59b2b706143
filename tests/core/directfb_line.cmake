# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
#
# A configure of the project against a DirectFB tree made up here: pkg-config
# finds only directfb.pc (HEADERS, its version and its directfb_version.h)
# and direct.pc (DIRECT, its version), which names a libdirect whose SONAME
# is LIBRARY.  INTERNAL (optional): the module's internal headers are those
# of another tree, whose directfb_version.h names that version.  REFUSED 1:
# the configure must stop with the refusal of mixed lines; 0: it must go
# through.
#   cmake -DSOURCE_DIR=... -DWORK=dir -DCC=cc -DHEADERS=1.4.16 -DDIRECT=1.7.7
#         -DLIBRARY=libdirect-1.7.so.7 -DREFUSED=1 -P directfb_line.cmake
foreach(v SOURCE_DIR WORK CC HEADERS DIRECT LIBRARY REFUSED)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "directfb_line.cmake: ${v} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
set(_tree "${WORK}/tree")
file(MAKE_DIRECTORY "${_tree}/include/directfb" "${_tree}/lib/pkgconfig")

string(REPLACE "." ";" _v "${HEADERS}")
list(GET _v 0 _major)
list(GET _v 1 _minor)
file(WRITE "${_tree}/include/directfb/directfb_version.h"
  "#define DIRECTFB_MAJOR_VERSION  (${_major})\n#define DIRECTFB_MINOR_VERSION  (${_minor})\n")
file(WRITE "${_tree}/lib/pkgconfig/directfb.pc"
  "prefix=${_tree}\nName: DirectFB\nDescription: made up\nVersion: ${HEADERS}\n"
  "Cflags: -I\${prefix}/include/directfb\n")
file(WRITE "${_tree}/lib/pkgconfig/direct.pc"
  "prefix=${_tree}\nName: Direct\nDescription: made up\nVersion: ${DIRECT}\n"
  "Libs: -L\${prefix}/lib -ldirect\nCflags: -I\${prefix}/include/directfb\n")
file(WRITE "${WORK}/empty.c" "int keypad_made_up;\n")
execute_process(COMMAND ${CC} -shared -fPIC -Wl,-soname,${LIBRARY} -o "${_tree}/lib/${LIBRARY}" "${WORK}/empty.c"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot build the made-up ${LIBRARY}")
endif()
file(CREATE_LINK "${LIBRARY}" "${_tree}/lib/libdirect.so" SYMBOLIC)

set(_internal "")
if(INTERNAL)
  string(REPLACE "." ";" _v "${INTERNAL}")
  list(GET _v 0 _major)
  list(GET _v 1 _minor)
  set(_bsp "${WORK}/bsp/include")
  file(MAKE_DIRECTORY "${_bsp}/directfb-internal" "${_bsp}/directfb")
  file(WRITE "${_bsp}/directfb/directfb_version.h"
    "#define DIRECTFB_MAJOR_VERSION  (${_major})\n#define DIRECTFB_MINOR_VERSION  (${_minor})\n")
  set(_internal "-DKEYPAD_DIRECTFB_INTERNAL_INCLUDE=${_bsp}/directfb-internal")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${_tree}/lib/pkgconfig" PKG_CONFIG_PATH= --unset=PKG_CONFIG_SYSROOT_DIR
          ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "Unix Makefiles" -DCMAKE_C_COMPILER=${CC}
          -DBUILD_TESTING=OFF -DKEYPAD_BUILD_TOOLS=OFF -DKEYPAD_BUILD_BRIDGE=OFF ${_internal}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
set(_refusal "DirectFB's headers and libdirect are of different DirectFB lines")
if(REFUSED)
  if(_rc EQUAL 0)
    message(FATAL_ERROR "the configure took headers ${HEADERS} with ${DIRECT}'s direct.pc and ${LIBRARY}:\n${_out}")
  endif()
  if(NOT _out MATCHES "${_refusal}")
    message(FATAL_ERROR "the configure failed, but not with the refusal of mixed lines:\n${_out}")
  endif()
  message(STATUS "refused, as it must be:\n${_out}")
elseif(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the configure of one line failed:\n${_out}")
endif()
