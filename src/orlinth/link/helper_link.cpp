#include "orlinth/link/helper_link.h"

#include "orlinth/base/event.h"
#include "orlinth/base/json_reader.h"
#include "orlinth/base/text.h"
#include "orlinth/base/unicode.h"
#include "orlinth/link/link_key.h"
#include "orlinth/link/reply_payload.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <vector>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_helper_link, "orlinth.helper_link")

namespace {

const QString REFUSED = QStringLiteral("Refused");

// A refusal is logged at most this often for the same reason, so that a web page knocking on the port
// (any page can open a WebSocket to 127.0.0.1) can't fill the log.
constexpr qint64 REFUSAL_LOG_MS = 60 * 1000;
// Reasons remembered for that; beyond them every new one shares a single line.
constexpr std::size_t MAX_REFUSAL_REASONS = 64;

// A large message must name its id this early, so that telling whether anything asked for it costs no
// pass over megabytes; the helper writes the id first.
constexpr qsizetype ID_SCAN_CHARS = 1024;

qint64 now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The id that a message names at its start, without reading the rest.
std::optional<qint64> leading_id(const QString& text) {
    return find_top_level_integer(text.left(ID_SCAN_CHARS).toStdString(), "id");
}

// A JSON value as the text a user or a log reads: a string as itself, anything else as JSON. Values come
// from read_json, so their nesting, and the depth of dump()'s recursion, is bounded.
QString string_or_json(const Json& value) {
    return from_utf8(value.is_string() ? value.get_ref<const std::string&>() : value.dump());
}

// The number 1 and nothing else (true is no number here, unlike in some languages).
bool is_protocol(const Json& value) {
    return value.is_number() && !value.is_boolean() && value.get<double>() == PROTOCOL;
}

// No message of the helper's holds more than a few hundred values; a bound far above that keeps the
// reading of any message, whatever its shape, to a fraction of a second.
constexpr std::size_t MAX_WIRE_VALUES = 100'000;

// Raises JsonError.
Json parse_message(const QString& text) {
    return read_json(text.toStdString(), MAX_WIRE_VALUES);
}

// An image's reply carries megabytes of Base64 that need no parsing: its payload is taken out as it
// stands and only the rest is parsed. Whatever doesn't fit that shape is parsed whole.
Json read_message(const QString& text) {
    if (text.size() >= LARGE_REPLY_CHARS) {
        if (auto cut = cut_reply_payload(text)) {
            try {
                if (Json message = parse_message(cut->rest);
                    message.is_object() && message["result"].is_object()) {
                    message["result"]["data"] = std::move(cut->data);
                    return message;
                }
            } catch (const JsonError&) {
                // The whole message decides below, with the same reader.
            }
        }
    }
    return parse_message(text);
}

} // namespace

// ---- PendingCall ------------------------------------------------------------------------------------

struct HelperLink::PendingCall {
    PendingCall(QString cmd, Json args, std::function<void(PendingCall&)> on_done = {});

    // Stores the outcome, sets the done flag, then runs `on_done`. Only the first finish counts.
    void finish(std::optional<Json> reply, std::exception_ptr error);

    const QString cmd;
    const Json args;
    std::function<void(PendingCall&)> on_done; // runs on the thread that finishes the call
    std::optional<qint64> id;                  // given when the request is sent
    bool cancelled = false;                    // the caller gave up; never send it any more (under the lock)
    std::optional<Json> reply;
    std::exception_ptr error; // NotLinked or LinkLost when no reply came
    Event done;

private:
    std::atomic<bool> m_finished{false};
};

HelperLink::PendingCall::PendingCall(QString cmd_, Json args_, std::function<void(PendingCall&)> on_done_)
    : cmd(std::move(cmd_)), args(args_.is_null() ? Json::object() : std::move(args_)),
      on_done(std::move(on_done_)) {}

void HelperLink::PendingCall::finish(std::optional<Json> reply_, std::exception_ptr error_) {
    if (m_finished.exchange(true))
        return;
    reply = std::move(reply_);
    error = error_;
    done.set();
    if (on_done)
        on_done(*this);
}

