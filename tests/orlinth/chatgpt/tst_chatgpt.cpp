/*
 * Runs ChatGPTDriver against a scripted link instead of Chrome and checks the commands it sends,
 * the files it saves and the error that each kind of trouble turns into. A test builds a Fixture,
 * queues replies per command, calls the driver, then reads the recorded calls, the temporary
 * folder and the saved page records. A normal prompt goes open_chat, look until ready, send, look
 * until the answer has settled, fetch. The last reply queued for a command is given again for
 * later calls, so a final page stays as it is. Real pauses are used, so some tests measure time.
 */
#include "orlinth/base/event.h"
#include "orlinth/chatgpt/chatgpt.h"
#include "support/enum_printing.h"
#include "support/scripted_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

// The driver's clock stands still at this moment. Resume times and the names of saved pages are
// worked out from it, so tests can compare them exactly.
const QDateTime NOW(QDate(2025, 3, 1), QTime(14, 5, 9));
// Against NOW, "in 2 hours" means 16:05:09 on the same day.
const QString LIMIT_ALERT = QStringLiteral("You've hit your image limit. Try again in 2 hours.");

// A signed-in page with a prompt box and nothing sent yet. The tests start from it and change the
// one or two fields that matter. Its images are those on the page before the prompt, which must
// not be taken for results.
PageSnapshot ready_page(QStringList images = {}) {
    PageSnapshot snap;
    snap.url = u"https://chatgpt.com/images"_qs;
    snap.logged_in = true;
    snap.prompt_box = true;
    snap.images = std::move(images);
    return snap;
}

// The page right after ChatGPT took the prompt: the user's message is there, the answer not yet.
PageSnapshot taken_page(QStringList images = {}) {
    PageSnapshot snap = ready_page(std::move(images));
    snap.user_count = 1;
    snap.generating = true;
    return snap;
}

// Built on ready_page and not on taken_page, so generating is off again: the answer has ended,
// whether with images, a reply, an alert or nothing.
PageSnapshot result_page(QStringList images, QString reply = {}, QString alert = {}) {
    PageSnapshot snap = ready_page(std::move(images));
    snap.user_count = 1;
    snap.assistant_count = 1;
    snap.reply_text = std::move(reply);
    snap.alert_text = std::move(alert);
    return snap;
}

// ChatGPT visibly at work. Repeated for good, it keeps the driver waiting until the prompt's own
// time limit.
PageSnapshot working_page() {
    PageSnapshot snap = taken_page();
    snap.pending = true;
    return snap;
}

// A link that plays one whole, successful prompt: ready, taken, then the result with `images` for good.
void script_prompt(ScriptedLink& link, const QStringList& images, const QStringList& before = {}) {
    // The earlier images stay first on each page, so the new ones are those the first look didn't
    // have. The last reply repeats, which gives the driver the equal looks it needs before it
    // calls the answer settled.
    link.on(u"look"_qs, {Reply::look(ready_page(before)), Reply::look(taken_page(before)),
                         Reply::look(result_page(before + images))});
}

// Everything one test needs, built anew each time. The driver is given the link and the log
// folder, so both are declared before it: they exist when it is built and are destroyed after it.
struct Fixture {
    QTemporaryDir logs;
    ScriptedLink link;
    ChatGPTDriver driver;
    Event cancel;

    // Times are in seconds. They are short because several tests wait one out in full: a page that
    // stays loading takes the page timeout, a prompt that is never taken the send timeout. Tests
    // that measure pauses pass longer ones.
    explicit Fixture(double poll = 0.01, double page_timeout = 0.3, double send_timeout = 0.2)
        : driver(link, logs.path(), poll, page_timeout, send_timeout, []() { return NOW; }) {}

