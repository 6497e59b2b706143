/*
 * host_core.c - the module's loader, its rebound imports, the stepped clock
 * and sleep, the thread start and the path redirect (see host_core.h).
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "host_core.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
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

#include <direct/list.h>
#include <direct/messages.h>
#include <direct/thread.h>
#include <iniparser.h>

#define KHC_MAX_HELD_PIPES 256
#define KHC_MAX_PATH       4096

/* One polling thread started through the core.  Kept until the module is
   unloaded with no polling thread left: a cancelled thread's clean-up never
   frees what its creator may still read. */
typedef struct Trampoline {
     struct Trampoline   *next;
     DirectThreadMainFunc main;
     void                *arg;
     int                  started;
     int                  tid;
} Trampoline;

static struct {
     pthread_mutex_t         m;
     pthread_cond_t          cv;
     sem_t                   release;

     /* the module */
     void                   *handle;
     const DirectModuleEntry *entry;
     KhcExports              exports;
     KhcPace                 pace;
     unsigned char           bound[80];   /* per table row: this load wrote a slot */

     /* stepping and the clock */
     int                     sleeping;
     uint64_t                sleeps_begun;
     unsigned                running;
     uint64_t                clock_us;
     unsigned                timeout_ms;
     unsigned                cycles_in_create;

     /* settings and faults */
     char                    ini[KHC_MAX_PATH];
     int                     ini_too_long;
     int                     long_bits;
     int                     no_time64;
     int                     fail_clock;
     int                     proc_hidden;
     int                     no_memory_files;
     int                     hold_pipe_writers;
     int                     held[KHC_MAX_HELD_PIPES];
     unsigned                nheld;
     unsigned                fail_calloc;
     unsigned                fail_thread;

     /* counters */
     unsigned                clock_reads;
     unsigned                callocs;
     unsigned                frees;
     unsigned                cancels;

     KhcHooks                hooks;
     void                   *hooks_ctx;

     Trampoline             *trampolines;
} C = { .m = PTHREAD_MUTEX_INITIALIZER, .clock_us = KHC_EPOCH_US, .timeout_ms = 10000 };

static void lock( void )   { pthread_mutex_lock( &C.m ); }
static void unlock( void ) { pthread_mutex_unlock( &C.m ); }
static void wake( void )   { pthread_cond_broadcast( &C.cv ); }

/* One setting or counter of the core, written or read under the lock (a
   write wakes every waiter, whose condition may now hold). */
#define SETTER( type, fn, field ) \
     void fn( type v_ ) { lock(); C.field = v_; wake(); unlock(); }
#define GETTER( type, fn, field ) \
     type fn( void ) { type v_; lock(); v_ = C.field; unlock(); return v_; }

/* The two fields a polling thread's cancellation clean-up writes are read
   and written whole, also under the lock: tools that follow locks lose
   sight of the one taken while a cancelled thread unwinds. */
#define GET( field )      __atomic_load_n( &C.field, __ATOMIC_SEQ_CST )
#define SET( field, v )   __atomic_store_n( &C.field, (v), __ATOMIC_SEQ_CST )

/* The hooks in force and their context, read under the lock. */
static KhcHooks hooks( void **ctx )
{
     KhcHooks h;
     lock();
     h    = C.hooks;
     *ctx = C.hooks_ctx;
     unlock();
     return h;
}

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
     until.tv_sec  += C.timeout_ms / 1000;
     until.tv_nsec += (long) (C.timeout_ms % 1000) * 1000000L;
     if (until.tv_nsec >= 1000000000L) {
          until.tv_sec++;
          until.tv_nsec -= 1000000000L;
     }
     while (!pred( arg )) {
          const int rc = pthread_cond_timedwait( &C.cv, &C.m, &until );
          if (rc == ETIMEDOUT || rc == EINVAL)
               return pred( arg );
     }
     return 1;
}

static int sleeping_or_none( void *arg ) { (void) arg; return GET( sleeping ) || GET( running ) == 0; }
static int slept_again( void *arg )      { return C.sleeps_begun >= *(uint64_t *) arg || GET( running ) == 0; }
static int started( void *arg )          { return ((Trampoline *) arg)->started; }
static int cancels_reached( void *arg )  { return C.cancels >= *(unsigned *) arg; }

