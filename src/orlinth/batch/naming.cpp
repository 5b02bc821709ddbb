#include "orlinth/batch/naming.h"

#include "orlinth/base/errors.h"
#include "orlinth/base/fileio.h"
#include "orlinth/base/image_type.h"
#include "orlinth/base/text.h"
#include "orlinth/base/unicode.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

namespace orlinth {

namespace {

using namespace Qt::StringLiterals;

// Windows device names; COM0 and LPT0 are not among them.
const std::array<QString, 22> RESERVED_NAMES = {
    u"AUX"_s,  u"CON"_s,  u"NUL"_s,  u"PRN"_s,  u"COM1"_s, u"COM2"_s, u"COM3"_s, u"COM4"_s,
    u"COM5"_s, u"COM6"_s, u"COM7"_s, u"COM8"_s, u"COM9"_s, u"LPT1"_s, u"LPT2"_s, u"LPT3"_s,
    u"LPT4"_s, u"LPT5"_s, u"LPT6"_s, u"LPT7"_s, u"LPT8"_s, u"LPT9"_s,
};

const QRegularExpression& INVALID_CHARS_RE() {
    static const QRegularExpression re = unicode_re(u"[<>:\"/\\\\|?*\\x00-\\x1f\\x7f]");
    return re;
}

// A word character is a letter or number of any script, or the underscore; combining marks are not,
// whatever the PCRE2 version's idea of \w is, so the classes are spelt out.
const QRegularExpression& SLUG_DROP_RE() {
    static const QRegularExpression re = unicode_re(u"[^\\p{L}\\p{N}_\\s'-]|_");
    return re;
}

const QRegularExpression& NUMBERED_FILE_RE() {
    static const QRegularExpression re = unicode_re(u"^(\\d{3,})(?: - |\\.| \\()");
    return re;
}

const QRegularExpression& WHITESPACE_RUN_RE() {
    static const QRegularExpression re = unicode_re(u"\\s+");
    return re;
}

QString strip_chars(const QString& text, QStringView chars, bool left, bool right) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (left && begin < end && chars.contains(text.at(begin)))
        ++begin;
    while (right && end > begin && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Unicode's Cased property, as near as Qt's categories tell it.
bool is_cased(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase ||
           category == QChar::Letter_Titlecase;
}

// Unicode's Case_Ignorable property: marks, format characters, modifiers, and the apostrophes, dots and
// colons that may stand inside a word.
bool is_case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    static constexpr char32_t inside_words[] = {0x27,   0x2E,   0x3A,   0xB7,   0x387,  0x55F,
                                                0x5F4,  0x2018, 0x2019, 0x2024, 0x2027, 0xFE13,
                                                0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    return std::find(std::begin(inside_words), std::end(inside_words), c) != std::end(inside_words);
}

// Full Unicode lower-casing. QString::toLower maps every character on its own, but a capital sigma at the
// end of a word becomes the final sigma, which depends on the characters around it.
QString full_lower(const QString& text) {
    constexpr char16_t capital_sigma = 0x03A3;
    if (!text.contains(QChar(capital_sigma)))
        return text.toLower();
    const QStringView view(text);
    // The code point that ends before `at`, and the one that starts at `at`, with how many units each takes.
    const auto before = [&view](qsizetype at) -> std::pair<char32_t, qsizetype> {
        if (at >= 2 && view.at(at - 1).isLowSurrogate() && view.at(at - 2).isHighSurrogate())
            return {QChar::surrogateToUcs4(view.at(at - 2), view.at(at - 1)), 2};
        return {view.at(at - 1).unicode(), 1};
    };
    const auto after = [&view](qsizetype at) -> std::pair<char32_t, qsizetype> {
        if (at + 1 < view.size() && view.at(at).isHighSurrogate() && view.at(at + 1).isLowSurrogate())
            return {QChar::surrogateToUcs4(view.at(at), view.at(at + 1)), 2};
        return {view.at(at).unicode(), 1};
    };
    const auto final_sigma = [&](qsizetype at) {
        qsizetype back = at;
        char32_t previous = 0;
        do {
            if (back == 0)
                return false;
            const auto [c, units] = before(back);
            previous = c;
            back -= units;
        } while (is_case_ignorable(previous));
        if (!is_cased(previous))
            return false;
        for (qsizetype next = at + 1; next < view.size();) {
            const auto [c, units] = after(next);
            if (!is_case_ignorable(c))
                return !is_cased(c);
            next += units;
        }
        return true;
    };
    QString lower;
    lower.reserve(text.size());
    qsizetype run = 0; // the units from here on are not lower-cased yet
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (view.at(i) != QChar(capital_sigma))
            continue;
        lower += view.sliced(run, i - run).toString().toLower();
        lower += QChar(final_sigma(i) ? 0x03C2 : 0x03C3);
        run = i + 1;
    }
    lower += view.sliced(run).toString().toLower();
    return lower;
}

// An entry name as the system spells it: UTF-16 on Windows, bytes in the locale's encoding elsewhere.
template <typename Native> QString name_of(const Native& native) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>)
        return QString::fromStdWString(native);
    else
        return QFile::decodeName(QByteArray::fromStdString(native));
}

// A path as its root (the leading separators and a drive) and its components, for Windows-style comparison:
// both slashes separate, empty and "." components are dropped, nothing is resolved.
struct PathParts {
    QString root;
    QStringList parts;
};

