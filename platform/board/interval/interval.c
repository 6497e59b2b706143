/*
 * interval.c - a polling interval from text (see keypad_interval.h).
 *
 * The same numbers as keypad-demo's script durations: decimal digits with
 * at most one '.', digits on both sides of it; then, after optional blanks,
 * "us", "ms" or "s" (none: microseconds).  Blanks around it are ignored.
 * The value is computed in integers, so that 1.001ms is 1001 us and
 * 0.000123s is 123 us, and a fraction finer than a microsecond is refused
 * rather than rounded.
 */
#include "keypad_interval.h"

#include <stdio.h>
#include <string.h>

static int digit( char c ) { return c >= '0' && c <= '9'; }

int keypad_parse_interval( const char *text, uint32_t *out_us, char *why, size_t whylen )
{
     const char *p = text, *ip, *fp = NULL, *unit;
     size_t      nip, nfp = 0, nunit, places;
     uint64_t    mult, v = 0, frac = 0;

     while (*p == ' ' || *p == '\t')
          p++;
     ip = p;
     while (digit( *p ))
          p++;
     nip = (size_t) (p - ip);
     if (*p == '.') {
          fp = ++p;
          while (digit( *p ))
               p++;
          nfp = (size_t) (p - fp);
     }
     while (*p == ' ' || *p == '\t')
          p++;
     unit  = p;
     nunit = strlen( unit );
     while (nunit && (unit[nunit - 1] == ' ' || unit[nunit - 1] == '\t'))
          nunit--;
     if (!nip || (fp && !nfp))
          goto syntax;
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
     else
          goto syntax;

     /* Zeros that say nothing: "0001ms", "1.500000s". */
     while (nip > 1 && *ip == '0') {
          ip++;
          nip--;
     }
     while (nfp && fp[nfp - 1] == '0')
          nfp--;
     if (nfp > places) {
          snprintf( why, whylen, "bad interval '%s': not a whole number of microseconds", text );
          return -1;
     }
     if (nip > 10)
          goto range;
     for (size_t i = 0; i < nip; i++)
          v = v * 10 + (uint64_t) (ip[i] - '0');
     for (size_t i = 0; i < places; i++)
          frac = frac * 10 + (i < nfp ? (uint64_t) (fp[i] - '0') : 0);
     v = v * mult + frac;
     if (v > UINT32_MAX)
          goto range;
     *out_us = (uint32_t) v;
     return 0;

syntax:
     snprintf( why, whylen, "bad interval '%s' (microseconds, or a number with us, ms or s)", text );
     return -1;
range:
     snprintf( why, whylen, "bad interval '%s': more than %u microseconds", text, (unsigned) UINT32_MAX );
     return -1;
}
