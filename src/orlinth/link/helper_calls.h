#pragma once
// What the ChatGPT driver needs of the helper link: blocking calls and the events the helper sent unasked.
// `HelperLink` is the program's one implementation; tests hand the driver a scripted stand-in.

#include "orlinth/base/errors.h"
#include "orlinth/base/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orlinth {

// The ways a call can fail; each carries one English sentence.
class LinkError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "LinkError"; }
};

// A call was made, or reached the socket, while no helper was linked.
class NotLinked : public LinkError {
public:
    NotLinked();
    const char* type_name() const noexcept override { return "NotLinked"; }
};

// The socket went away while the call waited for its reply.
class LinkLost : public LinkError {
public:
    LinkLost();
    const char* type_name() const noexcept override { return "LinkLost"; }
};

// No reply within the call's timeout.
class CallTimeout : public LinkError {
public:
    CallTimeout(const QString& cmd, double timeout_s);
    const char* type_name() const noexcept override { return "CallTimeout"; }
};

// The helper replied with "ok" not true. `code` says what failed ("tab_gone", "not_loaded", "not_chatgpt",
// "not_on_page", "not_linked"), so that no one need read the English text; "" from a helper that gave none.
class HelperError : public LinkError {
public:
    explicit HelperError(const QString& text, QString code = {});
    const char* type_name() const noexcept override { return "HelperError"; }
    const QString& code() const noexcept { return m_code; }

private:
    QString m_code;
};

// The call was given up because Orlinth is closing (cancel_calls).
class CallCancelled : public LinkError {
public:
    explicit CallCancelled(const QString& cmd);
    const char* type_name() const noexcept override { return "CallCancelled"; }
};

// Once calls are cancelled, no call waits longer than this: time enough for the helper to close its tab,
// short enough that closing Orlinth isn't held up by a helper that doesn't answer.
inline constexpr double CANCELLED_TIMEOUT_S = 2.0;

class HelperCalls {
public:
    virtual ~HelperCalls() = default;
    // Sends `cmd` and blocks until its reply's "result" (null when absent), the timeout or the loss of the
    // link. Without `timeout_s` the command's own timeout applies. Raises one of the LinkError kinds.
    virtual Json call(const QString& cmd, const Json& args = Json::object(),
                      std::optional<double> timeout_s = std::nullopt) = 0;
    // Any thread; for quitting, and for good. The calls waiting now end at once with CallCancelled (a request
    // not yet sent is never sent, a late reply is ignored), and later calls wait at most CANCELLED_TIMEOUT_S.
    virtual void cancel_calls() = 0;
    // Every event name received and not yet taken, oldest first; the list is then empty.
    virtual QStringList take_events() = 0;
};

} // namespace orlinth
