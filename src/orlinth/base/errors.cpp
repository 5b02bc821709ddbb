#include "orlinth/base/errors.h"

#include "orlinth/base/text.h"
#include "orlinth/base/unicode.h"
#include "orlinth/run/generator.h"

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

Error::Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

const char* Error::what() const noexcept {
    return m_utf8.constData();
}

namespace {

QString foreign_type_name(const std::exception& error) {
    const char* raw = typeid(error).name();
#ifdef ORLINTH_HAS_CXXABI
    int status = 0;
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
    const auto space = name.lastIndexOf(u' ');
    return space >= 0 ? name.mid(space + 1) : name;
}

} // namespace

QString short_error(const std::exception& error, int limit) {
    if (const auto* attention = dynamic_cast<const NeedsAttention*>(&error))
        return attention->reason;
    if (const auto* driver = dynamic_cast<const DriverError*>(&error))
        return driver->detail;
    if (const auto* download = dynamic_cast<const DownloadFailed*>(&error))
        return download->detail;

    const auto* own = dynamic_cast<const Error*>(&error);
    const QString text = own ? own->text() : QString::fromUtf8(error.what());
    QString line = strip_white_space(first_line(strip_white_space(text)));
    if (line.isEmpty())
        line = own ? QString::fromLatin1(own->type_name()) : foreign_type_name(error);
    return first_characters(line, limit);
}

} // namespace orlinth