/* n whole cycles, the lock held (released while the thread runs). */
static int step_locked( unsigned n )
{
     for (unsigned i = 0; i < n; i++) {
          uint64_t target;
          if (!GET( sleeping ) && (!wait_until( sleeping_or_none, NULL ) || !GET( sleeping )))
               return -1;
          target     = C.sleeps_begun + 1;
          SET( sleeping, 0 );
          sem_post( &C.release );
          if (!wait_until( slept_again, &target ) || C.sleeps_begun < target)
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
     if (h.sleep_begun)
          h.sleep_begun( ctx, (uint32_t) us );
     lock();
     C.sleeps_begun++;
     SET( sleeping, 1 );
     wake();
     unlock();
     /* The close cancels the thread here: no lock is held while it waits. */
     while (sem_wait( &C.release ) != 0 && errno == EINTR)
          ;
     lock();
     C.clock_us += us;
     unlock();
     return 0;
}

static int host_usleep_real( useconds_t us )
{
     lock();
     C.sleeps_begun++;
     unlock();
     return usleep( us );
}

/* The C library's gettimeofday on the virtual clock.  Where time_t has 32
   bits, from 2038-01-19 03:14:08 UTC on it fails with EOVERFLOW, as glibc's
   does; a failing read leaves the record as an unwritten one may be. */
static int host_gettimeofday( struct timeval *tv, void *tz )
{
     uint64_t t;
     int      err;

     lock();
     t   = C.clock_us;
     err = C.fail_clock ? EINVAL : 0;
     C.clock_reads++;
     unlock();
     if (!err && sizeof(time_t) < 8 && t / 1000000u > (uint64_t) INT32_MAX)
          err = EOVERFLOW;
     if (err) {
          if (tv)
               memset( tv, KHC_UNWRITTEN_TIME_FILL, sizeof(*tv) );
          errno = err;
          return -1;
     }
     if (tv) {
          tv->tv_sec  = (time_t) (t / 1000000u);
          tv->tv_usec = (suseconds_t) (t % 1000000u);
     }
     if (tz)
          memset( tz, 0, sizeof(struct timezone) );
     return 0;
}

/* The module's raw system calls.  The kernel's clock_gettime64 (where the
   module's time_t has 32 bits, its clock) answers the virtual clock in
   stepped pace; as an old kernel it and statx fail with ENOSYS; a failing
   clock fails with EINVAL.  Everything else goes to the kernel, with the
   six argument words as they came. */
static long host_syscall( long number, ... )
{
     va_list  ap;
     long     a[6];
     int      old_kernel, fail, stepped;
     uint64_t t;

     va_start( ap, number );
     for (int i = 0; i < 6; i++)
          a[i] = va_arg( ap, long );
     va_end( ap );
     lock();
     old_kernel = C.no_time64;
     fail       = C.fail_clock;
     stepped    = C.pace == KHC_PACE_STEPPED;
     t          = C.clock_us;
     unlock();
     (void) old_kernel; (void) fail; (void) stepped; (void) t;
#if defined(SYS_clock_gettime64)
     if (number == SYS_clock_gettime64 && a[0] == CLOCK_REALTIME) {
          int64_t *ts = (int64_t *) a[1];
          lock();
          C.clock_reads++;
          unlock();
          if (old_kernel) {
               errno = ENOSYS;
               return -1;
          }
          if (fail) {
               if (ts)
                    memset( ts, KHC_UNWRITTEN_TIME_FILL, 2 * sizeof(int64_t) );
               errno = EINVAL;
               return -1;
          }
          if (stepped && ts) {
               ts[0] = (int64_t) (t / 1000000u);
               ts[1] = (int64_t) (t % 1000000u) * 1000;
               return 0;
          }
     }
#endif
#if defined(SYS_statx)
     if (number == SYS_statx && old_kernel) {
          errno = ENOSYS;
          return -1;
     }
#endif
     return syscall( number, a[0], a[1], a[2], a[3], a[4], a[5] );
}

static void *host_calloc( size_t n, size_t size )
{
     int fail;
     lock();
     C.callocs++;
     fail = C.fail_calloc > 0;
     if (fail)
          C.fail_calloc--;
     unlock();
     if (fail) {
          errno = ENOMEM;
          return NULL;
     }
     return calloc( n, size );
}

static void host_free( void *p )
{
     lock();
     C.frees++;
     unlock();
     free( p );
}

static void trampoline_end( void *arg )
{
     (void) arg;
     lock();
     __atomic_sub_fetch( &C.running, 1, __ATOMIC_SEQ_CST );
     SET( sleeping, 0 );
     wake();
     unlock();
}

/* The trampolines of ended threads, freed; the lock is held. */
static void free_trampolines( void )
{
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

     lock();
     t->started = 1;
     t->tid     = (int) syscall( SYS_gettid );
     __atomic_add_fetch( &C.running, 1, __ATOMIC_SEQ_CST );
     wake();
     unlock();
     pthread_cleanup_push( trampoline_end, t );
     ret = t->main( thread, t->arg );
     pthread_cleanup_pop( 1 );
     return ret;
}

static DirectThread *host_direct_thread_create( DirectThreadType type, DirectThreadMainFunc main,
                                                void *arg, const char *name )
{
     KhcThreadCreate rec = { (int) type, name ? name : "", arg, 0, NULL, 0 };
     void           *ctx;
     const KhcHooks  h = hooks( &ctx );
     Trampoline     *t = NULL;
     DirectThread   *thread = NULL;
     int             fail;

     lock();
     fail = C.fail_thread > 0;
     if (fail)
          C.fail_thread--;
     unlock();
     if (!fail)
          t = calloc( 1, sizeof(*t) );
     if (t) {
          t->main = main;
          t->arg  = arg;
          lock();
          t->next       = C.trampolines;
          C.trampolines = t;
          unlock();
          thread = direct_thread_create( type, trampoline_main, t, name );
          lock();
          if (thread) {
               rec.created = 1;
               rec.handle  = thread;
               wait_until( started, t );
               rec.tid = t->tid;
               if (C.pace == KHC_PACE_STEPPED && C.cycles_in_create > 0 && wait_until( sleeping_or_none, NULL ) &&
                   GET( sleeping ))
                    step_locked( C.cycles_in_create );
          }
          unlock();
     }
     if (h.thread_created)
          h.thread_created( ctx, &rec );
     return thread;
}

static void host_direct_thread_cancel( DirectThread *thread )
{
     direct_thread_cancel( thread );
     lock();
     C.cancels++;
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
          if (vasprintf( &text, format, ap ) < 0)
               text = NULL;
          va_end( ap );
     }
     if (h.warning)
          print = h.warning( ctx, func, file, line, format, text ? text : "" );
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
     if (!path || strcmp( path, KHC_CONFIG_INI_PATH ))
          return path;
     lock();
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
     if (!path || strncmp( path, "/proc/", 6 ))
          return 0;
     lock();
     hidden = C.proc_hidden;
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
     if (fd >= 0 && path && !strcmp( path, KHC_CONFIG_INI_PATH ))
          config_hook( KHC_CONFIG_OPENED );
}

