#include "orlinth/run/worker.h"

#include "orlinth/base/errors.h"
#include "orlinth/platform/crash_handler.h"
#include "orlinth/run/driver.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <exception>
#include <optional>
#include <utility>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_worker, "orlinth.worker")

namespace {

const QString THREAD_NAME = QStringLiteral("worker");

// How long shutdown waits for the thread at a time before it handles the main thread's events again.
constexpr unsigned long SHUTDOWN_SLICE_MS = 50;

const QString UNKNOWN_FAILURE = QStringLiteral("An unknown error");

// The error being handled, which nothing expected: its details for the log and its one line for the window.
// Only from inside a catch block.
struct Failure {
    QString details;
    QString line;
};

Failure current_failure() {
    try {
        throw;
    } catch (const std::exception& error) {
        return {error_details(error), short_error(error)};
    } catch (...) {
        return {UNKNOWN_FAILURE, UNKNOWN_FAILURE};
    }
}

} // namespace

void Worker::CommandQueue::post(Command command) {
    {
        const std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    m_posted.notify_one();
}

Worker::Command Worker::CommandQueue::take() {
    std::unique_lock lock(m_mutex);
    m_posted.wait(lock, [this]() { return !m_commands.empty(); });
    Command command = std::move(m_commands.front());
    m_commands.pop_front();
    return command;
}

Worker::Worker(DriverFactory make_driver, QObject* parent)
    : QThread(parent), m_make_driver(std::move(make_driver)) {
    setObjectName(THREAD_NAME);
    qRegisterMetaType<orlinth::Item>();
    qRegisterMetaType<QList<orlinth::Item>>();
    qRegisterMetaType<orlinth::RunResult>();
    qRegisterMetaType<orlinth::CheckResult>();
    qRegisterMetaType<orlinth::AttentionKind>();
}

Worker::~Worker() {
    shutdown();
}

void Worker::check() {
    m_commands.post({CommandKind::Check, {}});
}

void Worker::start_run(const QString& folder, double pause_seconds, double timeout_minutes,
                       bool requeue_failed, const QList<int>& make_again) {
    {
        const std::lock_guard lock(m_lock);
        m_stop_pending = false;
        m_pause_pending = false;
    }
    m_commands.post({CommandKind::Run, {folder, pause_seconds, timeout_minutes, requeue_failed, make_again}});
}

void Worker::pause() {
    const std::lock_guard lock(m_lock);
    m_pause_pending = true;
    if (m_runner)
        m_runner->pause();
}

void Worker::resume() {
    const std::lock_guard lock(m_lock);
    m_pause_pending = false;
    if (m_runner)
        m_runner->resume();
}

void Worker::stop() {
    const std::lock_guard lock(m_lock);
    m_stop_pending = true;
    if (m_runner)
        m_runner->stop();
}

void Worker::shutdown() {
    if (!isRunning())
        return;
    stop();
    {
        const std::lock_guard lock(m_lock);
        m_quitting = true;
        if (m_driver)
            m_driver->cancel_calls();
    }
    m_commands.post({CommandKind::Quit, {}});
    // Not a plain wait: the driver's last calls (looks until the runner notices the stop, the closing of the
    // tab) are sent and answered on this thread, and the worker's last signals are delivered here too.
    while (!wait(SHUTDOWN_SLICE_MS))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // What the worker emitted in its last moments.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Worker::run() {
    native::prepare_thread(THREAD_NAME.toUtf8().constData());
    for (;;) {
        const Command command = m_commands.take();
        if (command.kind == CommandKind::Quit)
            break;
        if (command.kind == CommandKind::Check)
            _check();
        else
            _run_batch(command.args);
    }
    if (m_driver) {
        try {
            m_driver->shutdown();
        } catch (const std::exception& error) {
            qCWarning(lc_worker).noquote() << u"Couldn't shut the driver down: " + error_details(error);
        }
        const std::lock_guard lock(m_lock);
        m_driver.reset();
    }
}

Driver& Worker::_get_driver() {
    if (!m_driver) {
        std::unique_ptr<Driver> made = m_make_driver();
        const std::lock_guard lock(m_lock);
        m_driver = std::move(made);
        if (m_quitting)
            m_driver->cancel_calls();
    }
    return *m_driver;
}

void Worker::_check() {
    CheckResult result;
    try {
        result = _get_driver().check_page();
    } catch (const NeedsAttention& error) {
        result = CheckResult{std::nullopt, false, error.reason};
    } catch (...) {
        const Failure failure = current_failure();
        qCCritical(lc_worker).noquote() << u"Checking the ChatGPT page failed: " + failure.details;
        result = CheckResult{std::nullopt, false, u"Couldn't check ChatGPT's page: " + failure.line};
    }
    Q_EMIT check_finished(result);
}

void Worker::_run_batch(const RunArgs& args) {
    RunResult result;
    try {
        result = _run(args);
    } catch (...) {
        const Failure failure = current_failure();
        qCCritical(lc_worker).noquote() << u"The batch stopped unexpectedly: " + failure.details;
        result = RunResult{};
        result.error = u"The batch stopped unexpectedly: " + failure.line;
    }
    Q_EMIT run_finished(result);
}

RunResult Worker::_run(const RunArgs& args) {
    std::optional<Batch> batch;
    try {
        batch.emplace(Batch::open(args.folder));
        if (args.requeue_failed)
            batch->requeue_failed();
        if (!args.make_again.isEmpty())
            batch->make_again(args.make_again);
    } catch (const IoError& error) {
        qCCritical(lc_worker).noquote()
            << QStringLiteral("Couldn't open the batch in %1: %2").arg(args.folder, error_details(error));
        RunResult result;
        result.error = u"Couldn't open the batch folder: " + error.text();
        return result;
    }
    Q_EMIT batch_loaded(batch->folder, batch->items());

    Driver& driver = _get_driver();
    RunnerOptions options;
    options.on_item = [this](const Item& item) { Q_EMIT item_changed(item); };
    options.on_status = [this](const QString& text) { Q_EMIT status(text); };
    options.on_attention = [this](const QString& reason, AttentionKind kind) {
        _needs_attention(reason, kind);
    };
    options.on_paused = [this](bool on) { Q_EMIT paused(on); };
    BatchRunner runner(driver, *batch, args.pause_seconds, args.timeout_minutes, std::move(options));

    // One holding of the lock, so that a Pause or Stop given at any moment reaches the runner exactly once:
    // through the pending flag here, or through m_runner once it is registered.
    {
        const std::lock_guard lock(m_lock);
        if (m_stop_pending)
            runner.stop();
        if (m_pause_pending)
            runner.pause();
        m_runner = &runner;
    }

    RunResult result;
    std::exception_ptr failure;
    try {
        result = runner.run();
    } catch (...) {
        failure = std::current_exception(); // reported by _run_batch, once the tab is closed
    }
    {
        const std::lock_guard lock(m_lock);
        m_runner = nullptr;
    }
    _close_driver();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void Worker::_needs_attention(const QString& reason, AttentionKind kind) {
    try {
        m_driver->bring_to_front();
    } catch (const std::exception& error) {
        // The user is told all the same; the tab is merely not in front.
        qCWarning(lc_worker).noquote()
            << u"Couldn't bring the ChatGPT tab to the front: " + error_details(error);
    }
    Q_EMIT attention(reason, kind);
}

void Worker::_close_driver() {
    try {
        m_driver->close();
    } catch (const std::exception& error) {
        qCWarning(lc_worker).noquote() << u"Couldn't close the ChatGPT tab: " + error_details(error);
    }
}

} // namespace orlinth
