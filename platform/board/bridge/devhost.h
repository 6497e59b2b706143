/*
 * devhost.h - the device-side host of the keypad module, for the bridge.
 *
 * libkyvorkeypad_devhost.so is loaded by the bridge input driver into a link
 * namespace of its own (dlmopen(LM_ID_NEWLM)), where it loads the unchanged
 * module next to it.  Inside that namespace it is the module's DirectFB: it
 * defines dfb_input_modules (input-driver ABI 7), dfb_config with the two
 * keypad fields and dfb_input_dispatch; its host core (platform/standin/hostcore)
 * owns what the module's polling loop sees of the world (its sleep and time
 * of day in stepped pace, the open's allocation and thread start when a
 * fault is asked for, the path of its configuration file).  Result codes
 * are the 1.4 line's, KEYPAD_DFB_* of kyvorkeypad_abi.h.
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
#include "kyvorkeypad_bridge.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KDH_API_VERSION 3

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

/* Faults for the next open, done by the host (the module has no hooks). */
enum {
     KDH_FAULT_NONE   = 0,
     KDH_FAULT_CALLOC = 1,   /* the open's allocation fails */
     KDH_FAULT_THREAD = 2    /* the polling thread cannot be started */
};

/* Where each dispatched event goes: the real core's device. */
typedef void (*KdhDispatch)( void *ctx, DFBInputEvent *event );

typedef struct {
     int version;                                  /* KDH_API_VERSION */

     /* Load the module file into this namespace; 0, or -1 with err filled
        ("PATH: why").  pace, sar: as above; ini: the path that replaces
        /config/keypadCode.ini for the module (null or "": none). */
     int  (*load)( const char *module_path, int pace, int sar, const char *ini,
                   char *err, size_t errlen );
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
     void (*fault)( int which );

     /* The SAR feed (push: one read outcome, -1 leaves a byte; set_idle:
        the outcome of reads while the queue is empty, initially 0, -1, -1;
        take_reads: the key reads recorded since the last call, for latency)
        and the stepped pace (step: n whole cycles; advance_clock: the
        module's time of day).  The bridge hands this part on to
        applications as it is. */
     KyvorkeypadBridgeFeed feed;

     /* Counters: events forwarded, polling threads running, cycles begun. */
     uint64_t (*events)( void );
     unsigned (*threads_running)( void );
     uint64_t (*cycles)( void );

     /* How the module's iniparser_getint() reads numbers beyond 32 bits: 32,
        as on the device (strtol with a 32-bit long); 0, this machine's long.
        Before the open: the configuration file is read at the thread start. */
     void (*set_long_bits)( int bits );

     /* The module's imports the host core bound at this load, one call
        each (the import guard's view of this host); answers how many. */
     size_t (*bound_imports)( void (*each)( void *ctx, const char *name ), void *ctx );
} KdhApi;

const KdhApi *kdh_api( void );

#ifdef __cplusplus
}
#endif

#endif
