#pragma once
// The last word of a process that crashes natively (an access violation, a stack overflow, a wrecked heap,
// abort): one CRITICAL "Unexpected error" entry in the log file with what can be learnt of the crash, and
// on Windows a minidump beside it. Both are written from inside the dying process without the heap, the
// log's locks or Qt, which the crash may have broken: on Windows by a watchdog thread with a stack of its
// own, elsewhere by a signal handler on an alternate stack. No Qt here: the Windows implementation also
// builds stand-alone with a cross-compiler for the check that crashes under wine.

#include <string>

namespace orlinth::native {

struct CrashSetup {
    std::string log_file; // the log file (UTF-8 path) the entry is appended to, in the log's own layout
    std::string dump_dir; // Windows: the folder of the minidump (UTF-8 path), normally the log's
    std::string logger;   // the logger the entry is written under, e.g. "orlinth.app"
};

// Installs the handler for the whole process and prepares the calling thread, which shows as "main" in the
// entry; a second call replaces the setup.
void install_crash_handler(const CrashSetup& setup);

// Call first thing on every other thread the program starts: a crash on a thread that was not prepared is
// still reported, but a stack overflow on it may not be (POSIX: the thread gets its own alternate signal
// stack; Windows: stack is kept back for the exception's dispatch, and the entry shows `name`, which
// POSIX takes from the system's name of the thread instead). Later calls on the same thread do nothing.
void prepare_thread(const char* name);

// The calling thread's stack, one frame a line ("module+0x1a2b", with the function's name where the
// system can tell it), leaving out the innermost `skip` frames besides this function's own.
std::string stack_text(int skip = 0);

// Whether the process has a standard error stream to print to (on Windows: a console is attached).
bool has_error_stream();

} // namespace orlinth::native
