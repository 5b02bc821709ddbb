// Looks at real batch folders on the look's own thread: the answer is what Batch gives on the spot, only
// the newest question is answered, and a folder that cannot be listed is a failure with its reason.
#include "orlinth/batch/batch.h"
#include "orlinth/ui/folder_look.h"
#include "support/without_file_override.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orlinth;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

const QDateTime NOW(QDate(2025, 3, 1), QTime(14, 5, 9));

} // namespace

class TestFolderLook : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QList<PeekResult> m_answers;
    QStringList m_failures;

    QString main_folder() const { return m_dir->filePath(u"Orlinth"_s); }

    // A batch folder of `prompts` prompts, the first `finished` of them saved.
    QString make_batch(const QString& name, int prompts, int finished = 0) {
        Batch batch = Batch::create_or_open(main_folder(), name, NOW);
        QStringList texts;
        for (int i = 1; i <= prompts; ++i)
            texts.append(u"prompt %1"_s.arg(i));
        batch.add_prompts(texts);
        for (int number = 1; number <= finished; ++number)
            batch.mark(number, ItemStatus::Saved);
        return batch.folder;
    }

    FolderLook::Answer answer() {
        return [this](const PeekResult& peek) { m_answers.append(peek); };
    }
    FolderLook::Failure failure() {
        return [this](const QString& reason, const QString&) { m_failures.append(reason); };
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_answers.clear();
        m_failures.clear();
    }

    void the_answer_is_the_look_on_the_spot_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<int>("finished");
        QTest::newRow("no folder") << u"Owls"_s << -1 << 0;
        QTest::newRow("a folder with unfinished prompts") << u"Owls"_s << 5 << 2;
        QTest::newRow("a blank name, named by the time") << u" "_s << 3 << 3;
    }

    void the_answer_is_the_look_on_the_spot() {
        QFETCH(QString, name);
        QFETCH(int, prompts);
        QFETCH(int, finished);
        if (prompts >= 0)
            make_batch(name, prompts, finished);
        const PeekResult expected = Batch::peek(main_folder(), name, NOW);

        FolderLook look;
        look.peek(main_folder(), name, NOW, answer(), failure());
        QVERIFY(look.looking());
        QTRY_COMPARE(m_answers.size(), 1);
        QCOMPARE(m_answers.first(), expected);
        QVERIFY(!look.looking());

        look.peek_folder(expected.folder, answer(), failure());
        QTRY_COMPARE(m_answers.size(), 2);
        QCOMPARE(m_answers.last(), expected);
        QVERIFY(m_failures.isEmpty());
    }

    // Typing a name asks again at every pause: whatever was asked before the last question goes unanswered.
    void only_the_newest_question_is_answered() {
        const QString big = make_batch(u"Big"_s, 20'000);
        const QString small = make_batch(u"Small"_s, 2, 1);
        FolderLook look;
        look.peek_folder(big, answer(), failure());
        look.peek(main_folder(), u"Nothing yet"_s, NOW, answer(), failure());
        look.peek_folder(small, answer(), failure());
        // One look at a time, answered in order: once the newest is in, any older one would be in too.
        QTRY_COMPARE(m_answers.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(m_answers, (QList<PeekResult>{PeekResult{small, true, 3, 1}}));
    }

    void a_dropped_question_goes_unanswered() {
        const QString folder = make_batch(u"Owls"_s, 3);
        FolderLook look;
        look.peek_folder(folder, answer(), failure());
        look.drop();
        QVERIFY(!look.looking());
        // The next question's answer comes after any answer to the dropped one would have.
        look.peek_folder(folder, answer(), failure());
        QTRY_VERIFY(!look.looking());
        QCOMPARE(m_answers.size(), 1);

        // Going away with a look under way drops it too.
        auto going = std::make_unique<FolderLook>();
        going->peek_folder(folder, answer(), failure());
        going.reset();
        QCoreApplication::processEvents();
        QCOMPARE(m_answers.size(), 1);
    }

    // The answer to one question may ask the next.
    void an_answer_may_ask_again() {
        const QString folder = make_batch(u"Owls"_s, 3);
        FolderLook look;
        look.peek_folder(
            folder,
            [this, &look, folder](const PeekResult& peek) {
                m_answers.append(peek);
                look.peek(main_folder(), u"Owls"_s, NOW, answer(), failure());
            },
            failure());
        QTRY_COMPARE(m_answers.size(), 2);
        QCOMPARE(m_answers.at(0), m_answers.at(1));
        QVERIFY(!look.looking());
    }

    void a_folder_that_cannot_be_listed_fails_with_its_reason() {
        const QString folder = make_batch(u"Owls"_s, 1);
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
        {
            // The look's thread is started here, so it reads as an unprivileged user would.
            WithoutFileOverride unprivileged;
            FolderLook look;
            look.peek_folder(folder, answer(), failure());
            QTRY_COMPARE(m_failures.size(), 1);
            QVERIFY2(m_failures.first().startsWith(u"Couldn't list "_s), qPrintable(m_failures.first()));
            QVERIFY(!look.looking());
        }
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        QVERIFY(m_answers.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFolderLook)
#include "tst_folder_look.moc"
