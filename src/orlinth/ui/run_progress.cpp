/*
 * Turns a run session's signals into the three things a window shows about a run: its title, a
 * progress line with a time estimate, and the taskbar button's look. The slots keep the state
 * (statuses by item number, the prompt under way, recent durations, the pause), and each change
 * ends in `changed`. Whoever listens then asks `title`, `text` and `taskbar`, which work their
 * answers out afresh from that state and the clock. The free functions do the arithmetic and
 * wording from plain values, without a session. Nothing is counted until a run has begun and its
 * batch has loaded, in that order.
 */
#include "orlinth/ui/run_progress.h"

#include "orlinth/run/runner.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orlinth {

using std::chrono::milliseconds;

namespace {

constexpr int TICK_MS = 1000;

} // namespace

QString window_title(const std::optional<BatchCount>& count) {
    if (!count)
        return QStringLiteral("Orlinth");
    return QStringLiteral("Orlinth · %1 of %2").arg(count->finished).arg(count->total);
}

// `left` includes the prompt under way, or the next one if none is, hence the one taken off below.
// With 60 s per prompt, a 10 s pause and 3 left, the later two cost 140 s. A prompt 20 s in adds
// 40 s, giving 180 s; with none under way and 4 s of pause to go, it is 4 + 60 + 140 = 204 s.
// Without a measured prompt there is no estimate.
std::optional<milliseconds> time_left(const TimeLeftFacts& facts) {
    if (!facts.per_prompt || facts.left <= 0)
        return std::nullopt;
    const milliseconds per_prompt = std::max(*facts.per_prompt, milliseconds(0));
    const milliseconds pause = std::max(facts.pause, milliseconds(0));
    // No pause follows the last prompt.
    const milliseconds after_this = (facts.left - 1) * (pause + per_prompt);
    if (facts.current) {
        // A prompt that runs late is taken to be about to finish: what it has taken already says nothing
        // about the prompts after it.
        return std::max(per_prompt - *facts.current, milliseconds(0)) + after_this;
    }
    return std::max(facts.pause_left, milliseconds(0)) + per_prompt + after_this;
}

// 65 s gives "1:05" and 3725 s gives "1:02:05": minutes are padded only behind an hour. A negative
// time reads "0:00".
QString elapsed_text(milliseconds elapsed) {
    const auto seconds =
        std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest);
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
}

QString progress_text(const std::optional<PromptUnderWay>& prompt, const std::optional<milliseconds>& left) {
    const QString estimate = left ? QStringLiteral("about %1 left").arg(duration_text(*left)) : QString();
    if (!prompt) {
        if (estimate.isEmpty())
            return {};
        // Without a prompt in front of it the estimate opens the line, so "about" becomes "About".
        return estimate.front().toUpper() + estimate.mid(1);
    }
    QString text = QStringLiteral("Prompt %1 · %2").arg(prompt->number).arg(elapsed_text(prompt->elapsed));
    if (!estimate.isEmpty())
        text += u" · " + estimate;
    return text;
}

std::optional<QString> TaskbarButton::show(quintptr window, const TaskbarLook& look) {
    if (m_shown == look)
        return std::nullopt;
    // The counts are clamped before the cast, since a negative int would turn into a huge unsigned
    // number.
    const winapi::TaskbarResult result =
        winapi::set_taskbar_progress(window, look.state, static_cast<std::uint64_t>(std::max(look.done, 0)),
                                     static_cast<std::uint64_t>(std::max(look.total, 0)));
    // A system without the taskbar's interface has no bar to show. A taskbar that refuses (its button may not
    // be there yet, or Explorer is starting again) is asked again at the next look, and is worth a line, but
    // not one per second of a night's batch.
    if (result.done || !result.available)
        m_shown = look;
    if (!result.available || result.done || m_refused)
        return std::nullopt;
    // Stays set after a later success, so a second spell of refusals returns no text either.
    m_refused = true;
    return QString::fromStdString(result.error);
}

// The session is held by reference and must outlive this object. Its state is taken at once so
// that the first `controls_changed` is compared with a real earlier state.
RunProgress::RunProgress(const RunSession& session, SteadyClock clock, QObject* parent)
    : QObject(parent), m_session(session), m_clock(std::move(clock)), m_last_state(session.state()) {
    m_tick = new QTimer(this);
    m_tick->setInterval(TICK_MS);
    // A tick carries no time of its own: `text` reads the clock again, so a late or missed tick
    // doesn't make the seconds drift.
    connect(m_tick, &QTimer::timeout, this, &RunProgress::changed);
    connect(&session, &RunSession::run_begun, this, &RunProgress::_on_run_begun);
    connect(&session, &RunSession::batch_loaded, this,
            [this](const QString&, const QList<Item>& items) { _on_batch_loaded(items); });
    connect(&session, &RunSession::item_changed, this, &RunProgress::_on_item_changed);
    connect(&session, &RunSession::controls_changed, this, &RunProgress::_on_controls_changed);
    connect(&session, &RunSession::user_needed, this, &RunProgress::_on_user_needed);
    connect(&session, &RunSession::run_ended, this, &RunProgress::_on_run_ended);
}