static dictionary *host_iniparser_load( const char *path )
{
     char buf[KHC_MAX_PATH];
     const char *to;
     config_hook( KHC_CONFIG_PARSING );
     if (proc_hidden_path( path ))
          return iniparser_load( "/nonexistent/proc" );
     to = redirect( path, buf );
     return iniparser_load( to ? to : "/nonexistent/too-long" );
}

/* iniparser 4.1's iniparser_getint() is (int) strtol( value, NULL, 0 ): the
   number saturates at the limits of the C library's long before the cut to
   int.  With long_bits 32 it reads as on the device, whose long has 32 bits;
   else as iniparser itself does here. */
static int host_iniparser_getint( const dictionary *d, const char *key, int notfound )
{
     const char *const absent = (const char *) -1;   /* iniparser's INI_INVALID_KEY */
     const char       *str;
     long long         v;
     int               bits;

     lock();
     bits = C.long_bits;
     unlock();
     if (bits != 32 || sizeof(long) * CHAR_BIT == 32)
          return iniparser_getint( d, key, notfound );
     str = iniparser_getstring( d, key, absent );
     if (str == absent)
          return notfound;
     if (!str)
          return iniparser_getint( d, key, notfound );
     v = strtoll( str, NULL, 0 );
     if (v > INT32_MAX)
          return INT32_MAX;
     if (v < INT32_MIN)
          return INT32_MIN;
     return (int) v;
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
     config_opened( path, fd );
     return fd;
}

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

