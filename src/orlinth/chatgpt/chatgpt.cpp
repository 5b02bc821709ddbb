/*
 * Drives a ChatGPT page through a helper in Chrome: it opens a chat, sends one prompt, looks at
 * the page until the images settle, and saves them to a temporary folder. A waiting loop takes a
 * snapshot, judges it and only then tests its deadline, so an outcome already on the page wins
 * over a timeout. _call turns a closed tab or lost link into NeedsAttention, and _do turns the
 * remaining link errors into DriverError. _look keeps its latest snapshot in m_last_snapshot,
 * which the download queue and the saved page records read later. Image paths hold good only until
 * the next generate or shutdown.
 */
#include "orlinth/chatgpt/chatgpt.h"

#include "orlinth/base/base64.h"
#include "orlinth/base/event.h"
#include "orlinth/base/fileio.h"
#include "orlinth/base/image_type.h"
#include "orlinth/base/text.h"
#include "orlinth/base/unicode.h"
#include "orlinth/chatgpt/limits.h"
#include "orlinth/shell/logs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_chatgpt, "orlinth.chatgpt")

namespace {

const QString GARBLED = QStringLiteral("the Chrome helper's answer was garbled");

// A negative time counts as zero, and part of a millisecond is rounded up: 0.2504 s becomes 251
// ms. The loops look before they test the deadline, so even a zero timeout gets one look.
QDeadlineTimer deadline_in(double seconds) {
    return QDeadlineTimer(qint64(std::ceil(std::max(seconds, 0.0) * 1000.0)), Qt::PreciseTimer);
}

// Used for the log line alone; a control whose name is absent or isn't a string is logged as
// "close".
QString control_text(const Json& control) {
    if (const auto name = control.find("name"); name != control.end() && name->is_string())
        return from_utf8(name->get_ref<const std::string&>());
    return QStringLiteral("close");
}

QString with_notice(const QString& message, const QString& notice) {
    return notice.isEmpty() ? message : message + u' ' + notice;
}

// Whether the helper's error says `code`; one from a helper that gives no codes is read by its text.
bool helper_says(const HelperError& error, QStringView code, const QRegularExpression& text) {
    // A code, when there is one, decides alone, so a change in the message's wording can't alter
    // the result.
    return error.code().isEmpty() ? text.match(error.text()).hasMatch() : error.code() == code;
}

// A saved page's record: two-space indentation, every non-ASCII character as a \u escape.
QString record_text(const Json& record) {
    // The replace handler puts U+FFFD for bytes that aren't valid UTF-8; the default handler would
    // throw and the record would be lost.
    return QString::fromStdString(record.dump(2, ' ', true, Json::error_handler_t::replace));
}

} // namespace

// m_page_poll is capped by poll_seconds, so looks that merely wait for the page are never further
// apart than looks that settle a result.
ChatGPTDriver::ChatGPTDriver(HelperCalls& link, QString logs_dir, double poll_seconds, double page_timeout_s,
                             double send_timeout_s, Clock clock)
    : m_link(link), m_logs_dir(std::move(logs_dir)), m_poll_seconds(poll_seconds),
      m_page_poll(std::min(PAGE_POLL_SECONDS, poll_seconds)), m_page_timeout_s(page_timeout_s),
      m_send_timeout_s(send_timeout_s), m_clock(std::move(clock)) {}

ChatGPTDriver::~ChatGPTDriver() = default;

// Empty until the first image is written, since _temp_dir makes the folder on demand, and empty
// again after shutdown.
QString ChatGPTDriver::temp_dir_path() const {
    return m_temp_dir ? m_temp_dir->path() : QString();
}

// ---- Talking to the helper ----

void ChatGPTDriver::_raise_for_events() {
    // With both events waiting, the closed tab is the one reported.
    const QStringList events = m_link.take_events();
    if (events.contains(u"tab_closed"))
        throw NeedsAttention(TAB_CLOSED, AttentionKind::Closed);
    if (events.contains(u"tab_left"))
        throw NeedsAttention(TAB_LEFT, AttentionKind::Closed);
}

