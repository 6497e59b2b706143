// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * bridge_test_layer.c - the test build's layer of the bridge
 * (bridge_layer.h, kyvorkeypad_bridge_test.h): the test settings read from
 * the environment and handed to the test build of the device-side host,
 * the pending fault handed on at each open, and the test table.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge_layer.h"
#include "devhost_test.h"
#include "kyvorkeypad_bridge_test.h"

// Settings are read from the environment once, when the host's namespace is loaded, checked, and
// passed to the host's table before the module itself loads. A fault takes a longer way: it waits
// in L.fault until an open hands it over and clears it. L.kdh stays null until every check has
// passed, so the other functions use it as the sign that a test host is present.
static struct {
     const KdhTestApi *kdh;
     int               stepped;
     int               fault;
} L;

static const char *setting( const char *name )
{
     // An empty variable counts as unset, so it selects the default instead of failing as an
     // unknown value.
     const char *v = getenv( name );
     return (v && *v) ? v : NULL;
}

/* One of the named values of a setting (its index), or -1 after err. */
static int choice( const char *name, const char *what, const char *const *values, int n, int none,
                   char *err, size_t errlen )
{
     const char *v = setting( name );
     if (!v)
          return none;
     for (int i = 0; i < n; i++)
          if (!strcmp( v, values[i] ))
               return i;
     snprintf( err, errlen, "%s: unknown %s '%s' (%s or %s)", name, what, v, values[0], values[1] );
     return -1;
}

int bridge_layer_loaded( void *ns, char *err, size_t errlen )
{
     static const char *const sars[]   = { "keypad", "feed" };
     static const char *const paces[]  = { "real", "stepped" };
     static const char *const faults[] = { "calloc", "thread" };
     const KdhTestApi *(*get)( void ) = (const KdhTestApi *(*)( void )) dlsym( ns, "kdh_test_api" );
     // The index found is used directly as the KDH_SAR_* or KDH_PACE_* value, so each list must
     // keep the order of its enum. After an error the later choices are skipped, which keeps the
     // first message in err. An unset fault gives -2, because -1 already means a bad value.
     const int sar   = choice( "KYVORKEYPAD_SAR", "input source", sars, 2, KDH_SAR_KEYPAD, err, errlen );
     const int pace  = sar < 0 ? -1 : choice( "KYVORKEYPAD_PACE", "pace", paces, 2, KDH_PACE_REAL, err, errlen );
     const int fault = pace < 0 ? -1 : choice( "KYVORKEYPAD_FAULT", "fault", faults, 2, -2, err, errlen );

     if (sar < 0 || pace < 0 || fault == -1)
          return -1;
     if (!get || !get() || get()->version != KDH_TEST_API_VERSION) {
          snprintf( err, errlen, "the device-side host is not the test build (KYVORKEYPAD_DEVHOST names it)" );
          return -1;
     }
     L.kdh     = get();
     L.stepped = pace == KDH_PACE_STEPPED;
     // The fault index is mapped, not passed on: "thread" is index 1 but
     // KYVORKEYPAD_BRIDGE_FAULT_THREAD is 2.
     L.fault   = fault == 0 ? KYVORKEYPAD_BRIDGE_FAULT_CALLOC
               : fault == 1 ? KYVORKEYPAD_BRIDGE_FAULT_THREAD : KYVORKEYPAD_BRIDGE_FAULT_NONE;
     L.kdh->configure( pace, sar, setting( "KYVORKEYPAD_INI" ) );
     return 0;
}

void bridge_layer_opening( void )
{
     if (!L.kdh)
          return;
     // NONE is handed over too, so an ordinary open replaces whatever the host still held.
     // Clearing L.fault limits a fault to one open.
     L.kdh->fault( L.fault );
     L.fault = KYVORKEYPAD_BRIDGE_FAULT_NONE;
}

/* ---- the test table ---- */

static int module_loaded( void )
{
     KyvorkeypadBridgeState s;
     kyvorkeypad_bridge()->state( &s );
     return s.loaded;
}

static void test_state( KyvorkeypadBridgeTestState *s )
{
     memset( s, 0, sizeof(*s) );
     s->stepped = L.stepped;
     // Without a loaded module the counts keep the zeros from memset.
     if (L.kdh && module_loaded()) {
          s->threads_running = L.kdh->threads_running();
          s->cycles          = L.kdh->cycles();
     }
}

static const KyvorkeypadBridgeFeed *test_feed( void )
{
     return L.kdh && module_loaded() ? &L.kdh->feed : NULL;
}

static void test_fault( int which )
{
     // Any other value cancels the pending fault.
     L.fault = which == KYVORKEYPAD_BRIDGE_FAULT_CALLOC || which == KYVORKEYPAD_BRIDGE_FAULT_THREAD
               ? which : KYVORKEYPAD_BRIDGE_FAULT_NONE;
}

static const KyvorkeypadBridgeTest test_api = {
     .version = KYVORKEYPAD_BRIDGE_TEST_VERSION,
     .state   = test_state,
     .feed    = test_feed,
     .fault   = test_fault,
};

__attribute__((visibility("default"))) const KyvorkeypadBridgeTest *kyvorkeypad_bridge_test( void )
{
     return &test_api;
}
