/*
 * Stands between the user's commands, the worker and the link to the Chrome helper. A command
 * checks `m_state` first, then the link where it needs the helper, and only then calls the worker;
 * what comes of it returns through the `on_` functions, which move the state and emit what to
 * show. Batch runs go through `_begin_run`, and a run's state goes back to idle in
 * `on_run_finished`. `m_pausing` and `m_stopping` cover the time between a command and the
 * worker's answer to it. The adapters at the end join the real worker and link to the session.
 */
#include "orlinth/ui/run_session.h"

#include "orlinth/base/clock.h"
#include "orlinth/base/errors.h"
#include "orlinth/batch/parser.h"
#include "orlinth/batch/prompt_suffix.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/run/worker.h"

#include <QLoggingCategory>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_run_session, "orlinth.ui.run_session")

QString folder_error_text(const QString& system_reason) {
    return u"Couldn't use this folder: " + system_reason;
}

// A taken port or a helper to reload has one remedy whatever the user has set up, so those return
// from the switch. The rest is decided by `reach`, the earliest missing step first: without
// Chrome, `linked_before` isn't looked at.
QString link_error_text(LinkState state, HelperReach reach) {
    switch (state) {
    case LinkState::PortInUse:
        return QStringLiteral(
                   "Another program is using port %1, so the Chrome helper can't link. Close it (or "
                   "another Orlinth), then try again.")
            .arg(PORT);
    case LinkState::Reload:
        return QStringLiteral("Reload the Chrome helper on chrome://extensions first");
    case LinkState::Linked:
    case LinkState::NotLinked:
        break;
    }
    // A helper that has linked since the start is set up, so only Chrome is missing; before that, opening
    // Chrome helps only a user who has loaded the helper already.
    if (!reach.chrome_found)
        return QStringLiteral(
            "Get Google Chrome first (google.com/chrome), then set up the Chrome helper in it");
    // With Chrome found, `{true, false}` asks for the helper's setup and `{true, true}` only for
    // Chrome to be opened.
    if (!reach.linked_before)
        return QStringLiteral("Set up the Chrome helper first, or open Chrome if it's set up already");
    return QStringLiteral("Open Chrome with the Orlinth helper first");
}

// For example, a running batch with `pausing` set leaves only Stop enabled: Start needs idle or
// paused, Pause is already pressed, and the inputs need idle or a page check.
Controls controls_for(const ControlFacts& facts) {
    const bool idle = facts.state == SessionState::Idle;
    const bool running = facts.state == SessionState::Running;
    const bool paused = facts.state == SessionState::Paused;
    const bool editable = idle || facts.state == SessionState::Check;

    Controls controls;
    // While a held run is stopping, the caption stays "Resume" but the button is disabled,
    // matching `resume()`, which returns early then.
    controls.start = {paused ? QStringLiteral("Resume") : QStringLiteral("Start"),
                      idle || (paused && !facts.stopping)};
    controls.pause = {QStringLiteral("Pause"), running && !facts.pausing && !facts.stopping};
    controls.stop = {QStringLiteral("Stop"), (running || paused) && !facts.stopping};
    controls.retry = {QStringLiteral("Retry failed"), idle && facts.failed_shown};
    controls.prompts = {QString(), editable};
    controls.batch_name = {QString(), editable};
    controls.browse = {QStringLiteral("Browse…"), editable};
    controls.check = {QStringLiteral("Check ChatGPT page"), idle && facts.linked};
    controls.settings = {QStringLiteral("Settings…"), editable};
    return controls;
}

// The link reports only changes, so a helper that linked before the session was built is picked up
// here; otherwise the advice would ask for a setup that is already done.
RunSession::RunSession(SessionWorker& worker, SessionLink& link, std::function<bool()> chrome_found,
                       QObject* parent)
    : QObject(parent), m_worker(worker), m_link(link), m_chrome_found(std::move(chrome_found)),
      m_linked_before(link.state() == LinkState::Linked) {}