// Tab events are checked before the call, after a helper error and after a success, so a closed or
// left tab outranks whatever the helper answered. Timeouts and other helper errors go on to the
// caller, which knows what they mean for its own command.
Json ChatGPTDriver::_call(const QString& cmd, const Json& args) {
    if (m_cancelled)
        throw Cancelled(); // the page check has no cancel flag of its own to end its loop
    _raise_for_events();
    Json result;
    try {
        result = m_link.call(cmd, args);
    } catch (const NotLinked&) {
        throw NeedsAttention(NOT_LINKED_REASON, AttentionKind::Closed);
    } catch (const LinkLost&) {
        throw NeedsAttention(LINK_LOST, AttentionKind::Closed);
    } catch (const CallCancelled&) {
        throw Cancelled();
    } catch (const HelperError& error) {
        _raise_for_events(); // a tab event explains the error better than its text
        if (helper_says(error, u"tab_gone", TAB_GONE_RE))
            throw NeedsAttention(TAB_CLOSED, AttentionKind::Closed);
        // Thrown on with its type and code kept, because _open_chat still has to tell "not_loaded"
        // from other failures.
        throw;
    }
    // A call can succeed although the tab was closed or left meanwhile; its result is then
    // dropped.
    _raise_for_events();
    return result;
}

// For steps where a helper failure ends the prompt. Callers that treat such a failure in their own
// way, as _open_chat, _close_popup and _download do, use _call directly.
Json ChatGPTDriver::_do(const QString& cmd, const Json& args) {
    // What gets past _call is the helper's own failure or a timeout: the page didn't do what was asked.
    try {
        return _call(cmd, args);
    } catch (const LinkError& error) {
        throw DriverError(short_error(error));
    }
}

// Goes to the link directly, so neither m_cancelled nor a waiting tab event stops it, and link
// errors are only logged. check_page relies on this: it closes the tab from a destructor, where an
// escaping exception would end the program.
void ChatGPTDriver::_quietly(const QString& cmd) {
    try {
        m_link.call(cmd);
    } catch (const LinkError& error) {
        qCInfo(lc_chatgpt).noquote()
            << QStringLiteral("The Chrome helper couldn't %1: %2").arg(cmd, short_error(error));
    }
}

// The caller gets a copy, so _wait_for_result can strip images from its own while m_last_snapshot
// keeps the whole page. A look without a language leaves the last known one in m_page_lang.
PageSnapshot ChatGPTDriver::_look() {
    m_last_snapshot = snapshot_from(_do(QStringLiteral("look")));
    if (!m_last_snapshot->lang.isEmpty())
        m_page_lang = m_last_snapshot->lang;
    return *m_last_snapshot;
}

// Rests on the language _look remembered, which _generate clears at its start, so the notice
// belongs to the latest prompt and can still be asked for after that prompt failed.
QString ChatGPTDriver::page_notice() const {
    return language_notice(m_page_lang);
}

void ChatGPTDriver::bring_to_front() {
    _quietly(QStringLiteral("show_tab"));
}

void ChatGPTDriver::close() {
    _quietly(QStringLiteral("close_tab"));
}

void ChatGPTDriver::cancel_calls() {
    // The flag goes up first: in the other order, a call starting between the two steps could pass
    // the check in _call and run on.
    m_cancelled = true; // a call from now on ends at once; one already on its way is the link's to end
    m_link.cancel_calls();
}

// ---- Making images ----

