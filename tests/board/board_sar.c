// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * board_sar.c - a board's libdrvSAR.so, as the keypad driver sees one: the
 * keypad reports keys in real time, on a fixed schedule that repeats without
 * end (the board tests run the installed bridge on it, in a stock DirectFB
 * application, and check what arrives by content and order).
 *
 * Each step of the schedule is a key held, or no key, for a time.  A key
 * stays down until the polling loop has read it at least once, however late
 * that loop runs (a loaded machine, an emulator): so every key of the
 * schedule is read, once or more, in the schedule's order, and its reads
 * after the first carry the repeat flag, as a held key's do.  One reader
 * (the polling thread) calls KDrv_SAR_Kpd_GetKeyCode.
 */
#include <stdint.h>
#include <time.h>

struct step {
     uint8_t  key;   /* 0: no key */
     unsigned ms;
};

/* 0x30 is on the keypad's matrix but in no keymap: its reads give no event. */
static const struct step schedule[] = {
     { 0x00, 100 },
     { 0x03, 40 }, { 0x00, 40 },
     { 0x04, 40 }, { 0x00, 40 },
     { 0x30, 40 }, { 0x00, 40 },
     { 0x01, 40 }, { 0x00, 40 },
     { 0x0A, 40 }, { 0x00, 40 },
     { 0x0C, 40 },
};
#define STEPS (sizeof(schedule) / sizeof(schedule[0]))

static unsigned step_at, reads_in_step;
static int      started;
static uint64_t step_start_ms;

static uint64_t now_ms( void )
{
     struct timespec t;
     clock_gettime( CLOCK_MONOTONIC, &t );
     return (uint64_t) t.tv_sec * 1000u + (uint64_t) t.tv_nsec / 1000000u;
}

__attribute__((visibility("default")))
int KDrv_SAR_Kpd_GetKeyCode( uint8_t *pu8Key, uint8_t *pu8Repeat )
{
     const uint64_t now = now_ms();

     if (!started) {
          started       = 1;
          step_start_ms = now;
     }
     else if (now - step_start_ms >= schedule[step_at].ms &&
              (!schedule[step_at].key || reads_in_step > 0)) {
          step_at       = (step_at + 1) % STEPS;
          step_start_ms = now;
          reads_in_step = 0;
     }
     if (!schedule[step_at].key)
          return 0;
     *pu8Key    = schedule[step_at].key;
     *pu8Repeat = reads_in_step > 0;
     reads_in_step++;
     return 1;
}
