/*
 * keypad_interval.h - a polling interval as the tools' --interval and the
 * bridge's KYVORKEYPAD_INTERVAL give it: microseconds, or a decimal number
 * with a unit, read exactly (no binary floating point): "10000", "250us",
 * "10ms", "1.001ms", "0.5 s".  One reader for all of them.  C, so that the
 * bridge (a DirectFB 1.7 driver in C) links it as the tools do.
 */
#ifndef KEYPAD_INTERVAL_H
#define KEYPAD_INTERVAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* TEXT into microseconds.  0 on success; -1 with why set to what is wrong
   ("bad interval '1.0001ms': not a whole number of microseconds"): the
   caller puts its own place in front (the option, the variable). */
int keypad_parse_interval( const char *text, uint32_t *out_us, char *why, size_t whylen );

#ifdef __cplusplus
}
#endif

#endif
