// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * kyvorkeypad_abi.h - the numbers and records that the keypad module, its
 * host and every caller share.
 *
 * C header, usable from C and C++, with no DirectFB header behind it: code
 * that speaks another DirectFB's numbering (a 1.7 application, a bridge)
 * includes it next to its own directfb.h.  kyvorkeypad.h includes it.
 */
#ifndef KYVORKEYPAD_ABI_H
#define KYVORKEYPAD_ABI_H

#include <stdint.h>
#include <linux/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result codes as the device's DirectFB (the 1.4 line) numbers them.  The
 * module answers these values whichever DirectFB headers it is built
 * against; other DirectFB lines number the last three differently.
 */
#define KEYPAD_DFB_OK               0
#define KEYPAD_DFB_UNSUPPORTED      5
#define KEYPAD_DFB_INVARG           9
#define KEYPAD_DFB_NOSYSTEMMEMORY  10

/* The name of a result code above ("DFB_OK", ...); null for any other. */
static inline const char *keypad_dfb_result_name( int result )
{
     switch (result) {
          case KEYPAD_DFB_OK:             return "DFB_OK";
          case KEYPAD_DFB_UNSUPPORTED:    return "DFB_UNSUPPORTED";
          case KEYPAD_DFB_INVARG:         return "DFB_INVARG";
          case KEYPAD_DFB_NOSYSTEMMEMORY: return "DFB_NOSYSTEMMEMORY";
          default:                        return 0;
     }
}

/*
 * The polling interval, microseconds, that the device's host configuration
 * gives by default (dfb_config's keypad interval), and the module's before
 * its first open.
 */
#define KEYPAD_DEFAULT_INTERVAL_US 10000u

/*
 * The device control request (slot 11 of the driver table, the host's
 * DeviceIoctl): pause (argument 0) or resume (argument > 0) the keypad.
 */
#define KEYPAD_IOC_SET_ACTIVE  _IOW('D', 7, int32_t)   /* 0x40044407 */

/*
 * The multi-function key's configuration when the file leaves it off:
 * { bEnable, u32TimeBound, u8NorvikKeycode, u8OriKeycode, u8ExtKeycode }.
 * An initializer for a MultiFuncKeyInfo (kyvorkeypad.h).
 */
#define KEYPAD_MFK_OFF_RECORD  { 0, 0, 0xFF, 0xFF, 0xFF }

/*
 * The module's five timing globals (bMultiFuncKeyHandling, u64BeginTime,
 * u64ElapsedTime, u64CurrentTime, preRepeat) at one moment, each read whole.
 */
typedef struct {
     uint8_t  handling;
     uint64_t begin;
     uint64_t elapsed;
     uint64_t current;
     uint8_t  pre_repeat;
} KeypadTimingSnapshot;

#ifdef __cplusplus
}

inline bool operator==( const KeypadTimingSnapshot &a, const KeypadTimingSnapshot &b )
{
     return a.handling == b.handling && a.begin == b.begin && a.elapsed == b.elapsed &&
            a.current == b.current && a.pre_repeat == b.pre_repeat;
}
#endif

#endif /* KYVORKEYPAD_ABI_H */
