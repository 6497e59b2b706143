// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/* dfb_config.h - DirectFB's configuration as DirectFBInit left it (dfb_config.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The system DirectFBCreate will run ("dummy", "fbdev", ...; "" if none). */
const char *keypad_dfb_system( void );
/* The framebuffer device named by the fbdev option ("" if none). */
const char *keypad_dfb_fb_device( void );
/* Both video-phys and video-length were given (what devmem needs). */
int keypad_dfb_video_memory_given( void );

#ifdef __cplusplus
}
#endif
