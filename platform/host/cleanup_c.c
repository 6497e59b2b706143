/*
 * Run a polling thread's main function with a cancellation clean-up handler
 * registered the C way.
 *
 * In C++, pthread_cleanup_push() becomes an object whose destructor runs
 * while the cancellation unwinds the stack.  On armhf glibc (2.36) a cancel
 * that lands in the first instructions of __pthread_disable_asynccancel can
 * leave the unwinder with a bad return address; glibc then jumps straight to
 * the innermost C-style clean-up buffer and skips any C++ destructor in
 * between.  A handler registered from C is such a buffer, so it runs on
 * every cancellation, on every ISA.
 */
#include <pthread.h>

void *keypad_host_call_with_cleanup(void *(*fn)(void *, void *), void *a, void *b,
                                    void (*cleanup)(void *), void *carg);

void *keypad_host_call_with_cleanup(void *(*fn)(void *, void *), void *a, void *b,
                                    void (*cleanup)(void *), void *carg)
{
     void *ret;

     pthread_cleanup_push(cleanup, carg);
     ret = fn(a, b);
     pthread_cleanup_pop(1);

     return ret;
}
