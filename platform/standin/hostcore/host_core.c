// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * host_core.c - the module's load with its imports rebound, the functions
 * they are bound to and their table, the stepped clock and sleep, the
 * thread start, the path redirect, the settings and the counters (see
 * host_core.h).  The GOT rewriting is host_got.c's, the module's exports
 * host_exports.c's, the load itself the shipped module_load.c's.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "host_core.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <direct/messages.h>
#include <direct/thread.h>
#include <iniparser.h>

#include "config_int.h"
#include "module_load.h"

// Runs a loaded keypad module against replaced library functions, so that a test can drive its
// time, threads, files and memory. khc_load() resets the state C, loads the module and points its
// import slots at the host_* functions, which read settings and keep counters in C under one
// mutex. In stepped pace the polling thread parks on a semaphore in its usleep, and khc_step()
// lets it through one cycle at a time. Hooks report the calls and run without the mutex. Settings
// must follow the load, since a load restores the defaults.
#define KHC_MAX_HELD_PIPES 256
#define KHC_MAX_MALLOCS    16
#define KHC_MAX_PATH       4096

/* One polling thread started through the core.  Kept until the module is
   unloaded with no polling thread left: a cancelled thread's clean-up never
   frees what its creator may still read. */
typedef struct Trampoline {
     struct Trampoline   *next;
     DirectThreadMainFunc main;
     void                *arg;
     // Set together with tid under the lock once the thread runs; host_direct_thread_create()
     // waits for it before it records tid.
     int                  started;
     int                  tid;
} Trampoline;

// All state of the core, guarded by m; cv wakes the waiters in wait_until(). There is one such
// state per process, hence one module at a time.
static struct {
     pthread_mutex_t         m;
     pthread_cond_t          cv;
     // One post lets one stepped sleep end. A post left over would let a later sleep pass without
     // a step, so the semaphore is drained at load and, with no thread running, at open.
     sem_t                   release;

     /* the module */
     void                   *handle;
     const DirectModuleEntry *entry;
     KhcExports              exports;
     KhcPace                 pace;
     unsigned char           bound[112];   /* per table row: this load wrote a slot */

     /* stepping and the clock */
     int                     sleeping;
     // Polling threads between their start in trampoline_main() and their clean-up. At zero, waits
     // for a sleep give up, since none can follow.
     unsigned                running;
     // Virtual time in microseconds. After a load it moves only when a stepped sleep finishes or
     // through khc_set_time_us() and khc_advance_us().
     uint64_t                clock_us;

     /* the settings (ini_path points at ini) */
     KhcSettings             set;
     char                    ini[KHC_MAX_PATH];
     // Set when a path did not fit ini; ini then still holds its former text, and redirect()
     // refuses to use it.
     int                     ini_too_long;
     int                     held[KHC_MAX_HELD_PIPES];
     // The first nheld entries of held are open descriptors that the core owns and has to close.
     unsigned                nheld;
     int                     ini_fd;         /* the module's open configuration file, or -1 */
     void                   *mallocs[KHC_MAX_MALLOCS];   /* the module's malloc'd blocks, not yet freed */

     /* counters of the load (sleeps_begun: of the open) */
     struct {
          uint64_t           sleeps_begun;
          unsigned           clock_reads, callocs, frees, cancels;
     } n;

     KhcHooks                hooks;
     void                   *hooks_ctx;

     Trampoline             *trampolines;
} C = { .m = PTHREAD_MUTEX_INITIALIZER, .clock_us = KHC_EPOCH_US, .set = KHC_DEFAULT_SETTINGS, .ini_fd = -1 };

static void lock( void )   { pthread_mutex_lock( &C.m ); }
static void unlock( void ) { pthread_mutex_unlock( &C.m ); }
// A broadcast, because waiters with different conditions share cv: a single signal could go to one
// whose condition still fails.
static void wake( void )   { pthread_cond_broadcast( &C.cv ); }

/* The two fields a polling thread's cancellation clean-up writes are read
   and written whole, also under the lock: tools that follow locks lose
   sight of the one taken while a cancelled thread unwinds. */
#define GET( field )      __atomic_load_n( &C.field, __ATOMIC_SEQ_CST )
#define SET( field, v )   __atomic_store_n( &C.field, (v), __ATOMIC_SEQ_CST )

/* The hooks in force and their context, read under the lock. */
static KhcHooks hooks( void **ctx )
{
     // Copied out so that the caller can invoke a hook with the lock free: the mutex is not
     // recursive, and a hook may call a core function that takes it.
     KhcHooks h;
     lock();
     h    = C.hooks;
     *ctx = C.hooks_ctx;
     unlock();
     return h;
}

// A static initializer cannot choose the clock of a condition variable, so cv is set up here, when
// the object is loaded.
__attribute__((constructor)) static void khc_init( void )
{
     pthread_condattr_t attr;

     /* Waits are bounded on the monotonic clock: the wall clock may be
        anywhere (past 2038 a 32-bit time_t's reads fail). */
     pthread_condattr_init( &attr );
     pthread_condattr_setclock( &attr, CLOCK_MONOTONIC );
     pthread_cond_init( &C.cv, &attr );
     pthread_condattr_destroy( &attr );
     sem_init( &C.release, 0, 0 );
}

/* Waits, the lock held, until pred() holds or the time-out passes; answers
   pred().  A monotonic clock that cannot be read ends the wait at once. */
