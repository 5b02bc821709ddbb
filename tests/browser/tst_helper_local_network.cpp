// The Chrome helper under Chrome's Local Network Access rules, which gate a site's connections to this
// computer, WebSockets among them. The helper's link is such a connection. With the rules in force (a page
// that Chromium takes for a public site is refused a socket to loopback), the helper still links, keeps its
// tab from being discarded, and says on its toolbar button what to allow when Chrome refuses it.
#include "browser_fixture.h"

#include "orlinth/link/helper_files.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

constexpr int LINK_MS = 15000;
constexpr int ANSWER_MS = 20000;

const QString CHECKS = QStringLiteral("--enable-features=LocalNetworkAccessChecks,"
                                      "LocalNetworkAccessChecksWebSockets,LocalNetworkAccessForWorkers");

// A plain HTTP server on loopback for one small page, and a count of WebSocket upgrades sent to it.
class PlainSite : public QObject {
public:
    bool listen() {
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                    const QByteArray head = socket->readAll();
                    if (head.contains("Upgrade: websocket") || head.contains("upgrade: websocket")) {
                        ++m_upgrades;
                        socket->abort();
                        return;
                    }
                    const QByteArray body = "<!DOCTYPE html><title>Public</title><p>A public site";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    int upgrades() const { return m_upgrades; }

private:
    QTcpServer m_server;
    int m_upgrades = 0;
};

} // namespace

class TestHelperLocalNetwork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void links_under_the_local_network_rules() {
        PlainSite plain;    // the public site
        PlainSite listener; // a program on this computer
        QVERIFY(plain.listen() && listener.listen());
        // Chromium takes the plain site for a public one, whose sockets to this computer the rules refuse.
        BrowserFixture fixture(BrowserOptions{
            .expected_version = {},
            .ping_ms = 5000,
            .page_options = {},
            .link = true,
            .with_key = true,
            .browser_flags = {CHECKS, QStringLiteral("--ip-address-space-overrides=127.0.0.1:%1=public")
                                          .arg(plain.port())},
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        Chromium& browser = fixture.browser();

        // The rules are in force: the public page's socket to loopback never gets as far as its upgrade.
        const QString page = browser.open_page(QStringLiteral("http://127.0.0.1:%1/").arg(plain.port()));
        QVERIFY(!page.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(browser.evaluate(page, QStringLiteral("document.title")).toString(),
                                  QStringLiteral("Public"), ANSWER_MS);
        const QString tried =
            browser
                .evaluate(page, QStringLiteral("new Promise((done) => {"
                                               " const ws = new WebSocket('ws://127.0.0.1:%1/');"
                                               " ws.onopen = () => done('open');"
                                               " ws.onerror = () => done('refused'); })")
                                    .arg(listener.port()))
                .toString();
        QCOMPARE(tried, QStringLiteral("refused"));
        QCOMPARE(listener.upgrades(), 0);

        // The helper's own socket is let through, and its link works.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.link().linked(), LINK_MS);
        const Json opened = fixture.link().call(QStringLiteral("open_chat"));
        QVERIFY(opened["url"].is_string());

        // A page's socket to the program's port, from a site on this computer that the rules let through, is
        // no helper's: the program hangs up on it unanswered and stays linked.
        const QString elsewhere =
            browser.open_page(MockSite::url(QStringLiteral("/"), MockSite::ELSEWHERE_HOST));
        QVERIFY(!elsewhere.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            browser.evaluate(elsewhere, QStringLiteral("document.readyState")).toString(),
            QStringLiteral("complete"), ANSWER_MS);
        const QString knocked =
            browser
                .evaluate(elsewhere,
                          QStringLiteral("new Promise((done) => {"
                                         " const ws = new WebSocket('ws://127.0.0.1:%1/');"
                                         " ws.onmessage = () => done('answered');"
                                         " ws.onclose = (closed) => done('closed ' + closed.code); })")
                              .arg(PORT))
                .toString();
        QCOMPARE(knocked, QStringLiteral("closed 1008")); // with nothing said
        QVERIFY(fixture.link().linked());
        QVERIFY(fixture.link().call(QStringLiteral("look"))["url"].is_string());

        // Its tab stays while it waits in the background: Chrome may not discard it to save memory.
        const QString worker = browser.service_worker_target();
        QVERIFY(!worker.isEmpty());
        QCOMPARE(browser
                     .evaluate(worker, QStringLiteral("chrome.storage.session.get('tabId')"
                                                      ".then((state) => chrome.tabs.get(state.tabId))"
                                                      ".then((tab) => String(tab.autoDiscardable))"))
                     .toString(),
                 QStringLiteral("false"));
    }

    // Should Chrome refuse the helper's socket, its toolbar button names the setting to change.
    void a_refused_helper_says_what_to_allow() {
        BrowserFixture fixture(BrowserOptions{
            .expected_version = {},
            .ping_ms = 5000,
            .page_options = {},
            .link = false,
            .with_key = true,
            .browser_flags = {CHECKS},
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        Chromium& browser = fixture.browser();
        const QString origin = QStringLiteral("chrome-extension://") + HELPER_ID;
        DevToolsSession session;
        QVERIFY(session.open(browser.devtools_port(), browser.page_target(QString())));
        // Both of the permission's names, as Chrome versions have called it.
        const auto set_permission = [&session, &origin](const QString& setting) {
            for (const char* name : {"local-network-access", "loopback-network"}) {
                session.command(QStringLiteral("Browser.setPermission"),
                                {{QStringLiteral("permission"),
                                  QJsonObject{{QStringLiteral("name"), QString::fromLatin1(name)}}},
                                 {QStringLiteral("setting"), setting},
                                 {QStringLiteral("origin"), origin}});
            }
        };
        set_permission(QStringLiteral("denied"));
        const auto title = [&browser]() {
            const QString worker = browser.service_worker_target();
            return worker.isEmpty()
                       ? QString()
                       : browser.evaluate(worker, QStringLiteral("chrome.action.getTitle({})")).toString();
        };
        const QString expected =
            QStringLiteral("Orlinth helper: Chrome won't let it reach Orlinth on this computer. "
                           "Open chrome://settings/content/siteDetails?site=") +
            origin + QStringLiteral(", allow \"Local network access\", then click here.");
        QTRY_COMPARE_WITH_TIMEOUT(title(), expected, ANSWER_MS);

        // Once allowed, the next try links, and the button says so no more.
        set_permission(QStringLiteral("granted"));
        HelperLink link(BrowserFixture::hello(), fixture.key(), PORT, HELPER_ID,
                        helper_version(fixture.helper_dir()).value_or(QString()));
        QVERIFY(link.listen());
        QTRY_VERIFY_WITH_TIMEOUT(link.linked(), LINK_MS);
        QCOMPARE(title(), QStringLiteral("Orlinth helper: click to link to Orlinth now"));
    }
};

QTEST_GUILESS_MAIN(TestHelperLocalNetwork)
#include "tst_helper_local_network.moc"
