// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * bridge_layer.h - what the bridge (bridge.c) does between loading the
 * device-side host and loading the module, and before each open:
 * bridge_layer.c in the installed bridge (nothing); the test build of the
 * bridge links its own layer instead (platform/standin/bridge).  Internal
 * to the bridge.
 */
#ifndef KYVORKEYPAD_BRIDGE_LAYER_H
#define KYVORKEYPAD_BRIDGE_LAYER_H

#include <stddef.h>

/* The device-side host is loaded (ns: its dlmopen handle), the module not
   yet; 0, or -1 with err filled (the bridge then loads nothing). */
int bridge_layer_loaded( void *ns, char *err, size_t errlen );
/* Right before the module's OpenDevice. */
void bridge_layer_opening( void );

#endif
