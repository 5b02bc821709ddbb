#pragma once
// A driver for tests of the worker and the window: `generate` plays a ScriptedGenerator's script, the page
// check plays a function, and every operation is recorded with the thread it ran on. The state lives apart
// from the drivers, so a test can still read it after the worker has destroyed its driver.

#include "orlinth/run/driver.h"

#include "fake_generator.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace orlinth::testing {

struct FakeDriverState {
    // generate() takes its steps from here, and page_notice() its notice.
    ScriptedGenerator generator;
    // What check_page() does; by default it finds a signed-in page with its prompt box.
    std::function<CheckResult()> check;
    // bring_to_front() raises a DriverError, which the real driver never does.
    bool bring_to_front_fails = false;
    // The first this many calls of the factory raise an Error with `factory_error` as its text.
    int factory_failures = 0;
    QString factory_error = QStringLiteral("Couldn't make the driver");

    // Set by cancel_calls() (kept out of the operations: the worker calls it from the main thread at quit);
    // a step of `generator` waits on it to stand for a helper call that only the cancel ends.
    Event calls_cancelled;

    // "generate", "check_page", "bring_to_front", "close", "shutdown", and "made" for each driver made.
    void record(const QString& operation);
    QStringList operations() const;
    int count(const QString& operation) const;
    // The threads the operations ran on (those of "made" included).
    QList<QThread*> threads() const;
    int factory_calls() const;

    // A factory for Worker whose drivers play this state. The state must outlive the worker.
    std::function<std::unique_ptr<Driver>()> factory();

private:
    mutable std::mutex m_mutex;
    QStringList m_operations;
    QList<QThread*> m_threads;
    int m_factory_calls = 0;
};

class FakeDriver : public Driver {
public:
    explicit FakeDriver(FakeDriverState& state);

    Generated generate(const QString& prompt, double timeout_s, Event& cancel) override;
    QString page_notice() const override;
    CheckResult check_page() override;
    void bring_to_front() override;
    void close() override;
    void cancel_calls() override;
    void shutdown() override;

private:
    FakeDriverState& m_state;
};

} // namespace orlinth::testing
