#include "orlinth/base/base64.h"

#include "orlinth/base/cpu.h"

#include <array>
#include <cstdint>

#ifdef ORLINTH_X86_64
#include <immintrin.h>
#endif

namespace orlinth {

using detail::Base64Kernel;

namespace {

// Any character outside the alphabet sets this bit, in each of the four tables, so that one test of a
// whole group of four finds it.
constexpr std::uint32_t BAD = 1u << 24;

constexpr int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// One table per place in a group of four, each holding its six bits already shifted into place.
using Table = std::array<std::uint32_t, 256>;

constexpr Table make_table(int shift) {
    Table table{};
    for (int c = 0; c < 256; ++c) {
        const int value = sextet(static_cast<unsigned char>(c));
        table[c] = value < 0 ? BAD : std::uint32_t(value) << shift;
    }
    return table;
}

constexpr Table T0 = make_table(18);
constexpr Table T1 = make_table(12);
constexpr Table T2 = make_table(6);
constexpr Table T3 = make_table(0);

// A character's low byte is its table index; the bits above it are gathered apart and must all be zero,
// so that a UTF-16 unit such as U+0141 never passes for the "A" in its low byte.
inline unsigned char low_byte(char c) {
    return static_cast<unsigned char>(c);
}
inline unsigned char low_byte(char16_t c) {
    return static_cast<unsigned char>(c & 0xff);
}
inline std::uint32_t high_bits(char) {
    return 0;
}
inline std::uint32_t high_bits(char16_t c) {
    return c & 0xff00u;
}

#ifdef ORLINTH_X86_64

// The vector kernels follow one plan (W. Muła's and D. Lemire's): each character's high and low nibble look
// up two masks that share a bit only for characters outside the alphabet; the high nibble (one less for
// "/") then looks up what to add to the character to make its six bits; multiply-adds pack four sextets
// into three bytes, and a shuffle puts the bytes of each group side by side. "=" is outside the alphabet
// here, so the padded last group is always left to the portable code.

ORLINTH_TARGET("ssse3")
std::size_t decode_blocks_ssse3(const char* text, std::size_t size, unsigned char* out, std::size_t room) {
    const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                         0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i pack_pairs = _mm_set1_epi32(0x01400140);
    const __m128i pack_quads = _mm_set1_epi32(0x00011000);
    const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    std::size_t o = 0;
    // Each block stores 16 bytes of which 12 count, so it needs room for the 4 more.
    for (; i + 16 <= size && o + 16 <= room; i += 16, o += 12) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
        const __m128i lo_nibbles = _mm_and_si128(in, nibble);
        const __m128i invalid =
            _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo_nibbles), _mm_shuffle_epi8(lut_hi, hi_nibbles));
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(invalid, _mm_setzero_si128())) != 0)
            break;
        const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), hi_nibbles));
        const __m128i sextets = _mm_add_epi8(in, roll);
        const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(sextets, pack_pairs), pack_quads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_shuffle_epi8(packed, gather));
    }
    return i;
}

ORLINTH_TARGET("avx2")
std::size_t decode_blocks_avx2(const char* text, std::size_t size, unsigned char* out, std::size_t room) {
    const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                            0x1a, 0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                            0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                              19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0,
                                            6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    std::size_t o = 0;
    // Each block stores 32 bytes of which 24 count, so it needs room for the 8 more.
    for (; i + 32 <= size && o + 32 <= room; i += 32, o += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
        const __m256i lo_nibbles = _mm256_and_si256(in, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lut_lo, lo_nibbles),
                                _mm256_shuffle_epi8(lut_hi, hi_nibbles)))
            break;
        const __m256i roll =
            _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi_nibbles));
        const __m256i sextets = _mm256_add_epi8(in, roll);
        const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, pack_pairs), pack_quads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, gather), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
    }
    return i;
}

#endif

