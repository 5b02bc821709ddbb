// The stand-in run by itself (orlinth_stand_in), as whoever drives the whole program against it runs it:
// it tells its port, takes its scenario through the control addresses, and ends cleanly when told to. And
// what its site does beside the page: the Images page's address, images at ChatGPT's addresses for the
// signed-in browser alone, and the waits that time the page.
#include "mock_site.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <memory>

using orlinth::testing::MockSite;

namespace {

// The ceiling for nearly every wait here, not just the start. The waits return as soon as their
// condition holds, so a generous value costs time only when something fails.
constexpr int START_MS = 30000;

// What a GET to the site brought back.
struct Answer {
    // Stays 0 when no HTTP answer came, which matches no status a test expects.
    int status = 0;
    QByteArray body;
    QByteArray type;
    QByteArray cache_control;
    QByteArray location;
};

} // namespace

class TestStandIn : public QObject {
    Q_OBJECT

    QProcess m_stand_in;
    quint16 m_port = 0;

    // A GET to the stand-in on 127.0.0.1 as the host `host` (its certificate is its own), not following
    // redirects; the reply belongs to the caller.
    QNetworkReply* send(QNetworkAccessManager& manager, const QString& path,
                        const QByteArray& host = "chatgpt.com") {
        // The path goes in last, so that an escape in it such as %3D is never taken for a place
        // marker by a later arg().
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setRawHeader("Host", host);
        // Followed redirects would hide the 302 and 308 and the Location that the tests compare.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager.get(request);
        // This has to come before control returns to the event loop, where the handshake would
        // otherwise fail on the certificate.
        reply->ignoreSslErrors();
        return reply;
    }

    // The same, answered; `manager` keeps the cookies the site hands out, as a browser does.
    Answer ask(QNetworkAccessManager& manager, const QString& path, const QByteArray& host = "chatgpt.com") {
        std::unique_ptr<QNetworkReply> reply(send(manager, path, host));
        // The outcome is not checked here: a reply that never came reads as status 0 with an empty
        // body, and the caller's comparison reports it.
        [[maybe_unused]] const bool finished =
            QTest::qWaitFor([&reply]() { return reply->isFinished(); }, START_MS);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                reply->rawHeader("Content-Type"), reply->rawHeader("Cache-Control"),
                reply->rawHeader("Location")};
    }

    // A GET without cookies: status and body.
    std::pair<int, QByteArray> get(const QString& path, const QByteArray& host = "chatgpt.com") {
        // A new manager has an empty cookie jar, so a session handed out in one call never reaches
        // the next.
        QNetworkAccessManager manager;
        const Answer answer = ask(manager, path, host);
        return {answer.status, answer.body};
    }

    QJsonObject state() {
        return QJsonDocument::fromJson(get(QStringLiteral("/__standin/state")).second).object();
    }

