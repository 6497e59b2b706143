// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/* c_caller.h - the C client's entry points, for the test that drives it. */
#ifndef MFK_C_CALLER_H
#define MFK_C_CALLER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CExpect {
     uint8_t  enable;
     uint32_t bound;
     uint8_t  norvik, ori, ext;
};

/*
 * Load the configuration through the module (dlopen handle) and check it
 * against *want, then pass records by value to the controller.  1 when
 * all agreed; 0 with a description in err otherwise.
 */
int c_caller_run(void *module, const struct CExpect *want, char *err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
