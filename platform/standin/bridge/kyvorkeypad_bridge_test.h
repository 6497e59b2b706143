// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * kyvorkeypad_bridge_test.h - what the test build of the bridge adds to the
 * installed bridge's table (kyvorkeypad_bridge.h) for the project's tests
 * and tools: the SAR stand-in's feed, the stepped pace, the host's faults
 * and what the host core counts.  Only the test build (never installed)
 * exports kyvorkeypad_bridge_test(); it reads these settings from the
 * environment, with the installed bridge's, at its first use:
 *
 *   KYVORKEYPAD_SAR    keypad (default): the SAR library the module links;
 *                      feed: the SAR stand-in's queue, fed through feed()
 *   KYVORKEYPAD_PACE   real (default) or stepped: each polling cycle waits
 *                      for step(), on a virtual clock
 *   KYVORKEYPAD_INI    replaces /config/keypadCode.ini for the module
 *   KYVORKEYPAD_FAULT  calloc | thread: the host fails the first open's
 *                      allocation / thread start
 *   KYVORKEYPAD_DEVHOST must name the test build of the device-side host.
 */
#ifndef KYVORKEYPAD_BRIDGE_TEST_H
#define KYVORKEYPAD_BRIDGE_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "kyvorkeypad_bridge.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KYVORKEYPAD_BRIDGE_TEST_VERSION 1

typedef struct {
     uint64_t read_ns;   /* CLOCK_MONOTONIC when the keypad read returned the key */
     int      key;
} KyvorkeypadBridgeRead;

/* The keypad's feed and pace, served by the test build of the device-side
   host (the bridge hands on its table as it is). */
typedef struct {
     /* ---- KYVORKEYPAD_SAR=feed: the SAR stand-in's feed ---- */
     void (*push)( int result, int key, int repeat );        /* one read; -1 leaves a byte */
     void (*set_idle)( int result, int key, int repeat );    /* reads while nothing is queued */
     size_t (*take_reads)( KyvorkeypadBridgeRead *out, size_t max );

     /* ---- KYVORKEYPAD_PACE=stepped ---- */
     /* n whole polling cycles; 0, or -1 when the polling thread did not come
        back within timeout_ms or there is none. */
     int  (*step)( unsigned n, unsigned timeout_ms );
     void (*advance_clock)( int64_t delta_us );               /* the module's time of day */
} KyvorkeypadBridgeFeed;

typedef struct {
     unsigned threads_running;   /* polling threads alive (0 after a close) */
     uint64_t cycles;            /* polling cycles begun since the open */
     int      stepped;           /* KYVORKEYPAD_PACE=stepped */
} KyvorkeypadBridgeTestState;

typedef struct {
     int version;   /* KYVORKEYPAD_BRIDGE_TEST_VERSION */

     void (*state)( KyvorkeypadBridgeTestState *out );

     /* The feed and pace of the loaded module (every event of a step is
        dispatched to the core on its return); null when the bridge has not
        loaded the module.  The table stays valid while the bridge is loaded. */
     const KyvorkeypadBridgeFeed *(*feed)( void );

     /* The host fails the next OpenDevice's allocation or thread start, as
        KYVORKEYPAD_FAULT does for the first: e.g. the reopen after
        IDirectFB::Suspend().  Only one fault is pending at a time. */
     void (*fault)( int which );
} KyvorkeypadBridgeTest;

/* fault(): what fails. */
enum { KYVORKEYPAD_BRIDGE_FAULT_NONE = 0, KYVORKEYPAD_BRIDGE_FAULT_CALLOC = 1, KYVORKEYPAD_BRIDGE_FAULT_THREAD = 2 };

const KyvorkeypadBridgeTest *kyvorkeypad_bridge_test( void );

#ifdef __cplusplus
}

/* Both tables' state in one record, for the tools and tests in C++. */
struct KyvorkeypadBridgeFullState : KyvorkeypadBridgeState, KyvorkeypadBridgeTestState {};

inline KyvorkeypadBridgeFullState kyvorkeypad_bridge_full_state( const KyvorkeypadBridge *b,
                                                                 const KyvorkeypadBridgeTest *t )
{
     KyvorkeypadBridgeFullState s{};
     if (b)
          b->state( &s );
     if (t)
          t->state( &s );
     return s;
}
#endif

#endif
