#pragma once
// Cutting texts for notes, log lines and names without splitting a character: a surrogate pair counts as
// one character, and every kind of line break ends a line. And whether a text holds anything at all.

#include <QString>
#include <QStringView>

namespace orlinth {

// The text up to its first line break of any kind (LF, CR, VT, FF, U+001C–U+001E, NEL, U+2028, U+2029).
QString first_line(QStringView text);
// The first `limit` characters, a surrogate pair counting as one and never split.
QString first_characters(QStringView text, int limit);
// Whether the text holds anything but white space, Unicode's included.
bool holds_text(QStringView text);

} // namespace orlinth
