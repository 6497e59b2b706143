/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Copyright (C) 2026 the kyvorkeypad authors */
/*
 * text.c - UTF-8 and text made safe for a terminal (see keypad_runtime.h).
 */
#include "keypad_runtime.h"

#include <stdio.h>
#include <string.h>

size_t keypad_utf8_decode( const unsigned char *p, size_t n, uint32_t *cp )
{
     static const uint32_t min[] = { 0, 0, 0x80, 0x800, 0x10000 };
     size_t   len;
     uint32_t v;

     if (!n)
          return 0;
     if (p[0] < 0x80)                { len = 1; v = p[0]; }
     else if ((p[0] & 0xE0) == 0xC0) { len = 2; v = p[0] & 0x1Fu; }
     else if ((p[0] & 0xF0) == 0xE0) { len = 3; v = p[0] & 0x0Fu; }
     else if ((p[0] & 0xF8) == 0xF0) { len = 4; v = p[0] & 0x07u; }
     else return 0;
     if (n < len)
          return 0;
     for (size_t i = 1; i < len; i++) {
          if ((p[i] & 0xC0) != 0x80)
               return 0;
          v = (v << 6) | (p[i] & 0x3Fu);
     }
     if (v < min[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
          return 0;
     *cp = v;
     return len;
}

size_t keypad_escape( const char *text, size_t n, int keep_newlines, char *out, size_t outlen )
{
     const unsigned char *t = (const unsigned char *) text;
     size_t               o = 0;
     char                 piece[12];

     for (size_t i = 0; i < n;) {
          const char *add = piece;
          size_t      k, step = 1;
          uint32_t    cp = 0;

          if (t[i] == '\n' && keep_newlines)
               add = "\n";
          else if (t[i] == '\t')
               add = "\\t";
          else if (t[i] == '\r')
               add = "\\r";
          else if (t[i] < 0x20 || t[i] == 0x7F)
               snprintf( piece, sizeof(piece), "\\x%02X", t[i] );
          else if (t[i] < 0x80) {
               piece[0] = (char) t[i];
               piece[1] = 0;
          }
          else if (!(step = keypad_utf8_decode( t + i, n - i, &cp ))) {
               snprintf( piece, sizeof(piece), "\\x%02X", t[i] );
               step = 1;
          }
          else if (cp <= 0x9F || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029)
               snprintf( piece, sizeof(piece), "\\u%04X", (unsigned) cp );
          else {
               memcpy( piece, t + i, step );
               piece[step] = 0;
          }
          for (k = 0; add[k]; k++, o++)
               if (o + 1 < outlen)
                    out[o] = add[k];
          i += step;
     }
     if (outlen)
          out[o < outlen ? o : outlen - 1] = 0;
     return o;
}
