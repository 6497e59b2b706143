// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * devhost_layer.h - how the device-side host (devhost.c) loads the module
 * and what it does around each open: devhost_layer.c in the installed
 * devhost (the module loaded as the device's DirectFB loads it, nothing
 * around the open); the test build of the devhost links its own layer
 * instead (platform/standin/bridge).  Internal to the devhost.
 */
#ifndef KYVORKEYPAD_DEVHOST_LAYER_H
#define KYVORKEYPAD_DEVHOST_LAYER_H

#include <stddef.h>

#include <direct/modules.h>

/* The module loaded and its usable entry in `directory`; the handle, or
   null with err filled.  long_bits: as KdhApi's load. */
void *kdh_layer_load( const char *path, int long_bits, DirectModuleDir *directory,
                      const DirectModuleEntry **entry, char *err, size_t errlen );
/* The module unloaded. */
void kdh_layer_unload( void *handle, DirectModuleDir *directory );
/* Right before the module's OpenDevice, and right after its CloseDevice. */
void kdh_layer_opening( void );
void kdh_layer_closed( void );

#endif