static int host_memfd_create( const char *name, unsigned flags )
{
     int lacking;
     lock();
     lacking = C.no_memory_files;
     unlock();
     if (lacking) {
          errno = ENOSYS;
          return -1;
     }
     return memfd_create( name, flags );
}

static int host_pipe2( int fds[2], int flags )
{
     const int r = pipe2( fds, flags );
     if (r != 0)
          return r;
     lock();
     if (C.hold_pipe_writers && C.nheld < KHC_MAX_HELD_PIPES) {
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
#define STEPPED( name, fn, real, why ) { name, (void *) fn, (void *) real, why }
#define LEFT( name, why )            { name, NULL, NULL, why }

static const KhcImport imports[] = {
     STEPPED( "usleep", host_usleep_stepped, host_usleep_real,
              "the polling loop's sleep: stepped, or counted in real pace" ),
     STEPPED( "gettimeofday", host_gettimeofday, NULL, "the module's clock: the virtual one in stepped pace" ),
     STEPPED( "__gettimeofday64", host_gettimeofday, NULL, "the same, where time_t has 64 bits on a 32-bit ISA" ),
     BOTH( "syscall", host_syscall, "clock_gettime64 and statx, as the kernel answers them" ),
     BOTH( "calloc", host_calloc, "the open's allocation: counted, and failed on request" ),
     BOTH( "free", host_free, "the close's release: counted" ),
     BOTH( "direct_thread_create", host_direct_thread_create, "the polling thread's start: followed, failed on request" ),
     BOTH( "direct_thread_cancel", host_direct_thread_cancel, "the close's cancel: counted" ),
     BOTH( "direct_messages_warn", host_direct_messages_warn, "the module's warning: recorded" ),
     BOTH( "iniparser_load", host_iniparser_load, "the configuration file's parse: redirected" ),
     BOTH( "iniparser_getint", host_iniparser_getint, "numbers of the configuration read as the device's long" ),
     BOTH( "fopen", host_fopen, "the configuration file's open: redirected" ),
     BOTH( "fopen64", host_fopen64, "the same, large-file form" ),
     BOTH( "open", host_open, "the configuration file's open: redirected, /proc hidden on request" ),
     BOTH( "open64", host_open64, "the same, large-file form" ),
     BOTH( "memfd_create", host_memfd_create, "refused on request, as by a kernel before 3.17" ),
     BOTH( "pipe2", host_pipe2, "its write end held on request, as by a forked child" ),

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
     LEFT( "read", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "write", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "close", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "lseek", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "lseek64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fstat", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fstat64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "__fstat64_time64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fcntl", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "fcntl64", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "poll", "a descriptor the module opened itself, through the bound open" ),
     LEFT( "getrlimit", "the process's file-size limit, read" ),
     LEFT( "getrlimit64", "the process's file-size limit, read" ),
     LEFT( "isspace", "a pure function" ),
     LEFT( "memchr", "a pure function" ),
     LEFT( "memcpy", "a pure function" ),
     LEFT( "memset", "a pure function" ),
     LEFT( "strlen", "a pure function" ),
     LEFT( "strtol", "a pure function" ),
     LEFT( "snprintf", "a pure function" ),
     LEFT( "__snprintf_chk", "a pure function (the fortified snprintf)" ),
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
_Static_assert( NIMPORTS <= sizeof(C.bound), "one bound flag per row" );

const KhcImport *khc_imports( size_t *count )
{
     if (count)
          *count = NIMPORTS;
     return imports;
}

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
 * GOT rewriting
 * ======================================================================== */

#if __ELF_NATIVE_CLASS == 64
#define KHC_R_SYM(i)  ELF64_R_SYM(i)
#define KHC_R_TYPE(i) ELF64_R_TYPE(i)
#else
#define KHC_R_SYM(i)  ELF32_R_SYM(i)
#define KHC_R_TYPE(i) ELF32_R_TYPE(i)
#endif

static int slot_reloc( unsigned type )
{
#if defined(__x86_64__)
     return type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT;
#elif defined(__i386__)
     return type == R_386_JMP_SLOT || type == R_386_GLOB_DAT;
#elif defined(__arm__)
     return type == R_ARM_JUMP_SLOT || type == R_ARM_GLOB_DAT;
#elif defined(__aarch64__)
     return type == R_AARCH64_JUMP_SLOT || type == R_AARCH64_GLOB_DAT;
#else
#error "host core: GOT relocation types of this architecture are not known"
#endif
}

typedef struct {
     ElfW(Addr)       base;
     const ElfW(Dyn) *dyn;
     ElfW(Addr)       start, end;   /* PT_GNU_RELRO */
} Relro;

static int find_relro( struct dl_phdr_info *info, size_t size, void *data )
{
     Relro *r    = data;
     int    ours = 0;

     (void) size;
     if (info->dlpi_addr != r->base)
          return 0;
     for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr) *p = &info->dlpi_phdr[i];
          if (p->p_type == PT_DYNAMIC && info->dlpi_addr + p->p_vaddr == (ElfW(Addr)) r->dyn)
               ours = 1;
     }
     if (!ours)
          return 0;
     for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr) *p = &info->dlpi_phdr[i];
          if (p->p_type == PT_GNU_RELRO) {
               r->start = info->dlpi_addr + p->p_vaddr;
               r->end   = r->start + p->p_memsz;
          }
     }
     return 1;
}

