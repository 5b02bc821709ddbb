#include "orlinth/base/unicode.h"

#include <QStringDecoder>

namespace orlinth {

namespace {

// White_Space as the inside of a character class; is_white_space below is the same set.
// A plain literal: patterns in other files are compiled during static initialisation, maybe before a QString
// here would be.
constexpr QStringView WHITE_SPACE_CLASS =
    u"\\t-\\r \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

} // namespace

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

QString strip_white_space(QStringView text) {
    // Every White_Space character lies in the Basic Multilingual Plane, so UTF-16 units can be tested alone.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_white_space(text.at(begin).unicode()))
        ++begin;
    while (end > begin && is_white_space(text.at(end - 1).unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QString white_space_pattern(QStringView pattern) {
    QString out;
    out.reserve(pattern.size() + 64);
    bool in_class = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(++i);
            if (next == u's' && in_class) {
                out += WHITE_SPACE_CLASS;
            } else if (next == u's') {
                out += u'[';
                out += WHITE_SPACE_CLASS;
                out += u']';
            } else if (next == u'S' && !in_class) {
                out += u"[^";
                out += WHITE_SPACE_CLASS;
                out += u']';
            } else {
                // \S inside a class has no plain spelling; no pattern of the program needs it.
                Q_ASSERT(next != u'S');
                out += c;
                out += next;
            }
            continue;
        }
        if (!in_class && c == u'[') {
            in_class = true;
            out += c;
            // A "]" right after "[" or "[^" is a member, not the end of the class.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u'^')
                out += pattern.at(++i);
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u']')
                out += pattern.at(++i);
            continue;
        }
        if (in_class && c == u']')
            in_class = false;
        out += c;
    }
    return out;
}

QRegularExpression unicode_re(QStringView pattern, QRegularExpression::PatternOptions extra) {
    // Not optimize()d: Qt compiles a pattern at its first match, so the ones made at start-up cost nothing
    // until they are used.
    return QRegularExpression(white_space_pattern(pattern),
                              QRegularExpression::UseUnicodePropertiesOption | extra);
}

std::optional<qint64> digits_value(QStringView digits, qint64 highest) {
    qint64 value = 0;
    // By code point: the digits of some scripts (mathematical bold digits, for one) lie outside the Basic
    // Multilingual Plane.
    for (const char32_t code : digits.toUcs4()) {
        const int digit = QChar::digitValue(code);
        if (digit < 0)
            return std::nullopt;
        // Tested before the step, so that no value can overflow.
        if (digit > highest || value > (highest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString from_utf8(std::string_view utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

} // namespace orlinth
