// The sealed frames against fixed vectors made by another implementation (Node.js's WebCrypto, its HKDF
// checked with OpenSSL's command line), which the helper's own code is held to as well; and every way a frame
// is turned away.
#include "orlinth/base/json.h"
#include "orlinth/link/frame_seal.h"
#include "support/test_files.h"

#include <QTest>

// Derives the two session keys, then seals, opens, packs and unpacks frames, and compares each
// result with stored vectors or with the fault a test names. A frame is a counter, the ciphertext
// and a tag. Each direction has its own key, so a sealer and the opener at the other end are built
// from the same one. Both keep a counter from frame to frame: frames open only in the order they
// were sealed, and after one refusal the opener takes nothing more. The metatype lets a FrameFault
// travel through a data table's column to QFETCH.
Q_DECLARE_METATYPE(orlinth::FrameFault)

using namespace orlinth;
using namespace orlinth::testing;

namespace {

Json vectors() {
    // Reads and parses the file anew at each call, so no test can alter what another sees.
    return Json::parse(read_file(QStringLiteral(TESTS_DIR "/support/frame_seal_vectors.json")).toStdString());
}

QByteArray hex(const Json& value) {
    return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

QString text(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

SessionKeys vector_keys() {
    const Json v = vectors();
    return derive_session_keys(hex(v["key"]), text(v["helper_nonce"]), text(v["program_nonce"])).value();
}

} // namespace

class TestFrameSeal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void session_keys_match_the_vectors() {
        const Json v = vectors();
        const auto keys =
            derive_session_keys(hex(v["key"]), text(v["helper_nonce"]), text(v["program_nonce"]));
        QVERIFY(keys);
        QCOMPARE(keys->to_helper, hex(v["to_helper"]));
        QCOMPARE(keys->to_program, hex(v["to_program"]));
        QCOMPARE(QByteArray(SESSION_INFO), QByteArray::fromStdString(v["info"].get<std::string>()));
    }

    void session_keys_need_hex_nonces_data() {
        QTest::addColumn<QString>("helper_nonce");
        QTest::addColumn<QString>("program_nonce");
        // QByteArray::fromHex skips characters that aren't hex digits instead of failing, so a
        // derivation that relied on it alone would take these. The third row puts the fault in the
        // program's nonce, the other two in the helper's.
        QTest::newRow("odd length") << u"abc"_qs << u"0f"_qs;
        QTest::newRow("not hex") << u"zz"_qs << u"0f"_qs;
        QTest::newRow("a space") << u"0f"_qs << u"0f 1e"_qs;
    }
    void session_keys_need_hex_nonces() {
        QFETCH(QString, helper_nonce);
        QFETCH(QString, program_nonce);
        QVERIFY(!derive_session_keys(QByteArray(32, 'k'), helper_nonce, program_nonce));
    }

    // Both directions, in turn, exactly as the vectors have them; and each opens back to its plaintext.
    void frames_match_the_vectors() {
        const SessionKeys keys = vector_keys();
        FrameSealer to_helper(keys.to_helper);
        FrameSealer to_program(keys.to_program);
        // An opener is named for who sends to it, a sealer for who receives: to_helper and
        // from_program share a key because they're the two ends of one direction.
        FrameOpener from_program(keys.to_helper);
        FrameOpener from_helper(keys.to_program);
        for (const Json& frame : vectors()["frames"]) {
            const bool program_sends = frame["direction"] == "program_to_helper";
            FrameSealer& sealer = program_sends ? to_helper : to_program;
            FrameOpener& opener = program_sends ? from_program : from_helper;
            // Read before seal(), which uses this counter up and moves on to the next. The sealers
            // live outside the loop, so each direction counts on by itself.
            QCOMPARE(sealer.next_counter(), frame["counter"].get<std::uint64_t>());
            const QByteArray sealed = sealer.seal(hex(frame["plaintext"]));
            QCOMPARE(sealed.toHex(), hex(frame["frame"]).toHex());
            const auto opened = opener.open(sealed);
            QVERIFY(std::holds_alternative<QByteArray>(opened));
            QCOMPARE(std::get<QByteArray>(opened), hex(frame["plaintext"]));
        }
    }

    void frames_turned_away_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<FrameFault>("fault");
        QTest::newRow("too short") << u"cut to 23 bytes"_qs << FrameFault::TooShort;
        QTest::newRow("replayed") << u"the first frame again"_qs << FrameFault::WrongCounter;
        QTest::newRow("skipped one") << u"the third frame second"_qs << FrameFault::WrongCounter;
        QTest::newRow("counter rewritten") << u"the first frame with counter 1"_qs << FrameFault::BadTag;
        QTest::newRow("one bit of the text") << u"a bit of the ciphertext flipped"_qs << FrameFault::BadTag;
        QTest::newRow("one bit of the tag") << u"a bit of the tag flipped"_qs << FrameFault::BadTag;
        QTest::newRow("the other direction's key") << u"sealed for the helper"_qs << FrameFault::BadTag;
    }
    void frames_turned_away() {
        QFETCH(QString, damage);
        QFETCH(FrameFault, fault);
        const SessionKeys keys = vector_keys();
        FrameSealer sealer(keys.to_program);
        // Sealed in order, these carry counters 0, 1 and 2. A branch below picks or damages one of
        // them, and `second` is kept for the last check.
        const QByteArray first = sealer.seal(pack_message("{\"event\":\"tab_closed\"}"));
        const QByteArray second = sealer.seal(pack_message("{\"id\":1,\"ok\":true}"));
        const QByteArray third = sealer.seal(pack_message("{\"id\":2,\"ok\":true}"));
        FrameOpener opener(keys.to_program);
        QByteArray frame;
        if (damage == u"cut to 23 bytes") {
            // One byte less than the counter and the tag need together, which leaves no room even
            // for an empty ciphertext.
            frame = first.left(COUNTER_BYTES + TAG_BYTES - 1);
        } else if (damage == u"the first frame again" || damage == u"the third frame second") {
            QVERIFY(std::holds_alternative<QByteArray>(opener.open(first)));
            frame = damage == u"the first frame again" ? first : third;
        } else if (damage == u"the first frame with counter 1") {
            QVERIFY(std::holds_alternative<QByteArray>(opener.open(first)));
            frame = first;
            // The opener now expects counter 1, and writing 1 into the counter's last byte gives
            // it that. The frame passes the counter check and fails at the tag, which therefore
            // depends on the counter too.
            frame[COUNTER_BYTES - 1] = 1;
        } else if (damage == u"a bit of the ciphertext flipped") {
            frame = first;
            frame[COUNTER_BYTES] = char(frame[COUNTER_BYTES] ^ 1);
        } else if (damage == u"a bit of the tag flipped") {
            frame = first;
            frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x80);
        } else {
            // Same text and same counter 0 as `first`, so the key is the one difference.
            frame = FrameSealer(keys.to_helper).seal(pack_message("{\"event\":\"tab_closed\"}"));
        }
        const auto opened = opener.open(frame);
        QVERIFY(std::holds_alternative<FrameFault>(opened));
        QCOMPARE(int(std::get<FrameFault>(opened)), int(fault));
        QVERIFY(!frame_fault_text(fault).isEmpty());
        // Once turned away, the connection is done: not even the right next frame opens.
        QVERIFY(std::holds_alternative<FrameFault>(opener.open(second)));
    }

    void messages_pack_and_unpack_data() {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("attached");
        QTest::newRow("JSON alone") << pack_message("{}") << true << QByteArray("{}") << QByteArray();
        // The length 6 is spelled out because the bytes hold a zero, where a plain C string would
        // end.
        QTest::newRow("with bytes") << pack_message("{\"id\":1}", QByteArray("\x89PNG\0\1", 6)) << true
                                    << QByteArray("{\"id\":1}") << QByteArray("\x89PNG\0\1", 6);
        // A length of zero is valid: unpack_message() splits the plaintext and doesn't demand that
        // the JSON part be JSON.
        QTest::newRow("empty JSON") << QByteArray(4, '\0') << true << QByteArray() << QByteArray();
        QTest::newRow("no length") << QByteArray("\0\0\0", 3) << false << QByteArray() << QByteArray();
        // The length says 5, but 2 bytes follow.
        QTest::newRow("length beyond")
            << QByteArray("\0\0\0\x05{}", 6) << false << QByteArray() << QByteArray();
        // Adding the 4 bytes of the length field to 0xffffffff in 32 bits would wrap round to 3,
        // which fits in 6 bytes, so the check mustn't rest on such a sum.
        QTest::newRow("length of 4 GB")
            << QByteArray("\xff\xff\xff\xff{}", 6) << false << QByteArray() << QByteArray();
    }
    void messages_pack_and_unpack() {
        QFETCH(QByteArray, plaintext);
        QFETCH(bool, read);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, attached);
        const auto message = unpack_message(plaintext);
        QCOMPARE(message.has_value(), read);
        if (read) {
            QCOMPARE(message->json, json);
            QCOMPARE(message->attached, attached);
        }
    }
};

QTEST_GUILESS_MAIN(TestFrameSeal)
#include "tst_frame_seal.moc"