/* One slot written, writable for the write; read-only again after it when
   it lies in the object's RELRO part (the module is linked -z relro -z now). */
static int write_slot( void **slot, void *value, const Relro *relro )
{
     const long      page  = sysconf( _SC_PAGESIZE );
     const uintptr_t addr  = (uintptr_t) slot;
     const uintptr_t first = addr & ~(uintptr_t) (page - 1);
     const uintptr_t last  = (addr + sizeof(void *) - 1) & ~(uintptr_t) (page - 1);
     const size_t    len   = last - first + (size_t) page;

     if (mprotect( (void *) first, len, PROT_READ | PROT_WRITE ))
          return 0;
     __atomic_store_n( slot, value, __ATOMIC_SEQ_CST );
     if (relro->start <= addr && addr < relro->end)
          mprotect( (void *) first, len, PROT_READ );
     return 1;
}

typedef void (*RelocVisitor)( void *ctx, const ElfW(Sym) *sym, const char *name, unsigned type, void **where,
                              const Relro *relro );

/* Every relocation of a loaded object that refers to a symbol. */
static int walk_relocations( void *dl_handle, RelocVisitor visit, void *ctx )
{
     struct link_map *lm = NULL;
     const ElfW(Sym) *symtab = NULL;
     const char      *strtab = NULL;
     ElfW(Addr)       base, jmprel = 0, rela = 0, rel = 0;
     size_t           pltrelsz = 0, relasz = 0, relsz = 0;
     size_t           relaent = sizeof(ElfW(Rela)), relent = sizeof(ElfW(Rel));
     long             pltrel = 0;
     Relro            relro;

     if (!dl_handle || dlinfo( dl_handle, RTLD_DI_LINKMAP, &lm ) || !lm)
          return 0;
     base = lm->l_addr;
     /* The loader relocates the d_ptr values of the dynamic section in place
        on most targets; an offset below the load address is not yet. */
#define PTR(p) ((p) < base ? (p) + base : (p))
     for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; d++) {
          switch (d->d_tag) {
               case DT_SYMTAB:   symtab   = (const ElfW(Sym) *) PTR( d->d_un.d_ptr ); break;
               case DT_STRTAB:   strtab   = (const char *) PTR( d->d_un.d_ptr ); break;
               case DT_JMPREL:   jmprel   = PTR( d->d_un.d_ptr ); break;
               case DT_PLTRELSZ: pltrelsz = d->d_un.d_val; break;
               case DT_PLTREL:   pltrel   = (long) d->d_un.d_val; break;
               case DT_RELA:     rela     = PTR( d->d_un.d_ptr ); break;
               case DT_RELASZ:   relasz   = d->d_un.d_val; break;
               case DT_RELAENT:  relaent  = d->d_un.d_val; break;
               case DT_REL:      rel      = PTR( d->d_un.d_ptr ); break;
               case DT_RELSZ:    relsz    = d->d_un.d_val; break;
               case DT_RELENT:   relent   = d->d_un.d_val; break;
               default: break;
          }
     }
