/*
 * Checks logging from the outside: setup_logging() attaches a file in a temporary folder, entries
 * go in through Qt's category macros or log_critical(), and the bytes on disk are read back while
 * logging is still on. Expected sizes are built from INFO_PREFIX and EOL, so they hold only for
 * INFO entries of the main thread under lc_test. Each test gets its own folder from init(), and
 * cleanup() stops logging before the next one replaces it. The last tests leave logging aside and
 * check how saved pages are named and pruned.
 */
#include "orlinth/base/errors.h"
#include "orlinth/shell/logs.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace orlinth;
using orlinth::testing::read_file;
using orlinth::testing::write_file;
using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lc_test, "orlinth.test")

namespace {

#ifdef Q_OS_WIN
const QByteArray EOL = "\r\n";
#else
const QByteArray EOL = "\n";
#endif

// "2026-09-27 14:05:00,123 " + "INFO [main] orlinth.test: "
constexpr qsizetype INFO_PREFIX = 24 + 26;
const QString TIME_RE = u"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3}"_s;

// An INFO entry of exactly `bytes` bytes, line end included, from the main thread.
QString message_for_entry_of(qsizetype bytes) {
    // For 100 bytes this gives 48 letters with a two-byte line end and 49 with a one-byte one;
    // each x is one byte in UTF-8. The size asked for must cover at least the prefix and the line
    // end, or the length turns negative.
    return QString(bytes - INFO_PREFIX - EOL.size(), u'x');
}

} // namespace

