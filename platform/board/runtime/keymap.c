/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Copyright (C) 2026 the kyvorkeypad authors */
/*
 * keymap.c - the keymap file, one reader for the bridge and the tools (see
 * keypad_runtime.h).
 */
#include "keypad_runtime.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The longest line of a keymap. */
#define KEYMAP_MAX_LINE 1024

/* The blanks between the columns. */
static int blank( char c )
{
     return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

static int parse_code( const char *t, long *out )
{
     int           base = 10;
     unsigned long v    = 0;

     /* A signed number is a number all the same, out of range. */
     if ((t[0] == '-' || t[0] == '+') && isdigit( (unsigned char) t[1] )) {
          long ignored;
          return parse_code( t + 1, &ignored ) ? -1 : 0;
     }

     if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t[2]) {
          base = 16;
          t += 2;
     }
     if (!*t)
          return 0;
     for (; *t; t++) {
          int d;
          if (*t >= '0' && *t <= '9')
               d = *t - '0';
          else if (base == 16 && isxdigit( (unsigned char) *t ))
               d = tolower( (unsigned char) *t ) - 'a' + 10;
          else
               return 0;
          v = v * (unsigned) base + (unsigned) d;
          if (v > 1000000)
               return -1;
     }
     *out = (long) v;
     return v <= 255 ? 1 : -1;
}

int keypad_keymap_parse( const char *text, size_t len, const char *file, const KeypadSymbolReader *reader,
                         KeypadKeymap *out, char *err, size_t errlen )
{
     size_t pos = 0;
     char   line[KEYMAP_MAX_LINE + 1];
     int    lineno = 0;
     int    mapped_at[256] = { 0 };
     int    keys[128] = { 0 };

     KeypadKeymap km;

     memset( &km, 0, sizeof(km) );

     while (pos < len) {
          char       *tok[4];
          int         ntok = 0;
          char       *p    = line;
          const char *start = text + pos;
          const char *nl    = memchr( start, '\n', len - pos );
          size_t      n     = nl ? (size_t) (nl - start) : len - pos;
          long        code;
          int         r;

          lineno++;
#define FAIL(...) do { int n_ = snprintf( err, errlen, "%s:%d: ", file, lineno ); \
                       if (n_ > 0 && (size_t) n_ < errlen) snprintf( err + n_, errlen - (size_t) n_, __VA_ARGS__ ); \
                       return -1; } while (0)

          /* A line as keypad-demo counts it: without its '\n' and a '\r' before it. */
          pos += n + 1;
          if (n && start[n - 1] == '\r')
               n--;
          if (n > KEYMAP_MAX_LINE)
               FAIL( "the line is %zu bytes long, more than the %d a line may have", n, KEYMAP_MAX_LINE );
          memcpy( line, start, n );
          line[n] = 0;

          while (*p && ntok < 4) {
               while (blank( *p ))
                    p++;
               if (!*p || *p == '#')
                    break;
               tok[ntok++] = p;
               while (*p && !blank( *p ) && *p != '#')
                    p++;
               if (*p == '#') {
                    *p = 0;
                    break;
               }
               if (*p)
                    *p++ = 0;
          }
          if (!ntok)
               continue;

          r = parse_code( tok[0], &code );
          if (r < 0)
               FAIL( "key code %s is out of range 0..255", tok[0] );
          if (r == 0)
               FAIL( "bad key code '%s': expected 0..255, decimal or 0x hex", tok[0] );
          if (ntok < 2)
               FAIL( "key code %s has no symbol (expected 'CODE SYMBOL')", tok[0] );
          if (!reader->symbol( reader->ctx, tok[1], &km.symbol[code] )) {
               char hint[128] = "";
               if (reader->hint)
                    reader->hint( reader->ctx, tok[1], hint, sizeof(hint) );
               if (hint[0])
                    FAIL( "unknown key symbol '%s' (did you mean %s?)", tok[1], hint );
               FAIL( "unknown key symbol '%s'", tok[1] );
          }
          if (mapped_at[code])
               FAIL( "code 0x%02lX is already mapped at line %d", code, mapped_at[code] );
          mapped_at[code] = lineno;
          km.line[code]   = lineno;
          if (ntok > 2) {
               unsigned char k = (unsigned char) tok[2][0];
               if (tok[2][1] || k < 0x21 || k > 0x7E)
                    FAIL( "bad key '%s': the live mode's key is one printable character", tok[2] );
               if (k == 'p' || k == 'q')
                    FAIL( "key '%c' is taken: in live mode 'p' pauses and 'q' quits", k );
               if (keys[k])
                    FAIL( "key '%c' is already bound at line %d", k, keys[k] );
               keys[k]     = lineno;
               km.key[code] = (char) k;
          }
          if (ntok > 3)
               FAIL( "unexpected '%s' after the key", tok[3] );
#undef FAIL
     }
     *out = km;
     return 0;
}

int keypad_keymap_load( const char *file, const KeypadSymbolReader *reader, KeypadKeymap *out, char *err,
                        size_t errlen )
{
     char  *text = NULL;
     size_t len  = 0;
     char   why[256];
     int    r;

     if (keypad_read_file( file, KEYPAD_MAX_INPUT_BYTES, &text, &len, why, sizeof(why) )) {
          snprintf( err, errlen, "%s: cannot read: %s", file, why );
          return -1;
     }
     r = keypad_keymap_parse( text, len, file, reader, out, err, errlen );
     free( text );
     return r;
}
