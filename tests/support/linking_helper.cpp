#include "linking_helper.h"

#include "orlinth/helper_link.h"

#include <QUrl>

namespace orlinth::testing {

LinkingHelper::LinkingHelper(QString version, QObject* parent)
    : QObject(parent), socket(QStringLiteral("chrome-extension://") + HELPER_ID),
      m_version(std::move(version)) {
    connect(&socket, &QWebSocket::textMessageReceived, this, &LinkingHelper::_on_text);
}

void LinkingHelper::open(quint16 port) {
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
}

void LinkingHelper::_on_text(const QString& text) {
    const Json request = Json::parse(text.toStdString());
    Json result;
    if (request["cmd"] == "hello")
        result = Json{{"protocol", PROTOCOL}, {"version", m_version.toStdString()}};
    else if (request["cmd"] != "ping")
        return;
    socket.sendTextMessage(
        QString::fromStdString(Json{{"id", request["id"]}, {"ok", true}, {"result", result}}.dump()));
}

Json example_hello() {
    return Json{{"sel", {{"prompt_box", "#prompt-textarea"}}},
                {"images_url", "https://example.test/images"},
                {"home_url", "https://example.test/"}};
}

} // namespace orlinth::testing
