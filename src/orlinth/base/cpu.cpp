/*
 * Probes the processor on the first question and answers later ones from the stored result; where
 * neither branch is compiled, both answers stay false.
 */
#include "orlinth/base/cpu.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(ORLINTH_X86_64)
#include <intrin.h>
#endif

namespace orlinth {

namespace {

struct Features {
    bool ssse3 = false;
    bool avx2 = false;
};

Features ask() {
    Features features;
#if defined(ORLINTH_X86_64) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    features.ssse3 = __builtin_cpu_supports("ssse3");
    features.avx2 = __builtin_cpu_supports("avx2"); // false where the system doesn't save the wide registers
#elif defined(ORLINTH_X86_64) && defined(_MSC_VER)
    int info[4] = {};
    __cpuid(info, 1);
    features.ssse3 = (info[2] & (1 << 9)) != 0;
    // The processor's AVX bit is not enough: mask 6 checks that the system saves both the XMM and
    // YMM registers. Bit 27 must be tested first, because _xgetbv faults where the system has not
    // enabled it.
    const bool os_saves_avx =
        (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0 && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    features.avx2 = os_saves_avx && (info[1] & (1 << 5)) != 0;
#endif
    return features;
}

const Features& features() {
    static const Features asked = ask();
    return asked;
}

} // namespace

bool cpu_has_ssse3() {
    return features().ssse3;
}

bool cpu_has_avx2() {
    return features().avx2;
}

} // namespace orlinth
