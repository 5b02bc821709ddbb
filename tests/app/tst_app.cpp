// The start-up pieces that can be called on their own: the single-instance lock in every state its file
// can be found in, the hello record, and the crash hook's entries from a process that really ends by an
// uncaught exception and by a native crash.
#include "app.h"
#include "crash_logging.h"

#include "orlinth/base/errors.h"
#include "orlinth/chatgpt/page_selectors.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace orlinth;

namespace {

enum class Found {
    Nothing,
    KilledHolder,
    Garbage,
    OtherComputer,
    RunningHolder,
    RunningElsewhere,
    RunningUnnamed,
    Folder,
    UnmakeableFolder
};

// A lock file as another computer of a roaming profile leaves it.
const QByteArray OTHER_COMPUTER_LOCK = "4242\norlinth\nsome-other-computer\n";

QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private:
    // A probe holding the lock at `path`, started and confirmed; the caller ends it.
    std::unique_ptr<QProcess> start_holder(const QString& path) {
        auto holder = std::make_unique<QProcess>();
        holder->start(QStringLiteral(APP_PROBE), {QStringLiteral("hold"), path});
        if (!holder->waitForStarted() || !holder->waitForReadyRead(10000))
            return nullptr;
        if (holder->readLine().trimmed() != "held")
            return nullptr;
        return holder;
    }

private Q_SLOTS:
    void single_instance_lock_data() {
        QTest::addColumn<Found>("found");
        QTest::addColumn<QString>("outcome"); // "taken", "held elsewhere" or "error"
        QTest::newRow("no lock file") << Found::Nothing << QStringLiteral("taken");
        QTest::newRow("left by a killed process") << Found::KilledHolder << QStringLiteral("taken");
        QTest::newRow("a file naming no holder") << Found::Garbage << QStringLiteral("taken");
        QTest::newRow("left on another computer") << Found::OtherComputer << QStringLiteral("taken");
        QTest::newRow("held by a running process")
            << Found::RunningHolder << QStringLiteral("held elsewhere");
        QTest::newRow("held, naming another computer")
            << Found::RunningElsewhere << QStringLiteral("held elsewhere");
        QTest::newRow("held, its file still empty")
            << Found::RunningUnnamed << QStringLiteral("held elsewhere");
        QTest::newRow("a folder in its place") << Found::Folder << QStringLiteral("error");
        QTest::newRow("a folder that cannot be made") << Found::UnmakeableFolder << QStringLiteral("error");
    }

