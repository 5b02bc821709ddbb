// A batch folder outlives a kill at any moment: a worker program runs a 1,000-prompt batch as the runner
// does, and the test kills it with SIGKILL at seeded random moments. After each kill the batch opens
// without being set aside, no item is lost or duplicated, no item is behind what the worker saw written,
// every listed image exists, and prompts.csv, which may lag the state file, is a well-formed file. The
// images are made on another file system where there is one, so that moving them in is a copy that a kill
// can cut short; no image under its final name is ever cut short, and no unfinished one outlives an open.
#include "orlinth/batch/batch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

namespace {

constexpr int PROMPTS = 1000;
// Each image's length: a copy of this takes long enough to be killed in the middle now and then.
constexpr qsizetype IMAGE_BYTES = 4 * 1024 * 1024;

// What the worker reported about an item after its change was written.
struct Seen {
    ItemStatus status = ItemStatus::Waiting;
    int attempts = 0;
    QStringList files;
};

// waiting 0, generating 1, finished 2: an item may move on from what was seen, never back. An
// interrupted item goes from generating back to waiting when the folder is opened, with its attempts.
int rank(ItemStatus status) {
    return status == ItemStatus::Waiting ? 0 : status == ItemStatus::Generating ? 1 : 2;
}

// The records of a CSV text, or a description of why it is not well formed.
std::optional<QList<QStringList>> csv_records(const QString& text, QString& why) {
    QList<QStringList> records;
    QStringList fields;
    QString field;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u'"') {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    why = u"a quoted field runs to the end"_s;
                    return std::nullopt;
                }
                if (text.at(i) == u'"') {
                    if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                        field += u'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text.at(i);
            }
        } else {
            while (i < text.size() && text.at(i) != u',' && text.at(i) != u'\r' && text.at(i) != u'\n' &&
                   text.at(i) != u'"')
                field += text.at(i++);
        }
        fields.append(std::exchange(field, {}));
        if (i < text.size() && text.at(i) == u',') {
            ++i;
            continue;
        }
        if (text.mid(i, 2) != u"\r\n") {
            why = u"a record that does not end in CR LF at %1"_s.arg(i);
            return std::nullopt;
        }
        i += 2;
        records.append(std::exchange(fields, {}));
    }
    return records;
}

} // namespace

class TestBatchKill : public QObject {
    Q_OBJECT

    // prompts.csv as the worker left it, before anything rewrites it.
    static void check_csv(const QString& folder) {
        QFile file(QDir(folder).filePath(CSV_NAME));
        if (!file.exists())
            return; // killed before the first save
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "no byte-order mark");
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes.mid(3));
        QVERIFY2(!decode.hasError(), "not UTF-8");
        QString why;
        const auto records = csv_records(text, why);
        QVERIFY2(records, qPrintable(why));
        QVERIFY(!records->isEmpty());
        QCOMPARE(records->front(),
                 (QStringList{u"Number"_s, u"Prompt"_s, u"Status"_s, u"Files"_s, u"Note"_s}));
        QVERIFY(records->size() - 1 <= PROMPTS);
        QStringList labels;
        for (const ItemStatus status : ITEM_STATUSES)
            labels.append(status_label(status));
        for (qsizetype row = 1; row < records->size(); ++row) {
            const QStringList& record = records->at(row);
            QCOMPARE(record.size(), 5);
            QCOMPARE(record.at(0), QString::number(row));
            QCOMPARE(record.at(1), u"prompt %1"_s.arg(row));
            QVERIFY2(labels.contains(record.at(2)), qPrintable(record.at(2)));
        }
    }

    // Before anything opens the folder again: every image under an image's name is whole, whether or not
    // the state file had come to list it.
    static void check_images(const QString& folder) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({u"*.png"_s}, QDir::Files)) {
            const QFileInfo image(dir.filePath(name));
            QVERIFY2(image.size() == IMAGE_BYTES,
                     qPrintable(u"%1 has %2 bytes"_s.arg(name).arg(image.size())));
        }
    }

    static void check_state(const QString& folder, const QMap<int, Seen>& seen) {
        const QList<Item> items = Batch::open(folder).items();
        QVERIFY2(!QFile::exists(QDir(folder).filePath(STATE_NAME + u".bad"_s)),
                 "the state file was set aside");
        const QStringList unfinished =
            QDir(folder).entryList({u".orlinth-incoming-*"_s}, QDir::Files | QDir::Hidden);
        QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished.join(u", "_s)));
        if (items.isEmpty()) {
            QVERIFY(seen.isEmpty()); // killed before the prompts were first written
            return;
        }
        QCOMPARE(items.size(), PROMPTS);
        for (int i = 0; i < PROMPTS; ++i) {
            const Item& item = items.at(i);
            QCOMPARE(item.number, i + 1);
            QCOMPARE(item.prompt, u"prompt %1"_s.arg(i + 1));
            QVERIFY(item.status != ItemStatus::Generating);
            for (const QString& name : item.files)
                QVERIFY2(QFile::exists(QDir(folder).filePath(name)), qPrintable(name));
            const auto was = seen.find(item.number);
            if (was == seen.end())
                continue;
            const QString where = u"item %1: seen %2, now %3"_s.arg(item.number)
                                      .arg(status_text(was->status), status_text(item.status));
            if (was->status == ItemStatus::Generating)
                QVERIFY2(item.status == ItemStatus::Waiting || rank(item.status) == 2, qPrintable(where));
            else
                QVERIFY2(rank(item.status) >= rank(was->status), qPrintable(where));
            if (rank(was->status) == 2)
                QVERIFY2(item.status == was->status, qPrintable(where));
            QVERIFY(item.attempts >= was->attempts);
            QCOMPARE(item.files.mid(0, was->files.size()), was->files);
        }
    }

