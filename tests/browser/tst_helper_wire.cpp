// The Chrome helper as any program on its port sees it: the test listens on the program's port itself,
// with a bare WebSocket server instead of the HelperLink, so that it can send what the program never would
// and read the helper's replies exactly as they come off the wire.
#include "browser_fixture.h"

#include "orlinth/chatgpt/page_selectors.h"
#include "orlinth/link/link_key.h"
#include "support/linking_helper.h"
#include "support/test_files.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocketServer>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

// Upper bounds, not delays: each wait ends as soon as its condition holds, so a generous limit
// costs time only when a test fails.
constexpr int CONNECT_MS = 20000;
constexpr int ANSWER_MS = 20000;

// A program on the helper's port that sends requests and keeps every reply's text. It takes the helper's
// next connection once the last one has closed.
class BareProgram : public QObject {
    Q_OBJECT

public:
    BareProgram() {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this]() {
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
                    socket->deleteLater();
                    continue;
                }
                if (m_socket)
                    m_socket->deleteLater();
                m_socket = socket;
                ++m_connections;
                QElapsedTimer held;
                held.start();
                connect(socket, &QWebSocket::disconnected, this, [this, held]() {
                    m_last_held_ms = held.elapsed();
                    m_last_messages = m_messages;
                });
                m_origin = socket->origin();
                m_nonce = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("nonce")).toUtf8();
                m_messages.clear();
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString& text) { m_messages.append(text); });
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress(QHostAddress::LocalHost), PORT); }
    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    int connections() const { return m_connections; }
    // How long the last connection that closed was held, and what came over it.
    qint64 last_held_ms() const { return m_last_held_ms; }
    QStringList last_messages() const { return m_last_messages; }
    QString origin() const { return m_origin; }
    // The nonce the helper connected with.
    QByteArray nonce() const { return m_nonce; }
    QStringList messages() const { return m_messages; }

    // Sends a request and returns the text of its reply as it came, or "" when none came in time.
    QString request(const QString& cmd, const QJsonObject& args = {}) {
        // A JSON document here holds an array or an object, not a bare string, so the name is
        // wrapped in an array and the brackets are cut off again: ["look"] has 8 characters, and
        // the 6 from the second on are "look" with its quotes and escapes.
        const QString cmd_json =
            QString::fromUtf8(QJsonDocument(QJsonArray{cmd}).toJson(QJsonDocument::Compact));
        return request_as_written(cmd_json.mid(1, cmd_json.size() - 2),
                                  QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
    }

    // The same with the command's name and arguments given as JSON text, written exactly so.
    QString request_as_written(const QString& cmd_json, const QString& args_json) {
        // There must have been a connection before this, since the socket is used without a check.
        const int id = m_next_id++;
        // The name and the arguments go in with a single two-argument call, so a "%3" within the
        // command's name stays as it is and isn't taken for the place of the arguments.
        m_socket->sendTextMessage(
            QStringLiteral(R"({"id": %1, "cmd": %2, "args": %3})").arg(id).arg(cmd_json, args_json));
        QString reply;
        // The wait runs the event loop, which is what lets replies arrive at all. Its result isn't
        // needed: after a timeout the reply is still empty, and that is what the caller gets.
        [[maybe_unused]] const bool answered = QTest::qWaitFor(
            [&]() {
                // Looks through all messages, not just the newest, because other messages may come
                // before or after the reply. A message without an id reads as id 0, which no
                // request has, as the ids start at 1.
                for (const QString& message : std::as_const(m_messages)) {
                    if (QJsonDocument::fromJson(message.toUtf8())[QStringLiteral("id")].toInt() == id) {
                        reply = message;
                        return true;
                    }
                }
                return false;
            },
            ANSWER_MS);
        return reply;
    }

    void send_text(const QString& text) { m_socket->sendTextMessage(text); }

    // The reply to a request as an object.
    QJsonObject call(const QString& cmd, const QJsonObject& args = {}) {
        // When no reply came, the empty text parses to an empty object. Callers therefore check
        // for an answer with isEmpty(), and error_of() gives "" for it, which equals neither
        // "<ok>" nor an expected error.
        return QJsonDocument::fromJson(request(cmd, args).toUtf8()).object();
    }

private:
    QWebSocket* m_socket = nullptr;
    int m_connections = 0;
    qint64 m_last_held_ms = -1;
    QStringList m_last_messages;
    QString m_origin;
    QByteArray m_nonce;
    QStringList m_messages;
    int m_next_id = 1;
    // Last, so that it goes first: its sockets, and what they signal as they go, go before the members their
    // handlers write to.
    QWebSocketServer m_server{QStringLiteral("Not Orlinth"), QWebSocketServer::NonSecureMode};
};

