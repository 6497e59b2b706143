// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * drvSAR.h - the SoC's SAR keypad library (libdrvSAR.so), desktop stand-in.
 *
 * KDrv_SAR_Kpd_GetKeyCode is the device library's one entry point that the
 * keypad driver uses.  The stand-in adds a feed through which a test, a key
 * script or the keyboard decides what each read reports.
 */
#ifndef DRVSAR_STANDIN_H
#define DRVSAR_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Read the keypad once.  Returns 1 when a key code was read into *pu8Key;
 * *pu8Repeat is then 1 for a repeat report of a held key, 0 otherwise.
 */
int KDrv_SAR_Kpd_GetKeyCode( uint8_t *pu8Key, uint8_t *pu8Repeat );

/* ---- stand-in only: the feed ---- */

/* Leave a byte as the caller had it. */
#define SAR_STUB_LEAVE (-1)

/*
 * Queue the outcome of one future read: its result, and what it writes into
 * the key byte and the repeat byte (SAR_STUB_LEAVE to leave one untouched).
 * Reads beyond the queue report the idle outcome.
 */
void sar_stub_push( int result, int key, int repeat );

/* The outcome of reads when the queue is empty; initially (0, LEAVE, LEAVE). */
void sar_stub_set_idle( int result, int key, int repeat );

/* Alternatively a function that decides every read (null: use the queue). */
typedef int (*SarStubSource)( void *ctx, uint8_t *pu8Key, uint8_t *pu8Repeat );
void sar_stub_set_source( SarStubSource source, void *ctx );

/* Number of reads since load or the last reset; reads still queued. */
uint64_t sar_stub_reads( void );
unsigned sar_stub_pending( void );

/* Empty the queue, restore the idle outcome, drop the source, zero the count. */
void sar_stub_reset( void );

#ifdef __cplusplus
}
#endif

#endif
