#pragma once
// Wall-clock time as the program stores and shows it. Code that reads the time takes a `Clock`,
// so tests can fix it or move it forward.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>

namespace orlinth {

using Clock = std::function<QDateTime()>;

// A clock for lengths of time that the user sees go by; it never jumps with the wall clock.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The local wall-clock time now.
QDateTime system_now();

// "2025-03-01T14:05:09": local time to the second, without a zone, as stored in files.
QString iso_seconds(const QDateTime& time);

} // namespace orlinth
