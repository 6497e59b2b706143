/*
 * interval.h - the bridge's polling interval setting (KYVORKEYPAD_INTERVAL):
 * microseconds, or a decimal number with a unit, read exactly (no binary
 * floating point): "10000", "250us", "10ms", "1.001ms", "0.5 s".
 */
#ifndef KYVORKEYPAD_BRIDGE_INTERVAL_H
#define KYVORKEYPAD_BRIDGE_INTERVAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* TEXT into microseconds.  0 on success; -1 with why set to what is wrong
   ("bad interval '1.0001ms': not a whole number of microseconds"). */
int bridge_parse_interval( const char *text, uint32_t *out_us, char *why, size_t whylen );

#ifdef __cplusplus
}
#endif

#endif
