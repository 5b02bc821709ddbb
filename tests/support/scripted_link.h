#pragma once
// A stand-in for the helper link that answers the driver's calls from a script: per command, a queue of
// replies whose last one repeats, with link errors and helper events where a test wants them. It records
// every call, so a test can tell what the driver asked for and in what order.

#include "orlinth/chatgpt/page_selectors.h"
#include "orlinth/link/helper_calls.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace orlinth::testing {

// One answer to one call: a result, or a link error to raise. `events` arrive while the call is under way,
// so the driver finds them when it takes events after the call.
struct Reply {
    enum class Kind { Result, HelperFailure, Timeout, NotLinked, LinkLost, Cancelled };
    Kind kind = Kind::Result;
    Json result;
    QString error_text; // of a HelperError
    QString error_code; // of a HelperError, "" for none
    QStringList events;

    static Reply ok(Json result = nullptr);
    static Reply look(const PageSnapshot& snap);
    static Reply helper_error(const QString& text, const QString& code = {});
    static Reply timeout();
    static Reply not_linked();
    static Reply link_lost();
    // The call ends as cancel_calls() ends a waiting call.
    static Reply cancelled();
    // A `fetch` answer holding `bytes` as Base64.
    static Reply image(const QByteArray& bytes);
    Reply with_events(QStringList names) const;
};

class ScriptedLink : public HelperCalls {
public:
    ScriptedLink();

    struct Call {
        QString cmd;
        Json args;
        qint64 at_ms = 0; // when the call came, from the link's making
    };

    // Appends replies for `cmd`. Each call takes the next one; the last one then answers every later call.
    // A command without a script answers null.
    ScriptedLink& on(const QString& cmd, const QList<Reply>& replies);
    // Forgets what is left of `cmd`'s script.
    ScriptedLink& clear(const QString& cmd);
    // A fixed answer for `fetch` of one address, ahead of the "fetch" queue.
    ScriptedLink& on_fetch(const QString& src, const Reply& reply);
    // Events that are already waiting before the next call.
    void push_events(const QStringList& names);
    // Called at the start of every call, with the command and how many calls of it came before (a test sets
    // the cancel flag from here, or changes the script).
    std::function<void(const QString& cmd, int index)> before_call;

    Json call(const QString& cmd, const Json& args = Json::object(),
              std::optional<double> timeout_s = std::nullopt) override;
    // Only counted: a test scripts what the waiting call then raises with Reply::cancelled().
    void cancel_calls() override;
    QStringList take_events() override;

    int cancels() const;
    QList<Call> calls() const;
    // The commands in call order.
    QStringList commands() const;
    int count(const QString& cmd) const;

private:
    int count_locked(const QString& cmd) const;

    mutable std::mutex m_mutex;
    QMap<QString, QList<Reply>> m_replies;
    QMap<QString, Reply> m_fetches;
    QStringList m_events;
    QList<Call> m_calls;
    int m_cancels = 0;
    QElapsedTimer m_clock;
};

// Image file bytes: the signatures the driver accepts, padded to a few dozen bytes, and a BMP, which it
// refuses.
QByteArray png_image(char fill = 'p');
QByteArray jpeg_image(char fill = 'j');
QByteArray webp_image();
QByteArray gif_image();
QByteArray bmp_image();

} // namespace orlinth::testing
