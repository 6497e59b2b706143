// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * module_load.c - the keypad module's load (see module_load.h).
 */
#include "module_load.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <direct/list.h>

const DirectModuleEntry *kyv_module_entry( DirectModuleDir *directory, int usable_only )
{
     for (DirectLink *l = directory ? directory->entries : NULL; l; l = l->next) {
          const DirectModuleEntry *e = (const DirectModuleEntry *) l;
          if (!e->name || strcmp( e->name, KYV_MODULE_NAME ))
               continue;
          if (usable_only && (!e->loaded || e->disabled || !e->funcs))
               continue;
          return e;
     }
     return NULL;
}

void *kyv_module_load( const char *path, DirectModuleDir *directory, const DirectModuleEntry **entry,
                       char *err, size_t errlen )
{
     const DirectModuleEntry *before = kyv_module_entry( directory, 0 ), *e;
     void                    *handle;

     if (!path)
          path = "";
     handle = dlopen( path, RTLD_NOW );
     if (!handle) {
          const char *why = dlerror();
          if (why)
               snprintf( err, errlen, "%s", why );
          else
               snprintf( err, errlen, "%s: dlopen failed", path );
          return NULL;
     }
     e = kyv_module_entry( directory, 1 );
     if (!e || e == before) {
          const DirectModuleEntry *any = kyv_module_entry( directory, 0 );
          dlclose( handle );
          if (any && any != before)
               snprintf( err, errlen, "%s: \"" KYV_MODULE_NAME "\" registered but is disabled (ABI other than %d?) "
                         "or has no functions", path, (int) (directory ? directory->abi_version : 0) );
          else
               snprintf( err, errlen, "%s: registered no usable \"" KYV_MODULE_NAME "\" input driver", path );
          return NULL;
     }
     *entry = e;
     return handle;
}

int kyv_module_unload( void *handle, DirectModuleDir *directory )
{
     if (!handle)
          return 0;
     dlclose( handle );
     return kyv_module_entry( directory, 0 ) ? -1 : 0;
}
