# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
#
# The build's time_t against the target DirectFB's.  DFBInputEvent carries a
# struct timeval: a module or bridge built with another time_t than the
# DirectFB it runs in puts every field after it in the wrong place (each
# event arrives as key code 0, no symbol), and nothing fails at build time.
# On a 32-bit target the width is a choice of the build (-D_TIME_BITS=64,
# Yocto's default for 32-bit Arm): a C library built with a 64-bit time_t
# imports glibc's 64-bit time entries (__clock_gettime64, ...), one built
# with a 32-bit time_t the plain ones.  A mismatch is refused here, with
# its reason; a DirectFB whose imports tell neither is let through.
#
#   keypad_check_time_width(<shared libraries of the target DirectFB>...)
include(CheckTypeSize)

function(keypad_check_time_width)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()   # a 64-bit target has one time_t
  endif()
  # The width each compiler of the build gives time_t, with the flags given
  # (checked afresh at every configure: the flags may have changed).
  set(CMAKE_EXTRA_INCLUDE_FILES time.h)
  set(widths "")
  foreach(lang C CXX)
    unset(KEYPAD_TIME_T_${lang} CACHE)
    unset(HAVE_KEYPAD_TIME_T_${lang} CACHE)
    check_type_size(time_t KEYPAD_TIME_T_${lang} BUILTIN_TYPES_ONLY LANGUAGE ${lang})
    if(NOT KEYPAD_TIME_T_${lang})
      message(FATAL_ERROR "the ${lang} compiler (${CMAKE_${lang}_COMPILER}) has no time_t with the flags given")
    endif()
    math(EXPR bits "${KEYPAD_TIME_T_${lang}} * 8")
    set(build_${lang} ${bits})
  endforeach()

  set(glibc_time64 "^__[a-z_]+_time64$|^__(clock_gettime|clock_settime|clock_getres|clock_nanosleep|gettimeofday|settimeofday|time|nanosleep|select|pselect|ppoll|utimes|futimes|lutimes|setitimer|getitimer|mktime|timegm|difftime)64$|^__(localtime|gmtime|ctime)64(_r)?$")
  set(glibc_time32 "^(clock_gettime|gettimeofday|time|nanosleep|clock_nanosleep|select|pselect|ppoll|mktime|localtime_r|gmtime_r|pthread_cond_timedwait)$")
  set(readelf "${CMAKE_READELF}")
  if(NOT readelf)
    find_program(KEYPAD_READELF NAMES readelf REQUIRED)
    set(readelf "${KEYPAD_READELF}")
  endif()
  set(target "")
  foreach(lib IN LISTS ARGN)
    if(NOT lib MATCHES "\\.so(\\.[0-9]+)*$" OR NOT EXISTS "${lib}")
      continue()
    endif()
    execute_process(COMMAND ${readelf} -W --dyn-syms "${lib}" OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      continue()
    endif()
    set(has64 "")
    set(has32 "")
    string(REPLACE "\n" ";" lines "${syms}")
    foreach(line IN LISTS lines)
      if(line MATCHES " UND ([^ @]+)")
        set(name ${CMAKE_MATCH_1})
        if(name MATCHES "${glibc_time64}")
          set(has64 ${name})
        elseif(NOT has32 AND name MATCHES "${glibc_time32}")
          set(has32 ${name})
        endif()
      endif()
    endforeach()
    if(has64)
      set(target 64)
      set(evidence "${lib} imports ${has64}")
      break()
    elseif(has32)
      set(target 32)
      set(evidence "${lib} imports ${has32} and none of glibc's 64-bit time entries")
      break()
    endif()
  endforeach()
  if(NOT target)
    message(STATUS "time_t: the build's is ${build_C} bits; the target DirectFB's imports do not tell its own")
    return()
  endif()
  foreach(lang C CXX)
    if(NOT build_${lang} EQUAL target)
      message(FATAL_ERROR "time_t: the ${lang} build's is ${build_${lang}} bits (CMAKE_${lang}_FLAGS: "
              "'${CMAKE_${lang}_FLAGS}'), the target DirectFB's is ${target} bits (${evidence}).  "
              "DFBInputEvent holds a struct timeval: with another time_t every event would reach "
              "applications with its fields moved (key code 0, no symbol).  Build with the DirectFB's "
              "time_t (-D_TIME_BITS=64 only against a DirectFB built with it), or use a DirectFB built "
              "with the build's.")
    endif()
  endforeach()
  message(STATUS "time_t: ${target} bits, in the build and in the target DirectFB (${evidence})")
endfunction()