static int wait_until( int (*pred)( void * ), void *arg )
{
     struct timespec until;

     if (clock_gettime( CLOCK_MONOTONIC, &until ) != 0)
          return pred( arg );
     // The deadline is absolute and worked out once, so wake-ups meant for other waiters do not
     // prolong the wait.
     until.tv_sec  += C.set.timeout_ms / 1000;
     until.tv_nsec += (long) (C.set.timeout_ms % 1000) * 1000000L;
     // pthread_cond_timedwait() rejects a tv_nsec of a full second or more, hence the carry: 2500
     // ms from 10 s 700000000 ns give 12 s 1200000000 ns, which becomes 13 s 200000000 ns.
     if (until.tv_nsec >= 1000000000L) {
          until.tv_sec++;
          until.tv_nsec -= 1000000000L;
     }
     while (!pred( arg )) {
          // The mutex is given up during the wait and held again on return, so pred() is tested
          // under the lock. EINVAL ends the loop as a time-out does, since a refused deadline
          // would otherwise be retried without pause.
          const int rc = pthread_cond_timedwait( &C.cv, &C.m, &until );
          if (rc == ETIMEDOUT || rc == EINVAL)
               return pred( arg );
     }
     return 1;
}

// The running test spares the caller the whole time-out when the thread has ended and no sleep can
// come.
static int sleeping_or_none( void *arg ) { (void) arg; return GET( sleeping ) || GET( running ) == 0; }
static int slept_again( void *arg )      { return C.n.sleeps_begun >= *(uint64_t *) arg || GET( running ) == 0; }
static int started( void *arg )          { return ((Trampoline *) arg)->started; }
static int cancels_reached( void *arg )  { return C.n.cancels >= *(unsigned *) arg; }

/* n whole cycles, the lock held (released while the thread runs). */
static int step_locked( unsigned n )
{
     // Each cycle starts and ends with the thread parked in its sleep. With sleeps_begun at 5 the
     // target is 6: the post ends the fifth sleep, the thread polls once, and its next usleep
     // makes the count 6. The answer is -1 when no thread sleeps in time or the thread ends before
     // the target; cycles completed by then are not undone.
     for (unsigned i = 0; i < n; i++) {
          uint64_t target;
          // sleeping is tested again after the wait, because sleeping_or_none() also holds when no
          // thread runs.
          if (!GET( sleeping ) && (!wait_until( sleeping_or_none, NULL ) || !GET( sleeping )))
               return -1;
          target     = C.n.sleeps_begun + 1;
          // Cleared before the post, so that the flag seen later comes from the next sleep. The
          // thread cannot get ahead of this code: its next sleep needs the lock, which is given up
          // only inside wait_until().
          SET( sleeping, 0 );
          sem_post( &C.release );
          // An ended thread satisfies slept_again() too, so the count decides whether the cycle
          // was completed.
          if (!wait_until( slept_again, &target ) || C.n.sleeps_begun < target)
               return -1;
     }
     return 0;
}

/* The time of day, also past 2038 where time_t has 32 bits (there the C
   library's gettimeofday fails; the kernel's clock_gettime64 does not). */
static uint64_t real_time_us( void )
{
     struct timeval tv = { 0, 0 };
#if defined(SYS_clock_gettime64)
     // Two 64-bit words receive seconds and nanoseconds whatever the width of time_t: 2147483648 s
     // and 500000000 ns give 2147483648500000 us. If the raw call fails, gettimeofday() below is
     // the fallback.
     if (sizeof(time_t) < 8) {
          int64_t ts[2];
          if (syscall( SYS_clock_gettime64, CLOCK_REALTIME, ts ) == 0)
               return (uint64_t) ts[0] * 1000000u + (uint64_t) ts[1] / 1000u;
     }
#endif
     gettimeofday( &tv, NULL );
     return (uint64_t) tv.tv_sec * 1000000u + (uint64_t) tv.tv_usec;
}

/* ========================================================================
 * What the module sees of the world
 * ======================================================================== */

static int host_usleep_stepped( useconds_t us )
{
     void          *ctx;
     const KhcHooks h = hooks( &ctx );
     // The hook runs before this sleep is counted, so when a step returns, the sleep that ended it
     // has already been reported.
     if (h.sleep_begun)
          h.sleep_begun( ctx, (uint32_t) us );
     lock();
     // Count and flag change in one locked stretch, so a waiter that sees the new count finds the
     // thread marked as sleeping as well.
     C.n.sleeps_begun++;
     SET( sleeping, 1 );
     wake();
     unlock();
     /* The close cancels the thread here: no lock is held while it waits. */
     while (sem_wait( &C.release ) != 0 && errno == EINTR)
          ;
     // Time moves only when the sleep is released: from 1000000 us, a sleep of 20000 us still
     // reads 1000000 while parked and 1020000 after the step. A thread cancelled while parked does
     // not add its interval.
     lock();
     C.clock_us += us;
     unlock();
     return 0;
}

static int host_usleep_real( useconds_t us )
{
     // Only the count is kept here. sleeping stays 0 in real pace, where khc_step() refuses to
     // work.
     lock();
     C.n.sleeps_begun++;
     unlock();
     return usleep( us );
}

/* Whether the kernel has the 64-bit clock call (Linux 5.1 on; a kernel
   model's seccomp filter may deny it), asked of the kernel itself. */
static int kernel_has_clock_gettime64( void )
{
#if defined(SYS_clock_gettime64)
     int64_t ts[2];
     // Any error but ENOSYS still shows that the call exists, so it counts as present.
     return syscall( SYS_clock_gettime64, CLOCK_REALTIME, ts ) == 0 || errno != ENOSYS;
#else
     return 0;
#endif
}

