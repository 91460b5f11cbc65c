// What x265 itself loses, told to LeakSanitizer block by block (linked into every program and
// library of an AddressSanitizer build, never into another).
//
// x265 3.5 loses one parameter record (an x265_param, from its own allocator) on every encoder
// open, however the encoder is closed; no closing path of ours can reach it. A suppression line
// would have to name x265_encoder_open, and so would hide whatever else is lost under the open:
// an encoder of ours never closed among it. Instead every program takes x265's entry point
// (x265_api_get, which our encoder and FFmpeg's call through the dynamic linker) and hands out
// x265's own table with its open and close wrapped. While an open runs on a thread, the
// allocation hook notes the parameter-sized blocks it makes there; those still allocated after
// the matching close are the record x265 lost, and only they are ignored. An encoder that is
// never closed keeps its record reported, and a block freed meanwhile is forgotten (the address
// may come back for someone else's). ASAN_X265_HOOK=off leaves x265 unwrapped (tests/sanitize
// shows the record reported then).
#include <x265.h>

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The sanitizer's allocation hooks (compiler-rt's sanitizer/allocator_interface.h, which gcc does
// not install).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// Blocks of x265_param's size that opens made and no free has given back, with the encoder whose
// open made them (null while that open is still under way). Fixed places under one lock: the
// hooks run inside the allocator and must not allocate. Encoders open at once are few; a record
// beyond the places is simply not ignored (reported, never hidden wrongly).
constexpr int kPlaces = 64;
// A block is kept inverted: a pointer to it in our data would make it reachable, and the record of
// an encoder never closed would never be reported.
struct Made {
    uintptr_t block = 0;   // ~address; 0 for a free place
    const x265_encoder* encoder = nullptr;
};
uintptr_t hidden(const volatile void* block) { return ~reinterpret_cast<uintptr_t>(block); }
Made made[kPlaces];
std::mutex madeLock;
std::atomic<int> inUse{0};
// Initial-exec: read inside the allocator's hooks, where a lazily made thread-local block would
// be an allocation of its own.
__attribute__((tls_model("initial-exec"))) thread_local bool opening = false;
struct Noted {
    Made* place;
    uintptr_t block;
};
__attribute__((tls_model("initial-exec"))) thread_local Noted thisOpen[kPlaces];
__attribute__((tls_model("initial-exec"))) thread_local int thisOpenCount = 0;

void onAllocate(const volatile void* block, size_t size)
{
    if (!opening || size != sizeof(x265_param) || thisOpenCount >= kPlaces)
        return;
    std::lock_guard<std::mutex> g(madeLock);
    for (Made& m : made) {
        if (!m.block) {
            m.block = hidden(block);
            m.encoder = nullptr;
            inUse.fetch_add(1, std::memory_order_relaxed);
            thisOpen[thisOpenCount++] = Noted{&m, m.block};
            return;
        }
    }
}

void onFree(const volatile void* block)
{
    if (inUse.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> g(madeLock);
    for (Made& m : made) {
        if (m.block && m.block == hidden(block)) {
            m.block = 0;
            m.encoder = nullptr;
            inUse.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

// The entry points of x265's tables, by table (one a bit depth). Filled under `tablesLock`.
constexpr int kTables = 4;
struct Table {
    const x265_api* real = nullptr;
    x265_api wrapped{};
};
Table tables[kTables];
std::mutex tablesLock;

template <int N>
x265_encoder* openWith(x265_param* param)
{
    opening = true;
    thisOpenCount = 0;
    x265_encoder* encoder = tables[N].real->encoder_open(param);
    opening = false;
    std::lock_guard<std::mutex> g(madeLock);
    for (int k = 0; k < thisOpenCount; ++k) {
        Made& m = *thisOpen[k].place;
        if (m.block != thisOpen[k].block)
            continue;   // freed meanwhile (the place may hold another open's block by now)
        if (encoder) {
            m.encoder = encoder;
        } else {
            // A failed open gives back what it made; what is left is no working encoder's record.
            m.block = 0;
            inUse.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    thisOpenCount = 0;
    return encoder;
}

template <int N>
void closeWith(x265_encoder* encoder)
{
    tables[N].real->encoder_close(encoder);
    uintptr_t lost[kPlaces];
    int count = 0;
    {
        std::lock_guard<std::mutex> g(madeLock);
        for (Made& m : made) {
            if (!m.block || m.encoder != encoder)
                continue;
            lost[count++] = m.block;
            m.block = 0;
            m.encoder = nullptr;
            inUse.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    for (int i = 0; i < count; ++i)
        __lsan_ignore_object(reinterpret_cast<const void*>(~lost[i]));
}

using OpenFn = x265_encoder* (*)(x265_param*);
using CloseFn = void (*)(x265_encoder*);
constexpr OpenFn kOpens[kTables] = {openWith<0>, openWith<1>, openWith<2>, openWith<3>};
constexpr CloseFn kCloses[kTables] = {closeWith<0>, closeWith<1>, closeWith<2>, closeWith<3>};

#define X265_LOSS_TEXT(x) #x
#define X265_LOSS_NAME(build) "x265_api_get_" X265_LOSS_TEXT(build)
const char* const kRealGet = X265_LOSS_NAME(X265_BUILD);

bool hookOff()
{
    const char* off = std::getenv("ASAN_X265_HOOK");
    return off && std::strcmp(off, "off") == 0;
}

}  // namespace

extern "C" const x265_api* x265_api_get(int bitDepth)
{
    using GetFn = const x265_api* (*)(int);
    static const GetFn realGet = reinterpret_cast<GetFn>(dlsym(RTLD_NEXT, kRealGet));
    if (!realGet)
        return nullptr;
    const x265_api* real = realGet(bitDepth);
    static const bool off = hookOff();
    if (!real || off)
        return real;
    std::lock_guard<std::mutex> g(tablesLock);
    static std::once_flag hooks;
    std::call_once(hooks, [] { __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree); });
    for (int i = 0; i < kTables; ++i) {
        Table& t = tables[i];
        if (t.real == real)
            return &t.wrapped;
        if (!t.real) {
            t.wrapped = *real;
            t.wrapped.encoder_open = kOpens[i];
            t.wrapped.encoder_close = kCloses[i];
            t.real = real;
            return &t.wrapped;
        }
    }
    return real;   // more tables than bit depths: x265 as it is
}
