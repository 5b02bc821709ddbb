// The helper's version as its manifest gives it, and the copy that Chrome loads kept up to date.
#include "orlinth/base/errors.h"
#include "orlinth/link/helper_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace orlinth;

namespace {

// Creates missing parent folders and replaces a file that exists, so tests can name deep paths
// directly. A failed or short write aborts the whole program, because QFAIL here would only leave
// this helper and the test would go on with a broken setup.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("couldn't write a test file");
}

// A file that can't be opened gives a marker text, so a missing file can't pass for an empty one
// and the failed comparison shows which it was.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestHelperFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_version_comes_from_the_manifest_data() {
        QTest::addColumn<QByteArray>("manifest"); // "<none>" for no file at all
        QTest::addColumn<QString>("version");     // "<none>" for no version
        QTest::newRow("plain") << QByteArray(R"({"name": "x", "version": "1.4.0"})") << "1.4.0";
        // The version is compared as text elsewhere, so it must come back untrimmed.
        QTest::newRow("unchanged, spaces and all") << QByteArray(R"({"version": " 2.0 "})") << " 2.0 ";
        QTest::newRow("non-ASCII") << QByteArray("{\"version\": \"1.0-\xc3\xa9\"}")
                                   << QStringLiteral("1.0-\u00e9");
        QTest::newRow("no file") << QByteArray("<none>") << "<none>";
        QTest::newRow("not JSON") << QByteArray("{version: 1}") << "<none>";
        // The single byte E9 is "é" in Latin-1 but not valid UTF-8; the row above has the same
        // letter as C3 A9.
        QTest::newRow("not UTF-8") << QByteArray("{\"version\": \"1.0-\xe9\"}") << "<none>";
        QTest::newRow("not an object") << QByteArray(R"(["version", "1.0"])") << "<none>";
        QTest::newRow("no version") << QByteArray(R"({"name": "x"})") << "<none>";
        QTest::newRow("empty file") << QByteArray() << "<none>";
        // A copy in the user's folder is as foreign as any file: nothing in it may take the program down.
        QTest::newRow("a number") << QByteArray(R"({"version": 12})") << "<none>";
        // A version that isn't text is not converted: the number above doesn't become "12", and an
        // object gives no version either.
        QTest::newRow("an object") << QByteArray(R"({"version": {"major": 1}})") << "<none>";
        // The brackets balance and the version itself is plain text, so depth alone makes this
        // file unreadable. It must be refused without recursing through all its levels, which
        // could exhaust the stack.
        QTest::newRow("nested a hundred thousand deep")
            << "{\"version\": \"1\", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
            << "<none>";
    }
    void the_version_comes_from_the_manifest() {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, version);
        QTemporaryDir dir;
        if (manifest != "<none>")
            write(dir.filePath(QStringLiteral("manifest.json")), manifest);
        const auto got = helper_version(dir.path());
        QCOMPARE(got.value_or(QStringLiteral("<none>")), version);
    }

    void the_installed_helper_is_what_its_id_says() {
        // The ID is the first half of the SHA-256 of the manifest's public key, in the letters a to p.
        const auto manifest = nlohmann::json::parse(
            read(QStringLiteral(PROJECT_ROOT "/extension/manifest.json")).toStdString());
        const QByteArray key =
            QByteArray::fromBase64(QByteArray::fromStdString(manifest["key"].get<std::string>()));
        // SHA-256 gives 32 bytes, which are 64 hex digits, so the first 32 digits are half of it.
        const QByteArray hex = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
        QString id;
        // Each hex digit's value is added to the letter a: 0 becomes a, 7 becomes h and f becomes
        // p.
        for (const char digit : hex)
            id += QChar(u'a' + QByteArray(1, digit).toInt(nullptr, 16));
        // The manifest's key and HELPER_ID must change together. With only one of them changed,
        // the helper's origin would no longer be the one the link accepts.
        QCOMPARE(id, HELPER_ID);
        QVERIFY(helper_version(QStringLiteral(PROJECT_ROOT "/extension")).has_value());
    }

    void a_missing_copy_is_made_whole() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("extension"));
        write(source + QStringLiteral("/manifest.json"), R"({"version": "2"})");
        write(source + QStringLiteral("/background.js"), "// new");
        // Covers two things at once: folders inside folders are copied, and a byte that isn't
        // valid UTF-8 comes through unchanged.
        write(source + QStringLiteral("/icons/deep/icon.png"), "\x89PNG");
        const QString copy = dir.filePath(QStringLiteral("local/Orlinth/chrome-helper"));

        // The result tells whether anything was copied: true here, false when the versions already
        // agree. The target's parent folders don't exist yet, so they have to be made as well.
        QVERIFY(refresh_helper_copy(source, copy));
        QCOMPARE(read(copy + QStringLiteral("/manifest.json")), QByteArray(R"({"version": "2"})"));
        QCOMPARE(read(copy + QStringLiteral("/background.js")), QByteArray("// new"));
        QCOMPARE(read(copy + QStringLiteral("/icons/deep/icon.png")), QByteArray("\x89PNG"));
    }

    void another_version_overwrites_and_keeps_the_copys_own_files() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("extension"));
        const QString copy = dir.filePath(QStringLiteral("copy"));
        write(source + QStringLiteral("/manifest.json"), R"({"version": "2"})");
        write(source + QStringLiteral("/background.js"), "// new");
        write(copy + QStringLiteral("/manifest.json"), R"({"version": "1"})");
        // Longer than its replacement on purpose: writing over it without truncating would leave
        // the end of the old script behind.
        write(copy + QStringLiteral("/background.js"), "// old, and longer than the new one");
        write(copy + QStringLiteral("/notes.txt"), "mine");
        // The copy's link key stays, and one that came with the source is never taken over.
        write(copy + QStringLiteral("/link-key"), "the copy's own");
        write(source + QStringLiteral("/link-key"), "shipped by mistake");

        QVERIFY(refresh_helper_copy(source, copy));
        QCOMPARE(read(copy + QStringLiteral("/background.js")), QByteArray("// new"));
        QCOMPARE(read(copy + QStringLiteral("/manifest.json")), QByteArray(R"({"version": "2"})"));
        QCOMPARE(read(copy + QStringLiteral("/notes.txt")), QByteArray("mine"));
        QCOMPARE(read(copy + QStringLiteral("/link-key")), QByteArray("the copy's own"));
    }

    void the_same_version_copies_nothing() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("extension"));
        const QString copy = dir.filePath(QStringLiteral("copy"));
        // The two manifests differ in name and member order but not in version. That the copy
        // keeps its own shows that the version alone decides, not the files' bytes.
        write(source + QStringLiteral("/manifest.json"), R"({"version": "2", "name": "a"})");
        write(source + QStringLiteral("/background.js"), "// new");
        write(copy + QStringLiteral("/manifest.json"), R"({"name": "b", "version": "2"})");

        QVERIFY(!refresh_helper_copy(source, copy));
        // The copy lacks this script and still doesn't get it. Changed helper files therefore
        // reach an existing copy only together with a new version.
        QVERIFY(!QFile::exists(copy + QStringLiteral("/background.js")));
        QCOMPARE(read(copy + QStringLiteral("/manifest.json")),
                 QByteArray(R"({"name": "b", "version": "2"})"));
    }

    void a_source_without_a_helper_is_a_file_error() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("extension"));
        write(source + QStringLiteral("/background.js"), "// no manifest");
        try {
            refresh_helper_copy(source, dir.filePath(QStringLiteral("copy")));
            // Reached only when nothing was thrown. QFAIL records the failure and returns, so the
            // check after the catch block isn't run.
            QFAIL("no error");
        } catch (const IoError& error) {
            QCOMPARE(error.text(),
                     QStringLiteral("The Chrome helper isn't in ") + QDir::toNativeSeparators(source));
        }
        // The source is checked before the target folder is made, so a failed refresh leaves
        // nothing half done.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("copy"))));
    }

    void a_copy_that_cannot_be_written_is_a_file_error() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("extension"));
        write(source + QStringLiteral("/manifest.json"), R"({"version": "2"})");
        const QString blocker = dir.filePath(QStringLiteral("copy"));
        // A plain file in the folder's place makes the copy fail without relying on permissions,
        // which differ between systems and don't hold back an administrator.
        write(blocker, "a file where the folder should be");
        QVERIFY_THROWS_EXCEPTION(IoError, refresh_helper_copy(source, blocker));
    }
};

QTEST_GUILESS_MAIN(TestHelperFiles)
#include "tst_helper_files.moc"