/* The C library's gettimeofday on the virtual clock.  Where time_t has 32
   bits, from 2038-01-19 03:14:08 UTC on it fails with EOVERFLOW, as glibc's
   does where the kernel has the 64-bit clock call; on a kernel without it
   glibc falls back to the kernel's 32-bit clock, whose seconds have wrapped.
   A failing read leaves the record as an unwritten one may be. */
static int host_gettimeofday( struct timeval *tv, void *tz )
{
     uint64_t t;
     int      err, wrapped = 0;

     lock();
     t   = C.clock_us;
     err = C.set.fail_clock_reads ? EINVAL : 0;
     // Counted before the outcome is known, so failed reads are included.
     C.n.clock_reads++;
     unlock();
     // Second 2147483647 is the last that fits 32 bits; from the next one on, the kernel decides
     // between an error and a wrapped value.
     if (!err && sizeof(time_t) < 8 && t / 1000000u > (uint64_t) INT32_MAX) {
          if (kernel_has_clock_gettime64())
               err = EOVERFLOW;
          else
               wrapped = 1;
     }
     if (err) {
          if (tv)
               memset( tv, KHC_UNWRITTEN_TIME_FILL, sizeof(*tv) );
          errno = err;
          return -1;
     }
     if (tv) {
          // The narrowing casts reproduce the wrapped counter: second 2147483648 comes out as
          // -2147483648.
          tv->tv_sec  = wrapped ? (time_t) (int32_t) (uint32_t) (t / 1000000u) : (time_t) (t / 1000000u);
          tv->tv_usec = (suseconds_t) (t % 1000000u);
     }
     if (tz)
          memset( tz, 0, sizeof(struct timezone) );
     return 0;
}

/* The module's raw system calls.  The kernel's clock_gettime64 (where the
   module's time_t has 32 bits, its clock past 2038) answers the virtual
   clock in stepped pace, where the kernel has the call; a failing clock
   fails with EINVAL.  Everything else goes to the kernel (and so to a
   kernel model's seccomp filter), with the six argument words as they
   came. */
static long host_syscall( long number, ... )
{
     va_list  ap;
     long     a[6];
     int      fail, stepped;
     uint64_t t;

     va_start( ap, number );
     for (int i = 0; i < 6; i++)
          a[i] = va_arg( ap, long );
     va_end( ap );
     lock();
     // Copied in one locked stretch, so the answer rests on a single consistent state. Where
     // SYS_clock_gettime64 is not defined the copies go unused, hence the casts to void.
     fail    = C.set.fail_clock_reads;
     stepped = C.pace == KHC_PACE_STEPPED;
     t       = C.clock_us;
     unlock();
     (void) fail; (void) stepped; (void) t;
#if defined(SYS_clock_gettime64)
     // Only CLOCK_REALTIME is handled here; reads of other clocks go to the kernel and are not
     // counted.
     if (number == SYS_clock_gettime64 && a[0] == CLOCK_REALTIME) {
          int64_t *ts = (int64_t *) a[1];
          lock();
          C.n.clock_reads++;
          unlock();
          if (fail) {
               if (ts)
                    memset( ts, KHC_UNWRITTEN_TIME_FILL, 2 * sizeof(int64_t) );
               errno = EINVAL;
               return -1;
          }
          // On a kernel without the call this falls through to the real system call, so the module
          // meets the kernel's own failure.
          if (stepped && ts && kernel_has_clock_gettime64()) {
               ts[0] = (int64_t) (t / 1000000u);
               // The remainder is in microseconds and the record wants nanoseconds: t = 1500000
               // gives 1 and 500000000.
               ts[1] = (int64_t) (t % 1000000u) * 1000;
               return 0;
          }
     }
#endif
     return syscall( number, a[0], a[1], a[2], a[3], a[4], a[5] );
}

/* One of a fault's remaining failures, if any is left (under the lock). */
static int take_fault( unsigned *remaining )
{
     // With 2 remaining, two calls fail and the third goes through. Testing for 0 first keeps the
     // unsigned count from wrapping.
     if (*remaining == 0)
          return 0;
     (*remaining)--;
     return 1;
}

static void *host_calloc( size_t n, size_t size )
{
     int fail;
     lock();
     // Counted before the fault is applied, so calls that are made to fail are included.
     C.n.callocs++;
     fail = take_fault( &C.set.fail_next_calloc );
     unlock();
     if (fail) {
          errno = ENOMEM;
          return NULL;
     }
     return calloc( n, size );
}

/* The configuration load's working memory: failed on request; its free
   is not the close's release, so it is not counted among the frees. */
static void *host_malloc( size_t n )
{
     void *p = NULL;
     int   fail;
     lock();
     fail = take_fault( &C.set.fail_next_malloc );
     unlock();
     if (fail) {
          errno = ENOMEM;
          return NULL;
     }
     p = malloc( n );
     lock();
     // Notes the block in the first empty slot, by which host_free() tells it from a counted one.
     // A failed malloc is not noted, nor is a block that finds all slots taken.
     for (size_t i = 0; p && i < KHC_MAX_MALLOCS; i++)
          if (!C.mallocs[i]) {
               C.mallocs[i] = p;
               break;
          }
     unlock();
     return p;
}

static void host_free( void *p )
{
     int counted = 1;
     lock();
     // The entry is removed before the block is freed. Afterwards malloc() on another thread could
     // hand out the same address, and clearing it that late could drop the new entry.
     for (size_t i = 0; p && i < KHC_MAX_MALLOCS; i++)
          if (C.mallocs[i] == p) {
               C.mallocs[i] = NULL;
               counted      = 0;
               break;
          }
     // A null pointer matches no slot and so is counted.
     if (counted)
          C.n.frees++;
     unlock();
     free( p );
}