// ---- HelperLink -------------------------------------------------------------------------------------

HelperLink::HelperLink(Json hello, QByteArray key, quint16 port, QString helper_id, QString expected_version,
                       QObject* parent, int ping_ms, int hello_timeout_ms)
    : QObject(parent), m_hello(hello.is_object() ? std::move(hello) : Json::object()), m_key(std::move(key)),
      m_port(port), m_expected_origin(QStringLiteral("chrome-extension://") + helper_id),
      m_owner(QThread::currentThread()),
      m_server(new QWebSocketServer(QStringLiteral("Orlinth"), QWebSocketServer::NonSecureMode, this)),
      m_ping_timer(new QTimer(this)), m_hello_timer(new QTimer(this)) {
    qRegisterMetaType<orlinth::LinkState>();
    for (const char* name : {"protocol", "nonce", "auth"})
        m_hello.erase(name);
    m_hello["protocol"] = PROTOCOL;
    if (!expected_version.isEmpty())
        m_expected_version = std::move(expected_version);

    m_ping_timer->setInterval(ping_ms);
    connect(m_ping_timer, &QTimer::timeout, this, &HelperLink::_on_ping_timer);
    m_hello_timer->setSingleShot(true);
    m_hello_timer->setInterval(hello_timeout_ms);
    connect(m_hello_timer, &QTimer::timeout, this, &HelperLink::_on_hello_timeout);
    connect(m_server, &QWebSocketServer::newConnection, this, &HelperLink::_on_new_connection);
}

HelperLink::~HelperLink() {
    close();
}

LinkState HelperLink::state() const {
    return m_state.load();
}

bool HelperLink::linked() const {
    return m_state.load() == LinkState::Linked;
}

quint16 HelperLink::port() const {
    return m_server->isListening() ? m_server->serverPort() : m_port;
}

void HelperLink::_set_state(LinkState state) {
    if (m_state.exchange(state) != state)
        Q_EMIT state_changed(state);
}

bool HelperLink::listen() {
    if (m_server->isListening())
        return true;
    if (m_server->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        _set_state(LinkState::NotLinked);
        return true;
    }
    _set_state(LinkState::PortInUse);
    return false;
}

void HelperLink::close() {
    if (QWebSocket* socket = m_socket) {
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        _drop(socket);
    }
    m_server->close();
}

void HelperLink::_refuse(QWebSocket* socket, const QString& why) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, REFUSED);
    socket->deleteLater();

    const qint64 now = now_ms();
    if (m_refusals.size() >= MAX_REFUSAL_REASONS && m_refusals.count(why) == 0)
        std::erase_if(m_refusals,
                      [now](const auto& entry) { return now - entry.second.first >= REFUSAL_LOG_MS; });
    const QString reason = m_refusals.size() < MAX_REFUSAL_REASONS || m_refusals.count(why)
                               ? why
                               : QStringLiteral("Refused connections for other reasons");
    auto [entry, added] = m_refusals.try_emplace(reason, now, 0);
    auto& [logged_at, since] = entry->second;
    if (!added && now - logged_at < REFUSAL_LOG_MS) {
        ++since;
        return;
    }
    QString line = reason;
    if (since > 0)
        line += QStringLiteral(" (and %1 more since the last such line)").arg(since);
    qCWarning(lc_helper_link).noquote() << line;
    logged_at = now;
    since = 0;
}

void HelperLink::set_peer_judge(PeerJudge judge) {
    m_peer_judge = judge ? std::move(judge) : PeerJudge(judge_peer_user);
}