private Q_SLOTS:
    void the_batch_survives_kills_at_any_moment() {
        const int kills = qEnvironmentVariableIsSet("KILL_TEST_KILLS")
                              ? qEnvironmentVariableIntValue("KILL_TEST_KILLS")
                              : 20;
        const quint32 seed = qEnvironmentVariableIsSet("KILL_TEST_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("KILL_TEST_SEED"))
                                 : 20261215;
        QRandomGenerator random(seed);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(u"batch"_s);
        // Where the driver's temporary folder is in practice: often another drive than the batch folder.
        QTemporaryDir other(u"/dev/shm/orlinth-kill-XXXXXX"_s);
        const bool copies =
            other.isValid() && QStorageInfo(other.path()).device() != QStorageInfo(root.path()).device();
        const QString downloads = copies ? other.path() : root.filePath(u"downloads"_s);
        if (!copies)
            qInfo("no second file system: the images are renamed into the batch folder, not copied");
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(downloads));

        QMap<int, Seen> seen;
        int saved = 0;
        for (int kill = 1; kill <= kills; ++kill) {
            QProcess worker;
            worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QByteArray out;
            connect(&worker, &QProcess::readyReadStandardOutput, this,
                    [&worker, &out]() { out += worker.readAllStandardOutput(); });
            worker.start(QStringLiteral(KILL_WORKER), {folder, downloads, QString::number(IMAGE_BYTES)});
            QVERIFY(worker.waitForStarted());
            // Mostly while it works the batch, now and then while it opens or first fills the folder.
            const bool early = random.bounded(10) == 0;
            if (!early)
                QTRY_VERIFY_WITH_TIMEOUT(out.contains("opened\n") || worker.state() == QProcess::NotRunning,
                                         60000);
            QTest::qWait(int(random.bounded(early ? 100 : 400))); // the random moment of the kill
            worker.kill();
            QVERIFY(worker.waitForFinished(30000));
            out += worker.readAllStandardOutput();

            // Only whole lines count: a line cut by the kill was not seen.
            for (const QByteArray& line : out.left(out.lastIndexOf('\n') + 1).split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() < 3)
                    continue;
                const auto status = parse_status(QString::fromUtf8(parts.at(1)));
                QVERIFY2(status, line.constData());
                Seen item{*status, parts.at(2).toInt(), {}};
                const QByteArray files =
                    line.mid(parts.at(0).size() + parts.at(1).size() + parts.at(2).size() + 3);
                if (!files.isEmpty())
                    item.files = QString::fromUtf8(files).split(u'|');
                saved += item.status == ItemStatus::Saved;
                seen[parts.at(0).toInt()] = item;
            }
            const QString moment = u"kill %1 of %2 (seed %3)"_s.arg(kill).arg(kills).arg(seed);
            check_images(folder);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(moment));
            check_csv(folder);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(moment));
            check_state(folder, seen);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(moment));
        }
        QVERIFY2(saved > 0, "the kills left the worker no time to save anything");
    }
};

QTEST_GUILESS_MAIN(TestBatchKill)
#include "tst_batch_kill.moc"