Generated ChatGPTDriver::generate(const QString& prompt, double timeout_s, Event& cancel) {
    // The page is saved before the error is thrown on, while the tab still shows what went wrong;
    // the caller then gets the same error.
    try {
        return _generate(prompt, timeout_s, cancel);
    } catch (const NeedsAttention& error) {
        // With the tab closed or the helper out of reach, there is no ChatGPT page left to read.
        if (error.kind != AttentionKind::Closed)
            _save_page(attention_kind_text(error.kind));
        throw;
    } catch (const GenerationTimeout&) {
        _save_page(QStringLiteral("timeout"));
        throw;
    } catch (const DriverError& error) {
        qCWarning(lc_chatgpt).noquote() << error_details(error);
        _save_page(QStringLiteral("driver-error"));
        throw;
    } catch (const DownloadFailed& error) {
        qCWarning(lc_chatgpt).noquote() << error_details(error);
        _save_page(QStringLiteral("download-failed"));
        throw;
    }
}

Generated ChatGPTDriver::_generate(const QString& prompt, double timeout_s, Event& cancel) {
    // The files returned for the previous prompt are deleted here, so the caller must be done with
    // them before it calls again.
    _clear_temp();
    // Without this, a failure before the first look would be saved with the previous prompt's
    // snapshot.
    m_last_snapshot.reset();
    m_page_lang.clear();
    m_link.take_events(); // events from before this prompt do not count
    _open_chat();
    const PageSnapshot ready = _wait_until_ready(cancel);
    // _wait_until_ready returns a ready page without testing the flag after that look, so this is
    // the last check before the prompt goes out.
    if (cancel.is_set())
        throw Cancelled();
    _send(prompt, ready, cancel);
    // Images on the page before sending are no result of this prompt. They also seed `taken`, so
    // the search for replacements below can't pick them up.
    const QSet<QString> baseline(ready.images.cbegin(), ready.images.cend());
    const PageSnapshot result = _wait_for_result(baseline, timeout_s, cancel);
    qCInfo(lc_chatgpt).noquote() << QStringLiteral("Downloading %1 new image(s)").arg(result.images.size());
    QStringList paths;
    QStringList queue = result.images;
    QSet<QString> taken = baseline;
    // Say the result is A and B, and A is gone when fetched while the page now shows B and A2. B
    // is already queued, so only A2 is added, and the queue becomes B, A2. Each source enters
    // `taken` before its fetch and is never queued again, so a withdrawn image can't come round
    // twice.
    while (!queue.isEmpty()) {
        const QString src = queue.takeFirst();
        taken.insert(src);
        if (const auto image = _download_shown(src)) {
            paths.append(_write_temp(*image));
            continue;
        }
        // Gone from the page: withdrawn, or replaced by its full-size version, which is then fetched in its
        // place.
        for (const QString& now : m_last_snapshot->images) {
            // _download_shown returns nothing only straight after a look, so m_last_snapshot is
            // the page that no longer showed `src`.
            if (!taken.contains(now) && !queue.contains(now))
                queue.append(now);
        }
    }
    if (paths.isEmpty()) {
        // Every image was taken back before it could be fetched; what the page says instead is the note.
        const QString said = m_last_snapshot ? m_last_snapshot->reply_text : QString();
        throw NoImage(said.isEmpty() ? WITHDRAWN_NOTE : first_characters(said, NOTE_LIMIT));
    }
    // The note needs as many saved files as images first offered. With two offered and one
    // withdrawn for good, one path is left and no note is given; if the lost one was replaced,
    // there are two again and the note stands.
    const bool both = result.image_choice && paths.size() == result.images.size() && paths.size() > 1;
    return Generated{paths, both ? CHOICE_NOTE : QString()};
}

// Uses _call, since a page that never loaded is something for the user to look at, while other
// helper errors become a DriverError.
void ChatGPTDriver::_open_chat() {
    try {
        _call(QStringLiteral("open_chat"));
    } catch (const CallTimeout&) {
        throw NeedsAttention(NO_FRESH_CHAT, AttentionKind::Unrecognised);
    } catch (const HelperError& error) {
        if (helper_says(error, u"not_loaded", NOT_LOADED_RE))
            throw NeedsAttention(NO_FRESH_CHAT, AttentionKind::Unrecognised);
        throw DriverError(QStringLiteral("Couldn't open ChatGPT in Chrome: %1").arg(short_error(error)));
    }
}

