// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * module_load.h - loading the keypad module as the device's DirectFB loads
 * an input driver: dlopen, then the entry its constructor registered in the
 * input driver directory.  The device-side host and the host core of the
 * desktop host load it this one way.
 */
#ifndef KYVORKEYPAD_MODULE_LOAD_H
#define KYVORKEYPAD_MODULE_LOAD_H

#include <stddef.h>

#include <direct/modules.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name the module registers under. */
#define KYV_MODULE_NAME "keypad_input"

/* The module's entry in `directory`; with usable_only, only one that is
   loaded, enabled and has functions.  Null when there is none. */
const DirectModuleEntry *kyv_module_entry( DirectModuleDir *directory, int usable_only );

/* dlopen(path, RTLD_NOW) and the usable entry that this load registered in
   `directory` (*entry).  The handle, or null with err filled ("PATH: why";
   then nothing stays loaded). */
void *kyv_module_load( const char *path, DirectModuleDir *directory, const DirectModuleEntry **entry,
                       char *err, size_t errlen );

/* dlclose; 0, or -1 when the module's entry outlived the unload. */
int kyv_module_unload( void *handle, DirectModuleDir *directory );

#ifdef __cplusplus
}
#endif

#endif
