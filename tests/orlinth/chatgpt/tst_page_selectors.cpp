/*
 * Checks how a snapshot of the ChatGPT page, delivered as JSON, is turned into decisions.
 * snapshot_from fills a PageSnapshot; page_state judges the page as it stands, and classify judges
 * it after a prompt was sent, with the help of a count of idle looks. Further slots cover the
 * selector table, the texts taken from alerts and replies, the language notice, the control that
 * closes a popup, and the signature that tells whether a snapshot has changed. The tests need no
 * browser: they build snapshots from JSON text or set the fields directly.
 */
#include "orlinth/chatgpt/page_selectors.h"
#include "orlinth/run/driver.h"

#include <QTest>

using namespace orlinth;

namespace {

// Takes the same path as page data, through the JSON parser and snapshot_from, so escapes and
// defaults are tested along with the fields.
PageSnapshot snap_of(const char* json) {
    return snapshot_from(Json::parse(json));
}

// Sets just the two fields that page_state needs for Ready. A test that then changes one more
// field knows that this field caused the result.
PageSnapshot ready_snapshot() {
    PageSnapshot snap;
    snap.prompt_box = true;
    snap.logged_in = true;
    return snap;
}

const QString LIMIT_ALERT = QStringLiteral("You've hit your image limit. Try again in 2 hours.");

} // namespace

// Rows come from the _data slot that shares a test's name; QFETCH finds a column by its name and
// type, so both must match addColumn.
class TestPageSelectors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selector_table_goes_out_in_order();
    void snapshot_from_json_data();
    void snapshot_from_json();
    void snapshot_round_trips_through_json();
    void snapshot_keeps_a_leading_zero_width_no_break_space();
    void page_state_rules_data();
    void page_state_rules();
    void login_addresses_data();
    void login_addresses();
    void classify_rules_data();
    void classify_rules();
    void limit_and_error_texts();
    void language_notice_names_the_language_data();
    void language_notice_names_the_language();
    void popup_control_rules_data();
    void popup_control_rules();
    void signature_ignores_other_fields();
    void check_result_crosses_threads();
};

// The table must keep the order in which it was written. A JSON object that sorts its keys would
// put "alert" first and fail here.
void TestPageSelectors::selector_table_goes_out_in_order() {
    const Json sel = sel_json();
    QCOMPARE(sel.size(), size_t(18));
    QStringList names;
    for (const auto& [name, css] : sel.items())
        names << QString::fromStdString(name);
    QCOMPARE(names, QStringList({u"prompt_box"_qs, u"send_button"_qs, u"stop_button"_qs, u"user_message"_qs,
                                 u"assistant_message"_qs, u"role_heading"_qs, u"turn"_qs, u"final_image"_qs,
                                 u"image_done"_qs, u"image_choice"_qs, u"gallery"_qs, u"image_pending"_qs,
                                 u"login_marker"_qs, u"logged_in_marker"_qs, u"verification_marker"_qs,
                                 u"dialog"_qs, u"dialog_close"_qs, u"alert"_qs}));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The selector for generated images has to come first in its comma-separated
    // list.
    QCOMPARE(sel["final_image"].get<std::string>().rfind("img[alt^=\"Generated image\"], ", 0), size_t(0));
    QCOMPARE(sel["verification_marker"].get<std::string>().rfind("iframe[src*=\"", 0), size_t(0));
    QVERIFY(IMAGES_URL.endsWith(u"/images/"));
    QVERIFY(HOME_URL.endsWith(u"/"));
}

