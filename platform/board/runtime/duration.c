/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Copyright (C) 2026 the kyvorkeypad authors */
/*
 * duration.c - durations from text (see keypad_runtime.h): the tools'
 * --interval, --hold and --repeat-after, the key scripts' times and the
 * bridge's KYVORKEYPAD_INTERVAL, all by one reading.
 */
#include "keypad_runtime.h"

#include <stdio.h>
#include <string.h>

static int digit( char c ) { return c >= '0' && c <= '9'; }
static int blank( char c ) { return c == ' ' || c == '\t'; }

int keypad_parse_duration( const char *text, size_t len, unsigned flags, uint64_t max_us,
                           uint64_t *value, int *cycles, char *why, size_t whylen )
{
     const char *p = text, *end = text + len, *ip, *fp = NULL, *unit;
     size_t      nip, nfp = 0, nunit, places;
     uint64_t    mult, v = 0, frac = 0;
     int         is_cycles = 0;
     const char *units = (flags & KEYPAD_DURATION_CYCLES) ? "us, ms, s or cycles" : "us, ms or s";
     const char *list  = (flags & KEYPAD_DURATION_CYCLES) ? "us, ms, s, cycles" : "us, ms, s";
     int         shown = len > 64 ? 64 : (int) len;

     while (p < end && blank( *p ))
          p++;
     while (end > p && blank( end[-1] ))
          end--;
     ip = p;
     while (p < end && digit( *p ))
          p++;
     nip = (size_t) (p - ip);
     if (p < end && *p == '.') {
          fp = ++p;
          while (p < end && digit( *p ))
               p++;
          nfp = (size_t) (p - fp);
     }
     while (p < end && blank( *p ))
          p++;
     unit  = p;
     nunit = (size_t) (end - p);
     if (!nip || (fp && !nfp)) {
          snprintf( why, whylen, "bad duration '%.*s': expected a number and a unit (%s)", shown, text, list );
          return -1;
     }
     if (!nunit && (flags & KEYPAD_DURATION_CYCLES)) {
          snprintf( why, whylen, "duration '%.*s' needs a unit: %s", shown, text, units );
          return -1;
     }
     if (!nunit || (nunit == 2 && !strncmp( unit, "us", 2 ))) {
          mult   = 1;
          places = 0;
     }
     else if (nunit == 2 && !strncmp( unit, "ms", 2 )) {
          mult   = 1000;
          places = 3;
     }
     else if (nunit == 1 && unit[0] == 's') {
          mult   = 1000000;
          places = 6;
     }
     else if ((flags & KEYPAD_DURATION_CYCLES) &&
              ((nunit == 5 && !strncmp( unit, "cycle", 5 )) || (nunit == 6 && !strncmp( unit, "cycles", 6 )))) {
          if (fp) {
               snprintf( why, whylen, "'%.*s': a number of cycles is a whole number", shown, text );
               return -1;
          }
          mult      = 1;
          places    = 0;
          is_cycles = 1;
     }
     else {
          snprintf( why, whylen, "bad unit '%.*s' in '%.*s': expected %s", (int) (nunit > 16 ? 16 : nunit), unit,
                    shown, text, units );
          return -1;
     }

     /* Zeros that say nothing: "0001ms", "1.500000s". */
     while (nip > 1 && *ip == '0') {
          ip++;
          nip--;
     }
     while (nfp && fp[nfp - 1] == '0')
          nfp--;
     if (nfp > places) {
          snprintf( why, whylen, "duration '%.*s' is not a whole number of microseconds", shown, text );
          return -1;
     }
     if (nip > 12)
          goto range;
     for (size_t i = 0; i < nip; i++)
          v = v * 10 + (uint64_t) (ip[i] - '0');
     for (size_t i = 0; i < places; i++)
          frac = frac * 10 + (i < nfp ? (uint64_t) (fp[i] - '0') : 0);
     v = v * mult + frac;
     if (!is_cycles && v > max_us)
          goto range;
     *value  = v;
     *cycles = is_cycles;
     return 0;

range:
     snprintf( why, whylen, "duration '%.*s' is too long (more than %llu us)", shown, text,
               (unsigned long long) max_us );
     return -1;
}

int keypad_parse_interval( const char *text, uint32_t *out_us, char *why, size_t whylen )
{
     uint64_t v;
     int      cycles;

     if (keypad_parse_duration( text, strlen( text ), 0, UINT32_MAX, &v, &cycles, why, whylen ))
          return -1;
     *out_us = (uint32_t) v;
     return 0;
}
