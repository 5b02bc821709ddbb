#pragma once
// The last word of a process that crashes natively (an access violation, an illegal instruction): one
// CRITICAL "Unexpected error" entry with what can be learnt of the crash, written from inside the dying
// process. On Windows an unhandled-exception filter reports the exception code, the address and a stack
// of module + offset frames, and writes a minidump; elsewhere a signal handler appends what it safely
// can to the log file itself. No Qt here: the Windows implementation also builds stand-alone with a
// cross-compiler for the check that crashes under wine.

#include <string>

namespace orlinth::native {

// Receives the whole entry's message (its lines joined by '\n'); the caller's log writes it. Windows only:
// a signal handler may not call into the log, which takes locks and allocates.
using CrashReport = void (*)(const char* message);

struct CrashSetup {
    CrashReport report = nullptr; // Windows
    std::string log_file;         // elsewhere: the log file (UTF-8 path) the signal handler appends to
    std::string dump_dir;         // Windows: the folder of the minidump (UTF-8 path), normally the log's
    std::string logger;           // the logger the entry is written under, e.g. "orlinth.app"
};

// Installs the handler for the whole process; a second call replaces the setup.
void install_crash_handler(const CrashSetup& setup);

// The calling thread's stack, one frame a line ("module+0x1a2b", with the function's name where the
// system can tell it), leaving out the innermost `skip` frames besides this function's own.
std::string stack_text(int skip = 0);

// Whether the process has a standard error stream to print to (on Windows: a console is attached).
bool has_error_stream();

} // namespace orlinth::native