// A stranger who never reads the key can still pass the proofs through from the real helper, so a peer of
// another OS user is refused before it is greeted at all. So is one whose user the lookup can't find: on a
// sound system that happens only to a peer that is gone already.
std::optional<QString> HelperLink::_peer_refusal(const QWebSocket& socket) {
    bool peer_ipv4 = false;
    bool local_ipv4 = false;
    const TcpEnds ends{socket.peerAddress().toIPv4Address(&peer_ipv4), socket.peerPort(),
                       socket.localAddress().toIPv4Address(&local_ipv4), socket.localPort()};
    if (!peer_ipv4 || !local_ipv4)
        return QStringLiteral("Refused a connection whose user couldn't be looked up: it isn't IPv4");
    const PeerJudgement judgement = m_peer_judge(ends);
    const QString reason = QString::fromStdString(judgement.reason);
    switch (judgement.user) {
    case PeerUser::Same:
        return std::nullopt;
    case PeerUser::Other:
        return QStringLiteral("Refused a connection of another user: %1").arg(reason);
    case PeerUser::Unknown:
        return QStringLiteral("Refused a connection whose user couldn't be looked up: %1").arg(reason);
    case PeerUser::Unchecked:
        break;
    }
    // Only where the system has no lookup at all: the key's proof is then all there is.
    if (!m_peer_unchecked_logged) {
        qCWarning(lc_helper_link).noquote()
            << QStringLiteral("Took the Chrome helper's connections without knowing their user: %1")
                   .arg(reason);
        m_peer_unchecked_logged = true;
    }
    return std::nullopt;
}

void HelperLink::_on_new_connection() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        const QString origin = socket->origin();
        if (origin != m_expected_origin) {
            // Any local program or web page can knock on the port; the log keeps a trace of who did, cut
            // short because the origin is whatever the caller wrote.
            _refuse(socket, QStringLiteral("Refused a connection from origin \u201c%1\u201d")
                                .arg(first_characters(first_line(origin), 100)));
            continue;
        }
        if (m_socket && linked()) {
            _refuse(socket,
                    QStringLiteral(
                        "Refused a second connection from the Chrome helper: one is already connected"));
            continue;
        }
        if (m_key.isEmpty()) {
            _refuse(socket,
                    QStringLiteral("Refused the Chrome helper: there is no link key to prove it with"));
            continue;
        }
        const QByteArray nonce = QUrlQuery(socket->requestUrl())
                                     .queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded)
                                     .toUtf8();
        if (!is_nonce(nonce)) {
            // A helper from before the link key has no nonce to give: the user must reload it. Anything
            // else that claims the helper's origin learns nothing more than that.
            _refuse(socket,
                    QStringLiteral("Refused a connection without a nonce from the Chrome helper's origin"));
            _set_state(LinkState::Reload);
            continue;
        }
        if (const std::optional<QString> refusal = _peer_refusal(*socket)) {
            _refuse(socket, *refusal);
            continue;
        }

        if (m_socket)
            _give_way(m_socket);
        m_socket = socket;
        m_ping.reset();
        m_helper_nonce = nonce;
        m_program_nonce = new_nonce();
        // Nothing large until the other end has proven the key.
        socket->setMaxAllowedIncomingMessageSize(MAX_SMALL_MESSAGE_BYTES);
        socket->setMaxAllowedIncomingFrameSize(MAX_SMALL_MESSAGE_BYTES);
        connect(socket, &QWebSocket::textMessageReceived, this, &HelperLink::_on_text);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() { _drop(socket); });

        Json args = m_hello;
        args["nonce"] = m_program_nonce.toStdString();
        args["auth"] = program_proof(m_key, m_helper_nonce, m_program_nonce).toStdString();
        m_hello_call = std::make_shared<PendingCall>(QStringLiteral("hello"), std::move(args),
                                                     [this](PendingCall& call) { _on_hello(call); });
        m_hello_timer->start();
        _start(m_hello_call, true);
    }
}

// The one place belongs to whoever proves the key first: a connection yet to prove it yields to the next,
// so that a peer that never answers, or answers slowly, can't keep the helper out for its whole deadline.
void HelperLink::_give_way(QWebSocket* unproven) {
    _drop(unproven);
    _refuse(unproven,
            QStringLiteral("Closed a connection that hadn't proven the link key: another one came"));
}