class TestLogs : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString log_path() const { return m_dir->filePath(LOG_NAME); }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // QTest calls this after a failed test too, so logging doesn't run on into a folder that the
    // next init() deletes.
    void cleanup() { stop_logging(); }

    void an_entry_has_the_exact_format_data() {
        QTest::addColumn<std::function<void(const QString&)>>("log");
        QTest::addColumn<QString>("level");
        QTest::newRow("info") << std::function([](const QString& m) { qCInfo(lc_test).noquote() << m; })
                              << u"INFO"_s;
        QTest::newRow("warning") << std::function([](const QString& m) { qCWarning(lc_test).noquote() << m; })
                                 << u"WARNING"_s;
        QTest::newRow("caught failure")
            << std::function([](const QString& m) { qCCritical(lc_test).noquote() << m; }) << u"ERROR"_s;
        // Qt has no level between critical, which is logged as ERROR, and fatal, which ends the
        // program, so CRITICAL has its own function.
        QTest::newRow("uncaught error")
            << std::function([](const QString& m) { log_critical(lc_test(), m); }) << u"CRITICAL"_s;
        QTest::newRow("debug is never written")
            << std::function([](const QString& m) { qCDebug(lc_test).noquote() << m; }) << QString();
    }

    void an_entry_has_the_exact_format() {
        QFETCH(std::function<void(const QString&)>, log);
        QFETCH(QString, level);
        QCOMPARE(setup_logging(m_dir->path()), log_path());
        const QDateTime before = QDateTime::currentDateTime();
        log(u"Zo\u00eb \u2014 \u732b said \"hi\""_s);

        const QString text = QString::fromUtf8(read_file(log_path()));
        if (level.isEmpty()) {
            QCOMPARE(text, QString());
            return;
        }
        // Unlike $, \z doesn't match before a last line break, so a doubled line end fails. Group
        // 1 is the time stamp checked below.
        const QRegularExpression entry(u"\\A(" + TIME_RE + u") " + level +
                                       u" \\[main\\] orlinth\\.test: Zo\u00eb \u2014 \u732b said \"hi\"" +
                                       QString::fromLatin1(EOL) + u"\\z");
        const auto match = entry.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        // Local wall-clock time, not UTC, to the millisecond; compared as plain wall-clock readings.
        const auto wall_clock = [](const QString& stamp) {
            QDateTime time = QDateTime::fromString(stamp, u"yyyy-MM-dd HH:mm:ss,zzz"_s);
            // Keeps the digits and changes only the zone they are read in, so no local offset
            // enters the subtraction. In a zone two hours from UTC, an entry stamped in UTC would
            // be 7,200,000 ms off, far over the 5000 allowed.
            time.setTimeSpec(Qt::UTC);
            return time;
        };
        const QDateTime logged = wall_clock(match.captured(1));
        QVERIFY(logged.isValid());
        QVERIFY(qAbs(logged.msecsTo(wall_clock(before.toString(u"yyyy-MM-dd HH:mm:ss,zzz"_s)))) < 5000);
    }

    void a_message_of_several_lines_ends_each_line_the_platform_way() {
        setup_logging(m_dir->path());
        // A bare line feed and a CRLF both have to come out as one EOL; on Windows a plain swap of
        // each \n would turn the second into \r\r\n.
        qCCritical(lc_test).noquote() << u"Couldn't save\nIoError: disk full\r\n  at save()"_s;
        const QByteArray text = read_file(log_path());
        QVERIFY2(text.endsWith(QByteArray(" ERROR [main] orlinth.test: Couldn't save" + EOL +
                                          "IoError: disk full" + EOL + "  at save()" + EOL)),
                 text.constData());
    }

    void each_thread_shows_under_its_name() {
        setup_logging(m_dir->path());
        qCInfo(lc_test) << "from main";
        std::unique_ptr<QThread> worker(QThread::create([]() { qCInfo(lc_test) << "from worker"; }));
        worker->setObjectName(u"worker"_s);
        worker->start();
        QVERIFY(worker->wait(10000));
        // A std::thread has no object name to show, hence the numbered form. It must start after
        // the QVERIFY above: a return with it still unjoined would end the program.
        std::thread unnamed([]() { qCInfo(lc_test) << "from elsewhere"; });
        unnamed.join();

        const QString text = QString::fromUtf8(read_file(log_path()));
        QVERIFY2(text.contains(u"INFO [main] orlinth.test: from main"_s), qPrintable(text));
        QVERIFY2(text.contains(u"INFO [worker] orlinth.test: from worker"_s), qPrintable(text));
        QVERIFY2(QRegularExpression(u"INFO \\[thread-\\d+\\] orlinth\\.test: from elsewhere"_s)
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    }

    void setting_up_twice_attaches_one_file_per_folder() {
        const QString nested = m_dir->filePath(u"a/b/logs"_s);
        QCOMPARE(setup_logging(nested), nested + u'/' + LOG_NAME);
        // The trailing slash names the same folder, so no second file may be attached; with two,
        // "once" would be written twice.
        QCOMPARE(setup_logging(nested + u'/'), nested + u'/' + LOG_NAME);
        qCInfo(lc_test) << "once";
        QCOMPARE(read_file(nested + u'/' + LOG_NAME).count("once"), 1);

        const QString other = m_dir->filePath(u"other"_s);
        // Another folder adds a file and doesn't replace the first, so "twice" has to reach both.
        setup_logging(other);
        qCInfo(lc_test) << "twice";
        QCOMPARE(read_file(nested + u'/' + LOG_NAME).count("twice"), 1);
        QCOMPARE(read_file(other + u'/' + LOG_NAME).count("twice"), 1);
    }

    void a_folder_that_cannot_be_made_is_the_callers_problem() {
        QVERIFY(write_file(m_dir->filePath(u"taken"_s), "a file where the folder should be"));
        QVERIFY_THROWS_EXCEPTION(IoError, setup_logging(m_dir->filePath(u"taken/logs"_s)));
    }

    // The file holds `before` bytes; one entry of `entry` bytes arrives.
    void rotation_happens_before_an_entry_reaches_the_limit_data() {
        QTest::addColumn<qsizetype>("before");
        QTest::addColumn<qsizetype>("entry");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("999,990 bytes and an entry")
            << qsizetype(999'990) << qsizetype(INFO_PREFIX + 20 + EOL.size()) << true;
        QTest::newRow("ends at 999,999 bytes") << qsizetype(999'999 - 100) << qsizetype(100) << false;
        // 999,900 + 100 lands on the limit itself, which already rotates; the row above stops one
        // byte short and doesn't.
        QTest::newRow("ends at exactly 1,000,000") << qsizetype(1'000'000 - 100) << qsizetype(100) << true;
        // Rotating here would only put an empty file aside, so an entry over the limit is written
        // whole.
        QTest::newRow("an empty file takes any entry") << qsizetype(0) << qsizetype(1'200'000) << false;
        QTest::newRow("a full file from last time") << qsizetype(1'000'000) << qsizetype(100) << true;
    }

    void rotation_happens_before_an_entry_reaches_the_limit() {
        QFETCH(qsizetype, before);
        QFETCH(qsizetype, entry);
        QFETCH(bool, rotated);
        const QByteArray old(before, 'o');
        // Written before setup_logging(), so the test also shows that an existing file is appended
        // to: startsWith(old) fails if it is truncated.
        QVERIFY(write_file(log_path(), old));
        setup_logging(m_dir->path());
        qCInfo(lc_test).noquote() << message_for_entry_of(entry);

        const QByteArray now = read_file(log_path());
        if (rotated) {
            QCOMPARE(read_file(log_path() + u".1"_s), old);
            QCOMPARE(now.size(), entry);
        } else {
            QVERIFY(!QFile::exists(log_path() + u".1"_s));
            QCOMPARE(now.size(), before + entry);
            QVERIFY(now.startsWith(old));
        }
        QVERIFY(now.endsWith(QByteArray("x" + EOL)));
    }

    void a_fourth_rotation_drops_the_oldest_copy() {
        QVERIFY(write_file(log_path(), QByteArray(999'990, 'L')));
        QVERIFY(write_file(log_path() + u".1"_s, "one"));
        QVERIFY(write_file(log_path() + u".2"_s, "two"));
        QVERIFY(write_file(log_path() + u".3"_s, "three"));
        setup_logging(m_dir->path());
        // The entry takes 53 bytes and a line end, too many after 999,990, so the files shift: .2
        // to .3, .1 to .2, the log to .1. The old .3, "three", is gone.
        qCInfo(lc_test) << "new";

        QCOMPARE(read_file(log_path() + u".1"_s), QByteArray(999'990, 'L'));
        QCOMPARE(read_file(log_path() + u".2"_s), "one");
        QCOMPARE(read_file(log_path() + u".3"_s), "two");
        QVERIFY(read_file(log_path()).endsWith(QByteArray("new" + EOL)));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{u"orlinth.log"_s, u"orlinth.log.1"_s, u"orlinth.log.2"_s, u"orlinth.log.3"_s}));
    }

    // Both threads log long entries at once, enough for three rotations; every entry must come out
    // whole, once, in its thread's order, and no file may end inside an entry.
    void two_threads_never_mix_and_rotation_loses_nothing() {
        setup_logging(m_dir->path());
        // An entry takes 4,055 to 4,060 bytes, so with rotation at 1,000,000 a full file holds
        // 246. The 800 entries put 738 into three full files and leave 62 in the current one.
        // COUNT has to stay between 370 and 492: fewer make no third rotation, and more make a
        // fourth, which drops entries.
        constexpr int COUNT = 400;
        const QString padding(4000, u'x');
        std::atomic<bool> go = false;
        const auto log_all = [&go, &padding](char tag) {
            // Holds the worker back until the main thread is ready to log as well, so that the two
            // runs overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < COUNT; ++n)
                qCInfo(lc_test).noquote()
                    << QString::fromLatin1(&tag, 1) + u' ' + QString::number(n) + u' ' + padding;
        };
        std::unique_ptr<QThread> worker(QThread::create([&log_all]() { log_all('w'); }));
        worker->setObjectName(u"worker"_s);
        worker->start();
        go = true;
        log_all('m');
        QVERIFY(worker->wait(60000));

        QByteArray all;
        // Oldest first, so the pieces join in the order they were written and the counters below
        // run on across file borders.
        for (const QString& suffix : {u".3"_s, u".2"_s, u".1"_s, QString()}) {
            const QByteArray part = read_file(log_path() + suffix);
            QVERIFY2(!part.isEmpty(), qPrintable(u"expected three rotations; missing " + LOG_NAME + suffix));
            QVERIFY(part.endsWith(EOL));
            QVERIFY(part.size() < LOG_MAX_BYTES);
            all += part;
        }
        const QRegularExpression entry(
            u"\\A(" + TIME_RE + u") INFO \\[(main|worker)\\] orlinth\\.test: ([mw]) (\\d+) x{4000}\\z");
        int next[2] = {0, 0};
        const QList<QByteArray> lines = all.split('\n');
        QCOMPARE(lines.size(), 2 * COUNT + 1); // the last line end leaves an empty piece
        for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
            QByteArray line = lines.at(index);
            if (line.endsWith('\r'))
                line.chop(1);
            const auto match = entry.match(QString::fromUtf8(line));
            QVERIFY2(match.hasMatch(), line.left(200).constData());
            const bool from_worker = match.captured(2) == u"worker";
            QCOMPARE(match.captured(3), from_worker ? u"w"_s : u"m"_s);
            // from_worker serves as index 0 or 1. A lost, repeated or reordered entry breaks its
            // thread's count at once: after w 6, only w 7 passes.
            QCOMPARE(match.captured(4).toInt(), next[from_worker]++);
        }
        QCOMPARE(next[0], COUNT);
        QCOMPARE(next[1], COUNT);
    }

    // The rows agree with these steps in this order: lower case, each run of characters other than
    // a-z and 0-9 to one dash, dashes trimmed from both ends, a cut to 40 characters, and "page"
    // if nothing is left.
    void a_saved_page_name_is_stamped_and_slugged_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("slug");
        QTest::newRow("logged_out") << u"logged_out"_s << u"logged-out"_s;
        QTest::newRow("punctuation") << u"Check page!"_s << u"check-page"_s;
        QTest::newRow("empty") << QString() << u"page"_s;
        QTest::newRow("dashes only") << u"---"_s << u"page"_s;
        QTest::newRow("non-ASCII letter") << u"Zo\u00eb"_s << u"zo"_s;
        QTest::newRow("60 letters") << QString(60, u'a') << QString(40, u'a');
        // 39 letters, a dash and b make 41 characters, and the cut to 40 drops only the b.
        // Trimming comes before the cut, so this dash stays.
        QTest::newRow("cut leaves a dash") << QString(39, u'a') + u" b"_s << QString(39, u'a') + u'-';
        QTest::newRow("runs collapse") << u"  Download failed: HTTP 403 "_s << u"download-failed-http-403"_s;
        QTest::newRow("path characters") << u"..\\..\\evil/name"_s << u"evil-name"_s;
    }

    void a_saved_page_name_is_stamped_and_slugged() {
        QFETCH(QString, reason);
        QFETCH(QString, slug);
        // The 999 ms are dropped, not rounded up: the stamp says 140500.
        const QDateTime now(QDate(2026, 9, 27), QTime(14, 5, 0, 999));
        QCOMPARE(new_diagnostics_path(m_dir->path(), now, reason),
                 m_dir->path() + u"/page-20260927-140500-" + slug);
        QVERIFY(QDir(m_dir->path()).isEmpty());
    }

    void prune_keeps_the_newest_of_each_kind_and_nothing_else() {
        const QDir dir(m_dir->path());
        QStringList json, html;
        for (int n = 0; n < 25; ++n) {
            // Names that sort by time whatever the reason; reasons vary so the order is not the slug's.
            const QString stem = u"page-20260927-14%1-%2"_s.arg(n, 4, 10, QChar(u'0'))
                                     .arg(n % 2 ? u"timeout"_s : u"check-page"_s);
            json << stem + u".json";
            // n = 0, 3 and so on to 24 gives nine pages; the loop below adds the tenth, dated a
            // day later so that html stays sorted by time.
            if (n % 3 == 0 && html.size() < 10)
                html << stem + u".html";
        }
        for (int n = 0; html.size() < 10; ++n)
            html << u"page-20260928-0000%1-logged-out.html"_s.arg(n, 2, 10, QChar(u'0'));
        // None of these is a saved page: the prefix, its case or the ending is wrong. The older
        // dates among them would be the first to go if the match were looser.
        const QStringList others = {u"orlinth.log"_s,
                                    u"orlinth.log.1"_s,
                                    u"old-page-1.json"_s,
                                    u"page-20260101-000000-x.txt"_s,
                                    u"PAGE-20200101-000000-x.json"_s,
                                    u"page-20260101-000000-x.json.bak"_s};
        for (const QString& name : json + html + others)
            QVERIFY(write_file(dir.filePath(name), "{}"));
        QVERIFY(dir.mkdir(u"page-20200101-000000-folder.json"_s)); // sorts first; a folder is no saved page

        // The limit counts for each kind: the five oldest of the 25 .json files go, while the ten
        // .html files stay, though there are 35 together.
        prune_diagnostics(m_dir->path(), 20);

        QStringList expected =
            json.mid(5) + html + others + QStringList{u"page-20200101-000000-folder.json"_s};
        expected.sort();
        QStringList left = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.sort();
        QCOMPARE(left, expected);

        prune_diagnostics(m_dir->path(), 5);
        // QDir::Files keeps the folder out of this list and CaseSensitive keeps out the PAGE-
        // file; pruning leaves both in place.
        QCOMPARE(dir.entryList({u"page-*.json"_s}, QDir::Files | QDir::CaseSensitive), json.mid(20));
        QCOMPARE(dir.entryList({u"page-*.html"_s}, QDir::Files | QDir::CaseSensitive), html.mid(5));
    }

    void prune_of_a_missing_folder_does_nothing() {
        // Called without a count, so the default applies; a missing folder is neither an error nor
        // made.
        prune_diagnostics(m_dir->filePath(u"never-made"_s));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"never-made"_s)));
    }
};

QTEST_GUILESS_MAIN(TestLogs)
#include "tst_logs.moc"
