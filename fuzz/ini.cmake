# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# ini_fuzz: the module's configuration loader against iniparser itself.
#
# The fuzzer loads its own copy of the module, built from the same source
# with clang's coverage instrumentation and AddressSanitizer and
# UndefinedBehaviorSanitizer, so that libFuzzer sees the loader's branches;
# the sanitizer and fuzzer runtimes come from the fuzzer executable.  The
# module of the normal build is left as it is.
#
#   fuzz/run.sh ini SECONDS [BUILD_DIR]

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "fuzz/ini.cmake: the fuzz targets need clang (configure with CXX=clang++ CC=clang)")
endif()

set(_ini_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)

if(DEFINED KEYPAD_DIRECTFB_INTERNAL_INCLUDE)
  set(_ini_fuzz_dfb_internal ${KEYPAD_DIRECTFB_INTERNAL_INCLUDE})
else()
  set(_ini_fuzz_dfb_internal ${KEYPAD_PLATFORM_DIRECTFB_INCLUDE})
endif()

add_library(ini_fuzz_module SHARED ${PROJECT_SOURCE_DIR}/src/kyvorkeypad.cpp)
target_include_directories(ini_fuzz_module PRIVATE ${PROJECT_SOURCE_DIR}/include ${_ini_fuzz_dfb_internal})
target_link_libraries(ini_fuzz_module PRIVATE keypad_directfb_headers keypad_iniparser PkgConfig::DIRECT drvSAR)
target_compile_options(ini_fuzz_module PRIVATE ${KEYPAD_WARNINGS} ${_ini_fuzz_flags} -fsanitize=fuzzer-no-link
  -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden -funwind-tables)
target_link_options(ini_fuzz_module PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/kyvorkeypad.map)
set_target_properties(ini_fuzz_module PROPERTIES
  OUTPUT_NAME directfb_kyvorkeypad
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/ini_module)

# The desktop host that loads the module (built here too when the tests and
# tools are off).
if(NOT TARGET keypad_host_core)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/standin/hostcore ${CMAKE_CURRENT_BINARY_DIR}/hostcore)
endif()
if(NOT TARGET keypad_host)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/standin/host ${CMAKE_CURRENT_BINARY_DIR}/host)
endif()

add_executable(ini_fuzz ${CMAKE_CURRENT_LIST_DIR}/ini_fuzz.cpp)
target_link_libraries(ini_fuzz PRIVATE keypad_host keypad_iniparser ${CMAKE_DL_LIBS})
target_include_directories(ini_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
target_compile_options(ini_fuzz PRIVATE ${KEYPAD_WARNINGS} ${_ini_fuzz_flags} -fsanitize=fuzzer)
target_link_options(ini_fuzz PRIVATE ${_ini_fuzz_flags} -fsanitize=fuzzer)
target_compile_definitions(ini_fuzz PRIVATE KEYPAD_INI_FUZZ_MODULE="$<TARGET_FILE:ini_fuzz_module>")
add_dependencies(ini_fuzz ini_fuzz_module)
set_target_properties(ini_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
