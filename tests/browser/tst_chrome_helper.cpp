// The Chrome helper itself, loaded into a real headless Chromium and linked to a real HelperLink, doing
// every command on the stand-in Images page.
#include "browser_fixture.h"

#include "orlinth/link/helper_files.h"
#include "support/test_files.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <future>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

// Time allowed, in milliseconds, for things the browser does by itself: linking up, loading a
// saved page, dropping a closed tab, reporting an event.
constexpr int LINK_MS = 10000;
constexpr int ANSWER_MS = 20000; // generous: a background tab's timers may run once a second

// A JSON string comes back without its quotes and anything else as its JSON text, so one QCOMPARE
// form serves them all: false reads "false", an empty list "[]".
QString text(const Json& value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// The helper's error for the call, or none when it succeeded.
std::optional<HelperError> failure_of(HelperLink& link, const QString& cmd, const Json& args) {
    // Only the helper's own errors become a value here; any other exception goes on to the test.
    try {
        link.call(cmd, args);
    } catch (const HelperError& error) {
        return error;
    }
    return std::nullopt;
}

// Success gives a marker rather than an empty string, so a command that should have failed shows
// up plainly in the comparison. The command really runs on each call: a test that checks both the
// text and the code of an error sends it twice.
QString helper_error(HelperLink& link, const QString& cmd, const Json& args = Json::object()) {
    const auto failure = failure_of(link, cmd, args);
    return failure ? failure->text() : QStringLiteral("<no error>");
}

// The code the helper's error carries.
QString helper_code(HelperLink& link, const QString& cmd, const Json& args = Json::object()) {
    const auto failure = failure_of(link, cmd, args);
    return failure ? failure->code() : QStringLiteral("<no error>");
}

} // namespace

// Qt Test runs these slots in the order they are declared, and they share one browser, one link
// and one ChatGPT tab until near the end. So a test starts by bringing the tab into the state it
// needs, and page options are put back for those that follow. The last three depend on their
// place: the ping check reads the shared link, the restart test closes it for good, and the
// version test does away with the shared browser.
class TestChromeHelper : public QObject {
    Q_OBJECT

    std::unique_ptr<BrowserFixture> m_fixture;
    // The link's state changes since initTestCase, kept for the ping check near the end.
    std::unique_ptr<QSignalSpy> m_states;

    // Both accessors need a live fixture: they hold from initTestCase until the last test resets
    // it.
    HelperLink& link() { return m_fixture->link(); }
    MockSite& site() { return m_fixture->site(); }

    // Looks until `done` holds for the snapshot, and returns the last one.
    Json look_until(const std::function<bool(const Json&)>& done, int timeout_ms = ANSWER_MS) {
        // Declared outside the lambda so that the latest snapshot outlives the wait. On a timeout
        // it is returned all the same, and the caller's own checks then fail showing what the page
        // was like, for example a user_count of "0" where "1" was expected.
        Json snapshot;
        [[maybe_unused]] const bool done_in_time = QTest::qWaitFor(
            [&]() {
                // A HelperError from look is not caught here: it ends the wait and reaches the
                // test.
                snapshot = link().call(QStringLiteral("look"));
                return done(snapshot);
            },
            timeout_ms);
        return snapshot;
    }

    // True once the answer to a chat's single prompt is complete. The last condition covers the
    // gap right after sending, when nothing is generating or pending yet: with user_count 1, no
    // images and assistant_count 0 it is still false, while a text answer with assistant_count 1
    // makes it true. A chat with a second prompt would never count as settled.
    static bool settled(const Json& snap) {
        return snap["user_count"] == 1 && snap["generating"] == false && snap["pending"] == false &&
               (!snap["images"].empty() || snap["assistant_count"] == 1);
    }

    // The options are set first because the page that open_chat loads has to be served with them.
    // They stay in force on the site until replaced, so a test that sets some clears them
    // afterwards.
    void open_chat_with(const QStringList& page_options) {
        site().set_page_options(page_options);
        link().call(QStringLiteral("open_chat"));
    }

private Q_SLOTS:
    void initTestCase() {
        m_fixture = std::make_unique<BrowserFixture>();
        QVERIFY2(m_fixture->start(), qPrintable(m_fixture->error()));
        // Attached before the wait for the link, so the change to linked is normally the first one
        // recorded.
        m_states = std::make_unique<QSignalSpy>(&m_fixture->link(), &HelperLink::state_changed);
        QTRY_VERIFY_WITH_TIMEOUT(link().linked(), LINK_MS);
        // The key in the manifest gives the helper its fixed ID, whatever folder it was loaded from.
        QVERIFY(m_fixture->browser().service_worker_url().startsWith(QStringLiteral("chrome-extension://") +
                                                                     HELPER_ID + QStringLiteral("/")));
    }