#undef PTR
     if (!symtab || !strtab)
          return 0;

     relro.base  = base;
     relro.dyn   = lm->l_ld;
     relro.start = relro.end = 0;
     dl_iterate_phdr( find_relro, &relro );

#define CONSIDER( r )                                                                           \
     do {                                                                                        \
          const size_t s_ = KHC_R_SYM( (r)->r_info );                                             \
          if (s_)                                                                                 \
               visit( ctx, &symtab[s_], strtab + symtab[s_].st_name, (unsigned) KHC_R_TYPE( (r)->r_info ), \
                      (void **) (base + (r)->r_offset), &relro );                                  \
     } while (0)
#define WALK( type, table, size, ent )                                                           \
     do {                                                                                        \
          if ((table) && (ent))                                                                   \
               for (size_t o_ = 0; o_ + sizeof(type) <= (size); o_ += (ent))                      \
                    CONSIDER( (const type *) ((table) + o_) );                                   \
     } while (0)

     if (pltrel == DT_RELA)
          WALK( ElfW(Rela), jmprel, pltrelsz, relaent );
     else if (pltrel == DT_REL)
          WALK( ElfW(Rel), jmprel, pltrelsz, relent );
     WALK( ElfW(Rela), rela, relasz, relaent );
     WALK( ElfW(Rel), rel, relsz, relent );
#undef WALK
#undef CONSIDER
     return 1;
}

typedef struct {
     const char *name;
     void       *replacement;
     int         written;
} Patch;

static void patch_one( void *ctx, const ElfW(Sym) *sym, const char *name, unsigned type, void **where,
                       const Relro *relro )
{
     Patch *p = ctx;
     (void) sym;
     if (slot_reloc( type ) && !strcmp( name, p->name ) && write_slot( where, p->replacement, relro ))
          p->written++;
}

int khc_patch_import( void *dl_handle, const char *name, void *replacement )
{
     Patch p = { name, replacement, 0 };
     if (!name)
          return 0;
     walk_relocations( dl_handle, patch_one, &p );
     return p.written;
}

typedef struct {
     void (*each)( void *, const char * );
     void *ctx;
} Names;

static void name_one( void *ctx, const ElfW(Sym) *sym, const char *name, unsigned type, void **where,
                      const Relro *relro )
{
     Names *n = ctx;
     (void) type; (void) where; (void) relro;
     if (sym->st_shndx == SHN_UNDEF && *name)
          n->each( n->ctx, name );
}

int khc_imported_names( void *dl_handle, void (*each)( void *ctx, const char *name ), void *ctx )
{
     Names n = { each, ctx };
     return each ? walk_relocations( dl_handle, name_one, &n ) : 0;
}

/* ========================================================================
 * The module
 * ======================================================================== */

