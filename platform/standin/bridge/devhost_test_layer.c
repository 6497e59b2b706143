// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * devhost_test_layer.c - the test build's layer of the device-side host
 * (devhost_layer.h, devhost_test.h): the module loaded through the host
 * core, with the pace, the configuration path and the faults asked for,
 * and the SAR stand-in's feed.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devhost_layer.h"
#include "devhost_test.h"
#include "drvSAR.h"
#include "host_core.h"

// Pace, source, path and fault are kept in T until the host core can take them: the first three at
// a load, the fault at an open. With the feed selected, the module's keypad reads arrive in
// feed_source, which takes outcomes from the queue in F and logs key reads in T for the test to
// collect. F and T have a mutex each, and the code releases one before taking the other, so no
// lock order is needed.
#define KDH_MAX_READS 8192

static struct {
     pthread_mutex_t       m;
     int                   pace, sar;
     char                 *ini;
     int                   fault;
     KyvorkeypadBridgeRead reads[KDH_MAX_READS];
     size_t                nreads;
} T = { .m = PTHREAD_MUTEX_INITIALIZER };

static uint64_t mono_ns( void )
{
     struct timespec ts;
     clock_gettime( CLOCK_MONOTONIC, &ts );
     // The cast comes before the multiplication: in 32 bits the product would wrap after four
     // seconds.
     return (uint64_t) ts.tv_sec * 1000000000u + (uint64_t) ts.tv_nsec;
}

/* ---- the SAR feed ---- */

/* The feed's reads: the stand-in's queue, with the time of each key. */
typedef struct {
     int result, key, repeat;
} Outcome;

// head and tail only count up between growths, and a slot is the count modulo cap. tail - head is
// the number queued; equal counts mean empty, which also keeps the modulo away from the initial
// cap of 0.
static struct {
     pthread_mutex_t m;
     Outcome        *q;
     size_t          head, tail, cap;
     Outcome         idle;
} F = { .m = PTHREAD_MUTEX_INITIALIZER, .idle = { 0, -1, -1 } };

static int feed_source( void *ctx, uint8_t *key, uint8_t *repeat )
{
     Outcome o;
     (void) ctx;
     pthread_mutex_lock( &F.m );
     // The idle outcome is copied, not used up, so it repeats until something is queued.
     o = F.idle;
     if (F.head != F.tail) {
          o = F.q[F.head % F.cap];
          F.head++;
     }
     pthread_mutex_unlock( &F.m );
     if (o.key >= 0)
          *key = (uint8_t) o.key;
     if (o.repeat >= 0)
          *repeat = (uint8_t) o.repeat;
     if (o.result == 1) {
          // The time is taken before the lock, so waiting for T.m does not add to the measured
          // latency.
          uint64_t now = mono_ns();
          pthread_mutex_lock( &T.m );
          // Once the log is full, further keys still reach the module but are not recorded.
          if (T.nreads < KDH_MAX_READS) {
               T.reads[T.nreads].read_ns = now;
               T.reads[T.nreads].key     = *key;
               T.nreads++;
          }
          pthread_mutex_unlock( &T.m );
     }
     return o.result;
}

static void feed_push( int result, int key, int repeat )
{
     pthread_mutex_lock( &F.m );
     // Growth lays the entries out again from slot 0, since a new cap changes every modulo. With
     // cap 1024, head 1000 and tail 2024, slots 1000 to 1023 and then 0 to 999 become 0 to 1023,
     // and tail becomes 1024. If malloc fails the old queue stays as it was and the check below
     // drops the new outcome.
     if (F.tail - F.head == F.cap) {
          size_t   cap = F.cap ? F.cap * 2 : 1024;
          Outcome *q   = malloc( cap * sizeof(*q) );
          if (q) {
               for (size_t i = F.head; i < F.tail; i++)
                    q[i - F.head] = F.q[i % F.cap];
               F.tail -= F.head;
               F.head  = 0;
               free( F.q );
               F.q   = q;
               F.cap = cap;
          }
     }
     if (F.tail - F.head < F.cap) {
          Outcome o = { result, key, repeat };
          F.q[F.tail % F.cap] = o;
          F.tail++;
     }
     pthread_mutex_unlock( &F.m );
}

static void feed_set_idle( int result, int key, int repeat )
{
     Outcome o = { result, key, repeat };
     pthread_mutex_lock( &F.m );
     F.idle = o;
     pthread_mutex_unlock( &F.m );
}