void HelperLink::_on_hello(PendingCall& call) {
    if (&call != m_hello_call.get())
        return; // a hello of a connection dropped since
    m_hello_timer->stop();
    m_hello_call.reset();
    if (!m_socket)
        return; // dropped, which failed the call
    if (call.error) {
        // The connection stands, so the answer came but couldn't be read: left open, the peer would hold
        // the place with no deadline.
        _turn_away(QStringLiteral("The Chrome helper's answer to hello wasn't readable JSON"));
        return;
    }
    const Json& reply = *call.reply;
    const auto ok = reply.find("ok");
    const auto result = reply.find("result");
    QString problem;
    if (ok == reply.end() || *ok != true) {
        const auto error = reply.find("error");
        problem = QStringLiteral("The Chrome helper refused the link: %1")
                      .arg(error == reply.end() ? QStringLiteral("no reason given")
                                                : first_characters(first_line(string_or_json(*error)), 200));
    } else if (result == reply.end() || !result->is_object()) {
        problem = QStringLiteral("The Chrome helper's answer to hello has no result");
    } else {
        const auto auth = result->find("auth");
        const QByteArray expected = helper_proof(m_key, m_program_nonce, m_helper_nonce);
        const bool proven = auth != result->end() && auth->is_string() &&
                            same_mac(QByteArrayView(auth->get_ref<const std::string&>()), expected);
        const auto version = result->find("version");
        if (!proven)
            problem = QStringLiteral("The Chrome helper's answer to hello didn't prove the link key");
        else if (!result->contains("protocol") || !is_protocol((*result)["protocol"]))
            problem = QStringLiteral("The Chrome helper speaks another protocol");
        else if (version == result->end() || !version->is_string() || !m_expected_version ||
                 QString::fromStdString(version->get<std::string>()) != *m_expected_version)
            problem = QStringLiteral("The Chrome helper's version isn't the installed one");
    }
    if (problem.isEmpty()) {
        m_socket->setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
        m_socket->setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
        // Not before: until then the hello's deadline, not a ping, says whether the other end is there.
        m_ping_timer->start();
        _set_state(LinkState::Linked);
        return;
    }
    _turn_away(problem);
}

void HelperLink::_turn_away(const QString& problem) {
    qCWarning(lc_helper_link).noquote() << problem;
    _set_state(LinkState::Reload);
    QWebSocket* socket = m_socket;
    // The reason tells the helper that this is no quit, so that it waits before it comes back to be turned
    // away again.
    socket->close(QWebSocketProtocol::CloseCodeNormal, RELOAD_REASON);
    _drop(socket);
}

void HelperLink::_on_hello_timeout() {
    if (!m_socket || !m_hello_call)
        return;
    qCWarning(lc_helper_link).noquote() << QStringLiteral("The Chrome helper didn't answer hello within %1 s")
                                               .arg(m_hello_timer->interval() / 1000.0);
    QWebSocket* socket = m_socket;
    socket->abort();
    _drop(socket);
}

void HelperLink::_close_for(const QString& why) {
    qCWarning(lc_helper_link).noquote() << why;
    QWebSocket* socket = m_socket;
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, REFUSED);
    _drop(socket);
}

void HelperLink::_on_ping_timer() {
    if (!m_socket)
        return;
    if (m_ping && !m_ping->done.is_set()) {
        // The helper missed a whole period; its end may be gone without a word, so don't wait for a close.
        QWebSocket* socket = m_socket;
        socket->abort();
        _drop(socket);
        return;
    }
    m_ping = std::make_shared<PendingCall>(QStringLiteral("ping"), Json::object());
    _start(m_ping, true);
}

