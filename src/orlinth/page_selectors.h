#pragma once
// Everything the program knows about the look of ChatGPT's Images page: the CSS selectors the Chrome helper
// finds things with, the snapshot a `look` reports, and the pure rules that read a snapshot. When ChatGPT
// changes its page, the selector table below is what changes.

#include "helper_calls.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <tuple>

namespace orlinth {

struct Selector {
    const char* name;
    const char* css; // a selector list: any of its comma-separated selectors may match
};

// Sent to the helper with `hello`, as a JSON object in this order (see `sel_json`).
inline constexpr std::array<Selector, 13> SEL{{
    {"prompt_box", R"(#prompt-textarea, .ProseMirror[contenteditable="true"])"},
    {"send_button", R"(button[aria-label="Send"], form[data-chatgpt-composer] button[type="submit"], )"
                    R"(#composer-submit-button, [data-testid="send-button"])"},
    {"stop_button", R"(button[aria-label="Stop"], [data-testid="stop-button"])"},
    {"user_message", R"([data-user-message-bubble], [data-message-author-role="user"])"},
    {"assistant_message", R"([data-conversation-role="assistant"] ~ [data-chatgpt-search-message-ids], )"
                          R"([data-message-author-role="assistant"])"},
    {"final_image", R"(img[alt^="Generated image"])"},
    {"image_pending", R"([data-testid="image-gen-loading-game-board"])"},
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

// ChatGPT's Images page, where every prompt starts in a fresh chat, and the site's home page.
inline const QString IMAGES_URL = QStringLiteral("https://chatgpt.com/images");
inline const QString HOME_URL = QStringLiteral("https://chatgpt.com/");

// `SEL` as the "sel" argument of `hello`: name to selector list, in the table's order.
Json sel_json();

} // namespace orlinth