PathParts split_path(const QString& path) {
    static const QRegularExpression separators(u"[\\\\/]+"_s);
    PathParts result;
    QString rest = path;
    if (rest.size() >= 2 && rest.at(1) == u':' && rest.at(0).isLetter()) {
        result.root = rest.left(2);
        rest = rest.mid(2);
    }
    qsizetype leading = 0;
    while (leading < rest.size() && (rest.at(leading) == u'\\' || rest.at(leading) == u'/'))
        ++leading;
    result.root += QString(qMin<qsizetype>(leading, 2), u'\\');
    for (const QString& part : rest.mid(leading).split(separators, Qt::SkipEmptyParts))
        if (part != u".")
            result.parts.append(part);
    return result;
}

} // namespace

QString sanitize_folder_name(const QString& name) {
    QString cleaned = QString(name).remove(INVALID_CHARS_RE()).trimmed();

    const qsizetype dot = cleaned.indexOf(u'.');
    const QString stem = dot < 0 ? cleaned : cleaned.left(dot);
    const QString rest = dot < 0 ? QString() : cleaned.mid(dot);
    const QString trimmed_stem = stem.trimmed();
    const QString upper = trimmed_stem.toUpper();
    for (const QString& reserved : RESERVED_NAMES)
        if (upper == reserved) {
            cleaned = trimmed_stem + u'_' + rest;
            break;
        }

    // Windows drops trailing dots and spaces from a folder name, so a name ending in them is not the name
    // made.
    return strip_chars(first_characters(cleaned, MAX_FOLDER_NAME), u". ", false, true);
}

QString batch_folder_name(const QString& name, const QDateTime& now) {
    const QString safe = sanitize_folder_name(name);
    return safe.isEmpty() ? now.toString(u"yyyy-MM-dd HH-mm"_s) : safe;
}

QString slugify(const QString& prompt) {
    QString text = full_lower(prompt);
    text.replace(QChar(0x2019), u'\'').replace(QChar(0x2018), u'\'');
    text.replace(SLUG_DROP_RE(), u" "_s);
    const QStringList words = text.split(WHITESPACE_RUN_RE(), Qt::SkipEmptyParts).mid(0, MAX_SLUG_WORDS);
    return strip_chars(first_characters(words.join(u' '), MAX_SLUG_CHARS), u" -'", true, true);
}

QString image_filename(int number, const QString& slug, const QString& ext, int index) {
    QString name = u"%1"_s.arg(number, 3, 10, QChar(u'0'));
    if (!slug.isEmpty())
        name += u" - "_s + slug;
    if (index > 1)
        name += u" ("_s + QString::number(index) + u')';
    return name + u'.' + ext;
}

bool is_safe_image_name(const QString& name) {
    // Separators, the drive and stream colon, wildcards and control characters are all in this set, so
    // a name that passes is one entry of the folder it is joined to.
    if (name.contains(INVALID_CHARS_RE()))
        return false;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    if (!image_type_of_ext(QStringView(name).sliced(dot + 1)))
        return false;
    // Refused anywhere in the name, not only as the whole of it, so that no reader of this test has to
    // work out what may follow it.
    if (name.contains(u".."))
        return false;
    // Windows takes "CON.png" or "com1 .jpg" as the device, whatever follows the first dot; the console's
    // own two names and the superscript port numbers count as devices too.
    const QString stem = name.left(name.indexOf(u'.')).trimmed().toUpper();
    static const std::array<QString, 8> more_devices = {
        u"CONIN$"_s,    u"CONOUT$"_s,   u"COM\u00b9"_s, u"COM\u00b2"_s,
        u"COM\u00b3"_s, u"LPT\u00b9"_s, u"LPT\u00b2"_s, u"LPT\u00b3"_s,
    };
    const auto is = [&stem](const QString& device) { return device == stem; };
    return std::none_of(RESERVED_NAMES.cbegin(), RESERVED_NAMES.cend(), is) &&
           std::none_of(more_devices.cbegin(), more_devices.cend(), is);
}

int highest_number_in(const QString& folder) {
    namespace fs = std::filesystem;
    const fs::path path = native_path(folder);
    std::error_code error;
    if (!fs::is_directory(path, error))
        return 0;

    const auto fail = [&folder](const std::error_code& why) {
        throw IoError(u"Couldn't list %1: %2"_s.arg(folder, QString::fromStdString(why.message())),
                      QString::fromStdString(why.message()));
    };
    int highest = 0;
    fs::directory_iterator it(path, error);
    if (error)
        fail(error);
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            fail(error);
        const QString name = name_of(it->path().filename().native());
        const auto match = NUMBERED_FILE_RE().match(name);
        if (!match.hasMatch())
            continue;
        if (const auto value = digits_value(match.capturedView(1), MAX_ITEM_NUMBER))
            highest = qMax(highest, int(*value));
    }
    if (error)
        fail(error);
    return highest;
}

QString display_path(const QString& folder, const QString& pictures) {
    const PathParts inside = split_path(folder);
    const PathParts base = split_path(pictures);
    const bool below =
        inside.root.compare(base.root, Qt::CaseInsensitive) == 0 &&
        inside.parts.size() >= base.parts.size() &&
        std::equal(base.parts.cbegin(), base.parts.cend(), inside.parts.cbegin(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; });
    if (!below)
        return QDir::toNativeSeparators(folder);
    QStringList shown{u"Pictures"_s};
    shown += inside.parts.mid(base.parts.size());
    return shown.join(QDir::separator());
}

} // namespace orlinth