void TestPageSelectors::snapshot_from_json_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<PageState>("state");
    QTest::addColumn<QStringList>("images");
    // JSON that is no object, as here and in the next two rows, must yield a snapshot of defaults,
    // which reads as Loading, instead of an error.
    QTest::newRow("null") << u"null"_qs << PageState::Loading << QStringList();
    QTest::newRow("list") << u"[1, 2]"_qs << PageState::Loading << QStringList();
    QTest::newRow("text") << u"\"ready\""_qs << PageState::Loading << QStringList();
    // An unknown key is ignored and does not spoil the known ones beside it.
    QTest::newRow("ready with a stranger") << u"{\"prompt_box\": true, \"logged_in\": true, \"extra\": 5}"_qs
                                           << PageState::Ready << QStringList();
    // The order of the page is kept; sorting would put a.png first.
    QTest::newRow("two images in order") << u"{\"images\": [\"b.png\", \"a.png\"]}"_qs << PageState::Loading
                                         << QStringList({u"b.png"_qs, u"a.png"_qs});
    // A value of the wrong type leaves its field at the default. The number 1 is not taken for
    // true, so there is no prompt box and the page is Loading; a lone string is not taken for a
    // list of one image.
    QTest::newRow("wrong types keep defaults")
        << u"{\"prompt_box\": 1, \"logged_in\": true, \"images\": \"a.png\"}"_qs << PageState::Loading
        << QStringList();
}

void TestPageSelectors::snapshot_from_json() {
    QFETCH(QString, json);
    QFETCH(PageState, state);
    QFETCH(QStringList, images);
    const PageSnapshot snap = snapshot_from(Json::parse(json.toStdString()));
    QCOMPARE(page_state(snap), state);
    QCOMPARE(snap.images, images);
    if (images.isEmpty()) {
        // Nothing in the snapshot can ever count as an outcome: only the driver's timeout ends it.
        for (int idle = 0; idle < 10; ++idle)
            QCOMPARE(classify(snap, idle), PageState::Working);
    }
}

// Goes from JSON to a snapshot, back to JSON and round again. A field left out of either direction
// would be lost on the way and show up in the comparison if it is set here.
void TestPageSelectors::snapshot_round_trips_through_json() {
    const PageSnapshot snap = snap_of(R"({"url": "https://chatgpt.com/c/1", "logged_in": true,
        "composer_text": "caf\u00e9", "user_count": 2, "assistant_count": 1, "reply_text": "Here",
        "images": ["x"], "alert_text": "a", "dialog_buttons": ["OK"], "dialog_close": true, "lang": "es",
        "image_done": true, "image_choice": true})");
    const Json json = snap.to_json();
    // The text above names 13 fields, yet 19 come out: to_json also writes those that still have
    // their defaults.
    QCOMPARE(json.size(), size_t(19));
    QVERIFY(json.begin().key() == "url");
    QVERIFY(json["user_count"] == 2);
    const PageSnapshot again = snapshot_from(json);
    QVERIFY(again.to_json() == json);
    QCOMPARE(again.composer_text, u"caf\u00e9"_qs);
}

// A text cut where ChatGPT wrote a zero-width no-break space keeps it: the prompt read back must equal the
// prompt sent, character for character.
void TestPageSelectors::snapshot_keeps_a_leading_zero_width_no_break_space() {
    // The three bytes are U+FEFF in UTF-8, which decoders often drop at the start of a text as a
    // byte order mark. The literal is broken after \xBF because a hex escape takes in as many hex
    // digits as follow, and the "a" of "a cat" is one.
    const PageSnapshot snap = snap_of("{\"composer_text\": \"\xEF\xBB\xBF"
                                      "a cat\", \"images\": [\"\xEF\xBB\xBF"
                                      "x\"]}");
    QCOMPARE(snap.composer_text, u"\ufeffa cat"_qs);
    QCOMPARE(snap.images, QStringList{u"\ufeffx"_qs});
}