int khc_exports_of( void *h, KhcExports *x )
{
     memset( x, 0, sizeof(*x) );
     if (!h)
          return 0;
#define LOOK( field, name ) *(void **) &x->field = dlsym( h, name )
     LOOK( ctor, "directfb_keypad_input_ctor" );
     LOOK( dtor, "directfb_keypad_input_dtor" );
     LOOK( set_keypad_conf, "driver_set_keypad_conf" );
     LOOK( load_multi_func_key_info, "keypad_LoadMultiFuncKeyInfo" );
     LOOK( multi_func_key_ctrl, "keypad_MultiFuncKey_Ctrl" );
     LOOK( bMultiFuncKeyHandling, "bMultiFuncKeyHandling" );
     LOOK( u64BeginTime, "u64BeginTime" );
     LOOK( u64ElapsedTime, "u64ElapsedTime" );
     LOOK( u64CurrentTime, "u64CurrentTime" );
     LOOK( preRepeat, "preRepeat" );
#undef LOOK
     return x->ctor && x->dtor && x->set_keypad_conf && x->load_multi_func_key_info && x->multi_func_key_ctrl &&
            x->bMultiFuncKeyHandling && x->u64BeginTime && x->u64ElapsedTime && x->u64CurrentTime && x->preRepeat;
}

static int complete( const KhcExports *x )
{
     return x && x->bMultiFuncKeyHandling && x->u64BeginTime && x->u64ElapsedTime && x->u64CurrentTime &&
            x->preRepeat;
}

KeypadTimingSnapshot khc_read_timing( const KhcExports *x )
{
     KeypadTimingSnapshot t = { 0, 0, 0, 0, 0 };
     if (!complete( x ))
          return t;
     t.handling   = __atomic_load_n( x->bMultiFuncKeyHandling, __ATOMIC_SEQ_CST );
     t.begin      = __atomic_load_n( x->u64BeginTime, __ATOMIC_SEQ_CST );
     t.elapsed    = __atomic_load_n( x->u64ElapsedTime, __ATOMIC_SEQ_CST );
     t.current    = __atomic_load_n( x->u64CurrentTime, __ATOMIC_SEQ_CST );
     t.pre_repeat = __atomic_load_n( x->preRepeat, __ATOMIC_SEQ_CST );
     return t;
}

void khc_write_timing( const KhcExports *x, const KeypadTimingSnapshot *t )
{
     if (!complete( x ) || !t)
          return;
     __atomic_store_n( x->bMultiFuncKeyHandling, t->handling, __ATOMIC_SEQ_CST );
     __atomic_store_n( x->u64BeginTime, t->begin, __ATOMIC_SEQ_CST );
     __atomic_store_n( x->u64ElapsedTime, t->elapsed, __ATOMIC_SEQ_CST );
     __atomic_store_n( x->u64CurrentTime, t->current, __ATOMIC_SEQ_CST );
     __atomic_store_n( x->preRepeat, t->pre_repeat, __ATOMIC_SEQ_CST );
}

/* The "keypad_input" entry in `directory`: with usable_only, only one that
   is loaded, enabled and has functions. */
static const DirectModuleEntry *find_entry( DirectModuleDir *directory, int usable_only )
{
     for (DirectLink *l = directory ? directory->entries : NULL; l; l = l->next) {
          const DirectModuleEntry *e = (const DirectModuleEntry *) l;
          if (!e->name || strcmp( e->name, KHC_MODULE_NAME ))
               continue;
          if (usable_only && (!e->loaded || e->disabled || !e->funcs))
               continue;
          return e;
     }
     return NULL;
}