    // The saved pages' records, oldest first.
    QList<Json> saved_pages() const {
        QList<Json> records;
        const QDir dir(logs.path());
        for (const QString& name : dir.entryList({u"*.json"_qs}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            // A record that can't be opened is left out of the list, so a test that counts the
            // records fails instead of passing unnoticed.
            if (file.open(QIODevice::ReadOnly))
                records.append(Json::parse(file.readAll().toStdString()));
        }
        return records;
    }
};

// One row of the failure table: how the link misbehaves, and what the driver must make of it.
struct FailureCase {
    std::function<void(ScriptedLink&)> script;
    // Compared with the error's type_name(), so the exact class is checked although the test
    // catches the common base.
    QString error_type;
    QString text;                      // the error's reason, detail or message
    std::optional<AttentionKind> kind; // of a NeedsAttention
    QString saved;                     // the saved page's reason, or "" for none
    double timeout_s = 5.0;
};

// Gives nothing for an error that isn't a NeedsAttention, so the same comparison also shows that a
// row without a kind really met another type.
std::optional<AttentionKind> error_kind(const std::exception& error) {
    const auto* attention = dynamic_cast<const NeedsAttention*>(&error);
    return attention ? std::optional(attention->kind) : std::nullopt;
}

// Builds the whole table anew at each call. failures_data takes only the keys and failures looks
// its case up by name, so the functions in the cases needn't pass through a Qt Test column. The
// names must differ: a second insert under the same name replaces the first without a word.
QMap<QString, FailureCase> failure_cases() {
    QMap<QString, FailureCase> cases;
    // Makes a script that plays these pages in turn. The pages are captured by value because the
    // script runs after this function has returned.
    const auto looks = [](QList<PageSnapshot> pages) {
        return [pages](ScriptedLink& link) {
            QList<Reply> replies;
            for (const PageSnapshot& page : pages)
                replies.append(Reply::look(page));
            link.on(u"look"_qs, replies);
        };
    };
    // Prompt box and sign-in are left as on a ready page, so the verification must be noticed
    // before the page is taken as ready.
    PageSnapshot verification = ready_page();
    verification.verification = true;
    // logged_in stays true here; the address and the absent prompt box must be enough to see that
    // the user is signed out.
    PageSnapshot login = ready_page();
    login.url = u"https://chatgpt.com/auth/login"_qs;
    login.prompt_box = false;
    // The only button is one the driver may not press, and dialog_close isn't set, so nothing can
    // close this pop-up.
    PageSnapshot upgrade_popup = ready_page();
    upgrade_popup.dialog = true;
    upgrade_popup.dialog_buttons = QStringList{u"Upgrade"_qs};
    PageSnapshot loading;
    loading.url = u"https://chatgpt.com/images"_qs;

    // The send itself succeeds, but its reply brings the event, and the event decides. Outcomes of
    // the kind Closed save no page in this table: the tab or the link is gone.
    cases.insert(u"tab_closed event"_qs,
                 {[](ScriptedLink& link) {
                      script_prompt(link, {u"a"_qs});
                      link.on(u"send"_qs, {Reply::ok().with_events({u"tab_closed"_qs})});
                  },
                  u"NeedsAttention"_qs, TAB_CLOSED, AttentionKind::Closed, QString()});
    cases.insert(u"tab_left event"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"look"_qs, {Reply::look(ready_page()).with_events({u"tab_left"_qs})});
                  },
                  u"NeedsAttention"_qs, TAB_LEFT, AttentionKind::Closed, QString()});
    cases.insert(u"event wins over a helper error"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"look"_qs,
                              {Reply::helper_error(u"Script failed"_qs).with_events({u"tab_left"_qs})});
                  },
                  u"NeedsAttention"_qs, TAB_LEFT, AttentionKind::Closed, QString()});
    cases.insert(
        u"helper error: tab was closed"_qs,
        {[](ScriptedLink& link) { link.on(u"look"_qs, {Reply::helper_error(u"The tab was closed"_qs)}); },
         u"NeedsAttention"_qs, TAB_CLOSED, AttentionKind::Closed, QString()});
    // The words are found in any letter case and with more text after them, so small changes in
    // the helper's wording do no harm.
    cases.insert(u"helper error: tab isn't open, any case"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"open_chat"_qs, {Reply::ok()});
                      link.on(u"look"_qs, {Reply::helper_error(u"TAB ISN'T OPEN yet"_qs)});
                  },
                  u"NeedsAttention"_qs, TAB_CLOSED, AttentionKind::Closed, QString()});
    // A helper that gives codes is read by them, not by its words.
    cases.insert(u"helper code: tab gone"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"look"_qs,
                              {Reply::helper_error(u"La pesta\u00f1a se cerr\u00f3"_qs, u"tab_gone"_qs)});
                  },
                  u"NeedsAttention"_qs, TAB_CLOSED, AttentionKind::Closed, QString()});
    // The words alone would mean a closed tab, but the code names another failure. So this is a
    // DriverError, which keeps the helper's text and saves the page.
    cases.insert(u"helper code: another failure, whatever its words"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"look"_qs,
                              {Reply::helper_error(u"The ChatGPT tab was closed"_qs, u"not_chatgpt"_qs)});
                  },
                  u"DriverError"_qs, u"The ChatGPT tab was closed"_qs, std::nullopt, u"driver-error"_qs});
    // The pair to "open_chat other error" below: both say "Timed out", but the code not_loaded
    // makes this one a case for the user, while without a code it is a DriverError.
    cases.insert(u"helper code: open_chat not loaded"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"open_chat"_qs, {Reply::helper_error(u"Timed out"_qs, u"not_loaded"_qs)});
                  },
                  u"NeedsAttention"_qs, NO_FRESH_CHAT, AttentionKind::Unrecognised, u"unrecognised"_qs});
    cases.insert(u"not linked"_qs,
                 {[](ScriptedLink& link) { link.on(u"open_chat"_qs, {Reply::not_linked()}); },
                  u"NeedsAttention"_qs, NOT_LINKED_REASON, AttentionKind::Closed, QString()});
    cases.insert(u"link lost during fetch"_qs,
                 {[](ScriptedLink& link) {
                      script_prompt(link, {u"a"_qs});
                      link.on(u"fetch"_qs, {Reply::link_lost()});
                  },
                  u"NeedsAttention"_qs, LINK_LOST, AttentionKind::Closed, QString()});
    cases.insert(u"open_chat unanswered"_qs,
                 {[](ScriptedLink& link) { link.on(u"open_chat"_qs, {Reply::timeout()}); },
                  u"NeedsAttention"_qs, NO_FRESH_CHAT, AttentionKind::Unrecognised, u"unrecognised"_qs});
    cases.insert(u"open_chat didn't load"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"open_chat"_qs, {Reply::helper_error(u"The page didn't load"_qs)});
                  },
                  u"NeedsAttention"_qs, NO_FRESH_CHAT, AttentionKind::Unrecognised, u"unrecognised"_qs});
    cases.insert(
        u"open_chat other error"_qs,
        {[](ScriptedLink& link) { link.on(u"open_chat"_qs, {Reply::helper_error(u"Timed out"_qs)}); },
         u"DriverError"_qs, u"Couldn't open ChatGPT in Chrome: Timed out"_qs, std::nullopt,
         u"driver-error"_qs});
    cases.insert(u"look helper error, first line"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"look"_qs, {Reply::helper_error(u"Script failed\nat line 3"_qs)});
                  },
                  u"DriverError"_qs, u"Script failed"_qs, std::nullopt, u"driver-error"_qs});
    // The seconds in the text are the driver's limit for look. Fetch has its own, 60 s, in the row
    // for the unanswered fetch. Change a limit and its row must follow.
    cases.insert(u"look unanswered"_qs,
                 {[](ScriptedLink& link) { link.on(u"look"_qs, {Reply::timeout()}); }, u"DriverError"_qs,
                  u"The Chrome helper didn't answer look within 10 s"_qs, std::nullopt, u"driver-error"_qs});
    cases.insert(u"send helper error"_qs,
                 {[](ScriptedLink& link) {
                      link.on(u"look"_qs, {Reply::look(ready_page())});
                      link.on(u"send"_qs, {Reply::helper_error(u"The prompt box is gone"_qs)});
                  },
                  u"DriverError"_qs, u"The prompt box is gone"_qs, std::nullopt, u"driver-error"_qs});
    cases.insert(u"verification before sending"_qs,
                 {looks({loading, verification}), u"NeedsAttention"_qs, VERIFY_REASON,
                  AttentionKind::Verification, u"verification"_qs});
    cases.insert(u"signed out before sending"_qs, {looks({login}), u"NeedsAttention"_qs, LOGIN_REASON,
                                                   AttentionKind::LoggedOut, u"logged_out"_qs});
    // The first look finds the page ready, the second comes after the send and shows the prompt
    // not taken yet, and the third finds the user signed out. The wait for the prompt must
    // therefore check for trouble too.
    cases.insert(u"signed out while the prompt goes in"_qs,
                 {looks({ready_page(), ready_page(), login}), u"NeedsAttention"_qs, LOGIN_REASON,
                  AttentionKind::LoggedOut, u"logged_out"_qs});
    cases.insert(u"verification while the result settles"_qs,
                 {looks({ready_page(), taken_page(), working_page(), verification}), u"NeedsAttention"_qs,
                  VERIFY_REASON, AttentionKind::Verification, u"verification"_qs});
    cases.insert(u"pop-up that may not be pressed"_qs,
                 {looks({upgrade_popup}), u"NeedsAttention"_qs, POPUP_REASON, AttentionKind::Unrecognised,
                  u"unrecognised"_qs});
    // The driver can't tell a slow page from an unknown one at once, so it looks on until the page
    // timeout of 0.3 s has run out.
    cases.insert(u"page stays loading"_qs, {looks({loading}), u"NeedsAttention"_qs, UNRECOGNISED_REASON,
                                            AttentionKind::Unrecognised, u"unrecognised"_qs});
    // The page stays ready but user_count never rises, so the send timeout of 0.2 s ends the wait.
    cases.insert(u"prompt never taken"_qs,
                 {looks({ready_page()}), u"DriverError"_qs, NOT_SENT, std::nullopt, u"driver-error"_qs});
    // A limit is an ordinary answer and no puzzle about the page, so no page is saved. The same
    // holds for the text-only reply below.
    cases.insert(u"limit alert"_qs, {looks({ready_page(), taken_page(), result_page({}, {}, LIMIT_ALERT)}),
                                     u"LimitReached"_qs, LIMIT_ALERT, std::nullopt, QString()});
    // The reply is cut to 2000 of its 3000 characters before it goes into the error.
    cases.insert(u"text-only reply"_qs,
                 {looks({ready_page(), taken_page(), result_page({}, QString(3000, u'x'))}), u"NoImage"_qs,
                  QString(2000, u'x'), std::nullopt, QString()});
    // The line end is "\r\n" here: the carriage return must go as well, or the text would end with
    // it.
    cases.insert(u"error on the page"_qs,
                 {looks({ready_page(), taken_page(),
                         result_page({}, {}, u"Something went wrong while generating\r\nRetry"_qs)}),
                  u"DriverError"_qs, u"Something went wrong while generating"_qs, std::nullopt,
                  u"driver-error"_qs});
    // The limit of 200 characters counts the whole message: the 14 of "Network error " leave room
    // for 186 letters "e". The outer QString makes the sum a plain string, so that left() can be
    // called on it.
    cases.insert(
        u"long error on the page"_qs,
        {looks({ready_page(), taken_page(), result_page({}, {}, u"Network error "_qs + QString(300, u'e'))}),
         u"DriverError"_qs, QString(u"Network error "_qs + QString(300, u'e')).left(200), std::nullopt,
         u"driver-error"_qs});
    // The only row with its own time limit. The page stays busy for good, so 0.1 s is enough to
    // reach the timeout, and the empty text says that this error brings no message.
    cases.insert(u"per-prompt timeout"_qs,
                 {looks({ready_page(), taken_page(), working_page()}), u"GenerationTimeout"_qs, QString(),
                  std::nullopt, u"timeout"_qs, 0.1});
    // The error repeats at each try, so the download fails only after its retries, and then one
    // page is saved, not one per try.
    cases.insert(u"fetch helper error"_qs, {[](ScriptedLink& link) {
                                                script_prompt(link, {u"a"_qs});
                                                link.on(u"fetch"_qs, {Reply::helper_error(u"HTTP 403"_qs)});
                                            },
                                            u"DownloadFailed"_qs, u"Couldn't download the image: HTTP 403"_qs,
                                            std::nullopt, u"download-failed"_qs});
    cases.insert(u"fetch unanswered"_qs,
                 {[](ScriptedLink& link) {
                      script_prompt(link, {u"a"_qs});
                      link.on(u"fetch"_qs, {Reply::timeout()});
                  },
                  u"DownloadFailed"_qs,
                  u"Couldn't download the image: The Chrome helper didn't answer fetch within 60 s"_qs,
                  std::nullopt, u"download-failed"_qs});
    // At quit the link ends the call under way; the prompt ends as a Stop ends it, with no saved page.
    cases.insert(u"fetch cancelled at quit"_qs, {[](ScriptedLink& link) {
                                                     script_prompt(link, {u"a"_qs});
                                                     link.on(u"fetch"_qs, {Reply::cancelled()});
                                                 },
                                                 u"Cancelled"_qs, QString(), std::nullopt, QString()});
    cases.insert(u"open_chat cancelled at quit"_qs,
                 {[](ScriptedLink& link) { link.on(u"open_chat"_qs, {Reply::cancelled()}); }, u"Cancelled"_qs,
                  QString(), std::nullopt, QString()});
    cases.insert(u"look cancelled at quit"_qs,
                 {[](ScriptedLink& link) { link.on(u"look"_qs, {Reply::cancelled()}); }, u"Cancelled"_qs,
                  QString(), std::nullopt, QString()});
    const QString garbled = u"Couldn't download the image: the Chrome helper's answer was garbled"_qs;
    // Plays a successful prompt whose fetch brings this answer as it stands. The rows below use it
    // for answers that reach the driver but hold no usable image.
    const auto fetch_answer = [](Json answer) {
        return [answer](ScriptedLink& link) {
            script_prompt(link, {u"a"_qs});
            link.on(u"fetch"_qs, {Reply::ok(answer)});
        };
    };
    // Good Base64 from a real PNG; each of the next rows spoils it in one way, so the damage alone
    // can be the cause of the failure.
    const std::string png64 = png_image().toBase64().toStdString();
    // QByteArray::fromBase64 skips characters outside the alphabet unless told to stop on errors.
    // Decoded that way, this row would give back the whole image and the test would fail.
    cases.insert(u"Base64 with a line break"_qs,
                 {fetch_answer(Json{{"data", png64.substr(0, 8) + "\n" + png64.substr(8)}}),
                  u"DownloadFailed"_qs, garbled, std::nullopt, u"download-failed"_qs});
    cases.insert(u"Base64 with a stray character"_qs,
                 {fetch_answer(Json{{"data", "*" + png64.substr(1)}}), u"DownloadFailed"_qs, garbled,
                  std::nullopt, u"download-failed"_qs});
    // toBase64 pads its text to a multiple of four characters, so two more "=" always make the
    // length wrong.
    cases.insert(u"Base64 with wrong padding"_qs,
                 {fetch_answer(Json{{"data", png64 + "=="}}), u"DownloadFailed"_qs, garbled, std::nullopt,
                  u"download-failed"_qs});
    // "-" and "_" belong to the URL form of Base64, which the driver doesn't take in place of "+"
    // and "/".
    cases.insert(u"Base64 URL alphabet"_qs,
                 {fetch_answer(Json{{"data", "-_" + png64.substr(2)}}), u"DownloadFailed"_qs, garbled,
                  std::nullopt, u"download-failed"_qs});
    cases.insert(u"no data member"_qs, {fetch_answer(Json{{"bytes", png64}}), u"DownloadFailed"_qs, garbled,
                                        std::nullopt, u"download-failed"_qs});
    cases.insert(u"data not text"_qs, {fetch_answer(Json{{"data", 12}}), u"DownloadFailed"_qs, garbled,
                                       std::nullopt, u"download-failed"_qs});
    // The answer is the bare string. Asking it for a member named "data" must not let a JSON
    // exception out of the driver in place of DownloadFailed.
    cases.insert(u"answer not an object"_qs, {fetch_answer(Json(png64)), u"DownloadFailed"_qs, garbled,
                                              std::nullopt, u"download-failed"_qs});
    // The Base64 is good, so the complaint is about the content: a BMP isn't one of the formats
    // the tests see saved, which are PNG, JPEG, WebP and GIF.
    cases.insert(u"a BMP"_qs, {fetch_answer(Json{{"data", bmp_image().toBase64().toStdString()}}),
                               u"DownloadFailed"_qs, NOT_AN_IMAGE_NOTE, std::nullopt, u"download-failed"_qs});
    cases.insert(u"empty data"_qs, {fetch_answer(Json{{"data", ""}}), u"DownloadFailed"_qs, NOT_AN_IMAGE_NOTE,
                                    std::nullopt, u"download-failed"_qs});
    return cases;
}

} // namespace

