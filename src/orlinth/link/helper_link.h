#pragma once
// The program's end of the link to the Chrome helper: a WebSocket server on 127.0.0.1 that accepts the
// helper alone, one connection at a time, greets it with `hello`, keeps it alive with pings, and turns
// request and reply into blocking calls that any thread can make. It lives on the main thread.
//
// Any program of any user on the PC can reach a loopback port, so the helper is whoever proves the link
// key (link_key.h) in the one round trip of hello: the program's MAC in the hello, the helper's in its
// answer. Until that answer, nothing from the other end is parsed but the answer, nothing it sends is kept,
// and nothing larger than a small message is taken; any answer but a proof ends the connection.

#include "orlinth/link/helper_calls.h"
#include "orlinth/link/helper_files.h"
#include "orlinth/link/link_state.h"
#include "orlinth/platform/peer_user.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class QThread;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace orlinth {

inline constexpr quint16 PORT = 47816;
inline constexpr int PROTOCOL = 1;
inline constexpr int PING_S = 20;
inline const QMap<QString, double> TIMEOUTS{{QStringLiteral("open_chat"), 60.0},
                                            {QStringLiteral("fetch"), 60.0}};
inline constexpr double DEFAULT_TIMEOUT_S = 10.0;
// A connection whose hello has no answer by then is closed, so that it can't hold the one place; the
// genuine helper answers within milliseconds.
inline constexpr int HELLO_TIMEOUT_S = 3;
// The reason of the close that turns a helper away after its hello, so that it does not come straight back.
inline const QString RELOAD_REASON = QStringLiteral("Reload");
// The largest message taken from the helper: a 20 MB image as Base64 with room for its reply around it.
// A larger one makes the socket close itself (1009), which fails the waiting call with LinkLost.
inline constexpr qint64 MAX_MESSAGE_BYTES = 28 * 1024 * 1024;
// Only the answers to fetch (an image) and inspect (a whole page) may be larger than this; any other
// message above it closes the connection. Before the link is proven the socket takes nothing larger.
inline constexpr qint64 MAX_SMALL_MESSAGE_BYTES = 512 * 1024;
// Events not yet taken beyond this many push out the oldest.
inline constexpr int MAX_EVENTS = 256;

class HelperLink : public QObject, public HelperCalls {
    Q_OBJECT

public:
    // `hello` holds the handshake's arguments ("sel", "images_url", "home_url"); "protocol" is added after
    // them, and each connection's "nonce" and "auth" after that. `key` is the link key's bytes; without one
    // (it couldn't be read or made) every connection is refused. Port 0 lets the system pick one.
    // `expected_version` is the installed helper's; empty when there is none (its files are missing), and
    // then every helper that says hello is told to reload. `ping_ms` is the keep-alive period and
    // `hello_timeout_ms` the time a connection has to prove the key; only tests shorten them.
    explicit HelperLink(Json hello, QByteArray key, quint16 port = PORT, QString helper_id = HELPER_ID,
                        QString expected_version = {}, QObject* parent = nullptr, int ping_ms = PING_S * 1000,
                        int hello_timeout_ms = HELLO_TIMEOUT_S * 1000);
    ~HelperLink() override;

    LinkState state() const;
    bool linked() const;
    // The port listened on while listening, else the configured one.
    quint16 port() const;
    std::optional<QString> expected_version() const { return m_expected_version; }

    // Starts listening on 127.0.0.1. False, with the state PortInUse, when the port is taken.
    bool listen();
    // Closes the connection normally and stops listening.
    void close();
    // Who is at the other end of each new connection; judge_peer_user unless a test puts in its own.
    void set_peer_judge(PeerJudge judge);

    Json call(const QString& cmd, const Json& args = Json::object(),
              std::optional<double> timeout_s = std::nullopt) override;
    void cancel_calls() override;
    QStringList take_events() override;

Q_SIGNALS:
    void state_changed(orlinth::LinkState state);

private:
    // One request on its way, shared by the thread that waits for it and the link that sends and finishes it.
    struct PendingCall;
    using CallPtr = std::shared_ptr<PendingCall>;

    void _set_state(LinkState state);
    std::optional<QString> _peer_refusal(const QWebSocket& socket);
    void _on_new_connection();
    void _on_hello(PendingCall& call);
    void _on_ping_timer();
    void _on_text(const QString& text);
    void _drop(QWebSocket* socket);
    void _start(const CallPtr& call, bool handshake);
    void _on_hello_timeout();
    bool _take_message(const QString& text);
    void _refuse(QWebSocket* socket, const QString& why);
    void _give_way(QWebSocket* unproven);
    void _turn_away(const QString& problem);
    void _close_for(const QString& why);
    void _cancel_waiting();

    Json m_hello;
    QByteArray m_key;
    quint16 m_port;
    QString m_expected_origin;
    std::optional<QString> m_expected_version;
    QThread* m_owner;

    std::mutex m_mutex; // the pending map, the waiting calls, the ids, the cancelled flags and the events
    std::map<qint64, CallPtr> m_pending;
    std::set<CallPtr> m_waiting; // every call inside call(), sent or not yet
    bool m_calls_cancelled = false;
    qint64 m_next_id = 1;
    QStringList m_events;

    QWebSocket* m_socket = nullptr;
    QByteArray m_helper_nonce;  // from the held socket's address
    QByteArray m_program_nonce; // sent in its hello
    CallPtr m_hello_call;       // the held socket's hello, until it is answered
    CallPtr m_ping;
    bool m_events_dropped = false;                        // since the events were last taken
    std::map<QString, std::pair<qint64, int>> m_refusals; // origin: when last logged, refused since
    std::atomic<LinkState> m_state{LinkState::NotLinked};
    QWebSocketServer* m_server;
    QTimer* m_ping_timer;
    QTimer* m_hello_timer;
    PeerJudge m_peer_judge = judge_peer_user;
    bool m_peer_unchecked_logged = false; // that this system can't tell a connection's user
};

// Private to this module; declared here for its fuzz test.
namespace detail {

// What one text message from the helper holds, as the link reads it.
struct HelperMessage {
    enum class Kind {
        Ignored,    // JSON but not an object, or a reply without an integer id
        Event,      // an object with an "event" member
        Reply,      // an object with an integer "id"
        Unreadable, // not JSON, or nested too deep; its call, if the text shows one, fails at once
    };
    Kind kind = Kind::Ignored;
    QString event;            // Event: its name
    std::optional<qint64> id; // Reply: its id; Unreadable: the id the text shows, if any
    Json reply;               // Reply: the whole message
};
HelperMessage _read_message(const QString& text);

} // namespace detail

} // namespace orlinth
