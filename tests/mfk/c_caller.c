// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * c_caller.c - a C client of the module: the record and the two
 * multi-function functions as include/kyvorkeypad.h declares them to C,
 * called in the module the host loaded.
 */
#include "c_caller.h"

#include <stdalign.h>
#include <stddef.h>
#include <stdio.h>

#include "host_core.h"
#include "kyvorkeypad.h"

/* The record's C layout: what the module, compiled as C++, must agree with. */
_Static_assert(offsetof(MultiFuncKeyInfo, bEnable) == 0, "bEnable");
_Static_assert(offsetof(MultiFuncKeyInfo, u32TimeBound) == 4, "u32TimeBound");
_Static_assert(offsetof(MultiFuncKeyInfo, u8NorvikKeycode) == 8, "u8NorvikKeycode");
_Static_assert(offsetof(MultiFuncKeyInfo, u8OriKeycode) == 9, "u8OriKeycode");
_Static_assert(offsetof(MultiFuncKeyInfo, u8ExtKeycode) == 10, "u8ExtKeycode");
_Static_assert(sizeof(MultiFuncKeyInfo) == 12, "size");
_Static_assert(alignof(MultiFuncKeyInfo) == 4, "alignment");

#define FAIL(...) do { snprintf(err, errlen, __VA_ARGS__); return 0; } while (0)

int c_caller_run(void *module, const struct CExpect *want, char *err, size_t errlen)
{
     /* The functions and globals as the host core found them, with exactly
        the header's types. */
     KhcExports x;
     khc_exports_of(module, &x);
     __typeof__(&keypad_LoadMultiFuncKeyInfo) load     = x.load_multi_func_key_info;
     __typeof__(&keypad_MultiFuncKey_Ctrl)    ctrl     = x.multi_func_key_ctrl;
     __typeof__(&bMultiFuncKeyHandling)       handling = x.bMultiFuncKeyHandling;
     __typeof__(&u64BeginTime)                begin    = x.u64BeginTime;
     __typeof__(&u64CurrentTime)              current  = x.u64CurrentTime;

     if (!load || !ctrl || !handling || !begin || !current)
          FAIL("a multi-function symbol is missing");

     /* Returned by value, from the file the caller wrote. */
     MultiFuncKeyInfo info = load();
     if (info.bEnable != want->enable || info.u32TimeBound != want->bound ||
         info.u8NorvikKeycode != want->norvik || info.u8OriKeycode != want->ori ||
         info.u8ExtKeycode != want->ext)
          FAIL("loaded {%u, %u, 0x%02X, 0x%02X, 0x%02X}", info.bEnable, info.u32TimeBound,
               info.u8NorvikKeycode, info.u8OriKeycode, info.u8ExtKeycode);

     /* Passed by value: the returned record, then one built here. */
     unsigned char byte = 0;
     if (ctrl(MFK_SHORT, info, &byte) != 1 || byte != want->ori)
          FAIL("MFK_SHORT with the loaded record wrote 0x%02X", byte);
     if (ctrl(MFK_LONG, info, &byte) != 1 || byte != want->ext)
          FAIL("MFK_LONG with the loaded record wrote 0x%02X", byte);
     if (ctrl(MFK_WAIT, info, &byte) != 0 || byte != want->norvik)
          FAIL("MFK_WAIT with the loaded record wrote 0x%02X", byte);

     const MultiFuncKeyInfo mine = { 0xEE, 0xDEADBEEFu, 0x5A, 0xA5, 0x3C };
     if (ctrl(MFK_WAIT, mine, &byte) != 0 || byte != 0x5A)
          FAIL("MFK_WAIT with a C record wrote 0x%02X", byte);
     if (ctrl(MFK_SHORT, mine, &byte) != 1 || byte != 0xA5)
          FAIL("MFK_SHORT with a C record wrote 0x%02X", byte);
     if (ctrl(MFK_LONG, mine, &byte) != 1 || byte != 0x3C)
          FAIL("MFK_LONG with a C record wrote 0x%02X", byte);

     /* The 64-bit and 8-bit globals as C sees them. */
     *current = 0x0123456789ABCDEFull;
     if (ctrl(MFK_BEGIN, mine, &byte) != 0 || byte != 0)
          FAIL("MFK_BEGIN wrote 0x%02X", byte);
     if (*handling != 1 || *begin != 0x0123456789ABCDEFull)
          FAIL("MFK_BEGIN left handling %u, begin 0x%llX", *handling, (unsigned long long) *begin);
     if (ctrl(MFK_SHORT, mine, &byte) != 1 || *handling != 0 || *begin != 0)
          FAIL("MFK_SHORT left handling %u, begin 0x%llX", *handling, (unsigned long long) *begin);

     return 1;
}
