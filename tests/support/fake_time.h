#pragma once
// Time that moves only when told: a wall clock, a sleep that moves it forward instead of waiting, and a
// recording keep-awake, so a limit wait of hours runs in milliseconds and every nap can be inspected.

#include "orlinth/base/clock.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <mutex>

namespace orlinth::testing {

class FakeTime {
public:
    explicit FakeTime(QDateTime start);

    QDateTime now() const;
    void advance(double seconds);
    void set(const QDateTime& when);

    // A Clock that reads this time.
    Clock clock();
    // A sleep function that records the nap, moves the time on by it, then calls `after_sleep`.
    std::function<void(double seconds)> sleeper();
    QList<double> sleeps() const;
    // The total of all naps, in seconds.
    double slept() const;

    // Called after every nap with its length; a test presses Resume or Stop from here.
    std::function<void(double seconds)> after_sleep;

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    QList<double> m_sleeps;
};

// Records every keep-awake request and accepts it.
class KeepAwakeRecorder {
public:
    std::function<bool(bool on)> function();
    QList<bool> calls() const;

private:
    mutable std::mutex m_mutex;
    QList<bool> m_calls;
};

} // namespace orlinth::testing