    // After a full run the last test has already emptied the pointer, and resetting it again does
    // nothing. It matters when the run stops early.
    void cleanupTestCase() { m_fixture.reset(); }

    void open_chat_makes_a_fresh_chat_and_look_reports_it() {
        const Json opened = link().call(QStringLiteral("open_chat"));
        QCOMPARE(text(opened["url"]), site().images_url());
        const Json snap = link().call(QStringLiteral("look"));
        QCOMPARE(text(snap["url"]), site().images_url());
        QCOMPARE(text(snap["prompt_box"]), QStringLiteral("true"));
        QCOMPARE(text(snap["logged_in"]), QStringLiteral("true"));
        QCOMPARE(text(snap["login_screen"]), QStringLiteral("false"));
        QCOMPARE(text(snap["verification"]), QStringLiteral("false"));
        QCOMPARE(text(snap["dialog"]), QStringLiteral("false"));
        QCOMPARE(text(snap["generating"]), QStringLiteral("false"));
        QCOMPARE(text(snap["user_count"]), QStringLiteral("0"));
        QCOMPARE(text(snap["images"]), QStringLiteral("[]"));
        // Pins the shape of the snapshot: a field added to or dropped from look fails here even if
        // no test reads it, and this count has to change along with the helper.
        QCOMPARE(snap.size(), std::size_t(19));
    }