PageSnapshot ChatGPTDriver::_wait_until_ready(Event& cancel) {
    const QDeadlineTimer deadline = deadline_in(m_page_timeout_s);
    int dismissals = 0;
    for (int looks = 0;; ++looks) {
        if (cancel.is_set())
            throw Cancelled();
        PageSnapshot snap = _look();
        const PageState state = page_state(snap);
        if (state == PageState::Ready)
            return snap;
        if (state == PageState::Verification)
            throw NeedsAttention(VERIFY_REASON, AttentionKind::Verification);
        if (state == PageState::LoggedOut)
            throw NeedsAttention(LOGIN_REASON, AttentionKind::LoggedOut);
        // Only a dialog is searched for a closing control. A dialog without one is waited out like
        // a page still loading, and the deadline then names the pop-up as the reason.
        const auto control = state == PageState::Dialog ? popup_control(snap) : std::nullopt;
        // A round that closes a pop-up doesn't test the deadline, and MAX_DISMISSALS keeps such
        // rounds from going on without end. The count rises before the attempt, so failed attempts
        // use it up too.
        if (control && dismissals < MAX_DISMISSALS) {
            ++dismissals;
            _close_popup(*control);
        } else if (deadline.hasExpired()) {
            throw NeedsAttention(state == PageState::Dialog ? POPUP_REASON : UNRECOGNISED_REASON,
                                 AttentionKind::Unrecognised);
        }
        cancel.wait(_page_pause(looks));
    }
}

// A failure is only logged, because the next look in _wait_until_ready shows whether the dialog is
// still there.
void ChatGPTDriver::_close_popup(const Json& control) {
    qCInfo(lc_chatgpt).noquote() << QStringLiteral("Closing a ChatGPT pop-up: %1").arg(control_text(control));
    try {
        _call(QStringLiteral("close_popup"), control);
    } catch (const LinkError& error) {
        qCInfo(lc_chatgpt).noquote()
            << QStringLiteral("The pop-up wasn't closed: %1").arg(short_error(error));
    }
}

void ChatGPTDriver::_send(const QString& prompt, const PageSnapshot& before, Event& cancel) {
    // Sent once, outside the loop: repeating it because the page is slow to react could file the
    // same prompt twice.
    _do(QStringLiteral("send"), Json{{"prompt", prompt.toStdString()}});
    const QDeadlineTimer deadline = deadline_in(m_send_timeout_s);
    for (int looks = 0;; ++looks) {
        const PageSnapshot snap = _look();
        // The page itself is the proof of sending. Counts are compared with the snapshot from
        // before, so messages already there don't pass for the new one: user_count going from 0 to
        // 1 is enough. This comes before the cancel test, so a prompt that did go out is left to
        // _wait_for_result, which tests the flag too.
        if (snap.user_count > before.user_count || snap.assistant_count > before.assistant_count ||
            snap.generating)
            return;
        if (snap.verification)
            throw NeedsAttention(VERIFY_REASON, AttentionKind::Verification);
        if (logged_out(snap))
            throw NeedsAttention(LOGIN_REASON, AttentionKind::LoggedOut);
        if (cancel.is_set())
            throw Cancelled();
        if (deadline.hasExpired())
            throw DriverError(NOT_SENT);
        cancel.wait(_page_pause(looks));
    }
}

double ChatGPTDriver::_page_pause(int looks) const {
    // `looks` starts at 0, so exactly QUICK_LOOKS pauses are short ones; the minimum keeps them
    // from being longer than the ordinary pause.
    return looks < QUICK_LOOKS ? std::min(QUICK_POLL_SECONDS, m_page_poll) : m_page_poll;
}