// The rows fix the order of the rules by setting fields that compete: verification comes before
// login, login before a usable prompt box, and a dialog before Ready.
void TestPageSelectors::page_state_rules_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<PageState>("state");
    QTest::newRow("verification beats login")
        << u"{\"verification\": true, \"login_screen\": true}"_qs << PageState::Verification;
    QTest::newRow("login screen") << u"{\"login_screen\": true, \"prompt_box\": true}"_qs
                                  << PageState::LoggedOut;
    // The address alone is enough to count as logged out, even when no login screen was reported.
    QTest::newRow("login address") << u"{\"url\": \"https://chatgpt.com/auth/login\"}"_qs
                                   << PageState::LoggedOut;
    QTest::newRow("dialog over ready")
        << u"{\"dialog\": true, \"prompt_box\": true, \"logged_in\": true}"_qs << PageState::Dialog;
    QTest::newRow("ready") << u"{\"prompt_box\": true, \"logged_in\": true}"_qs << PageState::Ready;
    // Ready needs both signs. With only one of them, here or in the next row, the page still
    // counts as Loading.
    QTest::newRow("box without profile") << u"{\"prompt_box\": true}"_qs << PageState::Loading;
    QTest::newRow("profile without box") << u"{\"logged_in\": true}"_qs << PageState::Loading;
}

void TestPageSelectors::page_state_rules() {
    QFETCH(QString, json);
    QFETCH(PageState, state);
    const PageSnapshot snap = snapshot_from(Json::parse(json.toStdString()));
    QCOMPARE(page_state(snap), state);
    // These two states stop the work whether or not a prompt was sent, so classify must report
    // them at once, even with an idle count of 0.
    if (state == PageState::Verification || state == PageState::LoggedOut)
        QCOMPARE(classify(snap, 0), state); // the same after sending
}

void TestPageSelectors::login_addresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("logged_out");
    QTest::newRow("sign-in service") << u"https://auth.openai.com/authorize?x=1"_qs << true;
    // The X stands where the real host has a dot. A pattern with an unescaped dot would accept
    // this address.
    QTest::newRow("dots are literal") << u"https://authXopenai.com/"_qs << false;
    QTest::newRow("auth path") << u"https://chatgpt.com/auth/callback"_qs << true;
    QTest::newRow("ends in login") << u"https://chatgpt.com/login"_qs << true;
    QTest::newRow("ends in log-in") << u"https://chatgpt.com/log-in"_qs << true;
    // The word may be followed by a query, but not by a letter or an underscore, as the rows for
    // loginx and login_page show.
    QTest::newRow("login with query") << u"https://chatgpt.com/login?next=/images"_qs << true;
    QTest::newRow("capitals") << u"https://chatgpt.com/LOGIN"_qs << true;
    QTest::newRow("loginx") << u"https://chatgpt.com/loginx"_qs << false;
    QTest::newRow("login_page") << u"https://chatgpt.com/login_page"_qs << false;
    QTest::newRow("images") << u"https://chatgpt.com/images"_qs << false;
}

void TestPageSelectors::login_addresses() {
    QFETCH(QString, url);
    QFETCH(bool, logged_out);
    // Starts from a page that would be Ready, so the address alone decides the outcome.
    PageSnapshot snap = ready_snapshot();
    snap.url = url;
    // The namespace is needed: QFETCH has declared a local bool of the same name, which hides the
    // function.
    QCOMPARE(orlinth::logged_out(snap), logged_out);
}

