// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * dfb_config.c - what DirectFB's configuration holds once DirectFBInit and
 * DirectFBSetOption have read every source of options (the directfbrc files,
 * $DFBARGS, the command line): the system to run and what it needs.  C and
 * DirectFB's internal header, apart from the application's C++.
 */
#include <directfb.h>

#include <misc/conf.h>

#include "dfb_config.h"

const char *keypad_dfb_system( void )
{
     return dfb_config && dfb_config->system ? dfb_config->system : "";
}

const char *keypad_dfb_fb_device( void )
{
     return dfb_config && dfb_config->fb_device ? dfb_config->fb_device : "";
}

int keypad_dfb_video_memory_given( void )
{
     return dfb_config && dfb_config->video_phys && dfb_config->video_length;
}
