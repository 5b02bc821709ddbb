#pragma once
// Strict standard Base64, checked while it is decoded: the letters A to Z and a to z, the digits, "+" and
// "/", with "=" padding where due, and nothing else (no white space, no line breaks, no URL alphabet).
// An image's bytes arrive as megabytes of it, so the text is read where it lies, UTF-8 or UTF-16.

#include <QByteArray>
#include <QStringView>

#include <optional>
#include <string_view>

namespace orlinth {

// The decoded bytes, or none when the text is not strict standard Base64. Empty text decodes to no bytes.
std::optional<QByteArray> decode_strict_base64(std::string_view text);
std::optional<QByteArray> decode_strict_base64(QStringView text);

} // namespace orlinth