// Each row holds one snapshot and walks it through several idle counts, so the exact count at
// which the state changes can be seen. The counts stand for looks at the page without a change.
void TestPageSelectors::classify_rules_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QList<int>>("idle");
    QTest::addColumn<QList<PageState>>("states"); // one per idle count

    // Images may still be joined by others, so they must stay the same for a while. Idle 0 is the
    // first look, and idle 2 the third equal one, which ends the wait.
    QTest::newRow("new images settle on the third equal look")
        << u"{\"images\": [\"a\"]}"_qs << QList<int>{0, 1, 2, 7}
        << QList<PageState>{PageState::Working, PageState::Working, PageState::Finished, PageState::Finished};
    // With image_done set there is nothing left to settle, so idle 0 is already enough.
    QTest::newRow("the finished mark settles new images at once")
        << u"{\"images\": [\"a\"], \"image_done\": true}"_qs << QList<int>{0, 2}
        << QList<PageState>{PageState::Finished, PageState::Finished};
    // A pending sign outranks the finished mark: the same images that finish at once in the row
    // above must wait here.
    QTest::newRow("the finished mark waits for ChatGPT to stop")
        << u"{\"images\": [\"a\"], \"image_done\": true, \"pending\": true}"_qs << QList<int>{0}
        << QList<PageState>{PageState::Working};
    QTest::newRow("the finished mark without an image is no outcome")
        << u"{\"image_done\": true}"_qs << QList<int>{0, 9}
        << QList<PageState>{PageState::Working, PageState::Working};
    // While ChatGPT is generating, no idle count is high enough to finish, not even 9.
    QTest::newRow("images while generating")
        << u"{\"images\": [\"a\"], \"generating\": true}"_qs << QList<int>{0, 2, 9}
        << QList<PageState>{PageState::Working, PageState::Working, PageState::Working};
    QTest::newRow("images while pending") << u"{\"images\": [\"a\"], \"pending\": true}"_qs << QList<int>{5}
                                          << QList<PageState>{PageState::Working};
    // A limit in an alert is final at once and does not wait for generating to end.
    QTest::newRow("limit alert while generating")
        << u"{\"generating\": true, \"alert_text\": \"You've hit your image limit.\"}"_qs << QList<int>{0}
        << QList<PageState>{PageState::Limit};
    QTest::newRow("limit alert beats images") << u"{\"images\": [\"a\"], \"alert_text\": \"Rate limit\"}"_qs
                                              << QList<int>{2} << QList<PageState>{PageState::Limit};
    QTest::newRow("error alert at once") << u"{\"alert_text\": \"Network error\"}"_qs << QList<int>{0}
                                         << QList<PageState>{PageState::PageError};
    // The images win over the error but still have to settle: idle 0 gives Working, not PageError,
    // and idle 2 gives Finished.
    QTest::newRow("error alert loses to new images")
        << u"{\"images\": [\"a\"], \"alert_text\": \"Network error\"}"_qs << QList<int>{0, 2}
        << QList<PageState>{PageState::Working, PageState::Finished};
    // A reply may still be growing, so an error in it needs one idle look, whereas the same kind
    // of text in an alert counts at idle 0.
    QTest::newRow("error in reply after one poll")
        << u"{\"reply_text\": \"Something went wrong. Try again.\"}"_qs << QList<int>{0, 1}
        << QList<PageState>{PageState::Working, PageState::PageError};
    // The doubled backslash leaves \n for the JSON parser, so the reply has two lines and the
    // error stands in the first.
    QTest::newRow("failed image in reply")
        << u"{\"reply_text\": \"Image generation failed\\nTry again\"}"_qs << QList<int>{0, 1, 5}
        << QList<PageState>{PageState::Working, PageState::PageError, PageState::PageError};
    QTest::newRow("error when generating in reply")
        << u"{\"reply_text\": \"We experienced an error when generating images.\"}"_qs << QList<int>{5}
        << QList<PageState>{PageState::PageError};
    QTest::newRow("high demand in reply")
        << u"{\"reply_text\": \"We're experiencing high demand. Please try again later.\"}"_qs
        << QList<int>{5} << QList<PageState>{PageState::PageError};
    QTest::newRow("limit in reply after one poll")
        << u"{\"reply_text\": \"Too many requests\"}"_qs << QList<int>{0, 1}
        << QList<PageState>{PageState::Working, PageState::Limit};
    // A reply that is neither limit nor error is given longest, since an image may still follow:
    // idle 4 is Working, idle 5 is TextOnly.
    QTest::newRow("plain reply after five polls")
        << u"{\"reply_text\": \"I can't make that.\"}"_qs << QList<int>{0, 1, 4, 5, 6}
        << QList<PageState>{PageState::Working, PageState::Working, PageState::Working, PageState::TextOnly,
                            PageState::TextOnly};
    // An alert without limit or error words never ends the wait by itself, unlike a plain reply.
    QTest::newRow("plain alert is no outcome")
        << u"{\"alert_text\": \"Saved to your library\"}"_qs << QList<int>{0, 9}
        << QList<PageState>{PageState::Working, PageState::Working};
    // The login address is judged before the alert, so the limit text is not reported.
    QTest::newRow("signed out beats limit")
        << u"{\"url\": \"https://x/login\", \"alert_text\": \"rate limit\"}"_qs << QList<int>{0}
        << QList<PageState>{PageState::LoggedOut};
}

