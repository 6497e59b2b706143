# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# DirectFB (headers and libdirect) and iniparser, from the distribution.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DIRECT REQUIRED IMPORTED_TARGET direct)
pkg_check_modules(DIRECTFB_HEADERS REQUIRED directfb)

# DirectFB's headers and the libdirect the module links must be of one line
# (1.4, 1.7, ...): a module linked with another line's libdirect pulls that
# library into the host process, which then dies at start (two libdirects
# binding each other's symbols), or DirectFB cannot load the module at all.
# The lines compared: the headers' directfb_version.h (public headers, and
# the one beside KEYPAD_DIRECTFB_INTERNAL_INCLUDE in a DirectFB tree), the
# version of direct.pc, and the SONAME of the library file found for it
# (libdirect-1.4.so.6, libdirect-1.7.so.7).
# keypad_directfb_header_line(VAR FILE): the line FILE (directfb_version.h) names.
function(keypad_directfb_header_line var file)
  file(STRINGS "${file}" _defs REGEX "^#define DIRECTFB_(MAJOR|MINOR)_VERSION")
  string(REGEX REPLACE ".*MAJOR_VERSION[ \t(]+([0-9]+).*" "\\1" _major "${_defs}")
  string(REGEX REPLACE ".*MINOR_VERSION[ \t(]+([0-9]+).*" "\\1" _minor "${_defs}")
  set(${var} "${_major}.${_minor}" PARENT_SCOPE)
