#include "errors.h"

#include <QRegularExpression>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace orlinth {

Error::Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

const char* Error::what() const noexcept { return m_utf8.constData(); }

LimitReached::LimitReached(std::optional<QDateTime> resume_at_, const QString& message_)
    : GeneratorError(message_), resume_at(std::move(resume_at_)), message(message_) {}

NoImage::NoImage(const QString& reply_text_) : GeneratorError(reply_text_), reply_text(reply_text_) {}

NeedsAttention::NeedsAttention(const QString& reason_, const QString& kind_)
    : GeneratorError(reason_), reason(reason_), kind(kind_) {}

DriverError::DriverError(const QString& detail_) : GeneratorError(detail_), detail(detail_) {}

DownloadFailed::DownloadFailed(const QString& detail_) : GeneratorError(detail_), detail(detail_) {}

namespace {

QString foreign_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
    // "std::runtime_error" reads better as "runtime_error" in a one-line note.
    const auto colons = name.lastIndexOf(u"::");
    return colons >= 0 ? name.mid(colons + 2) : name;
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

    // Every character that ends a line for Unicode, not only LF and CR.
    static const QRegularExpression line_break(
        QStringLiteral("\r\n|[\n\r\x0B\x0C\x1C\x1D\x1E\u0085\u2028\u2029]"));
    QString line = text.trimmed().split(line_break).value(0).trimmed();
    if (line.isEmpty())
        line = own ? QString::fromLatin1(own->type_name()) : foreign_type_name(error);
    return line.left(limit);
}

} // namespace orlinth
