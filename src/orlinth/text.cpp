#include "text.h"

#include <QList>

#include <algorithm>
#include <string>
#include <string_view>

namespace orlinth {

namespace {

// Code points, so that nothing below cuts a surrogate pair in two.
std::u32string code_points(QStringView text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.cbegin(), ucs4.cend());
}

QString from_code_points(std::u32string_view text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

// Every character that ends a line, not only LF and CR.
bool is_line_break(char32_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Qt's idea of white space leaves out the information separators, which also end or pad a line.
bool is_white(char32_t c) {
    return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F);
}

} // namespace

QString trimmed_white(QStringView text) {
    const std::u32string chars = code_points(text);
    std::u32string_view view(chars);
    while (!view.empty() && is_white(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && is_white(view.back()))
        view.remove_suffix(1);
    return from_code_points(view);
}

QString first_line(QStringView text) {
    const std::u32string chars = code_points(text);
    const auto end = std::find_if(chars.cbegin(), chars.cend(), is_line_break);
    return from_code_points(
        std::u32string_view(chars.data(), static_cast<std::size_t>(end - chars.cbegin())));
}

QString first_characters(QStringView text, int limit) {
    qsizetype units = 0;
    for (int chars = 0; chars < limit && units < text.size(); ++chars)
        units +=
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()
                ? 2
                : 1;
    return text.left(units).toString();
}

} // namespace orlinth