// A page check doesn't count, so `stop()` does nothing during one.
bool RunSession::run_in_progress() const {
    return m_state == SessionState::Running || m_state == SessionState::Paused;
}

// The values fill `ControlFacts` in the order of its fields. Four of them are bools, so a changed
// order would still compile and give wrong controls.
Controls RunSession::controls(bool failed_shown) const {
    return controls_for({m_state, m_pausing, m_stopping, m_link.state() == LinkState::Linked, failed_shown});
}

// The numbers reach the worker only with `start_run`, so a change during a run counts from the
// next one.
void RunSession::set_pacing(double pause_seconds, double timeout_minutes) {
    m_pause_seconds = pause_seconds;
    m_timeout_minutes = timeout_minutes;
}

// The state is set before the signal, so a slot that calls `controls()` sees the new one.
void RunSession::_set_state(SessionState state) {
    m_state = state;
    Q_EMIT controls_changed();
}

// --- Commands --------------------------------------------------------------------------------------------

bool RunSession::_check_linked() {
    if (m_link.state() == LinkState::Linked)
        return true;
    if (m_link.state() == LinkState::PortInUse)
        m_link.listen(); // a success makes the state "not linked" and redraws the link row at once
    // Without a `chrome_found` function Chrome counts as installed, so the advice never sends the
    // user to get it.
    const bool chrome_found = !m_chrome_found || m_chrome_found();
    // The state is read again because `listen()` may just have freed the session from "port in
    // use"; the text then names the next step instead of the port. The command is still given up,
    // as listening isn't yet being linked.
    Q_EMIT link_error(link_error_text(m_link.state(), {chrome_found, m_linked_before}));
    return false;
}

bool RunSession::start(const QString& main_folder, const QString& name, const QString& text) {
    // Resuming returns false because no batch began: the pasted prompts were not filed and must
    // stay in the input.
    if (m_state == SessionState::Paused) {
        resume();
        return false;
    }
    if (m_state != SessionState::Idle)
        return false;
    // A new command replaces a batch that waits for the link, even if this start fails further
    // down.
    m_waiting_folder.reset();
    if (!_check_linked())
        return false;
    Q_EMIT folder_error({});

    // Split only once the start can happen, so a paste of megabytes costs its time only then.
    const QStringList prompts = with_suffix(split_prompts(text), m_prompt_suffix);
    std::optional<QString> folder;
    try {
        folder = open_batch_for_start(main_folder, name, prompts, system_now());
    } catch (const IoError& error) {
        // The log gets the whole error with the folder, the user only the system's reason.
        qCWarning(lc_run_session).noquote()
            << QStringLiteral("Couldn't use the batch folder in %1: %2").arg(main_folder, error.text());
        Q_EMIT folder_error(folder_error_text(error.system_reason()));
        return false;
    }
    // No folder and no exception means there was nothing to run, which is not a folder error.
    if (!folder) {
        Q_EMIT no_prompts();
        return false;
    }
    _begin_run(*folder);
    return true;
}

void RunSession::_begin_run(const QString& folder, bool requeue_failed, const QList<int>& make_again) {
    m_waiting_folder.reset();
    // Listeners hear of the run before the worker does, so they can make ready before its first
    // report. The flags are cleared before `_set_state`, whose signal has the controls looked up
    // again.
    Q_EMIT run_begun(folder);
    m_pausing = false;
    m_stopping = false;
    _set_state(SessionState::Running);
    Q_EMIT status(QStringLiteral("Starting…"));
    qCInfo(lc_run_session).noquote() << u"Starting the batch in " + folder;
    m_worker.start_run(folder, m_pause_seconds, m_timeout_minutes, requeue_failed, make_again);
}

