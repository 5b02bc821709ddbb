#pragma once
// The run session: what the worker is doing for the user, and what each command may do from there. It owns
// the run state, turns the user's commands into the worker's, follows the worker's reports and the link's
// state, and says through its signals what to show; the window only shows it. No widgets here, so that every
// rule can run against fakes in a test.

#include "orlinth/batch/batch.h"
#include "orlinth/link/link_state.h"
#include "orlinth/run/generator.h"
#include "orlinth/run/runner.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orlinth {

class HelperLink;
class Worker;
struct CheckResult;

// What the worker is doing for the user: nothing, a page check, a batch run, or a run that holds.
enum class SessionState { Idle, Running, Paused, Check };

inline const QString WAITING_FOR_LINK =
    QStringLiteral("The batch starts when the Chrome helper links (within about 30 seconds). "
                   "Open Chrome if it isn't open.");

// What the user has done towards a link, for advice that names the next step while the helper isn't there.
struct HelperReach {
    bool chrome_found = true;   // Google Chrome is installed where the program looks for it
    bool linked_before = false; // the helper has linked since the program started, so it is set up
};

// What stands beside the link buttons, and in the status line, when an action needs the helper and it
// isn't there.
QString link_error_text(LinkState state, HelperReach reach = {});

// What the folder error says when a batch folder can't be used, read or written: the system's own words.
QString folder_error_text(const QString& system_reason);

// What one control shows and whether it takes input.
struct ControlLook {
    QString caption; // empty for the text inputs, which show what was typed
    bool enabled = false;

    friend bool operator==(const ControlLook&, const ControlLook&) = default;
};

// Every control whose look follows the session, by name.
struct Controls {
    ControlLook start;
    ControlLook pause;
    ControlLook stop;
    ControlLook retry;
    ControlLook prompts;
    ControlLook batch_name;
    ControlLook browse;
    ControlLook check;
    ControlLook settings;

    friend bool operator==(const Controls&, const Controls&) = default;
};

// What the control table reads.
struct ControlFacts {
    SessionState state = SessionState::Idle;
    bool pausing = false;  // Pause was pressed and the run has not held yet
    bool stopping = false; // Stop was pressed and the run has not ended yet
    bool linked = false;
    bool failed_shown = false; // the list shows a batch (not a preview) that has a failed item

    friend bool operator==(const ControlFacts&, const ControlFacts&) = default;
};

// The control table. Start turns into Resume while a run holds; a run in progress keeps every input still;
// a page check leaves them editable, as it changes no batch.
Controls controls_for(const ControlFacts& facts);

// The look of a message box the session asks for.
enum class MessageKind { Information, Warning };

// What the session asks of the worker thread. Each call returns at once; what comes of it reaches the
// session's `on_` functions on the session's thread, in the order the worker reported it.
class SessionWorker {
public:
    virtual ~SessionWorker() = default;
    virtual void check() = 0;
    // `make_again`: finished items to send back to waiting as the batch opens.
    virtual void start_run(const QString& folder, double pause_seconds, double timeout_minutes,
                           bool requeue_failed, const QList<int>& make_again) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
};

// What the session asks of the link to the Chrome helper. Every change of its state reaches
// RunSession::on_link_state, a change that listen() makes before listen() returns.
class SessionLink {
public:
    virtual ~SessionLink() = default;
    virtual LinkState state() const = 0;
    // Listens on the port again, after another program held it.
    virtual void listen() = 0;
};

class RunSession : public QObject {
    Q_OBJECT

public:
    // `worker` and `link` must outlive the session. `chrome_found` is asked afresh whenever the session
    // has to say what to do while the helper isn't linked.
    RunSession(SessionWorker& worker, SessionLink& link, std::function<bool()> chrome_found = {},
               QObject* parent = nullptr);

    SessionState state() const { return m_state; }
    bool pausing() const { return m_pausing; }
    bool stopping() const { return m_stopping; }
    // The batch folder whose run waits for the helper to link, or none.
    std::optional<QString> waiting_folder() const { return m_waiting_folder; }
    LinkState link_state() const { return m_link.state(); }
    // A batch runs or holds: the list shows the run, not a preview, and quitting would break it off.
    bool run_in_progress() const;
    // The control table for the session as it is and what the list shows.
    Controls controls(bool failed_shown) const;

