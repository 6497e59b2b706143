/*
 * devhost.c - the device-side host of the keypad module (see devhost.h).
 *
 * Everything here runs in the bridge's second link namespace, with that
 * namespace's own copies of libc, libdirect, iniparser and the SAR library.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "devhost.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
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
#include <direct/modules.h>
#include <direct/thread.h>
#include <iniparser.h>

#include <core/input.h>
#include <misc/conf.h>

#include "kyvorkeypad.h"
#include "drvSAR.h"

/* ---- what the device's DirectFB defines for its input drivers ---- */

static DFBConfig g_config = { NULL, 10000 };

DEFINE_MODULE_DIRECTORY( dfb_input_modules, "inputdrivers", DFB_INPUT_DRIVER_ABI_VERSION );
/* Not static, because the module looks this name up. The pointer itself stays put;
   api_set_config() rewrites the fields behind it. */
DFBConfig *dfb_config = &g_config;

struct __DFB_CoreInputDevice {
     KdhDispatch dispatch;
     void       *ctx;
};

/* ---- state ---- */

#define KDH_EPOCH_US (1767225600ull * 1000000ull)   /* 2026-01-01T00:00:00Z */
#define KDH_MAX_READS 8192

static struct {
     pthread_mutex_t         m;
     pthread_cond_t          cv;
     sem_t                   release;

     void                   *handle;
     const InputDriverFuncs *funcs;
     void (*set_keypad_conf)( KeypadKeymapFunc, uint32_t );
     int  pace;
     int  sar;
     char ini[4096];

     CoreInputDevice         device;
     /* Set only after OpenDevice has succeeded; it allows one open at a time and tells whether
        driver_data may be used. */
     int                     open;
     void                   *driver_data;

     /* Two tables, so that a change to the running driver through api_set_conf() leaves the values
        kept for the next open alone. */
     int32_t                 config_symbols[256];
     int32_t                 run_symbols[256];

     int                     sleeping;
     uint64_t                sleeps_begun;
     uint64_t                clock_us;
     unsigned                running;
     uint64_t                events;
     int                     fault;

     KdhRead                 reads[KDH_MAX_READS];
     size_t                  nreads;
} H = { .m = PTHREAD_MUTEX_INITIALIZER, .cv = PTHREAD_COND_INITIALIZER };

static void lock( void )   { pthread_mutex_lock( &H.m ); }
static void unlock( void ) { pthread_mutex_unlock( &H.m ); }

static uint64_t mono_ns( void )
{
     struct timespec ts;
     clock_gettime( CLOCK_MONOTONIC, &ts );
     return (uint64_t) ts.tv_sec * 1000000000u + (uint64_t) ts.tv_nsec;
}

/* Waits on the condition until pred() holds or timeout_ms pass; the lock is held. */
static int wait_until( int (*pred)( void * ), void *arg, unsigned timeout_ms )
{
     struct timespec until;
     /* The wait's deadline on the monotonic clock where the C library can
        wait on it: the wall clock can be anywhere (past 2038 a 32-bit
        time_t's clock_gettime fails).  A clock that cannot be read ends the
        wait as a time-out, never as an endless or an unbounded wait. */
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
     const clockid_t clock = CLOCK_MONOTONIC;
#else
     const clockid_t clock = CLOCK_REALTIME;
#endif
     if (clock_gettime( clock, &until ) != 0)
          return pred( arg );
     until.tv_sec  += timeout_ms / 1000;
     until.tv_nsec += (long) (timeout_ms % 1000) * 1000000L;
     if (until.tv_nsec >= 1000000000L) {
          until.tv_sec++;
          until.tv_nsec -= 1000000000L;
     }
     while (!pred( arg )) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
          const int rc = pthread_cond_clockwait( &H.cv, &H.m, clock, &until );
#else
          const int rc = pthread_cond_timedwait( &H.cv, &H.m, &until );
#endif
          if (rc == ETIMEDOUT || rc == EINVAL)
               return pred( arg );
     }
     return 1;
}

/* ---- the key-symbol callbacks: a plain function over a table ---- */

static DFBInputDeviceKeySymbol symbol_of( const int32_t *table, int code )
{
     /* A code outside the table gives DIKS_NULL instead of an access beyond its 256 entries. */
     if (code < 0 || code > 255)
          return DIKS_NULL;
     /* Relaxed order is enough because each entry stands alone; the atomic load only has to keep a
        single symbol from being read half written. */
     return (DFBInputDeviceKeySymbol) __atomic_load_n( &table[code], __ATOMIC_RELAXED );
}

