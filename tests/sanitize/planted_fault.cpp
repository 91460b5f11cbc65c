// Faults planted after a program has printed what its test waits for, for the test of the
// sanitizers' exit status (built only in a sanitizer build). Each mode prints "done" on its
// standard output first, as a program whose test reads its output would, then makes its fault and,
// when no sanitizer ended it, ends with 1, the status of a program's own failure. Nothing in the
// program sets a sanitizer option: the environment it inherits decides how a report ends it.
//   heap-overflow       a read one past a heap block                      (AddressSanitizer)
//   vector-past-size    a read past a vector's size, inside its capacity  (libstdc++'s annotations)
//   stack-after-return  a read of a local through a pointer kept past its function's return
//   float-cast          a double too large for an int converted to it     (float-cast-overflow)
//   signed-overflow     an int that overflows                             (UndefinedBehaviorSanitizer)
//   leak                a block lost before the end                       (LeakSanitizer)
//   race                a plain int counted by two threads                (ThreadSanitizer)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Read through a volatile: the compiler may not drop or fold the faulty access.
volatile int g_sink = 0;
int* volatile g_kept = nullptr;
char* volatile g_lost = nullptr;
// Read at the end, so that the compiler keeps every write.
int g_shared = 0;

__attribute__((noinline)) void keepLocal()
{
    int local[4] = {1, 2, 3, 4};
    g_kept = local;
    g_sink = local[3];
}

int fault(const char* mode)
{
    if (std::strcmp(mode, "heap-overflow") == 0) {
        int* block = new int[4]();
        int* volatile past = block + 4;
        g_sink = *past;
        delete[] block;
    } else if (std::strcmp(mode, "vector-past-size") == 0) {
        std::vector<int> v;
        v.reserve(8);
        v.push_back(1);
        int* volatile past = v.data() + 2;
        g_sink = *past;
    } else if (std::strcmp(mode, "stack-after-return") == 0) {
        keepLocal();
        g_sink = g_kept[1];
    } else if (std::strcmp(mode, "float-cast") == 0) {
        volatile double big = 1e30;
        g_sink = static_cast<int>(big);
    } else if (std::strcmp(mode, "signed-overflow") == 0) {
        volatile int top = 2147483647;
        g_sink = top + 1;
    } else if (std::strcmp(mode, "leak") == 0) {
        g_lost = static_cast<char*>(std::malloc(64));
        g_lost[0] = 'x';
        g_lost = nullptr;
    } else if (std::strcmp(mode, "race") == 0) {
        std::thread other([] { ++g_shared; });
        ++g_shared;
        other.join();
        std::printf("counted %d\n", g_shared);
    } else {
        std::fprintf(stderr, "unknown mode '%s'\n", mode);
        return 2;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::printf("done\n");
    std::fflush(stdout);
    return fault(argc > 1 ? argv[1] : "");
}
