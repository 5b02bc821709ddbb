/*
 * Plays the helper's end of the WebSocket link. open() draws a nonce and puts it in the address,
 * and _on_text() answers requests as they arrive. The nonce is shared state: the hello proof must
 * use the one its own connection was opened with, so a later open() changes what the next hello
 * proves.
 */
#include "linking_helper.h"

#include "orlinth/link/helper_link.h"
#include "orlinth/link/link_key.h"

#include <QUrl>

namespace orlinth::testing {

LinkingHelper::LinkingHelper(QString version, QObject* parent)
    : QObject(parent), socket(QStringLiteral("chrome-extension://") + HELPER_ID),
      m_version(std::move(version)) {
    connect(&socket, &QWebSocket::textMessageReceived, this, &LinkingHelper::_on_text);
}

void LinkingHelper::open(quint16 port) {
    m_nonce = new_nonce();
    socket.open(helper_url(port, m_nonce));
}

void LinkingHelper::_on_text(const QString& text) {
    const Json request = Json::parse(text.toStdString());
    Json result;
    // A ping leaves `result` null and is answered with that. Any other command returns without a
    // reply.
    if (request["cmd"] == "hello")
        result = Json{{"protocol", PROTOCOL},
                      {"version", m_version.toStdString()},
                      {"auth", helper_auth(test_link_key(), request["args"], m_nonce)}};
    else if (request["cmd"] != "ping")
        return;
    // Echoing the request's id lets the caller match the answer to its call.
    socket.sendTextMessage(
        QString::fromStdString(Json{{"id", request["id"]}, {"ok", true}, {"result", result}}.dump()));
}

QByteArray test_link_key() {
    return QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

QUrl helper_url(quint16 port, const QByteArray& nonce) {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/?nonce=%2").arg(port).arg(QString::fromLatin1(nonce)));
}

std::string helper_auth(const QByteArray& key, const Json& args, const QByteArray& nonce) {
    // Args without a "nonce" give an empty one, so a proof is still computed.
    const auto program_nonce = args.value("nonce", std::string());
    return helper_proof(key, QByteArray::fromStdString(program_nonce), nonce).toStdString();
}

Json example_hello() {
    return Json{{"sel", {{"prompt_box", "#prompt-textarea"}}},
                {"images_url", "https://example.test/images"},
                {"home_url", "https://example.test/"}};
}

} // namespace orlinth::testing