static DFBInputDeviceKeySymbol config_callback( int code ) { return symbol_of( H.config_symbols, code ); }
static DFBInputDeviceKeySymbol run_callback( int code )    { return symbol_of( H.run_symbols, code ); }

/* ---- the module's view of the world ---- */

static int host_usleep_stepped( useconds_t us )
{
     lock();
     H.sleeps_begun++;
     H.sleeping = 1;
     pthread_cond_broadcast( &H.cv );
     unlock();
     /* The close cancels the thread here. */
     while (sem_wait( &H.release ) != 0 && errno == EINTR)
          ;
     lock();
     H.clock_us += us;
     unlock();
     return 0;
}

static int host_usleep_real( useconds_t us )
{
     lock();
     H.sleeps_begun++;
     unlock();
     return usleep( us );
}

static int host_gettimeofday( struct timeval *tv, void *tz )
{
     uint64_t t;
     lock();
     t = H.clock_us;
     unlock();
     if (tv) {
          tv->tv_sec  = (time_t) (t / 1000000u);
          tv->tv_usec = (suseconds_t) (t % 1000000u);
     }
     if (tz)
          memset( tz, 0, sizeof(struct timezone) );
     return 0;
}

/* The module's raw system calls: where its time_t has 32 bits it reads the
   clock through clock_gettime64, which the stepped pace answers from the
   virtual clock; everything else goes to the kernel. */
static long host_syscall( long number, ... )
{
     va_list ap;
     long    a[6];
     int     i;

     va_start( ap, number );
     for (i = 0; i < 6; i++)
          a[i] = va_arg( ap, long );
     va_end( ap );
#if defined(SYS_clock_gettime64)
     if (number == SYS_clock_gettime64 && a[0] == CLOCK_REALTIME && a[1]) {
          int64_t *ts = (int64_t *) a[1];
          uint64_t t;
          lock();
          t = H.clock_us;
          unlock();
          ts[0] = (int64_t) (t / 1000000u);
          ts[1] = (int64_t) (t % 1000000u) * 1000;
          return 0;
     }
#endif
     return syscall( number, a[0], a[1], a[2], a[3], a[4], a[5] );
}

static void *host_calloc( size_t n, size_t size )
{
     int fail;
     lock();
     fail = H.fault == KDH_FAULT_CALLOC;
     if (fail)
          H.fault = KDH_FAULT_NONE;
     unlock();
     if (fail) {
          errno = ENOMEM;
          return NULL;
     }
     return calloc( n, size );
}

typedef struct {
     DirectThreadMainFunc main;
     void                *arg;
} Trampoline;

static void trampoline_end( void *arg )
{
     free( arg );
     lock();
     H.running--;
     H.sleeping = 0;
     pthread_cond_broadcast( &H.cv );
     unlock();
}

static void *trampoline_main( DirectThread *thread, void *arg )
{
     Trampoline *t = arg;
     void       *ret;

     pthread_cleanup_push( trampoline_end, t );
     ret = t->main( thread, t->arg );
     pthread_cleanup_pop( 1 );

     return ret;
}

static DirectThread *host_direct_thread_create( DirectThreadType type, DirectThreadMainFunc main,
                                                void *arg, const char *name )
{
     Trampoline   *t;
     DirectThread *thread;
     int           fail;

     lock();
     fail = H.fault == KDH_FAULT_THREAD;
     if (fail)
          H.fault = KDH_FAULT_NONE;
     unlock();
     if (fail)
          return NULL;

     t = calloc( 1, sizeof(*t) );
     if (!t)
          return NULL;
     t->main = main;
     t->arg  = arg;
     /* Counted from here, so that the thread runs for everyone once the open
        returns, whether or not it has been scheduled yet. */
     lock();
     H.running++;
     unlock();
     thread = direct_thread_create( type, trampoline_main, t, name );
     if (!thread) {
          free( t );
          lock();
          H.running--;
          pthread_cond_broadcast( &H.cv );
          unlock();
     }
     return thread;
}

static const char *redirect( const char *path )
{
     if (path && H.ini[0] && !strcmp( path, "/config/keypadCode.ini" ))
          return H.ini;
     return path;
}