// The two lists run in parallel: states[i] is expected for idle[i], so a row needs as many states
// as counts.
void TestPageSelectors::classify_rules() {
    QFETCH(QString, json);
    QFETCH(QList<int>, idle);
    QFETCH(QList<PageState>, states);
    const PageSnapshot snap = snapshot_from(Json::parse(json.toStdString()));
    for (qsizetype i = 0; i < idle.size(); ++i)
        QCOMPARE(classify(snap, idle[i]), states[i]);
}

void TestPageSelectors::limit_and_error_texts() {
    PageSnapshot snap;
    snap.alert_text = u"Saved"_qs;
    snap.reply_text = LIMIT_ALERT;
    QCOMPARE(limit_text(snap), LIMIT_ALERT); // a plain alert gives way to the reply
    // The limit text in the reply must not be reported as an error too.
    QCOMPARE(error_text(snap), QString());
    snap.alert_text = u"Rate limit reached"_qs;
    QCOMPARE(limit_text(snap), u"Rate limit reached"_qs);
    snap.alert_text = u"An error occurred\nDetails"_qs;
    snap.reply_text = u"Error generating image"_qs;
    // When both texts report an error the alert is used, and it comes back whole, with its second
    // line.
    QCOMPARE(error_text(snap), u"An error occurred\nDetails"_qs);
    snap.alert_text.clear();
    QCOMPARE(error_text(snap), u"Error generating image"_qs);
}

void TestPageSelectors::language_notice_names_the_language_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("named"); // "": no notice
    QTest::newRow("untold") << QString() << QString();
    QTest::newRow("en") << u"en"_qs << QString();
    QTest::newRow("en-US") << u"en-US"_qs << QString();
    // The language code is compared without regard to case, so this is English and gives no
    // notice.
    QTest::newRow("EN-gb") << u"EN-gb"_qs << QString();
    QTest::newRow("es") << u"es"_qs << u"Spanish"_qs;
    // Only the part before the hyphen chooses the name; the region or script after it is dropped.
    QTest::newRow("es-419") << u"es-419"_qs << u"Spanish"_qs;
    QTest::newRow("zh-Hans") << u"zh-Hans"_qs << u"Chinese"_qs;
    // A code without a known name is shown as it is, so the user still gets a notice.
    QTest::newRow("unknown code") << u"xx"_qs << u"xx"_qs;
}

void TestPageSelectors::language_notice_names_the_language() {
    QFETCH(QString, lang);
    QFETCH(QString, named);
    const QString notice = language_notice(lang);
    if (named.isEmpty()) {
        QCOMPARE(notice, QString());
        return;
    }
    // The comma and space after the name prove that nothing is added to it. On failure the whole
    // notice is printed.
    QVERIFY2(notice.startsWith(u"ChatGPT's page is in "_qs + named + u", "_qs), qPrintable(notice));
    QVERIFY(notice.contains(u"English only"_qs));
}