// No state passes from one slot to the next: each builds the Fixture and the replies it needs, so
// slots can run alone or in another order.
class TestChatGPT : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void makes_one_image();
    void returns_only_new_images_in_page_order();
    void stale_events_do_not_count();
    void a_gif_is_kept_as_a_gif();
    void failures_data();
    void failures();
    void limit_gives_resume_time();
    void presses_a_popup_three_times_at_most();
    void popup_press_failure_is_no_outcome();
    void stop_before_the_page_is_ready();
    void stop_cuts_the_result_pause_short();
    void settles_on_looks_a_full_poll_apart();
    void looks_quickly_at_first_while_the_page_gets_ready_and_the_prompt_goes_in_data();
    void looks_quickly_at_first_while_the_page_gets_ready_and_the_prompt_goes_in();
    void outcome_beats_stop_on_the_same_look();
    void failed_second_download_leaves_first_file_until_next_prompt();
    void failed_download_is_fetched_again_never_made_again();
    void withdrawn_image_is_no_image_data();
    void withdrawn_image_is_no_image();
    void an_image_replaced_before_its_fetch_is_fetched_in_its_new_form();
    void both_images_of_a_choice_are_saved_with_a_note();
    void page_in_another_language_gives_a_notice();
    void temp_folder_is_private_and_made_again();
    void saved_page_record();
    void saved_page_policy_comes_first_data();
    void saved_page_policy_comes_first();
    void check_page_data();
    void check_page();
    void check_page_without_a_box_saves_the_page();
    void quiet_operations_only_log();
    void cancelled_calls_end_every_later_prompt_but_not_the_closing();
};