static void trampoline_end( void *arg )
{
     (void) arg;
     // Runs on a normal return and on cancellation alike. sleeping is cleared because a thread
     // cancelled while parked leaves it set, and the wake ends waits for a sleep that will not
     // begin.
     lock();
     __atomic_sub_fetch( &C.running, 1, __ATOMIC_SEQ_CST );
     SET( sleeping, 0 );
     wake();
     unlock();
}

/* The trampolines of ended threads, freed; the lock is held. */
static void free_trampolines( void )
{
     // One running thread holds back the whole list, since trampoline_main() may still use its
     // node. Nodes whose thread could not be created are on the list too and are freed here.
     if (GET( running ) != 0)
          return;
     while (C.trampolines) {
          Trampoline *t = C.trampolines;
          C.trampolines = t->next;
          free( t );
     }
}

/* The polling thread, with a clean-up handler registered the C way: on
   armhf glibc a cancel that lands early in __pthread_disable_asynccancel
   can skip C++ destructors, never a C clean-up buffer. */
static void *trampoline_main( DirectThread *thread, void *arg )
{
     Trampoline *t = arg;
     void       *ret;

     // Published in one locked stretch, so whoever sees started also finds tid valid and this
     // thread counted. running is raised before the handler is pushed, as the handler lowers it
     // again.
     lock();
     t->started = 1;
     t->tid     = (int) syscall( SYS_gettid );
     __atomic_add_fetch( &C.running, 1, __ATOMIC_SEQ_CST );
     wake();
     unlock();
     // Push and pop are macros that open and close one block, so they must stay in the same scope.
     // The argument 1 of the pop runs trampoline_end() after a normal return as well, which keeps
     // running balanced on both ways out.
     pthread_cleanup_push( trampoline_end, t );
     ret = t->main( thread, t->arg );
     pthread_cleanup_pop( 1 );
     return ret;
}

static DirectThread *host_direct_thread_create( DirectThreadType type, DirectThreadMainFunc main,
                                                void *arg, const char *name )
{
     // The record starts out as a failure and is filled in only once a thread exists; the hook
     // gets it in either case.
     KhcThreadCreate rec = { (int) type, name ? name : "", arg, 0, NULL, 0 };
     void           *ctx;
     const KhcHooks  h = hooks( &ctx );
     Trampoline     *t = NULL;
     DirectThread   *thread = NULL;
     int             fail;

     lock();
     fail = take_fault( &C.set.fail_next_thread_create );
     unlock();
     if (!fail)
          t = calloc( 1, sizeof(*t) );
     // t is null after an injected failure and after a failed calloc alike; no thread is then
     // started and the module gets null.
     if (t) {
          t->main = main;
          t->arg  = arg;
          lock();
          // Linked before the thread starts, so the list owns the node whatever becomes of the
          // thread.
          t->next       = C.trampolines;
          C.trampolines = t;
          unlock();
          thread = direct_thread_create( type, trampoline_main, t, name );
          lock();
          if (thread) {
               rec.created = 1;
               rec.handle  = thread;
               // The wait gives up the lock, which the new thread needs to report itself. If the
               // time-out passes first, tid is still 0.
               wait_until( started, t );
               rec.tid = t->tid;
               // The cycles run before the module has its handle back. With a setting of 3, the
               // thread first reaches its opening sleep and is then stepped three times.
               if (C.pace == KHC_PACE_STEPPED && C.set.cycles_during_thread_create > 0 && wait_until( sleeping_or_none, NULL ) &&
                   GET( sleeping ))
                    step_locked( C.set.cycles_during_thread_create );
          }
          unlock();
     }
     // Reported after those cycles, so the sleep_begun hook can see sleeps of a thread whose
     // creation has not been reported yet.
     if (h.thread_created)
          h.thread_created( ctx, &rec );
     return thread;
}

static void host_direct_thread_cancel( DirectThread *thread )
{
     // The cancel is requested before it is counted, so a caller whom khc_wait_cancels() lets go
     // knows that the request has been made.
     direct_thread_cancel( thread );
     lock();
     C.n.cancels++;
     wake();
     unlock();
}

static void host_direct_messages_warn( const char *func, const char *file, int line, const char *format, ... )
{
     void          *ctx;
     const KhcHooks h = hooks( &ctx );
     char          *text = NULL;
     int            print = 1;

     if (format) {
          va_list ap;
          va_start( ap, format );
          // After a failed vasprintf() the pointer's content is undefined, so it is reset; hook
          // and output then get an empty text.
          if (vasprintf( &text, format, ap ) < 0)
               text = NULL;
          va_end( ap );
     }
     // The hook's answer decides whether the warning is passed on to libdirect; with no hook set
     // it is passed on.
     if (h.warning)
          print = h.warning( ctx, func, file, line, format, text ? text : "" );
     // The finished text goes through a %s format, so that percent signs in it are not taken for
     // conversions.
     if (print)
          direct_messages_warn( func, file, line, "%s", text ? text : "" );
     free( text );
}

/* The path to open instead of `path`, copied into buf; null (errno
   ENAMETOOLONG) when the redirection named a path longer than the core
   holds, which no open could find either. */
