/*
 * Builds the outcome errors that a generator raises and gives their texts. Each constructor here
 * passes its text to GeneratorError and also keeps it in a field of its own, so a handler can read
 * it unshortened. NeedsAttention, DriverError and DownloadFailed return that field from `summary`
 * whatever the limit; LimitReached and NoImage keep the inherited one.
 */
#include "orlinth/run/generator.h"

namespace orlinth {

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
    case AttentionKind::LongLimit:
        return QStringLiteral("long_limit");
    }
    // A new kind needs its own case above: reaching this point is undefined behaviour, not an
    // empty text.
    Q_UNREACHABLE();
    return {};
}

NeedsAttention::NeedsAttention(const QString& reason_, AttentionKind kind_)
    : GeneratorError(reason_), reason(reason_), kind(kind_) {}

// The outcomes' own texts are written for the item note and the window, so they are never cut.
QString NeedsAttention::summary(int) const {
    return reason;
}

DriverError::DriverError(const QString& detail_) : GeneratorError(detail_), detail(detail_) {}

QString DriverError::summary(int) const {
    return detail;
}

DownloadFailed::DownloadFailed(const QString& detail_) : GeneratorError(detail_), detail(detail_) {}

QString DownloadFailed::summary(int) const {
    return detail;
}

// Not pure, so a generator with nothing to add needs no override.
QString Generator::page_notice() const {
    return {};
}

} // namespace orlinth
