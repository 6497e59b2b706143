// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * devhost_layer.c - the installed devhost's layer (devhost_layer.h): the
 * module loaded as the device's DirectFB loads an input driver, its
 * imports bound by the loader alone.
 */
#include "devhost_layer.h"

#include "module_load.h"

void *kdh_layer_load( const char *path, int long_bits, DirectModuleDir *directory,
                      const DirectModuleEntry **entry, char *err, size_t errlen )
{
     (void) long_bits;   /* devhost.c's iniparser_getint reads it */
     return kyv_module_load( path, directory, entry, err, errlen );
}

void kdh_layer_unload( void *handle, DirectModuleDir *directory )
{
     kyv_module_unload( handle, directory );
}

void kdh_layer_opening( void )
{
}

void kdh_layer_closed( void )
{
}
