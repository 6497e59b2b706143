/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Copyright (C) 2026 the kyvorkeypad authors */
/*
 * keypad_runtime.h - what the bridge, keypad-demo and keypad-dfb-app share
 * of reading a person's input and writing to a person: durations, whole
 * files that may be read without blocking, UTF-8, text made safe for a
 * terminal, and standard output whose every failure is reported.  C, so
 * that the bridge (a DirectFB 1.7 driver in C) links it as the tools do; a
 * static library, built position-independent, whose symbols stay hidden in
 * the bridge.
 */
#ifndef KEYPAD_RUNTIME_H
#define KEYPAD_RUNTIME_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- durations ---- */

/* A duration that may also be a number of cycles: "N cycles", "1 cycle". */
#define KEYPAD_DURATION_CYCLES 1u

/* TEXT (LEN bytes, no NUL needed) as a duration: decimal digits with at most
   one '.', digits on both sides of it, optional blanks, a unit: us, ms or s,
   and with KEYPAD_DURATION_CYCLES also cycle(s).  A number alone is
   microseconds, but where it could also be cycles: there it needs its unit.
   Read in integers: 1.001ms is 1001 us, and a fraction finer than a
   microsecond is refused, not rounded.  0 with *value (microseconds, or
   cycles when *cycles is set) at most MAX_US; -1 with WHY set ("duration
   '10' needs a unit: us, ms, s or cycles"), which the caller puts its place
   in front of. */
int keypad_parse_duration( const char *text, size_t len, unsigned flags, uint64_t max_us,
                           uint64_t *value, int *cycles, char *why, size_t whylen );

/* A polling interval: a duration of at most UINT32_MAX microseconds. */
int keypad_parse_interval( const char *text, uint32_t *out_us, char *why, size_t whylen );

/* ---- files ---- */

/* The most the tools and the bridge read of a key script or keymap. */
#define KEYPAD_MAX_INPUT_BYTES (4u << 20)

/* What a file that is not a regular file is, for a message: "a FIFO",
   "a socket", "a character device", "a block device", "a directory". */
const char *keypad_file_kind( mode_t mode );

/* Whether PATH is a regular file, looked at without opening it (so that a
   FIFO, a terminal or /dev/ptmx never blocks nor changes).  0; or -1 with
   WHY: strerror ("No such file or directory") or "a FIFO, not a regular
   file". */
int keypad_check_regular( const char *path, char *why, size_t whylen );

/* PATH read whole into *buf (malloc'd, NUL-terminated, the caller frees
   it) and *len: a regular file of at most MAX bytes; PATH "-" is standard
   input, of whatever kind, read to its end or MAX bytes.  The file is
   opened without waiting and looked at before it is read, so that anything
   else (a FIFO, a device, a socket, a directory) is refused unread.  0; or
   -1 with WHY: strerror, "a FIFO, not a regular file" or "larger than N
   bytes" (the caller adds the path and "cannot read"). */
int keypad_read_file( const char *path, size_t max, char **buf, size_t *len, char *why, size_t whylen );

/* ---- keymaps ---- */

/* A keymap file: CODE SYMBOL [KEY] a line, '#' comments; CODE 0..255,
   decimal or 0x hex; SYMBOL read by the caller's DirectFB key names; KEY,
   optional, live mode's key for the code (one printable character, not
   'p' or 'q').  Lines of at most 1024 bytes. */
typedef struct {
     int32_t symbol[256]; /* by code; 0: no key */
     int     line[256];   /* the line that maps the code; 0: none */
     char    key[256];    /* live mode's key for the code; 0: none */
} KeypadKeymap;

/* How the caller reads a key symbol: 1 with *symbol set, 0 for none; and,
   optional (NULL), a name close to an unknown one for the message ("" for
   none). */
typedef struct {
     int  (*symbol)( void *ctx, const char *text, int32_t *symbol );
     void (*hint)( void *ctx, const char *text, char *buf, size_t len );
     void  *ctx;
} KeypadSymbolReader;

/* TEXT (LEN bytes), read as FILE, into *OUT.  0; or -1 with ERR set to
   "FILE:LINE: what is wrong" (the file's bytes in it as they are: escape
   it for a terminal). */
int keypad_keymap_parse( const char *text, size_t len, const char *file, const KeypadSymbolReader *reader,
                         KeypadKeymap *out, char *err, size_t errlen );

/* FILE read (keypad_read_file: a regular file of at most
   KEYPAD_MAX_INPUT_BYTES, "-" standard input) and parsed; errors as above,
   or "FILE: cannot read: why". */
int keypad_keymap_load( const char *file, const KeypadSymbolReader *reader, KeypadKeymap *out, char *err,
                        size_t errlen );

/* ---- text ---- */

/* The one UTF-8 sequence at P (N bytes available): shortest form, no
   surrogates, at most U+10FFFF.  Its length with *cp set; 0 when P holds
   no such sequence. */
size_t keypad_utf8_decode( const unsigned char *p, size_t n, uint32_t *cp );

/* TEXT (N bytes) made safe for a terminal, into OUT (OUTLEN bytes, always
   NUL-terminated when OUTLEN > 0): tab and carriage return as \t and \r,
   other control bytes (C0, DEL) and bytes that are no UTF-8 as \xNN, the C1
   controls, the byte-order mark and the line and paragraph separators as
   \uXXXX; UTF-8 text stays; a line feed stays when KEEP_NEWLINES is set,
   else it is \x0A.  The length of the whole escaped text (as snprintf). */
size_t keypad_escape( const char *text, size_t n, int keep_newlines, char *out, size_t outlen );

/* ---- output ---- */

/* At a tool's start: descriptors 0, 1 and 2 that are closed are given
   /dev/null, opened so that writes to 1 and 2 fail (EBADF) as they would
   on the closed descriptor: no file the tool opens becomes its standard
   output by chance, and a closed standard output is reported as a failed
   write.  SIGPIPE is ignored, so that a closed pipe is a failed write too. */
void keypad_guard_stdio( void );

/* In a tool's main source file: keypad_guard_stdio run before anything
   else of the process, the constructors of the libraries it links included
   (libdirect's takes a descriptor of its own at load time, which would
   otherwise become a closed standard output).  An executable's only. */
#define KEYPAD_GUARD_STDIO_AT_START()                                                            \
     static void keypad_guard_stdio_at_start( int argc, char **argv, char **envp )              \
     {                                                                                          \
          (void) argc;                                                                          \
          (void) argv;                                                                          \
          (void) envp;                                                                          \
          keypad_guard_stdio();                                                                 \
     }                                                                                          \
     __attribute__((section( ".preinit_array" ), used)) static void (*const keypad_guard_stdio_entry)( \
          int, char **, char ** ) = keypad_guard_stdio_at_start

/* fflush(F); should it fail or F have failed before, the first reason is
   kept for keypad_finish_output.  0, else -1. */
int keypad_flush_output( FILE *f );

/* At the end of a tool's run: F (standard output) flushed, and a
   duplicate of its descriptor closed, which reports what the file system
   keeps for a close; the stream stays open.  When any write to it failed,
   PROG says so on
   standard error ("PROG: standard output: cannot write: No space left on
   device") and the answer is 2 (the exit status of an output that cannot
   be written); else 0. */
int keypad_finish_output( const char *prog, FILE *f );

#ifdef __cplusplus
}
#endif

#endif
