/*
 * devhost.c - the device-side host of the keypad module (see devhost.h).
 *
 * Everything here runs in the bridge's second link namespace, with that
 * namespace's own copies of libc, libdirect, iniparser, the SAR library and
 * the host core, which loads the module and owns what its polling loop sees
 * of the world (host_core.h).  This layer adds the device record that
 * forwards each event to the real core, the key-symbol callbacks over a
 * table, and the SAR feed.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "devhost.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <direct/modules.h>

#include <core/input.h>
#include <misc/conf.h>

#include "kyvorkeypad.h"
#include "drvSAR.h"
#include "host_core.h"

/* ---- what the device's DirectFB defines for its input drivers ---- */

static DFBConfig g_config = { .keypad_callback = NULL, .keypad_interval = KEYPAD_DEFAULT_INTERVAL_US };

DEFINE_MODULE_DIRECTORY( dfb_input_modules, "inputdrivers", DFB_INPUT_DRIVER_ABI_VERSION );
DFBConfig *dfb_config = &g_config;

struct __DFB_CoreInputDevice {
     KdhDispatch dispatch;
     void       *ctx;
};

/* ---- state ---- */

#define KDH_MAX_READS 8192

static struct {
     pthread_mutex_t         m;

     const InputDriverFuncs *funcs;

     CoreInputDevice         device;
     int                     open;
     void                   *driver_data;

     int32_t                 config_symbols[256];
     int32_t                 run_symbols[256];

     uint64_t                events;

     KyvorkeypadBridgeRead   reads[KDH_MAX_READS];
     size_t                  nreads;
} H = { .m = PTHREAD_MUTEX_INITIALIZER };

static void lock( void )   { pthread_mutex_lock( &H.m ); }
static void unlock( void ) { pthread_mutex_unlock( &H.m ); }

static uint64_t mono_ns( void )
{
     struct timespec ts;
     clock_gettime( CLOCK_MONOTONIC, &ts );
     return (uint64_t) ts.tv_sec * 1000000000u + (uint64_t) ts.tv_nsec;
}

/* ---- the key-symbol callbacks: a plain function over a table ---- */

static DFBInputDeviceKeySymbol symbol_of( const int32_t *table, int code )
{
     if (code < 0 || code > 255)
          return DIKS_NULL;
     return (DFBInputDeviceKeySymbol) __atomic_load_n( &table[code], __ATOMIC_RELAXED );
}

static DFBInputDeviceKeySymbol config_callback( int code ) { return symbol_of( H.config_symbols, code ); }
static DFBInputDeviceKeySymbol run_callback( int code )    { return symbol_of( H.run_symbols, code ); }

/* ---- the SAR feed ---- */

/* The feed's reads: the stand-in's queue, with the time of each key. */
typedef struct {
     int result, key, repeat;
} Outcome;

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
          uint64_t now = mono_ns();
          lock();
          if (H.nreads < KDH_MAX_READS) {
               H.reads[H.nreads].read_ns = now;
               H.reads[H.nreads].key     = *key;
               H.nreads++;
          }
          unlock();
     }
     return o.result;
}