// How many characters at the start of the text the kernel decodes into `out`, whole groups of four.
std::size_t decode_blocks(Base64Kernel kernel, const char* text, std::size_t size, unsigned char* out,
                          std::size_t room) {
#ifdef ORLINTH_X86_64
    if (kernel == Base64Kernel::Avx2)
        return decode_blocks_avx2(text, size, out, room);
    if (kernel == Base64Kernel::Ssse3)
        return decode_blocks_ssse3(text, size, out, room);
#endif
    (void)kernel, (void)text, (void)size, (void)out, (void)room;
    return 0;
}
std::size_t decode_blocks(Base64Kernel, const char16_t*, std::size_t, unsigned char*, std::size_t) {
    return 0;
}

template <typename Char>
std::optional<QByteArray> decode(const Char* text, std::size_t size, Base64Kernel kernel) {
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    const std::size_t padding = text[size - 1] != '=' ? 0 : text[size - 2] != '=' ? 1 : 2;
    QByteArray bytes(qsizetype(size / 4 * 3 - padding), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());

    // Every group but the last has four letters; "=" is no letter, so padding anywhere else fails here.
    const std::size_t full = size - 4;
    const std::size_t fast = decode_blocks(kernel, text, full, out, std::size_t(bytes.size()));
    out += fast / 4 * 3;
    std::uint32_t bad = 0;
    std::uint32_t high = 0;
    for (std::size_t i = fast; i < full; i += 4) {
        const std::uint32_t group = T0[low_byte(text[i])] | T1[low_byte(text[i + 1])] |
                                    T2[low_byte(text[i + 2])] | T3[low_byte(text[i + 3])];
        bad |= group;
        high |= high_bits(text[i]) | high_bits(text[i + 1]) | high_bits(text[i + 2]) | high_bits(text[i + 3]);
        out[0] = static_cast<unsigned char>(group >> 16);
        out[1] = static_cast<unsigned char>(group >> 8);
        out[2] = static_cast<unsigned char>(group);
        out += 3;
    }
    // The last group: its padded places count as zero bits, the rest must be letters.
    const Char* last = text + full;
    const std::uint32_t group = T0[low_byte(last[0])] | T1[low_byte(last[1])] |
                                (padding >= 2 ? 0 : T2[low_byte(last[2])]) |
                                (padding >= 1 ? 0 : T3[low_byte(last[3])]);
    bad |= group;
    high |= high_bits(last[0]) | high_bits(last[1]) | high_bits(last[2]) | high_bits(last[3]);
    if ((bad & BAD) || high)
        return std::nullopt;
    out[0] = static_cast<unsigned char>(group >> 16);
    if (padding < 2)
        out[1] = static_cast<unsigned char>(group >> 8);
    if (padding < 1)
        out[2] = static_cast<unsigned char>(group);
    return bytes;
}

} // namespace

std::optional<QByteArray> decode_strict_base64(std::string_view text) {
    static const Base64Kernel kernel = detail::fastest_base64_kernel();
    return decode(text.data(), text.size(), kernel);
}

std::optional<QByteArray> decode_strict_base64(QStringView text) {
    return decode(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()),
                  Base64Kernel::Portable);
}

namespace detail {

bool base64_kernel_runs(Base64Kernel kernel) {
    switch (kernel) {
    case Base64Kernel::Portable:
        return true;
    case Base64Kernel::Ssse3:
        return cpu_has_ssse3();
    case Base64Kernel::Avx2:
        return cpu_has_avx2();
    }
    return false;
}

Base64Kernel fastest_base64_kernel() {
    for (const Base64Kernel kernel : {Base64Kernel::Avx2, Base64Kernel::Ssse3})
        if (base64_kernel_runs(kernel))
            return kernel;
    return Base64Kernel::Portable;
}

std::optional<QByteArray> decode_strict_base64(std::string_view text, Base64Kernel kernel) {
    return decode(text.data(), text.size(), kernel);
}

} // namespace detail

} // namespace orlinth
