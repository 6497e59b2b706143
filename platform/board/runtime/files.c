/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Copyright (C) 2026 the kyvorkeypad authors */
/*
 * files.c - whole files read without blocking (see keypad_runtime.h).
 */
#include "keypad_runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char *keypad_file_kind( mode_t mode )
{
     if (S_ISDIR( mode ))
          return "a directory";
     if (S_ISFIFO( mode ))
          return "a FIFO";
     if (S_ISSOCK( mode ))
          return "a socket";
     if (S_ISCHR( mode ))
          return "a character device";
     if (S_ISBLK( mode ))
          return "a block device";
     return "not a regular file";
}

static int refuse( mode_t mode, char *why, size_t whylen )
{
     if (S_ISDIR( mode ))
          snprintf( why, whylen, "%s", strerror( EISDIR ) );
     else
          snprintf( why, whylen, "%s, not a regular file", keypad_file_kind( mode ) );
     return -1;
}

int keypad_check_regular( const char *path, char *why, size_t whylen )
{
     struct stat st;

     if (stat( path, &st )) {
          snprintf( why, whylen, "%s", strerror( errno ) );
          return -1;
     }
     return S_ISREG( st.st_mode ) ? 0 : refuse( st.st_mode, why, whylen );
}

/* Reads FD to its end into a buffer of MAX + 1 bytes at most. */
static int read_all( int fd, size_t max, char **buf, size_t *len, char *why, size_t whylen )
{
     size_t cap = 4096 < max + 1 ? 4096 : max + 1, n = 0;
     char  *b   = malloc( cap + 1 );

     if (!b) {
          snprintf( why, whylen, "%s", strerror( ENOMEM ) );
          return -1;
     }
     for (;;) {
          ssize_t r;
          if (n == cap) {
               /* One byte more than the limit: a longer input is seen. */
               size_t more = cap * 2 < max + 1 ? cap * 2 : max + 1;
               char  *nb   = realloc( b, more + 1 );
               if (!nb) {
                    free( b );
                    snprintf( why, whylen, "%s", strerror( ENOMEM ) );
                    return -1;
               }
               b   = nb;
               cap = more;
          }
          r = read( fd, b + n, cap - n );
          if (r < 0 && errno == EINTR)
               continue;
          if (r < 0) {
               snprintf( why, whylen, "%s", strerror( errno ) );
               free( b );
               return -1;
          }
          if (r == 0)
               break;
          n += (size_t) r;
          if (n > max) {
               snprintf( why, whylen, "larger than %zu bytes", max );
               free( b );
               return -1;
          }
     }
     b[n] = 0;
     *buf = b;
     *len = n;
     return 0;
}

int keypad_read_file( const char *path, size_t max, char **buf, size_t *len, char *why, size_t whylen )
{
     struct stat st;
     int         fd, r, flags;

     if (!strcmp( path, "-" )) {
          /* Standard input as it is: a pipe, a terminal or a file.  It may
             have been left non-blocking by whoever shares it. */
          flags = fcntl( STDIN_FILENO, F_GETFL );
          if (flags >= 0 && (flags & O_NONBLOCK))
               fcntl( STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK );
          return read_all( STDIN_FILENO, max, buf, len, why, whylen );
     }
     fd = open( path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY );
     if (fd < 0) {
          const int e = errno;
          /* A socket does not open at all (ENXIO): named for what it is. */
          if (stat( path, &st ) == 0 && !S_ISREG( st.st_mode ))
               return refuse( st.st_mode, why, whylen );
          snprintf( why, whylen, "%s", strerror( e ) );
          return -1;
     }
     if (fstat( fd, &st )) {
          snprintf( why, whylen, "%s", strerror( errno ) );
          close( fd );
          return -1;
     }
     if (!S_ISREG( st.st_mode )) {
          close( fd );
          return refuse( st.st_mode, why, whylen );
     }
     if ((uint64_t) st.st_size > max) {
          snprintf( why, whylen, "larger than %zu bytes", max );
          close( fd );
          return -1;
     }
     r = read_all( fd, max, buf, len, why, whylen );
     close( fd );
     return r;
}
