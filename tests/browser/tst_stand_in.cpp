// The stand-in run by itself (orlinth_stand_in), as whoever drives the whole program against it runs it:
// it tells its port, takes its scenario through the control addresses, and ends cleanly when told to.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// Bounds the start, each request and the ending alike.
constexpr int START_MS = 30000;

} // namespace

// One process serves all the tests, and they run in the order declared, so the one that ends it
// must stay last.
class TestStandIn : public QObject {
    Q_OBJECT

    QProcess m_stand_in;
    // Stays 0 until initTestCase() has read it from the process's first line.
    quint16 m_port = 0;

    // A GET to the stand-in on 127.0.0.1 as the host `host` (its certificate is its own): status and body.
    std::pair<int, QByteArray> get(const QString& path, const QByteArray& host = "chatgpt.com") {
        // A new manager for each request, so no cookie or open connection is carried from one to
        // the next.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setRawHeader("Host", host);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // Must be called before the event loop runs below, or the handshake would fail on the
        // certificate.
        reply->ignoreSslErrors();
        [[maybe_unused]] const bool finished =
            QTest::qWaitFor([&reply]() { return reply->isFinished(); }, START_MS);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    QJsonObject state() {
        return QJsonDocument::fromJson(get(QStringLiteral("/__standin/state")).second).object();
    }

private Q_SLOTS:
    void initTestCase() {
        m_stand_in.start(QStringLiteral(STAND_IN_PATH),
                         {QStringLiteral("--options"), QStringLiteral("popup")});
        QVERIFY(m_stand_in.waitForStarted(START_MS));
        // Waits for a whole line, as output may arrive in pieces. "port 40123" then gives 40123
        // from its sixth character on.
        QTRY_VERIFY_WITH_TIMEOUT(m_stand_in.canReadLine(), START_MS);
        const QByteArray first = m_stand_in.readLine().trimmed();
        QVERIFY2(first.startsWith("port "), first.constData());
        m_port = quint16(first.mid(5).toUInt());
        QTRY_VERIFY_WITH_TIMEOUT(m_stand_in.canReadLine(), START_MS);
        const QByteArray browser = m_stand_in.readLine();
        const QByteArray rule =
            "--host-resolver-rules=\"MAP chatgpt.com 127.0.0.1:" + QByteArray::number(m_port);
        QVERIFY(browser.contains(rule));
        QVERIFY(browser.contains("--ignore-certificate-errors"));
    }

    void its_scenario_is_set_from_outside() {
        QCOMPARE(state()[QStringLiteral("options")].toArray(), QJsonArray{QStringLiteral("popup")});
        QVERIFY(get(QStringLiteral("/images")).second.contains(R"(new Set(["popup"]))"));
        QCOMPARE(get(QStringLiteral("/img/a.png")).first, 403); // no session cookie

        get(QStringLiteral("/__standin/options?set=signed_out,sign_in_redirect,delay%3D50"));
        // The new list replaces the old one, so "popup" is gone. "signed_out" shows up as this
        // flag and not as an option, and "delay%3D50" arrives decoded as "delay=50".
        QCOMPARE(state()[QStringLiteral("signed_in")].toBool(), false);
        QCOMPARE(state()[QStringLiteral("options")].toArray(),
                 (QJsonArray{QStringLiteral("sign_in_redirect"), QStringLiteral("delay=50")}));
        QCOMPARE(get(QStringLiteral("/images")).first, 302);
        QVERIFY(get(QStringLiteral("/log-in"), "auth.openai.com").second.contains("Welcome back"));

        get(QStringLiteral("/__standin/sign-in"));
        // The redirect option is still set; being signed in is what makes the page load again.
        QCOMPARE(get(QStringLiteral("/images")).first, 200);
        get(QStringLiteral("/__standin/options?set="));
        QCOMPARE(state()[QStringLiteral("options")].toArray(), QJsonArray());
    }

    void it_ends_cleanly_when_told_to() {
        m_stand_in.terminate(); // SIGTERM
        QVERIFY(m_stand_in.waitForFinished(START_MS));
        QCOMPARE(m_stand_in.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_stand_in.exitCode(), 0);
    }

    void cleanupTestCase() {
        // Reached with a running process only when the test that ends it failed or wasn't run.
        if (m_stand_in.state() != QProcess::NotRunning) {
            m_stand_in.kill();
            m_stand_in.waitForFinished(5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestStandIn)
#include "tst_stand_in.moc"
