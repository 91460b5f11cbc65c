#pragma once
// The crash dump: on a fatal signal the process writes what is known about the fault (signal,
// faulting address, the thread's backtrace and the memory map) into a file, then dies of the
// same signal, so that the system's own handling (core file, exit status) still happens.

namespace osplat {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack (a
// stack overflow still gets its dump). dumpPath is copied; a relative path is taken as it is
// at the time of the crash (relative to the current folder). Returns false when a handler could
// not be installed.
bool installCrashDumpHandler(const char* dumpPath);

}  // namespace osplat