// A missing link leaves the run paused, so the user can try again. Otherwise the state becomes
// Running at once, without waiting for the worker's `on_paused(false)`.
void RunSession::resume() {
    if (m_state != SessionState::Paused || m_stopping || !_check_linked())
        return;
    m_worker.resume();
    _set_state(SessionState::Running);
}

void RunSession::retry_failed(const QString& folder) {
    if (m_state != SessionState::Idle)
        return;
    m_waiting_folder.reset();
    if (_check_linked())
        _begin_run(folder, true);
}

void RunSession::make_again(const QString& folder, int number) {
    if (m_state != SessionState::Idle)
        return;
    m_waiting_folder.reset();
    if (_check_linked())
        _begin_run(folder, false, {number});
}

// The state stays Running, since the prompt under way is still being made; `on_paused(true)`
// changes it once the run holds.
void RunSession::pause() {
    if (m_state != SessionState::Running)
        return;
    m_pausing = true;
    m_worker.pause();
    Q_EMIT status(QStringLiteral("Pausing after this prompt…"));
    Q_EMIT controls_changed();
}

// Works on a held run too. The state stays as it is until `on_run_finished`, and `m_stopping`
// keeps Resume, Pause and a second Stop disabled until then.
void RunSession::stop() {
    if (!run_in_progress())
        return;
    m_stopping = true;
    m_worker.stop();
    Q_EMIT status(QStringLiteral("Stopping…"));
    Q_EMIT controls_changed();
}

void RunSession::check_page() {
    if (m_state != SessionState::Idle)
        return;
    m_waiting_folder.reset();
    if (!_check_linked())
        return;
    _set_state(SessionState::Check);
    Q_EMIT status(QStringLiteral("Checking ChatGPT's page…"));
    m_worker.check();
}

void RunSession::finish_batch(const QString& folder) {
    if (m_state != SessionState::Idle)
        return;
    Q_EMIT finishing(folder);
    if (m_link.state() == LinkState::Linked) {
        _begin_run(folder);
        return;
    }
    // Stored before `_check_linked()`, because `listen()` can bring a change of state to
    // `on_link_state` before it returns, and that function reads the waiting folder.
    m_waiting_folder = folder;
    Q_EMIT status(WAITING_FOR_LINK);
    // While merely not linked the status line already asks for Chrome; any other state needs its own word.
    if (m_link.state() != LinkState::NotLinked)
        _check_linked();
}

// --- The worker and the link -----------------------------------------------------------------------------

void RunSession::on_link_state(LinkState state) {
    Q_EMIT link_state_changed(state);
    if (state == LinkState::Linked) {
        m_linked_before = true;
        Q_EMIT link_error({});
        if (m_waiting_folder && m_state == SessionState::Idle)
            _begin_run(*m_waiting_folder);
    }
    // Sent for every change, not just for a new link, because the page check is enabled only while
    // linked.
    Q_EMIT controls_changed();
}

void RunSession::on_item_changed(const Item& item) {
    Q_EMIT item_changed(item);
    // Only a page that let the prompt through ends in an image or in a reply without one.
    if (item.status == ItemStatus::Saved || item.status == ItemStatus::NoImage)
        Q_EMIT logged_in(true);
}

void RunSession::on_status(const QString& text) {
    Q_EMIT status(text);
}

// The state isn't touched here: the hold itself is reported through `on_paused`. Only the
// logged-out kind says anything about the login, so other kinds leave what is shown of it alone.
void RunSession::on_attention(const QString& reason, AttentionKind kind) {
    if (kind == AttentionKind::LoggedOut)
        Q_EMIT logged_in(false);
    Q_EMIT notify(QStringLiteral("ChatGPT needs you"), reason);
    Q_EMIT user_needed();
}

