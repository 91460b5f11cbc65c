/*
 * Writes a crash report from inside a signal handler, then lets the process die of the same
 * signal. installCrashDumpHandler does beforehand what the handler cannot: it copies the path to a
 * global buffer, loads the unwinder and sets up a separate stack. crashSignal then writes signal,
 * address, process id, backtrace and memory map straight to a file descriptor through the small
 * helpers.
 */
#include "os/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace osplat {

namespace {

// Filled before the handlers are registered, so crashSignal finds the path without allocating.
char g_dumpPath[1024];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Only async-signal-safe calls from here on: no allocation, no stdio.
void writeText(int fd, const char* text)
{
    // write() may take only part of the text, so the loop goes on from where it stopped; an error
    // drops the rest.
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void writeNumber(int fd, unsigned long value, int base)
{
    char buf[32];
    int i = int(sizeof(buf)) - 1;
    buf[i] = '\0';
    // Digits fill the buffer from its end, lowest first: 26 in base 16 stores 'a', then '1', and
    // prints 0x1a. Testing after the first round makes 0 print as "0".
    do {
        const int digit = int(value % unsigned(base));
        buf[--i] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= unsigned(base);
    } while (value != 0 && i > 0);
    if (base == 16)
        writeText(fd, "0x");
    writeText(fd, buf + i);
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void copyMemoryMap(int fd)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(maps, buf, sizeof(buf));
        if (n <= 0)
            break;
        ssize_t off = 0;
        while (off < n) {
            const ssize_t w = ::write(fd, buf + off, size_t(n - off));
            if (w <= 0)
                break;
            off += w;
        }
    }
    ::close(maps);
}

void crashSignal(int sig, siginfo_t* info, void*)
{
    const int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "signal ");
        writeNumber(fd, unsigned(sig), 10);
        writeText(fd, " ");
        writeText(fd, signalName(sig));
        writeText(fd, "\naddress ");
        writeNumber(fd, info ? reinterpret_cast<unsigned long>(info->si_addr) : 0ul, 16);
        writeText(fd, "\npid ");
        writeNumber(fd, unsigned(::getpid()), 10);
        writeText(fd, "\n\nbacktrace\n");
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        writeText(fd, "\nmemory map\n");
        copyMemoryMap(fd);
        ::close(fd);
    }
    // SA_RESETHAND put the default action back: dying of the same signal keeps the exit status.
    ::raise(sig);
}

}  // namespace

bool installCrashDumpHandler(const char* dumpPath)
{
    // The longest path accepted is 1023 characters, which leaves room for the terminating null
    // that strcpy adds.
    if (!dumpPath || !*dumpPath || std::strlen(dumpPath) >= sizeof(g_dumpPath))
        return false;
    std::strcpy(g_dumpPath, dumpPath);

    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the
    // handler.
    void* warm[2];
    backtrace(warm, 2);

    // A SIGSEGV from an overflowed stack leaves no room there for the handler, hence this second
    // stack. It is static because it must outlive this call, and a repeated install reuses it.
    static char* altStack = nullptr;
    if (!altStack) {
        const size_t size = 64 * 1024;
        altStack = static_cast<char*>(std::malloc(size));
        if (altStack) {
            stack_t ss {};
            ss.ss_sp = altStack;
            ss.ss_size = size;
            ss.ss_flags = 0;
            sigaltstack(&ss, nullptr);
        }
    }

    // One failed registration does not stop the others, so false can still mean that some signals
    // are handled.
    bool ok = true;
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = crashSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        if (sigaction(sig, &sa, nullptr) != 0)
            ok = false;
    }
    return ok;
}

}  // namespace osplat