static dictionary *host_iniparser_load( const char *path ) { return iniparser_load( redirect( path ) ); }
static FILE *host_fopen( const char *path, const char *mode ) { return fopen( redirect( path ), mode ); }

static int host_open( const char *path, int flags, ... )
{
     mode_t  mode = 0;
     va_list ap;
     va_start( ap, flags );
     if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
          mode = (mode_t) va_arg( ap, int );
     va_end( ap );
     return open( redirect( path ), flags, mode );
}

/* The feed's reads: the stand-in's queue, with the time of each key. */
typedef struct {
     int result, key, repeat;
} Outcome;

/* A ring whose head and tail count on without wrapping: tail - head is the number of waiting
   outcomes, and a position is taken modulo cap only when a slot is accessed. The idle outcome
   starts as result 0 with both bytes left as they are. */
static struct {
     pthread_mutex_t m;
     Outcome        *q;
     size_t          head, tail, cap;
     Outcome         idle;
} F = { .m = PTHREAD_MUTEX_INITIALIZER, .idle = { 0, -1, -1 } };

/* Stands in for the keypad read: hands out the oldest queued outcome, or the idle one, which is
   not used up and so repeats for as long as the queue is empty. */
static int feed_source( void *ctx, uint8_t *key, uint8_t *repeat )
{
     Outcome o;
     (void) ctx;
     pthread_mutex_lock( &F.m );
     o = F.idle;
     /* Also keeps the modulo below from dividing by zero, since cap is 0 until the first push,
        when head and tail are still equal. */
     if (F.head != F.tail) {
          o = F.q[F.head % F.cap];
          F.head++;
     }
     /* F.m is released before H.m is taken further down. No function here holds both, so the two
        locks cannot deadlock against each other. */
     pthread_mutex_unlock( &F.m );
     if (o.key >= 0)
          *key = (uint8_t) o.key;
     if (o.repeat >= 0)
          *repeat = (uint8_t) o.repeat;
     if (o.result == 1) {
          /* The time is taken before the lock, so that waiting for it does not count towards the
             latency measured from this read. */
          uint64_t now = mono_ns();
          lock();
          if (H.nreads < KDH_MAX_READS) {
               H.reads[H.nreads].read_ns = now;
               H.reads[H.nreads].key     = *key;
               H.nreads++;
          }
          unlock();
     }
     return o.result;
}

static void feed_push( int result, int key, int repeat )
{
     pthread_mutex_lock( &F.m );
     /* Full, or not yet allocated. The waiting outcomes move to the start of a doubled buffer and
        the counters are rebased, because position modulo cap changes with cap. With cap 1024, head
        1000 and tail 2024, position 1024 moves from slot 0 to slot 24, and head and tail become 0
        and 1024. */
     if (F.tail - F.head == F.cap) {
          size_t   cap = F.cap ? F.cap * 2 : 1024;
          Outcome *q   = malloc( cap * sizeof(*q) );
          if (q) {
               for (size_t i = F.head; i < F.tail; i++)
                    q[i - F.head] = F.q[i % F.cap];
               F.tail -= F.head;
               F.head  = 0;
               free( F.q );
               F.q   = q;
               F.cap = cap;
          }
     }
     /* Still false if the allocation failed; the new outcome is then dropped and the queue stays
        as it was. */
     if (F.tail - F.head < F.cap) {
          Outcome o = { result, key, repeat };
          F.q[F.tail % F.cap] = o;
          F.tail++;
     }
     pthread_mutex_unlock( &F.m );
}

static void feed_set_idle( int result, int key, int repeat )
{
     Outcome o = { result, key, repeat };
     pthread_mutex_lock( &F.m );
     F.idle = o;
     pthread_mutex_unlock( &F.m );
}

/* ---- GOT rewriting: point one import of the module at the host ---- */

#if __ELF_NATIVE_CLASS == 64
#define KDH_R_SYM(i)  ELF64_R_SYM(i)
#define KDH_R_TYPE(i) ELF64_R_TYPE(i)
#else
#define KDH_R_SYM(i)  ELF32_R_SYM(i)
#define KDH_R_TYPE(i) ELF32_R_TYPE(i)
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
#error "devhost: GOT relocation types of this architecture are not known"
#endif
}

