// Who is at the other end of a loopback connection: the reading of /proc/net/tcp as a table of its lines,
// and the system asked about real connections of this process.
#include "orlinth/platform/peer_user.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace orlinth;

namespace {

// The program's listening end and the peer's, as in every row below: 127.0.0.1:50000 → 127.0.0.1:47816.
const TcpEnds ENDS{0x7F000001, 50000, 0x7F000001, 47816};

const QByteArray HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
const QByteArray HEADER6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

constexpr qint64 NO_ROW = -1;

// One line as the kernel writes it; the ends are given as the table spells them.
QByteArray row(const char* local, const char* remote, const char* state = "01", const char* uid = "1001") {
    return QByteArrayLiteral("   4: ") + local + ' ' + remote + ' ' + state +
           " 00000000:00000000 00:00000000 00000000 " + uid +
           "        0 508722 1 00000000fea4314f 20 0 0 10 -1\n";
}

// The peer's end and ours as a little-endian host writes them.
constexpr const char* PEER = "0100007F:C350";
constexpr const char* OURS = "0100007F:BAC8";
constexpr const char* PEER6 = "0000000000000000FFFF00000100007F:C350";
constexpr const char* OURS6 = "0000000000000000FFFF00000100007F:BAC8";

TcpEnds ends_of(const QTcpSocket& accepted) {
    return {accepted.peerAddress().toIPv4Address(), accepted.peerPort(),
            accepted.localAddress().toIPv4Address(), accepted.localPort()};
}

} // namespace

