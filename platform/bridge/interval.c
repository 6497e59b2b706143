/*
 * interval.c - the bridge's polling interval setting (see interval.h).
 *
 * The same numbers as keypad-demo's durations: decimal digits with at most
 * one '.', digits on both sides of it; then, after optional blanks, "us",
 * "ms" or "s" (none: microseconds).  Blanks around it are ignored.  The value is computed in integers, so
 * that 1.001ms is 1001 us and 0.000123s is 123 us, and a fraction finer
 * than a microsecond is refused rather than rounded.
 */
#include "interval.h"

#include <stdio.h>
#include <string.h>

static int digit( char c ) { return c >= '0' && c <= '9'; }

int bridge_parse_interval( const char *text, uint32_t *out_us, char *why, size_t whylen )
{
     const char *p = text, *ip, *fp = NULL, *unit;
     size_t      nip, nfp = 0, places;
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
     unit = p;
     if (!nip || (fp && !nfp))
          goto syntax;
     if (!*unit || !strcmp( unit, "us" )) {
          mult   = 1;
          places = 0;
     }
     else if (!strcmp( unit, "ms" )) {
          mult   = 1000;
          places = 3;
     }
     else if (!strcmp( unit, "s" )) {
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
