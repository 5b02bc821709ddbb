// How soon the Chrome helper comes back to whatever listens on the program's port after its connection
// closed: at once to a program that merely went away, but not before its 30 s alarm (or a click) to one that
// turned it away, however often its alarm wakes it while it looks for the program.
#include "browser_fixture.h"

#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

constexpr int FIRST_MS = 20000; // Chromium's start and the helper's install come first
constexpr int DROPPED = -1;     // no close code: the connection is cut

} // namespace

class TestHelperRetries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_helper_comes_back_only_when_it_was_not_turned_away_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("turned_away");
        QTest::newRow("cut off, as by a program that crashed") << DROPPED << QString() << false;
        QTest::newRow("refused") << 1008 << QStringLiteral("Refused") << true;
        QTest::newRow("told to reload") << 1000 << QStringLiteral("Reload") << true;
    }
    void a_helper_comes_back_only_when_it_was_not_turned_away() {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(bool, turned_away);
        QWebSocketServer listener(QStringLiteral("Closes every connection"), QWebSocketServer::NonSecureMode);
        QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), PORT),
                 "The program's port is taken; hold /tmp/orlinth-47816.lock");
        int connections = 0;
        connect(&listener, &QWebSocketServer::newConnection, this, [&]() {
            while (QWebSocket* socket = listener.nextPendingConnection()) {
                ++connections;
                if (code == DROPPED)
                    socket->abort();
                else
                    socket->close(QWebSocketProtocol::CloseCode(code), reason);
                socket->deleteLater();
            }
        });

        // A new browser each time, so that no row inherits the helper's state from the one before.
        BrowserFixture fixture({.expected_version = {}, .ping_ms = 5000, .page_options = {}, .link = false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QTRY_VERIFY_WITH_TIMEOUT(connections >= 1, FIRST_MS);
        if (turned_away) {
            // Three of its 2 s tries, or of its alarm's 2 s wakes, would come within this.
            QVERIFY2(!QTest::qWaitFor([&connections]() { return connections > 1; }, 7000),
                     qPrintable(QStringLiteral("%1 connections").arg(connections)));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(connections >= 3, 7000);
        }
    }
};

QTEST_GUILESS_MAIN(TestHelperRetries)
#include "tst_helper_retries.moc"