PageSnapshot ChatGPTDriver::_wait_for_result(const QSet<QString>& baseline, double timeout_s, Event& cancel) {
    const QDeadlineTimer deadline = deadline_in(timeout_s);
    std::optional<PageSignature> last_signature;
    int idle = 0;
    while (true) {
        PageSnapshot fresh = _look();
        // Done before the signature is taken, so older images count neither as a result nor as a
        // change, and the snapshot returned lists new images alone.
        fresh.images.removeIf([&baseline](const QString& src) { return baseline.contains(src); });
        const PageSignature signature = fresh.signature();
        // Counts looks in a row that changed nothing: signatures A, A, A, B give 0, 1, 2, 0. The
        // first look has nothing to compare with and gives 0.
        idle = last_signature == signature ? idle + 1 : 0;
        last_signature = signature;

        // States without a branch below mean the page is still undecided, and the loop goes on.
        const PageState outcome = classify(fresh, idle);
        if (outcome == PageState::Finished)
            return fresh;
        if (outcome == PageState::Limit) {
            const QString text = limit_text(fresh);
            throw LimitReached(parse_resume_time(text, m_clock()), text);
        }
        if (outcome == PageState::TextOnly)
            throw NoImage(first_characters(fresh.reply_text, NOTE_LIMIT));
        if (outcome == PageState::LoggedOut)
            throw NeedsAttention(LOGIN_REASON, AttentionKind::LoggedOut);
        if (outcome == PageState::Verification)
            throw NeedsAttention(VERIFY_REASON, AttentionKind::Verification);
        if (outcome == PageState::PageError)
            throw DriverError(first_characters(first_line(error_text(fresh)), 200));

        // Tested after the outcome, so images found finished by this look are still returned when
        // the user cancels at the same moment.
        if (cancel.is_set())
            throw Cancelled();
        if (deadline.hasExpired()) {
            qCWarning(lc_chatgpt).noquote()
                << QStringLiteral("Timed out; last page state: %1").arg(last_signature->describe());
            throw GenerationTimeout();
        }
        // While the page shows ChatGPT at work, no look can settle the result (its signature changes as
        // soon as the work ends), so looking more often costs nothing but round trips and spares up to a
        // second between the image becoming final and the first look that sees it. The settling itself is
        // still judged on looks the full poll apart.
        cancel.wait(fresh.generating || fresh.pending ? m_page_poll : m_poll_seconds);
    }
}

// Returns nothing when the image has left the page, and throws when it is still shown but can't be
// fetched.
std::optional<ChatGPTDriver::Download> ChatGPTDriver::_download_shown(const QString& src) {
    // DOWNLOAD_RETRIES counts the tries after the first. Were it 2, failed tries 1 and 2 would
    // each lead to another, and a failed third would throw.
    for (int attempt = 1;; ++attempt) {
        try {
            return _download(src);
        } catch (const DownloadFailed& error) {
            // An image that ChatGPT took back is no failed download: it is simply not there to save.
            const PageSnapshot now = _look();
            if (!now.images.contains(src)) {
                qCInfo(lc_chatgpt).noquote() << QStringLiteral("An image was withdrawn from the page");
                return std::nullopt;
            }
            // Fetched again, never made again: a second image would cost the user's quota.
            if (attempt > DOWNLOAD_RETRIES)
                throw;
            qCWarning(lc_chatgpt).noquote()
                << QStringLiteral("Download try %1 failed: %2").arg(attempt).arg(error.detail);
        }
    }
}

// A link error becomes DownloadFailed, which _download_shown answers with another try; the
// DriverError that _do gives would end the prompt at once.
ChatGPTDriver::Download ChatGPTDriver::_download(const QString& src) {
    Json result;
    try {
        result = _call(QStringLiteral("fetch"), Json{{"src", src.toStdString()}});
    } catch (const LinkError& error) {
        throw DownloadFailed(QStringLiteral("Couldn't download the image: %1").arg(short_error(error)));
    }
    // An answer that isn't an object gives the end iterator, so it takes the same path as one with
    // no "data" or with data that isn't a string: nothing decoded, and the garbled message.
    const auto data = result.is_object() ? result.find("data") : result.end();
    const auto decoded = data != result.end() && data->is_string()
                             ? decode_strict_base64(std::string_view(data->get_ref<const std::string&>()))
                             : std::nullopt;
    if (!decoded)
        throw DownloadFailed(QStringLiteral("Couldn't download the image: %1").arg(GARBLED));
    // The type comes from the bytes themselves, so something else sent in an image's place, such
    // as an error page, fails here and isn't saved under an image's name.
    const auto type = sniff_image_type(*decoded);
    if (!type)
        throw DownloadFailed(NOT_AN_IMAGE_NOTE);
    return {*decoded, *type};
}

