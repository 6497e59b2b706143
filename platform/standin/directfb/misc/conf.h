/*
 * misc/conf.h - the device host's configuration record, for desktop builds.
 *
 * The device's DirectFB keeps its whole run-time configuration in one record
 * reached through dfb_config.  This host adds two keypad fields to it; they
 * are the only fields an input-driver module of this host reads.  The
 * stand-in here carries just those, so that a module that compiles against it
 * compiles against the device's tree unchanged.
 */
#ifndef __MISC__CONF_H__
#define __MISC__CONF_H__

#include <directfb.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
     /* Key-symbol callback of the keypad driver: the DirectFB symbol of a
        hardware key code, 0 for no key.  Null leaves the keypad off. */
     DFBInputDeviceKeySymbol (*keypad_callback)( int code );

     /* Pause of the keypad's polling thread before each read, microseconds. */
     unsigned int              keypad_interval;
} DFBConfig;

extern DFBConfig *dfb_config;

#ifdef __cplusplus
}
#endif

#endif /* __MISC__CONF_H__ */