static void feed_push( int result, int key, int repeat )
{
     pthread_mutex_lock( &F.m );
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

/* ---- the input core's dispatch, forwarded to the real core ---- */

void dfb_input_dispatch( CoreInputDevice *device, DFBInputEvent *event )
{
     int old;

     /* A dispatch runs to its end even when the close cancels the thread. */
     pthread_setcancelstate( PTHREAD_CANCEL_DISABLE, &old );
     lock();
     H.events++;
     unlock();
     if (device && device->dispatch)
          device->dispatch( device->ctx, event );
     pthread_setcancelstate( old, NULL );
}

/* ---- the API ---- */

static void api_unload( void );

static int api_load( const char *module_path, int pace, int sar, const char *ini, char *err, size_t errlen )
{
     /* The module finds dfb_input_modules, dfb_config and dfb_input_dispatch
        in its namespace's global scope, which is the search list of the
        namespace's first object: this library, which the bridge loaded into
        the new namespace first. */
     if (khc_set_ini_path( ini ) != 0) {
          snprintf( err, errlen, "%s: the configuration path is too long", ini );
          return -1;
     }
     if (khc_load( module_path, pace == KDH_PACE_STEPPED ? KHC_PACE_STEPPED : KHC_PACE_REAL,
                   &dfb_input_modules, err, errlen ) != 0)
          return -1;

     lock();
     H.funcs  = khc_module_entry()->funcs;
     H.events = 0;
     unlock();
     if (sar == KDH_SAR_FEED) {
          void (*set_source)( SarStubSource, void * ) =
               (void (*)( SarStubSource, void * )) khc_lookup( "sar_stub_set_source" );
          if (!set_source) {
               api_unload();
               snprintf( err, errlen, "%s: the SAR library it links has no feed (sar_stub_set_source): "
                         "not the desktop stand-in", module_path );
               return -1;
          }
          set_source( feed_source, NULL );
     }
     return 0;
}

static void api_unload( void )
{
     if (!H.funcs)
          return;
     H.funcs = NULL;
     khc_unload( &dfb_input_modules );
}

static int api_get_available( void ) { return H.funcs ? H.funcs->GetAvailable() : 0; }

static void api_get_driver_info( void *info )
{
     if (H.funcs)
          H.funcs->GetDriverInfo( info );
}

static int api_open( unsigned number, void *device_info, KdhDispatch dispatch, void *ctx )
{
     int   ret;
     void *driver_data = NULL;

     if (!H.funcs || H.open)
          return -1;
     H.device.dispatch = dispatch;
     H.device.ctx      = ctx;
     khc_device_opening();

     ret = H.funcs->OpenDevice( &H.device, number, device_info, &driver_data );
     /* The module's status line goes through this namespace's stdout, which
        nothing else flushes. */
     fflush( stdout );
     fflush( stderr );
     if (ret == KEYPAD_DFB_OK) {
          H.open        = 1;
          H.driver_data = driver_data;
     }
     return ret;
}

static int api_keymap_entry( DFBInputDeviceKeymapEntry *entry )
{
     if (!H.funcs)
          return KEYPAD_DFB_UNSUPPORTED;
     return H.funcs->GetKeymapEntry( &H.device, H.open ? H.driver_data : NULL, entry );
}

static void api_close( void )
{
     if (!H.open)
          return;
     H.open = 0;
     H.funcs->CloseDevice( H.driver_data );
     H.driver_data = NULL;
     khc_device_closed();
     fflush( stdout );
}

static void api_set_config( const int32_t symbols[256], uint32_t interval_us )
{
     if (symbols)
          memcpy( H.config_symbols, symbols, sizeof(H.config_symbols) );
     __atomic_store_n( &g_config.keypad_callback, symbols ? config_callback : NULL, __ATOMIC_SEQ_CST );
     __atomic_store_n( &g_config.keypad_interval, interval_us, __ATOMIC_SEQ_CST );
}

static void api_set_conf( const int32_t symbols[256], uint32_t interval_us, int use_symbols )
{
     const KhcExports *x = khc_exports();
     if (!x || !x->set_keypad_conf)
          return;
     if (use_symbols && symbols)
          for (int i = 0; i < 256; i++)
               __atomic_store_n( &H.run_symbols[i], symbols[i], __ATOMIC_RELAXED );
     x->set_keypad_conf( use_symbols ? run_callback : NULL, interval_us );
}

static int api_ioctl( uint32_t request, int32_t arg )
{
     KeypadIoctlData data;

     if (!H.open)
          return -1;
     if (!H.funcs->DeviceIoctl)
          return KEYPAD_DFB_UNSUPPORTED;
     data.u32Request = request;
     data.s32Arg     = arg;
     return H.funcs->DeviceIoctl( &H.device, H.driver_data, &data );
}

static void api_fault( int which )
{
     khc_fail_next_calloc( which == KDH_FAULT_CALLOC );
     khc_fail_next_thread_create( which == KDH_FAULT_THREAD );
}

static int api_step( unsigned n, unsigned timeout_ms )
{
     if (khc_pace() != KHC_PACE_STEPPED)
          return -1;
     khc_set_timeout_ms( timeout_ms );
     return khc_step( n );
}

static uint64_t api_events( void )
{
     uint64_t n;
     lock();
     n = H.events;
     unlock();
     return n;
}

static size_t api_take_reads( KyvorkeypadBridgeRead *out, size_t max )
{
     size_t n;
     lock();
     n = H.nreads < max ? H.nreads : max;
     memcpy( out, H.reads, n * sizeof(*out) );
     memmove( H.reads, H.reads + n, (H.nreads - n) * sizeof(*out) );
     H.nreads -= n;
     unlock();
     return n;
}

static const KdhApi api = {
     .version         = KDH_API_VERSION,
     .load            = api_load,
     .unload          = api_unload,
     .get_available   = api_get_available,
     .get_driver_info = api_get_driver_info,
     .open            = api_open,
     .keymap_entry    = api_keymap_entry,
     .close           = api_close,
     .set_config      = api_set_config,
     .set_conf        = api_set_conf,
     .ioctl           = api_ioctl,
     .fault           = api_fault,
     .feed            = { .push          = feed_push,
                          .set_idle      = feed_set_idle,
                          .take_reads    = api_take_reads,
                          .step          = api_step,
                          .advance_clock = khc_advance_us },
     .events          = api_events,
     .threads_running = khc_threads_running,
     .cycles          = khc_sleeps_begun,
     .set_long_bits   = khc_set_long_bits,
     .bound_imports   = khc_bound_imports,
};

const KdhApi *kdh_api( void )
{
     return &api;
}
