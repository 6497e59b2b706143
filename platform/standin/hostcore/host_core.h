// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * host_core.h - what every test host of the keypad module does to the module
 * the same way: the desktop host (platform/standin/host, C++) and the test
 * build of the bridge's device-side host (platform/standin/bridge, C, in a
 * link namespace of its own) are thin layers over it.  Nothing of it ships:
 * the installed devhost links none of it.
 *
 * The core loads the module file (platform/board/bridge/module_load.h),
 * finds its registry entry, looks up its exported names, and owns what the
 * module's polling loop sees of the world:
 * it rebinds the module's imports of the sleep, the clock, the allocator,
 * the thread start and cancel, the warning and the configuration file's
 * opens (one table, below, with the imports it leaves alone and why), so
 * that a host can step the loop cycle by cycle on a virtual clock, inject
 * faults from outside and redirect the configuration file, without any
 * hook in the module.
 *
 * One core per link namespace, with one module loaded at a time (the
 * module's settings, dfb_input_modules and dfb_config are process-wide).
 * Every function may be called from any thread; only one thread at a time
 * should step or set the settings.
 */
#ifndef KEYPAD_HOST_CORE_H
#define KEYPAD_HOST_CORE_H

#include <stddef.h>
#include <stdint.h>

#include <direct/modules.h>

#include "kyvorkeypad.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The virtual clock's start, set at every load: 2026-01-01T00:00:00Z, in
   microseconds since the epoch. */
#define KHC_EPOCH_US (1767225600ull * 1000000ull)

/* What the core leaves in a time record when a clock read fails. */
#define KHC_UNWRITTEN_TIME_FILL 0x5A

/* The path of the module's configuration file, as the module opens it. */
#define KHC_CONFIG_INI_PATH "/config/keypadCode.ini"

typedef enum {
     KHC_PACE_REAL    = 0,   /* real usleep and time of day */
     KHC_PACE_STEPPED = 1    /* each sleep waits for khc_step(); time is virtual */
} KhcPace;

/* ---- the module's imports ---- */

/* One import of the module and what the core does with it: bound to the
   core's own function in stepped and in real pace (null: the module's own
   binding stays), or left alone (both null), with the reason either way. */
typedef struct {
     const char *name;
     void       *stepped;
     void       *real;
     const char *why;
} KhcImport;

/* The table, in one list; *count its length. */
const KhcImport *khc_imports( size_t *count );

/* The table's entry of an import name; null when it is not listed.  A
   sanitizer runtime's and the Arm EABI's helpers count as listed. */
const KhcImport *khc_import( const char *name );

/* The names this load bound (at least one GOT slot written), one call each,
   in the table's order; answers how many. */
size_t khc_bound_imports( void (*each)( void *ctx, const char *name ), void *ctx );

/* ---- ELF: a loaded object's imports ---- */

/* Point every GOT slot of the object that refers to `name` (jump slots and
   GOT entries) at `replacement`; answers the number of slots written (0:
   the object does not import it). */
int khc_patch_import( void *dl_handle, const char *name, void *replacement );

/* Every undefined symbol a loaded object's relocations refer to, one call
   per relocation (a name may come more than once); 0 when the object's
   dynamic section cannot be read. */
int khc_imported_names( void *dl_handle, void (*each)( void *ctx, const char *name ), void *ctx );

/* ---- the module ---- */

/* The module's exported surface, its ten names (null where one is missing). */
typedef struct {
     void (*ctor)( void );
     void (*dtor)( void );
     void (*set_keypad_conf)( KeypadKeymapFunc, uint32_t );
     MultiFuncKeyInfo (*load_multi_func_key_info)( void );
     int  (*multi_func_key_ctrl)( int, MultiFuncKeyInfo, unsigned char * );
     uint8_t  *bMultiFuncKeyHandling;
     uint64_t *u64BeginTime;
     uint64_t *u64ElapsedTime;
     uint64_t *u64CurrentTime;
     uint8_t  *preRepeat;
} KhcExports;

/* The exports of a loaded object; 1 when all ten are there. */
int khc_exports_of( void *dl_handle, KhcExports *out );
/* The five timing globals, each read (written) whole; nothing without all ten. */
KeypadTimingSnapshot khc_read_timing( const KhcExports *x );
void khc_write_timing( const KhcExports *x, const KeypadTimingSnapshot *t );

/* dlopen(path, RTLD_NOW), the "keypad_input" entry in `directory` (input
   driver ABI, loaded, enabled, with functions), then the imports bound for
   `pace`.  Resets the virtual clock to KHC_EPOCH_US, the settings to
   KHC_DEFAULT_SETTINGS and the counters of the load.  0, or -1 with err filled ("PATH: why";
   then nothing stays loaded). */
int khc_load( const char *path, KhcPace pace, DirectModuleDir *directory, char *err, size_t errlen );
/* dlclose; 0, or -1 when the module's entry outlived the unload. */
int khc_unload( DirectModuleDir *directory );
void *khc_module_handle( void );
const DirectModuleEntry *khc_module_entry( void );
const KhcExports *khc_exports( void );   /* of the loaded module; null when none */
/* A name of the loaded module that is none of its exports: the SAR
   stand-in's feed, linked into the module's scope.  Null when absent. */
void *khc_lookup( const char *name );
KhcPace khc_pace( void );

/* ---- stepping ---- */

/* Before the host's OpenDevice: no sleep begun, none waiting, no release
   left over from a thread that has ended. */
void khc_device_opening( void );
/* Release the polling thread from its sleep and wait until it sleeps again,
   n times; 0, or -1 when it did not come back within the time-out, or no
   polling thread waits in its sleep (stepped pace only). */
int  khc_step( unsigned n );
/* Wait (up to the time-out) until the polling thread sleeps or none runs;
   1 when it sleeps. */
int  khc_wait_sleeping( void );
int  khc_thread_sleeping( void );
/* A close ended the wait: the thread no longer counts as sleeping. */
void khc_device_closed( void );

/* The clock: virtual in stepped pace, advanced by each sleep's interval
   when it ends; the time of day in real pace (past 2038 too). */
uint64_t khc_now_us( void );
void khc_set_time_us( uint64_t t );
void khc_advance_us( int64_t dt );

/* ---- the world the module sees: the settings ---- */

/* Every setting of the core, in one record.  A load resets the whole record
   to KHC_DEFAULT_SETTINGS (settings for a load are set after it); a host
   changes it by reading the record, assigning fields and setting it whole,
   from one thread at a time. */
typedef struct {
     /* Every open of KHC_CONFIG_INI_PATH by the module (iniparser_load,
        fopen, open) opens this path instead; null or "": no redirection.
        In a record read back it points at the core's own copy, valid until
        the next set. */
     const char *ini_path;
     /* How the module's iniparser_getint() reads a number: 32, as on the
        device, whose long has 32 bits; 0, as iniparser does on this
        machine (config_int.h). */
     int         long_bits;
     /* Every clock read of the module fails (-1, EINVAL), its record filled
        with KHC_UNWRITTEN_TIME_FILL bytes. */
     int         fail_clock_reads;
     /* Paths under /proc/ do not exist for the module (and its iniparser). */
     int         hide_proc;
     /* Keep a duplicate of the write end of every pipe the module makes, as
        a child forked at that moment would (khc_release_pipe_writers). */
     int         hold_pipe_writers;
     /* The module's next n callocs fail (ENOMEM); its next n
        direct_thread_create calls answer null.  Each failure counts down. */
     unsigned    fail_next_calloc;
     unsigned    fail_next_thread_create;
     /* The module's next n mallocs (the configuration load's working
        memory) fail (ENOMEM).  Each failure counts down. */
     unsigned    fail_next_malloc;
     /* Each read of the configuration file answers at most this many bytes
        (0: as much as asked), as a file system that returns short reads. */
     unsigned    short_config_reads;
     /* Once the module next reads RLIMIT_FSIZE, its soft limit becomes this
        many bytes, as another thread might set it right then (<0: none). */
     long long   lower_fsize_once_read;
     /* In stepped pace: n whole cycles inside the module's thread creation,
        before its open goes on. */
     unsigned    cycles_during_thread_create;
     /* Every wait's bound, in milliseconds. */
     unsigned    timeout_ms;
} KhcSettings;

#define KHC_DEFAULT_TIMEOUT_MS 10000u
#define KHC_DEFAULT_SETTINGS { NULL, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, KHC_DEFAULT_TIMEOUT_MS }

/* The settings in force, copied. */
KhcSettings khc_settings( void );
/* Replace the settings with *s; 0, or -1 when ini_path is longer than the
   core holds: then those opens fail (ENAMETOOLONG), as they would for any
   such path. */
int khc_set_settings( const KhcSettings *s );

/* Close the pipe ends held (hold_pipe_writers); answers how many. */
unsigned khc_release_pipe_writers( void );

/* ---- observation ---- */

typedef enum { KHC_CONFIG_OPENED = 0, KHC_CONFIG_PARSING = 1 } KhcConfigStage;

/* One direct_thread_create call of the module. */
typedef struct {
     int         type;      /* DirectThreadType */
     const char *name;      /* valid during the call only */
     void       *arg;
     int         created;   /* a thread was started */
     void       *handle;    /* the DirectThread handed back (null when none) */
     int         tid;       /* its kernel id (0 when none) */
} KhcThreadCreate;

/* What a host layer is told, each on the thread of the module's call and
   with no lock of the core held.  Any may be null. */
typedef struct {
     /* Stepped pace: a sleep of `us` begins (before it counts as begun). */
     void (*sleep_begun)( void *ctx, uint32_t us );
     void (*thread_created)( void *ctx, const KhcThreadCreate *t );
     /* The module's direct_messages_warn, formatted; answer nonzero to
        print it through libdirect too.  Without a hook it is printed. */
     int  (*warning)( void *ctx, const char *func, const char *file, int line,
                      const char *format, const char *text );
     /* KHC_CONFIG_OPENED right after the module's open of the configuration
        file succeeded; KHC_CONFIG_PARSING when it calls iniparser_load. */
     void (*config)( void *ctx, KhcConfigStage stage );
} KhcHooks;

/* Set the hooks (copied); kept across loads.  Null: none. */
void khc_set_hooks( const KhcHooks *hooks, void *ctx );

/* What the core counted, in one snapshot. */
typedef struct {
     unsigned threads_running;   /* started through the core, not ended */
     uint64_t sleeps_begun;      /* since the open */
     unsigned clock_reads;       /* gettimeofday and clock_gettime64, since load */
     unsigned callocs;           /* since load */
     unsigned frees;             /* since load */
     unsigned cancels;           /* direct_thread_cancel calls since load */
} KhcCounters;

KhcCounters khc_counters( void );
/* Wait (up to the time-out) until at least n cancels were made. */
int khc_wait_cancels( unsigned n );

#ifdef __cplusplus
}
#endif

#endif /* KEYPAD_HOST_CORE_H */