endfunction()
function(keypad_check_directfb_line)
  set(_lines "")
  set(_what "")
  find_file(_version_h directfb_version.h PATHS ${DIRECTFB_HEADERS_INCLUDE_DIRS} NO_DEFAULT_PATH NO_CACHE)
  if(_version_h)
    keypad_directfb_header_line(_line "${_version_h}")
    list(APPEND _what "headers ${_version_h}: ${_line}")
  else()
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" _line "${DIRECTFB_HEADERS_VERSION}")
    list(APPEND _what "headers (directfb.pc): ${DIRECTFB_HEADERS_VERSION}")
  endif()
  list(APPEND _lines "${_line}")
  get_filename_component(_internal "${KEYPAD_DIRECTFB_INTERNAL_INCLUDE}" ABSOLUTE)
  get_filename_component(_tree "${_internal}" DIRECTORY)
  foreach(_h "${_internal}/directfb_version.h" "${_tree}/directfb/directfb_version.h")
    if(EXISTS "${_h}" AND NOT _h STREQUAL _version_h)
      keypad_directfb_header_line(_line "${_h}")
      list(APPEND _lines "${_line}")
      list(APPEND _what "the internal headers' tree, ${_h}: ${_line}")
      break()
    endif()
  endforeach()
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _line "${DIRECT_VERSION}")
  list(APPEND _lines "${_line}")
  list(APPEND _what "direct.pc: ${DIRECT_VERSION}")
  foreach(_lib IN LISTS DIRECT_LINK_LIBRARIES)
    get_filename_component(_name "${_lib}" NAME)
    if(NOT _name MATCHES "^libdirect[-.]")
      continue()
    endif()
    set(_soname "")
    if(CMAKE_READELF)
      execute_process(COMMAND ${CMAKE_READELF} -d "${_lib}" OUTPUT_VARIABLE _dyn ERROR_QUIET)
      if(_dyn MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
        set(_soname "${CMAKE_MATCH_1}")
      endif()
    endif()
    if(NOT _soname)
      file(REAL_PATH "${_lib}" _soname)
      get_filename_component(_soname "${_soname}" NAME)
    endif()
    if(_soname MATCHES "^libdirect-([0-9]+\\.[0-9]+)\\.so")
      list(APPEND _lines "${CMAKE_MATCH_1}")
      list(APPEND _what "the library linked, ${_lib}: ${_soname}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _lines)
  list(LENGTH _lines _count)
  if(_count GREATER 1)
    list(JOIN _what "\n  " _what)
    message(FATAL_ERROR "DirectFB's headers and libdirect are of different DirectFB lines:\n  ${_what}\n"
            "The module must link the libdirect of the tree whose headers it is compiled against: "
            "loaded into a DirectFB process with another line's libdirect, it brings its own in and "
            "the process dies at start (or DirectFB cannot load it).  Point pkg-config at the one "
            "tree (PKG_CONFIG_LIBDIR, PKG_CONFIG_SYSROOT_DIR of its sysroot) so that directfb and "
            "direct, and the library direct.pc names, come from it.")
  endif()
endfunction()
keypad_check_directfb_line()

# DirectFB's headers are C and not all of them are clean C++: include them as
# system headers.  Only the include path of directfb is taken, never its
# libraries: the module links libdirect alone, the rest of DirectFB is the
# host process's.
add_library(keypad_directfb_headers INTERFACE)
target_include_directories(keypad_directfb_headers SYSTEM INTERFACE ${DIRECTFB_HEADERS_INCLUDE_DIRS})
target_compile_options(keypad_directfb_headers INTERFACE ${DIRECTFB_HEADERS_CFLAGS_OTHER})

find_path(INIPARSER_INCLUDE_DIR iniparser.h PATH_SUFFIXES iniparser REQUIRED)
find_library(INIPARSER_LIBRARY iniparser REQUIRED)
add_library(keypad_iniparser INTERFACE)
target_include_directories(keypad_iniparser SYSTEM INTERFACE ${INIPARSER_INCLUDE_DIR})
target_link_libraries(keypad_iniparser INTERFACE ${INIPARSER_LIBRARY})

# Install places.  The module goes into the host's DirectFB inputdrivers
# directory only when that directory is given (a device build names the
# device's, e.g. /usr/lib/directfb-1.4-0/inputdrivers).  By default it goes
# under the prefix, beside the desktop host and the SAR stand-in that the
# tools load: this machine's own DirectFB (1.7.7) must never find it in its
# module directory, since its input core has another driver table (13
# slots, the device's has 11) and would register the module into it.
set(KEYPAD_TOOLS_LIBDIR "${CMAKE_INSTALL_LIBDIR}/kyvorkeypad" CACHE STRING
    "Install directory of the desktop host and the SAR stand-in the tools load (relative: under the prefix)")
set(KEYPAD_INPUTDRIVER_DIR "${KEYPAD_TOOLS_LIBDIR}/inputdrivers" CACHE STRING
    "Install directory of the module (relative: under the prefix); a device build gives its DirectFB's inputdrivers")
pkg_get_variable(DIRECTFB_MODULEDIR directfb-internal moduledir)

# The sysroot of the target's files on this machine: pkg-config answers its
# paths with PKG_CONFIG_SYSROOT_DIR in front (Buildroot and Yocto set it, to
# the same directory as CMAKE_SYSROOT).
set(KEYPAD_TARGET_SYSROOT "$ENV{PKG_CONFIG_SYSROOT_DIR}")
if(NOT KEYPAD_TARGET_SYSROOT)
  set(KEYPAD_TARGET_SYSROOT "${CMAKE_SYSROOT}")
endif()
string(REGEX REPLACE "/+$" "" KEYPAD_TARGET_SYSROOT "${KEYPAD_TARGET_SYSROOT}")
if("$ENV{PKG_CONFIG_SYSROOT_DIR}" MATCHES "[ \t]")
  message(FATAL_ERROR "PKG_CONFIG_SYSROOT_DIR '$ENV{PKG_CONFIG_SYSROOT_DIR}' has a space: pkg-config puts it in "
          "front of every path it answers and its answers split at spaces (DirectFB's include directories "
          "came out as '${DIRECTFB_HEADERS_INCLUDE_DIRS}'); Buildroot and Yocto take no such path either.  "
          "Reach the sysroot through a path without spaces (a symbolic link will do).")
endif()

# keypad_target_path(<out> <path>): <path> as the target sees it, for
# comparing directories: a sysroot that pkg-config or CMake put in front
# taken off (once), relative to the install prefix, normalized (no ".", ".."
# or doubled slashes), symbolic links resolved on a native build, and /lib
# spelled /usr/lib (a merged-/usr system has one directory for both).
function(keypad_target_path out path)
  foreach(_root "${KEYPAD_TARGET_SYSROOT}" "${CMAKE_SYSROOT}")
    string(REGEX REPLACE "/+$" "" _root "${_root}")
    if(_root)
      string(LENGTH "${_root}" _len)
      string(LENGTH "${path}" _plen)
      if(_plen GREATER _len)
        string(SUBSTRING "${path}" 0 ${_len} _head)
        string(SUBSTRING "${path}" ${_len} -1 _tail)
        if(_head STREQUAL _root AND _tail MATCHES "^/")
          set(path "${_tail}")
          break()
        endif()
      endif()
    endif()
  endforeach()
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  cmake_path(SET path NORMALIZE "${path}")
  if(NOT CMAKE_CROSSCOMPILING AND NOT KEYPAD_TARGET_SYSROOT)
    file(REAL_PATH "${path}" path)
  endif()
  string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
  string(REGEX REPLACE "^/lib(/|$)" "/usr/lib\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# DirectFB's module directory as the target sees it (an install path must
# not have the sysroot in front).
if(DIRECTFB_MODULEDIR)
  keypad_target_path(DIRECTFB_TARGET_MODULEDIR "${DIRECTFB_MODULEDIR}")
else()
  set(DIRECTFB_TARGET_MODULEDIR "")
endif()

# A cross build with a sysroot must see the sysroot's DirectFB: with
# PKG_CONFIG_PATH alone, pkg-config falls back to this machine's own .pc
# files or answers the sysroot's without the sysroot in front, and the build
# would compile against this machine's headers and install into its
# multiarch directory.  A build directory keeps what it found for the sysroot
# it was configured with: another sysroot needs another build directory.
set(_found "${CMAKE_SYSROOT}|${KEYPAD_TARGET_SYSROOT}")
if(DEFINED CACHE{KEYPAD_CONFIGURED_SYSROOT} AND NOT KEYPAD_CONFIGURED_SYSROOT STREQUAL _found)
  message(FATAL_ERROR "this build directory was configured with the sysroot "
          "'${KEYPAD_CONFIGURED_SYSROOT}' (CMAKE_SYSROOT|PKG_CONFIG_SYSROOT_DIR), now with '${_found}': its "
          "cache still holds the compilers, libraries and DirectFB found for the first, and a build would "
          "mix the two.  Configure another sysroot in its own build directory (or afresh: cmake --fresh).")
endif()
set(KEYPAD_CONFIGURED_SYSROOT "${_found}" CACHE INTERNAL "The sysroot this build directory was configured with")

if(CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT)
  string(REGEX REPLACE "/+$" "" _sysroot "${CMAKE_SYSROOT}")
  foreach(_dir IN LISTS DIRECTFB_HEADERS_INCLUDE_DIRS)
    string(FIND "${_dir}/" "${_sysroot}/" _at)
    if(NOT _at EQUAL 0)
      message(FATAL_ERROR "pkg-config answered DirectFB's headers at ${_dir}, outside the sysroot "
              "${_sysroot} (CMAKE_SYSROOT): the build would compile against this machine's DirectFB.  "
              "Give pkg-config the sysroot, as Buildroot and Yocto do: "
              "PKG_CONFIG_SYSROOT_DIR=${_sysroot} and PKG_CONFIG_LIBDIR=${_sysroot}/usr/lib/<triplet>/pkgconfig:"
              "${_sysroot}/usr/share/pkgconfig (PKG_CONFIG_PATH only adds to this machine's own directories), and configure afresh "
              "(cmake --fresh): the build directory keeps pkg-config's answers.")
    endif()
  endforeach()
endif()
if(CMAKE_LIBRARY_ARCHITECTURE AND DIRECTFB_TARGET_MODULEDIR MATCHES "/lib/([^/]+-linux-[^/]+)/"
   AND NOT CMAKE_MATCH_1 STREQUAL CMAKE_LIBRARY_ARCHITECTURE)
  message(FATAL_ERROR "pkg-config answered DirectFB's module directory ${DIRECTFB_MODULEDIR}, of "
          "${CMAKE_MATCH_1}, for a build of ${CMAKE_LIBRARY_ARCHITECTURE}: it found another machine's "
          "directfb-internal.pc.  Point PKG_CONFIG_LIBDIR (with PKG_CONFIG_SYSROOT_DIR for a sysroot) at the "
          "target's pkgconfig directories, and configure afresh (cmake --fresh).")
endif()

# keypad_refuse_in_moduledir(<variable> <why>): stop the configure when the
# directory in <variable> is DirectFB's module directory or lies in it,
# named with or without the sysroot, through /lib or /usr/lib, with "..",
# "." or a symbolic link.
function(keypad_refuse_in_moduledir var why)
  if(NOT DIRECTFB_TARGET_MODULEDIR)
    return()
  endif()
  keypad_target_path(_dir "${${var}}")
  string(FIND "${_dir}/" "${DIRECTFB_TARGET_MODULEDIR}/" _at)
  if(_at EQUAL 0)
    message(FATAL_ERROR "${var} ${${var}} (${_dir}) lies in the module directory of the DirectFB "
            "${DIRECTFB_HEADERS_VERSION} found (${DIRECTFB_TARGET_MODULEDIR}): ${why}")
  endif()
endfunction()

# The module never goes into the module directory of a DirectFB that is not
# the device's 1.4 line (this machine's, or a stock 1.7 board's), whether a
# SAR library is given or not: that DirectFB's input core would register the
# module into a 13-slot driver table that is not the device's 11-slot one,
# and every DirectFB application would crash at start.
if(NOT (KEYPAD_SAR_LIBRARY AND DIRECTFB_HEADERS_VERSION VERSION_LESS 1.5))
  keypad_refuse_in_moduledir(KEYPAD_INPUTDRIVER_DIR
    "its input core would register the module into a 13-slot driver table that is not the device's "
    "11-slot one, and every DirectFB application would crash at start.  A desktop build installs the "
    "module under its prefix (the default); on a board with a stock DirectFB 1.7 install the bridge "
    "component (cmake --install BUILD --component bridge), which keeps the module outside; name an "
    "inputdrivers directory only for the device's DirectFB 1.4.  A build tree that an older version of "
    "this build left with that directory in its cache: configure it afresh (cmake --fresh).")
endif()
