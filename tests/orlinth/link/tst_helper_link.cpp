// The link against real WebSocket clients on loopback: a scripted stand-in for the Chrome helper that
// answers (or doesn't) as each test needs, and calls made from the main thread and from other threads.
#include "orlinth/link/helper_files.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/link/link_key.h"

#include "support/enum_printing.h"
#include "support/linking_helper.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

#include <future>
#include <vector>

using namespace orlinth;
using orlinth::testing::helper_auth;
using orlinth::testing::helper_url;
using orlinth::testing::test_link_key;

namespace {

// QWebSocket sends this as the Origin header, which the link judges before it says hello. Chrome
// gives an extension's pages an origin of this form, with the extension's ID as the host.
const QString ORIGIN = QStringLiteral("chrome-extension://") + HELPER_ID;
const QString VERSION = QStringLiteral("1.2.3");

// The members reach the wire in the order written here, which isn't alphabetical.
// requests_are_written_exactly_and_ids_run_on_across_connections compares the whole text, so
// moving one of them breaks it.
Json sample_hello() {
    return Json{{"sel", {{"prompt_box", "#prompt-textarea"}}},
                {"images_url", "https://example.test/images"},
                {"home_url", "https://example.test/"}};
}

// A stand-in for the Chrome helper: records every request and answers hello and ping unless told not to.
// It holds the key the links of these tests are made with, and proves it, unless given another.
class FakeHelper : public QObject {
    Q_OBJECT

public:
    // on_text is connected first, so it has already recorded a message when a slot that a test
    // connects later sees the same one.
    explicit FakeHelper(const QString& origin = ORIGIN) : socket(origin) {
        connect(&socket, &QWebSocket::textMessageReceived, this, &FakeHelper::on_text);
    }

    // The nonce travels in the URL, before any message, and the link's hello proves the key over
    // it. It's made once per helper, so each new FakeHelper brings a new one.
    void open(quint16 port) { socket.open(helper_url(port, nonce)); }
    void send(const Json& message) { socket.sendTextMessage(QString::fromStdString(message.dump())); }
    void reply(qint64 id, const Json& result) { send(Json{{"id", id}, {"ok", true}, {"result", result}}); }
    // Also true of a socket that was never opened, so it says something only after open().
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    // The id of the last request of this command, or -1.
    qint64 last_id(const QString& cmd) const {
        // From the newest back, because a command may have been sent twice: after two looks with
        // ids 2 and 3 this gives 3.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if ((*it)["cmd"] == cmd.toStdString())
                return (*it)["id"].get<qint64>();
        return -1;
    }
    int count(const QString& cmd) const {
        int n = 0;
        for (const auto& request : requests)
            n += request["cmd"] == cmd.toStdString();
        return n;
    }

    // The hello's result with this helper's proof of `key` added.
    Json proven_hello_result() const {
        // The proof covers the args of the hello, which is the first request on a connection, so
        // front() finds it. Before any request there's nothing to prove against, and the result
        // goes without auth.
        Json result = hello_result;
        if (!requests.empty())
            result["auth"] = helper_auth(key, requests.front()["args"], nonce);
        return result;
    }