int khc_load( const char *path, KhcPace pace, DirectModuleDir *directory, char *err, size_t errlen )
{
     const DirectModuleEntry *before, *entry;
     void                    *handle;

     if (!path)
          path = "";
     if (C.handle) {
          snprintf( err, errlen, "%s: a module is already loaded", path );
          return -1;
     }
     lock();
     C.pace             = pace;
     C.clock_us         = KHC_EPOCH_US;
     C.no_time64        = C.fail_clock = 0;
     C.clock_reads      = 0;
     C.sleeps_begun     = 0;
     SET( sleeping, 0 );
     C.callocs          = C.frees = 0;
     C.fail_calloc      = C.fail_thread = 0;
     C.cycles_in_create = 0;
     C.cancels          = 0;
     C.proc_hidden      = 0;
     C.no_memory_files  = 0;
     C.hold_pipe_writers = 0;
     memset( C.bound, 0, sizeof(C.bound) );
     unlock();
     khc_release_pipe_writers();
     while (sem_trywait( &C.release ) == 0)
          ;

     before = find_entry( directory, 0 );
     handle = dlopen( path, RTLD_NOW );
     if (!handle) {
          const char *e = dlerror();
          if (e)
               snprintf( err, errlen, "%s", e );
          else
               snprintf( err, errlen, "%s: dlopen failed", path );
          return -1;
     }
     entry = find_entry( directory, 1 );
     if (!entry || entry == before) {
          const DirectModuleEntry *any = find_entry( directory, 0 );
          dlclose( handle );
          if (any && any != before)
               snprintf( err, errlen, "%s: \"" KHC_MODULE_NAME "\" registered but is disabled (ABI other than %d?) "
                         "or has no functions", path, (int) (directory ? directory->abi_version : 0) );
          else
               snprintf( err, errlen, "%s: registered no usable \"" KHC_MODULE_NAME "\" input driver", path );
          return -1;
     }

     for (size_t i = 0; i < NIMPORTS; i++) {
          void *fn = pace == KHC_PACE_STEPPED ? imports[i].stepped : imports[i].real;
          const int slots = fn ? khc_patch_import( handle, imports[i].name, fn ) : 0;
          if (pace == KHC_PACE_STEPPED && slots == 0 && !strcmp( imports[i].name, "usleep" )) {
               dlclose( handle );
               snprintf( err, errlen, "%s: does not import usleep, its polling loop cannot be stepped", path );
               return -1;
          }
          C.bound[i] = slots > 0;
     }

     lock();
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
     handle   = C.handle;
     C.handle = NULL;
     C.entry  = NULL;
     memset( &C.exports, 0, sizeof(C.exports) );
     free_trampolines();
     unlock();
     if (!handle)
          return 0;
     dlclose( handle );
     return find_entry( directory, 0 ) ? -1 : 0;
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
     C.sleeps_begun = 0;
     SET( sleeping, 0 );
     if (GET( running ) == 0)
          while (sem_trywait( &C.release ) == 0)
               ;
     unlock();
}

int khc_step( unsigned n )
{
     int r;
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

void khc_advance_us( int64_t dt )
{
     lock();
     C.clock_us += (uint64_t) dt;
     unlock();
}

/* ========================================================================
 * Settings, faults, observation
 * ======================================================================== */

int khc_set_ini_path( const char *path )
{
     const size_t n = path ? strlen( path ) : 0;
     lock();
     C.ini_too_long = n >= sizeof(C.ini);
     if (!C.ini_too_long)
          memcpy( C.ini, path ? path : "", n + 1 );
     unlock();
     return n >= sizeof(C.ini) ? -1 : 0;
}

SETTER( int, khc_set_long_bits, long_bits )
SETTER( int, khc_kernel_without_time64, no_time64 )
SETTER( int, khc_fail_clock_reads, fail_clock )
SETTER( int, khc_hide_proc, proc_hidden )
SETTER( int, khc_lack_memory_files, no_memory_files )
SETTER( int, khc_hold_pipe_writers, hold_pipe_writers )
SETTER( unsigned, khc_fail_next_calloc, fail_calloc )
SETTER( unsigned, khc_fail_next_thread_create, fail_thread )
SETTER( unsigned, khc_cycles_during_thread_create, cycles_in_create )
SETTER( unsigned, khc_set_timeout_ms, timeout_ms )
SETTER( uint64_t, khc_set_time_us, clock_us )

unsigned khc_release_pipe_writers( void )
{
     int      fds[KHC_MAX_HELD_PIPES];
     unsigned n;

     lock();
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
     lock();
     C.hooks     = hooks ? *hooks : none;
     C.hooks_ctx = ctx;
     unlock();
}

GETTER( unsigned, khc_clock_reads, clock_reads )
GETTER( unsigned, khc_callocs, callocs )
GETTER( unsigned, khc_frees, frees )
GETTER( unsigned, khc_cancels, cancels )
GETTER( uint64_t, khc_sleeps_begun, sleeps_begun )

unsigned khc_threads_running( void )
{
     return GET( running );
}

int khc_wait_cancels( unsigned n )
{
     int r;
     lock();
     r = wait_until( cancels_reached, &n );
     unlock();
     return r;
}
