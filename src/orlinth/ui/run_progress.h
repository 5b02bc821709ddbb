#pragma once
// How far a batch run has got, for a user across the room: a count for the window's title and the tray
// icon, the taskbar button's bar, and, beside the status line, how long the prompt being made has been going
// and about how long the batch has left. It follows the run session's reports and a steady clock; no widgets.

#include "orlinth/base/clock.h"
#include "orlinth/batch/item.h"
#include "orlinth/platform/winapi.h"
#include "orlinth/ui/run_session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QTimer;

namespace orlinth {

// A batch's prompts with a final outcome, of all its prompts.
struct BatchCount {
    int finished = 0;
    int total = 0;
};

// "Orlinth · 37 of 200" during a run, "Orlinth" without one.
QString window_title(const std::optional<BatchCount>& count);

// What the estimate of the time left is made from.
struct TimeLeftFacts {
    // Prompts without a final outcome, the one being made included.
    int left = 0;
    // What a finished prompt took; none before the first has finished.
    std::optional<std::chrono::milliseconds> per_prompt;
    // Between two prompts.
    std::chrono::milliseconds pause{0};
    // How long the prompt being made has been going; none between two prompts.
    std::optional<std::chrono::milliseconds> current;
    // What is left of the pause under way before the next prompt begins.
    std::chrono::milliseconds pause_left{0};
};

// About how long until the last prompt is done; none until a prompt has finished, or with nothing left.
std::optional<std::chrono::milliseconds> time_left(const TimeLeftFacts& facts);

// "0:42", "12:05", "1:02:03".
QString elapsed_text(std::chrono::milliseconds elapsed);

// The prompt being made, by its number in the batch, and how long it has been going.
struct PromptUnderWay {
    int number = 0;
    std::chrono::milliseconds elapsed{0};
};

// "Prompt 38 · 0:42 · about 1 h 10 min left", "Prompt 1 · 0:42", "About 1 h 10 min left", or empty.
QString progress_text(const std::optional<PromptUnderWay>& prompt,
                      const std::optional<std::chrono::milliseconds>& left);

// What the taskbar button's bar shows.
struct TaskbarLook {
    winapi::TaskbarState state = winapi::TaskbarState::None;
    int done = 0;
    int total = 0;

    friend bool operator==(const TaskbarLook&, const TaskbarLook&) = default;
};

// The bar on the taskbar button of one window, set again only when its look changes or was refused.
class TaskbarButton {
public:
    // Shows `look` on the button of the top-level window `window` (its native handle). Where the taskbar
    // can't show a bar, nothing happens. The system's reason when the taskbar refuses, the first time only.
    std::optional<QString> show(quintptr window, const TaskbarLook& look);

private:
    std::optional<TaskbarLook> m_shown;
    bool m_refused = false;
};

class RunProgress : public QObject {
    Q_OBJECT

public:
    // How many of the last finished prompts the estimate averages: enough to smooth one slow answer, few
    // enough to follow ChatGPT as it slows down or speeds up in the course of a night.
    static constexpr int MEASURED_PROMPTS = 10;

    // Follows `session`, which must outlive it.
    explicit RunProgress(const RunSession& session, SteadyClock clock = std::chrono::steady_clock::now,
                         QObject* parent = nullptr);

    QString title() const;
    // Beside the status line; empty when there is nothing to say.
    QString text() const;
    TaskbarLook taskbar() const;

Q_SIGNALS:
    // The title, the text or the taskbar's look may read differently: after every report, and every second
    // of a run for the clock.
    void changed();
    // A prompt began (a try after a limit wait begins it again).
    void prompt_started(int number);

private:
    void _on_run_begun();
    void _on_batch_loaded(const QList<Item>& items);
    void _on_item_changed(const Item& item);
    void _on_controls_changed();
    void _on_user_needed();
    void _on_run_ended();

    std::optional<BatchCount> _count() const;
    std::optional<std::chrono::milliseconds> _per_prompt() const;

    struct Current {
        int number = 0;
        std::chrono::steady_clock::time_point started;
    };

    const RunSession& m_session;
    SteadyClock m_clock;
    QTimer* m_tick = nullptr;
    bool m_running = false; // a run has begun and not ended
    bool m_loaded = false;  // the run's batch has come
    bool m_user_needed = false;
    SessionState m_last_state;
    QHash<int, ItemStatus> m_statuses;
    std::optional<Current> m_current;
    std::optional<std::chrono::steady_clock::time_point> m_last_finished;
    QList<std::chrono::milliseconds> m_measured; // the latest last
    std::chrono::milliseconds m_pause{0};
};

} // namespace orlinth
