// Qt's own function behind a wrapper of ours, for the ThreadSanitizer hooks (QueueOrder.cpp,
// BuffersIntoQt.cpp), which define Qt's entry points ahead of Qt's own.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tsanhooks {

// Qt's function `symbol` of `library` (version Qt_5), looked up by name: a program may load Qt's
// libraries before or after the hooks' library. Kept in a relaxed atomic of its caller's (zero
// before the first call), never in a function's static local: the guard of such a local is an
// order the sanitizer sees, from the thread that first called to every thread that calls after,
// and it hid races.
template <typename Function>
Function qtOwn(std::atomic<void*>& cache, const char* library, const char* symbol)
{
    if (void* known = cache.load(std::memory_order_relaxed))
        return reinterpret_cast<Function>(known);
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    void* found = handle ? dlvsym(handle, symbol, "Qt_5") : nullptr;
    if (!found) {
        std::fprintf(stderr, "ThreadSanitizer hooks: Qt's %s not found in %s: %s\n", symbol, library, dlerror());
        std::abort();
    }
    cache.store(found, std::memory_order_relaxed);
    return reinterpret_cast<Function>(found);
}

}  // namespace tsanhooks
