// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * misc/conf.h - the device host's headers in the layout of a DirectFB 1.4 tree:
 * DirectFB 1.4's own types in the driver table's slots 6 to 10, and the
 * keypad fields at the end of a full-size configuration record.  One
 * declaration of each record, in platform/standin/directfb.
 */
#define KEYPAD_STANDIN_DIRECTFB14 1
#include "../../directfb/misc/conf.h"
