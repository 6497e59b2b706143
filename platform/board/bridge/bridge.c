// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * bridge.c - the keypad module on a stock DirectFB 1.7: an input driver of
 * that DirectFB that hosts the unchanged libdirectfb_kyvorkeypad.so.
 *
 * The module is written for the device's DirectFB (1.4 line): an eleven-slot
 * driver table whose slots 6 to 11 are the device's own, a configuration
 * record with two keypad fields, the 1.4 line's result codes.  A 1.7 core
 * must never see that table (it has thirteen slots and other meanings from
 * slot 6 on), so the bridge loads the module into a link namespace of its
 * own (dlmopen(LM_ID_NEWLM)) together with libkyvorkeypad_devhost.so, which
 * is the module's DirectFB there.  This driver is what the 1.7 core sees: it
 * copies the module's device description, answers the keymap through it,
 * forwards each event the module dispatches to the real core's device, and
 * closes the module's device at its own close.
 *
 * Settings (environment, read once, at the driver's first use):
 *   KYVORKEYPAD_MODULE    the module file, a regular file (default: the
 *                         install location)
 *   KYVORKEYPAD_DEVHOST   the device-side host, a regular file (default: next
 *                         to the module)
 *   KYVORKEYPAD_KEYMAP    keymap file, keypad-demo's format, a regular file
 *                         of at most 4 MiB (default: the installed one,
 *                         /etc/directfb/kyvorkeypad.keymap with the prefix
 *                         /usr; "none": no
 *                         key-symbol callback, the keypad stays off)
 *   KYVORKEYPAD_INTERVAL  polling interval: microseconds, or a decimal number
 *                         with a unit (us, ms, s), read exactly; default 10 ms
 *   KYVORKEYPAD_LONG      native (default) or 32: the module's integer reads of
 *                         its configuration file as with a 32-bit long, as on
 *                         the device
 *
 * What this driver does after it loaded the device-side host and before
 * each open is bridge_layer.h's (nothing, in the installed bridge).
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#define DISABLE_INPUT_HOTPLUG_FUNCTION_STUB

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <directfb.h>

#include <direct/list.h>
#include <direct/messages.h>
#include <direct/modules.h>

#include <core/coredefs.h>
#include <core/coretypes.h>
#include <core/input.h>

#include <core/input_driver.h>

#include "bridge_layer.h"
#include "devhost.h"
#include "keymap.h"
#include "keypad_runtime.h"
#include "kyvorkeypad_abi.h"
#include "kyvorkeypad_bridge.h"

#ifndef KYVORKEYPAD_BRIDGE_DEFAULT_MODULE
#define KYVORKEYPAD_BRIDGE_DEFAULT_MODULE "/usr/lib/kyvorkeypad/libdirectfb_kyvorkeypad.so"
#endif
#ifndef KYVORKEYPAD_BRIDGE_DEFAULT_KEYMAP
#define KYVORKEYPAD_BRIDGE_DEFAULT_KEYMAP "/etc/directfb/kyvorkeypad.keymap"
#endif
#define BRIDGE_DEFAULT_KEYMAP KYVORKEYPAD_BRIDGE_DEFAULT_KEYMAP

DFB_INPUT_DRIVER( kyvorkeypad_bridge )

static struct {
     int            tried;        /* settings read and the module loaded (or not) */
     void          *ns;           /* the devhost, in its namespace */
     const KdhApi  *kdh;
     int32_t        symbols[256];
     int            have_keymap;
     uint32_t       interval_us;
     int            long_bits;
     int            open;
     unsigned       opens, closes, suspends, resumes;
     unsigned       keymap_queries;
     int            keymap_min, keymap_max;
     int            last_open, last_suspend, last_resume;
} B = { .last_open = -1, .last_suspend = -1, .last_resume = -1 };

/* The module answers in the 1.4 line's numbers; the core wants its own. */
static DFBResult to_core( int r )
{
     switch (r) {
          case KEYPAD_DFB_OK:             return DFB_OK;
          case KEYPAD_DFB_UNSUPPORTED:    return DFB_UNSUPPORTED;
          case KEYPAD_DFB_INVARG:         return DFB_INVARG;
          case KEYPAD_DFB_NOSYSTEMMEMORY: return DFB_NOSYSTEMMEMORY;
          default:                 return DFB_FAILURE;
     }
}

static const char *setting( const char *name )
{
     const char *v = getenv( name );
     return (v && *v) ? v : NULL;
}

/* TEXT for a message on a terminal: a file's or a variable's control bytes
   escaped (keypad_runtime.h), in BUF. */
static const char *shown( const char *text, char *buf, size_t len )
{
     keypad_escape( text, strlen( text ), 0, buf, len );
     return buf;
}

/* A file about to be loaded is a regular file: the dynamic loader opens
   what it is given and waits for ever on a FIFO or a terminal.  Looked at
   without opening it.  A name without a '/' is the loader's to search, and
   a file that is not there is the loader's to report. */
static int check_loadable( const char *variable, const char *what, const char *path )
{
     struct stat st;
     char        why[128], buf[PATH_MAX * 4];

     if (!strchr( path, '/' ) || stat( path, &st ) || S_ISREG( st.st_mode ))
          return 0;
     keypad_check_regular( path, why, sizeof(why) );
     D_ERROR( "Kyvorkeypad/Bridge: %s: %s %s: %s: not loaded\n", variable, what, shown( path, buf, sizeof(buf) ),
              why );
     return -1;
}

/* Reads the settings and loads the module; 0, or -1 after a message. */
static int bridge_load( void )
{
     const char *module  = setting( "KYVORKEYPAD_MODULE" );
     const char *devhost = setting( "KYVORKEYPAD_DEVHOST" );
     const char *keymap  = setting( "KYVORKEYPAD_KEYMAP" );
     const char *v;
     char        buf[PATH_MAX + 64];
     char        err[1024], show[4096];
     const KdhApi *(*get)( void );

     if (B.tried)
          return B.kdh ? 0 : -1;
     B.tried = 1;

     /* The module in this core's own inputdrivers directory has registered
        its eleven-slot table with a core that reads thirteen. */
     for (DirectLink *l = dfb_input_modules.entries; l; l = l->next) {
          const DirectModuleEntry *e = (const DirectModuleEntry *) l;
          if (e->name && !strcmp( e->name, "keypad_input" )) {
               D_ERROR( "Kyvorkeypad/Bridge: the keypad module (%s) is in DirectFB's inputdrivers directory: "
                        "this DirectFB must not load it; keep it outside, as KYVORKEYPAD_MODULE\n",
                        e->file ? e->file : "keypad_input" );
               return -1;
          }
     }

     if (!module)
          module = KYVORKEYPAD_BRIDGE_DEFAULT_MODULE;

     B.interval_us = KEYPAD_DEFAULT_INTERVAL_US;
     if ((v = setting( "KYVORKEYPAD_INTERVAL" )) && keypad_parse_interval( v, &B.interval_us, err, sizeof(err) )) {
          D_ERROR( "Kyvorkeypad/Bridge: KYVORKEYPAD_INTERVAL: %s\n", shown( err, show, sizeof(show) ) );
          return -1;
     }
     B.long_bits = 0;
     if ((v = setting( "KYVORKEYPAD_LONG" ))) {
          if (!strcmp( v, "32" ))
               B.long_bits = 32;
          else if (strcmp( v, "native" )) {
               D_ERROR( "Kyvorkeypad/Bridge: KYVORKEYPAD_LONG: unknown reading '%s' (native or 32)\n", v );
               return -1;
          }
     }
     B.have_keymap = 0;
     if (keymap && !strcmp( keymap, "none" ))
          keymap = NULL;
     else if (!keymap) {
          keymap = BRIDGE_DEFAULT_KEYMAP;
          if (access( keymap, F_OK )) {
               D_INFO( "Kyvorkeypad/Bridge: no keymap %s (%s): no key-symbol callback, the keypad is off "
                       "(KYVORKEYPAD_KEYMAP names another file)\n", shown( keymap, show, sizeof(show) ),
                       strerror( errno ) );
               keymap = NULL;
          }
     }
     if (keymap) {
          if (bridge_keymap_load( keymap, B.symbols, err, sizeof(err) )) {
               D_ERROR( "Kyvorkeypad/Bridge: KYVORKEYPAD_KEYMAP: %s\n", shown( err, show, sizeof(show) ) );
               return -1;
          }
          B.have_keymap = 1;
     }

     if (!devhost) {
          const char *slash = strrchr( module, '/' );
          snprintf( buf, sizeof(buf), "%.*slibkyvorkeypad_devhost.so",
                    slash ? (int) (slash - module + 1) : 0, module );
          devhost = buf;
     }
     if (check_loadable( "KYVORKEYPAD_MODULE", "the keypad module", module ) ||
         check_loadable( setting( "KYVORKEYPAD_DEVHOST" ) ? "KYVORKEYPAD_DEVHOST" : "KYVORKEYPAD_MODULE",
                         "the device-side host", devhost ))
          return -1;

     B.ns = dlmopen( LM_ID_NEWLM, devhost, RTLD_NOW | RTLD_LOCAL );
     if (!B.ns) {
          D_ERROR( "Kyvorkeypad/Bridge: cannot load the device-side host: %s\n", dlerror() );
          return -1;
     }
     get = (const KdhApi *(*)( void )) dlsym( B.ns, "kdh_api" );
     if (!get || !get() || get()->version != KDH_API_VERSION) {
          D_ERROR( "Kyvorkeypad/Bridge: %s: not the device-side host of this bridge (version %d)\n",
                   devhost, KDH_API_VERSION );
          dlclose( B.ns );
          B.ns = NULL;
          return -1;
     }
     if (bridge_layer_loaded( B.ns, err, sizeof(err) )) {
          D_ERROR( "Kyvorkeypad/Bridge: %s\n", err );
          dlclose( B.ns );
          B.ns = NULL;
          return -1;
     }
     if (get()->load( module, B.long_bits, err, sizeof(err) )) {
          D_ERROR( "Kyvorkeypad/Bridge: cannot load the keypad module: %s\n", err );
          dlclose( B.ns );
          B.ns = NULL;
          return -1;
     }
     B.kdh = get();
     return 0;
}

/*
 * The module's polling thread is a thread of the second namespace's libc.
 * The real core is not run on it: each event is handed to the bridge's own
 * dispatch thread (a thread of this process's libc and libdirect), and the
 * polling thread waits until the core has taken it, as a direct call would.
 */
static struct {
     pthread_mutex_t  m;
     pthread_cond_t   cv;
     pthread_t        thread;
     int              started, quit;
     CoreInputDevice *device;
     DFBInputEvent    event;
     unsigned long    asked, done;
} W = { .m = PTHREAD_MUTEX_INITIALIZER, .cv = PTHREAD_COND_INITIALIZER };

static void *dispatch_main( void *arg )
{
     (void) arg;
     pthread_mutex_lock( &W.m );
     for (;;) {
          while (W.done == W.asked && !W.quit)
               pthread_cond_wait( &W.cv, &W.m );
          if (W.done == W.asked)
               break;
          pthread_mutex_unlock( &W.m );
          dfb_input_dispatch( W.device, &W.event );
          pthread_mutex_lock( &W.m );
          W.done++;
          pthread_cond_broadcast( &W.cv );
     }
     pthread_mutex_unlock( &W.m );
     return NULL;
}

static void forward( void *ctx, DFBInputEvent *event )
{
     pthread_mutex_lock( &W.m );
     W.device = ctx;
     W.event  = *event;
     W.asked++;
     pthread_cond_broadcast( &W.cv );
     while (W.done != W.asked)
          pthread_cond_wait( &W.cv, &W.m );
     *event = W.event;   /* completed by the core, as in place */
     pthread_mutex_unlock( &W.m );
}

static int dispatch_start( void )
{
     if (W.started)
          return 0;
     W.quit = 0;
     if (pthread_create( &W.thread, NULL, dispatch_main, NULL ))
          return -1;
     W.started = 1;
     return 0;
}

static void dispatch_stop( void )
{
     if (!W.started)
          return;
     pthread_mutex_lock( &W.m );
     W.quit = 1;
     pthread_cond_broadcast( &W.cv );
     pthread_mutex_unlock( &W.m );
     pthread_join( W.thread, NULL );
     W.started = 0;
}

/* ---- the driver ---- */

static int driver_get_available( void )
{
     if (bridge_load())
          return 0;
     return B.kdh->get_available();
}

static void driver_get_info( InputDriverInfo *info )
{
     info->version.major = 0;
     info->version.minor = 69;
     snprintf( info->name, DFB_INPUT_DRIVER_INFO_NAME_LENGTH, "Kyvor keypad bridge" );
     snprintf( info->vendor, DFB_INPUT_DRIVER_INFO_VENDOR_LENGTH, "kyvorkeypad" );
     /* The module's own description: its layout is the same in both
        DirectFB lines. */
     if (!bridge_load())
          B.kdh->get_driver_info( info );
}

static DFBResult driver_open_device( CoreInputDevice  *device,
                                     unsigned int      number,
                                     InputDeviceInfo  *info,
                                     void            **driver_data )
{
     int r;

     if (bridge_load())
          return DFB_INIT;
     if (B.open)
          return DFB_BUSY;

     if (dispatch_start()) {
          D_ERROR( "Kyvorkeypad/Bridge: cannot start the dispatch thread\n" );
          return DFB_INIT;
     }

     B.kdh->set_config( B.have_keymap ? B.symbols : NULL, B.interval_us );
     bridge_layer_opening();

     r = B.kdh->open( number, info, forward, device );
     B.opens++;
     B.last_open = r;
     if (r != KEYPAD_DFB_OK) {
          dispatch_stop();
          return to_core( r );
     }

     B.open       = 1;
     *driver_data = &B;
     return DFB_OK;
}

static DFBResult driver_get_keymap_entry( CoreInputDevice           *device,
                                          void                      *driver_data,
                                          DFBInputDeviceKeymapEntry *entry )
{
     (void) device;
     (void) driver_data;
     if (!B.keymap_queries || entry->code < B.keymap_min)
          B.keymap_min = entry->code;
     if (!B.keymap_queries || entry->code > B.keymap_max)
          B.keymap_max = entry->code;
     B.keymap_queries++;
     return to_core( B.kdh->keymap_entry( entry ) );
}

static void driver_close_device( void *driver_data )
{
     (void) driver_data;
     if (!B.open)
          return;
     B.kdh->close();      /* the polling thread is joined: no event comes any more */
     dispatch_stop();
     B.open = 0;
     B.closes++;
}

/* IDirectFB::Suspend() and Resume() reach every input driver here (without
   a device): the keypad is paused and resumed by its control request. */
static DFBResult driver_suspend( void )
{
     B.suspends++;
     if (!B.open)
          return DFB_OK;
     B.last_suspend = B.kdh->ioctl( KEYPAD_IOC_SET_ACTIVE, 0 );
     return to_core( B.last_suspend );
}

static DFBResult driver_resume( void )
{
     B.resumes++;
     if (!B.open)
          return DFB_OK;
     B.last_resume = B.kdh->ioctl( KEYPAD_IOC_SET_ACTIVE, 1 );
     return to_core( B.last_resume );
}

static DFBResult is_created( int index, void *data )
{
     (void) index;
     (void) data;
     return DFB_UNSUPPORTED;
}

static InputDriverCapability get_capability( void )
{
     return IDC_NONE;
}

static DFBResult launch_hotplug( CoreDFB *core, void *input_driver )
{
     (void) core;
     (void) input_driver;
     return DFB_UNSUPPORTED;
}

static DFBResult stop_hotplug( void )
{
     return DFB_UNSUPPORTED;
}

/* ---- for applications (kyvorkeypad_bridge.h) ---- */

static int app_ioctl( uint32_t request, int32_t arg, int *result )
{
     int r;
     if (!B.open)
          return -1;
     r = B.kdh->ioctl( request, arg );
     if (result)
          *result = r;
     return 0;
}

static void app_set_conf( int use_keymap, uint32_t interval_us )
{
     if (B.kdh)
          B.kdh->set_conf( B.symbols, interval_us, use_keymap && B.have_keymap );
}

static void app_state( KyvorkeypadBridgeState *s )
{
     memset( s, 0, sizeof(*s) );
     s->loaded           = B.kdh != NULL;
     s->open             = B.open;
     s->opens            = B.opens;
     s->closes           = B.closes;
     s->last_open_result = B.last_open;
     s->suspends         = B.suspends;
     s->resumes          = B.resumes;
     s->last_suspend     = B.last_suspend;
     s->last_resume      = B.last_resume;
     s->keymap_queries   = B.keymap_queries;
     s->keymap_min       = B.keymap_min;
     s->keymap_max       = B.keymap_max;
     if (B.kdh)
          s->events = B.kdh->events();
}

static const KyvorkeypadBridge app_api = {
     .version       = KYVORKEYPAD_BRIDGE_VERSION,
     .ioctl         = app_ioctl,
     .set_conf      = app_set_conf,
     .state         = app_state,
};

__attribute__((visibility("default"))) const KyvorkeypadBridge *kyvorkeypad_bridge( void )
{
     return &app_api;
}
