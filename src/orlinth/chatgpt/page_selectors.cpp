/*
 * Turns the JSON a helper look reports into a typed snapshot and reads that snapshot by fixed
 * rules. snapshot_from builds the snapshot; page_state judges it before a prompt is sent and
 * classify afterwards, both sharing the logged_out test. Once classify has settled on a limit or
 * an error, limit_text or error_text picks out the words that decided it, and popup_control
 * chooses what may be pressed on a dialog. The functions keep nothing between calls and share only
 * constant patterns, so the caller has to count the unchanged looks that classify needs.
 */
#include "orlinth/chatgpt/page_selectors.h"

#include "orlinth/base/unicode.h"
#include "orlinth/chatgpt/limits.h"

#include <QLocale>

namespace orlinth {

namespace {

constexpr auto CASELESS = QRegularExpression::CaseInsensitiveOption;

// The value must already be known to be a string: get_ref throws on any other type, so callers
// test is_string first.
QString text_of(const Json& value) {
    return from_utf8(value.get_ref<const std::string&>());
}

Json list_json(const QStringList& list) {
    Json array = Json::array();
    for (const QString& entry : list)
        array.push_back(entry.toStdString());
    return array;
}

// Members of the wrong type keep the field's default: a helper always sends the documented types, and a
// guess at a conversion would only hide a helper that reports nonsense.
void read(const Json& data, const char* name, QString& field) {
    if (const auto it = data.find(name); it != data.end() && it->is_string())
        field = text_of(*it);
}

void read(const Json& data, const char* name, bool& field) {
    if (const auto it = data.find(name); it != data.end() && it->is_boolean())
        field = it->get<bool>();
}

// A number written with a fraction, even 3.0, is not an integer to the JSON library and leaves the
// field as it was.
void read(const Json& data, const char* name, qint64& field) {
    if (const auto it = data.find(name); it != data.end() && it->is_number_integer())
        field = it->get<qint64>();
}

void read(const Json& data, const char* name, QStringList& field) {
    const auto it = data.find(name);
    if (it == data.end() || !it->is_array())
        return;
    // Entries that are not strings are dropped and the rest keep their order. An empty array does
    // replace the field, unlike a missing one.
    QStringList list;
    for (const Json& entry : *it) {
        if (entry.is_string())
            list.append(text_of(entry));
    }
    field = list;
}

} // namespace

// Anchored at both ends so that a longer label is not pressed by mistake: " Close " matches,
// "Close account" does not.
const QRegularExpression DISMISS_RE = unicode_re(
    QStringLiteral(R"(^\s*(close|dismiss|not now|maybe later|no thanks|skip|got it|ok|okay)\s*$)"), CASELESS);
// Unanchored, so one of these phrases anywhere in a longer alert or reply is enough.
const QRegularExpression ERROR_RE =
    unicode_re(QStringLiteral("something went wrong|network error|an error occurred|error generating"
                              "|image generation failed|error when generating|high demand"),
               CASELESS);
// The word boundary lets "/login?next=x" match but not "/logins".
const QRegularExpression LOGIN_URL_RE =
    unicode_re(QStringLiteral(R"(auth\.openai\.com|/auth/|/log-?in\b)"), CASELESS);
const QRegularExpression TAB_GONE_RE = unicode_re(QStringLiteral("tab isn't open|tab was closed"), CASELESS);
const QRegularExpression NOT_LOADED_RE = unicode_re(QStringLiteral("didn't load"), CASELESS);

Json sel_json() {
    Json sel = Json::object();
    for (const auto& entry : SEL)
        sel[entry.name] = entry.css;
    return sel;
}

QString PageSignature::describe() const {
    const Json values = {{"reply_text", reply_text.toStdString()},
                         {"images", list_json(images)},
                         {"generating", generating},
                         {"pending", pending},
                         {"alert_text", alert_text.toStdString()}};
    // An indent of -1 keeps the object on one line, and the replace handler substitutes invalid
    // UTF-8 where dump would otherwise throw.
    return QString::fromStdString(values.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Fields left out here, such as composer_text and image_done, can change without making two looks
// count as different.
PageSignature PageSnapshot::signature() const {
    return {reply_text, images, generating, pending, alert_text};
}

Json PageSnapshot::to_json() const {
    return {{"url", url.toStdString()},
            {"logged_in", logged_in},
            {"login_screen", login_screen},
            {"verification", verification},
            {"dialog", dialog},
            {"prompt_box", prompt_box},
            {"composer_text", composer_text.toStdString()},
            {"generating", generating},
            {"pending", pending},
            {"user_count", user_count},
            {"assistant_count", assistant_count},
            {"reply_text", reply_text.toStdString()},
            {"images", list_json(images)},
            {"alert_text", alert_text.toStdString()},
            {"dialog_buttons", list_json(dialog_buttons)},
            {"dialog_close", dialog_close},
            {"lang", lang.toStdString()},
            {"image_done", image_done},
            {"image_choice", image_choice}};
}

PageSnapshot snapshot_from(const Json& data) {
    PageSnapshot snap;
    if (!data.is_object())
        return snap;
    read(data, "url", snap.url);
    read(data, "logged_in", snap.logged_in);
    read(data, "login_screen", snap.login_screen);
    read(data, "verification", snap.verification);
    read(data, "dialog", snap.dialog);
    read(data, "prompt_box", snap.prompt_box);
    read(data, "composer_text", snap.composer_text);
    read(data, "generating", snap.generating);
    read(data, "pending", snap.pending);
    read(data, "user_count", snap.user_count);
    read(data, "assistant_count", snap.assistant_count);
    read(data, "reply_text", snap.reply_text);
    read(data, "images", snap.images);
    read(data, "alert_text", snap.alert_text);
    read(data, "dialog_buttons", snap.dialog_buttons);
    read(data, "dialog_close", snap.dialog_close);
    read(data, "lang", snap.lang);
    read(data, "image_done", snap.image_done);
    read(data, "image_choice", snap.image_choice);
    return snap;
}

bool logged_out(const PageSnapshot& snap) {
    return snap.login_screen || LOGIN_URL_RE.match(snap.url).hasMatch();
}

// The order decides when several things show at once: a dialog over a usable prompt box gives
// Dialog, not Ready. A prompt box without the logged-in mark is still Loading.
PageState page_state(const PageSnapshot& snap) {
    if (snap.verification)
        return PageState::Verification;
    if (logged_out(snap))
        return PageState::LoggedOut;
    if (snap.dialog)
        return PageState::Dialog;
    if (snap.prompt_box && snap.logged_in)
        return PageState::Ready;
    return PageState::Loading;
}

PageState classify(const PageSnapshot& snap, int idle_polls) {
    if (snap.verification)
        return PageState::Verification;
    if (logged_out(snap))
        return PageState::LoggedOut;
    // A limit notice counts at once, even while ChatGPT still seems busy.
    if (is_limit_message(snap.alert_text))
        return PageState::Limit;
    // Tested before the images, so an image that is already there does not finish the answer while
    // ChatGPT is busy.
    if (snap.generating || snap.pending)
        return PageState::Working;
    // With one new image and no finished mark, idle_polls of 0 and 1 give Working and 2 gives
    // Finished; with image_done set, 0 is enough. Because this returns either way, an error text
    // beside a new image is not reported as PageError.
    if (!snap.images.isEmpty())
        return idle_polls >= IDLE_POLLS_FOR_IMAGE || snap.image_done ? PageState::Finished
                                                                     : PageState::Working;
    if (ERROR_RE.match(snap.alert_text).hasMatch())
        return PageState::PageError;
    // Texts in the reply count only once it has stayed the same for a poll: it may still be streaming.
    if (idle_polls < 1)
        return PageState::Working;
    if (is_limit_message(snap.reply_text))
        return PageState::Limit;
    if (ERROR_RE.match(snap.reply_text).hasMatch())
        return PageState::PageError;
    // A plain reply waits for five unchanged looks, as an image may still follow it. An empty
    // reply without images stays Working however high idle_polls climbs, so the caller needs its
    // own time limit.
    if (!snap.reply_text.isEmpty() && idle_polls >= IDLE_POLLS_FOR_REPLY)
        return PageState::TextOnly;
    return PageState::Working;
}

// Alert before reply, as in classify: it reaches the reply only after the alert has failed the
// same test, so this order returns the text that decided. Idle looks are not considered here, so a
// match alone does not mean that classify said Limit.
QString limit_text(const PageSnapshot& snap) {
    if (is_limit_message(snap.alert_text))
        return snap.alert_text;
    if (is_limit_message(snap.reply_text))
        return snap.reply_text;
    return {};
}

QString error_text(const PageSnapshot& snap) {
    if (ERROR_RE.match(snap.alert_text).hasMatch())
        return snap.alert_text;
    if (ERROR_RE.match(snap.reply_text).hasMatch())
        return snap.reply_text;
    return {};
}

QString language_notice(const QString& lang) {
    const QString code = lang.trimmed();
    // Only the part before the first hyphen is compared, so "en-US" and "EN" both count as English
    // and give no notice.
    if (code.isEmpty() || code.section(u'-', 0, 0).compare(u"en", Qt::CaseInsensitive) == 0)
        return {};
    const QLocale locale(code);
    // QLocale falls back to the C locale for a code it does not know; the raw code is then shown
    // in place of a name. "es" becomes "Spanish".
    const QString name =
        locale.language() == QLocale::C ? code : QLocale::languageToString(locale.language());
    return QStringLiteral("ChatGPT's page is in %1, and Orlinth reads ChatGPT's limit and error messages in "
                          "English only. In ChatGPT, open Settings, General, Language and choose English.")
        .arg(name);
}

// A close control wins over any named button. Otherwise the first name in the list that DISMISS_RE
// accepts is taken, so "Upgrade" followed by "Maybe later" gives "Maybe later". The name is passed
// on as reported, with its white space and case.
std::optional<Json> popup_control(const PageSnapshot& snap) {
    if (snap.dialog_close)
        return Json{{"close", true}};
    for (const QString& name : snap.dialog_buttons) {
        if (DISMISS_RE.match(name).hasMatch())
            return Json{{"name", name.toStdString()}};
    }
    return std::nullopt;
}

} // namespace orlinth
