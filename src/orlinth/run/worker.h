#pragma once
// The program's one worker thread. The window posts page checks and batch runs; the thread runs them one
// at a time in the order posted, owns the ChatGPT driver and the runner of the run in progress, and reports
// everything back through queued signals, which reach the window on the main thread in the order emitted.

#include "orlinth/batch/batch.h"
#include "orlinth/run/driver.h"
#include "orlinth/run/runner.h"

#include <QList>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orlinth {

class Driver;

class Worker : public QThread {
    Q_OBJECT

public:
    // Called on the worker thread by the first command that needs a driver; may raise, and is then tried
    // again by the next command.
    using DriverFactory = std::function<std::unique_ptr<Driver>()>;

    // Stores the factory; starts nothing. The thread shows as "worker" in the log.
    explicit Worker(DriverFactory make_driver, QObject* parent = nullptr);
    // Shuts the thread down if it still runs, so that destroying a running worker never aborts.
    ~Worker() override;

    // Main thread; each returns at once. check and start_run queue a command behind those already posted.
    void check();
    // `pause_seconds` between prompts, `timeout_minutes` per prompt; `requeue_failed` puts failed items
    // back to waiting first, and the finished items numbered in `make_again` go back too (Batch::make_again).
    // Clears a Stop or Pause given earlier.
    void start_run(const QString& folder, double pause_seconds, double timeout_minutes,
                   bool requeue_failed = false, const QList<int>& make_again = {});
    // Reach the running batch, or are kept for a run that has been posted but has not begun.
    void pause();
    void resume();
    void stop();
    // Stops what runs, cancels the helper call the driver waits on (what it was doing ends as a Stop ends
    // it), lets the queued commands end, and returns when the thread has ended. Keeps handling the main
    // thread's events meanwhile: the helper link answers the driver's last calls there.
    void shutdown();

Q_SIGNALS:
    void item_changed(const orlinth::Item& item);
    void status(const QString& text);
    // After the ChatGPT tab has been brought to the front.
    void attention(const QString& reason, orlinth::AttentionKind kind);
    void paused(bool paused);
    // Once per run, after the folder was opened and before anything in it changes.
    void batch_loaded(const QString& folder, const QList<orlinth::Item>& items);
    // Exactly once per run command, and once per check command, whatever happened.
    void run_finished(const orlinth::RunResult& result);
    void check_finished(const orlinth::CheckResult& result);

protected:
    void run() override;

private:
    struct RunArgs {
        QString folder;
        double pause_seconds = 0;
        double timeout_minutes = 0;
        bool requeue_failed = false;
        QList<int> make_again;
    };
    enum class CommandKind { Check, Run, Quit };
    struct Command {
        CommandKind kind = CommandKind::Check;
        RunArgs args; // for a run only
    };

    // Unbounded, first in first out; the worker sleeps in take() while nothing is posted.
    class CommandQueue {
    public:
        void post(Command command);
        Command take();

    private:
        std::mutex m_mutex;
        std::condition_variable m_posted;
        std::deque<Command> m_commands;
    };

    // Worker thread only.
    Driver& _get_driver();
    void _check();
    void _run_batch(const RunArgs& args);
    RunResult _run(const RunArgs& args);
    void _needs_attention(const QString& reason, AttentionKind kind);
    void _close_driver();

    DriverFactory m_make_driver;
    CommandQueue m_commands;

    std::mutex m_lock; // guards the five below, and nothing else
    // Made and ended on the worker thread, which uses it without the lock; the main thread reaches it only
    // under the lock, to cancel its calls.
    std::unique_ptr<Driver> m_driver;
    BatchRunner* m_runner = nullptr;
    bool m_stop_pending = false;
    bool m_pause_pending = false;
    bool m_quitting = false; // shutdown has begun: a driver made from now on starts cancelled
};

} // namespace orlinth