void TestChatGPT::makes_one_image() {
    Fixture f;
    script_prompt(f.link, {u"https://img/1"_qs});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});

    // The "é" in the prompt also checks that text outside ASCII reaches the helper unharmed, as
    // the comparison of the send's arguments shows.
    const QStringList files = f.driver.generate(u"a cat, café"_qs, 5, f.cancel).files;

    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(files[0]).fileName(), u"image-1.png"_qs);
    QFile file(files[0]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), png_image());
    // A first look with the image, then two more equal ones: the result is settled on the third.
    QCOMPARE(f.link.commands(), QStringList({u"open_chat"_qs, u"look"_qs, u"send"_qs, u"look"_qs, u"look"_qs,
                                             u"look"_qs, u"look"_qs, u"fetch"_qs}));
    // Counted from 0 in the list above, call 2 is the send and call 7 the fetch. The arguments are
    // compared whole, so a further member would fail the test too.
    QVERIFY(f.link.calls()[2].args == Json({{"prompt", "a cat, café"}}));
    QVERIFY(f.link.calls()[7].args == Json({{"src", "https://img/1"}}));
    QVERIFY(f.saved_pages().isEmpty());
}

void TestChatGPT::returns_only_new_images_in_page_order() {
    Fixture f;
    const QStringList before{u"old-1"_qs, u"old-2"_qs};
    // "new-b" stands before "new-a" on the page. Sorting by name would turn them round, so the
    // order of files and fetches shows that the page's order is kept.
    script_prompt(f.link, {u"new-b"_qs, u"new-a"_qs}, before);
    f.link.on_fetch(u"new-b"_qs, Reply::image(png_image()));
    f.link.on_fetch(u"new-a"_qs, Reply::image(jpeg_image()));

    const QStringList first = f.driver.generate(u"two"_qs, 5, f.cancel).files;
    QCOMPARE(first.size(), 2);
    QCOMPARE(QFileInfo(first[0]).fileName(), u"image-1.png"_qs);
    QCOMPARE(QFileInfo(first[1]).fileName(), u"image-2.jpg"_qs);
    QStringList fetched;
    for (const auto& call : f.link.calls()) {
        if (call.cmd == u"fetch")
            fetched << QString::fromStdString(call.args["src"].get<std::string>());
    }
    QCOMPARE(fetched, QStringList({u"new-b"_qs, u"new-a"_qs}));

    // The next prompt: the count goes on, and the last prompt's leftovers are cleared.
    f.link.clear(u"look"_qs);
    // This page no longer has the old images, as each prompt opens a fresh chat.
    script_prompt(f.link, {u"new-c"_qs});
    f.link.on_fetch(u"new-c"_qs, Reply::image(webp_image()));
    const QStringList second = f.driver.generate(u"one"_qs, 5, f.cancel).files;
    // The number goes on from 2 to 3 in the same folder, so a path is never used for two images.
    // The first two files are gone by now: whoever calls generate must move or copy its files
    // before the next call.
    QCOMPARE(second, QStringList({QDir(f.driver.temp_dir_path()).filePath(u"image-3.webp"_qs)}));
    QCOMPARE(QDir(f.driver.temp_dir_path()).entryList(QDir::Files), QStringList({u"image-3.webp"_qs}));
}

void TestChatGPT::stale_events_do_not_count() {
    Fixture f;
    // These events wait in the link before the prompt begins. generate must drop them at its
    // start, or it would report a closed tab that belongs to an earlier time.
    f.link.push_events({u"tab_closed"_qs, u"tab_left"_qs});
    script_prompt(f.link, {u"a"_qs});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    QCOMPARE(f.driver.generate(u"p"_qs, 5, f.cancel).files.size(), 1);
}

