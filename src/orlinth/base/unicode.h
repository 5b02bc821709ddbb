#pragma once
// Unicode rules that several modules share, kept in one place so that they cannot drift apart: what counts
// as white space (trimming, splitting and every regular expression agree on it), the digits of every
// script, and UTF-8 decoding that keeps every character a text holds.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace orlinth {

// The Unicode White_Space property: tab to carriage return, space, NEL, no-break space, the other space
// separators, and the line and paragraph separators. Not U+180E (a format character since Unicode 6.3), nor
// the information separators U+001C to U+001F, which some libraries count too.
bool is_white_space(char32_t c);

// The text without White_Space characters at either end.
QString strip_white_space(QStringView text);

// A regular expression in which \s and \S stand for White_Space and its opposite, inside character classes
// too. PCRE2's own \s also takes U+180E.
QString white_space_pattern(QStringView pattern);

// A regular expression as every pattern of the program is made: \s and \S as in white_space_pattern, the
// Unicode properties for \d, \w and \b, `extra` options on top. Compiled at once, as patterns are kept.
QRegularExpression unicode_re(QStringView pattern,
                              QRegularExpression::PatternOptions extra = QRegularExpression::NoPatternOption);

// The value of a run of decimal digits of any script, or nothing when a character is no digit or the value
// passes `highest`.
std::optional<qint64> digits_value(QStringView digits, qint64 highest);

// UTF-8 as text, every character kept: a leading U+FEFF stays (QString::fromUtf8 drops it), and bytes that
// are not UTF-8 become U+FFFD.
QString from_utf8(std::string_view utf8);

} // namespace orlinth
