/*
 * Checks the atomic text write on real temporary folders: it either puts the exact UTF-8 bytes in
 * place of the old file or throws IoError, with no temporary file left in both cases.
 */
#include "orlinth/errors.h"
#include "orlinth/fileio.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;

class TestFileio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writes_utf8_exactly_and_replaces_the_target() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // The first write creates the file, so the second one has to replace it.
        write_text_atomic(path, QStringLiteral("old"));
        const QString text = QStringLiteral("{\n  \"name\": \"Caf\u00e9 \u2014 \u732b\"\r\n}");
        write_text_atomic(path, text);

        QCOMPARE(testing::read_file(path), text.toUtf8()); // no BOM, CR LF and LF kept as given
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        // The full listing also catches leftovers under names other than ".tmp".
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("settings.json")});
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

    void a_missing_folder_is_an_io_error() {
        QTemporaryDir dir;
        // The parent folder is not created here; a caller such as save_settings, which promises
        // that, has to make it first.
        QVERIFY_THROWS_EXCEPTION(
            IoError, write_text_atomic(dir.filePath(QStringLiteral("gone/state.json")), QStringLiteral("x")));
    }
};

QTEST_GUILESS_MAIN(TestFileio)
#include "tst_fileio.moc"
