// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * devhost.h - the device-side host of the keypad module, for the bridge.
 *
 * libkyvorkeypad_devhost.so is loaded by the bridge input driver into a link
 * namespace of its own (dlmopen(LM_ID_NEWLM)), where it loads the unchanged
 * module next to it.  Inside that namespace it is the module's DirectFB, by
 * ordinary linking: as the namespace's first object it defines for the
 * module dfb_input_modules (input-driver ABI 7), dfb_config with the two
 * keypad fields, dfb_input_dispatch (into the real core, through the
 * bridge) and iniparser_getint (the configuration's numbers read with the
 * device's 32-bit long when asked); the module's other imports (libdirect's
 * registry, threads and messages, iniparser, libc, the SAR library) are
 * the namespace's own libraries.  Result codes are the 1.4 line's,
 * KEYPAD_DFB_* of kyvorkeypad_abi.h.
 *
 * The bridge reaches it through one function, kdh_api(), found with dlsym in
 * the namespace: the namespace's symbols are not visible to the rest of the
 * process, and the rest of the process is not visible to them.  All records
 * that cross the boundary are plain C records of DirectFB's public header
 * (directfb.h) or of this header; no pointer to memory of one namespace's
 * allocator is ever freed by the other.
 */
#ifndef KYVORKEYPAD_DEVHOST_H
#define KYVORKEYPAD_DEVHOST_H

#include <stddef.h>
#include <stdint.h>

#include <directfb.h>

#include "kyvorkeypad_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KDH_API_VERSION 4

/* Where each dispatched event goes: the real core's device. */
typedef void (*KdhDispatch)( void *ctx, DFBInputEvent *event );

typedef struct {
     int version;                                  /* KDH_API_VERSION */

     /* Load the module file into this namespace; 0, or -1 with err filled
        ("PATH: why").  long_bits: how the module's iniparser_getint() reads
        the numbers of its configuration file, 32 as on the device, 0 with
        this machine's long (config_int.h). */
     int  (*load)( const char *module_path, int long_bits, char *err, size_t errlen );
     void (*unload)( void );

     /* The driver table's first five slots, through the module. */
     int  (*get_available)( void );
     void (*get_driver_info)( void *info );        /* InputDriverInfo */
     int  (*open)( unsigned number, void *device_info /* InputDeviceInfo */,
                   KdhDispatch dispatch, void *ctx );
     int  (*keymap_entry)( DFBInputDeviceKeymapEntry *entry );
     void (*close)( void );

     /* The host configuration's keypad values for the next open: symbols by
        code (null: no key-symbol callback), interval in microseconds. */
     void (*set_config)( const int32_t symbols[256], uint32_t interval_us );
     /* driver_set_keypad_conf now: the same table, or null for none. */
     void (*set_conf)( const int32_t symbols[256], uint32_t interval_us, int use_symbols );

     int  (*ioctl)( uint32_t request, int32_t arg );   /* slot 11; -1: no device */

     /* Events forwarded since the load. */
     uint64_t (*events)( void );
} KdhApi;

const KdhApi *kdh_api( void );

#ifdef __cplusplus
}
#endif

#endif
