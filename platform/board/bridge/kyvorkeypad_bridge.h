// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * kyvorkeypad_bridge.h - what an application of a stock DirectFB 1.7 reaches
 * of the keypad bridge input driver (libdirectfb_kyvorkeypad_bridge.so).
 *
 * DirectFB 1.7 has no call that carries a driver-specific request to an
 * input device, so the bridge exports one table of C functions.  An
 * application finds it after DirectFBCreate, once DirectFB has loaded the
 * bridge:
 *
 *     #include <dlfcn.h>
 *     #include <kyvorkeypad_abi.h>      // KEYPAD_IOC_*, installed with this header
 *     #include <kyvorkeypad_bridge.h>
 *
 *     int32_t result;
 *     void *h = dlopen( "libdirectfb_kyvorkeypad_bridge.so", RTLD_NOW | RTLD_NOLOAD );
 *     const KyvorkeypadBridge *(*get)( void ) = dlsym( h, "kyvorkeypad_bridge" );
 *     get()->ioctl( KEYPAD_IOC_SET_ACTIVE, 0, &result );       // pause
 *
 * (the handle also keeps the bridge loaded until the application's dlclose).
 * IDirectFB::Suspend() and Resume() pause and resume the keypad too, see
 * the README.  Result codes are the module's (the 1.4 line's numbers).
 */
#ifndef KYVORKEYPAD_BRIDGE_H
#define KYVORKEYPAD_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KYVORKEYPAD_BRIDGE_VERSION 4

typedef struct {
     int      loaded;            /* the module is loaded in the second namespace */
     int      open;              /* its device is open */
     unsigned opens, closes;     /* OpenDevice / CloseDevice calls that reached the module */
     int      last_open_result;  /* the module's answer to the latest OpenDevice (1.4 numbers) */
     unsigned suspends, resumes; /* the driver's Suspend / Resume slots called by the core */
     int      last_suspend;      /* the module's answer to the pause they sent (-1: none) */
     int      last_resume;
     uint64_t events;            /* events forwarded to the core */
     unsigned keymap_queries;    /* GetKeymapEntry calls by the core, */
     int      keymap_min;        /* for codes keymap_min..keymap_max */
     int      keymap_max;
} KyvorkeypadBridgeState;

typedef struct {
     int version;   /* KYVORKEYPAD_BRIDGE_VERSION */

     /* The device control request (slot 11 of the module's table).  0 when it
        reached the module (its answer in *result), -1 when no device is open. */
     int  (*ioctl)( uint32_t request, int32_t arg, int *result );

     /* driver_set_keypad_conf: the keymap of the settings (use_keymap) or no
        callback, and the interval in microseconds. */
     void (*set_conf)( int use_keymap, uint32_t interval_us );

     void (*state)( KyvorkeypadBridgeState *out );
} KyvorkeypadBridge;

const KyvorkeypadBridge *kyvorkeypad_bridge( void );

#ifdef __cplusplus
}
#endif

#endif
