// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * devhost.c - the device-side host of the keypad module (see devhost.h).
 *
 * Everything here runs in the bridge's second link namespace, with that
 * namespace's own copies of libc, libdirect, iniparser and the SAR library.
 * This file is what the device's DirectFB defines for the module (its
 * configuration record, its input driver directory, its dispatch, its
 * iniparser_getint), the device record that forwards each event to the
 * real core, and the key-symbol callbacks over a table.  How the module is
 * loaded is devhost_layer.h's.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "devhost.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <direct/modules.h>

#include <core/input.h>
#include <misc/conf.h>

#include "config_int.h"
#include "devhost_layer.h"
#include "kyvorkeypad.h"

/* ---- what the device's DirectFB defines for its input drivers ---- */

static DFBConfig g_config = { .keypad_callback = NULL, .keypad_interval = KEYPAD_DEFAULT_INTERVAL_US };

DEFINE_MODULE_DIRECTORY( dfb_input_modules, "inputdrivers", DFB_INPUT_DRIVER_ABI_VERSION );
DFBConfig *dfb_config = &g_config;

struct __DFB_CoreInputDevice {
     KdhDispatch dispatch;
     void       *ctx;
};

/* ---- state ---- */

static struct {
     pthread_mutex_t         m;

     void                   *handle;
     const InputDriverFuncs *funcs;
     void                  (*set_keypad_conf)( KeypadKeymapFunc, uint32_t );
     int                     long_bits;

     CoreInputDevice         device;
     int                     open;
     void                   *driver_data;

     int32_t                 config_symbols[256];
     int32_t                 run_symbols[256];

     uint64_t                events;
} H = { .m = PTHREAD_MUTEX_INITIALIZER };

/* ---- the configuration file's numbers ---- */

/* The module's iniparser_getint: this definition, the namespace's first,
   is the one its import resolves to. */
int iniparser_getint( const dictionary *d, const char *key, int notfound )
{
     return kyv_config_getint( d, key, notfound, __atomic_load_n( &H.long_bits, __ATOMIC_RELAXED ) );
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

/* ---- the input core's dispatch, forwarded to the real core ---- */

void dfb_input_dispatch( CoreInputDevice *device, DFBInputEvent *event )
{
     int old;

     /* A dispatch runs to its end even when the close cancels the thread. */
     pthread_setcancelstate( PTHREAD_CANCEL_DISABLE, &old );
     pthread_mutex_lock( &H.m );
     H.events++;
     pthread_mutex_unlock( &H.m );
     if (device && device->dispatch)
          device->dispatch( device->ctx, event );
     pthread_setcancelstate( old, NULL );
}

/* ---- the API ---- */

static int api_load( const char *module_path, int long_bits, char *err, size_t errlen )
{
     const DirectModuleEntry *entry = NULL;
     void                    *handle;

     if (H.handle) {
          snprintf( err, errlen, "%s: a module is already loaded", module_path ? module_path : "" );
          return -1;
     }
     __atomic_store_n( &H.long_bits, long_bits, __ATOMIC_RELAXED );
     /* The module finds what this file defines in its namespace's global
        scope, which is the search list of the namespace's first object:
        this library, which the bridge loaded into the new namespace first. */
     handle = kdh_layer_load( module_path, long_bits, &dfb_input_modules, &entry, err, errlen );
     if (!handle)
          return -1;
     H.handle = handle;
     H.funcs  = entry->funcs;
     *(void **) &H.set_keypad_conf = dlsym( handle, "driver_set_keypad_conf" );
     pthread_mutex_lock( &H.m );
     H.events = 0;
     pthread_mutex_unlock( &H.m );
     return 0;
}

static void api_unload( void )
{
     void *handle = H.handle;
     if (!handle)
          return;
     H.handle          = NULL;
     H.funcs           = NULL;
     H.set_keypad_conf = NULL;
     kdh_layer_unload( handle, &dfb_input_modules );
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
     kdh_layer_opening();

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
     kdh_layer_closed();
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
     if (!H.set_keypad_conf)
          return;
     if (use_symbols && symbols)
          for (int i = 0; i < 256; i++)
               __atomic_store_n( &H.run_symbols[i], symbols[i], __ATOMIC_RELAXED );
     H.set_keypad_conf( use_symbols ? run_callback : NULL, interval_us );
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

static uint64_t api_events( void )
{
     uint64_t n;
     pthread_mutex_lock( &H.m );
     n = H.events;
     pthread_mutex_unlock( &H.m );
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
     .events          = api_events,
};

const KdhApi *kdh_api( void )
{
     return &api;
}