    void a_prompt_goes_in_and_its_image_comes_back_byte_for_byte_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("downloads"); // the image's downloads besides the page's own
        QTest::newRow("the page's copy, from the browser's cache") << QStringList() << 0;
        QTest::newRow("downloaded by the helper, when nothing was kept")
            << QStringList{QStringLiteral("uncached_images")} << 1;
    }
    void a_prompt_goes_in_and_its_image_comes_back_byte_for_byte() {
        QFETCH(QStringList, options);
        QFETCH(int, downloads);
        open_chat_with(options);
        // The characters take one to four bytes in UTF-8 (the accented e two, the Chinese
        // character three, the emoji four), and the double quotes must be escaped in JSON.
        const QString prompt = QStringLiteral("A caf\u00e9 cat \u732b on a \"red\" mat \U0001F431");
        link().call(QStringLiteral("send"), Json{{"prompt", prompt.toStdString()}});
        // Waits only for the message to appear, not for the answer, so the composer is checked as
        // it stands just after sending.
        Json snap = look_until([](const Json& s) { return s["user_count"] == 1; });
        QCOMPARE(text(snap["user_count"]), QStringLiteral("1")); // the page's own send button took it
        QCOMPARE(text(snap["composer_text"]), QString());        // and emptied the box, as after a real send

        snap = look_until(settled);
        QCOMPARE(snap["images"].size(), std::size_t(1));
        const QString src = text(snap["images"][0]);
        QVERIFY2(src.startsWith(site().url(QStringLiteral("/backend-api/estuary/content?id=file_answer-"))),
                 qPrintable(src));

        // The driver fetches from its worker thread.
        const int refused = site().refused_images();
        // Both counts are taken after the answer has settled, so the page's own loading of the
        // image is already in them and only what fetch causes is added.
        const qsizetype requested = site().requests().count(src);
        auto fetched = std::async(std::launch::async, [this, src]() {
            return link().call(QStringLiteral("fetch"), Json{{"src", src.toStdString()}});
        });
        // Polls with a zero wait so that this thread's events keep being handled while the call is
        // under way; going straight to get() would hold them up until the answer came. If the time
        // runs out, the test still doesn't leave before the call ends, since a future from
        // std::async waits for its task when destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(fetched.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                                 ANSWER_MS);
        // An error thrown by the call in the other thread is thrown again here.
        const Json result = fetched.get();
        // By default the decoder skips characters that aren't Base64, which could hide a garbled
        // answer; aborting on them makes the comparison below fail instead.
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(result["data"].get<std::string>()),
                                   QByteArray::AbortOnBase64DecodingErrors);
        // The site is asked by the last part of the address, query included:
        // ".../estuary/content?id=file_answer-1" gives "content?id=file_answer-1".
        QCOMPARE(bytes, site().image_bytes(src.section(QLatin1Char('/'), -1)));
        QCOMPARE(result["size"].get<qsizetype>(), bytes.size());
        // Exact in both rows: with one request before and two after, the difference is 1, the
        // helper's own download. When the page's copy is used, the count must not move at all.
        QCOMPARE(site().requests().count(src) - requested, qsizetype(downloads));
        QCOMPARE(site().refused_images(), refused); // any request of the helper's carried the user's session
        site().set_page_options({});
    }

    void each_kind_of_answer_is_reported_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("images");
        // The reply and alert columns hold the start of the expected text. An empty one asks
        // nothing of that text, as any string starts with the empty string.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("alert");
        QTest::newRow("two images") << "[two] two owls" << 2 << ""
                                    << "";
        QTest::newRow("text only") << "[text] a horse" << 0 << "I can't make that image"
                                   << "";
        QTest::newRow("usage limit") << "[limit] a frog" << 0 << ""
                                     << "You've hit the plan limit";
        QTest::newRow("page error") << "[error] a fish" << 0 << ""
                                    << "Something went wrong";
        // The site can choose the answer too, for prompts that carry no words for it.
        QTest::newRow("text only, chosen by the site") << "answer=text" << 0 << "I can't make that image"
                                                       << "";
    }
    void each_kind_of_answer_is_reported() {
        QFETCH(QString, prompt);
        QFETCH(int, images);
        QFETCH(QString, reply);
        QFETCH(QString, alert);
        // Such a row is not sent as a prompt: "answer=text" becomes a page option and the prompt
        // is "a plain horse", which says nothing about the answer wanted.
        const bool by_site = prompt.startsWith(QStringLiteral("answer="));
        open_chat_with(by_site ? QStringList{prompt} : QStringList());
        link().call(QStringLiteral("send"),
                    Json{{"prompt", by_site ? "a plain horse" : prompt.toStdString()}});
        const Json snap = look_until(settled);
        // Cleared before the checks, because a failing check returns at once and would leave the
        // option set for later tests.
        site().set_page_options({});
        // look_until also returns when its time is up, so this tells a late answer from a wrong
        // one and prints the whole snapshot.
        QVERIFY2(settled(snap), qPrintable(text(snap)));
        QCOMPARE(int(snap["images"].size()), images);
        QVERIFY2(text(snap["reply_text"]).startsWith(reply), qPrintable(text(snap["reply_text"])));
        QVERIFY2(text(snap["alert_text"]).startsWith(alert), qPrintable(text(snap["alert_text"])));
        if (images == 2)
            QVERIFY(snap["images"][0] != snap["images"][1]);
    }

    void an_image_only_the_page_may_read_is_fetched_by_the_page() {
        link().call(QStringLiteral("open_chat"));
        link().call(QStringLiteral("send"), Json{{"prompt", "[far] a distant hill"}});
        const Json snap = look_until(settled);
        QCOMPARE(snap["images"].size(), std::size_t(1));
        const QString src = text(snap["images"][0]);
        QVERIFY2(src.startsWith(MockSite::url(QStringLiteral("/img/"), MockSite::FAR_HOST)), qPrintable(src));
        const Json result = link().call(QStringLiteral("fetch"), Json{{"src", src.toStdString()}});
        // Here the name is taken from the path alone, without any query: "/img/hill.png" gives
        // "hill.png".
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(result["data"].get<std::string>())),
                 site().image_bytes(QUrl(src).path().section(QLatin1Char('/'), -1)));
    }

    void an_image_refused_to_the_helper_is_fetched_by_the_page() {
        // The session holds only in the page: the helper's own request gets a 403.
        open_chat_with({QStringLiteral("page_only_images"), QStringLiteral("uncached_images")});
        link().call(QStringLiteral("send"), Json{{"prompt", "a guarded owl"}});
        const Json snap = look_until(settled);
        QCOMPARE(snap["images"].size(), std::size_t(1));
        const QString src = text(snap["images"][0]);
        const int refused = site().refused_images();
        const Json result = link().call(QStringLiteral("fetch"), Json{{"src", src.toStdString()}});
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(result["data"].get<std::string>())),
                 site().image_bytes(src.section(QLatin1Char('/'), -1)));
        // Exactly one refusal more shows that the helper did try by itself first, and that the
        // right bytes then came another way.
        QCOMPARE(site().refused_images(), refused + 1);
        site().set_page_options({});
    }

    void fetch_takes_only_images_the_page_shows() {
        open_chat_with({});
        // An address on the site itself, so it is turned down for not being shown on the page and
        // not for belonging to a strange host.
        const QString secret = site().url(QStringLiteral("/img/secret.png"));
        QCOMPARE(helper_error(link(), QStringLiteral("fetch"), Json{{"src", secret.toStdString()}}),
                 QStringLiteral("That image isn't on the page"));
        QCOMPARE(helper_code(link(), QStringLiteral("fetch"), Json{{"src", secret.toStdString()}}),
                 QStringLiteral("not_on_page"));
        // Two fetches were refused above and neither reached the site: the check comes before any
        // download.
        QVERIFY(!site().requests().contains(secret));
    }

    void pop_ups_close_by_their_control_or_by_name() {
        open_chat_with({QStringLiteral("popup")});
        Json snap = link().call(QStringLiteral("look"));
        QCOMPARE(text(snap["dialog"]), QStringLiteral("true"));
        QCOMPARE(text(snap["dialog_close"]), QStringLiteral("true"));
        // The argument chooses the way: "close" uses the pop-up's close control, "name" presses
        // the button with that label.
        link().call(QStringLiteral("close_popup"), Json{{"close", true}});
        QCOMPARE(text(link().call(QStringLiteral("look"))["dialog"]), QStringLiteral("false"));

        open_chat_with({QStringLiteral("popup_buttons")});
        snap = link().call(QStringLiteral("look"));
        QCOMPARE(text(snap["dialog_close"]), QStringLiteral("false"));
        QCOMPARE(snap["dialog_buttons"].size(), std::size_t(2));
        QCOMPARE(text(snap["dialog_buttons"][0]), QStringLiteral("Upgrade"));
        QCOMPARE(helper_error(link(), QStringLiteral("close_popup"), Json{{"close", true}}),
                 QStringLiteral("The pop-up has no close control"));
        // A name that matches no button must press none. The pop-up has to be still open after
        // this, or the next call would have nothing to close.
        QCOMPARE(helper_error(link(), QStringLiteral("close_popup"), Json{{"name", "Later"}}),
                 QStringLiteral("The pop-up has no button named \"Later\""));
        // The label goes back just as look reported it, which is how a caller is meant to pick a
        // button.
        link().call(QStringLiteral("close_popup"), Json{{"name", snap["dialog_buttons"][1]}});
        QCOMPARE(text(link().call(QStringLiteral("look"))["dialog"]), QStringLiteral("false"));
        QCOMPARE(helper_error(link(), QStringLiteral("close_popup"), Json{{"close", true}}),
                 QStringLiteral("No pop-up is open"));
    }

    void a_signed_out_page_and_a_verification_check_show() {
        // Both conditions are on the page at once, so each must be reported without hiding the
        // other.
        open_chat_with({QStringLiteral("signed_out"), QStringLiteral("verification")});
        const Json snap = link().call(QStringLiteral("look"));
        QCOMPARE(text(snap["login_screen"]), QStringLiteral("true"));
        QCOMPARE(text(snap["logged_in"]), QStringLiteral("false"));
        QCOMPARE(text(snap["verification"]), QStringLiteral("true"));
        // Leaves the shared tab on an ordinary signed-in page for the tests that follow.
        open_chat_with({});
    }

    void a_tab_sent_to_the_sign_in_service_stays_chatgpts() {
        // Drops events left by earlier tests, so the check at the end sees only what happened from
        // here on.
        link().take_events();
        open_chat_with({QStringLiteral("signed_out"), QStringLiteral("sign_in_redirect")});
        const Json snap = link().call(QStringLiteral("look"));
        QVERIFY2(
            text(snap["url"]).startsWith(MockSite::url(QStringLiteral("/log-in"), MockSite::SIGN_IN_HOST)),
            qPrintable(text(snap["url"])));
        QCOMPARE(text(snap["prompt_box"]), QStringLiteral("false"));
        // Its pages and images are not handed over, though.
        const QString not_chatgpt = QStringLiteral("The ChatGPT tab isn't showing ChatGPT's pages");
        QCOMPARE(helper_error(link(), QStringLiteral("inspect"), Json{{"html", true}}), not_chatgpt);
        QCOMPARE(helper_code(link(), QStringLiteral("inspect"), Json{{"html", true}}),
                 QStringLiteral("not_chatgpt"));
        // The refusal is about the page the tab is on, and comes ahead of the question whether the
        // image is shown there.
        QCOMPARE(helper_error(link(), QStringLiteral("fetch"),
                              Json{{"src", MockSite::url(QStringLiteral("/img/a.png")).toStdString()}}),
                 not_chatgpt);
        open_chat_with({});
        QCOMPARE(text(link().call(QStringLiteral("look"))["logged_in"]), QStringLiteral("true"));
        // Neither the way to the sign-in host nor the way back counts as leaving, unlike a move to
        // an unrelated site.
        QVERIFY(!link().take_events().contains(QStringLiteral("tab_left")));
    }

    void inspect_hands_over_a_page_that_opens_offline_and_inert() {
        open_chat_with({QStringLiteral("live")});
        const Json result = link().call(QStringLiteral("inspect"), Json{{"html", true}});
        const QString html = text(result["html"]);
        QCOMPARE(text(result["url"]), site().images_url());
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral("id=\"prompt-textarea\"")));
        // The image's address is kept for reference under a name that browsers don't load from.
        QVERIFY(html.contains(QStringLiteral("data-src=\"https://chatgpt.com/img/avatar.png\"")));
        // A plain search of the whole saved text, ignoring case, so one of these words in ordinary
        // page text would fail it too.
        for (const char* live : {"<script", "<style", "<iframe", "<object", "<base", "http-equiv=\"refresh\"",
                                 "onclick", "onerror", "onmouseover", "srcset", "javascript:", "url("})
            QVERIFY2(!html.contains(QLatin1String(live), Qt::CaseInsensitive), live);
        // The white space in front matters: it catches a real src attribute but lets data-src
        // pass, where a hyphen comes before "src".
        QVERIFY(!html.contains(QRegularExpression(QStringLiteral("\\ssrc="))));
        QVERIFY(!html.contains(QStringLiteral("href=\"https://chatgpt.com/img/icon.png\"")));

        // Opened later from disk, it reaches nothing and runs nothing.
        QTemporaryDir folder;
        const QString saved = folder.filePath(QStringLiteral("saved.html"));
        QVERIFY(write_file(saved, html.toUtf8()));
        // The number of requests so far; whatever stands in the list beyond it was asked for by
        // the saved page.
        const qsizetype requests = site().requests().size();
        Chromium& browser = m_fixture->browser();
        const QString id = browser.open_page(QUrl::fromLocalFile(saved).toString());
        QVERIFY(!id.isEmpty());
        // Loading has to finish first, so that anything the page does on opening has had its
        // chance before the title and the requests are checked.
        QTRY_COMPARE_WITH_TIMEOUT(browser.evaluate(id, QStringLiteral("document.readyState")).toString(),
                                  QStringLiteral("complete"), LINK_MS);
        // The click and the mouseover would set off any handler left in the page. The title is
        // read in the same evaluation, after both.
        const QString title =
            browser
                .evaluate(id, QStringLiteral("document.querySelector('#live').click();"
                                             "document.querySelector('#live a').dispatchEvent("
                                             "new MouseEvent('mouseover')); document.title"))
                .toString();
        QCOMPARE(title, QStringLiteral("Images (test stand-in)"));
        QCOMPARE(site().requests().mid(requests), QStringList());
        browser.close_target(id);
        site().set_page_options({});
    }

    void show_tab_brings_the_tab_forward() {
        link().call(QStringLiteral("open_chat"));
        link().call(QStringLiteral("show_tab"));
        const QString id = m_fixture->browser().page_target(site().images_url());
        QVERIFY(!id.isEmpty());
        // Asked of the page itself through DevTools, not of the helper: a tab behind another one
        // reports "hidden".
        QCOMPARE(m_fixture->browser().evaluate(id, QStringLiteral("document.visibilityState")).toString(),
                 QStringLiteral("visible"));
    }

    void a_tab_closed_by_the_user_is_an_event_and_a_new_one_follows() {
        link().call(QStringLiteral("open_chat"));
        link().take_events();
        Chromium& browser = m_fixture->browser();
        // Closed through DevTools and not by a helper command, so to the helper it looks like the
        // user's doing.
        QVERIFY(browser.close_target(browser.page_target(site().images_url())));
        QStringList events;
        // Events are added up over the tries, because each take_events hands over what has
        // gathered and an event taken in an earlier try would otherwise be lost.
        QTRY_VERIFY_WITH_TIMEOUT((events += link().take_events()).contains(QStringLiteral("tab_closed")),
                                 LINK_MS);
        QVERIFY(helper_error(link(), QStringLiteral("look")).contains(QStringLiteral("tab isn't open")));
        QCOMPARE(helper_code(link(), QStringLiteral("look")), QStringLiteral("tab_gone"));

        link().call(QStringLiteral("open_chat")); // makes a new tab
        QCOMPARE(text(link().call(QStringLiteral("look"))["prompt_box"]), QStringLiteral("true"));
    }

    // open_chat's own tab closed while it loads: the answer must say so, whichever step of the load the
    // click lands on, or the program takes it for a page that went wrong and carries on in a new tab.
    void a_tab_closed_while_open_chat_loads_it_is_a_closed_tab_data() {
        QTest::addColumn<bool>("had_tab");
        QTest::addColumn<QString>("status"); // the tab's loading step at which the user closes it
        QTest::newRow("new tab, as it starts loading") << false << QStringLiteral("loading");
        QTest::newRow("new tab, as it finishes loading") << false << QStringLiteral("complete");
        QTest::newRow("its tab, as it starts loading") << true << QStringLiteral("loading");
        QTest::newRow("its tab, as it finishes loading") << true << QStringLiteral("complete");
    }
    void a_tab_closed_while_open_chat_loads_it_is_a_closed_tab() {
        QFETCH(bool, had_tab);
        QFETCH(QString, status);
        // Sets the starting point: with a tab open, the open_chat under test loads the chat in
        // that one; with none, it has to make a new one. close_tab does no harm when there is no
        // tab.
        link().call(had_tab ? QStringLiteral("open_chat") : QStringLiteral("close_tab"));
        // The click lands at that exact step: a listener in the helper's own worker, added before the
        // one open_chat adds, closes the ChatGPT tab as soon as Chrome reports the step.
        Chromium& browser = m_fixture->browser();
        DevToolsSession worker;
        QVERIFY(worker.open(browser.devtools_port(), browser.service_worker_target()));
        // The two-argument arg fills in %1 and %2 in one pass, so a percent sign in the address
        // can't be taken for a placeholder. pendingUrl is looked at first because a tab that has
        // just started loading may still have its old address, or none, in url. The listener
        // removes itself before closing the tab, so it acts once, and it hangs on self so that it
        // can be removed by name later. The closing true is the value checked below.
        const QJsonValue armed = worker.evaluate(QStringLiteral(R"(
            self.closeAtStep = (tabId, info, tab) => {
              if (info.status !== '%1' || !(tab.pendingUrl || tab.url || '').startsWith('%2')) return;
              chrome.tabs.onUpdated.removeListener(self.closeAtStep);
              chrome.tabs.remove(tabId);
            };
            chrome.tabs.onUpdated.addListener(self.closeAtStep);
            true)")
                                                     .arg(status, site().images_url()));
        QCOMPARE(armed.toBool(), true);
        link().take_events();

        const QString error = helper_error(link(), QStringLiteral("open_chat"));
        // Taken off even if it never fired, and before the check that may end the test; otherwise
        // it would close the tab of the next open_chat.
        worker.evaluate(QStringLiteral("chrome.tabs.onUpdated.removeListener(self.closeAtStep); true"));
        QVERIFY2(error.contains(QStringLiteral("tab was closed")), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(browser.page_target(site().images_url()).isEmpty(), LINK_MS);
        QCOMPARE(text(link().call(QStringLiteral("open_chat"))["url"]), site().images_url()); // a new tab
        link().take_events();
    }

    void a_tab_that_goes_to_another_site_is_an_event() {
        link().call(QStringLiteral("open_chat"));
        link().take_events();
        Chromium& browser = m_fixture->browser();
        const QString elsewhere = MockSite::url(QStringLiteral("/elsewhere"), MockSite::ELSEWHERE_HOST);
        // The page moves itself, as it would when the user follows a link, so the helper has to
        // notice without having been told.
        browser.evaluate(browser.page_target(site().images_url()),
                         QStringLiteral("location.href = '%1'; true").arg(elsewhere));
        QStringList events;
        QTRY_VERIFY_WITH_TIMEOUT((events += link().take_events()).contains(QStringLiteral("tab_left")),
                                 LINK_MS);
        QCOMPARE(events.count(QStringLiteral("tab_left")), 1);

        link().call(QStringLiteral("open_chat")); // brings it back
        QCOMPARE(text(link().call(QStringLiteral("look"))["prompt_box"]), QStringLiteral("true"));
        // Coming back through open_chat must not be reported as another departure.
        QVERIFY(!link().take_events().contains(QStringLiteral("tab_left")));
    }

    void close_tab_closes_it_without_an_event() {
        link().call(QStringLiteral("open_chat"));
        link().take_events();
        const Json closed = link().call(QStringLiteral("close_tab"));
        QCOMPARE(text(closed["closed"]), QStringLiteral("true"));
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture->browser().page_target(site().images_url()).isEmpty(), LINK_MS);
        QVERIFY(helper_error(link(), QStringLiteral("look")).contains(QStringLiteral("tab isn't open")));
        // Closing when there is no tab is not an error; the answer just says that nothing was
        // closed.
        QCOMPARE(text(link().call(QStringLiteral("close_tab"))["closed"]), QStringLiteral("false"));
        // Checked after the tab is gone and two more commands have been answered, which gives a
        // stray event time to arrive.
        QVERIFY(!link().take_events().contains(QStringLiteral("tab_closed")));
    }

    void pings_were_answered_all_along() {
        // Pings every 5 s have been answered the whole time, also while other commands ran.
        QCOMPARE(link().state(), LinkState::Linked);
        // The state alone would miss a link that dropped and came back; the recorded changes show
        // it. This has to run before the next test, which closes the link on purpose.
        for (const auto& change : *m_states)
            QVERIFY(change.at(0).value<LinkState>() != LinkState::NotLinked);
    }

    // The program quits (a normal close) and is started again: the helper is back within seconds, not at
    // its next alarm, also when Chrome has stopped its worker meanwhile (as it stops an idle one).
    void a_program_started_again_is_linked_within_seconds_data() {
        QTest::addColumn<bool>("worker_stopped");
        QTest::addColumn<int>("within_ms");
        QTest::newRow("its worker awake") << false << 5000;             // a 2 s retry
        QTest::newRow("its worker stopped by Chrome") << true << 10000; // its alarm, every 2 s
    }
    void a_program_started_again_is_linked_within_seconds() {
        QFETCH(bool, worker_stopped);
        QFETCH(int, within_ms);
        // Frees the port for the second link below. The shared link is not opened again, so tests
        // that need it belong above. In the second row it is already closed, and closing it once
        // more changes nothing.
        link().close();
        QCOMPARE(link().state(), LinkState::NotLinked);
        if (worker_stopped)
            QVERIFY(m_fixture->browser().stop_service_workers());
        // Stands for the restarted program: same key, port and helper ID, and the version read
        // from the helper's own files, so that it isn't asked to reload.
        HelperLink again(BrowserFixture::hello(), m_fixture->key(), PORT, HELPER_ID,
                         helper_version(m_fixture->helper_dir()).value_or(QString()));
        QVERIFY(again.listen());
        // Either way well below the 30 s of the alarm that a stopped helper used to wait for.
        QTRY_VERIFY_WITH_TIMEOUT(again.linked(), within_ms);
        // Gives the port back for the next row and for the last test.
        again.close();
    }

    // Last: it needs the program's port, so the shared browser goes first.
    void a_helper_of_another_version_is_asked_to_reload() {
        m_fixture.reset();
        // A fixture of its own, with a fresh browser and link, whose program expects a version
        // other than the helper's.
        BrowserFixture other({.expected_version = QStringLiteral("0.0.1"),
                              .ping_ms = 20000,
                              .page_options = {},
                              .link = true});
        QVERIFY2(other.start(), qPrintable(other.error()));
        QTRY_COMPARE_WITH_TIMEOUT(other.link().state(), LinkState::Reload, LINK_MS);
        // A helper that has been asked to reload doesn't count as linked, although it did reach
        // the program.
        QVERIFY(!other.link().linked());
    }
};

// The test process shows no windows itself, so a core application is enough; it still provides the
// event loop that the waits rely on.
QTEST_GUILESS_MAIN(TestChromeHelper)
#include "tst_chrome_helper.moc"