namespace detail {

HelperMessage _read_message(const QString& text) {
    HelperMessage read;
    Json message;
    try {
        message = read_message(text);
    } catch (const JsonError&) {
        read.kind = HelperMessage::Kind::Unreadable;
        read.id = find_top_level_integer(text.toStdString(), "id");
        return read;
    }
    if (!message.is_object())
        return read;
    if (const auto event = message.find("event"); event != message.end()) {
        read.kind = HelperMessage::Kind::Event;
        read.event = string_or_json(*event);
        return read;
    }
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer())
        return read;
    read.kind = HelperMessage::Kind::Reply;
    read.id = id->get<qint64>();
    read.reply = std::move(message); // an image's reply is megabytes: no copies
    return read;
}

} // namespace detail

bool HelperLink::_take_message(const QString& text) {
    if (!m_socket)
        return false;
    const bool large = text.size() > MAX_SMALL_MESSAGE_BYTES;
    if (!linked()) {
        // Before the other end has proven the key only the answer to hello is read, found by the id at
        // its start; nothing else it sends is parsed at all.
        if (large) {
            _close_for(QStringLiteral("Closed the link: a large message came before hello was answered"));
            return false;
        }
        const std::optional<qint64> id = leading_id(text);
        return id && m_hello_call && m_hello_call->id == id;
    }
    if (!large)
        return true;
    // Only an image or a page is large, and only when it was asked for.
    bool asked = false;
    if (const std::optional<qint64> id = leading_id(text)) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_pending.find(*id);
        asked = found != m_pending.end() && (found->second->cmd == QLatin1String("fetch") ||
                                             found->second->cmd == QLatin1String("inspect"));
    }
    if (!asked)
        _close_for(
            QStringLiteral("Closed the link: the Chrome helper sent %1 characters that nothing asked for")
                .arg(text.size()));
    return asked;
}

void HelperLink::_on_text(const QString& text) {
    using detail::HelperMessage;
    if (!_take_message(text))
        return;
    HelperMessage message = detail::_read_message(text);
    if (message.kind == HelperMessage::Kind::Event && !linked())
        return; // a peer yet to prove the key could fill the queue with whatever the driver acts on
    if (message.kind == HelperMessage::Kind::Event) {
        bool dropped = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_events.size() >= MAX_EVENTS) {
                m_events.removeFirst();
                dropped = !m_events_dropped;
                m_events_dropped = true;
            }
            m_events.append(message.event);
        }
        if (dropped)
            qCWarning(lc_helper_link).noquote()
                << QStringLiteral(
                       "Dropped the oldest events of the Chrome helper: more than %1 weren't taken")
                       .arg(MAX_EVENTS);
        return;
    }
    if (!message.id)
        return;
    CallPtr call;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_pending.find(*message.id);
        if (found == m_pending.end())
            return;
        call = found->second;
        m_pending.erase(found);
    }
    if (message.kind == HelperMessage::Kind::Reply) {
        call->finish(std::move(message.reply), nullptr);
        return;
    }
    // Waiting out the call's timeout would only hide what went wrong.
    call->finish(
        std::nullopt,
        std::make_exception_ptr(HelperError(
            QStringLiteral("The Chrome helper's answer to %1 wasn't readable JSON").arg(call->cmd))));
}

void HelperLink::_drop(QWebSocket* socket) {
    if (!socket || socket != m_socket)
        return;
    m_socket = nullptr;
    m_ping.reset();
    m_ping_timer->stop();
    m_hello_timer->stop();
    m_helper_nonce.clear();
    m_program_nonce.clear();
    socket->disconnect(this);
    socket->deleteLater();
    std::map<qint64, CallPtr> pending;
    {
        const std::lock_guard lock(m_mutex);
        pending.swap(m_pending);
    }
    for (const auto& [id, call] : pending)
        call->finish(std::nullopt, std::make_exception_ptr(LinkLost()));
    if (m_state.load() != LinkState::Reload)
        _set_state(LinkState::NotLinked);
}

void HelperLink::_start(const CallPtr& call, bool handshake) {
    if (!m_socket || (!handshake && !linked())) {
        call->finish(std::nullopt, std::make_exception_ptr(NotLinked()));
        return;
    }
    Json request = Json::object();
    {
        const std::lock_guard lock(m_mutex);
        if (call->cancelled)
            return;
        call->id = m_next_id++;
        m_pending[*call->id] = call;
        request["id"] = *call->id;
    }
    request["cmd"] = call->cmd.toStdString();
    request["args"] = call->args;
    m_socket->sendTextMessage(QString::fromLatin1(wire_json(request)));
}

