/*
 * Gives the typed errors their texts and boils an exception down to a short note. The constructors
 * here hand their message up to Error, which keeps it both as a QString and as UTF-8 bytes for
 * what(). short_error trims such a text, takes its first line, falls back to a type name when
 * nothing is left and cuts the result to a limit. Trimming and line splitting work on code points,
 * while first_characters steps over surrogate pairs in the UTF-16 text itself.
 */
#include "errors.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ORLINTH_HAS_CXXABI 1
#endif

namespace orlinth {

// m_text is declared before m_utf8 and so is initialised first; the bytes must come from it, since
// the parameter has been moved from by then.
Error::Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

const char* Error::what() const noexcept {
    // The pointer reaches into m_utf8, so it is good only as long as this error object lives.
    return m_utf8.constData();
}

LimitReached::LimitReached(std::optional<QDateTime> resume_at_, const QString& message_)
    : GeneratorError(message_), resume_at(std::move(resume_at_)), message(message_) {}

NoImage::NoImage(const QString& reply_text_) : GeneratorError(reply_text_), reply_text(reply_text_) {}

QString attention_kind_text(AttentionKind kind) {
    switch (kind) {
    case AttentionKind::LoggedOut:
        return QStringLiteral("logged_out");
    case AttentionKind::Verification:
        return QStringLiteral("verification");
    case AttentionKind::Closed:
        return QStringLiteral("closed");
    case AttentionKind::Unrecognised:
        return QStringLiteral("unrecognised");
    }
    Q_UNREACHABLE();
    return {};
}

NeedsAttention::NeedsAttention(const QString& reason_, AttentionKind kind_)
    : GeneratorError(reason_), reason(reason_), kind(kind_) {}

DriverError::DriverError(const QString& detail_) : GeneratorError(detail_), detail(detail_) {}

DownloadFailed::DownloadFailed(const QString& detail_) : GeneratorError(detail_), detail(detail_) {}

namespace {

// Code points, so that nothing below cuts a surrogate pair in two.
std::u32string code_points(QStringView text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.cbegin(), ucs4.cend());
}

QString from_code_points(std::u32string_view text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

QString foreign_type_name(const std::exception& error) {
    const char* raw = typeid(error).name();
#ifdef ORLINTH_HAS_CXXABI
    int status = 0;
    // Given no buffer, __cxa_demangle allocates the name with malloc, hence std::free as the
    // deleter. If it fails, the raw name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                     std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : raw);
#else
    QString name = QString::fromUtf8(raw); // already readable there: "class std::runtime_error"
#endif
    // "std::runtime_error" reads better as "runtime_error" in a one-line note.
    const auto colons = name.lastIndexOf(u"::");
    if (colons >= 0)
        name = name.mid(colons + 2);
    // Drops a leading keyword where no namespace was cut off: "class Foo" becomes "Foo".
    const auto space = name.lastIndexOf(u' ');
    return space >= 0 ? name.mid(space + 1) : name;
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

QString trimmed(QStringView text) {
    const std::u32string chars = code_points(text);
    std::u32string_view view(chars);
    while (!view.empty() && is_white(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && is_white(view.back()))
        view.remove_suffix(1);
    return from_code_points(view);
}

} // namespace

QString short_error(const std::exception& error, int limit) {
    // These three kinds return their own field as it stands; the trimming and the limit below
    // apply to the other errors.
    if (const auto* attention = dynamic_cast<const NeedsAttention*>(&error))
        return attention->reason;
    if (const auto* driver = dynamic_cast<const DriverError*>(&error))
        return driver->detail;
    if (const auto* download = dynamic_cast<const DownloadFailed*>(&error))
        return download->detail;

    const auto* own = dynamic_cast<const Error*>(&error);
    const QString text = own ? own->text() : QString::fromUtf8(error.what());
    // The inner trim drops leading blank lines, which would otherwise make the first line empty;
    // the outer one drops what padded the line before its break. "\n Disk full \r\nmore" gives
    // "Disk full".
    QString line = trimmed(first_line(trimmed(text)));
    // A Cancelled carries no text, for example, so its note is "Cancelled".
    if (line.isEmpty())
        line = own ? QString::fromLatin1(own->type_name()) : foreign_type_name(error);
    return first_characters(line, limit);
}

QString first_line(QStringView text) {
    const std::u32string chars = code_points(text);
    const auto end = std::find_if(chars.cbegin(), chars.cend(), is_line_break);
    return from_code_points(
        std::u32string_view(chars.data(), static_cast<std::size_t>(end - chars.cbegin())));
}

QString first_characters(QStringView text, int limit) {
    qsizetype units = 0;
    // With a limit of 2, "a", an emoji and "b" give units 1, then 3, so both halves of the emoji
    // are kept. A lone surrogate counts as one character, and a limit of zero or less gives an
    // empty string.
    for (int chars = 0; chars < limit && units < text.size(); ++chars)
        units +=
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()
                ? 2
                : 1;
    return text.left(units).toString();
}

} // namespace orlinth