// The hello the program sends, proving `key` to the helper's connection of `helper_nonce`.
QJsonObject good_hello(const QByteArray& key, const QByteArray& helper_nonce) {
    // The fixture's hello supplies the other members. It is another JSON type, so it passes
    // through text to become a Qt object; the inserts below then replace or add what depends on
    // this connection.
    QJsonObject hello =
        QJsonDocument::fromJson(QByteArray::fromStdString(BrowserFixture::hello().dump())).object();
    const QByteArray nonce = new_nonce();
    hello.insert(QStringLiteral("protocol"), PROTOCOL);
    hello.insert(QStringLiteral("nonce"), QString::fromLatin1(nonce));
    // The proof covers both nonces, so it holds only for this connection and only together with
    // the nonce inserted above. Changing either one afterwards makes it wrong.
    hello.insert(QStringLiteral("auth"), QString::fromLatin1(program_proof(key, helper_nonce, nonce)));
    return hello;
}

// Turns success into a text too, so that one comparison covers both outcomes and a failing test
// prints the helper's own error.
QString error_of(const QJsonObject& reply) {
    return reply.value(QStringLiteral("ok")).toBool() ? QStringLiteral("<ok>")
                                                      : reply.value(QStringLiteral("error")).toString();
}

// `const NAME = 'value';` or `const NAME = 123;` as written in the helper's script.
QString script_constant(const QString& script, const QString& name) {
    const QRegularExpression pattern(QStringLiteral("^const %1 = '?([^';]*)'?;$").arg(name),
                                     QRegularExpression::MultilineOption);
    return pattern.match(script).captured(1);
}

} // namespace

class TestHelperWire : public QObject {
    Q_OBJECT

    std::unique_ptr<BareProgram> m_program;
    std::unique_ptr<BrowserFixture> m_fixture;

    BareProgram& program() { return *m_program; }
    // Made afresh for each use, because it proves the nonce of the connection that is current at
    // the time of the call.
    QJsonObject good_hello() { return ::good_hello(m_fixture->key(), program().nonce()); }

private Q_SLOTS:
    // The program listens before the browser starts, so the port is already answering when the
    // helper first tries it.
    void initTestCase() {
        m_program = std::make_unique<BareProgram>();
        QVERIFY2(m_program->listen(), "The program's port is taken; hold /tmp/orlinth-47816.lock");
        m_fixture = std::make_unique<BrowserFixture>(
            BrowserOptions{.expected_version = {}, .ping_ms = 5000, .page_options = {}, .link = false});
        QVERIFY2(m_fixture->start(), qPrintable(m_fixture->error()));
        QTRY_VERIFY_WITH_TIMEOUT(program().connected(), CONNECT_MS);
        // Chrome itself sets the origin of an extension's connection, so this shows that the
        // helper connected and not some other client on the machine.
        QCOMPARE(program().origin(), QStringLiteral("chrome-extension://") + HELPER_ID);
    }

    // The browser goes first, while the port it talks to is still open.
    void cleanupTestCase() {
        m_fixture.reset();
        m_program.reset();
    }

    void the_helper_knows_the_programs_port_and_chatgpts_addresses() {
        const QString script =
            QString::fromUtf8(read_file(QStringLiteral(PROJECT_ROOT "/extension/background.js")));
        QCOMPARE(script_constant(script, QStringLiteral("PORT")), QString::number(PORT));
        QVERIFY(script.contains(QStringLiteral("const LINK_URL = 'ws://127.0.0.1:' + PORT;")));
        QCOMPARE(script_constant(script, QStringLiteral("IMAGES_URL")), IMAGES_URL);
        QCOMPARE(script_constant(script, QStringLiteral("HOME_URL")), HOME_URL);
        // The sign-in service the helper counts as ChatGPT's is the one the program reads as signed out,
        // and the helper may read it.
        const QString sign_in = script_constant(script, QStringLiteral("SIGN_IN_ORIGIN"));
        QCOMPARE(sign_in, MockSite::url(QString(), MockSite::SIGN_IN_HOST));
        QVERIFY(LOGIN_URL_RE.match(sign_in + QStringLiteral("/u/continue")).hasMatch());
        const QJsonArray hosts =
            QJsonDocument::fromJson(read_file(QStringLiteral(PROJECT_ROOT "/extension/manifest.json")))
                .object()
                .value(QStringLiteral("host_permissions"))
                .toArray();
        // And the program's own socket, which Chrome's Local Network Access rules may otherwise hold back.
        QCOMPARE(hosts,
                 (QJsonArray{QString(HOME_URL + QLatin1Char('*')), QString(sign_in + QStringLiteral("/*")),
                             QStringLiteral("ws://127.0.0.1:%1/*").arg(PORT)}));
    }