// The worker can also hold without Pause having been pressed. A report that comes when no run is
// in progress leaves the state alone, so it can't turn an idle session into a paused one.
void RunSession::on_paused(bool paused) {
    m_pausing = false;
    // Once Stop is pressed the run's end decides the state: a hold ending on its way out changes nothing.
    if (run_in_progress() && !m_stopping)
        m_state = paused ? SessionState::Paused : SessionState::Running;
    Q_EMIT controls_changed();
}

// Retry depends on whether the list shows a failed item, which a newly loaded batch can change.
void RunSession::on_batch_loaded(const QString& folder, const QList<Item>& items) {
    Q_EMIT batch_loaded(folder, items);
    Q_EMIT controls_changed();
}

void RunSession::on_run_finished(const RunResult& result) {
    m_pausing = false;
    m_stopping = false;
    _set_state(SessionState::Idle);
    // An error is looked at before `stopped`, so a run with both shows the error. A run the user
    // stopped gets only a status line, as they know about it already.
    if (!result.error.isEmpty()) {
        Q_EMIT status(u"Stopped: " + result.error);
        Q_EMIT notify(QStringLiteral("Batch stopped"), result.error);
        Q_EMIT message(QStringLiteral("The batch stopped"), result.error, MessageKind::Warning);
    } else if (result.stopped) {
        Q_EMIT status(u"Stopped: " + result.summary());
    } else {
        Q_EMIT status(u"Batch done: " + result.summary());
        Q_EMIT notify(QStringLiteral("Batch done"), result.summary());
    }
    Q_EMIT run_ended();
}

void RunSession::on_check_finished(const CheckResult& result) {
    // Empty when the check couldn't tell; what is shown of the login then stays.
    if (result.logged_in)
        Q_EMIT logged_in(*result.logged_in);
    Q_EMIT status(result.message);
    _set_state(SessionState::Idle);
    // Sent after the session is idle, so the controls are already released if a listener blocks in
    // a message box. A missing prompt box makes it a warning even when the user is logged in.
    Q_EMIT message(QStringLiteral("Check ChatGPT page"), result.message,
                   result.prompt_box ? MessageKind::Information : MessageKind::Warning);
}

// --- Adapters --------------------------------------------------------------------------------------------

void WorkerAdapter::report_to(RunSession& session) {
    // To be called once for a session: a second call would connect everything again and deliver
    // each report twice.
    QObject::connect(&m_worker, &Worker::item_changed, &session, &RunSession::on_item_changed);
    QObject::connect(&m_worker, &Worker::status, &session, &RunSession::on_status);
    QObject::connect(&m_worker, &Worker::attention, &session, &RunSession::on_attention);
    QObject::connect(&m_worker, &Worker::paused, &session, &RunSession::on_paused);
    QObject::connect(&m_worker, &Worker::batch_loaded, &session, &RunSession::on_batch_loaded);
    QObject::connect(&m_worker, &Worker::run_finished, &session, &RunSession::on_run_finished);
    QObject::connect(&m_worker, &Worker::check_finished, &session, &RunSession::on_check_finished);
}

void WorkerAdapter::check() {
    m_worker.check();
}

void WorkerAdapter::start_run(const QString& folder, double pause_seconds, double timeout_minutes,
                              bool requeue_failed, const QList<int>& make_again) {
    m_worker.start_run(folder, pause_seconds, timeout_minutes, requeue_failed, make_again);
}

void WorkerAdapter::pause() {
    m_worker.pause();
}

void WorkerAdapter::resume() {
    m_worker.resume();
}

void WorkerAdapter::stop() {
    m_worker.stop();
}

void LinkAdapter::report_to(RunSession& session) {
    // Must stay a direct call on the session's thread, since `SessionLink` promises that a change
    // made by `listen()` arrives before it returns; a queued connection would deliver it later.
    QObject::connect(&m_link, &HelperLink::state_changed, &session, &RunSession::on_link_state);
}

LinkState LinkAdapter::state() const {
    return m_link.state();
}

void LinkAdapter::listen() {
    m_link.listen();
}

} // namespace orlinth
