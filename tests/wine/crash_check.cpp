// Crashes on purpose (a write through a null pointer) with the native crash handler installed, so that
// run_winapi_check.sh can look at what the handler left behind: the log entry, written here the way the
// program's log writes its CRITICAL entries, and the minidump beside it.
// Usage: crash_check.exe <folder for the log and the dump>
#include "crash_handler.h"

#include <cstdio>
#include <string>

namespace {

std::string g_log_file;

void report(const char* message) {
    if (std::FILE* file = std::fopen(g_log_file.c_str(), "ab")) {
        std::fprintf(file, "CRITICAL orlinth.app: %s\n", message);
        std::fclose(file);
    }
}

// Kept out of line so that the crash has a frame of its own in the reported stack.
[[gnu::noinline]] void write_through(int* target) {
    volatile int* const place = target;
    *place = 42;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: crash_check.exe <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    g_log_file = folder + "\\orlinth.log";
    orlinth::native::install_crash_handler({report, {}, folder, "orlinth.app"});
    int* volatile nowhere = nullptr;
    write_through(nowhere);
    // Not reached when the handler works; the script looks for this line rather than at the exit status.
    std::printf("crash check: survived the write\n");
    return 0;
}