static const char *redirect( const char *path, char *buf )
{
     int too_long;
     // Only the exact configuration path is replaced; others, null included, come back unchanged.
     // buf must hold KHC_MAX_PATH bytes, as the whole array is copied into it.
     if (!path || strcmp( path, KHC_CONFIG_INI_PATH ))
          return path;
     lock();
     // Copied under the lock, so a settings change during the open that follows cannot alter the
     // path in use.
     memcpy( buf, C.ini, sizeof(C.ini) );
     too_long = C.ini_too_long;
     unlock();
     if (too_long) {
          errno = ENAMETOOLONG;
          return NULL;
     }
     return buf[0] ? buf : path;
}

static int proc_hidden_path( const char *path )
{
     int hidden;
     // The slash is part of the match: /proc/self/maps is covered, /proc itself and /process are
     // not.
     if (!path || strncmp( path, "/proc/", 6 ))
          return 0;
     lock();
     hidden = C.set.hide_proc;
     unlock();
     return hidden;
}

static void config_hook( KhcConfigStage stage )
{
     void          *ctx;
     const KhcHooks h = hooks( &ctx );
     if (h.config)
          h.config( ctx, stage );
}

static void config_opened( const char *path, int fd )
{
     // path is the one the module asked for, not the redirected one, so the match holds whichever
     // file was really opened. The descriptor is stored before the hook runs, so reads after the
     // hook are already subject to the short-read setting.
     if (fd >= 0 && path && !strcmp( path, KHC_CONFIG_INI_PATH )) {
          lock();
          C.ini_fd = fd;
          unlock();
          config_hook( KHC_CONFIG_OPENED );
     }
}

/* A read of the configuration file cut short on request, as by a file
   system that answers less than asked. */
static ssize_t host_read( int fd, void *buf, size_t n )
{
     lock();
     // A limit of 0 cuts nothing. With a limit of 10, a request for 64 bytes becomes 10 and one
     // for 4 stays 4.
     if (fd == C.ini_fd && C.set.short_config_reads > 0 && n > C.set.short_config_reads)
          n = C.set.short_config_reads;
     unlock();
     return read( fd, buf, n );
}

/* RLIMIT_FSIZE lowered on request once the module has read it, as by
   another thread right after. */
static int host_getrlimit( int resource, struct rlimit *limit )
{
     const int r = getrlimit( (__rlimit_resource_t) resource, limit );
     long long to;
     lock();
     // A negative value means no request, because 0 is a valid new limit. The request is switched
     // off as it is taken, so one read of the limit triggers it once.
     to = resource == RLIMIT_FSIZE ? C.set.lower_fsize_once_read : -1;
     if (to >= 0)
          C.set.lower_fsize_once_read = -1;
     unlock();
     if (r == 0 && to >= 0) {
          // The caller is answered with the old limit. Working on a copy of the record keeps the
          // hard limit, and only the soft one changes.
          struct rlimit lowered = *limit;
          lowered.rlim_cur      = (rlim_t) to;
          setrlimit( RLIMIT_FSIZE, &lowered );
     }
     return r;
}

static dictionary *host_iniparser_load( const char *path )
{
     char buf[KHC_MAX_PATH];
     const char *to;
     // The hook comes before the path is worked out, so a redirection or /proc setting changed
     // inside it already applies to this parse.
     config_hook( KHC_CONFIG_PARSING );
     // A path that leads nowhere lets iniparser fail in its own way, so the module meets a genuine
     // load failure.
     if (proc_hidden_path( path ))
          return iniparser_load( "/nonexistent/proc" );
     to = redirect( path, buf );
     return iniparser_load( to ? to : "/nonexistent/too-long" );
}

/* The configuration file's numbers, read with the long of the settings. */
static int host_iniparser_getint( const dictionary *d, const char *key, int notfound )
{
     int bits;

     lock();
     bits = C.set.long_bits;
     unlock();
     return kyv_config_getint( d, key, notfound, bits );
}

static FILE *host_fopen( const char *path, const char *mode )
{
     char              buf[KHC_MAX_PATH];
     const char *const to = redirect( path, buf );
     return to ? fopen( to, mode ) : NULL;
}

static FILE *host_fopen64( const char *path, const char *mode )
{
     char              buf[KHC_MAX_PATH];
     const char *const to = redirect( path, buf );
     return to ? fopen64( to, mode ) : NULL;
}

static int open_redirected( const char *path, int flags, mode_t mode, int large )
{
     char        buf[KHC_MAX_PATH];
     const char *to;
     int         fd;

     if (proc_hidden_path( path )) {
          errno = ENOENT;
          return -1;
     }
     to = redirect( path, buf );
     if (!to)
          return -1;
     fd = large ? open64( to, flags, mode ) : open( to, flags, mode );
     // For a failed open config_opened() does nothing, which leaves the errno of the open as it
     // was.
     config_opened( path, fd );
     return fd;
}

// open() has a third argument only with O_CREAT or O_TMPFILE, and reading an absent one would be
// undefined. O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared: a plain
// O_DIRECTORY open takes no mode.
#define OPEN_MODE( flags, mode )                                                     \
     do {                                                                          \
          va_list ap_;                                                             \
          va_start( ap_, flags );                                                  \
          if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE)           \
               mode = (mode_t) va_arg( ap_, int );                                 \
          va_end( ap_ );                                                           \
     } while (0)

static int host_open( const char *path, int flags, ... )
{
     mode_t mode = 0;
     OPEN_MODE( flags, mode );
     return open_redirected( path, flags, mode, 0 );
}

static int host_open64( const char *path, int flags, ... )
{
     mode_t mode = 0;
     OPEN_MODE( flags, mode );
     return open_redirected( path, flags, mode, 1 );
}

