#pragma once
// Which vector instructions this processor offers beyond SSE2, asked once. The program is built for any
// x86-64 processor, so code that runs faster with more first asks here, and keeps a way without them.

// Marks a function compiled for instructions the build does not assume; it may run only after the
// matching question below has said yes. Other compilers take such intrinsics anywhere.
#if defined(__GNUC__) || defined(__clang__)
#define ORLINTH_TARGET(features) __attribute__((target(features)))
#else
#define ORLINTH_TARGET(features)
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define ORLINTH_X86_64 1
#endif

namespace orlinth {

bool cpu_has_ssse3();
// AVX2, with the system saving the wide registers too.
bool cpu_has_avx2();

} // namespace orlinth
