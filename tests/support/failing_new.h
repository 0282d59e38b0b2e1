// Counts the calling thread's allocations and makes them fail on request,
// beside the counting allocator record of the device engine: the nothrow
// form (`new (std::nothrow)`, the form the library uses wherever it can
// report running out of memory) gives NULL, the throwing form (the standard
// library's containers and strings) throws std::bad_alloc. A program gets
// this by compiling failing_new.cpp in: it replaces the global operators new
// and delete.
#pragma once

namespace kavri_test {

// The next `n` nothrow allocations of this thread succeed and the one after
// fails; later ones succeed again. -1: none fails.
void fail_nothrow_new_after(long n);
// Whether the failure asked for has happened on this thread.
bool nothrow_new_failed();

// As above, for the throwing form, counted apart.
void fail_new_after(long n);
bool new_failed();

// Called on the failing thread at each failure asked for, before the
// allocation returns NULL or throws (NULL: nothing is called).
void on_allocation_failure(void (*hook)());

// The allocations this thread has made through operator new, of any form,
// since it began: a path that must allocate nothing leaves it unchanged.
unsigned long allocations_on_this_thread();

}  // namespace kavri_test