static int write_slot( void **slot, void *value )
{
     long      page  = sysconf( _SC_PAGESIZE );
     uintptr_t addr  = (uintptr_t) slot;
     uintptr_t first = addr & ~(uintptr_t) (page - 1);
     /* The module is linked with -z relro -z now: its GOT is read-only after
        the load.  Writable for the write, read-only again after it. */
     if (mprotect( (void *) first, (size_t) page, PROT_READ | PROT_WRITE ))
          return 0;
     __atomic_store_n( slot, value, __ATOMIC_SEQ_CST );
     mprotect( (void *) first, (size_t) page, PROT_READ );
     return 1;
}

static int patch_import( void *handle, const char *name, void *replacement )
{
     struct link_map  *lm = NULL;
     const ElfW(Sym)  *symtab = NULL;
     const char       *strtab = NULL;
     ElfW(Addr)        jmprel = 0, rela = 0, rel = 0, base;
     size_t            pltrelsz = 0, relasz = 0, relsz = 0;
     long              pltrel = 0;
     int               written = 0;

     if (dlinfo( handle, RTLD_DI_LINKMAP, &lm ) || !lm)
          return 0;
     base = lm->l_addr;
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
               case DT_REL:      rel      = PTR( d->d_un.d_ptr ); break;
               case DT_RELSZ:    relsz    = d->d_un.d_val; break;
               default: break;
          }
     }
#undef PTR
     if (!symtab || !strtab)
          return 0;

#define CONSIDER(off, info)                                                            \
     do {                                                                              \
          size_t s_ = KDH_R_SYM( info );                                               \
          if (slot_reloc( (unsigned) KDH_R_TYPE( info ) ) && s_ &&                      \
              !strcmp( strtab + symtab[s_].st_name, name ) &&                          \
              write_slot( (void **) (base + (off)), replacement ))                     \
               written++;                                                              \
     } while (0)

     if (jmprel && pltrel == DT_RELA)
          for (size_t o = 0; o + sizeof(ElfW(Rela)) <= pltrelsz; o += sizeof(ElfW(Rela))) {
               const ElfW(Rela) *r = (const ElfW(Rela) *) (jmprel + o);
               CONSIDER( r->r_offset, r->r_info );
          }
     if (jmprel && pltrel == DT_REL)
          for (size_t o = 0; o + sizeof(ElfW(Rel)) <= pltrelsz; o += sizeof(ElfW(Rel))) {
               const ElfW(Rel) *r = (const ElfW(Rel) *) (jmprel + o);
               CONSIDER( r->r_offset, r->r_info );
          }
     if (rela)
          for (size_t o = 0; o + sizeof(ElfW(Rela)) <= relasz; o += sizeof(ElfW(Rela))) {
               const ElfW(Rela) *r = (const ElfW(Rela) *) (rela + o);
               CONSIDER( r->r_offset, r->r_info );
          }
     if (rel)
          for (size_t o = 0; o + sizeof(ElfW(Rel)) <= relsz; o += sizeof(ElfW(Rel))) {
               const ElfW(Rel) *r = (const ElfW(Rel) *) (rel + o);
               CONSIDER( r->r_offset, r->r_info );
          }
#undef CONSIDER
     return written;
}

/* ---- the input core's dispatch, forwarded to the real core ---- */

void dfb_input_dispatch( CoreInputDevice *device, DFBInputEvent *event )
{
     int old;

     /* A dispatch runs to its end even when the close cancels the thread. */
     pthread_setcancelstate( PTHREAD_CANCEL_DISABLE, &old );
     /* The lock covers the count alone and is released before the callback runs, so a callback
        that asks for the event count does not block on a mutex its own thread holds. */
     lock();
     H.events++;
     unlock();
     if (device && device->dispatch)
          device->dispatch( device->ctx, event );
     pthread_setcancelstate( old, NULL );
}

/* ---- the API ---- */

static const DirectModuleEntry *find_entry( void )
{
     for (DirectLink *l = dfb_input_modules.entries; l; l = l->next) {
          const DirectModuleEntry *e = (const DirectModuleEntry *) l;
          if (e->name && !strcmp( e->name, "keypad_input" ) && e->loaded && !e->disabled && e->funcs)
               return e;
     }
     return NULL;
}

static void api_unload( void );

