#pragma once
// Wall-clock time as the program stores and shows it. Code that reads the time takes a `Clock`,
// so tests can fix it or move it forward.

#include <QDateTime>
#include <QString>

#include <functional>

namespace orlinth {

using Clock = std::function<QDateTime()>;

// The local wall-clock time now.
QDateTime system_now();

// "2025-03-01T14:05:09": local time to the second, without a zone, as stored in files.
QString iso_seconds(const QDateTime& time);

} // namespace orlinth