Json HelperLink::call(const QString& cmd, const Json& args, std::optional<double> timeout_s) {
    double timeout = timeout_s.value_or(TIMEOUTS.value(cmd, DEFAULT_TIMEOUT_S));
    if (!linked())
        throw NotLinked();
    auto call = std::make_shared<PendingCall>(cmd, args.is_null() ? Json::object() : args);
    {
        // Known before it is requested, so that a cancel from now on finds it wherever it is.
        const std::lock_guard lock(m_mutex);
        if (m_calls_cancelled)
            timeout = std::min(timeout, CANCELLED_TIMEOUT_S);
        m_waiting.insert(call);
    }

    if (QThread::currentThread() == m_owner) {
        // Replies arrive on this very thread, so wait in a nested event loop that keeps them coming.
        QEventLoop loop;
        call->on_done = [&loop](PendingCall&) { loop.quit(); };
        _start(call, false);
        if (!call->done.is_set()) {
            QTimer timer;
            timer.setSingleShot(true);
            connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(std::chrono::milliseconds(static_cast<qint64>(timeout * 1000)));
            loop.exec();
            timer.stop();
        }
        call->on_done = nullptr;
    } else {
        // Only the link's own thread may touch the socket; the request waits in its queue like any event.
        QMetaObject::invokeMethod(
            this, [this, call]() { _start(call, false); }, Qt::QueuedConnection);
        call->done.wait(timeout);
    }

    bool finishing = false;
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.erase(call);
        if (!call->done.is_set()) {
            if (call->id && !call->cancelled && m_pending.count(*call->id) == 0) {
                // Matched by a reply (or taken by a drop) a moment ago; the main thread is finishing it.
                finishing = true;
            } else {
                call->cancelled = true;
                if (call->id)
                    m_pending.erase(*call->id);
            }
        }
    }
    if (finishing) {
        while (!call->done.wait(1.0)) {
        }
    }
    if (!call->done.is_set())
        throw CallTimeout(cmd, timeout);
    if (call->error)
        std::rethrow_exception(call->error);

    Json& reply = *call->reply; // the call is this caller's alone by now
    const auto ok = reply.find("ok");
    if (ok == reply.end() || *ok != true) {
        const auto error = reply.find("error");
        QString text = error == reply.end() || error->is_null() ? QString() : string_or_json(*error);
        if (text.isEmpty())
            text = QStringLiteral("The Chrome helper couldn't do %1").arg(cmd);
        const auto code = reply.find("code");
        throw HelperError(text, code != reply.end() && code->is_string() ? string_or_json(*code) : QString());
    }
    const auto result = reply.find("result");
    return result == reply.end() ? Json() : std::move(*result);
}

void HelperLink::cancel_calls() {
    {
        const std::lock_guard lock(m_mutex);
        m_calls_cancelled = true;
    }
    // Calls are finished on the link's own thread, as replies and drops finish them: a call made on that
    // thread waits in an event loop that only that thread may end.
    QMetaObject::invokeMethod(this, &HelperLink::_cancel_waiting);
}

void HelperLink::_cancel_waiting() {
    std::vector<CallPtr> waiting;
    {
        const std::lock_guard lock(m_mutex);
        for (const CallPtr& call : m_waiting) {
            call->cancelled = true;
            if (call->id)
                m_pending.erase(*call->id);
            waiting.push_back(call);
        }
    }
    for (const CallPtr& call : waiting)
        call->finish(std::nullopt, std::make_exception_ptr(CallCancelled(call->cmd)));
}

QStringList HelperLink::take_events() {
    const std::lock_guard lock(m_mutex);
    QStringList events;
    events.swap(m_events);
    m_events_dropped = false;
    return events;
}

} // namespace orlinth
