// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * bridge_layer.c - the installed bridge's layer (bridge_layer.h): nothing
 * between the loads, nothing before an open.
 */
#include "bridge_layer.h"

int bridge_layer_loaded( void *ns, char *err, size_t errlen )
{
     (void) ns;
     (void) err;
     (void) errlen;
     return 0;
}

void bridge_layer_opening( void )
{
}
