#pragma once
// Everything the program knows about the look of ChatGPT's Images page: the CSS selectors the Chrome helper
// finds things with, the snapshot a `look` reports, and the pure rules that read a snapshot. When ChatGPT
// changes its page, the selector table below is what changes.

#include "orlinth/base/json.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace orlinth {

struct Selector {
    const char* name;
    const char* css; // a selector list: any of its comma-separated selectors may match
};

// Sent to the helper with `hello`, as a JSON object in this order (see `sel_json`). ChatGPT shows accounts
// one of two layouts at a time, and its labels in the user's language: each entry names the test ids and
// structure of both layouts first, and English labels only where nothing else marks the thing.
inline constexpr std::array<Selector, 18> SEL{{
    // The helper takes the first of these that is visible and not inside a turn.
    {"prompt_box",
     R"(#prompt-textarea, form[data-chatgpt-composer] [contenteditable="true"][role="textbox"], )"
     R"([data-composer-markdown][contenteditable="true"][role="textbox"], )"
     R"(.ProseMirror[contenteditable="true"])"},
    // The helper never presses one of these that is also a stop control.
    {"send_button", R"([data-testid="send-button"], #composer-submit-button, )"
                    R"(form[data-chatgpt-composer] button[type="submit"], button[aria-label="Send"])"},
    {"stop_button", R"([data-testid="stop-button"], button[aria-label="Stop"], )"
                    R"(form[data-chatgpt-composer] button[type="submit"][aria-label^="Stop"])"},
    {"user_message", R"([data-message-author-role="user"], [data-user-message-bubble])"},
    {"assistant_message",
     R"([data-message-author-role="assistant"], [data-chatgpt-search-unit-key$=":assistant"])"},
    // The newer layout's heading inside an assistant unit ("ChatGPT said:"), which is no part of the reply.
    {"role_heading", R"([data-conversation-role])"},
    {"turn", R"([data-testid^="conversation-turn-"], [data-turn-key])"},
    // Found by address as well as by the alt text, which is translated; the helper keeps only those of the
    // answer whose address is on ChatGPT's own image hosts.
    {"final_image", R"(img[alt^="Generated image"], img[src*="/backend-api/estuary/content"], )"
                    R"(img[src*=".oaiusercontent.com/"])"},
    // Shown in a turn only once its image is complete.
    {"image_done", R"([data-testid="good-image-turn-action-button"])"},
    // Two images offered to choose from.
    {"image_choice", R"([data-testid="image-paragen-multigen"])"},
    // The Images page's gallery of earlier images, which is never part of an answer.
    {"gallery", R"([data-testid="image-gallery-item"])"},
    {"image_pending",
     R"([data-testid="image-gen-loading-game-board"], [data-testid="image-gen-loading-state"])"},
    {"login_marker", R"([data-testid="login-button"])"},
    {"logged_in_marker",
     R"(button[aria-label="Open profile menu"], [data-testid="accounts-profile-button"], )"
     R"([data-testid="profile-button"])"},
    {"verification_marker", R"(iframe[src*="challenges.cloudflare.com"], iframe[src*="arkoselabs"], )"
                            R"(#challenge-form, #challenge-running, .cf-turnstile)"},
    {"dialog", R"([role="dialog"])"},
    {"dialog_close", R"([data-testid="close-button"], button[aria-label="Close"])"},
    {"alert", R"([role="alert"], [data-testid="image-gen-rate-limit-tombstone"])"},
}};

// ChatGPT's Images page, where every prompt starts in a fresh chat, and the site's home page. The page's
// address ends in a slash: without it the site's service worker can interrupt the navigation.
inline const QString IMAGES_URL = QStringLiteral("https://chatgpt.com/images/");
inline const QString HOME_URL = QStringLiteral("https://chatgpt.com/");

// `SEL` as the "sel" argument of `hello`: name to selector list, in the table's order.
Json sel_json();

// The five values that change while ChatGPT works on an answer. Two looks with equal signatures mean that
// the result did not change between them.
struct PageSignature {
    QString reply_text;
    QStringList images;
    bool generating = false;
    bool pending = false;
    QString alert_text;

    bool operator==(const PageSignature&) const = default;
    // For log lines: the five values as one JSON object.
    QString describe() const;
};

// What one `look` reported about the page.
struct PageSnapshot {
    QString url;
    bool logged_in = false;
    bool login_screen = false;
    bool verification = false;
    bool dialog = false;
    bool prompt_box = false;
    QString composer_text;
    bool generating = false;
    bool pending = false;
    qint64 user_count = 0;
    qint64 assistant_count = 0;
    QString reply_text;
    QStringList images; // addresses of the finished images, in page order; each can be fetched
    QString alert_text;
    QStringList dialog_buttons;
    bool dialog_close = false;
    QString lang;              // the page's language, as its document names it ("en-US", "es"); "" untold
    bool image_done = false;   // the answer shows ChatGPT's mark of a finished image
    bool image_choice = false; // the answer offers its images to choose from

    PageSignature signature() const;
    // The nineteen fields in their order, lists as arrays: the "look" of a saved page.
    Json to_json() const;
};

// What a look at the page shows. Before the prompt is sent (`page_state`) the page is Ready, Loading or shows
// a Dialog; after it (`classify`) ChatGPT is Working, Finished, at its Limit, gave a TextOnly reply or showed
// a PageError. Both may find a Verification check or the page LoggedOut.
enum class PageState {
    Ready,
    Loading,
    Dialog,
    Verification,
    LoggedOut,
    Working,
    Finished,
    Limit,
    TextOnly,
    PageError
};

