// Crashes on purpose, one way a run, with the native crash handler installed, so that run_winapi_check.sh
// can look at what the handler left behind: the log entry and the minidump beside it.
// Usage: crash_check.exe <folder for the log and the dump> <how>
//   access-violation   a write through a null pointer
//   stack-overflow     a recursion without end on a thread the program started
//   heap-corruption    the heap that new and malloc use is wrecked first, then the null write
//   abort              std::abort
// (The invalid-parameter handler cannot be tried here: wine's msvcrt.dll never calls it.)
#include "orlinth/platform/crash_handler.h"
#include "support/crashes.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <thread>

using orlinth::testing::recurse;
using orlinth::testing::write_through;

namespace {

// Overwrites the C runtime heap's own bookkeeping at its start, so that every later allocation from it
// fails or crashes: what a handler that formats its report with std::string cannot survive. False when the
// heap still hands out memory afterwards, which would make the case prove nothing.
bool wreck_heap() {
    auto* const heap = reinterpret_cast<unsigned char*>(_get_heap_handle());
    MEMORY_BASIC_INFORMATION region{};
    if (!::VirtualQuery(heap, &region, sizeof(region)) || region.State != MEM_COMMIT)
        return false;
    const auto* const region_end = static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize;
    const std::size_t size = std::min<std::size_t>(4096, static_cast<std::size_t>(region_end - heap));
    std::memset(heap, 0xA5, size);
    void* const probe = std::malloc(64);
    return probe == nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: crash_check.exe <folder> <how>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string how = argv[2];
    orlinth::native::install_crash_handler(
        {.log_file = folder + "\\orlinth.log", .dump_dir = folder, .logger = "orlinth.app"});
    int* volatile nowhere = nullptr;
    if (how == "access-violation") {
        write_through(nowhere);
    } else if (how == "stack-overflow") {
        const unsigned limit = static_cast<unsigned>(argc) + 0xFFFFFFF0u;
        std::thread worker([limit]() {
            orlinth::native::prepare_thread("overflow");
            recurse(nullptr, 0, limit);
        });
        worker.join();
    } else if (how == "heap-corruption") {
        if (!wreck_heap()) {
            std::printf("crash check: the heap still works after wrecking it\n");
            return 3;
        }
        write_through(nowhere);
    } else if (how == "abort") {
        std::abort();
    } else {
        std::fprintf(stderr, "crash check: no way to crash called %s\n", how.c_str());
        return 2;
    }
    // Not reached when the handler works; the script looks for this line rather than at the exit status.
    std::printf("crash check: survived\n");
    return 0;
}