    QWebSocket socket;
    // Parsed requests in the order they came, pings and the hello included. `raw` below keeps the
    // same messages as text, because parsing loses the spacing and escapes that the byte-exact
    // checks compare.
    std::vector<Json> requests;
    QStringList raw;
    // Read when a message arrives, so a change counts if it's made before the event loop delivers
    // the request: set it before open(), or straight after linked().
    bool answer_hello = true;
    bool answer_pings = true;
    QByteArray key = test_link_key();
    QByteArray nonce = new_nonce();
    Json hello_result = Json{{"protocol", 1}, {"version", VERSION.toStdString()}};

private:
    void on_text(const QString& text) {
        raw.append(text);
        const Json request = Json::parse(text.toStdString());
        // Recorded before it's answered, because proven_hello_result() reads the hello from
        // `requests`.
        requests.push_back(request);
        if (request["cmd"] == "hello" && answer_hello)
            reply(request["id"].get<qint64>(), proven_hello_result());
        if (request["cmd"] == "ping" && answer_pings)
            reply(request["id"].get<qint64>(), nullptr);
    }
};

// How a call ended: its result, or the kind and text of its error.
struct Outcome {
    // Null when the call failed. An empty error_type is what marks success, since a successful
    // call may return null as well.
    Json result;
    QString error_type;
    QString text;
};

Outcome outcome_of(HelperLink& link, const QString& cmd, const Json& args = Json::object(),
                   std::optional<double> timeout_s = std::nullopt) {
    try {
        // Only a LinkError becomes an Outcome. Anything else passes through, and on a worker
        // thread the future keeps it and throws it from get().
        return {link.call(cmd, args, timeout_s), {}, {}};
    } catch (const LinkError& error) {
        return {Json(), QString::fromLatin1(error.type_name()), error.text()};
    }
}

// A call made on another thread, as the worker makes them; the test's thread keeps handling events.
std::future<Outcome> call_from_worker(HelperLink& link, const QString& cmd, const Json& args = Json::object(),
                                      std::optional<double> timeout_s = std::nullopt) {
    // launch::async forces a real thread; a deferred call would wait for get(), and ready() would
    // never be true. The link is captured by reference and the rest by copy, so the link has to
    // outlive the call. The destructor of such a future waits for its thread, and the tests
    // declare futures after the link, so they go first.
    return std::async(std::launch::async,
                      [&link, cmd, args, timeout_s]() { return outcome_of(link, cmd, args, timeout_s); });
}

// JSON as text, for comparisons that show both sides when they differ.
QString text(const Json& value) {
    return QString::fromStdString(value.dump());
}

bool ready(const std::future<Outcome>& future) {
    // Asks without waiting. The link and the fake helper need this thread's event loop, so
    // blocking in get() would keep the answer from coming. Tests poll this with QTRY_VERIFY, which
    // runs the loop, and then call get(), once, because it empties the future.
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

// Each test builds its own link, which lives on the test's thread with the fake helper and talks
// to it over a real socket. Nothing moves unless the event loop runs, which the QTRY_ macros and
// calls made on this thread see to. The usual course is to open a helper, wait for Linked, start a
// call with call_from_worker(), wait until its request shows up in the helper, answer it by hand
// and wait for the future. Messages on one connection arrive in order, so a reply sent last tells
// that what went before has been handled.
class TestHelperLink : public QObject {
    Q_OBJECT

    // A listening link on a free port with a fake helper linked to it.
    struct Linked {
        // Members are destroyed in reverse order, so the helper goes before the link it's
        // connected to.
        std::unique_ptr<HelperLink> link;
        std::unique_ptr<FakeHelper> helper;
    };

    // Port 0 asks the system for a free port, so tests running side by side don't collide; port()
    // then tells which. With 60 s between pings, none turns up among the requests of a short test
    // unless it asks for a shorter interval.
    static std::unique_ptr<HelperLink> make_link(int ping_ms = 60000,
                                                 int hello_timeout_ms = HELLO_TIMEOUT_S * 1000) {
        auto link = std::make_unique<HelperLink>(sample_hello(), test_link_key(), 0, HELPER_ID, VERSION,
                                                 nullptr, ping_ms, hello_timeout_ms);
        // QVERIFY can't be used here: on failure it returns without a value, which doesn't compile
        // in a function that returns one.
        if (!link->listen())
            qFatal("the link couldn't listen");
        return link;
    }

    // Comes back before the link is up: open() has just started the connection, which goes on when
    // events run. Callers wait for LinkState::Linked first, and can still change the helper's
    // flags or attach a spy before anything happens.
    static Linked linked(int ping_ms = 60000) {
        Linked made{make_link(ping_ms), std::make_unique<FakeHelper>()};
        made.helper->open(made.link->port());
        return made;
    }

private Q_SLOTS:
    void a_taken_port_is_reported_and_listening_again_recovers() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
        HelperLink link(sample_hello(), test_link_key(), holder.serverPort(), HELPER_ID, VERSION);
        QSignalSpy states(&link, &HelperLink::state_changed);

        QVERIFY(!link.listen());
        // A port in use is a state and a false return, not an exception, and it isn't final:
        // listen() can be called again on the same object.
        QCOMPARE(link.state(), LinkState::PortInUse);
        holder.close();
        QVERIFY(link.listen());
        QCOMPARE(link.state(), LinkState::NotLinked);
        QVERIFY(link.listen()); // already listening: nothing changes
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).value<LinkState>(), LinkState::PortInUse);
        QCOMPARE(states.at(1).at(0).value<LinkState>(), LinkState::NotLinked);
    }

    void a_stranger_is_refused_and_the_helper_still_links_data() {
        QTest::addColumn<QString>("origin");
        QTest::newRow("another extension")
            << QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop");
        QTest::newRow("a web page") << QStringLiteral("https://example.test");
        QTest::newRow("no origin") << QString();
    }
    void a_stranger_is_refused_and_the_helper_still_links() {
        QFETCH(QString, origin);
        auto link = make_link();
        QSignalSpy states(link.get(), &HelperLink::state_changed);
        // The refusal leaves a trace in the log, naming who knocked.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(u"Refused a connection from origin \u201c" + origin + u"\u201d"));
        FakeHelper stranger(origin);
        stranger.open(link->port());
        QTRY_VERIFY(stranger.closed());
        QCOMPARE(stranger.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(stranger.socket.closeReason(), QStringLiteral("Refused"));
        QVERIFY(stranger.requests.empty());
        QCOMPARE(states.count(), 0);

        // A page that knocks again and again gets one line a minute, not one line a knock.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Refused")));
        // With failOnWarning set above, one more line beginning with "Refused" fails the test.
        // These three knocks within the minute have to be turned away without a line in the log,
        // yet with the same close code as the first.
        for (int i = 0; i < 3; ++i) {
            FakeHelper again(origin);
            again.open(link->port());
            QTRY_VERIFY(again.closed());
            QCOMPARE(again.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        }

        FakeHelper helper;
        helper.open(link->port());
        QTRY_COMPARE(link->state(), LinkState::Linked);
    }

    // Whoever takes the one place and doesn't prove the key at once (a stranger that holds it in silence)
    // gives it up to the next connection; a linked helper keeps it.
    void a_second_connection_replaces_an_unproven_one_but_not_a_linked_one() {
        auto link = make_link();
        QSignalSpy states(link.get(), &HelperLink::state_changed);
        FakeHelper first;
        first.answer_hello = false;
        first.open(link->port());
        // Waits until the link has sent the hello, which shows that `first` holds the place.
        // Opened together, the two could arrive in either order.
        QTRY_COMPARE(first.count(QStringLiteral("hello")), 1);

        QTest::ignoreMessage(QtWarningMsg,
                             "Closed a connection that hadn't proven the link key: another one came");
        FakeHelper second;
        second.open(link->port());
        QTRY_COMPARE(link->state(), LinkState::Linked);
        QTRY_VERIFY(first.closed());
        QCOMPARE(first.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(states.count(), 1);

        QTest::ignoreMessage(QtWarningMsg,
                             "Refused a second connection from the Chrome helper: one is already connected");
        FakeHelper third;
        third.open(link->port());
        QTRY_VERIFY(third.closed());
        QCOMPARE(third.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QVERIFY(third.requests.empty());
        QVERIFY(!second.closed());
        QCOMPARE(link->state(), LinkState::Linked);
        // The Linked state alone wouldn't tell which socket the link now talks to, so a look has
        // to reach `second` and be answered from there.
        auto look = call_from_worker(*link, QStringLiteral("look"));
        QTRY_COMPARE(second.count(QStringLiteral("look")), 1);
        second.reply(second.last_id(QStringLiteral("look")), Json::object());
        QTRY_VERIFY(ready(look));
        QCOMPARE(look.get().error_type, QString());
    }

    void the_hello_reply_decides_between_linked_and_reload_data() {
        // The whole reply: "ID" stands for the hello's id, "AUTH" for the genuine helper's proof.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("logged"); // empty: it links
        const QString not_proven =
            QStringLiteral("The Chrome helper's answer to hello didn't prove the link key");
        QTest::newRow("good")
            << R"({"id": ID, "ok": true, "result": {"version": "1.2.3", "protocol": 1, "auth": "AUTH"}})"
            << QString();
        QTest::newRow("extra members")
            << R"({"id": ID, "ok": true, "x": 1, "result": {"protocol": 1, "auth": "AUTH", "version": "1.2.3", "y": 2}})"
            << QString();
        QTest::newRow("protocol 2")
            << R"({"id": ID, "ok": true, "result": {"protocol": 2, "version": "1.2.3", "auth": "AUTH"}})"
            << QStringLiteral("The Chrome helper speaks another protocol");
        QTest::newRow("protocol as text")
            << R"({"id": ID, "ok": true, "result": {"protocol": "1", "version": "1.2.3", "auth": "AUTH"}})"
            << QStringLiteral("The Chrome helper speaks another protocol");
        // `true` isn't the number 1 here, nor is the text "1" in the row above: the type counts as
        // well as the value.
        QTest::newRow("protocol true")
            << R"({"id": ID, "ok": true, "result": {"protocol": true, "version": "1.2.3", "auth": "AUTH"}})"
            << QStringLiteral("The Chrome helper speaks another protocol");
        QTest::newRow("another version")
            << R"({"id": ID, "ok": true, "result": {"protocol": 1, "version": "1.2.2", "auth": "AUTH"}})"
            << QStringLiteral("The Chrome helper's version isn't the installed one");
        QTest::newRow("no version") << R"({"id": ID, "ok": true, "result": {"protocol": 1, "auth": "AUTH"}})"
                                    << QStringLiteral("The Chrome helper's version isn't the installed one");
        QTest::newRow("error reply") << R"({"id": ID, "ok": false, "error": "not authorised"})"
                                     << QStringLiteral("The Chrome helper refused the link: not authorised");
        // `ok` has to be exactly true. Missing, or the number 1 as in the next row, it counts as a
        // refusal, and without an error text the log says that no reason was given.
        QTest::newRow("ok missing")
            << R"({"id": ID, "result": {"version": "1.2.3", "protocol": 1, "auth": "AUTH"}})"
            << QStringLiteral("The Chrome helper refused the link: no reason given");
        QTest::newRow("ok the number 1")
            << R"({"id": ID, "ok": 1, "result": {"version": "1.2.3", "protocol": 1, "auth": "AUTH"}})"
            << QStringLiteral("The Chrome helper refused the link: no reason given");
        // An answer that can't be read, but names the hello's id, must not leave the place held.
        const QString unreadable = QStringLiteral("The Chrome helper's answer to hello wasn't readable JSON");
        QTest::newRow("cut short") << R"({"id": ID, "ok": tru)" << unreadable;
        QTest::newRow("not JSON after the id") << R"({"id": ID, "ok": true, "result": NaN})" << unreadable;
        QTest::newRow("nested too deep") << QString(u"{\"id\": ID, \"ok\": true, \"result\": " +
                                                    QString(100000, u'[') + QString(100000, u']') + u'}')
                                         << unreadable;
        QTest::newRow("result a list") << R"({"id": ID, "ok": true, "result": [1, "1.2.3", "AUTH"]})"
                                       << QStringLiteral("The Chrome helper's answer to hello has no result");
        // Whoever cannot make the proof: no key, another key, the program's own proof sent back.
        QTest::newRow("no auth") << R"({"id": ID, "ok": true, "result": {"protocol": 1, "version": "1.2.3"}})"
                                 << not_proven;
        QTest::newRow("auth of another key")
            << R"({"id": ID, "ok": true, "result": {"protocol": 1, "version": "1.2.3", "auth": "OTHER"}})"
            << not_proven;
        // The program's proof is made with the same key and the same two nonces as the helper's,
        // so the two have to differ in some other way, or this echo would pass without the key.
        QTest::newRow("the program's own auth sent back")
            << R"({"id": ID, "ok": true, "result": {"protocol": 1, "version": "1.2.3", "auth": "ECHO"}})"
            << not_proven;
        QTest::newRow("auth in capitals")
            << R"({"id": ID, "ok": true, "result": {"protocol": 1, "version": "1.2.3", "auth": "UPPER"}})"
            << not_proven;
        QTest::newRow("auth a number")
            << R"({"id": ID, "ok": true, "result": {"protocol": 1, "version": "1.2.3", "auth": 7}})"
            << not_proven;
    }
    void the_hello_reply_decides_between_linked_and_reload() {
        QFETCH(QString, reply);
        QFETCH(QString, logged);
        auto link = make_link();
        QSignalSpy states(link.get(), &HelperLink::state_changed);
        FakeHelper helper;
        helper.answer_hello = false;
        helper.open(link->port());
        QTRY_COMPARE(helper.count(QStringLiteral("hello")), 1);
        const Json args = helper.requests.front()["args"];
        const QString auth = QString::fromStdString(helper_auth(test_link_key(), args, helper.nonce));
        const QByteArray other_key(LINK_KEY_BYTES, 'k');
        reply.replace(QStringLiteral("ID"), QString::number(helper.last_id(QStringLiteral("hello"))))
            .replace(QStringLiteral("AUTH"), auth)
            .replace(QStringLiteral("OTHER"),
                     QString::fromStdString(helper_auth(other_key, args, helper.nonce)))
            .replace(QStringLiteral("ECHO"), QString::fromStdString(args["auth"].get<std::string>()))
            .replace(QStringLiteral("UPPER"), auth.toUpper());
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        helper.socket.sendTextMessage(reply);

        if (logged.isEmpty()) {
            QTRY_COMPARE(link->state(), LinkState::Linked);
            QVERIFY(!helper.closed());
            return;
        }
        QTRY_VERIFY(helper.closed());
        // A failed hello is closed with the normal code and a reason that asks for a reload,
        // unlike a stranger or a connection without a nonce, which get the policy code.
        QCOMPARE(helper.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        QCOMPARE(helper.socket.closeReason(), RELOAD_REASON);
        QCOMPARE(link->state(), LinkState::Reload);
        QCOMPARE(states.count(), 1); // the drop that followed kept "reload"
        QCOMPARE(outcome_of(*link, QStringLiteral("look")).error_type, QStringLiteral("NotLinked"));

        // Reload isn't a dead end: the next connection is judged afresh, and a good answer links
        // it.
        FakeHelper reloaded;
        reloaded.open(link->port());
        QTRY_COMPARE(link->state(), LinkState::Linked);
    }

    // The program proves the key too, over both nonces, so a recorded hello is worth nothing later.
    void the_hello_proves_the_key_with_fresh_nonces() {
        auto link = make_link();
        std::vector<Json> hellos;
        for (int i = 0; i < 2; ++i) {
            FakeHelper helper;
            helper.open(link->port());
            QTRY_COMPARE(link->state(), LinkState::Linked);
            const Json args = helper.requests.front()["args"];
            const QByteArray program_nonce = QByteArray::fromStdString(args["nonce"].get<std::string>());
            QVERIFY(is_nonce(program_nonce));
            // The proof is computed again here from the key and both nonces, the helper's from the
            // URL and the program's from the hello. The genuine helper knows all three, so it can
            // make the same check.
            QCOMPARE(QByteArray::fromStdString(args["auth"].get<std::string>()),
                     program_proof(test_link_key(), helper.nonce, program_nonce));
            hellos.push_back(args);
            helper.socket.close();
            // Without this wait the second helper would find the place still held by a linked one
            // and be refused, and its own wait for Linked would pass on the old state.
            QTRY_COMPARE(link->state(), LinkState::NotLinked);
        }
        // Compared by itself, because the helper's nonce is new each time too: the proofs would
        // differ even if the program kept using one nonce.
        QVERIFY(hellos[0]["nonce"] != hellos[1]["nonce"]);
        QVERIFY(hellos[0]["auth"] != hellos[1]["auth"]);
    }

    // Any program can write the helper's Origin; without a well-formed nonce it gets no hello at all. The
    // helper of an older version has none either, so the user is asked to reload it.
    void a_connection_without_a_nonce_gets_no_hello_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("none") << QString();
        QTest::newRow("empty") << QStringLiteral("?nonce=");
        // Half as long as the values below, which have 32 characters and are turned away for
        // capitals, for letters past f and for the parameter's name.
        QTest::newRow("too short") << QStringLiteral("?nonce=0123456789abcdef");
        QTest::newRow("capitals") << QStringLiteral("?nonce=0123456789ABCDEF0123456789ABCDEF");
        QTest::newRow("not hex") << QStringLiteral("?nonce=0123456789abcdefghij456789abcdef");
        QTest::newRow("other name") << QStringLiteral("?key=0123456789abcdef0123456789abcdef");
    }
    void a_connection_without_a_nonce_gets_no_hello() {
        QFETCH(QString, query);
        auto link = make_link();
        QTest::ignoreMessage(QtWarningMsg,
                             "Refused a connection without a nonce from the Chrome helper's origin");
        FakeHelper helper;
        // Opened by hand, because FakeHelper::open() adds a good nonce itself. The origin is still
        // the helper's, so the nonce alone is at fault.
        helper.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(link->port()).arg(query)));
        QTRY_VERIFY(helper.closed());
        QCOMPARE(helper.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QVERIFY(helper.requests.empty());
        QCOMPARE(link->state(), LinkState::Reload);
    }

    // Who is at the other end is asked of every connection that claims the helper's origin with a nonce,
    // before it gets a hello: another user's peer, or one whose user can't be told, gets nothing at all; on
    // a system that can't tell, the key's proof decides alone, and the log says so once.
    void the_peer_s_user_is_judged_before_the_hello_data() {
        QTest::addColumn<PeerUser>("user");
        QTest::addColumn<QString>("logged"); // once for both connections; empty: nothing
        QTest::addColumn<bool>("links");
        QTest::newRow("the same user") << PeerUser::Same << QString() << true;
        QTest::newRow("another user")
            << PeerUser::Other << QStringLiteral("Refused a connection of another user: REASON") << false;
        QTest::newRow("a user that can't be told")
            << PeerUser::Unknown
            << QStringLiteral("Refused a connection whose user couldn't be looked up: REASON") << false;
        QTest::newRow("a system that can't tell")
            << PeerUser::Unchecked
            << QStringLiteral("Took the Chrome helper's connections without knowing their user: REASON")
            << true;
    }
    void the_peer_s_user_is_judged_before_the_hello() {
        QFETCH(PeerUser, user);
        QFETCH(QString, logged);
        QFETCH(bool, links);
        const std::string reason = "its socket belongs to uid 1001, this program runs as uid 1000";
        auto link = make_link();
        std::vector<TcpEnds> asked;
        // Takes the place of the link's own lookup of a socket's user, so the test can give each
        // verdict without a second user account, and notes which ends it was asked about.
        link->set_peer_judge([&asked, user, reason](const TcpEnds& ends) {
            asked.push_back(ends);
            return PeerJudgement{user, reason};
        });
        QSignalSpy states(link.get(), &HelperLink::state_changed);
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logged.replace(QStringLiteral("REASON"),
                                                                         QString::fromStdString(reason))));
        // ignoreMessage() above takes up one line. Any further warning fails the test, so the
        // second connection has to pass without a line of its own, and in the first row no warning
        // may come at all.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        // Two connections, to show that the judge is asked anew for each while the log speaks
        // once: after connection i it has been asked i times.
        for (std::size_t i = 1; i <= 2; ++i) {
            FakeHelper helper;
            // Filled in when the socket reports that it's connected. A refused one may be closed
            // again before the test gets to look, and a closed socket no longer has a local port
            // to compare.
            quint16 helper_port = 0;
            connect(&helper.socket, &QWebSocket::connected, &helper,
                    [&helper_port, &helper]() { helper_port = helper.socket.localPort(); });
            helper.open(link->port());
            if (links) {
                QTRY_COMPARE(link->state(), LinkState::Linked);
            } else {
                QTRY_VERIFY(helper.closed());
                QCOMPARE(helper.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
                QVERIFY(helper.requests.empty());
            }
            // The judge was asked about this connection, the helper's end first.
            QCOMPARE(asked.size(), i);
            QVERIFY(helper_port != 0);
            QCOMPARE(asked.back().peer_port, helper_port);
            QCOMPARE(asked.back().local_port, link->port());
            QCOMPARE(asked.back().peer_address, 0x7F000001u);
            QCOMPARE(asked.back().local_address, 0x7F000001u);
            helper.socket.close();
            // A refused connection never left this state, so the check passes at once for it. A
            // linked one has to be gone before the next comes, or that one would be refused as a
            // second.
            QTRY_COMPARE(link->state(), LinkState::NotLinked);
        }
        if (!links)
            QCOMPARE(states.count(), 0);
    }

    void without_a_key_nothing_links() {
        // An empty key leaves nothing to check a proof with, so the link still listens but turns
        // the helper away before any hello.
        auto link = std::make_unique<HelperLink>(sample_hello(), QByteArray(), 0, HELPER_ID, VERSION);
        QVERIFY(link->listen());
        QTest::ignoreMessage(QtWarningMsg,
                             "Refused the Chrome helper: there is no link key to prove it with");
        FakeHelper helper;
        helper.open(link->port());
        QTRY_VERIFY(helper.closed());
        QVERIFY(helper.requests.empty());
        QCOMPARE(link->state(), LinkState::NotLinked);
    }

    void before_the_proof_nothing_sent_is_kept_data() {
        QTest::addColumn<QString>("sent"); // "ID" stands for the hello's id
        QTest::newRow("an event") << R"({"event": "tab_closed"})";
        QTest::newRow("an event with the hello's id") << R"({"id": ID, "event": "tab_closed"})";
        QTest::newRow("an event with the hello's id, shaped as its answer")
            << R"({"id": ID, "ok": true, "event": "tab_left", "result": {}})";
        QTest::newRow("a reply to something never asked") << R"({"id": 999, "ok": true})";
        // The first call after linking gets the id after the hello's. If this reply were kept,
        // that call would end with null before the helper had answered it; the test below makes
        // such a call to see.
        QTest::newRow("a reply to the next id") << R"({"id": NEXT, "ok": true, "result": null})";
    }
    // Until its hello is answered with the proof, the other end may be anyone: nothing it sends is read
    // but that answer, nor kept for later, however much of it comes.
    void before_the_proof_nothing_sent_is_kept() {
        QFETCH(QString, sent);
        auto link = make_link();
        FakeHelper helper;
        helper.answer_hello = false;
        helper.open(link->port());
        QTRY_COMPARE(helper.count(QStringLiteral("hello")), 1);
        const qint64 hello_id = helper.last_id(QStringLiteral("hello"));
        sent.replace(QStringLiteral("NEXT"), QString::number(hello_id + 1))
            .replace(QStringLiteral("ID"), QString::number(hello_id));
        // More than the event queue holds, so neither a queue that kept these nor one that dropped
        // its oldest would come out empty.
        for (int i = 0; i < MAX_EVENTS + 44; ++i)
            helper.socket.sendTextMessage(sent);
        // Once this answer has linked the helper, everything sent before it has been handled, so
        // an empty event list means that the messages were ignored, not that they're still on
        // their way.
        helper.reply(hello_id, helper.proven_hello_result()); // comes after all of them
        QTRY_COMPARE(link->state(), LinkState::Linked);
        QCOMPARE(link->take_events(), QStringList());

        // And the link goes on as any other: the next call is answered as it should be.
        auto look = call_from_worker(*link, QStringLiteral("look"));
        QTRY_COMPARE(helper.count(QStringLiteral("look")), 1);
        QCOMPARE(helper.last_id(QStringLiteral("look")), hello_id + 1);
        helper.reply(hello_id + 1, Json{{"fresh", true}});
        QTRY_VERIFY(ready(look));
        QCOMPARE(text(look.get().result), text(Json{{"fresh", true}}));
    }

    // Something large before the proof closes the connection (the socket's own limit may say so first).
    void before_the_proof_nothing_large_is_taken() {
        auto link = make_link();
        FakeHelper large;
        large.answer_hello = false;
        large.open(link->port());
        QTRY_COMPARE(large.count(QStringLiteral("hello")), 1);
        // The id and `ok` are right and the size is not: the padding alone fills the limit, and
        // the members around it go past.
        large.send(Json{{"id", large.last_id(QStringLiteral("hello"))},
                        {"ok", true},
                        {"result", {{"pad", std::string(MAX_SMALL_MESSAGE_BYTES, 'x')}}}});
        QTRY_VERIFY(large.closed());
        QCOMPARE(link->state(), LinkState::NotLinked);
    }

    void an_unanswered_hello_frees_the_place_data() {
        QTest::addColumn<int>("timeout_ms"); // 0: the link's own
        QTest::addColumn<QString>("logged");
        QTest::newRow("the link's own 3 s") << 0 << QStringLiteral("within 3 s");
        QTest::newRow("as a test shortens it") << 300 << QStringLiteral("within 0.3 s");
    }
    // A silent peer, or one that answers only later, holds the place no longer than the deadline.
    void an_unanswered_hello_frees_the_place() {
        QFETCH(int, timeout_ms);
        QFETCH(QString, logged);
        // Zero builds the link without the last arguments, so the constructor's own default is
        // what's timed; make_link() would pass a value even by default. A link from make_link() is
        // listening already, and the listen() below then changes nothing.
        auto link = timeout_ms == 0
                        ? std::make_unique<HelperLink>(sample_hello(), test_link_key(), 0, HELPER_ID, VERSION)
                        : make_link(60000, timeout_ms);
        QVERIFY(link->listen());
        const int expected_ms = timeout_ms == 0 ? 3000 : timeout_ms;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"The Chrome helper didn't answer hello " + logged));
        FakeHelper silent;
        silent.answer_hello = false;
        // Started before open(), so it measures a little more than the link's own timer. With 300
        // ms the accepted range is 270 to 2300 ms, with 3000 ms it's 2700 to 5000 ms.
        QElapsedTimer held;
        held.start();
        silent.open(link->port());
        // QTRY_VERIFY's usual patience is 5 s. This allows 8 s for the 3 s deadline, so a close
        // that comes somewhat late is reported by the range check, with its time, instead of as a
        // plain timeout.
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed(), expected_ms + 5000);
        // A coarse timer, as Qt's are by default, may fire 5 % early.
        QVERIFY2(held.elapsed() >= expected_ms * 9 / 10 && held.elapsed() < expected_ms + 2000,
                 qPrintable(QStringLiteral("closed after %1 ms").arg(held.elapsed())));
        QCOMPARE(link->state(), LinkState::NotLinked);
        FakeHelper helper;
        helper.open(link->port());
        QTRY_COMPARE(link->state(), LinkState::Linked);
    }

    void without_an_installed_helper_every_helper_is_told_to_reload() {
        // An empty version means that no helper is installed. expected_version() is then empty
        // too, so no reported version can match, though this helper has the key and proves it.
        auto link = std::make_unique<HelperLink>(sample_hello(), test_link_key(), 0, HELPER_ID, QString());
        QVERIFY(!link->expected_version().has_value());
        QVERIFY(link->listen());
        FakeHelper helper;
        helper.open(link->port());
        QTRY_VERIFY(helper.closed());
        QCOMPARE(link->state(), LinkState::Reload);
    }

    void requests_are_written_exactly_and_ids_run_on_across_connections() {
        Json hello = sample_hello();
        hello["protocol"] = 7; // whatever the caller put there, the link's own protocol goes last
        hello["images_url"] = "https://example.test/caf\u00e9";
        auto link = std::make_unique<HelperLink>(hello, test_link_key(), 0, HELPER_ID, VERSION);
        QVERIFY(link->listen());
        auto helper = std::make_unique<FakeHelper>();
        helper->open(link->port());
        QTRY_COMPARE(link->state(), LinkState::Linked);
        const Json args = helper->requests.front()["args"];
        // The whole text is compared, since the spacing, the order of members and the escapes are
        // fixed too. Nonce and auth are new each time, so they're taken from the parsed request.
        // Protocol, nonce and auth follow the caller's members, and the 7 above has become 1.
        QCOMPARE(helper->raw.at(0),
                 QStringLiteral("{\"id\": 1, \"cmd\": \"hello\", \"args\": {\"sel\": {\"prompt_box\": "
                                "\"#prompt-textarea\"}, \"images_url\": \"https://example.test/"
                                "caf\\u00e9\", \"home_url\": \"https://example.test/\", "
                                "\"protocol\": 1, \"nonce\": \"%1\", \"auth\": \"%2\"}}")
                     .arg(QString::fromStdString(args["nonce"].get<std::string>()),
                          QString::fromStdString(args["auth"].get<std::string>())));

        auto sent =
            call_from_worker(*link, QStringLiteral("send"), Json{{"prompt", "a \"cat\" \u732b \U0001F431"}});
        QTRY_COMPARE(helper->count(QStringLiteral("send")), 1);
        // Characters above U+FFFF go out as a surrogate pair. U+1F431 less 0x10000 is 0xF431: its
        // upper bits, 0x3D, added to 0xD800 give d83d, and its lower ten, 0x31, added to 0xDC00
        // give dc31.
        QCOMPARE(helper->raw.last(), QStringLiteral("{\"id\": 2, \"cmd\": \"send\", \"args\": {\"prompt\": "
                                                    "\"a \\\"cat\\\" \\u732b \\ud83d\\udc31\"}}"));
        helper->reply(2, nullptr);
        QTRY_VERIFY(ready(sent));

        // The helper goes away and comes back: the count goes on.
        helper.reset();
        QTRY_COMPARE(link->state(), LinkState::NotLinked);
        helper = std::make_unique<FakeHelper>();
        helper->open(link->port());
        QTRY_COMPARE(link->state(), LinkState::Linked);
        // Ids 1 and 2 went to the first connection's hello and send, so this hello is 3. Going on,
        // rather than starting at 1 again, keeps an id from meaning two requests. Just the
        // beginning is compared, because nonce and auth follow later in the text.
        QVERIFY(helper->raw.at(0).startsWith(QStringLiteral("{\"id\": 3, \"cmd\": \"hello\", ")));
        auto look = call_from_worker(*link, QStringLiteral("look"));
        QTRY_COMPARE(helper->count(QStringLiteral("look")), 1);
        QCOMPARE(helper->raw.last(), QStringLiteral("{\"id\": 4, \"cmd\": \"look\", \"args\": {}}"));
        helper->reply(4, Json::object());
        QTRY_VERIFY(ready(look));
    }

    void the_wire_form_is_byte_exact_data() {
        QTest::addColumn<QString>("json"); // parsed, then written again
        QTest::addColumn<QString>("wire");
        QTest::newRow("nesting and separators")
            << "{\"a\":[1,2,{\"b\":null}],\"c\":{},\"d\":[],\"e\":true,\"f\":false}"
            << "{\"a\": [1, 2, {\"b\": null}], \"c\": {}, \"d\": [], \"e\": true, \"f\": false}";
        // 18446744073709551615 is 2^64 - 1, which a double can't hold exactly, so integers have to
        // stay integers from parsing to writing.
        QTest::newRow("numbers") << "[0,-3,1.5,1e+300,18446744073709551615]"
                                 << "[0, -3, 1.5, 1e+300, 18446744073709551615]";
        // The short escapes are used where JSON has them, other control characters become four
        // lower-case hex digits, and the slash stays bare. U+007F is escaped as well, which JSON
        // doesn't demand.
        QTest::newRow("escapes") << "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\"]"
                                 << "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\"]";
        QTest::newRow("non-ASCII in lower-case hex") << QStringLiteral("[\"caf\u00e9 \u00b7 \u2026 \u732b\"]")
                                                     << "[\"caf\\u00e9 \\u00b7 \\u2026 \\u732b\"]";
        QTest::newRow("surrogate pair above U+FFFF")
            << QStringLiteral("[\"\U0001F600\"]") << "[\"\\ud83d\\ude00\"]";
        QTest::newRow("non-ASCII member name") << QStringLiteral("{\"\u00fc\":1}") << "{\"\\u00fc\": 1}";
        // A prompt may begin with a byte-order mark; the page must get it as the state file keeps it.
        QTest::newRow("leading U+FEFF kept") << QStringLiteral("[\"\ufeffa\"]") << "[\"\\ufeffa\"]";
    }
    void the_wire_form_is_byte_exact() {
        QFETCH(QString, json);
        QFETCH(QString, wire);
        // The wire form is plain ASCII, so reading it as Latin-1 loses nothing, and a raw UTF-8
        // byte that slipped out would show up as a mismatch.
        QCOMPARE(QString::fromLatin1(wire_json(Json::parse(json.toStdString()))), wire);
    }

    void replies_become_results_or_errors_data() {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QString>("reply"); // without its id
        QTest::addColumn<QString>("error_type");
        QTest::addColumn<QString>("text"); // the error's text, or the result as JSON
        QTest::newRow("result") << "look"
                                << "\"ok\": true, \"result\": {\"images\": [\"a\", \"b\"]}"
                                << ""
                                << "{\"images\":[\"a\",\"b\"]}";
        QTest::newRow("no result is null") << "show_tab"
                                           << "\"ok\": true"
                                           << ""
                                           << "null";
        QTest::newRow("helper's error") << "look"
                                        << "\"ok\": false, \"error\": \"The ChatGPT tab isn't open\""
                                        << "HelperError"
                                        << "The ChatGPT tab isn't open";
        // A missing, an empty and a null error end in the same sentence, which names the command.
        // A number is turned into text, as the 42 further down.
        QTest::newRow("error missing") << "send"
                                       << "\"ok\": false"
                                       << "HelperError"
                                       << "The Chrome helper couldn't do send";
        QTest::newRow("error empty") << "send"
                                     << "\"ok\": false, \"error\": \"\""
                                     << "HelperError"
                                     << "The Chrome helper couldn't do send";
        QTest::newRow("error null") << "fetch"
                                    << "\"ok\": false, \"error\": null"
                                    << "HelperError"
                                    << "The Chrome helper couldn't do fetch";
        QTest::newRow("ok missing") << "look"
                                    << "\"result\": 1"
                                    << "HelperError"
                                    << "The Chrome helper couldn't do look";
        QTest::newRow("ok not a bool") << "look"
                                       << "\"ok\": 1, \"error\": 42"
                                       << "HelperError"
                                       << "42";
        // A browser writes a lone surrogate for text cut inside an emoji.
        QTest::newRow("lone surrogate") << "look"
                                        << "\"ok\": true, \"result\": \"cut \\ud83d\""
                                        << "" << QStringLiteral("\"cut \ufffd\"");
        QTest::newRow("leading zero-width no-break space in an error")
            << "send" << QStringLiteral("\"ok\": false, \"error\": \"\ufeffNo prompt box\"") << "HelperError"
            << QStringLiteral("\ufeffNo prompt box");
        // The id can be found although the rest won't parse, so the call ends with an error now
        // and doesn't sit out its timeout.
        QTest::newRow("not JSON, but its id shows")
            << "look"
            << "\"ok\": true, \"result\": NaN"
            << "HelperError"
            << "The Chrome helper's answer to look wasn't readable JSON";
        // 100000 levels deep, enough to exhaust the stack of code that recurses once per level. It
        // ends in the same error as text that isn't JSON.
        QTest::newRow("error nested too deep")
            << "look"
            << QString(u"\"ok\": false, \"error\": " + QString(100000, u'[') + QString(100000, u']'))
            << "HelperError"
            << "The Chrome helper's answer to look wasn't readable JSON";
    }
    void replies_become_results_or_errors() {
        QFETCH(QString, cmd);
        QFETCH(QString, reply);
        QFETCH(QString, error_type);
        QFETCH(QString, text);
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);

        auto outcome = call_from_worker(*link, cmd);
        QTRY_COMPARE(helper->count(cmd), 1);
        // Put together as text, because some of the replies aren't JSON that send() could build.
        // The id goes in front, where it can be found even if the rest is unreadable.
        helper->socket.sendTextMessage(QStringLiteral("{\"id\": %1, ").arg(helper->last_id(cmd)) + reply +
                                       QStringLiteral("}"));
        QTRY_VERIFY(ready(outcome));
        const Outcome got = outcome.get();
        QCOMPARE(got.error_type, error_type);
        QCOMPARE(error_type.isEmpty() ? QString::fromStdString(got.result.dump()) : got.text, text);
    }

    void a_call_on_the_main_thread_waits_in_a_nested_loop() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        // The fake helper lives on this thread too: it can only answer while the call keeps events going.
        connect(&helper->socket, &QWebSocket::textMessageReceived, helper.get(),
                [&helper = *helper](const QString& text) {
                    const Json request = Json::parse(text.toStdString());
                    if (request["cmd"] == "look")
                        helper.reply(request["id"].get<qint64>(), Json{{"prompt_box", true}});
                });
        QCOMPARE(text(outcome_of(*link, QStringLiteral("look")).result), text(Json{{"prompt_box", true}}));
        // The slot above doesn't answer inspect, so this call runs into its 0.2 s. The nested loop
        // has to end on the deadline as well as on a reply, and the error names the timeout that
        // was passed.
        const Outcome silent = outcome_of(*link, QStringLiteral("inspect"), Json{{"html", true}}, 0.2);
        QCOMPARE(silent.error_type, QStringLiteral("CallTimeout"));
        QCOMPARE(silent.text, QStringLiteral("The Chrome helper didn't answer inspect within 0.2 s"));
    }

    void a_timed_out_call_is_withdrawn_and_its_late_reply_ignored() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto late = call_from_worker(*link, QStringLiteral("look"), Json::object(), 0.3);
        QTRY_COMPARE(helper->count(QStringLiteral("look")), 1);
        QTRY_VERIFY(ready(late));
        const Outcome got = late.get();
        QCOMPARE(got.error_type, QStringLiteral("CallTimeout"));
        QCOMPARE(got.text, QStringLiteral("The Chrome helper didn't answer look within 0.3 s"));

        // The late reply completes nothing, and the link carries on with the next call.
        const qint64 stale = helper->last_id(QStringLiteral("look"));
        helper->reply(stale, Json{{"stale", true}});
        auto next = call_from_worker(*link, QStringLiteral("look"));
        QTRY_COMPARE(helper->count(QStringLiteral("look")), 2);
        // A withdrawn call's id isn't given out again. The stale reply comes first but names the
        // old id, so the second look waits on for its own.
        QCOMPARE(helper->last_id(QStringLiteral("look")), stale + 1);
        helper->reply(stale + 1, Json{{"fresh", true}});
        QTRY_VERIFY(ready(next));
        QCOMPARE(text(next.get().result), text(Json{{"fresh", true}}));
        QCOMPARE(link->state(), LinkState::Linked);
    }

    void cancelled_calls_end_at_once_and_later_ones_wait_briefly_data() {
        QTest::addColumn<bool>("on_main_thread");
        QTest::newRow("a call from the worker thread") << false;
        QTest::newRow("a call on the main thread") << true;
    }

    // At quit the call waiting on a helper that holds its answer ends at once, and its late answer is
    // ignored; the calls after it (closing the tab) still go out and are answered, but wait only briefly.
    void cancelled_calls_end_at_once_and_later_ones_wait_briefly() {
        QFETCH(bool, on_main_thread);
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        const Json args{{"src", "https://example.test/image.png"}};

        QElapsedTimer waited;
        Outcome cancelled;
        // On this thread the call blocks in its nested loop, and nothing after it runs until it
        // ends. The cancel has to come from a slot which that loop calls, when the fetch reaches
        // the helper. With the call on a worker, the test can simply cancel once the request is
        // there.
        if (on_main_thread) {
            connect(&helper->socket, &QWebSocket::textMessageReceived, link.get(),
                    [&link = *link](const QString& text) {
                        if (Json::parse(text.toStdString())["cmd"] == "fetch")
                            link.cancel_calls();
                    });
            waited.start();
            cancelled = outcome_of(*link, QStringLiteral("fetch"), args);
        } else {
            auto fetch = call_from_worker(*link, QStringLiteral("fetch"), args);
            QTRY_COMPARE(helper->count(QStringLiteral("fetch")), 1);
            waited.start();
            link->cancel_calls();
            QTRY_VERIFY(ready(fetch));
            cancelled = fetch.get();
        }
        QVERIFY2(waited.elapsed() < 2000, qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
        QCOMPARE(cancelled.error_type, QStringLiteral("CallCancelled"));
        QCOMPARE(
            cancelled.text,
            QStringLiteral("Stopped waiting for the Chrome helper's answer to fetch: Orlinth is closing"));
        // The fetch is over, so this reply matches no waiting call. It goes out before close_tab's
        // and has to be passed over for that one to end well.
        helper->reply(helper->last_id(QStringLiteral("fetch")), Json{{"data", "late"}});

        // cancel_calls() ends the call that waits at that moment but doesn't shut the link: a new
        // request still goes out and gets its answer.
        auto close_tab = call_from_worker(*link, QStringLiteral("close_tab"));
        QTRY_COMPARE(helper->count(QStringLiteral("close_tab")), 1);
        helper->reply(helper->last_id(QStringLiteral("close_tab")), nullptr);
        QTRY_VERIFY(ready(close_tab));
        QCOMPARE(close_tab.get().error_type, QString());

        // No timeout is passed and nothing answers, so the 2 s in the error below are the brief
        // wait the link itself sets after cancel_calls().
        auto silent = call_from_worker(*link, QStringLiteral("inspect"));
        QTRY_VERIFY_WITH_TIMEOUT(ready(silent), 5000);
        const Outcome timed_out = silent.get();
        QCOMPARE(timed_out.error_type, QStringLiteral("CallTimeout"));
        QCOMPARE(timed_out.text, QStringLiteral("The Chrome helper didn't answer inspect within 2 s"));
        QCOMPARE(link->state(), LinkState::Linked);
    }

    void a_call_while_not_linked_fails_at_once() {
        auto link = make_link();
        const Outcome got = outcome_of(*link, QStringLiteral("look"));
        QCOMPARE(got.error_type, QStringLiteral("NotLinked"));
        QCOMPARE(got.text, QStringLiteral("The Chrome helper isn't linked"));
    }

    void events_queue_apart_from_calls_and_survive_a_drop() {
        auto link = make_link();
        FakeHelper helper;
        helper.answer_hello = false;
        helper.open(link->port());
        QTRY_COMPARE(helper.count(QStringLiteral("hello")), 1);
        helper.reply(helper.last_id(QStringLiteral("hello")), helper.proven_hello_result());
        QTRY_COMPARE(link->state(), LinkState::Linked);
        helper.send(Json{{"event", "tab_left"}});

        // The 30 s keep this call open well beyond the event checks, so if it ended early it would
        // be because an event was taken for its reply.
        auto look = call_from_worker(*link, QStringLiteral("look"), Json::object(), 30);
        QTRY_COMPARE(helper.count(QStringLiteral("look")), 1);
        const qint64 id = helper.last_id(QStringLiteral("look"));
        helper.send(Json{{"event", "tab_closed"}, {"id", id}, {"ok", true}}); // an event, not a reply
        helper.send(Json{{"event", 5}});
        QStringList events; // each take empties the list, so gather what comes
        // QTRY_VERIFY evaluates its condition again at each try, so each try adds what has come
        // since the last. A single take could miss an event still under way.
        QTRY_VERIFY((events += link->take_events()).size() >= 3);
        QCOMPARE(events, (QStringList{QStringLiteral("tab_left"), QStringLiteral("tab_closed"),
                                      QStringLiteral("5")}));
        QVERIFY(!ready(look));
        helper.reply(id, nullptr);
        QTRY_VERIFY(ready(look));
        QCOMPARE(look.get().error_type, QString());

        helper.send(Json{{"event", "tab_closed"}});
        helper.socket.close(); // the event went first, on the same connection
        QTRY_COMPARE(link->state(), LinkState::NotLinked);
        // Events wait in the link, not in the connection, so one that came just before the drop
        // can still be taken after it.
        QCOMPARE(link->take_events(), QStringList{QStringLiteral("tab_closed")});
        QCOMPARE(link->take_events(), QStringList());
    }

    void bad_input_is_ignored_and_the_link_goes_on() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto look = call_from_worker(*link, QStringLiteral("look"), Json::object(), 30);
        QTRY_COMPARE(helper->count(QStringLiteral("look")), 1);
        const qint64 id = helper->last_id(QStringLiteral("look"));
        // The look stays open during all of this, so junk that was taken for its reply would end
        // it with the wrong result. The list tries text that isn't JSON, JSON that isn't an
        // object, an id nobody asked with, ids that are text or a fraction, and no id at all.
        for (const char* junk :
             {"not json", "[1, 2]", "42", "\"text\"", "{\"id\": 999, \"ok\": true}",
              "{\"id\": \"ID\", \"ok\": true}", "{\"ok\": true}", "{\"id\": 1.5, \"ok\": true}"})
            helper->socket.sendTextMessage(QString::fromUtf8(junk));
        // Nested deep enough to overflow the stack of anything that walks it: refused, and nothing dies.
        const QString deep = QString(100000, u'[') + QString(100000, u']');
        helper->socket.sendTextMessage(u"{\"event\": " + deep + u'}');
        helper->socket.sendTextMessage(u"{\"id\": 999, \"ok\": false, \"error\": " + deep + u'}');
        helper->socket.sendTextMessage(deep);
        // A good reply with the right id put in for the 0, but sent as a binary message. The call
        // goes on waiting, so an answer counts only when it comes as text.
        helper->socket.sendBinaryMessage(
            QByteArrayLiteral("{\"id\": 0, \"ok\": true}").replace('0', QByteArray::number(id)));
        helper->reply(id, Json{{"after", "junk"}});
        QTRY_VERIFY(ready(look));
        QCOMPARE(text(look.get().result), text(Json{{"after", "junk"}}));
        QCOMPARE(link->state(), LinkState::Linked);
        QVERIFY(link->take_events().isEmpty());
    }

    // Megabytes are for an image or a page that was asked for; anything else that large is a peer gone
    // wrong, and reading it would only cost time.
    void only_an_image_or_a_page_may_be_large_data() {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<bool>("taken");
        QTest::newRow("fetch") << QStringLiteral("fetch") << true;
        QTest::newRow("inspect") << QStringLiteral("inspect") << true;
        QTest::newRow("look") << QStringLiteral("look") << false;
    }
    void only_an_image_or_a_page_may_be_large() {
        QFETCH(QString, cmd);
        QFETCH(bool, taken);
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto call = call_from_worker(*link, cmd, Json::object(), 30);
        QTRY_COMPARE(helper->count(cmd), 1);
        const qint64 id = helper->last_id(cmd);
        // With the members around it, the reply goes past the limit for small messages. The three
        // rows send the same reply, so the command that was asked is all that decides.
        const std::string pad(MAX_SMALL_MESSAGE_BYTES, 'x');
        if (!taken)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Closed the link: the Chrome helper sent "
                                                                "\\d+ characters that nothing asked for$")));
        helper->reply(id, Json{{"html", pad}});
        QTRY_VERIFY_WITH_TIMEOUT(ready(call), 20000);
        const Outcome got = call.get();
        if (taken) {
            QCOMPARE(got.error_type, QString());
            QCOMPARE(got.result["html"].get_ref<const std::string&>().size(), pad.size());
            QCOMPARE(link->state(), LinkState::Linked);
        } else {
            // The link is closed instead of the reply being skipped, so the call ends with
            // LinkLost long before its 30 s are over.
            QCOMPARE(got.error_type, QStringLiteral("LinkLost"));
            QTRY_VERIFY(helper->closed());
            QCOMPARE(link->state(), LinkState::NotLinked);
        }

        // Nor may a large message without a pending call's id at its start.
        if (taken) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nothing asked for$")));
            // The fetch or inspect has ended and 999 was never asked, so even a link that has just
            // taken a large reply closes on this one.
            helper->send(Json{{"id", 999}, {"ok", true}, {"result", {{"data", pad}}}});
            QTRY_VERIFY(helper->closed());
        }
    }

    void events_beyond_the_limit_push_out_the_oldest() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto look = call_from_worker(*link, QStringLiteral("look"), Json::object(), 30);
        QTRY_COMPARE(helper->count(QStringLiteral("look")), 1);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Dropped the oldest events of the Chrome "
                                                       "helper: more than %1 weren't taken")
                                            .arg(MAX_EVENTS)));
        // Ten too many, numbered from 0: events 0 to 9 are pushed out, so the first one left is 10
        // and the last is sent - 1.
        const int sent = MAX_EVENTS + 10;
        for (int i = 0; i < sent; ++i)
            helper->send(Json{{"event", std::to_string(i)}});
        helper->reply(helper->last_id(QStringLiteral("look")), nullptr); // comes after every event
        QTRY_VERIFY(ready(look));
        const QStringList events = link->take_events();
        QCOMPARE(events.size(), MAX_EVENTS);
        QCOMPARE(events.first(), QString::number(sent - MAX_EVENTS));
        QCOMPARE(events.last(), QString::number(sent - 1));
    }

    void an_oversized_message_is_refused_and_fails_the_waiting_call() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto fetch = call_from_worker(*link, QStringLiteral("fetch"), Json{{"src", "x"}}, 30);
        QTRY_COMPARE(helper->count(QStringLiteral("fetch")), 1);
        // The payload alone is a byte past the limit, which holds for a fetch too, though its
        // answer may otherwise be large.
        const std::string data(MAX_MESSAGE_BYTES + 1, 'A');
        helper->reply(helper->last_id(QStringLiteral("fetch")), Json{{"data", data}});
        QTRY_VERIFY_WITH_TIMEOUT(ready(fetch), 20000);
        QCOMPARE(fetch.get().error_type, QStringLiteral("LinkLost"));
        QCOMPARE(link->state(), LinkState::NotLinked);
    }

    void a_large_image_fits() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto fetch = call_from_worker(*link, QStringLiteral("fetch"), Json{{"src", "x"}}, 30);
        QTRY_COMPARE(helper->count(QStringLiteral("fetch")), 1);
        // Base64 turns each 3 bytes into 4 characters, rounded up: 20971520 bytes make 6990507
        // groups, so 27962028 characters. MAX_MESSAGE_BYTES has to leave room for this and the
        // members around it.
        const std::string data((20 * 1024 * 1024 + 2) / 3 * 4, 'A'); // 20 MiB as Base64
        helper->reply(helper->last_id(QStringLiteral("fetch")), Json{{"data", data}});
        QTRY_VERIFY_WITH_TIMEOUT(ready(fetch), 20000);
        QCOMPARE(fetch.get().result["data"].get_ref<const std::string&>().size(), data.size());
    }

    // An image's reply is read without parsing its payload; it and every large message that doesn't fit
    // that shape must come out as the whole message parsed would.
    void a_large_reply_reads_as_parsed_whole_data() {
        QTest::addColumn<QString>("message"); // %1: the request's id, %2: 300 kB of Base64
        QTest::newRow("the helper's shape") << R"({"id":%1,"ok":true,"result":{"data":"%2","size":225000}})";
        QTest::newRow("spaced out, id last")
            << "{ \"ok\" : true ,\n \"result\" : { \"size\" : 1, \"data\" : \"%2\" } , \"id\" : %1 }";
        // The escapes have to be decoded, the first to a slash and the second to a line break, so
        // this payload can't be copied as it stands.
        QTest::newRow("escape in the payload") << R"({"id":%1,"ok":true,"result":{"data":"%2\/\n"}})";
        QTest::newRow("non-ASCII in the payload") << R"({"id":%1,"ok":true,"result":{"data":"%2é😀"}})";
        QTest::newRow("payload elsewhere") << R"({"id":%1,"ok":true,"result":{"html":"%2"}})";
        // The name appears twice. Whichever one a full parse keeps has to come out, which a reader
        // that stops at the first could get wrong.
        QTest::newRow("data twice") << R"({"id":%1,"ok":true,"result":{"data":"%2","data":"QUJD"}})";
    }
    void a_large_reply_reads_as_parsed_whole() {
        QFETCH(QString, message);
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto fetch = call_from_worker(*link, QStringLiteral("fetch"), Json{{"src", "x"}}, 30);
        QTRY_COMPARE(helper->count(QStringLiteral("fetch")), 1);
        // 225000 bytes divide by 3, so there are 300000 characters and no padding. The byte a7
        // repeated gives "p6en" over and over.
        const QString payload = QString::fromLatin1(QByteArray(225000, '\xa7').toBase64());
        // arg() fills the lowest-numbered marker, wherever it stands: the id goes to %1 and the
        // payload to %2, even in the row where %2 comes first.
        const QString sent = message.arg(helper->last_id(QStringLiteral("fetch"))).arg(payload);
        helper->socket.sendTextMessage(sent);
        QTRY_VERIFY_WITH_TIMEOUT(ready(fetch), 20000);
        const Outcome got = fetch.get();
        QCOMPARE(got.error_type, QString());
        QVERIFY(text(got.result) == text(Json::parse(sent.toStdString())["result"]));
    }

    void a_missed_ping_drops_the_helper_and_fails_the_waiting_call() {
        // Pings every 100 ms. linked() hasn't run any events yet, so the flag below is set before
        // the first ping can arrive.
        auto [link, helper] = linked(100);
        helper->answer_pings = false;
        QTRY_COMPARE(link->state(), LinkState::Linked);
        // With a timeout of 30 s, the call can end within QTRY_VERIFY's 5 s only because the link
        // was dropped.
        auto look = call_from_worker(*link, QStringLiteral("look"), Json::object(), 30);
        QTRY_VERIFY(ready(look));
        const Outcome got = look.get();
        QCOMPARE(got.error_type, QStringLiteral("LinkLost"));
        QCOMPARE(got.text, QStringLiteral("The link to the Chrome helper was lost"));
        QCOMPARE(link->state(), LinkState::NotLinked);
        QCOMPARE(helper->count(QStringLiteral("ping")), 1); // one unanswered ping, dropped at the next tick
        QTRY_VERIFY(helper->closed());
    }

    void a_helper_that_answers_pings_stays_linked() {
        auto [link, helper] = linked(250);
        QSignalSpy states(link.get(), &HelperLink::state_changed);
        QTRY_COMPARE(link->state(), LinkState::Linked);
        // Four pings at 250 ms take about a second, several ticks beyond the one at which an
        // unanswered ping would have dropped the helper.
        QTRY_VERIFY_WITH_TIMEOUT(helper->count(QStringLiteral("ping")) >= 4, 10000);
        QCOMPARE(link->state(), LinkState::Linked);
        QCOMPARE(states.count(), 1);
    }

    void close_says_goodbye_and_stops_listening() {
        auto [link, helper] = linked();
        QTRY_COMPARE(link->state(), LinkState::Linked);
        auto look = call_from_worker(*link, QStringLiteral("look"), Json::object(), 30);
        QTRY_COMPARE(helper->count(QStringLiteral("look")), 1);
        const quint16 port = link->port();
        // Has three effects, checked in turn: the waiting call fails with LinkLost, the helper
        // gets a normal close, and the port no longer takes connections.
        link->close();
        QTRY_VERIFY(ready(look));
        QCOMPARE(look.get().error_type, QStringLiteral("LinkLost"));
        QCOMPARE(link->state(), LinkState::NotLinked);
        QTRY_VERIFY(helper->closed());
        QCOMPARE(helper->socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);

        FakeHelper late;
        late.open(port);
        QTRY_VERIFY(late.closed());
        QVERIFY(late.requests.empty());
    }
};

QTEST_GUILESS_MAIN(TestHelperLink)
#include "tst_helper_link.moc"
