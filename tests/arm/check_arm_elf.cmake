# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# cmake -DREADELF=<readelf> -DMODULE=<libdirectfb_kyvorkeypad.so>
#       [-DEXPORTS_CHECK=<check_module_exports.cmake>] -P check_arm_elf.cmake
#
# The module is a 32-bit Arm EABI5 shared object for the hard-float calling
# convention (floating-point arguments in VFP registers), takes no atomic
# operation from a library (libatomic, __sync_*/__atomic_* calls), and then
# passes the exported-names and needed-libraries check every build passes.
if(NOT READELF OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DREADELF=<readelf> -DMODULE=<module.so> [-DEXPORTS_CHECK=<script>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "${MODULE}: no such file")
endif()

execute_process(COMMAND ${READELF} -W -h -A "${MODULE}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -h -A ${MODULE} failed (${rc}): ${err}")
endif()

set(failed FALSE)
# what is wanted | regular expression over the readelf output
set(checks
  "ELF32 class"                          "\n *Class: +ELF32\n"
  "shared object"                        "\n *Type: +DYN "
  "machine ARM"                          "\n *Machine: +ARM\n"
  "EABI version 5"                       "\n *Flags: +0x[0-9a-f]+,[^\n]*Version5 EABI"
  "hard-float ABI flag"                  "\n *Flags: +[^\n]*hard-float ABI"
  "ARMv7 code"                           "\n *Tag_CPU_arch: v7\n"
  "VFP registers for float arguments"    "\n *Tag_ABI_VFP_args: VFP registers\n")
list(LENGTH checks n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET checks ${i} what)
  list(GET checks ${j} re)
  if(NOT out MATCHES "${re}")
    message(SEVERE_ERROR "${MODULE}: not ${what}")
    set(failed TRUE)
  endif()
endforeach()

# 64-bit atomics (std::atomic_ref<uint64_t>) must be ldrexd/strexd in the
# code, not calls: an undefined __atomic_* or __sync_* name would also fail
# the load (-z now) on a device without libatomic.
execute_process(COMMAND ${READELF} -W --dyn-syms "${MODULE}"
  OUTPUT_VARIABLE syms RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} --dyn-syms ${MODULE} failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "UND +(__atomic_|__sync_)[A-Za-z0-9_]+" atomic_calls "${syms}")
if(atomic_calls)
  message(SEVERE_ERROR "${MODULE}: calls out for atomic operations: ${atomic_calls}")
  set(failed TRUE)
endif()

if(failed)
  string(REGEX MATCH "\n *Flags:[^\n]*" flags "${out}")
  message(FATAL_ERROR "${MODULE}: not a module for the device's ISA (${flags})")
endif()
message(STATUS "${MODULE}: ELF32 ARM EABI5 hard-float, VFP argument registers")

if(EXPORTS_CHECK)
  include(${EXPORTS_CHECK})
endif()
