// How soon the Chrome helper comes back to whatever listens on the program's port after its connection
// closed: at once to a program that merely went away, and to one that turned it away after 2 s, then 4 s,
// waiting twice as long after each refusal, however often its alarm wakes it meanwhile.
#include "browser_fixture.h"

#include <QElapsedTimer>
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
    void a_helper_comes_back_at_once_or_after_a_growing_wait_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("turned_away");
        QTest::newRow("cut off, as by a program that crashed") << DROPPED << QString() << false;
        QTest::newRow("refused") << 1008 << QStringLiteral("Refused") << true;
        QTest::newRow("told to reload") << 1000 << QStringLiteral("Reload") << true;
    }
    void a_helper_comes_back_at_once_or_after_a_growing_wait() {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(bool, turned_away);
        QWebSocketServer listener(QStringLiteral("Closes every connection"), QWebSocketServer::NonSecureMode);
        QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), PORT),
                 "The program's port is taken; hold /tmp/orlinth-47816.lock");
        int connections = 0;
        QElapsedTimer clock;
        QList<qint64> came_at; // ms on the clock
        connect(&listener, &QWebSocketServer::newConnection, this, [&]() {
            while (QWebSocket* socket = listener.nextPendingConnection()) {
                ++connections;
                came_at.append(clock.elapsed());
                if (code == DROPPED)
                    socket->abort();
                else
                    socket->close(QWebSocketProtocol::CloseCode(code), reason);
                socket->deleteLater();
            }
        });

        // A new browser each time, so that no row inherits the helper's state from the one before.
        BrowserFixture fixture({.expected_version = {}, .ping_ms = 5000, .page_options = {}, .link = false});
        clock.start();
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QTRY_VERIFY_WITH_TIMEOUT(connections >= 1, FIRST_MS);
        if (!turned_away) {
            QTRY_VERIFY_WITH_TIMEOUT(connections >= 3, 7000);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(connections >= 3, 12000);
        const qint64 first_wait = came_at.at(1) - came_at.at(0);
        const qint64 second_wait = came_at.at(2) - came_at.at(1);
        QVERIFY2(first_wait >= 1800 && first_wait < 3500,
                 qPrintable(QStringLiteral("%1 ms").arg(first_wait)));
        QVERIFY2(second_wait >= 3800 && second_wait < 5500,
                 qPrintable(QStringLiteral("%1 ms").arg(second_wait)));
        // The next wait is 8 s: its 2 s tries, or its alarm's 2 s wakes, would bring a fourth within this.
        QVERIFY2(!QTest::qWaitFor([&connections]() { return connections > 3; }, 6000),
                 qPrintable(QStringLiteral("%1 connections").arg(connections)));
    }
};

QTEST_GUILESS_MAIN(TestHelperRetries)
#include "tst_helper_retries.moc"