private Q_SLOTS:
    void initTestCase() {
        m_stand_in.start(QStringLiteral(STAND_IN_PATH),
                         {QStringLiteral("--options"), QStringLiteral("popup")});
        QVERIFY(m_stand_in.waitForStarted(START_MS));
        // The port comes first and the browser's switches second, each as a whole line; the port
        // is needed to check the switches.
        QTRY_VERIFY_WITH_TIMEOUT(m_stand_in.canReadLine(), START_MS);
        const QByteArray first = m_stand_in.readLine().trimmed();
        QVERIFY2(first.startsWith("port "), first.constData());
        // "port 43210" gives 43210: five characters are skipped, the word and its space.
        m_port = quint16(first.mid(5).toUInt());
        QTRY_VERIFY_WITH_TIMEOUT(m_stand_in.canReadLine(), START_MS);
        const QByteArray browser = m_stand_in.readLine();
        // The closing quote is left out, so the line may map further hosts after this one.
        const QByteArray rule =
            "--host-resolver-rules=\"MAP chatgpt.com 127.0.0.1:" + QByteArray::number(m_port);
        QVERIFY(browser.contains(rule));
        QVERIFY(browser.contains("--ignore-certificate-errors"));
    }

    void its_scenario_is_set_from_outside() {
        QCOMPARE(state()[QStringLiteral("options")].toArray(), QJsonArray{QStringLiteral("popup")});
        QVERIFY(get(QStringLiteral("/images/")).second.contains(R"(new Set(["popup"]))"));
        QCOMPARE(get(QStringLiteral("/img/a.png")).first, 403); // no session cookie

        get(QStringLiteral("/__standin/options?set=signed_out,sign_in_redirect,delay%3D50"));
        QCOMPARE(state()[QStringLiteral("signed_in")].toBool(), false);
        // "signed_out" shows up as the sign-in flag and not in this list; the others keep their
        // order, and delay%3D50 arrives as delay=50.
        QCOMPARE(state()[QStringLiteral("options")].toArray(),
                 (QJsonArray{QStringLiteral("sign_in_redirect"), QStringLiteral("delay=50")}));
        QCOMPARE(get(QStringLiteral("/images")).first, 302);
        QVERIFY(get(QStringLiteral("/log-in"), "auth.openai.com").second.contains("Welcome back"));

        get(QStringLiteral("/__standin/sign-in"));
        // Signing in is enough to bring the page back: the options are reset only after this.
        QCOMPARE(get(QStringLiteral("/images/")).first, 200);
        get(QStringLiteral("/__standin/options?set="));
        QCOMPARE(state()[QStringLiteral("options")].toArray(), QJsonArray());
    }

    void the_page_is_at_the_images_address_with_its_slash() {
        QNetworkAccessManager manager;
        const Answer moved = ask(manager, QStringLiteral("/images"));
        QCOMPARE(moved.status, 308);
        QCOMPARE(moved.location, MockSite::images_url().toUtf8());

        // Its language is the document's; only a language code gets in.
        get(QStringLiteral("/__standin/options?set=layout%3D2026,lang%3Des"));
        const QByteArray page = get(QStringLiteral("/images/")).second;
        QVERIFY(page.contains(R"(<html lang="es">)"));
        QVERIFY(page.contains(R"(new Set(["layout=2026","lang=es"]))"));
        get(QStringLiteral("/__standin/options?set=lang%3Des%22%3E"));
        // The value decodes to es">, which would close the attribute early, so the page falls back
        // to "en".
        QVERIFY(get(QStringLiteral("/images/")).second.contains(R"(<html lang="en">)"));
        get(QStringLiteral("/__standin/options?set="));
    }

    void images_go_to_the_signed_in_browser_alone_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("refused"); // the status without the session cookie
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frames");
        QTest::newRow("ChatGPT's address")
            << MockSite::image_address(QStringLiteral("answer-1-1.png")) << 401 << "answer-1-1.png"
            << QByteArray("image/png") << QSize(64, 48) << 1;
        QTest::newRow("a GIF") << MockSite::image_address(QStringLiteral("answer-2-1.gif")) << 401
                               << "answer-2-1.gif" << QByteArray("image/gif") << QSize(64, 48) << 2;
        QTest::newRow("a low-resolution first look")
            << MockSite::image_address(QStringLiteral("answer-3-1-low.png")) << 401 << "answer-3-1-low.png"
            << QByteArray("image/png") << QSize(16, 12) << 1;
        // The query must not end up in the name: image_name() has to give "answer-1-1.png" without
        // "?chat=c1".
        QTest::newRow("the older address")
            << MockSite::url(QStringLiteral("/img/answer-1-1.png?chat=c1")) << 403 << "answer-1-1.png"
            << QByteArray("image/png") << QSize(64, 48) << 1;
    }
    void images_go_to_the_signed_in_browser_alone() {
        QFETCH(QString, address);
        QFETCH(int, refused);
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(QSize, size);
        QFETCH(int, frames);
        QCOMPARE(MockSite::image_name(address), name);
        // Leaves the path and query, such as /img/answer-1-1.png?chat=c1, for send() to put after
        // its own address and port.
        const QString path = QUrl(address).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        // One manager for all three requests: refused first, then given the cookie by the page,
        // then served because its jar sends that cookie back.
        QNetworkAccessManager browser;
        QCOMPARE(ask(browser, path).status, refused);
        QCOMPARE(ask(browser, QStringLiteral("/images/")).status, 200); // the page hands out the session

        Answer image = ask(browser, path);
        QCOMPARE(image.status, 200);
        QCOMPARE(image.type, type);
        // 604800 seconds are seven days.
        QCOMPARE(image.cache_control, QByteArray("private, max-age=604800, immutable"));
        // The control address gives the same bytes without a session, so this shows the image
        // arrives unaltered.
        QCOMPARE(image.body, get(QStringLiteral("/__standin/image?name=") + name).second);
        QBuffer bytes(&image.body);
        QImageReader reader(&bytes);
        // "image/gif" without its first six characters is "gif", the name Qt's reader uses for the
        // format.
        QCOMPARE(reader.format(), type.mid(6));
        QCOMPARE(reader.imageCount(), frames);
        QCOMPARE(reader.read().size(), size);
    }

    void a_wait_is_answered_when_its_time_is_up() {
        QNetworkAccessManager manager;
        // Started before the requests are sent, so the time measured can't come out shorter than
        // the wait itself.
        QElapsedTimer clock;
        clock.start();
        // Declared after the manager, so both replies are deleted before it; as their parent it
        // would otherwise delete them too.
        const std::unique_ptr<QNetworkReply> long_wait(
            send(manager, QStringLiteral("/__standin/wait?ms=800")));
        const std::unique_ptr<QNetworkReply> short_wait(
            send(manager, QStringLiteral("/__standin/wait?ms=0")));
        // Each wait is held on its own: one that is still running holds up nothing else.
        QTRY_VERIFY_WITH_TIMEOUT(short_wait->isFinished(), START_MS);
        QVERIFY(!long_wait->isFinished());
        QTRY_VERIFY_WITH_TIMEOUT(long_wait->isFinished(), START_MS);
        QVERIFY(clock.elapsed() >= 800);
        QCOMPARE(long_wait->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(long_wait->rawHeader("Cache-Control"), QByteArray("no-store"));
    }

    void it_ends_cleanly_when_told_to() {
        m_stand_in.terminate(); // SIGTERM
        QVERIFY(m_stand_in.waitForFinished(START_MS));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(m_stand_in.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_stand_in.exitCode(), 0);
    }

    void cleanupTestCase() {
        // True only if an earlier failure left the process running; after a clean end there is
        // nothing to do.
        if (m_stand_in.state() != QProcess::NotRunning) {
            m_stand_in.kill();
            m_stand_in.waitForFinished(5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestStandIn)
#include "tst_stand_in.moc"