    void single_instance_lock() {
        QFETCH(Found, found);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(QStringLiteral("Orlinth/app.lock"));
        std::unique_ptr<QProcess> holder;
        int unnamed_holder = -1;
        const auto release = qScopeGuard([&unnamed_holder]() {
            if (unnamed_holder >= 0)
                ::close(unnamed_holder);
        });
        switch (found) {
        case Found::Nothing:
            break;
        case Found::KilledHolder: {
            auto killed = start_holder(path);
            QVERIFY(killed);
            killed->kill(); // SIGKILL: the lock file stays behind
            QVERIFY(killed->waitForFinished());
            QVERIFY(QFile::exists(path));
            break;
        }
        case Found::Garbage: {
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Orlinth"))));
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("\x01\x02 not a lock\n");
            break;
        }
        case Found::OtherComputer:
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Orlinth"))));
            QVERIFY(orlinth::testing::write_file(path, OTHER_COMPUTER_LOCK));
            break;
        case Found::RunningHolder:
            holder = start_holder(path);
            QVERIFY(holder);
            break;
        case Found::RunningElsewhere:
            holder = start_holder(path);
            QVERIFY(holder);
            QVERIFY(orlinth::testing::write_file(path, OTHER_COMPUTER_LOCK)); // same file, still held
            break;
        case Found::RunningUnnamed:
            // A holder caught between making its file and writing into it.
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Orlinth"))));
            unnamed_holder = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644);
            QVERIFY(unnamed_holder >= 0);
            QCOMPARE(::flock(unnamed_holder, LOCK_EX | LOCK_NB), 0);
            break;
        case Found::Folder:
            QVERIFY(QDir().mkpath(path));
            break;
        case Found::UnmakeableFolder: {
            // A file where a folder of the path should be stops even an administrator.
            QFile blocker(dir.filePath(QStringLiteral("Orlinth")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            break;
        }
        }

        QElapsedTimer clock;
        clock.start();
        if (outcome == u"error") {
            QVERIFY_THROWS_EXCEPTION(IoError, orlinth::single_instance_lock(path));
            return;
        }
        auto lock = orlinth::single_instance_lock(path);
        if (outcome == u"held elsewhere") {
            QVERIFY(!lock);
            QVERIFY(clock.elapsed() < 1000); // a wait of 100 ms, not more
            QVERIFY(QFile::exists(path));
            if (holder) {
                holder->closeWriteChannel();
                QVERIFY(holder->waitForFinished());
            }
            return;
        }
        QVERIFY(lock);
        QVERIFY(lock->isLocked());
        QVERIFY(clock.elapsed() < 1000);               // taken over at once, not after some age
        QVERIFY(!orlinth::single_instance_lock(path)); // now this process holds it
        lock.reset();
        QVERIFY(!QFile::exists(path)); // released means gone
    }

    void hello_record_keys_in_order() {
        const Json hello = hello_record();
        QStringList keys;
        for (const auto& [key, value] : hello.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys, (QStringList{QStringLiteral("sel"), QStringLiteral("images_url"),
                                    QStringLiteral("home_url")}));
        QVERIFY(hello["sel"] == sel_json());
        QCOMPARE(QString::fromStdString(hello["images_url"].get<std::string>()), IMAGES_URL);
        QCOMPARE(QString::fromStdString(hello["home_url"].get<std::string>()), HOME_URL);
    }

    // A process that ends by an error nothing caught leaves a CRITICAL entry with the error and a stack,
    // whichever of the program's threads it ended on.
    void crash_hook_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("thread");
        QTest::addColumn<QString>("description"); // a regular expression for the whole line
        QTest::newRow("uncaught exception")
            << QStringLiteral("terminate") << QStringLiteral("main")
            << QRegularExpression::escape(QStringLiteral("std::runtime_error: nobody catches this"));
        QTest::newRow("native crash")
            << QStringLiteral("segv") << QStringLiteral("main")
            << QRegularExpression::escape(QStringLiteral("SIGSEGV (signal 11) at address 0x0"));
        // Reported on the thread's own alternate stack: the overflowed one has no room left.
        QTest::newRow("stack overflow on the worker thread")
            << QStringLiteral("overflow") << QStringLiteral("worker")
            << QStringLiteral(R"(SIGSEGV \(signal 11\) at address 0x[0-9a-f]+)");
    }

    void crash_hook() {
        QFETCH(QString, mode);
        QFETCH(QString, thread);
        QFETCH(QString, description);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOCALAPPDATA"), dir.path());
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(APP_PROBE), {mode});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);

        const QString log = read_text(dir.filePath(QStringLiteral("Orlinth/logs/orlinth.log")));
        const QRegularExpression entry(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} CRITICAL \[)") + thread +
                QStringLiteral(R"(\] orlinth\.app: Unexpected error\n)"),
            QRegularExpression::MultilineOption);
        QCOMPARE(log.count(entry), 1); // once: the abort that ends it is not reported again
        const QStringList lines = log.mid(log.indexOf(QStringLiteral("Unexpected error"))).split(u'\n');
        QVERIFY2(lines.size() > 4, qPrintable(log));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(description))
                     .match(lines.at(1))
                     .hasMatch(),
                 qPrintable(lines.at(1)));
        const qsizetype stack = lines.indexOf(QStringLiteral("Stack:"));
        QVERIFY2(stack > 0, qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("app_probe")), qPrintable(log)); // frames of the program itself
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
