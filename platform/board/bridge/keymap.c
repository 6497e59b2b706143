// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * keymap.c - the bridge's keymap file (see keymap.h): the tools' reader
 * (keypad_runtime.h), with DirectFB 1.7's key names.
 */
#include "keymap.h"
#include "keypad_runtime.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <directfb.h>
#include <directfb_keynames.h>

static DirectFBKeySymbolNames( symbol_names );

/* A key symbol as keypad-demo reads one: a DirectFB name (DIKS_ optional,
   any case but for one letter), one UTF-8 character, or U+XXXX. */
static int parse_symbol( void *ctx, const char *t, int32_t *out )
{
     const char *bare = strncasecmp( t, "DIKS_", 5 ) ? t : t + 5;
     uint32_t    cp;
     size_t      n = strlen( t );

     (void) ctx;
     for (size_t i = 0; i < sizeof(symbol_names) / sizeof(symbol_names[0]); i++) {
          if (!strcasecmp( bare, symbol_names[i].name ) && (strlen( bare ) > 1 || !strcmp( bare, symbol_names[i].name ))) {
               *out = (int32_t) symbol_names[i].symbol;
               return 1;
          }
     }
     if (keypad_utf8_decode( (const unsigned char *) t, n, &cp ) == n) {
          if (cp < 0x20 || cp == 0x7F || cp > 0xFFFF)
               return 0;
          *out = (int32_t) cp;
          return 1;
     }
     if (n >= 3 && n <= 6 && (t[0] == 'U' || t[0] == 'u') && t[1] == '+') {
          unsigned v = 0;
          for (size_t i = 2; i < n; i++) {
               if (!isxdigit( (unsigned char) t[i] ))
                    return 0;
               v = v * 16 + (unsigned) (isdigit( (unsigned char) t[i] ) ? t[i] - '0' : tolower( (unsigned char) t[i] ) - 'a' + 10);
          }
          *out = (int32_t) v;
          return 1;
     }
     return 0;
}

int bridge_keymap_load( const char *file, int32_t symbols[256], char *err, size_t errlen )
{
     const KeypadSymbolReader reader = { parse_symbol, NULL, NULL };
     KeypadKeymap             km;

     if (keypad_keymap_load( file, &reader, &km, err, errlen ))
          return -1;
     memcpy( symbols, km.symbol, sizeof(km.symbol) );
     return 0;
}