QString RunProgress::title() const {
    return window_title(_count());
}

QString RunProgress::text() const {
    if (!m_running || !m_loaded)
        return {};
    const auto now = m_clock();
    TimeLeftFacts facts;
    facts.left = static_cast<int>(std::count_if(m_statuses.cbegin(), m_statuses.cend(), is_unfinished));
    facts.per_prompt = _per_prompt();
    facts.pause = m_pause;
    std::optional<PromptUnderWay> prompt;
    if (m_current) {
        const auto elapsed = std::chrono::duration_cast<milliseconds>(now - m_current->started);
        prompt = PromptUnderWay{m_current->number, elapsed};
        facts.current = elapsed;
    } else if (m_last_finished && m_session.state() != SessionState::Paused) {
        // After a hold the next prompt begins at once; otherwise the pause since the last one runs on.
        facts.pause_left = m_pause - std::chrono::duration_cast<milliseconds>(now - *m_last_finished);
    }
    return progress_text(prompt, time_left(facts));
}

TaskbarLook RunProgress::taskbar() const {
    const std::optional<BatchCount> count = _count();
    if (!count)
        return {};
    winapi::TaskbarState state = winapi::TaskbarState::Normal;
    // A call for the user outranks a pause, so a run held for that reason shows as an error, not
    // as paused.
    if (m_user_needed)
        state = winapi::TaskbarState::Error;
    else if (m_session.state() == SessionState::Paused)
        state = winapi::TaskbarState::Paused;
    return {state, count->finished, count->total};
}

std::optional<BatchCount> RunProgress::_count() const {
    if (!m_running || !m_loaded)
        return std::nullopt;
    const auto unfinished = std::count_if(m_statuses.cbegin(), m_statuses.cend(), is_unfinished);
    const auto total = static_cast<int>(m_statuses.size());
    return BatchCount{total - static_cast<int>(unfinished), total};
}

// The mean of the durations kept: 50, 70 and 90 s give 70 s. The empty case must leave first, or
// the division would be by zero.
std::optional<milliseconds> RunProgress::_per_prompt() const {
    if (m_measured.isEmpty())
        return std::nullopt;
    return std::accumulate(m_measured.cbegin(), m_measured.cend(), milliseconds(0)) / m_measured.size();
}

void RunProgress::_on_run_begun() {
    m_running = true;
    m_loaded = false;
    m_user_needed = false;
    m_statuses.clear();
    m_current.reset();
    m_last_finished.reset();
    m_measured.clear();
    // Read once per run and kept in milliseconds: 2.5 s becomes 2500, and a negative setting
    // becomes no pause.
    m_pause = milliseconds(std::llround(std::max(m_session.pause_seconds(), 0.0) * 1000));
    m_tick->start();
    Q_EMIT changed();
}

void RunProgress::_on_batch_loaded(const QList<Item>& items) {
    if (!m_running)
        return;
    m_statuses.clear();
    for (const Item& item : items)
        m_statuses.insert(item.number, item.status);
    m_loaded = true;
    Q_EMIT changed();
}

void RunProgress::_on_item_changed(const Item& item) {
    if (!m_running)
        return;
    const auto now = m_clock();
    // Stored before the cases below, so the counts follow changes to items other than the current
    // one too.
    m_statuses.insert(item.number, item.status);
    if (item.status == ItemStatus::Generating) {
        // A second try after a browser error keeps the first try's start: both are what the prompt cost.
        if (!m_current || m_current->number != item.number) {
            m_current = Current{item.number, now};
            m_tick->start(); // the seconds shown turn over when the prompt's own seconds do
            Q_EMIT prompt_started(item.number);
        }
    } else if (m_current && m_current->number == item.number) {
        // Back to waiting is a limit wait or a call for the user: not a measure of a prompt.
        if (!is_unfinished(item.status)) {
            m_measured.append(std::chrono::duration_cast<milliseconds>(now - m_current->started));
            // A sliding window: the oldest duration drops out, so the estimate follows the recent
            // pace.
            if (m_measured.size() > MEASURED_PROMPTS)
                m_measured.removeFirst();
            m_last_finished = now;
        }
        // Cleared for a prompt sent back to waiting as well, so its next try starts from zero and
        // emits `prompt_started` again.
        m_current.reset();
    }
    Q_EMIT changed();
}

void RunProgress::_on_controls_changed() {
    const SessionState state = m_session.state();
    // Going from paused to running means the hold was lifted, so the call has been answered. Other
    // state changes leave the mark alone.
    if (m_last_state == SessionState::Paused && state == SessionState::Running)
        m_user_needed = false;
    m_last_state = state;
    Q_EMIT changed();
}

void RunProgress::_on_user_needed() {
    if (!m_running)
        return;
    m_user_needed = true;
    Q_EMIT changed();
}

void RunProgress::_on_run_ended() {
    // With this false, the title, text and taskbar look fall back to their idle forms when
    // `changed` makes listeners ask. The measured durations stay until the next run clears them.
    m_running = false;
    m_loaded = false;
    m_user_needed = false;
    m_statuses.clear();
    m_current.reset();
    m_tick->stop();
    Q_EMIT changed();
}

} // namespace orlinth