class TestPeerUser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_peer_s_socket_is_found_by_its_ends_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("big_endian"); // the host that wrote the table
        QTest::addColumn<qint64>("uid");      // NO_ROW: no row is the peer's socket

        QTest::newRow("the peer's socket") << HEADER + row(PEER, OURS) << false << qint64(1001);
        QTest::newRow("our own end beside it is passed over")
            << HEADER + row(OURS, PEER, "01", "1000") + row(PEER, OURS) << false << qint64(1001);
        QTest::newRow("only our own end") << HEADER + row(OURS, PEER, "01", "1000") << false << NO_ROW;
        QTest::newRow("a closing socket's row names uid 0")
            << HEADER + row(PEER, OURS, "06", "0") << false << NO_ROW;
        QTest::newRow("a socket closing on the peer's side")
            << HEADER + row(PEER, OURS, "04") << false << NO_ROW;
        QTest::newRow("a listener on the peer's port")
            << HEADER + row(PEER, "00000000:0000", "0A") << false << NO_ROW;
        QTest::newRow("another peer port") << HEADER + row("0100007F:C351", OURS) << false << NO_ROW;
        QTest::newRow("to another port of ours") << HEADER + row(PEER, "0100007F:BAC9") << false << NO_ROW;
        QTest::newRow("from another loopback address")
            << HEADER + row("0200007F:C350", OURS) << false << NO_ROW;
        QTest::newRow("tcp6, IPv4-mapped") << HEADER6 + row(PEER6, OURS6) << false << qint64(1001);
        QTest::newRow("tcp6, ::1") << HEADER6 + row("00000000000000000000000001000000:C350",
                                                    "00000000000000000000000001000000:BAC8")
                                   << false << NO_ROW;
        QTest::newRow("tcp6, mapped on one end only")
            << HEADER6 + row(PEER6, "00000000000000000000000001000000:BAC8") << false << NO_ROW;
        QTest::newRow("a big-endian host's table")
            << HEADER + row("7F000001:C350", "7F000001:BAC8") << true << qint64(1001);
        QTest::newRow("a big-endian host's tcp6")
            << HEADER6 + row("00000000000000000000FFFF7F000001:C350", "00000000000000000000FFFF7F000001:BAC8")
            << true << qint64(1001);
        QTest::newRow("a little-endian table read as big-endian")
            << HEADER + row(PEER, OURS) << true << NO_ROW;
        QTest::newRow("hex in lower case")
            << HEADER + row("0100007f:c350", "0100007f:bac8") << false << qint64(1001);
        QTest::newRow("the last line without its line end")
            << HEADER + row(PEER, OURS).chopped(1) << false << qint64(1001);
        QTest::newRow("a uid of 0") << HEADER + row(PEER, OURS, "01", "0") << false << qint64(0);
        QTest::newRow("the largest uid")
            << HEADER + row(PEER, OURS, "01", "4294967295") << false << qint64(4294967295);

        // Malformed lines are passed over, and don't keep a sound row after them from being read.
        QTest::newRow("an empty table") << QByteArray() << false << NO_ROW;
        QTest::newRow("the header alone") << HEADER << false << NO_ROW;
        QTest::newRow("a line cut before the uid")
            << HEADER + QByteArray("   4: 0100007F:C350 0100007F:BAC8 01 00000000:00000000\n") << false
            << NO_ROW;
        QTest::newRow("a cut line, then the peer's row")
            << HEADER + QByteArray("   4: 0100007F:C350 0100007F:BAC8 01\n") + row(PEER, OURS) << false
            << qint64(1001);
        QTest::newRow("an address that isn't hex") << HEADER + row("0100007G:C350", OURS) << false << NO_ROW;
        QTest::newRow("an address of nine digits") << HEADER + row("00100007F:C350", OURS) << false << NO_ROW;
        QTest::newRow("a port of five digits") << HEADER + row("0100007F:0C350", OURS) << false << NO_ROW;
        QTest::newRow("an end without its port") << HEADER + row("0100007F", OURS) << false << NO_ROW;
        QTest::newRow("a signed port") << HEADER + row("0100007F:+350", OURS) << false << NO_ROW;
        QTest::newRow("a uid beyond 32 bits")
            << HEADER + row(PEER, OURS, "01", "4294967296") << false << NO_ROW;
        QTest::newRow("a negative uid") << HEADER + row(PEER, OURS, "01", "-1") << false << NO_ROW;
        QTest::newRow("a uid that isn't a number")
            << HEADER + row(PEER, OURS, "01", "10x1") << false << NO_ROW;
        QTest::newRow("binary junk, then the peer's row")
            << HEADER + QByteArray("\0\xff\n:::: ::\n", 11) + row(PEER, OURS) << false << qint64(1001);
    }
    void the_peer_s_socket_is_found_by_its_ends() {
        QFETCH(QByteArray, table);
        QFETCH(bool, big_endian);
        QFETCH(qint64, uid);
        const std::optional<std::uint32_t> found =
            socket_owner_uid(std::string_view(table.constData(), static_cast<std::size_t>(table.size())),
                             ENDS, big_endian ? std::endian::big : std::endian::little);
        QCOMPARE(found ? qint64(*found) : NO_ROW, uid);
    }

    // The system itself, about connections this process makes: its own peer is this user, and a peer that
    // is gone, or was never there, is no one the lookup can vouch for.
    void this_process_s_own_peer_is_the_same_user() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket* accepted = server.nextPendingConnection();
        QVERIFY(accepted);
        const TcpEnds ends = ends_of(*accepted);
        QCOMPARE(ends.peer_port, client.localPort());

        const PeerJudgement same = judge_peer_user(ends);
        if (same.user == PeerUser::Unchecked)
            QSKIP(qPrintable(QString::fromStdString(same.reason)));
        QCOMPARE(same.user, PeerUser::Same);
        QVERIFY(same.reason.empty());

        // Our own end is no peer of anyone's: from the listener's port to one nothing listens on.
        const PeerJudgement nobody =
            judge_peer_user({ends.local_address, server.serverPort(), ends.local_address, 1});
        QCOMPARE(nobody.user, PeerUser::Unknown);
        QVERIFY(!nobody.reason.empty());

        client.disconnectFromHost();
        QTRY_COMPARE(judge_peer_user(ends).user, PeerUser::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestPeerUser)
#include "tst_peer_user.moc"
