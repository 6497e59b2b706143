// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * core/input.h of a stock DirectFB 1.4 tree: its own twelve-slot driver
 * table, without the device's control request.  The module must refuse it
 * at compile time (check_table_refused.cmake).
 */
#define KEYPAD_STANDIN_DIRECTFB14_STOCK 1
#include "../../../../platform/standin/directfb-1.4/core/input.h"
