// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * misc/conf.h - the device host's configuration record, for desktop builds.
 *
 * The device's DirectFB keeps its whole run-time configuration in one record
 * reached through dfb_config.  This host adds two keypad fields to it; they
 * are the only fields an input-driver module of this host reads, by name.
 * The stand-in here carries just those, so that a module that compiles
 * against it compiles against the device's tree unchanged.  With
 * KEYPAD_STANDIN_DIRECTFB14 (platform/standin/directfb-1.4) the record is
 * full-size instead, as in a DirectFB 1.4 tree: about 2 KB of other settings
 * come first, and the keypad fields are appended at its end.
 */
#ifndef __MISC__CONF_H__
#define __MISC__CONF_H__

#include <directfb.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
#ifdef KEYPAD_STANDIN_DIRECTFB14
     /* Settings no input driver reads, in this stand-in's own names and
        order: what matters is their size and mix, which moves the keypad
        fields about 2 KB in, after padding. */
     char                     *system;
     char                     *wm;
     int                       mode_width;
     int                       mode_height;
     DFBSurfacePixelFormat     pixelformat;
     DFBBoolean                debug;
     DFBBoolean                quiet;
     char                     *module_paths[16];
     struct {
          int                  width;
          int                  height;
          DFBSurfacePixelFormat format;
          int                  buffers;
          DFBColor             background;
          char                *image;
          int                  stacking[8];
     }                         layers[24];
     unsigned long long        video_length;
     char                      screenshot_dir[240];
     char                      sync;
#endif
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