static int host_pipe2( int fds[2], int flags )
{
     const int r = pipe2( fds, flags );
     if (r != 0)
          return r;
     lock();
     // The copy keeps the pipe's write side open after the module has closed its own end, so a
     // reader gets no end of file until the copies are released. With the array full, the pipe
     // goes to the module without a copy.
     if (C.set.hold_pipe_writers && C.nheld < KHC_MAX_HELD_PIPES) {
          const int copy = fcntl( fds[1], F_DUPFD_CLOEXEC, 0 );
          if (copy >= 0)
               C.held[C.nheld++] = copy;
     }
     unlock();
     return r;
}

/* ========================================================================
 * The import table
 * ======================================================================== */

#define BOTH( name, fn, why )        { name, (void *) fn, (void *) fn, why }
// real is the replacement in real pace; null there leaves the module's own binding in place.
#define STEPPED( name, fn, real, why ) { name, (void *) fn, (void *) real, why }
// A row without replacements records a known import that khc_load() passes over in both paces.
#define LEFT( name, why )            { name, NULL, NULL, why }

// A row's position is also its index in C.bound. usleep stands first, so a module that cannot be
// stepped is refused before any other row is applied.
static const KhcImport imports[] = {
     STEPPED( "usleep", host_usleep_stepped, host_usleep_real,
              "the polling loop's sleep: stepped, or counted in real pace" ),
     STEPPED( "gettimeofday", host_gettimeofday, NULL, "the module's clock: the virtual one in stepped pace" ),
     STEPPED( "__gettimeofday64", host_gettimeofday, NULL, "the same, where time_t has 64 bits on a 32-bit ISA" ),
     BOTH( "syscall", host_syscall, "clock_gettime64: the virtual clock in stepped pace" ),
     BOTH( "calloc", host_calloc, "the open's allocation: counted, and failed on request" ),
     BOTH( "free", host_free, "the close's release: counted (the configuration load's own is not)" ),
     BOTH( "malloc", host_malloc, "the configuration load's working memory: failed on request" ),
     BOTH( "direct_thread_create", host_direct_thread_create, "the polling thread's start: followed, failed on request" ),
     BOTH( "direct_thread_cancel", host_direct_thread_cancel, "the close's cancel: counted" ),
     BOTH( "direct_messages_warn", host_direct_messages_warn, "the module's warning: recorded" ),
     BOTH( "iniparser_load", host_iniparser_load, "the configuration file's parse: redirected" ),
     BOTH( "iniparser_getint", host_iniparser_getint, "numbers of the configuration read as the device's long" ),
     BOTH( "fopen", host_fopen, "the configuration file's open: redirected" ),
     BOTH( "fopen64", host_fopen64, "the same, large-file form" ),
     BOTH( "open", host_open, "the configuration file's open: redirected, /proc hidden on request" ),
     BOTH( "open64", host_open64, "the same, large-file form" ),
     BOTH( "pipe2", host_pipe2, "its write end held on request, as by a forked child" ),
     BOTH( "read", host_read, "the configuration file's reads: cut short on request" ),
     BOTH( "getrlimit", host_getrlimit, "the process's file-size limit: lowered on request once read" ),
     BOTH( "getrlimit64", host_getrlimit, "the same, large-file form" ),

     LEFT( "KDrv_SAR_Kpd_GetKeyCode", "the SAR stand-in, fed by the host" ),
     LEFT( "dfb_config", "what the host defines for the module" ),
     LEFT( "dfb_input_dispatch", "what the host defines for the module" ),
     LEFT( "dfb_input_modules", "what the host defines for the module" ),
     LEFT( "direct_modules_register", "registration, followed through dfb_input_modules" ),
     LEFT( "direct_modules_unregister", "registration, followed through dfb_input_modules" ),
     LEFT( "direct_thread_testcancel", "the thread's end, followed through the thread the host started" ),
     LEFT( "direct_thread_join", "the thread's end, followed through the thread the host started" ),
     LEFT( "direct_thread_destroy", "the thread's end, followed through the thread the host started" ),
     LEFT( "pthread_setcancelstate", "the thread's end, followed through the thread the host started" ),
     LEFT( "iniparser_getstring", "a query of a loaded dictionary" ),
     LEFT( "iniparser_freedict", "a query of a loaded dictionary" ),
     LEFT( "write", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "close", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fcntl", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fcntl64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "lseek", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "lseek64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fstat", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fstat64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "__fstat64_time64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "poll", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "memfd_create", "a memory file, as the kernel gives one" ),
     LEFT( "pthread_sigmask", "the loading thread's own signal mask, restored" ),
     LEFT( "sigpending", "the loading thread's own signal mask, restored" ),
     LEFT( "sigtimedwait", "the loading thread's own signal mask, restored" ),
     LEFT( "sigemptyset", "a pure function" ),
     LEFT( "sigaddset", "a pure function" ),
     LEFT( "sigismember", "a pure function" ),
     LEFT( "isspace", "a pure function" ),
     LEFT( "memchr", "a pure function" ),
     LEFT( "memmove", "a pure function" ),
     LEFT( "strchr", "a pure function" ),
     LEFT( "strcmp", "a pure function" ),
     LEFT( "strncmp", "a pure function" ),
     LEFT( "strcspn", "a pure function" ),
     LEFT( "tolower", "a pure function (of the process's locale)" ),
     LEFT( "memcpy", "a pure function" ),
     LEFT( "memset", "a pure function" ),
     LEFT( "strlen", "a pure function" ),
     LEFT( "strtol", "a pure function" ),
     LEFT( "snprintf", "a pure function" ),
     LEFT( "__snprintf_chk", "a pure function (the fortified snprintf)" ),
     LEFT( "__memcpy_chk", "a pure function (the fortified memcpy)" ),
     LEFT( "__errno_location", "a pure function" ),
     LEFT( "printf", "standard output, which the host's caller may capture" ),
     LEFT( "puts", "standard output, which the host's caller may capture" ),
     LEFT( "__printf_chk", "standard output, which the host's caller may capture (the fortified printf)" ),
     LEFT( "__stack_chk_fail", "the toolchain's own (the stack protector)" ),
     LEFT( "__stack_chk_guard", "the toolchain's own (the stack protector's guard, on Arm)" ),
     LEFT( "__cxa_finalize", "the toolchain's own (start-up)" ),
     LEFT( "__gmon_start__", "the toolchain's own (start-up)" ),
     LEFT( "_ITM_deregisterTMCloneTable", "the toolchain's own (start-up)" ),
     LEFT( "_ITM_registerTMCloneTable", "the toolchain's own (start-up)" ),
     LEFT( "__cxa_begin_cleanup", "the toolchain's own (unwinding on Arm)" ),
     LEFT( "__cxa_call_unexpected", "the toolchain's own (unwinding on Arm)" ),
     LEFT( "__cxa_type_match", "the toolchain's own (unwinding on Arm)" ),
     LEFT( "__gnu_Unwind_Find_exidx", "the toolchain's own (unwinding on Arm)" ),
     LEFT( "abort", "the toolchain's own (unwinding on Arm)" ),
};

