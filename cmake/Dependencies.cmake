# DirectFB (headers and libdirect) and iniparser, from the distribution.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DIRECT REQUIRED IMPORTED_TARGET direct)
pkg_check_modules(DIRECTFB_HEADERS REQUIRED directfb)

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

# Where a DirectFB host looks for input drivers.
pkg_get_variable(DIRECTFB_MODULEDIR directfb-internal moduledir)
if(NOT DIRECTFB_MODULEDIR)
  set(DIRECTFB_MODULEDIR "${CMAKE_INSTALL_FULL_LIBDIR}/directfb")
endif()
set(KEYPAD_INPUTDRIVER_DIR "${DIRECTFB_MODULEDIR}/inputdrivers" CACHE PATH
    "Install directory of the module (DirectFB's inputdrivers directory)")
