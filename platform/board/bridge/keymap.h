// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * keymap.h - the bridge's keymap file: the key-symbol callback's table, in
 * the format of keypad-demo's keymaps (CODE SYMBOL [KEY] a line, '#'
 * comments).  The KEY column is the demo's live-mode key: checked, unused.
 */
#ifndef KYVORKEYPAD_BRIDGE_KEYMAP_H
#define KYVORKEYPAD_BRIDGE_KEYMAP_H

#include <stddef.h>
#include <stdint.h>

/* Read FILE into symbols[256] (0: no key).  FILE must be a regular file of
   at most 4 MiB (keypad-demo's limits: lines of at most 1024 bytes); anything
   else is refused unread, without blocking.  0 on success; -1 with err set to
   "FILE:LINE: what is wrong" or "FILE: cannot read: why" (why: "a FIFO, not
   a regular file", "larger than 4194304 bytes", strerror).  The file's own
   bytes are in it as they are: escape it for a terminal. */
int bridge_keymap_load( const char *file, int32_t symbols[256], char *err, size_t errlen );

#endif
