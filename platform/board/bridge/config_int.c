// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * config_int.c - the configuration file's numbers (see config_int.h).
 */
#include "config_int.h"

#include <stdint.h>

int kyv_config_getint( const dictionary *d, const char *key, int notfound, int long_bits )
{
     const long v = iniparser_getlongint( d, key, notfound );

     if (long_bits == 32 && sizeof(long) > 4) {
          if (v > INT32_MAX)
               return INT32_MAX;
          if (v < INT32_MIN)
               return INT32_MIN;
     }
     return (int) v;
}