    // A program on the port that can't prove the link key gets nothing: not even an error for the commands
    // sent right behind its hello, before the helper has had time to judge it. The helper says why, hangs
    // up, and comes back later, for Orlinth may start meanwhile.
    void a_hello_without_the_key_is_refused_and_nothing_runs_data() {
        QTest::addColumn<QString>("auth"); // "KEY": the program's proof with another key, "" for none
        QTest::newRow("no proof") << QString();
        QTest::newRow("another key") << QStringLiteral("KEY");
        QTest::newRow("the helper's own form") << QStringLiteral("HELPER");
        QTest::newRow("an old connection's proof") << QStringLiteral("OLD");
        QTest::newRow("not hex") << QString(64, u'z');
    }
    void a_hello_without_the_key_is_refused_and_nothing_runs() {
        QFETCH(QString, auth);
        QTRY_VERIFY_WITH_TIMEOUT(program().connected(), CONNECT_MS);
        QJsonObject hello = good_hello();
        const QByteArray program_nonce = hello.value(QStringLiteral("nonce")).toString().toLatin1();
        const QByteArray key = m_fixture->key();
        if (auth.isEmpty())
            hello.remove(QStringLiteral("auth"));
        else if (auth == QStringLiteral("KEY"))
            hello = ::good_hello(QByteArray(LINK_KEY_BYTES, 'k'), program().nonce());
        else if (auth == QStringLiteral("HELPER"))
            auth = QString::fromLatin1(helper_proof(key, program_nonce, program().nonce()));
        else if (auth == QStringLiteral("OLD"))
            auth = QString::fromLatin1(program_proof(key, new_nonce(), program_nonce));
        if (!auth.isEmpty() && auth != QStringLiteral("KEY"))
            hello.insert(QStringLiteral("auth"), auth);

        const int connections = program().connections();
        const qsizetype requests = m_fixture->site().requests().size();
        const QString args = QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact));
        program().send_text(QStringLiteral(R"({"id": 1001, "cmd": "hello", "args": %1})").arg(args));
        int id = 1002;
        for (const char* cmd : {"open_chat", "look", "inspect", "show_tab"})
            program().send_text(
                QStringLiteral(R"({"id": %1, "cmd": "%2", "args": {}})").arg(id++).arg(QLatin1String(cmd)));
        program().send_text(QStringLiteral(R"({"id": %1, "cmd": "fetch", "args": {"src": "%2"}})")
                                .arg(id++)
                                .arg(MockSite::url(QStringLiteral("/img/answer-1-1.png"))));

        QTRY_VERIFY_WITH_TIMEOUT(!program().connected(), ANSWER_MS); // it hung up
        const QStringList answers = program().messages();
        QVERIFY(!answers.isEmpty());
        const QJsonObject refusal = QJsonDocument::fromJson(answers.first().toUtf8()).object();
        QCOMPARE(refusal.value(QStringLiteral("id")).toInt(), 1001);
        QCOMPARE(error_of(refusal), QStringLiteral("not authorised"));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(m_fixture->site().requests().size(), requests); // no page was opened or read

        QTRY_VERIFY_WITH_TIMEOUT(program().connections() > connections && program().connected(), CONNECT_MS);
    }

    // Whatever holds the port learns nothing from a helper that its hello hasn't convinced, not even that it
    // is alive, and can't keep it by saying nothing: the helper hangs up after 5 s and looks again.
    void before_the_proof_nothing_is_answered_and_silence_is_hung_up_on() {
        QTRY_VERIFY_WITH_TIMEOUT(program().connected(), CONNECT_MS);
        const int connections = program().connections();
        program().send_text(QStringLiteral(R"({"id": 1, "cmd": "ping", "args": {}})"));
        program().send_text(QStringLiteral(R"({"id": 2, "cmd": "look", "args": {}})"));
        program().send_text(QStringLiteral(R"({"id": 3, "cmd": "zoom", "args": {}})"));
        program().send_text(QStringLiteral(R"({"id": 4, "cmd": "ping"})"));
        // Hanging up is no refusal: it is back as soon as after any other close.
        QTRY_VERIFY_WITH_TIMEOUT(program().connections() > connections && program().connected(), 10000);
        const qint64 held = program().last_held_ms();
        QVERIFY2(held >= 4500 && held < 7000, qPrintable(QStringLiteral("hung up after %1 ms").arg(held)));
        QCOMPARE(program().last_messages(), QStringList());
    }

    void a_hello_for_other_pages_is_refused_and_then_nothing_is_obeyed_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("another page of the site")
            << "images_url" << QJsonValue(QStringLiteral("https://chatgpt.com/c/private-chat"));
        QTest::newRow("another site")
            << "images_url" << QJsonValue(QStringLiteral("https://www.example.com/"));
        QTest::newRow("another home page")
            << "home_url" << QJsonValue(QStringLiteral("https://www.example.com/"));
        // Undefined marks a member that is to be left out of the hello altogether.
        QTest::newRow("no Images page") << "images_url" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("not a text") << "home_url" << QJsonValue(7);
    }
    void a_hello_for_other_pages_is_refused_and_then_nothing_is_obeyed() {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        // The proof is right here, so the refusal can only come from the changed member. Unlike
        // after a wrong proof, the connection stays open, and the rows and the ping below use it.
        QJsonObject hello = good_hello();
        if (value.isUndefined())
            hello.remove(member);
        else
            hello.insert(member, value);
        const qsizetype requests = m_fixture->site().requests().size();
        QCOMPARE(error_of(program().call(QStringLiteral("hello"), hello)),
                 QStringLiteral("This helper works only with ChatGPT at https://chatgpt.com/"));
        for (const QString& cmd : {QStringLiteral("open_chat"), QStringLiteral("look"),
                                   QStringLiteral("inspect"), QStringLiteral("show_tab")})
            QCOMPARE(error_of(program().call(cmd)), QStringLiteral("The helper isn't linked to Orlinth"));
        QCOMPARE(m_fixture->site().requests().size(), requests);    // no tab went anywhere
        QVERIFY(!program().call(QStringLiteral("ping")).isEmpty()); // it still answers the keep-alive
    }

    void a_hello_for_chatgpt_links() {
        const QJsonObject reply = program().call(QStringLiteral("hello"), good_hello());
        QCOMPARE(error_of(reply), QStringLiteral("<ok>"));
        QCOMPARE(reply[QStringLiteral("result")][QStringLiteral("protocol")].toInt(), PROTOCOL);
        const QJsonObject opened = program().call(QStringLiteral("open_chat"));
        // The tests that follow rely on the link made here.
        QCOMPARE(opened[QStringLiteral("result")][QStringLiteral("url")].toString(), IMAGES_URL);
    }

    void replies_carry_only_well_formed_text() {
        // Half an emoji in a text that the helper sends back: JSON.stringify would write a lone "\ud83d",
        // which strict readers refuse.
        const QString error =
            program().request_as_written(QStringLiteral(R"("zoom \ud83d")"), QStringLiteral("{}"));
        // Checked on the raw text, since the escape is no longer visible once the reply is parsed.
        // Hex digits may be written in either case.
        QVERIFY2(!error.contains(QStringLiteral("\\ud83d"), Qt::CaseInsensitive), qPrintable(error));
        QCOMPARE(error_of(QJsonDocument::fromJson(error.toUtf8()).object()),
                 QStringLiteral("The helper has no command zoom \uFFFD"));

        // ChatGPT's own reply cut so comes through the same way.
        program().call(QStringLiteral("open_chat"));
        program().call(QStringLiteral("send"), {{QStringLiteral("prompt"), QStringLiteral("[cut] a cat")}});
        QString text;
        // The macro evaluates its expression again at each try, so every round sends a new look,
        // and the text keeps the last reply for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT(
            (text = program().request(QStringLiteral("look"))).contains(QStringLiteral("A cat")), ANSWER_MS);
        QVERIFY2(!text.contains(QStringLiteral("\\ud83d"), Qt::CaseInsensitive), qPrintable(text));
        const QString reply_text =
            QJsonDocument::fromJson(text.toUtf8())[QStringLiteral("result")][QStringLiteral("reply_text")]
                .toString();
        QCOMPARE(reply_text, QStringLiteral("A cat \uFFFD"));
    }

    void messages_it_cannot_read_are_warned_on_its_console() {
        Chromium& browser = m_fixture->browser();
        DevToolsSession console;
        QVERIFY(console.open(browser.devtools_port(), browser.service_worker_target()));
        // Console calls are reported to a session only once it has enabled this domain, so this
        // comes before the messages are sent.
        console.command(QStringLiteral("Runtime.enable"));
        program().send_text(QStringLiteral("not JSON {"));
        // Valid JSON, but an array and not an object, so it gets past the parser and meets the
        // second warning.
        program().send_text(QStringLiteral("[1, 2]"));
        QVERIFY(!program().call(QStringLiteral("ping")).isEmpty()); // it goes on, and has read both by now
        const auto warnings = [&console]() {
            QStringList texts;
            for (const QJsonObject& event : console.events(QStringLiteral("Runtime.consoleAPICalled"))) {
                const QJsonObject params = event.value(QStringLiteral("params")).toObject();
                if (params.value(QStringLiteral("type")).toString() == QStringLiteral("warning"))
                    texts.append(params[QStringLiteral("args")][0][QStringLiteral("value")].toString());
            }
            return texts;
        };
        // The warnings come over the DevTools connection, not the program's, so the ping's reply
        // doesn't mean that they have arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(warnings().size() >= 2, ANSWER_MS);
        const QString both = warnings().join(QLatin1Char('\n'));
        QVERIFY2(both.contains(QStringLiteral("Orlinth helper: ignored a message that is not JSON: ")),
                 qPrintable(both));
        QVERIFY2(both.contains(QStringLiteral("Orlinth helper: ignored a message that is not a request")),
                 qPrintable(both));
    }

    void an_image_reply_is_the_json_it_always_was_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("the page's copy") << QStringList();
        QTest::newRow("fetched by the helper") << QStringList{QStringLiteral("uncached_images")};
        QTest::newRow("fetched by the page")
            << QStringList{QStringLiteral("page_only_images"), QStringLiteral("uncached_images")};
    }
    void an_image_reply_is_the_json_it_always_was() {
        // The reply is joined around the Base64 text; the program reads it as JSON.stringify wrote it.
        QFETCH(QStringList, options);
        // Set before the page is opened, so that the page loads with them.
        m_fixture->site().set_page_options(options);
        program().call(QStringLiteral("open_chat"));
        program().call(QStringLiteral("send"),
                       {{QStringLiteral("prompt"), QStringLiteral("[two] two owls")}});
        QJsonArray images;
        QTRY_COMPARE_WITH_TIMEOUT(
            (images = program()
                          .call(QStringLiteral("look"))[QStringLiteral("result")][QStringLiteral("images")]
                          .toArray())
                .size(),
            2, ANSWER_MS);
        const QString src = images.at(1).toString();
        const QString reply = program().request(QStringLiteral("fetch"), {{QStringLiteral("src"), src}});
        // The image's name is the last part of its address: ".../img/answer-1-2.png" gives
        // "answer-1-2.png".
        const QByteArray bytes = m_fixture->site().image_bytes(src.section(QLatin1Char('/'), -1));
        // request() picks the id itself, so it is read back from the reply.
        const int id = QJsonDocument::fromJson(reply.toUtf8())[QStringLiteral("id")].toInt();
        // Compares the text and not the parsed object, so the order of the members and the absence
        // of spaces count too. Base64 has no percent sign, so the data can't disturb the
        // placeholder filled after it.
        QCOMPARE(reply, QStringLiteral(R"({"id":%1,"ok":true,"result":{"data":"%2","size":%3}})")
                            .arg(id)
                            .arg(QString::fromLatin1(bytes.toBase64()))
                            .arg(bytes.size()));
        m_fixture->site().set_page_options({});
    }
};

QTEST_GUILESS_MAIN(TestHelperWire)
#include "tst_helper_wire.moc"