void TestChatGPT::a_gif_is_kept_as_a_gif() {
    Fixture f;
    script_prompt(f.link, {u"https://img/1"_qs});
    f.link.on(u"fetch"_qs, {Reply::image(gif_image())});
    const QStringList files = f.driver.generate(u"a dancing cat"_qs, 5, f.cancel).files;
    QCOMPARE(files, QStringList({QDir(f.driver.temp_dir_path()).filePath(u"image-1.gif"_qs)}));
    QFile file(files[0]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes are the same as those fetched. Encoding the image anew could lose the frames of an
    // animation.
    QCOMPARE(file.readAll(), gif_image());
}

void TestChatGPT::failures_data() {
    QTest::addColumn<QString>("name");
    // keys() returns a list of its own, so the loop doesn't depend on the temporary map it came
    // from. newRow copies the name, so the temporary bytes may go as well.
    for (const QString& name : failure_cases().keys())
        QTest::newRow(name.toUtf8().constData()) << name;
}

void TestChatGPT::failures() {
    QFETCH(QString, name);
    // An unknown name would give an empty FailureCase whose script can't be called, so the names
    // must come from the same table.
    const FailureCase c = failure_cases().value(name);
    Fixture f;
    c.script(f.link);
    try {
        f.driver.generate(u"a prompt"_qs, c.timeout_s, f.cancel);
        QFAIL("generate returned files");
    } catch (const GeneratorError& error) {
        QCOMPARE(QString::fromLatin1(error.type_name()), c.error_type);
        QCOMPARE(error.text(), c.text);
        QCOMPARE(error_kind(error), c.kind);
    }
    const QList<Json> pages = f.saved_pages();
    if (c.saved.isEmpty()) {
        QVERIFY(pages.isEmpty());
    } else {
        // One failure saves exactly one page, even where the driver tried the command several
        // times.
        QCOMPARE(pages.size(), 1);
        QCOMPARE(QString::fromStdString(pages[0]["reason"].get<std::string>()), c.saved);
    }
}

void TestChatGPT::limit_gives_resume_time() {
    Fixture f;
    f.link.on(u"look"_qs, {Reply::look(ready_page()), Reply::look(taken_page()),
                           Reply::look(result_page({}, {}, LIMIT_ALERT))});
    try {
        f.driver.generate(u"p"_qs, 5, f.cancel);
        QFAIL("no limit");
    } catch (const LimitReached& limit) {
        // Two hours are 7200 seconds, so 14:05:09 becomes 16:05:09. The alert counts on the first
        // look that shows it.
        QCOMPARE(limit.resume_at.value(), NOW.addSecs(2 * 3600));
        QCOMPARE(limit.message, LIMIT_ALERT);
    }
    // A limit message in the reply counts after one unchanged look, and without a time gives none.
    Fixture g;
    g.link.on(u"look"_qs, {Reply::look(ready_page()), Reply::look(taken_page()),
                           Reply::look(result_page({}, u"You're generating images too quickly"_qs))});
    try {
        g.driver.generate(u"p"_qs, 5, g.cancel);
        QFAIL("no limit");
    } catch (const LimitReached& limit) {
        QVERIFY(!limit.resume_at);
        // Ready, taken, then the reply twice. The second sight of it shows that the text has
        // stopped changing; an alert needs no such look.
        QCOMPARE(g.link.count(u"look"_qs), 4);
    }
}

void TestChatGPT::presses_a_popup_three_times_at_most() {
    Fixture f;
    PageSnapshot popup = ready_page();
    // The page below the pop-up is ready. The pop-up must still be dealt with first, so no prompt
    // is sent here.
    popup.dialog = true;
    popup.dialog_close = true;
    popup.dialog_buttons = QStringList{u"Not now"_qs};
    // The one reply repeats, so the pop-up survives each press. Without a limit on presses the
    // driver would go on until the page timeout.
    f.link.on(u"look"_qs, {Reply::look(popup)});
    try {
        f.driver.generate(u"p"_qs, 5, f.cancel);
        QFAIL("no outcome");
    } catch (const NeedsAttention& error) {
        QCOMPARE(error.reason, POPUP_REASON);
        QCOMPARE(error.kind, AttentionKind::Unrecognised);
    }
    QCOMPARE(f.link.count(u"close_popup"_qs), 3);
    for (const auto& call : f.link.calls()) {
        // The pop-up offers both a close button and "Not now"; the close button is used when there
        // is one.
        if (call.cmd == u"close_popup")
            QVERIFY(call.args == Json({{"close", true}}));
    }
    QCOMPARE(f.saved_pages().size(), 1);

    // A pop-up closed by its button name goes away, and the prompt goes on.
    Fixture g;
    PageSnapshot named = ready_page();
    named.dialog = true;
    named.dialog_buttons = QStringList{u"Upgrade"_qs, u" Maybe later "_qs};
    g.link.on(u"look"_qs, {Reply::look(named), Reply::look(ready_page()), Reply::look(taken_page()),
                           Reply::look(result_page({u"a"_qs}))});
    g.link.on(u"fetch"_qs, {Reply::image(png_image())});
    QCOMPARE(g.driver.generate(u"p"_qs, 5, g.cancel).files.size(), 1);
    QCOMPARE(g.link.count(u"close_popup"_qs), 1);
    // After open_chat and the first look, call 2 is the press. "Upgrade" comes first but is passed
    // over. The spaces round "Maybe later" don't hinder the match, and the name goes back just as
    // the page gave it.
    QVERIFY(g.link.calls()[2].args == Json({{"name", " Maybe later "}}));
}

void TestChatGPT::popup_press_failure_is_no_outcome() {
    Fixture f;
    PageSnapshot popup = ready_page();
    popup.dialog = true;
    popup.dialog_close = true;
    f.link.on(u"look"_qs, {Reply::look(popup), Reply::look(popup), Reply::look(ready_page()),
                           Reply::look(taken_page()), Reply::look(result_page({u"a"_qs}))});
    // One press is refused and one isn't answered. Neither ends the prompt: the next look decides,
    // and the third finds the page ready.
    f.link.on(u"close_popup"_qs, {Reply::helper_error(u"No such button"_qs), Reply::timeout()});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    QCOMPARE(f.driver.generate(u"p"_qs, 5, f.cancel).files.size(), 1);
    QCOMPARE(f.link.count(u"close_popup"_qs), 2);
}

void TestChatGPT::stop_before_the_page_is_ready() {
    Fixture f;
    // Stop is set before the call. open_chat still goes out, but the driver checks for Stop before
    // its first look, so nothing is sent to ChatGPT.
    f.cancel.set();
    script_prompt(f.link, {u"a"_qs});
    QVERIFY_THROWS_EXCEPTION(Cancelled, f.driver.generate(u"p"_qs, 5, f.cancel));
    QCOMPARE(f.link.commands(), QStringList({u"open_chat"_qs}));
    QVERIFY(f.saved_pages().isEmpty());
}

void TestChatGPT::stop_cuts_the_result_pause_short() {
    // Ten seconds between looks: only Stop can end the pause in time.
    Fixture f(10.0);
    // Nothing on the page shows ChatGPT at work, so the driver takes the full pause between looks.
    f.link.on(u"look"_qs,
              {Reply::look(ready_page()), Reply::look(taken_page()), Reply::look(result_page({}))});
    std::thread stopper;
    // A std::thread that is destroyed while still joinable ends the program, and a failed QVERIFY
    // leaves the function early. Declared after the thread, the joiner is destroyed before it and
    // waits for it on each way out. The Fixture is older than both, so its cancel event outlives
    // the thread.
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable())
                thread.join();
        }
    } joiner{stopper};
    f.link.before_call = [&f, &stopper](const QString& cmd, int index) {
        // The index counts looks from 0: 0 is the ready page, 1 the taken one and 2 the first look
        // at the result.
        if (cmd == u"look" && index == 2) {
            // The first look of the result: Stop arrives during the pause after it.
            stopper = std::thread([&f]() {
                // Half a second gives the driver time to get from the look into its pause, so that
                // Stop ends a pause already begun.
                QThread::msleep(500);
                f.cancel.set();
            });
        }
    };
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(Cancelled, f.driver.generate(u"p"_qs, 60, f.cancel));
    const qint64 elapsed = timer.elapsed();
    // Shows that the hook ran and the Stop came from the thread, and not that the prompt was
    // cancelled for some other reason.
    QVERIFY(stopper.joinable());
    // Stop comes after about 0.5 s and the whole pause is 10 s. The limit of 5 s lies far from
    // both, so a slow machine doesn't matter.
    QVERIFY2(elapsed < 5000, "Stop didn't end the pause");
    QCOMPARE(f.link.count(u"look"_qs), 4); // one more look after Stop, then Cancelled
    QVERIFY(f.saved_pages().isEmpty());
}

void TestChatGPT::settles_on_looks_a_full_poll_apart() {
    // A poll of 0.4 s: the page poll is then 0.25 s, and only looks at a busy page may come that soon.
    Fixture f(0.4);
    // The two busy looks let the driver use its shorter poll. Once the image shows and the page is
    // idle, it must go back to the full 0.4 s, or three quick looks could settle an answer that is
    // still changing.
    f.link.on(u"look"_qs, {Reply::look(ready_page()), Reply::look(taken_page()), Reply::look(working_page()),
                           Reply::look(working_page()), Reply::look(result_page({u"a"_qs}))});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    QCOMPARE(f.driver.generate(u"p"_qs, 30, f.cancel).files.size(), 1);
    QList<qint64> looks;
    for (const auto& call : f.link.calls()) {
        if (call.cmd == u"look")
            looks.append(call.at_ms);
    }
    // ready, taken, two busy looks, then the image on three looks in a row: the last two a full poll apart.
    QCOMPARE(looks.size(), 7);
    // Looks 4, 5 and 6 show the image. The pause before look 4 followed a busy page and may be
    // shorter, so it isn't checked. 395 instead of 400 ms leaves room for rounding in the timers.
    QVERIFY2(looks[5] - looks[4] >= 395, "the second look at the image came too soon");
    QVERIFY2(looks[6] - looks[5] >= 395, "the third look at the image came too soon");
}

void TestChatGPT::looks_quickly_at_first_while_the_page_gets_ready_and_the_prompt_goes_in_data() {
    QTest::addColumn<bool>(
        "page_ready"); // which wait goes on: the page getting ready, or the prompt going in
    QTest::newRow("the page getting ready") << false;
    QTest::newRow("the prompt going in") << true;
}
void TestChatGPT::looks_quickly_at_first_while_the_page_gets_ready_and_the_prompt_goes_in() {
    QFETCH(bool, page_ready);
    // A poll of 1 s: the page poll is then 0.25 s.
    Fixture f(1.0, 30, 30);
    // Three looks more than the quick ones, so that the slower page poll after them can be
    // measured as well.
    constexpr int WAITING = QUICK_LOOKS + 3;
    QList<Reply> looks;
    if (page_ready)
        looks.append(Reply::look(ready_page()));
    for (int i = 0; i < WAITING; ++i)
        looks.append(Reply::look(page_ready ? ready_page() : PageSnapshot()));
    looks += {Reply::look(ready_page()), Reply::look(taken_page()), Reply::look(result_page({u"a"_qs}))};
    f.link.on(u"look"_qs, looks);
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    QCOMPARE(f.driver.generate(u"p"_qs, 30, f.cancel).files.size(), 1);

    QList<qint64> at;
    for (const auto& call : f.link.calls()) {
        if (call.cmd == u"look")
            at.append(call.at_ms);
    }
    // When the page is ready from the start, look 0 comes before the send and belongs to the other
    // wait.
    const qsizetype first = page_ready ? 1 : 0; // the first look of the wait
    qint64 quick = 0;
    // Each pause is measured from look i to look i + 1. The replies queued after the waiting ones
    // make sure that there is a next look.
    for (qsizetype i = first; i < first + QUICK_LOOKS; ++i) {
        QVERIFY2(at[i + 1] - at[i] >= 45, "a quick look came without a pause");
        quick += at[i + 1] - at[i];
    }
    // At the page poll those pauses would take 5 s; even a busy machine keeps them well under half that.
    QVERIFY2(quick < 2500, qPrintable(u"the first looks took %1 ms"_qs.arg(quick)));
    // The page poll is 250 ms; 245 again allows for rounding. Without this check, quick looks that
    // never stopped would pass.
    for (qsizetype i = first + QUICK_LOOKS; i < first + WAITING; ++i)
        QVERIFY2(at[i + 1] - at[i] >= 245, "a look after the quick ones came before the page poll");
}

