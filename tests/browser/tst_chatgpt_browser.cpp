// The ChatGPT driver end to end: a real HelperLink, the Chrome helper in a real headless Chromium, and
// the stand-in Images page. The driver runs on a thread of its own, as on the worker thread, while this
// thread keeps the link and the site answering. Every case runs on both of ChatGPT's page layouts.
#include "browser_fixture.h"

#include "orlinth/base/event.h"
#include "orlinth/chatgpt/chatgpt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

// Allowed time in ms for the helper in the freshly started browser to reach the link; running out
// fails initTestCase, and with it the whole suite.
constexpr int LINK_MS = 10000;
constexpr int DRIVER_MS = 90000; // the driver ends every wait of its own; this only stops a hung test
// Bounds two waits on the browser: for the prompt to show up in generate_and, and for the tab to
// go after check_page.
constexpr int PAGE_MS = 20000;   // a background tab's timers may run once a second

// JavaScript that counts the user's messages on the page. An element that matches both selectors
// is counted once, so one sent prompt gives 1 whichever of the two marks the layout uses.
const QString USER_MESSAGES = QStringLiteral(
    "document.querySelectorAll('[data-message-author-role=\"user\"], [data-user-message-bubble]').length");

// Polls without blocking. It is true for a stored exception as well as for a result. The future
// must still be valid, so this has to come before `get()`; and it must stem from
// std::launch::async, since a deferred one would never report ready.
template <class Result> bool finished(const std::future<Result>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A file that can't be opened reads as empty, so a comparison with an image's real bytes fails
// instead of stopping the test.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The site, the browser and the link are started once and shared by all cases, while the driver
// and its log folder are new for each. What one case leaves behind is therefore undone in init and
// cleanup, not by the case itself. Calls that make the driver work on a page go through on_worker
// or generate_and, because the link and the site need this thread's event loop in order to answer
// it.
class TestChatGPTBrowser : public QObject {
    Q_OBJECT

    std::unique_ptr<BrowserFixture> m_fixture;
    // The folder the driver saves page records in. Cases look into it to tell whether a page was
    // saved, so it has to be empty at the start of each.
    std::unique_ptr<QTemporaryDir> m_logs;
    // Built on the fixture's link, and declared after m_fixture so that it is destroyed before it.
    std::unique_ptr<ChatGPTDriver> m_driver;
    // Handed to every generate call. It is a member because the worker thread uses it while the
    // test function waits.
    Event m_cancel;

    // These two need the fixture, so they work only from initTestCase on.
    MockSite& site() { return m_fixture->site(); }
    Chromium& browser() { return m_fixture->browser(); }

    // Runs `work` on another thread while this one handles events, and returns its future once done.
    template <class Work> auto on_worker(Work work) {
        // std::launch::async is needed: under the default policy the work could be put off until
        // `get()`, and would then run on this thread and block the events it depends on.
        auto future = std::async(std::launch::async, std::move(work));
        // Waiting on the future directly would stop the event loop, and the driver would wait for
        // a link and a site that can't answer. qWaitFor keeps handling events between its polls.
        [[maybe_unused]] const bool done =
            QTest::qWaitFor([&future]() { return finished(future); }, DRIVER_MS);
        // Nothing is taken out of the future here, so an exception from the driver stays in it
        // until the caller's `get()` throws it on the test's thread.
        return future;
    }

    // Starts `generate` on another thread, waits until the prompt is on the page, then runs `meanwhile`
    // here, and returns the outcome's future once generate has ended.
    std::future<Generated> generate_and(const QString& prompt,
                                        const std::function<void(const QString&)>& meanwhile) {
        // The prompt is captured by value, as the thread must not depend on the caller's string.
        // What generate throws is kept in the future for the case to catch.
        auto future = std::async(std::launch::async,
                                 [this, prompt]() { return m_driver->generate(prompt, 60, m_cancel); });
        QString target;
        // Ends on whichever comes first: the prompt showing as the page's one user message, or the
        // driver being done.
        const bool sent = QTest::qWaitFor(
            [this, &target, &future]() {
                // Checked first, so that a driver that fails before it sends anything ends the
                // wait at once instead of using up PAGE_MS.
                if (finished(future))
                    return true;
                // Looked up again at each poll, since the tab doesn't exist until the driver has
                // opened it. The last value found is the one `meanwhile` gets.
                target = browser().page_target(site().images_url());
                return !target.isEmpty() && browser().evaluate(target, USER_MESSAGES).toInt() == 1;
            },
            PAGE_MS);
        // If the driver has already ended, or the prompt never showed, `meanwhile` is skipped and
        // the case judges by the outcome alone.
        if (sent && !finished(future))
            meanwhile(target);
        // Events must go on being handled after `meanwhile` too, since the driver is still working
        // with the page.
        [[maybe_unused]] const bool done =
            QTest::qWaitFor([&future]() { return finished(future); }, DRIVER_MS);
        return future;
    }

    // `get()` throws the driver's exception here, on the test's thread, which is what lets the
    // cases below use plain try and catch.
    Generated generate_one(const QString& prompt) {
        return on_worker([this, prompt]() { return m_driver->generate(prompt, 60, m_cancel); }).get();
    }

    // For cases that care only about the files; the note is dropped.
    QStringList generate(const QString& prompt) { return generate_one(prompt).files; }

    // The page options of a case, on the layout of the run.
    static QStringList on_layout(QStringList options) {
        // Reads the row of initTestCase_data the run is on, so this works only while Qt Test is
        // running a case or its init.
        QFETCH_GLOBAL(QString, layout);
        // The first run's layout is an empty string, which must not become an option: there the
        // page gets the case's options unchanged.
        if (!layout.isEmpty())
            options.append(layout);
        return options;
    }

    // Gives bare file names in name order, not paths. The pattern "*" matches every file, so an
    // empty list for it means that the driver saved nothing.
    QStringList saved_pages(const QString& pattern) const {
        return QDir(m_logs->path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

private Q_SLOTS:
    // Rows added here are global: Qt Test runs every case once for each of them, on top of the
    // case's own rows. check_page with its 5 rows thus runs 10 times.
    void initTestCase_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("layout we know") << QString();
        QTest::newRow("2026 layout") << QStringLiteral("layout=2026");
    }

    // Starting the fixture doesn't mean that the helper has linked yet, so that is waited for with
    // events being handled. If either check fails, Qt Test runs none of the cases.
    void initTestCase() {
        m_fixture = std::make_unique<BrowserFixture>();
        QVERIFY2(m_fixture->start(), qPrintable(m_fixture->error()));
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture->link().linked(), LINK_MS);
    }

    // Runs before every row of every case. Setting the options comes first because they count from
    // the next page load on; it also signs the user in again after a signed_out case and starts
    // the count of failed downloads afresh.
    void init() {
        site().set_page_options(on_layout({}));
        m_logs = std::make_unique<QTemporaryDir>();
        // A quicker poll than the program's second keeps the suite short; the rules stay the same.
        m_driver = std::make_unique<ChatGPTDriver>(m_fixture->link(), m_logs->path(), 0.5);
        // The event outlives the driver, so it is cleared for each new one.
        m_cancel.clear();
    }

    // Runs after failed cases too. No worker is left by now, since a future from std::async waits
    // for its thread when it is destroyed. The driver goes while its link and its log folder still
    // exist; the folder is replaced only in the next init.
    void cleanup() {
        if (m_driver) {
            m_driver->close();
            m_driver->shutdown();
        }
        m_driver.reset();
    }

    // Compares the bytes, not just the picture, so an image that was re-encoded on its way would
    // fail. A prompt that succeeds leaves no page record.
    void one_image_with_its_exact_bytes() {
        const QStringList files = generate(QStringLiteral("A lighthouse at dusk, oil painting"));
        QCOMPARE(files.size(), 1);
        QVERIFY(files[0].endsWith(QStringLiteral("/image-1.png")));
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
        QVERIFY(saved_pages(QStringLiteral("*")).isEmpty());
    }

    void two_images_in_page_order() {
        const QStringList files = generate(QStringLiteral("[two] Two foxes in the snow"));
        QCOMPARE(files.size(), 2);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
        QCOMPARE(file_bytes(files[1]), site().image_bytes(QStringLiteral("answer-1-2.png")));
        // Shows that the two pictures really differ; if they were alike, the comparisons above
        // couldn't notice swapped images.
        QVERIFY(file_bytes(files[0]) != file_bytes(files[1]));
    }

    // QFAIL notes the failure and returns, so reaching it is not mistaken for the expected
    // exception. The reply's text must come through unchanged, as it tells the user why there is
    // no image.
    void text_only_answer_is_no_image() {
        try {
            generate(QStringLiteral("[text] Describe a cat"));
            QFAIL("generate returned files");
        } catch (const NoImage& error) {
            QCOMPARE(error.reply_text,
                     QStringLiteral("I can't make that image, but here is a description of it instead."));
        }
    }

    void limit_alert_gives_its_resume_time() {
        // Put between double quotes in the script below, so it may hold an apostrophe but no
        // double quote or backslash.
        const QString alert = QStringLiteral("You've hit your image limit. Try again in 2 hours.");
        const QDateTime before = QDateTime::currentDateTime();
        auto outcome =
            generate_and(QStringLiteral("[stuck] A castle"), [this, &alert](const QString& target) {
                // ChatGPT shows the notice while its answer still seems under way.
                browser().evaluate(target,
                                   QStringLiteral("document.body.append(Object.assign(document.createElement("
                                                  "'div'), {role: 'alert', textContent: %1})); true")
                                       .arg(QStringLiteral("\"") + alert + QStringLiteral("\"")));
            });
        // Taken once generate has ended. The driver worked out its time somewhere between `before`
        // and `after`, so adding 2 hours (7200 s) to each gives the range resume_at must lie in,
        // however long the run took.
        const QDateTime after = QDateTime::currentDateTime();
        try {
            outcome.get();
            QFAIL("generate returned files");
        } catch (const LimitReached& limit) {
            QCOMPARE(limit.message, alert);
            QVERIFY(limit.resume_at);
            QVERIFY(*limit.resume_at >= before.addSecs(7200) && *limit.resume_at <= after.addSecs(7200));
        }
        // Reaching a limit is no puzzle about the page, so no record of it is saved.
        QVERIFY(saved_pages(QStringLiteral("*")).isEmpty());
    }

    void limit_notice_on_the_page_gives_its_resume_time() {
        const QDateTime before = QDateTime::currentDateTime();
        try {
            generate(QStringLiteral("[limit] A castle"));
            QFAIL("generate returned files");
        } catch (const LimitReached& limit) {
            QVERIFY(limit.message.startsWith(QStringLiteral("You've hit the plan limit")));
            QVERIFY(limit.resume_at);
            // 7500 s is 2 hours and 5 minutes. The upper bound reads the clock now, after the
            // driver has ended, so a slow run doesn't fail.
            QVERIFY(*limit.resume_at >= before.addSecs(7500) &&
                    *limit.resume_at <= QDateTime::currentDateTime().addSecs(7500));
        }
    }

    // The Images page's gallery loads more of the user's earlier images while the prompt runs; only the
    // answer's image is the prompt's.
    void only_the_answers_image_counts_beside_the_gallery() {
        const QStringList files = generate(QStringLiteral("A tram in the rain"));
        QCOMPARE(files.size(), 1);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
    }

    // An image with ChatGPT's alt text but another source is not ChatGPT's, and is not the prompt's.
    void an_image_from_elsewhere_never_counts_data() {
        QTest::addColumn<QString>("src");
        QTest::newRow("data address") << QStringLiteral("data:image/gif;base64,R0lGODlhAQABAAAAACw=");
        QTest::newRow("loopback") << QStringLiteral("https://127.0.0.1:9/x.png");
        QTest::newRow("another site") << QStringLiteral("https://www.example.com/x.png");
    }
    void an_image_from_elsewhere_never_counts() {
        QFETCH(QString, src);
        // The look-alike goes in once the prompt is on the page and before the slow answer is
        // done, so the driver meets it while it is looking for the image.
        auto outcome =
            generate_and(QStringLiteral("[slow] A windmill at noon"), [this, &src](const QString& target) {
                // A unit of the answer, as either layout marks one, holding a look-alike.
                browser().evaluate(
                    target, QStringLiteral(
                                "(() => { const unit = document.createElement('div');"
                                " unit.setAttribute('data-message-author-role', 'assistant');"
                                " unit.setAttribute('data-chatgpt-search-unit-key', 'x:assistant');"
                                " const img = document.createElement('img'); img.alt = 'Generated image: x';"
                                " img.src = '%1'; unit.append(img);"
                                " (document.querySelector('[data-turn-key], [data-message-author-role]') || "
                                "document.body)"
                                ".parentElement.append(unit); return true; })()")
                                .arg(src));
            });
        // Counting the look-alike would give two files, and taking it for the answer would give
        // other bytes; the two checks rule out both.
        const QStringList files = outcome.get().files;
        QCOMPARE(files.size(), 1);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
    }

    // A choice between two images is not made for the user: both files come back in page order,
    // and the note tells of it.
    void both_images_of_a_choice_are_saved_with_a_note() {
        const Generated made = generate_one(QStringLiteral("[ab] A teapot, two ways"));
        QCOMPARE(made.files.size(), 2);
        QCOMPARE(made.note, CHOICE_NOTE);
        QCOMPARE(file_bytes(made.files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
        QCOMPARE(file_bytes(made.files[1]), site().image_bytes(QStringLiteral("answer-1-2.png")));
    }

    void a_gif_is_saved_as_a_gif() {
        const QStringList files = generate(QStringLiteral("[gif] A waving flag"));
        QCOMPARE(files.size(), 1);
        // The ending follows the image's own kind; a fixed ".png" would fail here.
        QVERIFY2(files[0].endsWith(QStringLiteral("/image-1.gif")), qPrintable(files[0]));
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.gif")));
    }

    // The full image takes the small one's place well before the answer could settle.
    void the_full_image_replaces_the_low_resolution_one() {
        // This replaces the whole list that init set, so the case's option has to go through
        // on_layout again; otherwise the 2026 run would be on the default layout.
        site().set_page_options(on_layout({QStringLiteral("lowres_ms=300")}));
        const QStringList files = generate(QStringLiteral("[lowres] A mountain lake"));
        QCOMPARE(files.size(), 1);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
    }

    // The image is on the page; only its download failed. It is fetched again, not made again.
    void a_failed_download_is_fetched_again() {
        // The first two downloads fail, so the file can come from the third at the earliest.
        site().set_page_options(on_layout({QStringLiteral("failing_downloads=2")}));
        const QStringList files = generate(QStringLiteral("A copper kettle"));
        QCOMPARE(files.size(), 1);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
        // One user message means that the prompt was sent once. The tab is still there to ask, as
        // the driver is closed only in cleanup.
        QCOMPARE(browser().evaluate(browser().page_target(site().images_url()), USER_MESSAGES).toInt(), 1);
    }

    // Taken back sooner than the answer settles: the driver sees it go, and saves nothing.
    void a_withdrawn_image_is_no_image() {
        // The image is gone after 300 ms, and the text left in its place is what NoImage must
        // carry.
        site().set_page_options(on_layout({QStringLiteral("withdraw_ms=300")}));
        try {
            generate(QStringLiteral("[withdrawn] A crowded beach"));
            QFAIL("generate returned files");
        } catch (const NoImage& error) {
            QCOMPARE(error.reply_text,
                     QStringLiteral("This image generation request did not follow our content policy."));
        }
    }

    void a_send_button_that_missed_the_typing_is_nudged() {
        site().set_page_options(on_layout({QStringLiteral("stubborn_send")}));
        const QStringList files = generate(QStringLiteral("A paper boat"));
        QCOMPARE(files.size(), 1);
    }

    // A hidden spare editor and an open editor in an earlier turn: the prompt goes into the composer.
    void the_prompt_goes_into_the_composer_among_other_editors() {
        site().set_page_options(on_layout({QStringLiteral("extra_editors")}));
        const QStringList files = generate(QStringLiteral("A glass of lemonade"));
        QCOMPARE(files.size(), 1);
    }

    // The expected waits in seconds: 3 hours 36 minutes is 10800 + 2160 = 12960, "less than a
    // minute" counts as a full 60, and the lock-out of 720 hours is 30 days.
    void limits_given_as_replies_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("starts");
        QTest::newRow("hours and minutes")
            << QStringLiteral("[limit_reply] A castle") << qint64(3 * 3600 + 36 * 60)
            << QStringLiteral("You've hit the Plus plan limit");
        QTest::newRow("less than a minute") << QStringLiteral("[limit_soon] A castle") << qint64(60)
                                            << QStringLiteral("You've hit the free plan limit");
        QTest::newRow("a lock-out of days") << QStringLiteral("[lockout] A castle") << qint64(720 * 3600)
                                            << QStringLiteral("You've reached your plan limit");
    }
    void limits_given_as_replies() {
        QFETCH(QString, prompt);
        QFETCH(qint64, seconds);
        QFETCH(QString, starts);
        const QDateTime before = QDateTime::currentDateTime();
        try {
            generate(prompt);
            QFAIL("generate returned files");
        } catch (const LimitReached& limit) {
            QVERIFY2(limit.message.startsWith(starts), qPrintable(limit.message));
            QVERIFY(limit.resume_at);
            // The same kind of range as for the alert: the row's wait added to a time before the
            // prompt and to one after it.
            QVERIFY(*limit.resume_at >= before.addSecs(seconds) &&
                    *limit.resume_at <= QDateTime::currentDateTime().addSecs(seconds));
        }
    }

    // Errors that a new try may get past: the runner tries again, as after any of the driver's errors.
    void image_errors_are_page_errors_data() {
        // The detail must be the page's own sentence. "Please try again later" names no time, so
        // the high-demand row expects a DriverError and not a limit with a resume time.
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("detail");
        QTest::newRow("generation failed")
            << QStringLiteral("[failed] A dragon") << QStringLiteral("Image generation failed");
        QTest::newRow("error when generating")
            << QStringLiteral("[gen_error] A dragon")
            << QStringLiteral("We experienced an error when generating images.");
        QTest::newRow("high demand") << QStringLiteral("[demand] A dragon")
                                     << QStringLiteral(
                                            "We're experiencing high demand. Please try again later.");
    }
    void image_errors_are_page_errors() {
        QFETCH(QString, prompt);
        QFETCH(QString, detail);
        try {
            generate(prompt);
            QFAIL("generate returned files");
        } catch (const DriverError& error) {
            QCOMPARE(error.detail, detail);
        }
    }

    // In another language the image is found by its address, and the driver says what it can't read.
    void a_page_in_spanish() {
        site().set_page_options(on_layout({QStringLiteral("lang=es")}));
        const QStringList files = generate(QStringLiteral("Un faro al atardecer"));
        QCOMPARE(files.size(), 1);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
        QVERIFY2(m_driver->page_notice().startsWith(QStringLiteral("ChatGPT's page is in Spanish, ")),
                 qPrintable(m_driver->page_notice()));
        // On a page in English the message is CHECK_OK alone (see check_page); here a space and
        // the notice follow it, hence the checks of its start and its end.
        const CheckResult check = on_worker([this]() { return m_driver->check_page(); }).get();
        QVERIFY2(check.message.startsWith(CHECK_OK + u' '), qPrintable(check.message));
        QVERIFY(check.message.endsWith(m_driver->page_notice()));
    }

    // `html` says whether the page's HTML is expected beside the JSON record, which is saved in
    // both rows.
    void signed_out_page_needs_the_user_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("html");
        QTest::newRow("log-in button") << QStringList{QStringLiteral("signed_out")} << true;
        // The sign-in service is ChatGPT's too, but its page is not handed over.
        QTest::newRow("sent to the sign-in service")
            << QStringList{QStringLiteral("signed_out"), QStringLiteral("sign_in_redirect")} << false;
    }
    void signed_out_page_needs_the_user() {
        QFETCH(QStringList, options);
        QFETCH(bool, html);
        site().set_page_options(on_layout(options));
        try {
            generate(QStringLiteral("A quiet harbour"));
            QFAIL("generate returned files");
        } catch (const NeedsAttention& error) {
            QCOMPARE(error.kind, AttentionKind::LoggedOut);
            QCOMPARE(error.reason, LOGIN_REASON);
        }
        // The page is saved for later, with the helper's cleaned HTML beside the record.
        QCOMPARE(saved_pages(QStringLiteral("*.json")).size(), 1);
        // "login-button" in the HTML shows that the saved page is the signed-out one.
        const QStringList pages = saved_pages(QStringLiteral("*.html"));
        QCOMPARE(pages.size(), html ? 1 : 0);
        if (html)
            QVERIFY(file_bytes(QDir(m_logs->path()).filePath(pages[0])).contains("login-button"));
    }

    void popup_with_a_close_control_is_dismissed() {
        site().set_page_options(on_layout({QStringLiteral("popup")}));
        const QStringList files = generate(QStringLiteral("A red kite over hills"));
        QCOMPARE(files.size(), 1);
        QCOMPARE(file_bytes(files[0]), site().image_bytes(QStringLiteral("answer-1-1.png")));
    }

    void closing_the_tab_mid_prompt() {
        // A failed QVERIFY in here leaves only the lambda; generate_and still waits for the driver
        // to end.
        auto outcome = generate_and(QStringLiteral("[stuck] A windmill"), [this](const QString& target) {
            QVERIFY(browser().close_target(target));
        });
        try {
            outcome.get();
            QFAIL("generate returned files");
        } catch (const NeedsAttention& error) {
            QCOMPARE(error.kind, AttentionKind::Closed);
            // The wider catch comes second, so it gets only what is not NeedsAttention and puts
            // that error's text in the failure.
            QCOMPARE(error.reason, TAB_CLOSED);
        } catch (const std::exception& error) {
            QFAIL(qPrintable(QStringLiteral("Not a closed tab: ") + short_error(error)));
        }
        QVERIFY(saved_pages(QStringLiteral("*")).isEmpty());
    }

    // The expected values are signed in, prompt box found, and message. std::nullopt means that
    // the check can't tell whether the user is signed in, as behind a verification. The signed-out
    // row has a prompt box all the same, so the box alone proves no sign-in.
    void check_page_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<CheckResult>("expected");
        QTest::newRow("signed in") << QStringList() << CheckResult{true, true, CHECK_OK};
        QTest::newRow("signed out") << QStringList{QStringLiteral("signed_out")}
                                    << CheckResult{false, true, CHECK_LOGGED_OUT};
        QTest::newRow("verification")
            << QStringList{QStringLiteral("verification")} << CheckResult{std::nullopt, true, CHECK_VERIFY};
        QTest::newRow("verification wall")
            << QStringList{QStringLiteral("wall")} << CheckResult{std::nullopt, false, CHECK_VERIFY};
        QTest::newRow("sent to the sign-in service")
            << QStringList{QStringLiteral("signed_out"), QStringLiteral("sign_in_redirect")}
            << CheckResult{false, false, CHECK_LOGGED_OUT};
    }

    void check_page() {
        QFETCH(QStringList, options);
        QFETCH(CheckResult, expected);
        site().set_page_options(on_layout(options));
        const CheckResult result = on_worker([this]() { return m_driver->check_page(); }).get();
        // Compared field by field, so that a failure names the one that differs.
        QCOMPARE(result.logged_in, expected.logged_in);
        QCOMPARE(result.prompt_box, expected.prompt_box);
        QCOMPARE(result.message, expected.message);
        // The check closes its tab.
        QTRY_VERIFY_WITH_TIMEOUT(browser().page_target(site().images_url()).isEmpty(), PAGE_MS);
    }
};

// Guiless gives the cases an event loop through QCoreApplication without needing a display, which
// suits a headless browser run.
QTEST_GUILESS_MAIN(TestChatGPTBrowser)
#include "tst_chatgpt_browser.moc"