static int api_load( const char *module_path, int pace, int sar, const char *ini, char *err, size_t errlen )
{
     Dl_info                  self;
     const DirectModuleEntry *entry;
     void                    *handle;

     if (H.handle) {
          snprintf( err, errlen, "%s: a module is already loaded", module_path );
          return -1;
     }

     /* The module finds dfb_input_modules, dfb_config and dfb_input_dispatch
        in its namespace's global scope, which is the search list of the
        namespace's first object: this library, which the bridge loaded into
        the new namespace first. */
     (void) self;

     handle = dlopen( module_path, RTLD_NOW );
     if (!handle) {
          const char *e = dlerror();
          snprintf( err, errlen, "%s", e ? e : "dlopen failed" );
          return -1;
     }
     entry = find_entry();
     if (!entry) {
          dlclose( handle );
          snprintf( err, errlen, "%s: registered no usable \"keypad_input\" input driver (ABI %d)",
                    module_path, DFB_INPUT_DRIVER_ABI_VERSION );
          return -1;
     }

     H.pace = pace;
     H.sar  = sar;
     snprintf( H.ini, sizeof(H.ini), "%s", ini ? ini : "" );
     H.clock_us     = KDH_EPOCH_US;
     H.sleeps_begun = 0;
     H.sleeping     = 0;
     H.events       = 0;

     if (pace == KDH_PACE_STEPPED) {
          if (!patch_import( handle, "usleep", (void *) host_usleep_stepped )) {
               dlclose( handle );
               snprintf( err, errlen, "%s: does not import usleep, its polling loop cannot be stepped", module_path );
               return -1;
          }
          patch_import( handle, "gettimeofday", (void *) host_gettimeofday );
          patch_import( handle, "__gettimeofday64", (void *) host_gettimeofday );
          patch_import( handle, "syscall", (void *) host_syscall );
     }
     else
          patch_import( handle, "usleep", (void *) host_usleep_real );
     patch_import( handle, "calloc", (void *) host_calloc );
     patch_import( handle, "direct_thread_create", (void *) host_direct_thread_create );
     patch_import( handle, "iniparser_load", (void *) host_iniparser_load );
     patch_import( handle, "fopen", (void *) host_fopen );
     patch_import( handle, "fopen64", (void *) host_fopen );
     patch_import( handle, "open", (void *) host_open );
     patch_import( handle, "open64", (void *) host_open );

     H.handle          = handle;
     H.funcs           = entry->funcs;
     H.set_keypad_conf = (void (*)( KeypadKeymapFunc, uint32_t )) dlsym( handle, "driver_set_keypad_conf" );
     if (sar == KDH_SAR_FEED) {
          void (*set_source)( SarStubSource, void * ) =
               (void (*)( SarStubSource, void * )) dlsym( handle, "sar_stub_set_source" );
          if (!set_source) {
               api_unload();
               snprintf( err, errlen, "%s: the SAR library it links has no feed (sar_stub_set_source): "
                         "not the desktop stand-in", module_path );
               return -1;
          }
          set_source( feed_source, NULL );
     }
     return 0;
}

static void api_unload( void )
{
     if (!H.handle)
          return;
     dlclose( H.handle );
     H.handle = NULL;
     H.funcs  = NULL;
}

static int api_get_available( void ) { return H.funcs ? H.funcs->GetAvailable() : 0; }

static void api_get_driver_info( void *info )
{
     if (H.funcs)
          H.funcs->GetDriverInfo( info );
}

static int api_open( unsigned number, void *device_info, KdhDispatch dispatch, void *ctx )
{
     int   ret;
     void *driver_data = NULL;

     if (!H.funcs || H.open)
          return -1;
     H.device.dispatch = dispatch;
     H.device.ctx      = ctx;
     lock();
     H.sleeps_begun = 0;
     H.sleeping     = 0;
     unlock();
     while (sem_trywait( &H.release ) == 0)
          ;

     ret = H.funcs->OpenDevice( &H.device, number, device_info, &driver_data );
     /* The module's status line goes through this namespace's stdout, which
        nothing else flushes. */
     fflush( stdout );
     fflush( stderr );
     if (ret == KDH_OK) {
          H.open        = 1;
          H.driver_data = driver_data;
     }
     return ret;
}

static int api_keymap_entry( DFBInputDeviceKeymapEntry *entry )
{
     if (!H.funcs)
          return KDH_UNSUPPORTED;
     return H.funcs->GetKeymapEntry( &H.device, H.open ? H.driver_data : NULL, entry );
}

static void api_close( void )
{
     if (!H.open)
          return;
     H.open = 0;
     H.funcs->CloseDevice( H.driver_data );
     H.driver_data = NULL;
     fflush( stdout );
}

