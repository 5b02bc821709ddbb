#pragma once
// The Chrome helper's side of the link at its simplest, for tests and benchmarks that need a real
// HelperLink linked and nothing more: a WebSocket client with the helper's Origin that connects with a
// nonce, answers hello with the given version and its proof of the test key, and ping with nothing.

#include "orlinth/base/json_text.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <string>

namespace orlinth::testing {

class LinkingHelper : public QObject {
public:
    explicit LinkingHelper(QString version, QObject* parent = nullptr);

    void open(quint16 port);

    QWebSocket socket;

private:
    void _on_text(const QString& text);

    QString m_version;
    QByteArray m_nonce;
};

// The link key that the tests' links and helpers share.
QByteArray test_link_key();

// The address a helper connects to, with its nonce.
QUrl helper_url(quint16 port, const QByteArray& nonce);

// The "auth" of a genuine helper's answer to the hello `args`, which came to the connection of `nonce`.
std::string helper_auth(const QByteArray& key, const Json& args, const QByteArray& nonce);

// Hello arguments of the shape the program sends, at example addresses.
Json example_hello();

} // namespace orlinth::testing