void TestChatGPT::outcome_beats_stop_on_the_same_look() {
    Fixture f;
    f.link.on(u"look"_qs, {Reply::look(ready_page()), Reply::look(taken_page()),
                           Reply::look(result_page({}, {}, LIMIT_ALERT))});
    f.link.before_call = [&f](const QString& cmd, int index) {
        // Stop is set just before the look that shows the limit. Reporting Cancelled would lose
        // the limit and its resume time, so what the page shows must be judged before Stop is
        // checked.
        if (cmd == u"look" && index == 2)
            f.cancel.set();
    };
    QVERIFY_THROWS_EXCEPTION(LimitReached, f.driver.generate(u"p"_qs, 5, f.cancel));
}

void TestChatGPT::failed_second_download_leaves_first_file_until_next_prompt() {
    Fixture f;
    script_prompt(f.link, {u"a"_qs, u"b"_qs});
    f.link.on_fetch(u"a"_qs, Reply::image(png_image()));
    f.link.on_fetch(u"b"_qs, Reply::helper_error(u"HTTP 500"_qs));
    QVERIFY_THROWS_EXCEPTION(DownloadFailed, f.driver.generate(u"p"_qs, 5, f.cancel));
    const QDir temp(f.driver.temp_dir_path());
    // The exception gives the caller no paths, yet the first image stays in the folder until the
    // next prompt clears it.
    QCOMPARE(temp.entryList(QDir::Files), QStringList({u"image-1.png"_qs}));

    // The next prompt clears the leftovers and numbers on.
    f.link.clear(u"look"_qs);
    script_prompt(f.link, {u"a"_qs, u"b"_qs});
    // Only the reply for "b" is changed; the one for "a" still stands from the first prompt.
    f.link.on_fetch(u"b"_qs, Reply::image(jpeg_image()));
    const QStringList files = f.driver.generate(u"p"_qs, 5, f.cancel).files;
    // The failed fetch used up no number: after image-1 come 2 and 3.
    QCOMPARE(temp.entryList(QDir::Files), QStringList({u"image-2.png"_qs, u"image-3.jpg"_qs}));
    QCOMPARE(files, QStringList({temp.filePath(u"image-2.png"_qs), temp.filePath(u"image-3.jpg"_qs)}));
}

void TestChatGPT::failed_download_is_fetched_again_never_made_again() {
    Fixture f;
    script_prompt(f.link, {u"a"_qs});
    // A helper error and an unanswered call are both worth another try; the third brings the
    // image.
    f.link.on(u"fetch"_qs,
              {Reply::helper_error(u"HTTP 502"_qs), Reply::timeout(), Reply::image(png_image())});
    const QStringList files = f.driver.generate(u"p"_qs, 5, f.cancel).files;
    QCOMPARE(files.size(), 1);
    QCOMPARE(f.link.count(u"fetch"_qs), 3);
    // Making the image again would send the prompt a second time, so only the fetch is repeated,
    // in the same chat.
    QCOMPARE(f.link.count(u"send"_qs), 1);
    QCOMPARE(f.link.count(u"open_chat"_qs), 1);

    // Three failures in a row fail the download.
    f.link.clear(u"look"_qs).clear(u"fetch"_qs);
    script_prompt(f.link, {u"a"_qs});
    f.link.on(u"fetch"_qs, {Reply::helper_error(u"HTTP 502"_qs)});
    QVERIFY_THROWS_EXCEPTION(DownloadFailed, f.driver.generate(u"p"_qs, 5, f.cancel));
    // clear drops the replies but not the record of calls, so the 3 fetches of the first prompt
    // still count. Then come one first try and the retries. The 2 sends below are likewise one for
    // each prompt.
    QCOMPARE(f.link.count(u"fetch"_qs), 3 + 1 + DOWNLOAD_RETRIES);
    QCOMPARE(f.link.count(u"send"_qs), 2);
}

// The note shown is what the page says about the refusal, or a fixed text when it says nothing.
void TestChatGPT::withdrawn_image_is_no_image_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("note");
    const QString refusal = u"This image generation request did not follow our content policy."_qs;
    QTest::newRow("with the page's words") << refusal << refusal;
    QTest::newRow("without a word") << QString() << WITHDRAWN_NOTE;
}

// ChatGPT may take an image back a moment after showing it; the fetch that finds it gone is not retried.
void TestChatGPT::withdrawn_image_is_no_image() {
    QFETCH(QString, refusal);
    QFETCH(QString, note);
    Fixture f;
    // The image shows on three looks, enough to settle the answer. The look after the failed fetch
    // no longer has it, and that turns a failed download into NoImage.
    f.link.on(u"look"_qs, {Reply::look(ready_page()), Reply::look(taken_page()),
                           Reply::look(result_page({u"a"_qs})), Reply::look(result_page({u"a"_qs})),
                           Reply::look(result_page({u"a"_qs})), Reply::look(result_page({}, refusal))});
    f.link.on(u"fetch"_qs, {Reply::helper_error(u"That image isn't on the page"_qs)});
    try {
        f.driver.generate(u"p"_qs, 5, f.cancel);
        QFAIL("generate returned files");
    } catch (const NoImage& error) {
        QCOMPARE(error.reply_text, note);
    }
    // Trying again couldn't bring the image back, so there is one fetch only. Nor is a page saved,
    // since the page did nothing the driver doesn't know.
    QCOMPARE(f.link.count(u"fetch"_qs), 1);
    QVERIFY(f.saved_pages().isEmpty());
}

// A first, small image that the full one replaces after the answer settled: the full one is saved.
void TestChatGPT::an_image_replaced_before_its_fetch_is_fetched_in_its_new_form() {
    Fixture f;
    // "old" is there from the first look on and must never be fetched. "small" settles over three
    // looks, and the look after its failed fetch shows "full" in its place.
    f.link.on(u"look"_qs, {Reply::look(ready_page({u"old"_qs})), Reply::look(taken_page({u"old"_qs})),
                           Reply::look(result_page({u"old"_qs, u"small"_qs})),
                           Reply::look(result_page({u"old"_qs, u"small"_qs})),
                           Reply::look(result_page({u"old"_qs, u"small"_qs})),
                           Reply::look(result_page({u"old"_qs, u"full"_qs}))});
    f.link.on_fetch(u"small"_qs, Reply::helper_error(u"That image isn't on the page"_qs));
    f.link.on_fetch(u"full"_qs, Reply::image(jpeg_image()));
    const QStringList files = f.driver.generate(u"p"_qs, 5, f.cancel).files;
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].endsWith(u".jpg"));
    // One fetch for "small" and one for "full": the new address is fetched at once instead of the
    // old one being tried again.
    QCOMPARE(f.link.count(u"fetch"_qs), 2);
}

