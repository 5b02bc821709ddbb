#pragma once
// The Chrome helper's side of the link at its simplest, for tests and benchmarks that need a real
// HelperLink linked and nothing more: a WebSocket client with the helper's Origin that answers hello with
// the given version and ping with nothing.

#include "orlinth/json_text.h"

#include <QObject>
#include <QString>
#include <QWebSocket>

namespace orlinth::testing {

class LinkingHelper : public QObject {
public:
    explicit LinkingHelper(QString version, QObject* parent = nullptr);

    void open(quint16 port);

    QWebSocket socket;

private:
    void _on_text(const QString& text);

    QString m_version;
};

// Hello arguments of the shape the program sends, at example addresses.
Json example_hello();

} // namespace orlinth::testing
