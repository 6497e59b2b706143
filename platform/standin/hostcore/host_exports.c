// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * host_exports.c - the module's exported surface, looked up in a loaded
 * object, and its five timing globals read and written whole
 * (host_core.h: "the module").
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "host_core.h"

#include <dlfcn.h>
#include <string.h>

// Turns a dlopen handle into a record of typed pointers and copies the module's timing variables
// in and out through it. khc_exports_of() comes first: it clears the record, then fills it by
// name, so a failed lookup shows as a null field. khc_read_timing() and khc_write_timing() test
// those fields before they follow a pointer. The record points into the loaded object, so it must
// not be used after the object is unloaded.
int khc_exports_of( void *h, KhcExports *x )
{
     memset( x, 0, sizeof(*x) );
     if (!h)
          return 0;
// Storing through a void ** lets one macro fill both function and data pointers, as ISO C defines
// no conversion from void * to a function pointer.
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

// Tests the five data pointers alone; the function pointers play no part in reading or writing the
// timing.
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
     // Each load is atomic on its own, but the five together are not: a polling thread may change
     // a later value after an earlier one was read.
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
