/*
 * Turns errors into text for notes and logs. An Error keeps its text as UTF-8 too, so the pointer
 * from what() stays good as long as the error does. short_error and error_details use dynamic_cast
 * to tell the program's own errors from foreign ones, which offer only their what() text and, when
 * that is blank, a type name.
 */
#include "orlinth/base/errors.h"

#include "orlinth/base/text.h"
#include "orlinth/base/unicode.h"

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

// m_text is declared before m_utf8, so it is ready here; the parameter has already been moved
// from.
Error::Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

IoError::IoError(QString text, QString reason) : Error(std::move(text)), m_reason(std::move(reason)) {}

const char* Error::what() const noexcept {
    return m_utf8.constData();
}

namespace {

QString foreign_type_name(const std::exception& error) {
    const char* raw = typeid(error).name();
#ifdef ORLINTH_HAS_CXXABI
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter.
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
    // Drops a keyword left in front of a name without a namespace: "class Failure" becomes
    // "Failure".
    const auto space = name.lastIndexOf(u' ');
    return space >= 0 ? name.mid(space + 1) : name;
}

} // namespace

namespace {

// The text's first non-blank line, or `if_blank`, cut to `limit` characters.
QString one_line(const QString& text, const QString& if_blank, int limit) {
    // The inner strip removes leading blank lines, so the first line has text; the outer one trims
    // that line's end.
    const QString line = strip_white_space(first_line(strip_white_space(text)));
    return first_characters(line.isEmpty() ? if_blank : line, limit);
}

} // namespace

QString Error::summary(int limit) const {
    return one_line(m_text, QString::fromLatin1(type_name()), limit);
}

QString short_error(const std::exception& error, int limit) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->summary(limit);
    return one_line(QString::fromUtf8(error.what()), foreign_type_name(error), limit);
}

QString error_details(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return QString::fromLatin1(own->type_name()) + u": " + own->text();
    return QString::fromUtf8(error.what());
}

} // namespace orlinth
