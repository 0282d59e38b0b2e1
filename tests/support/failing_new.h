// Makes the calling thread's nothrow allocations (`new (std::nothrow)`, the
// form the library uses wherever it can report running out of memory) fail
// on request, beside the counting allocator record of the device engine. A
// program gets this by compiling failing_new.cpp in: it replaces the global
// nothrow operator new.
#pragma once

namespace kavri_test {

// The next `n` nothrow allocations of this thread succeed and the one after
// fails; later ones succeed again. -1: none fails.
void fail_nothrow_new_after(long n);
// Whether the failure asked for has happened on this thread.
bool nothrow_new_failed();

}  // namespace kavri_test