#define NIMPORTS (sizeof(imports) / sizeof(imports[0]))
// The flags are indexed by row, so a table that outgrows them has to stop the build.
_Static_assert( NIMPORTS <= sizeof(C.bound), "one bound flag per row" );

const KhcImport *khc_imports( size_t *count )
{
     if (count)
          *count = NIMPORTS;
     return imports;
}

// Exact names are tried first, then the prefixes: __asan_report_load4 gets the shared runtime row.
// Null means that the import is in neither list, which lets a caller notice one that has not been
// classified.
const KhcImport *khc_import( const char *name )
{
     /* Sanitizer builds add their runtime's calls, armhf its EABI helpers. */
     static const KhcImport runtime = { "", NULL, NULL, "a sanitizer runtime's or the Arm EABI's helper" };
     static const char *const prefixes[] = { "__asan", "__ubsan", "__tsan", "__sanitizer", "__aeabi_" };

     if (!name)
          return NULL;
     for (size_t i = 0; i < NIMPORTS; i++)
          if (!strcmp( imports[i].name, name ))
               return &imports[i];
     for (size_t i = 0; i < sizeof(prefixes) / sizeof(prefixes[0]); i++)
          if (!strncmp( name, prefixes[i], strlen( prefixes[i] ) ))
               return &runtime;
     return NULL;
}

// each may be null when only the count is wanted. Names come in table order.
size_t khc_bound_imports( void (*each)( void *ctx, const char *name ), void *ctx )
{
     size_t n = 0;
     for (size_t i = 0; i < NIMPORTS; i++)
          if (C.bound[i]) {
               if (each)
                    each( ctx, imports[i].name );
               n++;
          }
     return n;
}

/* ========================================================================
 * The module
 * ======================================================================== */

int khc_load( const char *path, KhcPace pace, DirectModuleDir *directory, char *err, size_t errlen )
{
     static const KhcSettings defaults = KHC_DEFAULT_SETTINGS;
     const DirectModuleEntry *entry = NULL;
     void                    *handle;

     if (!path)
          path = "";
     if (C.handle) {
          snprintf( err, errlen, "%s: a module is already loaded", path );
          return -1;
     }
     // What an earlier load left behind is reset before the new module is loaded. The hooks are
     // not touched, so those set earlier stay in force.
     lock();
     C.pace         = pace;
     C.clock_us     = KHC_EPOCH_US;
     C.set          = defaults;
     C.ini[0]       = '\0';
     C.ini_too_long = 0;
     C.ini_fd       = -1;
     memset( &C.n, 0, sizeof(C.n) );
     SET( sleeping, 0 );
     memset( C.bound, 0, sizeof(C.bound) );
     unlock();
     // Called with the lock released, because it takes the lock itself.
     khc_release_pipe_writers();
     while (sem_trywait( &C.release ) == 0)
          ;

     handle = kyv_module_load( path, directory, &entry, err, errlen );
     if (!handle)
          return -1;

     for (size_t i = 0; i < NIMPORTS; i++) {
          // The slots belong to the loaded object, so they can be rewritten only after the load. A
          // row without a function for this pace is skipped and counts as 0 slots.
          void *fn = pace == KHC_PACE_STEPPED ? imports[i].stepped : imports[i].real;
          const int slots = fn ? khc_patch_import( handle, imports[i].name, fn ) : 0;
          if (pace == KHC_PACE_STEPPED && slots == 0 && !strcmp( imports[i].name, "usleep" )) {
               dlclose( handle );
               snprintf( err, errlen, "%s: does not import usleep, its polling loop cannot be stepped", path );
               return -1;
          }
          // A replacement for a name the module does not import writes no slot and so does not
          // count as bound.
          C.bound[i] = slots > 0;
     }

     lock();
     // Published last, so khc_module_handle() does not show a module whose slots are only partly
     // rewritten.
     C.handle = handle;
     C.entry  = entry;
     khc_exports_of( handle, &C.exports );
     unlock();
     return 0;
}