void TestChatGPT::both_images_of_a_choice_are_saved_with_a_note() {
    Fixture f;
    // ChatGPT offers two versions and asks which is better. The driver doesn't choose: it saves
    // both, and the note tells the user why there are two.
    PageSnapshot choice = result_page({u"a"_qs, u"b"_qs});
    choice.image_choice = true;
    choice.image_done = true;
    f.link.on(u"look"_qs, {Reply::look(ready_page()), Reply::look(taken_page()), Reply::look(choice)});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    const Generated made = f.driver.generate(u"p"_qs, 5, f.cancel);
    QCOMPARE(made.files.size(), 2);
    QCOMPARE(made.note, CHOICE_NOTE);
    // The finished mark settles the answer on the look that shows it.
    QCOMPARE(f.link.count(u"look"_qs), 3);

    f.link.clear(u"look"_qs);
    script_prompt(f.link, {u"c"_qs});
    // The note belongs to a single prompt and must not stay for the next one.
    QCOMPARE(f.driver.generate(u"p"_qs, 5, f.cancel).note, QString());
}

void TestChatGPT::page_in_another_language_gives_a_notice() {
    Fixture f;
    PageSnapshot spanish = ready_page();
    spanish.lang = u"es"_qs;
    PageSnapshot result = result_page({u"a"_qs});
    result.lang = u"es"_qs;
    // There is no taken page between the two: the result page has a user message too, so it also
    // shows that the prompt went in.
    f.link.on(u"look"_qs, {Reply::look(spanish), Reply::look(result)});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    QCOMPARE(f.driver.page_notice(), QString());
    f.driver.generate(u"p"_qs, 5, f.cancel);
    QCOMPARE(f.driver.page_notice(), language_notice(spanish.lang));
    QVERIFY(!f.driver.page_notice().isEmpty());

    // The notice belongs to the page of the last prompt, whatever its outcome.
    f.link.clear(u"look"_qs);
    PageSnapshot english = ready_page();
    english.lang = u"en-US"_qs;
    // The first look sets the notice anew, and the second fails the prompt. The old notice must be
    // gone although no image was made.
    f.link.on(u"look"_qs, {Reply::look(english), Reply::helper_error(u"Script failed"_qs)});
    QVERIFY_THROWS_EXCEPTION(DriverError, f.driver.generate(u"p"_qs, 5, f.cancel));
    QCOMPARE(f.driver.page_notice(), QString());

    // The page check says so after its own message.
    f.link.clear(u"look"_qs);
    f.link.on(u"look"_qs, {Reply::look(spanish)});
    QCOMPARE(f.driver.check_page().message, CHECK_OK + u' ' + language_notice(spanish.lang));
}

void TestChatGPT::temp_folder_is_private_and_made_again() {
    Fixture f;
    script_prompt(f.link, {u"a"_qs});
    f.link.on(u"fetch"_qs, {Reply::image(png_image())});
    // The folder isn't made until a prompt needs it.
    QVERIFY(f.driver.temp_dir_path().isEmpty());
    const QString first = QFileInfo(f.driver.generate(u"p"_qs, 5, f.cancel).files.value(0)).absolutePath();
    const QFileInfo info(first);
    QVERIFY(info.fileName().startsWith(u"orlinth-"));
    // Both sides are made canonical because the system's temporary path may lead through a
    // symbolic link, as on macOS, and would then differ as text.
    QCOMPARE(QDir(info.absolutePath()).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    QCOMPARE(info.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    // Systems clear their temporary folders now and then. The driver must make a folder again
    // instead of failing each later prompt, and the number still goes on to 2.
    QVERIFY(QDir(first).removeRecursively());
    f.link.clear(u"look"_qs);
    script_prompt(f.link, {u"b"_qs});
    const QString second = QFileInfo(f.driver.generate(u"p"_qs, 5, f.cancel).files.value(0)).absolutePath();
    QVERIFY(QDir(second).exists());
    QVERIFY(QFileInfo::exists(second + u"/image-2.png"));

    // shutdown removes the folder with all it holds, so images still wanted must be out of it by
    // then.
    f.driver.shutdown();
    QVERIFY(!QDir(second).exists());
    QVERIFY(f.driver.temp_dir_path().isEmpty());
}

void TestChatGPT::saved_page_record() {
    Fixture f;
    PageSnapshot login = ready_page();
    login.login_screen = true;
    login.composer_text = u"caf\u00e9 \U0001F431"_qs;
    f.link.on(u"look"_qs, {Reply::look(login)});
    // The "html" member goes to a file of its own. The record keeps only title and frames, as the
    // check on its "inspect" part shows.
    f.link.on(
        u"inspect"_qs,
        {Reply::ok(Json{{"title", "Log in"}, {"html", "<p>caf\u00e9</p>"}, {"frames", Json::array()}})});
    QVERIFY_THROWS_EXCEPTION(NeedsAttention, f.driver.generate(u"p"_qs, 5, f.cancel));

    QVERIFY(f.link.calls().last().args == Json({{"html", true}}));
    const QDir logs(f.logs.path());
    const QStringList json = logs.entryList({u"page-*.json"_qs});
    QCOMPARE(json.size(), 1);
    // The date and time come from NOW. More follows after them, which the test leaves open.
    QVERIFY(json[0].startsWith(u"page-20250301-140509-"));
    QFile file(logs.filePath(json[0]));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The text itself is checked, not the parsed value, because the order of the members and the
    // indent of two spaces are part of what is promised: reason, look, then inspect.
    QVERIFY(text.startsWith("{\n  \"reason\": \"logged_out\",\n  \"look\": {\n    \"url\": "));
    QVERIFY(text.contains("\"composer_text\": \"caf\\u00e9 \\ud83d\\udc31\""));
    QVERIFY(text.contains("\"inspect\": {\n    \"title\": \"Log in\",\n    \"frames\": []\n  }"));
    QVERIFY(!text.endsWith('\n'));
    for (const char byte : text)
        QVERIFY(uchar(byte) < 0x80);

    QFile html(logs.filePath(QString(json[0]).replace(u".json"_qs, u".html"_qs)));
    QVERIFY(html.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(html.readAll()),
             u"<meta http-equiv=\"Content-Security-Policy\" content=\""_qs + SAVED_PAGE_POLICY +
                 u"\"><p>caf\u00e9</p>"_qs);

    // Without a look, and with a failed inspect: "look" null, "inspect" empty, no .html.
    Fixture g;
    // open_chat fails before any look and inspect fails after it. The record is still written with
    // what there is, and the error about the page isn't replaced by the one from inspect.
    g.link.on(u"open_chat"_qs, {Reply::timeout()});
    g.link.on(u"inspect"_qs, {Reply::helper_error(u"No tab"_qs)});
    QVERIFY_THROWS_EXCEPTION(NeedsAttention, g.driver.generate(u"p"_qs, 5, g.cancel));
    const QList<Json> pages = g.saved_pages();
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0]["look"].is_null());
    QVERIFY(pages[0]["inspect"] == Json::object());
    QVERIFY(QDir(g.logs.path()).entryList({u"*.html"_qs}).isEmpty());
}

