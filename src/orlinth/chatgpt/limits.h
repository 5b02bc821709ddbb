#pragma once
// Reading ChatGPT's usage-limit messages: whether a text says that a limit was reached, and the local
// wall-clock time it gives for making images again. Pure text processing; the caller passes "now".

#include <QDateTime>
#include <QString>

#include <optional>

namespace orlinth {

// A clock time that passed at most this long ago (seconds) counts as now rather than as tomorrow.
inline constexpr qint64 PAST_GRACE = 3600;

// Whether the text reads as a usage-limit message. An empty text does not.
bool is_limit_message(const QString& text);

// When images can be made again, by the message: a relative time ("in 2 hours and 5 minutes", "in 30 days",
// "in less than a minute", which is read as one) wins over a clock time ("after 3:45 PM", "at 13:30"); none
// when the message gives no time that can be read.
// Digits of any script count by their value. It does not check that the text is a limit message.
std::optional<QDateTime> parse_resume_time(const QString& message, const QDateTime& now);

// Private to this module; declared here for its tests.
namespace detail {

// The next wall-clock hour:minute as seen from `now`; a time that passed at most PAST_GRACE ago is `now`.
QDateTime _next_occurrence(const QDateTime& now, int hour, int minute);

} // namespace detail

} // namespace orlinth
