#include "orlinth/base/errors.h"
#include "orlinth/base/fileio.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;
using orlinth::testing::read_file;
using orlinth::testing::write_file;
using namespace Qt::StringLiterals;

namespace {

QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// How the shared file's new content is put in place in a row of the table below.
enum class Replacement { Allowed, Refused };

} // namespace

Q_DECLARE_METATYPE(Replacement)

class TestFileio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writes_utf8_exactly_and_replaces_the_target() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        write_text_atomic(path, QStringLiteral("old"));
        const QString text = QStringLiteral("{\n  \"name\": \"Caf\u00e9 \u2014 \u732b\"\r\n}");
        write_text_atomic(path, text);

        QCOMPARE(testing::read_file(path), text.toUtf8()); // no BOM, CR LF and LF kept as given
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("settings.json")});
    }

    // Settings and state files are both read with this: the bytes as written, a byte-order mark refused
    // only at the start, and a file that cannot be read an I/O error with the system's own reason.
    void read_own_file_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("outcome"); // "bytes", "bom"
        QTest::newRow("plain") << QByteArray("{\"a\": \"caf\xc3\xa9\"}\r\n") << u"bytes"_s;
        QTest::newRow("empty") << QByteArray() << u"bytes"_s;
        QTest::newRow("mark at the start") << QByteArray("\xef\xbb\xbf{}") << u"bom"_s;
        QTest::newRow("mark alone") << QByteArray("\xef\xbb\xbf") << u"bom"_s;
        QTest::newRow("mark inside a string") << QByteArray("{\"a\": \"\xef\xbb\xbf\"}") << u"bytes"_s;
        QTest::newRow("half a mark") << QByteArray("\xef\xbb{}") << u"bytes"_s;
    }

    void read_own_file() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"state.json"_s);
        QVERIFY(write_file(path, bytes));
        if (outcome == u"bom")
            QVERIFY_THROWS_EXCEPTION(ByteOrderMark, orlinth::read_own_file(path));
        else
            QCOMPARE(orlinth::read_own_file(path), bytes);
    }

    void read_own_file_of_a_missing_file_is_an_io_error() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"gone.json"_s);
        try {
            orlinth::read_own_file(path);
            QFAIL("a missing file was read");
        } catch (const ReadFailed& error) {
            QVERIFY(!error.reason.isEmpty());
            QCOMPARE(error.text(),
                     u"Couldn't read "_s + QDir::toNativeSeparators(path) + u": "_s + error.reason);
            QCOMPARE(QString::fromLatin1(error.type_name()), u"IoError"_s);
        }
    }

    void a_failed_write_keeps_the_old_file_and_leaves_no_temporary() {
        QTemporaryDir dir;
        // A folder standing at the target's name cannot be replaced by a file.
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(QDir().mkpath(path));
        QVERIFY_THROWS_EXCEPTION(IoError, write_text_atomic(path, QStringLiteral("new")));
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
    }

    void replace_in_one_step_puts_the_file_in_place() {
        QTemporaryDir dir;
        const QString from = dir.filePath(u"state.json.tmp"_s);
        const QString to = dir.filePath(u"state.json"_s);
        QVERIFY(write_file(to, "old"));
        QVERIFY(write_file(from, "new"));
        replace_in_one_step(from, to);
        QCOMPARE(read_file(to), QByteArray("new"));
        QCOMPARE(names_in(dir.path()), QStringList{u"state.json"_s});

        // Nothing to move: the target stays as it was.
        QVERIFY_THROWS_EXCEPTION(IoError, replace_in_one_step(from, to));
        QCOMPARE(read_file(to), QByteArray("new"));
    }

    void the_shared_file_is_replaced_or_rewritten_in_place_data() {
        QTest::addColumn<Replacement>("replacement");
        QTest::addColumn<bool>("reader_sees_new");
        // A reader that opened the file before keeps the old file when it is replaced, and reads the new
        // bytes when it is rewritten in place: which of the two happened shows there.
        QTest::newRow("replaced whole") << Replacement::Allowed << false;
        QTest::newRow("replacement refused: rewritten in place") << Replacement::Refused << true;
    }

    // prompts.csv held by a program that lets others write it but not rename it (on Windows the system
    // refuses the move then) is still brought up to date.
    void the_shared_file_is_replaced_or_rewritten_in_place() {
        QFETCH(Replacement, replacement);
        QFETCH(bool, reader_sees_new);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prompts.csv"_s);
        QVERIFY(write_file(path, "old rows"));
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));

        int refusals = 0;
        detail::_write_shared_file(
            path, "new rows", [replacement, &refusals](const QString& from, const QString& to) {
                if (replacement == Replacement::Refused) {
                    ++refusals;
                    throw IoError(u"Couldn't replace %1: the process cannot access the file"_s.arg(to));
                }
                replace_in_one_step(from, to);
            });

        QCOMPARE(read_file(path), QByteArray("new rows"));
        QCOMPARE(reader.readAll(), reader_sees_new ? QByteArray("new rows") : QByteArray("old rows"));
        QCOMPARE(refusals, replacement == Replacement::Refused ? 1 : 0);
        QCOMPARE(names_in(dir.path()), QStringList{u"prompts.csv"_s}); // no temporary file left
    }

    void a_shared_file_that_can_be_neither_replaced_nor_written_is_an_io_error() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prompts.csv"_s);
        QVERIFY(QDir().mkpath(path)); // a folder: no file can replace it or be written into it
        QVERIFY_THROWS_EXCEPTION(IoError, write_shared_file(path, "rows"));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(names_in(dir.path()), QStringList{u"prompts.csv"_s});
    }

    void a_download_is_staged_whole_data() {
        QTest::addColumn<bool>("other_drive");
        QTest::newRow("same drive: renamed") << false;
        QTest::newRow("another drive: copied") << true;
    }

    // A download comes into the batch folder under a temporary name, whole, and leaves its own folder.
    void a_download_is_staged_whole() {
        QFETCH(bool, other_drive);
        QTemporaryDir dir;
        QTemporaryDir other(u"/dev/shm/orlinth-test-XXXXXX"_s);
        if (other_drive &&
            (!other.isValid() || QStorageInfo(other.path()).device() == QStorageInfo(dir.path()).device()))
            QSKIP("no second file system to copy from");
        const QString downloads = other_drive ? other.path() : dir.filePath(u"downloads"_s);
        QVERIFY(QDir().mkpath(downloads));
        const QString source = QDir(downloads).filePath(u"image-1.png"_s);
        const QString staged = dir.filePath(u".incoming.tmp"_s);
        const QByteArray image(300'000, 'x');
        QVERIFY(write_file(source, image));
        QVERIFY(write_file(staged, "a staged file from before"));

        stage_file(source, staged);
        QCOMPARE(read_file(staged), image);
        QVERIFY(!QFileInfo::exists(source));
        if (!other_drive)
            QVERIFY(QDir().rmdir(downloads));
    }

    void a_download_that_cannot_be_staged_leaves_nothing() {
        QTemporaryDir dir;
        const QString staged = dir.filePath(u".incoming.tmp"_s);
        QVERIFY_THROWS_EXCEPTION(IoError, stage_file(dir.filePath(u"gone.png"_s), staged));
        QCOMPARE(names_in(dir.path()), QStringList());
    }

    void rename_to_new_name_never_replaces() {
        QTemporaryDir dir;
        const QString from = dir.filePath(u".incoming.tmp"_s);
        const QString free_name = dir.filePath(u"001 - a cat.png"_s);
        const QString taken = dir.filePath(u"001 - a cat (2).png"_s);
        QVERIFY(write_file(from, "image"));
        QVERIFY(write_file(taken, "keep me"));

        QVERIFY(!rename_to_new_name(from, taken));
        QCOMPARE(read_file(taken), QByteArray("keep me"));
        QCOMPARE(read_file(from), QByteArray("image"));

        QVERIFY(rename_to_new_name(from, free_name));
        QCOMPARE(read_file(free_name), QByteArray("image"));
        QVERIFY(!QFileInfo::exists(from));

        QVERIFY_THROWS_EXCEPTION(IoError, rename_to_new_name(from, dir.filePath(u"002.png"_s)));
    }

    void a_missing_folder_is_an_io_error() {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(
            IoError, write_text_atomic(dir.filePath(QStringLiteral("gone/state.json")), QStringLiteral("x")));
    }
};

QTEST_GUILESS_MAIN(TestFileio)
#include "tst_fileio.moc"
