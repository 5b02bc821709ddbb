/*
 * Drives a batch to its end on one thread, turning what each prompt leads to into an item status,
 * a count and a status line. run() brackets _run_loop() with the keep-awake request; the loop
 * hands a waiting item to _process(), which generates, saves and turns the expected exceptions
 * into marks or waits. Waiting goes through _wait_until() and _hold(), which nap in short slices
 * and read the flags in between. pause(), resume() and stop() touch only m_cancel,
 * m_pause_requested and m_wake; the remaining state belongs to the thread inside run(). An object
 * serves one run, since neither m_cancel nor m_result is reset.
 */
#include "orlinth/run/runner.h"

#include "orlinth/run/power.h"

#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_runner, "orlinth.runner")

namespace {

const QString SEPARATOR = QStringLiteral(" · ");

QString io_error_text(const IoError& error) {
    return QStringLiteral("Couldn't save into the batch folder: %1").arg(error.text());
}

// "5", "2.5": the shortest decimal form, never an exponent.
QString shortest_decimal(double value) {
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString long_limit_reason(const QDateTime& resume_at) {
    return QStringLiteral("ChatGPT's limit resets %1, %2, more than a day from now")
        .arg(date_text(resume_at), clock_text(resume_at));
}

} // namespace

// The saved count is named even at zero, so a run that did nothing reads "0 saved"; the other two
// appear only when they are not zero.
QString RunResult::summary() const {
    QString text = QStringLiteral("%1 saved").arg(saved);
    if (no_image != 0)
        text += QStringLiteral(", %1 no image").arg(no_image);
    if (failed != 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text;
}

QString clock_text(const QDateTime& when) {
    const QTime time = when.time();
    // Hours 0 and 12 both leave remainder 0 and must read 12: 0:05 gives "12:05 AM", 12:05 gives
    // "12:05 PM", 15:45 gives "3:45 PM".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString date_text(const QDateTime& when) {
    return QLocale(QLocale::English).toString(when.date(), QStringLiteral("dddd d MMMM"));
}

QString duration_text(std::chrono::milliseconds delta) {
    using namespace std::chrono;
    // Rounding up comes before the split into hours, so 119.5 minutes becomes 120 and reads "2 h",
    // not "1 h 60 min". Zero and negative lengths become 1. The new variable hides the type of the
    // same name in its own initializer, hence the full std::chrono::minutes for ceil; before "::"
    // the short name still finds the type.
    const auto minutes = std::max<minutes::rep>(1, ceil<std::chrono::minutes>(delta).count());
    const auto hours = minutes / 60;
    const auto rest = minutes % 60;
    if (hours == 0)
        return QStringLiteral("%1 min").arg(rest);
    if (rest == 0)
        return QStringLiteral("%1 h").arg(hours);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(rest);
}

BatchRunner::BatchRunner(Generator& generator, Batch& batch, double pause_seconds, double timeout_minutes,
                         RunnerOptions options)
    : m_generator(generator), m_batch(batch), m_pause_seconds(pause_seconds),
      m_timeout_minutes(timeout_minutes), m_options(std::move(options)) {
    // Empty callbacks are replaced here so that the other methods can call them unchecked; calling
    // an empty std::function throws. Only `sleep` may stay empty, and _nap() tests for that.
    if (!m_options.clock)
        m_options.clock = system_now;
    // The lambda picks the one-argument overload; the bare name of an overloaded function could
    // not be assigned here.
    if (!m_options.keep_awake)
        m_options.keep_awake = [](bool on) { return keep_awake(on); };
    if (!m_options.on_item)
        m_options.on_item = [](const Item&) {};
    if (!m_options.on_status)
        m_options.on_status = [](const QString&) {};
    if (!m_options.on_attention)
        m_options.on_attention = [](const QString&, AttentionKind) {};
    if (!m_options.on_paused)
        m_options.on_paused = [](bool) {};
}

void BatchRunner::pause() {
    // The flag is set before the wake, here and in resume() and stop(), so the loop that a
    // cut-short nap returns to already sees the change.
    m_pause_requested = true;
    m_wake.set();
}

void BatchRunner::resume() {
    m_pause_requested = false;
    m_wake.set();
}

void BatchRunner::stop() {
    m_cancel.set();
    m_wake.set();
}

RunResult BatchRunner::run() {
    _request_keep_awake(true);
    try {
        // I/O errors that _save() does not handle itself, such as a failed _mark(), end up in the
        // handler below. The counts reached so far stay in the result beside the error.
        _run_loop();
    } catch (const IoError& error) {
        qCCritical(lc_runner).noquote()
            << QStringLiteral("Couldn't save into %1: %2").arg(m_batch.folder, error_details(error));
        m_result.error = io_error_text(error);
    } catch (...) {
        // Not ours to decide: the worker reports it. The computer may sleep again all the same.
        _request_keep_awake(false);
        throw;
    }
    _request_keep_awake(false);
    qCInfo(lc_runner).noquote() << QStringLiteral("Run ended: %1%2")
                                       .arg(m_result.summary(),
                                            m_result.stopped ? QStringLiteral(" (stopped)") : QString());
    return m_result;
}

void BatchRunner::_run_loop() {
    for (;;) {
        // Looked at before the batch, so a Stop that arrives while the last item finishes still
        // reports the run as stopped.
        if (m_cancel.is_set()) {
            m_result.stopped = true;
            return;
        }
        // The hold comes before the item is chosen, so the batch is asked for its next item only
        // after Resume.
        if (m_pause_requested && _hold() == WaitEnd::Stopped) {
            m_result.stopped = true;
            return;
        }
        const std::optional<Item> item = m_batch.next_waiting();
        if (!item)
            return;
        if (_process(*item) == After::EndRun)
            return;
        // There is no countdown after the last item, nor when a pause is already pending: the loop
        // then goes straight to the hold, and the next prompt follows Resume directly.
        if (m_batch.next_waiting() && !m_pause_requested) {
            const QDateTime deadline = m_options.clock().addMSecs(std::llround(m_pause_seconds * 1000));
            const auto countdown = [this, &deadline](const QDateTime& now) {
                const double left = now.msecsTo(deadline) / 1000.0;
                // Rounded up and kept at 1 or more: 4.3 s left shows 5, and the countdown never
                // shows 0.
                const auto seconds = std::max<long long>(1, static_cast<long long>(std::ceil(left)));
                return QStringLiteral("Next prompt in %1 s · %2 saved").arg(seconds).arg(m_result.saved);
            };
            if (_wait_until(deadline, countdown) == WaitEnd::Stopped) {
                m_result.stopped = true;
                return;
            }
        }
    }
}

BatchRunner::After BatchRunner::_process(const Item& item) {
    const int number = item.number;
    // Lives outside the loop, so a limit wait between two driver errors does not give the item a
    // fresh retry.
    int driver_errors = 0;
    if (m_noticed_on != number)
        m_page_notice.clear();
    for (;;) {
        _mark(number, ItemStatus::Generating);
        // The current item has just been marked generating, so it is part of `left`. With 4 done
        // in this run, 5 waiting and this one generating, the line reads "Generating 5 of 10".
        const int left = _count(ItemStatus::Waiting) + _count(ItemStatus::Generating);
        _set_status(QStringLiteral("Generating %1 of %2 · %3 saved")
                        .arg(m_result.done() + 1)
                        .arg(m_result.done() + left)
                        .arg(m_result.saved));

        // Only the outcomes are caught; any other error leaves this function unchanged.
        std::optional<LimitReached> limit;
        try {
            return _save(number, _generate(item));
        } catch (const LimitReached& error) {
            // Carried out of the handler to the wait below. Every other path returns or continues,
            // so `limit` is set whenever the code after the try runs.
            limit = error;
        } catch (const NoImage& error) {
            qCInfo(lc_runner).noquote() << QStringLiteral("No image on item %1").arg(number);
            _mark(number, ItemStatus::NoImage, error.reply_text);
            ++m_result.no_image;
            return After::NextItem;
        } catch (const GenerationTimeout&) {
            return _mark_failed(
                number, QStringLiteral("Took longer than %1 min").arg(shortest_decimal(m_timeout_minutes)));
        } catch (const DownloadFailed& error) {
            qCWarning(lc_runner).noquote()
                << QStringLiteral("Download failed on item %1: %2").arg(number).arg(error.detail);
            return _mark_failed(number, error.detail);
        } catch (const NeedsAttention& error) {
            qCWarning(lc_runner).noquote()
                << QStringLiteral("Needs attention on item %1: %2").arg(number).arg(error.reason);
            // Back to waiting and left out of the counts, because the item has no outcome yet.
            // _call_user() only requests the pause; the hold itself happens in _run_loop().
            _mark(number, ItemStatus::Waiting);
            _call_user(error.reason, error.kind);
            return After::NextItem; // the loop holds before anything else
        } catch (const Cancelled&) {
            _mark(number, ItemStatus::Waiting);
            m_result.stopped = true;
            return After::EndRun;
        } catch (const DriverError& error) {
            ++driver_errors;
            qCWarning(lc_runner).noquote() << QStringLiteral("Driver error on item %1 (try %2): %3")
                                                  .arg(number)
                                                  .arg(driver_errors)
                                                  .arg(error.detail);
            // With DRIVER_RETRIES at 1, the first error gives 1 > 1, which is false, and the item
            // is tried again; the second gives 2 > 1 and the item fails.
            if (driver_errors > DRIVER_RETRIES)
                return _mark_failed(number, error.detail);
            continue; // at once, without the pause between prompts
        }

        // Done before the wait, so a hold counts this item among those left, and a Stop during the
        // wait needs no further marking.
        _mark(number, ItemStatus::Waiting);
        // A wait of more than a day is the user's to choose: they may rather stop than keep the computer
        // awake that long. Resume then waits it out, the hold counting toward the wait.
        const auto long_ahead = std::chrono::duration_cast<std::chrono::milliseconds>(LIMIT_LONG).count();
        if (limit->resume_at && m_options.clock().msecsTo(*limit->resume_at) > long_ahead) {
            qCInfo(lc_runner).noquote()
                << QStringLiteral("Limit on item %1 lasts over a day; holding").arg(number);
            // Only sets the pause flag and the wording. _limit_wait() fixes its deadline first,
            // and _wait_until() then sees the flag and holds.
            _call_user(long_limit_reason(*limit->resume_at), AttentionKind::LongLimit);
        }
        if (_limit_wait(*limit) == WaitEnd::Stopped) {
            m_result.stopped = true;
            return After::EndRun;
        }
    }
}

Generated BatchRunner::_generate(const Item& item) {
    // The page is asked about whatever the outcome: a page the user should know about is as likely to end
    // in an error as in images.
    try {
        // The timeout is kept in minutes and passed on multiplied by 60: 2.5 becomes 150.
        Generated made = m_generator.generate(item.prompt, m_timeout_minutes * 60, m_cancel);
        _take_page_notice(item.number);
        return made;
    } catch (...) {
        _take_page_notice(item.number);
        // Rethrown as it was, so the handlers in _process() still match the original type.
        throw;
    }
}

void BatchRunner::_take_page_notice(int number) {
    const QString notice = m_generator.page_notice();
    // Once a run: every prompt's page says the same, and the status line has room for little else.
    if (notice.isEmpty() || m_noticed_on)
        return;
    m_noticed_on = number;
    m_page_notice = notice;
    qCInfo(lc_runner).noquote() << QStringLiteral("Page notice on item %1: %2").arg(number).arg(notice);
    // Passes the bare text, not the line last sent, so nothing already appended appears twice. The
    // changed line gets past the duplicate check in _set_status().
    _set_status(m_status_text); // at once: the run's last prompt has no status after it
}

// A file that is not an image costs only this item; an I/O error ends the run, with the item put
// back to waiting where that still works.
BatchRunner::After BatchRunner::_save(int number, const Generated& made) {
    QStringList names;
    try {
        names = m_batch.save_images(number, made.files);
    } catch (const NotAnImage& error) {
        qCWarning(lc_runner).noquote() << QStringLiteral("Item %1: %2").arg(number).arg(error.text());
        return _mark_failed(number, NOT_AN_IMAGE_NOTE);
    } catch (const IoError& error) {
        qCCritical(lc_runner).noquote()
            << QStringLiteral("Couldn't save item %1: %2").arg(QString::number(number), error_details(error));
        // This write may fail as the first one did. Caught here, the second error cannot replace
        // the first as the reason the run reports.
        try {
            _mark(number, ItemStatus::Waiting);
        } catch (const IoError& again) {
            // The state file still says generating, which the next open turns back into waiting.
            qCWarning(lc_runner).noquote()
                << QStringLiteral("Couldn't put item %1 back to waiting: %2").arg(number).arg(again.text());
        }
        m_result.error = io_error_text(error);
        return After::EndRun;
    }
    qCInfo(lc_runner).noquote() << QStringLiteral("Item %1 saved: %2").arg(number).arg(names.join(u"; "));
    // Marked before it is counted: if the mark throws, the item is not included in the saved
    // total.
    _mark(number, ItemStatus::Saved, made.note);
    ++m_result.saved;
    return After::NextItem;
}

BatchRunner::WaitEnd BatchRunner::_limit_wait(const LimitReached& limit) {
    const QDateTime now = m_options.clock();
    QDateTime deadline;
    QString wording;
    if (!limit.resume_at) {
        deadline = now.addSecs(std::chrono::seconds(LIMIT_RECHECK).count());
        wording = QStringLiteral("trying again about");
    } else {
        // At 14:00, a reset at 15:00 gives 15:01. A reset already past, say 13:00, gives 14:01
        // instead, so a stale time cannot cause an immediate retry. Without a time, the branch
        // above gives 14:15.
        deadline = std::max(limit.resume_at->addSecs(std::chrono::seconds(LIMIT_MARGIN).count()),
                            now.addSecs(std::chrono::seconds(LIMIT_MIN_WAIT).count()));
        wording = QStringLiteral("resumes about");
    }
    qCInfo(lc_runner).noquote() << QStringLiteral("Limit reached (%1); waiting until %2")
                                       .arg(limit.message,
                                            deadline.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    const QString time = clock_text(deadline);
    return _wait_until(deadline, [&deadline, &wording, &time](const QDateTime& at) {
        return QStringLiteral("Waiting for ChatGPT's limit · %1 %2 (%3)")
            .arg(wording, time, duration_text(std::chrono::milliseconds(at.msecsTo(deadline))));
    });
}

// Stop is looked at first, then pause, then the deadline, so a Stop wins even when the time is up.
// Each pass compares with the clock instead of adding up naps, so a nap that overruns does not
// lengthen the wait.
BatchRunner::WaitEnd BatchRunner::_wait_until(const QDateTime& deadline,
                                              const std::function<QString(const QDateTime& now)>& status) {
    for (;;) {
        if (m_cancel.is_set())
            return WaitEnd::Stopped;
        if (m_pause_requested) {
            // The deadline stays put: time spent paused counts toward the wait.
            if (_hold() == WaitEnd::Stopped)
                return WaitEnd::Stopped;
            // Starts over with a fresh clock reading, since the hold may have outlasted the
            // deadline.
            continue;
        }
        const QDateTime now = m_options.clock();
        if (now >= deadline)
            return WaitEnd::Reached;
        _set_status(status(now));
        // The last nap is shortened to what remains: 0.4 s left means a nap of 0.4 s, not a full
        // poll.
        _nap(std::min(POLL_SECONDS, now.msecsTo(deadline) / 1000.0));
    }
}

BatchRunner::WaitEnd BatchRunner::_hold() {
    _request_keep_awake(false); // Windows may sleep while nobody is waiting on ChatGPT
    m_options.on_paused(true);
    if (!m_attention_reason.isEmpty())
        _set_status(u"Paused · " % m_attention_reason % SEPARATOR % m_resume_hint);
    else
        _set_status(QStringLiteral("Paused · %1 saved, %2 left")
                        .arg(m_result.saved)
                        .arg(_count(ItemStatus::Waiting)));
    while (m_pause_requested && !m_cancel.is_set())
        _nap(POLL_SECONDS);
    // Cleared so that a later, ordinary pause shows the counts and not an old reason.
    m_attention_reason.clear();
    // Sent when Stop ends the hold too, so the listener is not left showing a pause. In that case
    // keep-awake is not requested again, as the run is about to end.
    m_options.on_paused(false);
    if (m_cancel.is_set())
        return WaitEnd::Stopped;
    _request_keep_awake(true);
    return WaitEnd::Reached;
}

void BatchRunner::_nap(double seconds) {
    if (m_options.sleep) {
        m_options.sleep(seconds);
        return;
    }
    // The wake flag is cleared only after it ended the wait. The setters change their own flags
    // first, and the callers read those again after each nap, so clearing it loses no request.
    if (m_wake.wait(seconds))
        m_wake.clear();
}

void BatchRunner::_set_status(const QString& text) {
    m_status_text = text;
    QString line = text;
    if (!m_page_notice.isEmpty())
        line += SEPARATOR % m_page_notice;
    if (!m_batch.csv_error.isEmpty())
        line += SEPARATOR % m_batch.csv_error;
    // Compares the whole line with its additions, so a poll that changes nothing sends nothing,
    // while a new notice or CSV error goes out even under the same text. The first line is always
    // sent, as m_last_status starts without a value.
    if (m_last_status == line)
        return;
    m_last_status = line;
    m_options.on_status(line);
}

Item BatchRunner::_mark(int number, ItemStatus status, const QString& note) {
    // The batch comes first: if it throws, on_item is not called for a change that failed.
    Item item = m_batch.mark(number, status, note);
    m_options.on_item(item);
    return item;
}

void BatchRunner::_call_user(const QString& reason, AttentionKind kind) {
    m_attention_reason = reason;
    // A long limit isn't sorted by the user, only chosen: Resume waits it out.
    m_resume_hint = kind == AttentionKind::LongLimit ? QStringLiteral("click Resume to wait for it")
                                                     : QStringLiteral("click Resume when it's sorted");
    // Set before the callback, because a Resume given in answer to it may arrive from another
    // thread at once; setting the flag afterwards would undo that Resume.
    m_pause_requested = true;
    m_options.on_attention(reason, kind);
}

BatchRunner::After BatchRunner::_mark_failed(int number, const QString& note) {
    _mark(number, ItemStatus::Failed, note);
    ++m_result.failed;
    return After::NextItem;
}

int BatchRunner::_count(ItemStatus status) const {
    for (const auto& [counted, n] : m_batch.counts()) {
        if (counted == status)
            return n;
    }
    // A status that the batch does not list counts as zero.
    return 0;
}

void BatchRunner::_request_keep_awake(bool on) {
    // A run goes on without keep-awake; power has already logged why it was refused.
    m_options.keep_awake(on);
}

} // namespace orlinth