    // What the next run takes, from the settings.
    void set_pacing(double pause_seconds, double timeout_minutes);
    // The words that Start adds after each prompt it files (see with_suffix).
    void set_prompt_suffix(const QString& suffix) { m_prompt_suffix = suffix; }
    // The pause between prompts that a run begun now is given.
    double pause_seconds() const { return m_pause_seconds; }

    // The commands. Each does nothing in a state it doesn't apply to, since a shortcut may still reach a
    // disabled control, and each that needs the helper says so while it isn't linked.

    // Start while idle: makes or opens the batch folder `name` designates in `main_folder`, adds the prompts
    // of the pasted `text` and runs what is waiting there. While a run holds, Start is Resume. True when a
    // batch began, so the pasted prompts are in the folder.
    bool start(const QString& main_folder, const QString& name, const QString& text);
    void resume();
    void pause();
    void stop();
    // Runs the failed items of the batch in `folder` again.
    void retry_failed(const QString& folder);
    // Runs the finished item `number` of the batch in `folder` again; its images stay, and the new ones
    // take the next free names.
    void make_again(const QString& folder, int number);
    void check_page();
    // Runs what is left in `folder`, once the helper links when it isn't linked yet.
    void finish_batch(const QString& folder);

    // The worker's reports, in the order it made them, and the link's changes of state.
    void on_link_state(LinkState state);
    void on_item_changed(const Item& item);
    void on_status(const QString& text);
    void on_attention(const QString& reason, AttentionKind kind);
    void on_paused(bool paused);
    void on_batch_loaded(const QString& folder, const QList<Item>& items);
    void on_run_finished(const RunResult& result);
    void on_check_finished(const CheckResult& result);

Q_SIGNALS:
    // The state, the pausing or stopping flags or the link changed: the controls are to be looked up again.
    void controls_changed();
    void link_state_changed(orlinth::LinkState state);
    void status(const QString& text);
    // Empty: no error to show.
    void link_error(const QString& text);
    void folder_error(const QString& text);
    // Start found no prompts to add and nothing unfinished to run.
    void no_prompts();
    // A batch run was handed to the worker; it is the last batch from now on.
    void run_begun(const QString& folder);
    // A run ended, whichever way, and the session is idle again.
    void run_ended();
    // Finishing `folder` is under way and the session still idle: the moment to show which batch it is.
    void finishing(const QString& folder);
    void logged_in(bool logged_in);
    // For the user's attention, wherever they are.
    void notify(const QString& title, const QString& text);
    // Only the user can help the run on; it holds until they resume it or stop it.
    void user_needed();
    void message(const QString& title, const QString& text, orlinth::MessageKind kind);
    void item_changed(const orlinth::Item& item);
    void batch_loaded(const QString& folder, const QList<orlinth::Item>& items);

private:
    void _set_state(SessionState state);
    bool _check_linked();
    void _begin_run(const QString& folder, bool requeue_failed = false, const QList<int>& make_again = {});

    SessionWorker& m_worker;
    SessionLink& m_link;
    std::function<bool()> m_chrome_found;
    bool m_linked_before = false;
    QString m_prompt_suffix;
    double m_pause_seconds = 0;
    double m_timeout_minutes = 0;
    SessionState m_state = SessionState::Idle;
    bool m_pausing = false;
    bool m_stopping = false;
    std::optional<QString> m_waiting_folder;
};

// The program's worker thread behind the session's interface.
class WorkerAdapter final : public SessionWorker {
public:
    explicit WorkerAdapter(Worker& worker) : m_worker(worker) {}

    // Hands the worker's reports to `session`, queued onto its thread in the order emitted, for as long as
    // the session lives.
    void report_to(RunSession& session);

    void check() override;
    void start_run(const QString& folder, double pause_seconds, double timeout_minutes, bool requeue_failed,
                   const QList<int>& make_again) override;
    void pause() override;
    void resume() override;
    void stop() override;

private:
    Worker& m_worker;
};

// The program's helper link behind the session's interface.
class LinkAdapter final : public SessionLink {
public:
    explicit LinkAdapter(HelperLink& link) : m_link(link) {}

    // Hands the link's changes of state to `session` for as long as the session lives.
    void report_to(RunSession& session);

    LinkState state() const override;
    void listen() override;

private:
    HelperLink& m_link;
};

} // namespace orlinth
