/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Copyright (C) 2026 the kyvorkeypad authors */
/*
 * output.c - standard output whose every failure is reported (see
 * keypad_runtime.h).
 */
#include "keypad_runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static int output_errno; /* the first failed write's reason */

void keypad_guard_stdio( void )
{
     for (int fd = 0; fd <= 2; fd++) {
          if (fcntl( fd, F_GETFD ) >= 0 || errno != EBADF)
               continue;
          /* open() takes the lowest free descriptor: this one. */
          int got = open( "/dev/null", O_RDONLY );
          if (got >= 0 && got != fd)
               close( got );
     }
     signal( SIGPIPE, SIG_IGN );
}

int keypad_flush_output( FILE *f )
{
     errno = 0;
     if (fflush( f ) == 0 && !ferror( f ))
          return 0;
     if (!output_errno)
          output_errno = errno ? errno : EIO;
     return -1;
}

int keypad_finish_output( const char *prog, FILE *f )
{
     int failed = keypad_flush_output( f );

     if (!failed) {
          /* What the kernel reports only at a close (NFS, some full disks):
             the close of a duplicate flushes the file as the last close
             would, and leaves the stream open for what still writes to it
             (the module's status line as it unloads). */
          int fd = dup( fileno( f ) );
          if (fd >= 0 && close( fd ) != 0 && errno != EINTR) {
               output_errno = errno;
               failed       = -1;
          }
     }
     if (!failed)
          return 0;
     fprintf( stderr, "%s: %s: cannot write: %s\n", prog, f == stdout ? "standard output" : "output",
              strerror( output_errno ) );
     return 2;
}
