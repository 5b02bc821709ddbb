/*
 * Keeps a settable time and a log of naps behind one mutex, so one thread can move the time while
 * another reads it. The functions handed out capture this, so the object must outlive them.
 */
#include "fake_time.h"

#include <cmath>
#include <numeric>

namespace orlinth::testing {

FakeTime::FakeTime(QDateTime start) : m_now(std::move(start)) {}

QDateTime FakeTime::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void FakeTime::advance(double seconds) {
    std::lock_guard lock(m_mutex);
    // Rounds to whole milliseconds: 1.5 adds 1500, while 0.0004 adds nothing.
    m_now = m_now.addMSecs(std::llround(seconds * 1000));
}

void FakeTime::set(const QDateTime& when) {
    std::lock_guard lock(m_mutex);
    m_now = when;
}

Clock FakeTime::clock() {
    return [this] { return now(); };
}

std::function<void(double)> FakeTime::sleeper() {
    return [this](double seconds) {
        {
            // Released before advance(), which locks the same mutex. after_sleep runs unlocked
            // too, so it may call now(), set() or sleeps() without deadlock.
            std::lock_guard lock(m_mutex);
            m_sleeps.append(seconds);
        }
        advance(seconds);
        if (after_sleep)
            after_sleep(seconds);
    };
}

QList<double> FakeTime::sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

double FakeTime::slept() const {
    const QList<double> all = sleeps();
    return std::accumulate(all.cbegin(), all.cend(), 0.0);
}

std::function<bool(bool)> KeepAwakeRecorder::function() {
    return [this](bool on) {
        std::lock_guard lock(m_mutex);
        m_calls.append(on);
        return true;
    };
}

QList<bool> KeepAwakeRecorder::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

} // namespace orlinth::testing
