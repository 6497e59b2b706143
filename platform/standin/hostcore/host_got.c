// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * host_got.c - a loaded object's imports, read from its relocations and
 * rewritten in its GOT (host_core.h: "ELF: a loaded object's imports").
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "host_core.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if __ELF_NATIVE_CLASS == 64
// Finds the symbol references of a loaded object through its dynamic section and hands each one to
// a visitor. walk_relocations() gets the link map from dlinfo(), collects the table addresses and
// sizes, has find_relro() look up the read-only range, and then goes through the relocation
// tables. khc_patch_import() passes patch_one(), which overwrites matching slots through
// write_slot(); khc_imported_names() passes name_one(), which only reports names. The state of a
// walk lives on the caller's stack and reaches the visitor through ctx.
#define KHC_R_SYM(i)  ELF64_R_SYM(i)
#define KHC_R_TYPE(i) ELF64_R_TYPE(i)
#else
#define KHC_R_SYM(i)  ELF32_R_SYM(i)
#define KHC_R_TYPE(i) ELF32_R_TYPE(i)
#endif

// These two types store the symbol's plain address, so a slot can be replaced by another address.
// Other relocations, such as a data pointer initialised with a function's address, are refused and
// keep their value.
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

// base and dyn are the search key for find_relro(), start and end its result. With start and end
// both 0 the range is empty, and write_slot() takes no address to be inside it.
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
          // The load address alone does not identify an object, since it can be 0 for more than
          // one; the address of the dynamic section settles it.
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
     // A nonzero answer ends dl_iterate_phdr(), while the 0 returned for other objects lets it go
     // on.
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
     // mprotect() works on whole pages, so the length covers each page the slot touches. With
     // 4096-byte pages and 8-byte pointers, a slot at 0x3ff8 gives first and last 0x3000 and a
     // length of 4096; one at 0x3ffc would end at 0x4003 and need 8192.
     const size_t    len   = last - first + (size_t) page;

     if (mprotect( (void *) first, len, PROT_READ | PROT_WRITE ))
          return 0;
     // The slot may be in use by a thread calling through it, which must see either the old or the
     // new address, never half of each.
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
     // Stays 0 when the object has no DT_PLTREL entry; the jump slot table is then skipped, as its
     // record format is unknown.
     long             pltrel = 0;
     Relro            relro;

     if (!dl_handle || dlinfo( dl_handle, RTLD_DI_LINKMAP, &lm ) || !lm)
          return 0;
     base = lm->l_addr;
     /* The loader relocates the d_ptr values of the dynamic section in place
        on most targets; an offset below the load address is not yet. */
#define PTR(p) ((p) < base ? (p) + base : (p))
     // Only addresses go through PTR; sizes are taken as they are. With a base of 0x10000, a d_ptr
     // of 0x5a0 becomes 0x105a0, while 0x105a0 is left alone.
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
     // The result can be ignored: without a match, or without a RELRO segment, the range set to
     // zero above remains.
     dl_iterate_phdr( find_relro, &relro );

// Symbol index 0 is ELF's reserved null symbol, used by relocations that name no symbol, such as
// relative ones; they are passed over.
#define CONSIDER( r )                                                                           \
     do {                                                                                        \
          const size_t s_ = KHC_R_SYM( (r)->r_info );                                             \
          if (s_)                                                                                 \
               visit( ctx, &symtab[s_], strtab + symtab[s_].st_name, (unsigned) KHC_R_TYPE( (r)->r_info ), \
                      (void **) (base + (r)->r_offset), &relro );                                  \
     } while (0)
// A missing table or a zero entry size skips the walk; a zero step would never end. The bound
// admits whole records only: 48 bytes of 24-byte records give offsets 0 and 24.
#define WALK( type, table, size, ent )                                                           \
     do {                                                                                        \
          if ((table) && (ent))                                                                   \
               for (size_t o_ = 0; o_ + sizeof(type) <= (size); o_ += (ent))                      \
                    CONSIDER( (const type *) ((table) + o_) );                                   \
     } while (0)

     // The jump slot table has one tag for both formats, and DT_PLTREL says which it holds.
     // Reading it with the wrong record size would misplace each entry after the first.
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

// The write comes last in the chain, so written counts only slots that really changed. The symbol
// itself is not examined: a slot for a name the object defines itself is replaced too.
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
     // A walk that could not start leaves written at 0, which the caller cannot tell from a name
     // that is not imported.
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
     // Symbols the object defines itself are left out. The relocation type is not tested, so names
     // referred to only from initialised data are reported too, though patch_one() would not touch
     // those places.
     if (sym->st_shndx == SHN_UNDEF && *name)
          n->each( n->ctx, name );
}

int khc_imported_names( void *dl_handle, void (*each)( void *ctx, const char *name ), void *ctx )
{
     Names n = { each, ctx };
     // A null callback is turned away here because name_one() calls it unchecked.
     return each ? walk_relocations( dl_handle, name_one, &n ) : 0;
}
