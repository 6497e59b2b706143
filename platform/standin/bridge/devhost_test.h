// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * devhost_test.h - the test build of the device-side host: the installed
 * devhost's sources (platform/board/bridge) with this layer instead of
 * theirs, over the host core (platform/standin/hostcore), which binds the
 * module's imports for the stepped pace, the faults and the configuration
 * path.  Besides kdh_api() it exports kdh_test_api(), which the test build
 * of the bridge finds in the namespace.
 */
#ifndef KYVORKEYPAD_DEVHOST_TEST_H
#define KYVORKEYPAD_DEVHOST_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "kyvorkeypad_bridge_test.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KDH_TEST_API_VERSION 1

/* How the module's polling loop is paced. */
enum {
     KDH_PACE_REAL    = 0,   /* real usleep and gettimeofday */
     KDH_PACE_STEPPED = 1    /* each sleep waits for step(); time is virtual */
};

/* Where the keypad reads come from. */
enum {
     KDH_SAR_KEYPAD = 0,     /* the SAR library as the module links it */
     KDH_SAR_FEED   = 1      /* the stand-in's queue, fed through push() */
};

typedef struct {
     int version;   /* KDH_TEST_API_VERSION */

     /* For the next load: pace, sar as above; ini: the path that replaces
        /config/keypadCode.ini for the module (null or "": none). */
     void (*configure)( int pace, int sar, const char *ini );
     /* The next open's fault (KYVORKEYPAD_BRIDGE_FAULT_*). */
     void (*fault)( int which );

     /* The SAR feed (push: one read outcome, -1 leaves a byte; set_idle:
        the outcome of reads while the queue is empty, initially 0, -1, -1;
        take_reads: the key reads recorded since the last call, for latency)
        and the stepped pace (step: n whole cycles; advance_clock: the
        module's time of day). */
     KyvorkeypadBridgeFeed feed;

     /* Polling threads running, cycles begun since the open. */
     unsigned (*threads_running)( void );
     uint64_t (*cycles)( void );

     /* The module's imports the host core bound at this load, one call
        each (the import guard's view of this host); answers how many. */
     size_t (*bound_imports)( void (*each)( void *ctx, const char *name ), void *ctx );
} KdhTestApi;

const KdhTestApi *kdh_test_api( void );

#ifdef __cplusplus
}
#endif

#endif
