#include "orlinth/base/text.h"

#include <QList>

#include <algorithm>

namespace orlinth {

namespace {

// Every character that ends a line, not only LF and CR.
bool is_line_break(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

} // namespace

QString first_line(QStringView text) {
    // Every line break lies in the Basic Multilingual Plane, so no surrogate pair is ever cut; and the
    // text is never decoded from UTF-32, which would drop a leading U+FEFF.
    const auto end =
        std::find_if(text.cbegin(), text.cend(), [](QChar c) { return is_line_break(c.unicode()); });
    return text.first(end - text.cbegin()).toString();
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

bool holds_text(QStringView text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

} // namespace orlinth