int khc_unload( DirectModuleDir *directory )
{
     void *handle;

     lock();
     // The state forgets the module first and the unload runs unlocked, so module code that runs
     // during it can still call the replaced functions, which take the lock.
     handle   = C.handle;
     C.handle = NULL;
     C.entry  = NULL;
     memset( &C.exports, 0, sizeof(C.exports) );
     free_trampolines();
     unlock();
     return kyv_module_unload( handle, directory );
}

void *khc_module_handle( void )
{
     void *h;
     lock();
     h = C.handle;
     unlock();
     return h;
}

const DirectModuleEntry *khc_module_entry( void )
{
     const DirectModuleEntry *e;
     lock();
     e = C.entry;
     unlock();
     return e;
}

const KhcExports *khc_exports( void )
{
     // The pointer leads to the core's own copy, which khc_unload() zeroes, so it must not be used
     // beyond the unload.
     return khc_module_handle() ? &C.exports : NULL;
}

void *khc_lookup( const char *name )
{
     void *h = khc_module_handle();
     return h && name ? dlsym( h, name ) : NULL;
}

KhcPace khc_pace( void )
{
     return C.pace;
}

/* ========================================================================
 * Stepping and the clock
 * ======================================================================== */

void khc_device_opening( void )
{
     lock();
     C.n.sleeps_begun = 0;
     SET( sleeping, 0 );
     // With a thread still running, a post may be one it has yet to take, so the semaphore is
     // drained only when none is left.
     if (GET( running ) == 0)
          while (sem_trywait( &C.release ) == 0)
               ;
     unlock();
}

int khc_step( unsigned n )
{
     int r;
     // In real pace no sleep waits on the semaphore, so a post would only be left behind.
     if (C.pace != KHC_PACE_STEPPED)
          return -1;
     lock();
     r = step_locked( n );
     unlock();
     return r;
}

int khc_wait_sleeping( void )
{
     int r;
     lock();
     // Answers 0 on a time-out, and at once when no thread is running.
     r = wait_until( sleeping_or_none, NULL ) && GET( sleeping );
     unlock();
     return r;
}

int khc_thread_sleeping( void )
{
     int r;
     lock();
     r = GET( sleeping );
     unlock();
     return r;
}

void khc_device_closed( void )
{
     SET( sleeping, 0 );
}

uint64_t khc_now_us( void )
{
     uint64_t t;
     if (C.pace != KHC_PACE_STEPPED)
          return real_time_us();
     lock();
     t = C.clock_us;
     unlock();
     return t;
}

void khc_set_time_us( uint64_t t )
{
     lock();
     // Any value is taken, earlier ones included. A sleep parked at this moment adds its interval
     // to the new value once it is released.
     C.clock_us = t;
     unlock();
}

void khc_advance_us( int64_t dt )
{
     lock();
     // A negative dt moves the clock back through unsigned wrap-around: -5 adds 2^64 - 5, so 1000
     // becomes 995.
     C.clock_us += (uint64_t) dt;
     unlock();
}

/* ========================================================================
 * Settings, faults, observation
 * ======================================================================== */

KhcSettings khc_settings( void )
{
     KhcSettings s;
     lock();
     // Once khc_set_settings() has run, ini_path in the copy points at the core's own buffer and
     // so shows later changes of the path.
     s = C.set;
     unlock();
     return s;
}

int khc_set_settings( const KhcSettings *s )
{
     const char  *path = s->ini_path ? s->ini_path : "";
     const size_t n    = strlen( path );
     lock();
     C.set          = *s;
     // The terminator needs a byte, so 4095 characters fit and 4096 do not. A path that is too
     // long makes the call answer -1, yet the other settings are in force.
     C.ini_too_long = n >= sizeof(C.ini);
     // The regions may overlap, hence memmove: a caller that edits a copy from khc_settings()
     // hands C.ini itself back as the path.
     if (!C.ini_too_long)
          memmove( C.ini, path, n + 1 );
     // Redirected to the core's copy, so the caller's string need not outlive this call.
     C.set.ini_path = C.ini;
     wake();
     unlock();
     return n >= sizeof(C.ini) ? -1 : 0;
}

unsigned khc_release_pipe_writers( void )
{
     int      fds[KHC_MAX_HELD_PIPES];
     unsigned n;

     lock();
     // The list is taken over and emptied under the lock and closed outside it, so two calls at
     // once cannot close the same descriptor twice.
     n = C.nheld;
     memcpy( fds, C.held, n * sizeof(int) );
     C.nheld = 0;
     unlock();
     for (unsigned i = 0; i < n; i++)
          close( fds[i] );
     return n;
}

void khc_set_hooks( const KhcHooks *hooks, void *ctx )
{
     static const KhcHooks none = { NULL, NULL, NULL, NULL };
     // Hooks and context change together, so hooks() cannot pair a function with the wrong
     // context. A call that has already copied the old pair may still use it, so the old context
     // has to stay valid until such calls end.
     lock();
     C.hooks     = hooks ? *hooks : none;
     C.hooks_ctx = ctx;
     unlock();
}

KhcCounters khc_counters( void )
{
     KhcCounters c;
     // Read in one locked stretch, so the values belong to the same moment.
     lock();
     c.threads_running = GET( running );
     c.sleeps_begun    = C.n.sleeps_begun;
     c.clock_reads     = C.n.clock_reads;
     c.callocs         = C.n.callocs;
     c.frees           = C.n.frees;
     c.cancels         = C.n.cancels;
     unlock();
     return c;
}

int khc_wait_cancels( unsigned n )
{
     int r;
     lock();
     // Cancels made since the load count, earlier ones included, so the wait may end at once; n of
     // 0 is always reached.
     r = wait_until( cancels_reached, &n );
     unlock();
     return r;
}
