/*
 * Runs save_draft() and load_draft() against real files in a fresh temporary folder for each test,
 * and checks the places draft_path() returns. init() comes first: it points APPDATA into that
 * folder and sets m_path, the path the tests share. Neither roaming nor roaming/Orlinth exists at
 * that point, and several tests depend on that.
 */
#include "orlinth/base/errors.h"
#include "orlinth/shell/draft.h"
#include "orlinth/shell/paths.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orlinth;
using orlinth::testing::read_file;
using orlinth::testing::write_file;
using namespace Qt::StringLiterals;

class TestDraft : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Set before any draft_path() call, so that the default place falls inside the temporary
        // folder and not in the user's own profile.
        qputenv("APPDATA", QFile::encodeName(m_dir->filePath(u"roaming"_s)));
        m_path = m_dir->filePath(u"roaming/Orlinth/draft.txt"_s);
    }

    void the_draft_lies_beside_the_settings() {
        QCOMPARE(draft_path(), m_path);
        QCOMPARE(draft_path(m_dir->filePath(u"elsewhere/settings.json"_s)),
                 m_dir->filePath(u"elsewhere/draft.txt"_s));
    }

    void a_paste_comes_back_as_it_was() {
        QCOMPARE(load_draft(m_path), QString()); // none yet, and its folder isn't there either
        const QString paste = u"1. A red fox \u2014 \u201cwatercolour\u201d\r\n2. \u732b on a mat\n\n"_s;
        save_draft(m_path, paste);
        // The raw bytes are compared too, because a text-mode write could change the line ends and
        // a text-mode read change them back, unseen by load_draft().
        QCOMPARE(read_file(m_path), paste.toUtf8());
        QCOMPARE(load_draft(m_path), paste);
        // Hidden files count as well: saving may leave nothing but the draft in the folder.
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"draft.txt"_s});
    }

    void an_empty_box_removes_the_draft_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        // U+3000, the ideographic space, counts as white space too.
        QTest::newRow("white space") << u" \n\t\u3000\n"_s;
    }

    void an_empty_box_removes_the_draft() {
        QFETCH(QString, text);
        save_draft(m_path, text); // nothing to remove: nothing made
        QVERIFY(!QFileInfo::exists(QFileInfo(m_path).path()));
        save_draft(m_path, u"a cat"_s);
        save_draft(m_path, text);
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(load_draft(m_path), QString());
    }

    // What another hand may have left at the draft's place is refused, and left where it is.
    void a_file_that_is_no_draft_is_refused_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: a folder stands there
        QTest::addColumn<qint64>("size");      // grown to this size when larger than the bytes
        QTest::newRow("a folder") << QByteArray() << qint64(0);
        QTest::newRow("not UTF-8") << QByteArray("a caf\xE9") << qint64(0);
        // The literal is split because a hex escape takes every hex digit that follows, and the a
        // of "a cat" is one.
        QTest::newRow("a byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                         "a cat")
                                           << qint64(0);
        QTest::newRow("larger than any paste") << QByteArray("a cat") << DRAFT_MAX_BYTES + 1;
    }

    void a_file_that_is_no_draft_is_refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        if (bytes.isEmpty()) {
            QVERIFY(QDir().mkpath(m_path));
        } else {
            QVERIFY(write_file(m_path, bytes));
            // Stretches the five bytes of "a cat" to one byte over the limit without building that
            // much text in memory.
            if (size > 0)
                QVERIFY(QFile::resize(m_path, size));
        }
        QVERIFY_THROWS_EXCEPTION(IoError, load_draft(m_path));
        QVERIFY(QFileInfo::exists(m_path));
    }

    void a_draft_that_cannot_be_written_raises() {
        // A plain file named roaming blocks the making of roaming/Orlinth.
        QVERIFY(write_file(m_dir->filePath(u"roaming"_s), "a file where the folder should be"));
        QVERIFY_THROWS_EXCEPTION(IoError, save_draft(m_path, u"a cat"_s));
    }
};

QTEST_GUILESS_MAIN(TestDraft)
#include "tst_draft.moc"
