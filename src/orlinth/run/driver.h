#pragma once
// What the worker thread asks of whatever works ChatGPT's page: the images for a prompt, and the page
// check. The ChatGPT driver is the program's one; tests give the worker a fake.

#include "orlinth/run/generator.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace orlinth {

// The outcome of the page check; `message` is what the window shows.
struct CheckResult {
    std::optional<bool> logged_in; // none: the page told neither
    bool prompt_box = false;
    QString message;

    bool operator==(const CheckResult&) const = default;
};

// What the worker thread asks of a driver besides `generate`.
class Driver : public Generator {
public:
    // Whether ChatGPT is signed in and the prompt box is there. Sends nothing, presses nothing, and always
    // closes the tab afterwards.
    virtual CheckResult check_page() = 0;
    // Puts the ChatGPT tab in front of the user; failures are only logged.
    virtual void bring_to_front() = 0;
    // Closes the ChatGPT tab; failures are only logged. The next operation opens a fresh one.
    virtual void close() = 0;
    // Any thread, at quit: the helper call the driver waits on ends at once, so that what it was doing ends
    // as a Stop ends it (Cancelled), and every later call (closing the tab) waits only briefly.
    virtual void cancel_calls() = 0;
    // Deletes the temporary images folder; the driver's last call.
    virtual void shutdown() = 0;
};

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::CheckResult)
