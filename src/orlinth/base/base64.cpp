#include "orlinth/base/base64.h"

#include <array>
#include <cstdint>

namespace orlinth {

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

template <typename Char> std::optional<QByteArray> decode(const Char* text, std::size_t size) {
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    const std::size_t padding = text[size - 1] != '=' ? 0 : text[size - 2] != '=' ? 1 : 2;
    QByteArray bytes(qsizetype(size / 4 * 3 - padding), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());

    // Every group but the last has four letters; "=" is no letter, so padding anywhere else fails here.
    const std::size_t full = size - 4;
    std::uint32_t bad = 0;
    std::uint32_t high = 0;
    for (std::size_t i = 0; i < full; i += 4) {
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
    return decode(text.data(), text.size());
}

std::optional<QByteArray> decode_strict_base64(QStringView text) {
    return decode(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

} // namespace orlinth
