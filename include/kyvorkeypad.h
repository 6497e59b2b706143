// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * kyvorkeypad.h - public interface of the Kyvor SAR keypad input driver
 * (libdirectfb_kyvorkeypad.so) for other code in the DirectFB process.
 *
 * C header, usable from C and C++.  Everything declared here is exported by
 * the module under its plain (unmangled) name.
 */
#ifndef KYVORKEYPAD_H
#define KYVORKEYPAD_H

#include <stdint.h>

#include <directfb.h>

#include "kyvorkeypad_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Key-symbol callback: given a hardware key code, answer the DirectFB key
 * symbol of that key, or 0 (DIKS_NULL) when the code is no key of this
 * keypad.  It is called without a lock from the polling thread and from the
 * thread of any keymap query, possibly at the same time.
 */
typedef DFBInputDeviceKeySymbol (*KeypadKeymapFunc)(int code);

/*
 * Replace the key-symbol callback and the polling interval (microseconds).
 * A null callback selects the built-in one, which accepts no key.  The
 * running polling thread uses the new interval at its next sleep and the new
 * callback at its next key.  Every open of the device replaces both with the
 * host configuration's values.  Safe to call from any thread at any time.
 */
void driver_set_keypad_conf(KeypadKeymapFunc callback, uint32_t interval);

/*
 * Multi-function key: one physical key with a short-press and a long-press
 * code, configured in /config/keypadCode.ini, section [MultiFuncKeypad].
 * 0xFF in a code field means "no code".
 */
typedef struct {
     uint8_t  bEnable;          /* 1: the feature is on */
     uint32_t u32TimeBound;     /* long-press bound, microseconds */
     uint8_t  u8NorvikKeycode;  /* the multi-function key, as the keypad reports it */
     uint8_t  u8OriKeycode;     /* code delivered for a short press */
     uint8_t  u8ExtKeycode;     /* code delivered for a long press */
} MultiFuncKeyInfo;

/* Commands of keypad_MultiFuncKey_Ctrl(). */
enum {
     MFK_BEGIN = 1,   /* start timing a press of the multi-function key */
     MFK_SHORT = 2,   /* end the timing: short press */
     MFK_LONG  = 3,   /* end the timing: long press */
     MFK_WAIT  = 4    /* keep timing */
};

/*
 * Read /config/keypadCode.ini afresh and return the configuration in force.
 * Never fails: whatever is missing gives the "off" record
 * KEYPAD_MFK_OFF_RECORD, { 0, 0, 0xFF, 0xFF, 0xFF }.  Prints nothing.  Only a regular file of at
 * most KEYPAD_INI_MAX_BYTES is read; a larger one counts as no file.
 */
#define KEYPAD_INI_MAX_BYTES (64 * 1024)

MultiFuncKeyInfo keypad_LoadMultiFuncKeyInfo(void);

/*
 * Carry out one multi-function command.  *pu8Keycode is written on every
 * call (so it must point to a byte); the result is 1 when it now holds a key
 * code to dispatch, 0 otherwise.  Only the three code fields of info are read.
 */
int keypad_MultiFuncKey_Ctrl(int cmd, MultiFuncKeyInfo info, unsigned char *pu8Keycode);

/*
 * Timing state of the multi-function key.  Written by the polling thread
 * only; readable by anyone, without a lock and with no promise that the five
 * values are consistent with one another at any moment.  Times are
 * microseconds (gettimeofday based).
 */
extern uint8_t  bMultiFuncKeyHandling;   /* 1 while a press is being timed */
extern uint64_t u64BeginTime;            /* time stamp at which the timing began */
extern uint64_t u64ElapsedTime;          /* microseconds since u64BeginTime */
extern uint64_t u64CurrentTime;          /* time stamp of the latest cycle */
extern uint8_t  preRepeat;               /* repeat flag of the latest cycle */

/*
 * Device control request, handed to slot 11 of the driver function table
 * (the host's DeviceIoctl) as its third argument.
 */
typedef struct {
     uint32_t u32Request;   /* request code */
     int32_t  s32Arg;       /* argument */
} KeypadIoctlData;

/*
 * KEYPAD_IOC_SET_ACTIVE (kyvorkeypad_abi.h): pause (s32Arg 0) or resume
 * (s32Arg > 0) the keypad device.  Answers KEYPAD_DFB_OK; a negative
 * argument KEYPAD_DFB_INVARG.  Other requests of type 'D' answer
 * KEYPAD_DFB_UNSUPPORTED, requests of any other type KEYPAD_DFB_INVARG.
 */

#ifdef __cplusplus
}
#endif

#endif /* KYVORKEYPAD_H */