void TestPageSelectors::popup_control_rules_data() {
    QTest::addColumn<bool>("close");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("expected"); // the JSON of the control, or "" for none
    // A close control is preferred even though "Not now" would match as well.
    QTest::newRow("close control wins") << true << QStringList{u"Not now"_qs} << u"{\"close\":true}"_qs;
    // "Upgrade" is skipped, and of the two names that match, the earlier one in the page's order
    // is taken. The spaces around it are ignored for the match but stay in the result.
    QTest::newRow("first matching name, spaces kept")
        << false << QStringList{u"Upgrade"_qs, u" Not now "_qs, u"OK"_qs} << u"{\"name\":\" Not now \"}"_qs;
    QTest::newRow("ok") << false << QStringList{u"OK"_qs} << u"{\"name\":\"OK\"}"_qs;
    // Case does not matter for the match, and the name comes back as the page wrote it.
    QTest::newRow("got it in capitals") << false << QStringList{u"GOT IT"_qs} << u"{\"name\":\"GOT IT\"}"_qs;
    // The whole name has to match, so an added exclamation mark rules it out.
    QTest::newRow("okay with a mark") << false << QStringList{u"Okay!"_qs} << QString();
    // Spaces are forgiven around a name but not inside it: two in a row no longer match "Not now".
    QTest::newRow("two spaces inside") << false << QStringList{u"Not  now"_qs} << QString();
    // White space is the program's one White_Space set here too: a no-break or em space around the name
    // counts, a Mongolian vowel separator (which PCRE2's own \s takes) does not.
    QTest::newRow("no-break and em spaces around")
        << false << QStringList{u"\u00a0Got it\u2003"_qs} << u"{\"name\":\"\u00a0Got it\u2003\"}"_qs;
    QTest::newRow("ideographic space before")
        << false << QStringList{u"\u3000Close"_qs} << u"{\"name\":\"\u3000Close\"}"_qs;
    QTest::newRow("mongolian vowel separator") << false << QStringList{u"\u180eOK"_qs} << QString();
    QTest::newRow("upgrade only") << false << QStringList{u"Upgrade"_qs} << QString();
    QTest::newRow("nothing") << false << QStringList() << QString();
}

void TestPageSelectors::popup_control_rules() {
    QFETCH(bool, close);
    QFETCH(QStringList, buttons);
    QFETCH(QString, expected);
    PageSnapshot snap;
    snap.dialog = true;
    snap.dialog_close = close;
    snap.dialog_buttons = buttons;
    const auto control = popup_control(snap);
    // dump writes compact JSON without spaces and leaves characters beyond ASCII unescaped, which
    // is why the expected strings contain them directly. No control at all compares as an empty
    // string.
    QCOMPARE(control ? QString::fromStdString(control->dump()) : QString(), expected);
}

// Two snapshots with equal signatures count as unchanged. The message count, the address and the
// dialog flag may differ without effect, but the images and the pending flag may not.
void TestPageSelectors::signature_ignores_other_fields() {
    PageSnapshot a = snap_of(R"({"reply_text": "r", "images": ["1", "2"], "alert_text": "x"})");
    PageSnapshot b = a;
    b.user_count = 4;
    b.url = u"https://elsewhere"_qs;
    b.dialog = true;
    QVERIFY(a.signature() == b.signature());
    b.images = QStringList{u"2"_qs, u"1"_qs};
    QVERIFY(!(a.signature() == b.signature())); // order counts
    // Copying a again undoes the earlier changes, so pending is the only difference left to
    // explain the result.
    b = a;
    b.pending = true;
    QVERIFY(!(a.signature() == b.signature()));
    QVERIFY(a.signature().describe().contains(u"\"images\":[\"1\",\"2\"]"));
}

// Queued signals between threads carry their arguments as Qt meta-types, so the result must
// survive a trip through QVariant. The test does this in one thread.
void TestPageSelectors::check_result_crosses_threads() {
    const CheckResult result{std::nullopt, false, CHECK_UNKNOWN};
    const QVariant carried = QVariant::fromValue(result);
    QCOMPARE(carried.value<CheckResult>(), result);
    // An unknown login must stay empty and not turn into false, which would mean logged out.
    QVERIFY(!carried.value<CheckResult>().logged_in.has_value());
}

// As in the other test program, QCoreApplication is enough, and the moc output has to be included
// after the class.
QTEST_GUILESS_MAIN(TestPageSelectors)
#include "tst_page_selectors.moc"
