/*
 * Plays the driver's side of a test from a FakeDriverState, which each FakeDriver refers to and
 * doesn't own. Recorded calls are noted before they are answered, so one that blocks or throws
 * still shows in the operations. Answers come from the state: the scripted generator's steps and
 * notice, or the check function a test has set.
 */
#include "fake_driver.h"

#include "orlinth/chatgpt/page_selectors.h"

#include <QThread>

namespace orlinth::testing {

void FakeDriverState::record(const QString& operation) {
    const std::lock_guard lock(m_mutex);
    // Both lists grow under one lock, so entry n of one belongs to entry n of the other.
    m_operations.append(operation);
    m_threads.append(QThread::currentThread());
}

QStringList FakeDriverState::operations() const {
    const std::lock_guard lock(m_mutex);
    return m_operations;
}

int FakeDriverState::count(const QString& operation) const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_operations.count(operation));
}

QList<QThread*> FakeDriverState::threads() const {
    const std::lock_guard lock(m_mutex);
    return m_threads;
}

int FakeDriverState::factory_calls() const {
    const std::lock_guard lock(m_mutex);
    return m_factory_calls;
}

std::function<std::unique_ptr<Driver>()> FakeDriverState::factory() {
    return [this]() -> std::unique_ptr<Driver> {
        {
            // Failures count too: with factory_failures at 2, the calls that see 0 and 1 throw and
            // the third makes a driver. The lock must end with this block, as record() takes the
            // same mutex.
            const std::lock_guard lock(m_mutex);
            if (m_factory_calls++ < factory_failures)
                throw Error(factory_error);
        }
        record(QStringLiteral("made"));
        return std::make_unique<FakeDriver>(*this);
    };
}

FakeDriver::FakeDriver(FakeDriverState& state) : m_state(state) {}

Generated FakeDriver::generate(const QString& prompt, double timeout_s, Event& cancel) {
    m_state.record(QStringLiteral("generate"));
    return m_state.generator.generate(prompt, timeout_s, cancel);
}

QString FakeDriver::page_notice() const {
    return m_state.generator.page_notice();
}

CheckResult FakeDriver::check_page() {
    m_state.record(QStringLiteral("check_page"));
    if (m_state.check)
        return m_state.check();
    return CheckResult{true, true, CHECK_OK};
}

void FakeDriver::bring_to_front() {
    m_state.record(QStringLiteral("bring_to_front"));
    if (m_state.bring_to_front_fails)
        throw DriverError(QStringLiteral("The tab couldn't be shown"));
}

void FakeDriver::close() {
    m_state.record(QStringLiteral("close"));
}

void FakeDriver::cancel_calls() {
    m_state.calls_cancelled.set();
}

void FakeDriver::shutdown() {
    m_state.record(QStringLiteral("shutdown"));
}

} // namespace orlinth::testing
