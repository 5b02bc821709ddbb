#pragma once
// Works through one batch on the worker thread: one prompt at a time, with the pause between prompts,
// usage-limit waits, holds for the user, one retry after a browser error, and Stop at any moment.
// Everything the window needs to know leaves through the callbacks, always from inside run().

#include "orlinth/base/clock.h"
#include "orlinth/base/event.h"
#include "orlinth/batch/batch.h"
#include "orlinth/run/generator.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace orlinth {

// Added to the resume time that a limit message gives.
inline constexpr std::chrono::minutes LIMIT_MARGIN{1};
// The shortest wait for a limit whose message gives a time.
inline constexpr std::chrono::minutes LIMIT_MIN_WAIT{1};
// The wait for a limit whose message gives no time.
inline constexpr std::chrono::minutes LIMIT_RECHECK{15};
// A limit that resets further ahead than this holds the run and calls the user before it is waited out.
inline constexpr std::chrono::hours LIMIT_LONG{24};
// Further tries of an item after a DriverError.
inline constexpr int DRIVER_RETRIES = 1;
// The longest nap while waiting or paused, so every waiting loop looks at its flags at least this often.
inline constexpr double POLL_SECONDS = 1.0;

// The counts and end state of one run. Items finished in earlier runs of the same batch do not count.
struct RunResult {
    int saved = 0;
    int no_image = 0;
    int failed = 0;
    bool stopped = false; // the run ended because Stop was pressed
    QString error;        // why the run broke off; empty when it did not

    int done() const { return saved + no_image + failed; }
    // "12 saved, 1 no image"
    QString summary() const;

    friend bool operator==(const RunResult&, const RunResult&) = default;
};

// A time of day as "3:45 PM".
QString clock_text(const QDateTime& when);
// A day as "Friday 29 January", in English whatever the system's language, as every text of the runner.
QString date_text(const QDateTime& when);
// A length of time rounded up to whole minutes, at least one: "1 h 12 min", "2 h", "5 min".
QString duration_text(std::chrono::milliseconds delta);

struct RunnerOptions {
    Clock clock;                               // empty: the system's wall clock
    std::function<void(double seconds)> sleep; // empty: naps wait on the wake flag
    std::function<bool(bool on)> keep_awake;   // empty: keep_awake of module power
    std::function<void(const Item&)> on_item;  // a copy of every item the runner marks
    std::function<void(const QString&)> on_status;
    std::function<void(const QString& reason, AttentionKind kind)> on_attention;
    std::function<void(bool paused)> on_paused; // true when a hold begins, false when it ends
};

class BatchRunner {
public:
    // `generator` and `batch` must outlive the runner; the worker owns both for the length of the run.
    BatchRunner(Generator& generator, Batch& batch, double pause_seconds, double timeout_minutes,
                RunnerOptions options = {});
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Any thread; they return at once. A pause takes effect between prompts; a stop also reaches a
    // running generate() through the cancel flag.
    void pause();
    void resume();
    void stop();

    // Once, on the worker thread. Returns when nothing is waiting any more, when Stop was pressed or when
    // saving failed; any error other than an I/O error propagates, after keep-awake has been withdrawn.
    RunResult run();

private:
    enum class After { NextItem, EndRun };
    enum class WaitEnd { Reached, Stopped };

    void _run_loop();
    After _process(const Item& item);
    Generated _generate(const Item& item);
    void _take_page_notice(int number);
    After _save(int number, const Generated& made);
    // The item has been put back to waiting; the run holds before anything else until the user has seen to
    // `reason`.
    void _call_user(const QString& reason, AttentionKind kind);
    WaitEnd _limit_wait(const LimitReached& limit);
    WaitEnd _wait_until(const QDateTime& deadline,
                        const std::function<QString(const QDateTime& now)>& status);
    // A hold ends "reached" when Resume ended it.
    WaitEnd _hold();
    void _nap(double seconds);
    void _set_status(const QString& text);
    Item _mark(int number, ItemStatus status, const QString& note = {});
    // The item ends failed with `note`, counted in the result, and the run goes on with the next one.
    After _mark_failed(int number, const QString& note);
    int _count(ItemStatus status) const;
    void _request_keep_awake(bool on);

    Generator& m_generator;
    Batch& m_batch;
    const double m_pause_seconds;
    const double m_timeout_minutes;
    RunnerOptions m_options;

    Event m_cancel;
    Event m_wake;
    std::atomic<bool> m_pause_requested{false};
    QString m_attention_reason;
    QString m_resume_hint;           // the end of the paused line while m_attention_reason holds
    std::optional<int> m_noticed_on; // the item whose prompt brought the run's one page notice
    QString m_page_notice;           // shown in every status until another item's prompt starts
    QString m_status_text;           // the last status, before what _set_status adds to it
    std::optional<QString> m_last_status;
    RunResult m_result;
};

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::RunResult)
