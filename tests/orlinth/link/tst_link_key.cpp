// The link key in the helper's folder, and the nonces and MACs that prove it.
#include "orlinth/base/errors.h"
#include "orlinth/link/link_key.h"

#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;

namespace {

// The stored form is 64 lower-case hex digits with no line end, which decode to the 32 key bytes
// that ensure_link_key() returns.
const QByteArray SOUND = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

} // namespace

class TestLinkKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_sound_key_is_kept_and_anything_else_replaced_data() {
        QTest::addColumn<QByteArray>("file"); // "<none>": no file
        QTest::addColumn<bool>("kept");
        QTest::newRow("sound") << SOUND << true;
        QTest::newRow("none") << QByteArray("<none>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The file is compared as it stands, not trimmed. The newline makes it 65 bytes, so the
        // key is replaced even though its digits are sound.
        QTest::newRow("with a newline") << SOUND + '\n' << false;
        QTest::newRow("in capitals") << SOUND.toUpper() << false;
        QTest::newRow("one digit short") << SOUND.left(63) << false;
        QTest::newRow("not hex") << QByteArray(64, 'g') << false;
        QTest::newRow("a byte-order mark first") << "\xef\xbb\xbf" + SOUND << false;
    }
    void a_sound_key_is_kept_and_anything_else_replaced() {
        QFETCH(QByteArray, file);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("chrome-helper"));
        const QString path = QDir(folder).filePath(LINK_KEY_NAME);
        QVERIFY(QDir().mkpath(folder));
        if (file != "<none>")
            QVERIFY(testing::write_file(path, file));

        // The same call covers both cases: it returns the key already in the file, or writes a new
        // one there and returns that. The file is read back to show that the two agree.
        const QByteArray key = ensure_link_key(folder);
        QCOMPARE(key.size(), LINK_KEY_BYTES);
        const QByteArray written = testing::read_file(path);
        QCOMPARE(written, key.toHex()); // 64 lower-case hex digits and nothing else
        QCOMPARE(written == SOUND, kept);
        QCOMPARE(ensure_link_key(folder), key); // and from then on it stays
        QCOMPARE(read_link_key(folder), std::optional<QByteArray>(key));
#ifdef Q_OS_UNIX
        // Only a replaced key is checked, because a kept file still has the permissions that the
        // test's own write gave it.
        if (!kept)
            QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                     QFileDevice::Permissions());
#endif
    }

    void new_keys_and_nonces_differ() {
        QTemporaryDir one;
        QTemporaryDir two;
        QVERIFY(ensure_link_key(one.path()) != ensure_link_key(two.path()));
        const QByteArray nonce = new_nonce();
        QVERIFY(is_nonce(nonce));
        QCOMPARE(nonce.size(), 2 * NONCE_BYTES);
        QVERIFY(new_nonce() != nonce);
        QVERIFY(!is_nonce(nonce.toUpper()));
        QVERIFY(!is_nonce(QByteArray(nonce + '0')));
    }

    void a_folder_that_cannot_hold_a_key_is_a_file_error() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a file"));
        // A plain file stands where the folder should be, so no key file can be made beneath it.
        QVERIFY(testing::write_file(file, "x"));
        QVERIFY_THROWS_EXCEPTION(IoError, ensure_link_key(file));
    }

    // RFC 4231's first test case, in the hex form the wire carries.
    void the_mac_is_hmac_sha256_in_lower_case_hex() {
        // Twenty bytes is not the length of a stored key, so link_mac() has to take keys of other
        // lengths too.
        const QByteArray key(20, '\x0b');
        QCOMPARE(link_mac(key, "Hi There"),
                 QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
        const QByteArray mac = link_mac(key, "Hi There");
        QVERIFY(same_mac(mac, mac));
        QVERIFY(!same_mac(mac, mac.toUpper()));
        // A shorter or empty MAC has to compare as unequal, even when all the characters it does
        // have match.
        QVERIFY(!same_mac(mac, mac.left(63)));
        QVERIFY(!same_mac(mac, QByteArray()));

        // Each side's proof names the side, then both nonces, its partner's first.
        const QByteArray a(32, 'a');
        const QByteArray b(32, 'b');
        // The two proofs differ in the side's name alone. Without it, both sides would produce the
        // same MAC for one pair of nonces, and a proof could be sent back as the partner's own.
        QCOMPARE(program_proof(key, a, b), link_mac(key, "orlinth-program " + a + ' ' + b));
        QCOMPARE(helper_proof(key, a, b), link_mac(key, "orlinth-helper " + a + ' ' + b));
    }
};

QTEST_GUILESS_MAIN(TestLinkKey)
#include "tst_link_key.moc"
