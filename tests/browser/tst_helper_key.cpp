// The Chrome helper without its link key: loaded from a copy in which the program hasn't written the key
// yet, it doesn't link at all and says why on its toolbar button; once the key is written, its next
// attempt links to a program that proves that key.
#include "browser_fixture.h"

#include "orlinth/link/helper_files.h"
#include "orlinth/link/link_key.h"

#include <QTest>
#include <QWebSocketServer>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

constexpr int ANSWER_MS = 20000;

} // namespace

class TestHelperKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void without_the_key_it_waits_and_then_links_with_it() {
        // Whatever listens on the port sees no connection while the helper has no key.
        QWebSocketServer listener(QStringLiteral("Not Orlinth"), QWebSocketServer::NonSecureMode);
        QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), PORT),
                 "The program's port is taken; hold /tmp/orlinth-47816.lock");
        int connections = 0;
        connect(&listener, &QWebSocketServer::newConnection, this, [&listener, &connections]() {
            while (QWebSocket* socket = listener.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });

        BrowserFixture fixture(BrowserOptions{
            .expected_version = {}, .ping_ms = 5000, .page_options = {}, .link = false, .with_key = false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        const auto title = [&fixture]() {
            Chromium& browser = fixture.browser();
            const QString worker = browser.service_worker_target();
            return worker.isEmpty()
                       ? QString()
                       : browser.evaluate(worker, QStringLiteral("chrome.action.getTitle({})")).toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(title().startsWith(QStringLiteral("Orlinth helper: can't link, because this "
                                                                   "folder has no link key from Orlinth.")),
                                 ANSWER_MS);
        QCOMPARE(connections, 0);
        listener.close();

        // The key arrives after the helper was loaded, as when the program starts after Chrome.
        QVERIFY(fixture.write_key());
        HelperLink link(BrowserFixture::hello(), fixture.key(), PORT, HELPER_ID,
                        helper_version(fixture.helper_dir()).value_or(QString()));
        QVERIFY(link.listen());
        QTRY_VERIFY_WITH_TIMEOUT(link.linked(), ANSWER_MS);
        QCOMPARE(title(), QStringLiteral("Orlinth helper: click to link to Orlinth now"));
        QCOMPARE(connections, 0);
    }
};

QTEST_GUILESS_MAIN(TestHelperKey)
#include "tst_helper_key.moc"
