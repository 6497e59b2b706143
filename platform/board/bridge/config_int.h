// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * config_int.h - how the module's iniparser_getint() reads a number of its
 * configuration file: as iniparser does with this machine's long, or as on
 * the device, whose long has 32 bits.
 */
#ifndef KYVORKEYPAD_CONFIG_INT_H
#define KYVORKEYPAD_CONFIG_INT_H

#include <iniparser.h>

#ifdef __cplusplus
extern "C" {
#endif

/* iniparser 4's iniparser_getint() is (int) iniparser_getlongint(): strtol,
   which saturates at the limits of the C library's long, then the cut to
   int.  long_bits 32: the number saturates at the limits of a 32-bit long
   (2147483647, -2147483648), as on the device; any other value: this
   machine's long. */
int kyv_config_getint( const dictionary *d, const char *key, int notfound, int long_bits );

#ifdef __cplusplus
}
#endif

#endif
