#include "orlinth/chatgpt/limits.h"

#include "orlinth/base/unicode.h"

#include <QRegularExpression>

namespace orlinth {

namespace {

constexpr auto CASELESS = QRegularExpression::CaseInsensitiveOption;

// Whole words, so that the "d" of "and" between two parts is never taken for days.
const QString UNIT = QStringLiteral(R"((?:days?|hours?|hrs?|minutes?|mins?|seconds?|secs?)\b)");
const QString DURATION = QStringLiteral(R"((?:\d+|an?)\s*)") % UNIT;

// "Less than a minute" and "under a minute" are read as the whole minute: the latest the limit can
// reset, so the wait never ends before it.
const QRegularExpression RELATIVE_RE =
    unicode_re(QString(QStringLiteral(R"(\b(?:in|for)\s+(?:(?:less\s+than|under)\s+)?()") % DURATION %
                       QStringLiteral(R"((?:\s*(?:,|and)?\s*)") % DURATION % QStringLiteral(")*)")),
               CASELESS);
const QRegularExpression PART_RE =
    unicode_re(QString(QStringLiteral(R"((\d+|an?)\s*()") % UNIT % u')'), CASELESS);
const QRegularExpression CLOCK_12_RE = unicode_re(
    QStringLiteral(R"(\b(?:at|after|until|around|by)\s+(\d{1,2})(?::(\d{2}))?\s*([ap])\.?m\.?(?![a-z]))"),
    CASELESS);
const QRegularExpression CLOCK_24_RE =
    unicode_re(QStringLiteral(R"(\b(?:at|after|until|around|by)\s+(\d{1,2}):(\d{2})\b)"), CASELESS);
const QRegularExpression LIMIT_RE =
    unicode_re(QStringLiteral(R"((?:hit|reached)\s+(?:\w+\s+){0,5}?(?:limit|cap)\b)"
                              R"(|rate limits?\b|generating images too quickly)"
                              R"(|too many requests|out of image(?:s|\s+creations)\b)"),
               CASELESS);

// Seconds in a unit, by the unit word's first letter.
qint64 unit_seconds(QChar letter) {
    switch (letter.toLower().unicode()) {
    case u'd':
        return 86400;
    case u'h':
        return 3600;
    case u'm':
        return 60;
    default:
        return 1;
    }
}

// The largest amount or clock figure taken: a time that far away lies beyond the calendar anyway.
constexpr qint64 MAX_FIGURE = 999'999'999'999'999'999;

std::optional<qint64> amount_value(QStringView amount) {
    if (amount.compare(u"a", Qt::CaseInsensitive) == 0 || amount.compare(u"an", Qt::CaseInsensitive) == 0)
        return 1;
    return digits_value(amount, MAX_FIGURE);
}

std::optional<QDateTime> relative_time(const QRegularExpressionMatch& match, const QDateTime& now) {
    // The furthest a valid QDateTime reaches is far less than this; anything beyond gives no time.
    constexpr qint64 too_far = qint64(400'000) * 366 * 86400;
    qint64 total = 0;
    auto parts = PART_RE.globalMatch(match.capturedView(1));
    while (parts.hasNext()) {
        const auto part = parts.next();
        const auto amount = amount_value(part.capturedView(1));
        if (!amount)
            return std::nullopt;
        const qint64 unit = unit_seconds(part.capturedView(2).front());
        // Dividing the bound instead of multiplying the amount keeps the product within qint64; an
        // 18-digit number of hours would overflow it.
        if (*amount > too_far / unit)
            return std::nullopt;
        total += *amount * unit;
        if (total > too_far)
            return std::nullopt;
    }
    const QDateTime result = now.addSecs(total);
    if (!result.isValid() || result.date().year() > 9999)
        return std::nullopt;
    return result;
}

std::optional<QDateTime> clock_12_time(const QRegularExpressionMatch& match, const QDateTime& now) {
    const auto hour = digits_value(match.capturedView(1), MAX_FIGURE);
    const auto minute =
        match.hasCaptured(2) ? digits_value(match.capturedView(2), MAX_FIGURE) : std::optional<qint64>(0);
    if (!hour || !minute || *hour < 1 || *hour > 12 || *minute >= 60)
        return std::nullopt;
    // 12 counts as 0 before the afternoon's 12 is added: 12 AM gives 0, 12 PM gives 12, 3 PM gives
    // 15.
    const bool pm = match.capturedView(3).compare(u"p", Qt::CaseInsensitive) == 0;
    return detail::_next_occurrence(now, int(*hour % 12 + (pm ? 12 : 0)), int(*minute));
}

std::optional<QDateTime> clock_24_time(const QRegularExpressionMatch& match, const QDateTime& now) {
    const auto hour = digits_value(match.capturedView(1), MAX_FIGURE);
    const auto minute = digits_value(match.capturedView(2), MAX_FIGURE);
    if (!hour || !minute || *hour >= 24 || *minute >= 60)
        return std::nullopt;
    return detail::_next_occurrence(now, int(*hour), int(*minute));
}

} // namespace

bool is_limit_message(const QString& text) {
    return LIMIT_RE.match(text).hasMatch();
}

std::optional<QDateTime> parse_resume_time(const QString& message, const QDateTime& now) {
    if (const auto relative = RELATIVE_RE.match(message); relative.hasMatch())
        return relative_time(relative, now);
    // Goes before the 24-hour pattern, which would also match "at 3:45 PM" but read it as 03:45.
    // When the figures don't fit a 12-hour clock, as in "at 13:30 PM", the search goes on and the
    // 24-hour pattern reads 13:30.
    if (const auto clock = CLOCK_12_RE.match(message); clock.hasMatch()) {
        if (auto time = clock_12_time(clock, now))
            return time;
    }
    if (const auto clock = CLOCK_24_RE.match(message); clock.hasMatch())
        return clock_24_time(clock, now);
    return std::nullopt;
}

namespace detail {

QDateTime _next_occurrence(const QDateTime& now, int hour, int minute) {
    QDateTime candidate = now;
    candidate.setTime(QTime(hour, minute));
    // With now at 14:30, 14:00 is within the hour of grace and gives 14:30 itself; with now at
    // 16:00 it gives 14:00 tomorrow. A time still ahead today is returned as it is.
    if (candidate < now.addSecs(-PAST_GRACE))
        return candidate.addDays(1);
    return std::max(candidate, now);
}

} // namespace detail

} // namespace orlinth