static size_t feed_take_reads( KyvorkeypadBridgeRead *out, size_t max )
{
     size_t n;
     pthread_mutex_lock( &T.m );
     // Oldest reads go first: with 5 logged and max 3, three are copied out and two move to the
     // front for the next call.
     n = T.nreads < max ? T.nreads : max;
     memcpy( out, T.reads, n * sizeof(*out) );
     memmove( T.reads, T.reads + n, (T.nreads - n) * sizeof(*out) );
     T.nreads -= n;
     pthread_mutex_unlock( &T.m );
     return n;
}

static int feed_step( unsigned n, unsigned timeout_ms )
{
     KhcSettings s;
     if (khc_pace() != KHC_PACE_STEPPED)
          return -1;
     // The current settings are fetched and only the timeout changed, so the path and the other
     // values survive a step.
     s            = khc_settings();
     s.timeout_ms = timeout_ms;
     khc_set_settings( &s );
     return khc_step( n );
}

/* ---- the layer ---- */

void *kdh_layer_load( const char *path, int long_bits, DirectModuleDir *directory,
                      const DirectModuleEntry **entry, char *err, size_t errlen )
{
     KhcSettings s;

     if (khc_load( path, T.pace == KDH_PACE_STEPPED ? KHC_PACE_STEPPED : KHC_PACE_REAL, directory,
                   err, errlen ) != 0)
          return NULL;
     // Settings are applied after khc_load has succeeded, so each failure from here on must unload
     // before returning NULL.
     s           = khc_settings();
     s.ini_path  = T.ini;
     s.long_bits = long_bits;
     if (khc_set_settings( &s ) != 0) {
          khc_unload( directory );
          snprintf( err, errlen, "%s: the configuration path is too long", T.ini );
          return NULL;
     }
     if (T.sar == KDH_SAR_FEED) {
          void (*set_source)( SarStubSource, void * ) =
               (void (*)( SarStubSource, void * )) khc_lookup( "sar_stub_set_source" );
          if (!set_source) {
               khc_unload( directory );
               snprintf( err, errlen, "%s: the SAR library it links has no feed (sar_stub_set_source): "
                         "not the desktop stand-in", path );
               return NULL;
          }
          set_source( feed_source, NULL );
     }
     *entry = khc_module_entry();
     return khc_module_handle();
}

void kdh_layer_unload( void *handle, DirectModuleDir *directory )
{
     (void) handle;
     khc_unload( directory );
}

void kdh_layer_opening( void )
{
     KhcSettings s = khc_settings();
     // Both flags are written at each open, so one left from an earlier open is cleared. They are
     // set before khc_device_opening, and T.fault is reset so that the next open is normal.
     s.fail_next_calloc        = T.fault == KYVORKEYPAD_BRIDGE_FAULT_CALLOC;
     s.fail_next_thread_create = T.fault == KYVORKEYPAD_BRIDGE_FAULT_THREAD;
     khc_set_settings( &s );
     T.fault = KYVORKEYPAD_BRIDGE_FAULT_NONE;
     khc_device_opening();
}

void kdh_layer_closed( void )
{
     khc_device_closed();
}

/* ---- the test table ---- */

static void test_configure( int pace, int sar, const char *ini )
{
     T.pace = pace;
     T.sar  = sar;
     free( T.ini );
     // A private copy is kept, so the caller's string need not outlive the call; null and "" both
     // mean no replacement path.
     T.ini = ini && *ini ? strdup( ini ) : NULL;
}

static void test_fault( int which ) { T.fault = which; }

static unsigned test_threads_running( void ) { return khc_counters().threads_running; }
// A cycle counts from the moment its sleep begins, not when it ends.
static uint64_t test_cycles( void )          { return khc_counters().sleeps_begun; }

static const KdhTestApi test_api = {
     .version         = KDH_TEST_API_VERSION,
     .configure       = test_configure,
     .fault           = test_fault,
     .feed            = { .push          = feed_push,
                          .set_idle      = feed_set_idle,
                          .take_reads    = feed_take_reads,
                          .step          = feed_step,
                          .advance_clock = khc_advance_us },
     .threads_running = test_threads_running,
     .cycles          = test_cycles,
     .bound_imports   = khc_bound_imports,
};

const KdhTestApi *kdh_test_api( void )
{
     return &test_api;
}