// ---- Temporary files ----

QString ChatGPTDriver::_temp_dir() {
    // The folder is looked for each time, as something outside the program may have cleared it
    // away since the last image; a new one is then made.
    if (!m_temp_dir || !QDir(m_temp_dir->path()).exists()) {
        // QTemporaryDir makes the folder readable by the user alone.
        auto made = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("orlinth-XXXXXX")));
        if (!made->isValid())
            throw IoError(QStringLiteral("Couldn't make a temporary folder: %1").arg(made->errorString()));
        m_temp_dir = std::move(made);
    }
    return m_temp_dir->path();
}

// Empties the folder but keeps it for the next images.
void ChatGPTDriver::_clear_temp() {
    if (!m_temp_dir)
        return;
    QDir dir(m_temp_dir->path());
    if (!dir.exists())
        return;
    // Hidden and system entries are left out of a listing unless asked for.
    const auto entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries)
        QFile::remove(dir.filePath(entry)); // a locked file or a folder stays, without a message
}

QString ChatGPTDriver::_write_temp(const Download& image) {
    const QByteArray& data = image.bytes;
    const QString dir = _temp_dir();
    // The count isn't reset when the folder is cleared: after image-1 and image-2, the next prompt
    // starts at image-3. A locked file that stayed behind is therefore never written over.
    ++m_temp_count;
    // The extension is how the batch learns the type, so the bytes need not be looked at again.
    const QString path =
        QDir(dir).filePath(QStringLiteral("image-%1.%2").arg(m_temp_count).arg(image_ext(image.type)));
    QFile file(path);
    // QFile buffers what it is given, so a full disk may show only at the flush; a write that took
    // every byte isn't proof enough.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
        !file.flush())
        throw IoError(
            QStringLiteral("Couldn't write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return path;
}

void ChatGPTDriver::shutdown() {
    m_temp_dir.reset(); // removes the folder and everything in it; failures are ignored
}

// ---- The page check ----

CheckResult ChatGPTDriver::check_page() {
    // The destructor closes the tab on every way out, by return or by exception, and only after
    // _check_page has ended, so a page it saves is read while the tab is still open. generate, by
    // contrast, leaves its tab open.
    struct CloseTab {
        ChatGPTDriver* driver;
        ~CloseTab() { driver->close(); }
    } close_tab{this};
    try {
        return _check_page();
    } catch (const NeedsAttention& error) {
        // An empty first value means that the login couldn't be told, which differs from false, a
        // page seen to be logged out.
        return {std::nullopt, false, error.reason};
    } catch (const DriverError& error) {
        return {std::nullopt, false, error.detail};
    } catch (const Cancelled&) {
        return {std::nullopt, false, CHECK_CANCELLED};
    }
}

// Judges the page by looks alone and sends no prompt.
CheckResult ChatGPTDriver::_check_page() {
    m_last_snapshot.reset();
    m_link.take_events();
    _open_chat();
    const QDeadlineTimer deadline = deadline_in(m_page_timeout_s);
    while (true) {
        const PageSnapshot snap = _look();
        if (snap.verification)
            return {std::nullopt, snap.prompt_box, CHECK_VERIFY};
        if (logged_out(snap))
            return {false, snap.prompt_box, CHECK_LOGGED_OUT};
        // Logged in without a prompt box isn't final yet, since the box may still be loading; that
        // case is settled after the deadline.
        if (snap.logged_in && snap.prompt_box)
            return {true, true, with_notice(CHECK_OK, language_notice(snap.lang))};
        if (deadline.hasExpired())
            break;
        // Seconds to microseconds: 0.5 s is 500000. A cancel doesn't cut this sleep short; the
        // next _look notices it through _call.
        QThread::usleep(qulonglong(m_page_poll * 1e6));
    }
    // The loop ends here only after a look, so m_last_snapshot is set and may be read below.
    _save_page(QStringLiteral("check-page"));
    if (m_last_snapshot->logged_in)
        return {true, false, with_notice(CHECK_NO_BOX, language_notice(m_last_snapshot->lang))};
    return {std::nullopt, m_last_snapshot->prompt_box, CHECK_UNKNOWN};
}

// ---- Saved pages ----

namespace detail {

// A policy given in a meta element doesn't govern what stands before it, so it goes ahead of
// everything but the doctype.
QString _with_saved_page_policy(const QString& html) {
    // A doctype token ends at its first '>' whatever it holds, as browsers read it; one that isn't first
    // leaves the policy at the start, which puts the page in quirks mode but keeps the policy in force.
    static const QRegularExpression doctype(QStringLiteral("\\A[ \\t\\n\\f\\r]*<!doctype[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString meta =
        QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">").arg(SAVED_PAGE_POLICY);
    const QRegularExpressionMatch found = doctype.match(html);
    // An ordinary HTML5 doctype at the very start is 15 characters long, so the policy goes in at
    // 15; white space before the doctype moves that on by its own length.
    const qsizetype at = found.hasMatch() ? found.capturedEnd() : 0;
    return html.left(at) + meta + html.mid(at);
}

} // namespace detail

// Writes up to two files with one stem: a JSON record, and the page's HTML when the helper gave
// any. It calls the link directly, so a waiting tab event or m_cancelled can't throw in the middle
// of handling another error.
void ChatGPTDriver::_save_page(const QString& reason) {
    // Stays an empty object when the call fails or answers with something else, so the lookup
    // below works and a record is still written.
    Json inspected = Json::object();
    try {
        const Json result = m_link.call(QStringLiteral("inspect"), Json{{"html", true}});
        if (result.is_object())
            inspected = result;
    } catch (const LinkError& error) {
        qCInfo(lc_chatgpt).noquote()
            << QStringLiteral("Couldn't read the ChatGPT page: %1").arg(short_error(error));
    }
    QString html;
    // The HTML goes to a file of its own, so it is taken out of the record, even when it isn't a
    // string.
    if (const auto it = inspected.find("html"); it != inspected.end()) {
        if (it->is_string())
            html = from_utf8(it->get_ref<const std::string&>());
        inspected.erase(it);
    }
    Json record = Json::object();
    record["reason"] = reason.toStdString();
    // Null when the failure came before the first look.
    record["look"] = m_last_snapshot ? m_last_snapshot->to_json() : Json(nullptr);
    record["inspect"] = inspected;

    try {
        if (!QDir().mkpath(m_logs_dir))
            throw IoError(QStringLiteral("Couldn't create %1").arg(QDir::toNativeSeparators(m_logs_dir)));
        const QString stem = new_diagnostics_path(m_logs_dir, m_clock(), reason);
        write_text_atomic(stem + u".json", record_text(record));
        if (!html.isEmpty())
            write_text_atomic(stem + u".html", detail::_with_saved_page_policy(html));
        // Runs after both files are written, so the new page is among those counted.
        prune_diagnostics(m_logs_dir);
        qCInfo(lc_chatgpt).noquote() << QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(stem));
    } catch (const std::exception& error) {
        // A saved page is a help for later; it must never replace the outcome it was saved for.
        qCWarning(lc_chatgpt).noquote()
            << QStringLiteral("Couldn't save the ChatGPT page: %1").arg(short_error(error));
    }
}

} // namespace orlinth