static void api_set_config( const int32_t symbols[256], uint32_t interval_us )
{
     /* The table is filled before the callback is stored, so whoever finds the callback also finds
        its symbols. Null symbols leave the old table in place, but no callback leads to it. */
     if (symbols)
          memcpy( H.config_symbols, symbols, sizeof(H.config_symbols) );
     __atomic_store_n( &g_config.keypad_callback, symbols ? config_callback : NULL, __ATOMIC_SEQ_CST );
     __atomic_store_n( &g_config.keypad_interval, interval_us, __ATOMIC_SEQ_CST );
}

static void api_set_conf( const int32_t symbols[256], uint32_t interval_us, int use_symbols )
{
     if (!H.set_keypad_conf)
          return;
     if (use_symbols && symbols)
          for (int i = 0; i < 256; i++)
               __atomic_store_n( &H.run_symbols[i], symbols[i], __ATOMIC_RELAXED );
     H.set_keypad_conf( use_symbols ? run_callback : NULL, interval_us );
}

static int api_ioctl( uint32_t request, int32_t arg )
{
     KeypadIoctlData data;

     if (!H.open)
          return -1;
     if (!H.funcs->DeviceIoctl)
          return KDH_UNSUPPORTED;
     data.u32Request = request;
     data.s32Arg     = arg;
     return H.funcs->DeviceIoctl( &H.device, H.driver_data, &data );
}

static void api_fault( int which )
{
     lock();
     H.fault = which;
     unlock();
}

static int is_sleeping( void *arg )  { (void) arg; return H.sleeping || H.running == 0; }
static int slept_again( void *arg )  { return H.sleeps_begun >= *(uint64_t *) arg || H.running == 0; }

static int api_step( unsigned n, unsigned timeout_ms )
{
     int ok = 0;

     if (H.pace != KDH_PACE_STEPPED)
          return -1;
     lock();
     for (unsigned i = 0; i < n; i++) {
          uint64_t target;
          if (!wait_until( is_sleeping, NULL, timeout_ms ) || !H.sleeping) {
               ok = -1;
               break;
          }
          target     = H.sleeps_begun + 1;
          H.sleeping = 0;
          sem_post( &H.release );
          if (!wait_until( slept_again, &target, timeout_ms ) || H.sleeps_begun < target) {
               ok = -1;
               break;
          }
     }
     unlock();
     return ok;
}

static void api_advance_clock( int64_t delta_us )
{
     lock();
     H.clock_us += (uint64_t) delta_us;
     unlock();
}

static uint64_t api_events( void )
{
     uint64_t n;
     lock();
     n = H.events;
     unlock();
     return n;
}

static unsigned api_threads_running( void )
{
     unsigned n;
     lock();
     n = H.running;
     unlock();
     return n;
}

static uint64_t api_cycles( void )
{
     uint64_t n;
     lock();
     n = H.sleeps_begun;
     unlock();
     return n;
}

static size_t api_take_reads( KdhRead *out, size_t max )
{
     size_t n;
     lock();
     n = H.nreads < max ? H.nreads : max;
     memcpy( out, H.reads, n * sizeof(*out) );
     memmove( H.reads, H.reads + n, (H.nreads - n) * sizeof(*out) );
     H.nreads -= n;
     unlock();
     return n;
}

static const KdhApi api = {
     .version         = KDH_API_VERSION,
     .load            = api_load,
     .unload          = api_unload,
     .get_available   = api_get_available,
     .get_driver_info = api_get_driver_info,
     .open            = api_open,
     .keymap_entry    = api_keymap_entry,
     .close           = api_close,
     .set_config      = api_set_config,
     .set_conf        = api_set_conf,
     .ioctl           = api_ioctl,
     .fault           = api_fault,
     .step            = api_step,
     .advance_clock   = api_advance_clock,
     .push            = feed_push,
     .set_idle        = feed_set_idle,
     .events          = api_events,
     .threads_running = api_threads_running,
     .cycles          = api_cycles,
     .take_reads      = api_take_reads,
};

__attribute__((constructor)) static void devhost_init( void )
{
     sem_init( &H.release, 0, 0 );
}

/* The table is static and constant, so the pointer holds for as long as the library stays loaded
   and is not the caller's to free. */
const KdhApi *kdh_api( void )
{
     return &api;
}