void TestChatGPT::saved_page_policy_comes_first_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected"); // POLICY: the program's meta element
    QTest::newRow("no doctype") << u"<html><body>x</body></html>"_qs
                                << u"POLICY<html><body>x</body></html>"_qs;
    // The policy goes straight after the doctype and not before it: browsers show a page in quirks
    // mode when other markup comes first. The line break then follows the policy.
    QTest::newRow("the helper's doctype") << u"<!DOCTYPE html>\n<html><head></head></html>"_qs
                                          << u"<!DOCTYPE html>POLICY\n<html><head></head></html>"_qs;
    QTest::newRow("doctype in any case, spaces before")
        << u"\n <!doctype HTML><p>"_qs << u"\n <!doctype HTML>POLICY<p>"_qs;
    // The page's own looser policy, or a script, comes after the program's, which still holds.
    QTest::newRow("a looser policy sent")
        << u"<meta http-equiv=\"Content-Security-Policy\" content=\"script-src *\"><script>x()</script>"_qs
        << u"POLICY<meta http-equiv=\"Content-Security-Policy\" content=\"script-src *\"><script>x()</script>"_qs;
    // A doctype further on has no meaning, so the policy goes to the very start, ahead of all
    // content.
    QTest::newRow("a doctype not first")
        << u"<p>a</p><!DOCTYPE html>"_qs << u"POLICY<p>a</p><!DOCTYPE html>"_qs;
}

void TestChatGPT::saved_page_policy_comes_first() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const QString meta =
        u"<meta http-equiv=\"Content-Security-Policy\" content=\""_qs + SAVED_PAGE_POLICY + u"\">"_qs;
    // The rows write POLICY for the element, so they needn't change when SAVED_PAGE_POLICY does.
    QCOMPARE(detail::_with_saved_page_policy(html), expected.replace(u"POLICY"_qs, meta));
}

// A row holds only a name; the branches in check_page set up the replies and the expected result
// for it. A new name needs a branch there.
void TestChatGPT::check_page_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("signed in") << u"signed in"_qs;
    QTest::newRow("signed out") << u"signed out"_qs;
    QTest::newRow("verification") << u"verification"_qs;
    QTest::newRow("not linked") << u"not linked"_qs;
    QTest::newRow("open_chat fails") << u"open_chat fails"_qs;
    QTest::newRow("tab closed") << u"tab closed"_qs;
    QTest::newRow("unknown") << u"unknown"_qs;
    QTest::newRow("cancelled at quit") << u"cancelled at quit"_qs;
}

void TestChatGPT::check_page() {
    QFETCH(QString, name);
    Fixture f;
    PageSnapshot signed_out = ready_page();
    signed_out.logged_in = false;
    signed_out.login_screen = true;
    PageSnapshot verify = ready_page();
    verify.verification = true;
    // The check doesn't have to use the page, so a pop-up over a ready page neither hinders it nor
    // gets pressed.
    PageSnapshot popup_over_ready = ready_page();
    popup_over_ready.dialog = true;
    // A prompt box, but no sign of being signed in or out.
    PageSnapshot unknown;
    unknown.prompt_box = true;

    // In order: signed in or not, with nullopt where the check can't tell; whether a prompt box
    // was seen; and the message for the user.
    CheckResult expected;
    bool saves = false;
    if (name == u"signed in") {
        // The blank page comes first, so the check must go on looking and not judge a page that is
        // still loading.
        f.link.on(u"look"_qs, {Reply::look(PageSnapshot()), Reply::look(popup_over_ready)});
        expected = {true, true, CHECK_OK};
    } else if (name == u"signed out") {
        f.link.on(u"look"_qs, {Reply::look(signed_out)});
        expected = {false, true, CHECK_LOGGED_OUT};
    } else if (name == u"verification") {
        f.link.on(u"look"_qs, {Reply::look(verify)});
        expected = {std::nullopt, true, CHECK_VERIFY};
    } else if (name == u"not linked") {
        f.link.on(u"open_chat"_qs, {Reply::not_linked()});
        // The closing at the end fails as well. That must not change the result already found.
        f.link.on(u"close_tab"_qs, {Reply::not_linked()});
        expected = {std::nullopt, false, NOT_LINKED_REASON};
    } else if (name == u"open_chat fails") {
        f.link.on(u"open_chat"_qs, {Reply::helper_error(u"Timed out"_qs)});
        expected = {std::nullopt, false, u"Couldn't open ChatGPT in Chrome: Timed out"_qs};
    } else if (name == u"tab closed") {
        f.link.on(u"look"_qs, {Reply::look(PageSnapshot()).with_events({u"tab_closed"_qs})});
        expected = {std::nullopt, false, TAB_CLOSED};
    } else if (name == u"cancelled at quit") {
        f.link.on(u"look"_qs, {Reply::look(PageSnapshot()), Reply::cancelled()});
        expected = {std::nullopt, false, CHECK_CANCELLED};
    } else if (name == u"unknown") {
        f.link.on(u"look"_qs, {Reply::look(unknown)});
        expected = {std::nullopt, true, CHECK_UNKNOWN};
        saves = true;
    }
    QCOMPARE(f.driver.check_page(), expected);
    // The check opened the tab, so it closes it on each path, even after open_chat failed.
    QCOMPARE(f.link.commands().last(), u"close_tab"_qs);
    // A check must leave the user's account alone: it sends no prompt and presses nothing.
    QCOMPARE(f.link.count(u"send"_qs) + f.link.count(u"close_popup"_qs), 0);
    QCOMPARE(f.saved_pages().size(), saves ? 1 : 0);
}

void TestChatGPT::check_page_without_a_box_saves_the_page() {
    Fixture f;
    // Signed in but without a prompt box, which may only be late. The check waits for it to the
    // end of the timeout and then reports it as missing.
    PageSnapshot no_box = ready_page();
    no_box.prompt_box = false;
    f.link.on(u"look"_qs, {Reply::look(no_box)});
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(f.driver.check_page(), (CheckResult{true, false, CHECK_NO_BOX}));
    QVERIFY(timer.elapsed() >= 300); // the whole page timeout was waited out
    const QList<Json> pages = f.saved_pages();
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0]["reason"] == "check-page");
    QVERIFY(pages[0]["look"]["logged_in"] == true);
    QCOMPARE(f.link.commands().last(), u"close_tab"_qs);
}

void TestChatGPT::quiet_operations_only_log() {
    Fixture f;
    // Both commands fail, and neither call may throw: showing and closing the tab are extras that
    // must not spoil the prompt's own outcome.
    f.link.on(u"show_tab"_qs, {Reply::not_linked()});
    f.link.on(u"close_tab"_qs, {Reply::helper_error(u"No tab"_qs)});
    f.link.push_events({u"tab_closed"_qs});
    f.driver.bring_to_front();
    f.driver.close();
    QCOMPARE(f.link.commands(), QStringList({u"show_tab"_qs, u"close_tab"_qs}));
    QCOMPARE(f.link.take_events(), QStringList({u"tab_closed"_qs})); // the quiet calls leave events alone
}

// After cancel_calls (quit) nothing the driver does waits on the helper again, though a prompt or a page
// check may begin after it; only the closing of the tab still goes to the link, which keeps it short.
void TestChatGPT::cancelled_calls_end_every_later_prompt_but_not_the_closing() {
    Fixture f;
    script_prompt(f.link, {u"a"_qs});
    // f.cancel is never set in this test, so the Cancelled below can come only from cancel_calls,
    // which stays in force for all later calls.
    f.driver.cancel_calls();
    QCOMPARE(f.link.cancels(), 1);
    QVERIFY_THROWS_EXCEPTION(Cancelled, f.driver.generate(u"p"_qs, 5, f.cancel));
    QCOMPARE(f.driver.check_page(), (CheckResult{std::nullopt, false, CHECK_CANCELLED}));
    f.driver.close();
    // One closing comes from check_page and one from close(). There is no open_chat, so neither
    // the prompt nor the check got as far as the helper.
    QCOMPARE(f.link.commands(), (QStringList{u"close_tab"_qs, u"close_tab"_qs}));
    QVERIFY(f.saved_pages().isEmpty());
}

QTEST_GUILESS_MAIN(TestChatGPT)
#include "tst_chatgpt.moc"
