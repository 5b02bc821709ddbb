#pragma once
// Ways to crash on purpose, for the programs that check what the crash handlers leave behind (the native
// probe of the start-up tests and the Windows check run under wine). Header only and free of Qt, so that
// the cross-compiled check takes it as it is.

namespace orlinth::testing {

// Kept out of line so that the crash has a frame of its own in the reported stack.
[[gnu::noinline]] inline void write_through(int* target) {
    volatile int* const place = target;
    *place = 42;
}

// Each frame holds a kilobyte and uses it after the call, so the compiler can neither drop the frames nor
// turn the recursion into a loop. `depth` never reaches the limit: the stack ends long before.
[[gnu::noinline]] inline int recurse(volatile char* outer, unsigned depth, unsigned limit) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    frame[sizeof(frame) - 1] = outer ? outer[0] : 0;
    if (depth == limit)
        return frame[0];
    return recurse(frame, depth + 1, limit) + frame[sizeof(frame) - 1];
}

} // namespace orlinth::testing
