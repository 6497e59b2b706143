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
# The same directory as the target sees it.  With a sysroot (Buildroot and
# Yocto set PKG_CONFIG_SYSROOT_DIR), pkg-config answers it with the sysroot
# in front; an install path must not have it.
set(DIRECTFB_TARGET_MODULEDIR "${DIRECTFB_MODULEDIR}")
foreach(_root "$ENV{PKG_CONFIG_SYSROOT_DIR}" "${CMAKE_SYSROOT}")
  string(REGEX REPLACE "/+$" "" _root "${_root}")
  if(_root)
    string(LENGTH "${_root}" _len)
    string(SUBSTRING "${DIRECTFB_TARGET_MODULEDIR}" 0 ${_len} _head)
    string(SUBSTRING "${DIRECTFB_TARGET_MODULEDIR}" ${_len} -1 _tail)
    if(_head STREQUAL _root AND _tail MATCHES "^/")
      set(DIRECTFB_TARGET_MODULEDIR "${_tail}")
    endif()
  endif()
endforeach()
if(NOT KEYPAD_SAR_LIBRARY AND DIRECTFB_MODULEDIR)
  get_filename_component(_moduledir_full "${KEYPAD_INPUTDRIVER_DIR}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
  string(FIND "${_moduledir_full}/" "${DIRECTFB_MODULEDIR}/" _in_stock)
  if(_in_stock EQUAL 0)
    message(FATAL_ERROR "KEYPAD_INPUTDRIVER_DIR ${_moduledir_full} lies in this machine's DirectFB module "
            "directory (${DIRECTFB_MODULEDIR}): its DirectFB 1.7.7 would register the module into a 13-slot "
            "driver table that is not the device's 11-slot one.  Install the desktop build under its prefix "
            "(the default), and name a DirectFB inputdrivers directory only in a device build.  A build "
            "tree that an older version of this build left with that directory in its cache: configure "
            "it afresh (cmake --fresh).")
  endif()
elseif(DIRECTFB_MODULEDIR AND DIRECTFB_HEADERS_VERSION VERSION_GREATER_EQUAL 1.5)
  # A build with the board's SAR library against a DirectFB that is not the
  # device's 1.4 line (a stock 1.7 board): the module must not go into that
  # DirectFB's module directory either, named with or without the sysroot.
  # Every application of that DirectFB would crash at start.
  get_filename_component(_moduledir_full "${KEYPAD_INPUTDRIVER_DIR}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
  foreach(_dir "${DIRECTFB_TARGET_MODULEDIR}" "${DIRECTFB_MODULEDIR}")
    string(FIND "${_moduledir_full}/" "${_dir}/" _in_stock)
    if(_in_stock EQUAL 0)
      message(FATAL_ERROR "KEYPAD_INPUTDRIVER_DIR ${_moduledir_full} lies in the module directory of the "
              "DirectFB ${DIRECTFB_HEADERS_VERSION} found (${DIRECTFB_TARGET_MODULEDIR}): its input core would "
              "register the module into a 13-slot driver table that is not the device's 11-slot one, and "
              "every DirectFB application would crash at start.  On a board with a stock DirectFB 1.7 "
              "install the bridge component (cmake --install BUILD --component bridge), which keeps the "
              "module outside; name an inputdrivers directory only for the device's DirectFB 1.4.")
    endif()
  endforeach()
endif()
