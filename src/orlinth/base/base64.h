#pragma once
// Strict standard Base64, checked while it is decoded: the letters A to Z and a to z, the digits, "+" and
// "/", with "=" padding where due, and nothing else (no white space, no line breaks, no URL alphabet).
// An image's bytes arrive as megabytes of it, so the text is read where it lies, UTF-8 or UTF-16, and
// 8-bit text many characters at a time where the processor allows.

#include <QByteArray>
#include <QStringView>

#include <optional>
#include <string_view>

namespace orlinth {

// The decoded bytes, or none when the text is not strict standard Base64. Empty text decodes to no bytes.
std::optional<QByteArray> decode_strict_base64(std::string_view text);
std::optional<QByteArray> decode_strict_base64(QStringView text);

namespace detail {

// The ways 8-bit text is decoded. The portable one, a group of four characters at a time, runs anywhere
// and is the reference the others are held to: they decode whole blocks of 16 or 32 characters and leave
// the rest, and any block with a character outside the alphabet, to it.
enum class Base64Kernel { Portable, Ssse3, Avx2 };

// Whether this processor runs it.
bool base64_kernel_runs(Base64Kernel kernel);
// The fastest that runs here: the one decode_strict_base64 uses.
Base64Kernel fastest_base64_kernel();
// Decodes with the given kernel, which must run here.
std::optional<QByteArray> decode_strict_base64(std::string_view text, Base64Kernel kernel);

} // namespace detail

} // namespace orlinth