// Unchanged looks in a row before new images count as finished (or none, once the answer shows ChatGPT's
// mark of a finished image), and before a bare reply counts as text only.
inline constexpr int IDLE_POLLS_FOR_IMAGE = 2;
inline constexpr int IDLE_POLLS_FOR_REPLY = 5;
// Pop-ups the driver may try to close while it waits for the page to be ready.
inline constexpr int MAX_DISMISSALS = 3;
// The longest pause between looks while the page loads and while a prompt goes in.
inline constexpr double PAGE_POLL_SECONDS = 0.25;
// The page is as a rule ready, and the prompt taken, within moments, and a look costs the helper a few ms:
// the first looks of those two waits come this soon, and only a wait that goes on past them falls back to
// the page poll.
inline constexpr double QUICK_POLL_SECONDS = 0.05;
inline constexpr int QUICK_LOOKS = 20;
// Further fetches of an image that is on the page but whose download failed.
inline constexpr int DOWNLOAD_RETRIES = 2;
// Characters of a text-only reply kept as the item's note.
inline constexpr int NOTE_LIMIT = 2000;

// Pop-up buttons the driver may press: the whole name, apart from surrounding white space and case.
extern const QRegularExpression DISMISS_RE;
extern const QRegularExpression ERROR_RE;
// Sign-in addresses: ChatGPT's sign-in service, "/auth/", "/login", "/log-in".
extern const QRegularExpression LOGIN_URL_RE;
// Helper error texts that mean the tab is gone, and that a fresh chat did not load: read only when the
// helper's error carries no code ("tab_gone", "not_loaded"), as an older helper's doesn't.
extern const QRegularExpression TAB_GONE_RE;
extern const QRegularExpression NOT_LOADED_RE;

// The driver's reasons (with their NeedsAttention kinds), its one DriverError detail, and the page check's
// messages.
inline const QString LOGIN_REASON = QStringLiteral("ChatGPT is asking you to log in"); // logged_out
inline const QString VERIFY_REASON =
    QStringLiteral("ChatGPT is showing a verification check");                    // verification
inline const QString POPUP_REASON = QStringLiteral("A ChatGPT pop-up needs you"); // unrecognised
inline const QString UNRECOGNISED_REASON =
    QStringLiteral("ChatGPT's page didn't look as expected"); // unrecognised
inline const QString NO_FRESH_CHAT = QStringLiteral("A fresh ChatGPT chat didn't load. Chrome may be asking "
                                                    "\"Leave site?\" in the ChatGPT tab"); // unrecognised
// Named apart from the link state "not linked", which shares the rest of its name.
inline const QString NOT_LINKED_REASON =
    QStringLiteral("The Chrome helper isn't linked. Open Chrome with the Orlinth helper"); // closed
inline const QString LINK_LOST = QStringLiteral("Chrome or the Chrome helper closed");     // closed
inline const QString TAB_CLOSED = QStringLiteral("The ChatGPT tab was closed");            // closed
inline const QString TAB_LEFT = QStringLiteral("The ChatGPT tab went to another site");    // closed
inline const QString NOT_SENT = QStringLiteral("The prompt didn't go in");
inline const QString CHECK_OK =
    QStringLiteral("Logged in, and the prompt box was found. Orlinth fits the page.");
inline const QString CHECK_NO_BOX = QStringLiteral(
    "Logged in, but the prompt box wasn't found. ChatGPT may have changed its page; see the README.");
inline const QString CHECK_LOGGED_OUT =
    QStringLiteral("ChatGPT is logged out in Chrome. Log in there, then check again.");
inline const QString CHECK_VERIFY =
    QStringLiteral("ChatGPT is showing a verification check in Chrome. Finish it there, then check again.");
inline const QString CHECK_UNKNOWN = QStringLiteral(
    "Couldn't tell whether ChatGPT is logged in. ChatGPT may have changed its page; see the README.");
// The note of an item whose answer offered its images to choose from.
inline const QString CHOICE_NOTE =
    QStringLiteral("ChatGPT offered two images to choose from; both are saved");
// The note of an item whose only image ChatGPT took back before it could be saved, when the page said
// nothing.
inline const QString WITHDRAWN_NOTE = QStringLiteral("ChatGPT withdrew the image before it could be saved");

// What the page check and a run say of a page in `lang` (a snapshot's `lang`), or "" for an English page or
// one that doesn't tell. ChatGPT's limit and error messages are read in English only.
QString language_notice(const QString& lang);

// The result of a `look` as a snapshot. Anything but an object gives the all-default snapshot; unknown
// members are ignored, and a member of another type than the field's keeps the field's default.
PageSnapshot snapshot_from(const Json& data);

// Before the prompt is sent: Verification, LoggedOut, Dialog, Ready or Loading.
PageState page_state(const PageSnapshot& snap);

// After the prompt is sent, on a snapshot whose `images` hold only the new images. `idle_polls` counts the
// looks in a row whose signature equalled the one before. Verification, LoggedOut, Limit, Working,
// Finished, PageError or TextOnly.
PageState classify(const PageSnapshot& snap, int idle_polls);

// The text that made a snapshot Limit, or PageError: the alert first, then the reply; "" when neither.
QString limit_text(const PageSnapshot& snap);
QString error_text(const PageSnapshot& snap);

// The arguments for `close_popup` ({"close": true} or {"name": …}), or none when nothing may be pressed.
std::optional<Json> popup_control(const PageSnapshot& snap);

// Signed out: the sign-in screen shows, or the tab is at a sign-in address.
bool logged_out(const PageSnapshot& snap);

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::PageState)
