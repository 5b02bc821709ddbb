/*
 * Plays back prepared answers where the driver expects a live helper. The Reply functions build
 * plain values, which on() and on_fetch() store by command or address. call() logs the request,
 * runs before_call, picks a reply and queues its events for take_events(), and only then returns
 * the result or throws the matching link error. One mutex guards the scripts, log, events and
 * cancel count; before_call is read and run outside it.
 */
#include "scripted_link.h"

#include <algorithm>
#include <utility>

namespace orlinth::testing {

Reply Reply::ok(Json result) {
    Reply reply;
    reply.result = std::move(result);
    return reply;
}

Reply Reply::look(const PageSnapshot& snap) {
    return ok(snap.to_json());
}

Reply Reply::helper_error(const QString& text, const QString& code) {
    Reply reply;
    reply.kind = Kind::HelperFailure;
    reply.error_text = text;
    reply.error_code = code;
    return reply;
}

Reply Reply::timeout() {
    Reply reply;
    reply.kind = Kind::Timeout;
    return reply;
}

Reply Reply::not_linked() {
    Reply reply;
    reply.kind = Kind::NotLinked;
    return reply;
}

Reply Reply::link_lost() {
    Reply reply;
    reply.kind = Kind::LinkLost;
    return reply;
}

Reply Reply::cancelled() {
    Reply reply;
    reply.kind = Kind::Cancelled;
    return reply;
}

Reply Reply::image(const QByteArray& bytes) {
    return ok(Json{{"data", bytes.toBase64().toStdString()}});
}

Reply Reply::with_events(QStringList names) const {
    Reply reply = *this;
    reply.events = std::move(names);
    return reply;
}

ScriptedLink::ScriptedLink() {
    m_clock.start();
}

ScriptedLink& ScriptedLink::on(const QString& cmd, const QList<Reply>& replies) {
    const std::lock_guard lock(m_mutex);
    // New replies go behind what is left, including a last reply that has been repeating. With A
    // left over, adding B gives A once more and then B from there on; clear() first switches at
    // once.
    m_replies[cmd].append(replies);
    return *this;
}

ScriptedLink& ScriptedLink::clear(const QString& cmd) {
    const std::lock_guard lock(m_mutex);
    m_replies.remove(cmd);
    return *this;
}

ScriptedLink& ScriptedLink::on_fetch(const QString& src, const Reply& reply) {
    const std::lock_guard lock(m_mutex);
    m_fetches.insert(src, reply);
    return *this;
}

void ScriptedLink::push_events(const QStringList& names) {
    const std::lock_guard lock(m_mutex);
    m_events.append(names);
}

Json ScriptedLink::call(const QString& cmd, const Json& args, std::optional<double> timeout_s) {
    int index = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Counted before this call is logged, so a command's first call gets index 0.
        index = count_locked(cmd);
        m_calls.append({cmd, args, m_clock.elapsed()});
    }
    // Runs unlocked because the hook may call on() or clear(), which lock the same non-recursive
    // mutex. The reply is picked afterwards, so a script changed here already applies to this
    // call.
    if (before_call)
        before_call(cmd, index);

    Reply reply;
    {
        const std::lock_guard lock(m_mutex);
        const QString src = args.is_object() && args.contains("src") && args["src"].is_string()
                                ? QString::fromStdString(args["src"].get<std::string>())
                                : QString();
        if (cmd == u"fetch" && m_fetches.contains(src)) {
            reply = m_fetches.value(src);
        } else if (auto& queue = m_replies[cmd]; !queue.isEmpty()) {
            // Scripted with A and B, a command answers A, B, B and so on. An empty queue leaves
            // the default Reply, a null result.
            reply = queue.size() > 1 ? queue.takeFirst() : queue.first();
        }
        // Queued before the switch, so a reply that throws still delivers its events.
        m_events.append(reply.events);
    }
    switch (reply.kind) {
    case Reply::Kind::Result:
        return reply.result;
    case Reply::Kind::HelperFailure:
        throw HelperError(reply.error_text, reply.error_code);
    case Reply::Kind::Timeout:
        // Nothing waits here; the exception only carries the caller's limit or, without one, 60
        // seconds for open_chat and fetch and 10 for the rest.
        throw CallTimeout(cmd, timeout_s.value_or(cmd == u"open_chat" || cmd == u"fetch" ? 60.0 : 10.0));
    case Reply::Kind::NotLinked:
        throw NotLinked();
    case Reply::Kind::LinkLost:
        throw LinkLost();
    case Reply::Kind::Cancelled:
        throw CallCancelled(cmd);
    }
    return nullptr;
}

void ScriptedLink::cancel_calls() {
    const std::lock_guard lock(m_mutex);
    ++m_cancels;
}

int ScriptedLink::cancels() const {
    const std::lock_guard lock(m_mutex);
    return m_cancels;
}

QStringList ScriptedLink::take_events() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
}

QList<ScriptedLink::Call> ScriptedLink::calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

QStringList ScriptedLink::commands() const {
    const std::lock_guard lock(m_mutex);
    QStringList names;
    for (const Call& call : m_calls)
        names.append(call.cmd);
    return names;
}

int ScriptedLink::count(const QString& cmd) const {
    const std::lock_guard lock(m_mutex);
    return count_locked(cmd);
}

// The caller must hold m_mutex, as call() and count() do; locking it again here would deadlock.
int ScriptedLink::count_locked(const QString& cmd) const {
    return int(std::count_if(m_calls.cbegin(), m_calls.cend(),
                             [&cmd](const Call& call) { return call.cmd == cmd; }));
}

namespace {

QByteArray padded(QByteArray head, char fill) {
    head.append(QByteArray(48, fill));
    return head;
}

} // namespace

QByteArray png_image(char fill) {
    return padded(QByteArrayLiteral("\x89PNG\r\n\x1a\n"), fill);
}

QByteArray jpeg_image(char fill) {
    return padded(QByteArrayLiteral("\xff\xd8\xff\xe0"), fill);
}

QByteArray webp_image() {
    // QByteArrayLiteral takes its length from the literal, so the zero bytes inside the header are
    // kept.
    return padded(QByteArrayLiteral("RIFF\x30\x00\x00\x00WEBPVP8 "), 'w');
}

QByteArray gif_image() {
    return padded(QByteArrayLiteral("GIF89a\x01\x00\x01\x00"), 'g');
}

QByteArray bmp_image() {
    return padded(QByteArrayLiteral("BM\x3a\x00\x00\x00"), 'b');
}

} // namespace orlinth::testing
