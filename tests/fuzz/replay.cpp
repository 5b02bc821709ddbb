// Replays one fuzz target over its seed corpus and over every input that once failed, as an ordinary
// deterministic test: a broken promise aborts the program, and Qt Test names the input it was on.
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

class TestFuzzReplay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_target_has_seeds() {
        QVERIFY(!QDir(QStringLiteral(FUZZ_CORPUS)).entryList(QDir::Files).isEmpty());
    }

    void replays_data() {
        QTest::addColumn<QString>("path");
        for (const QString& folder : {QStringLiteral(FUZZ_CORPUS), QStringLiteral(FUZZ_REGRESSIONS)}) {
            const QDir dir(folder);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
                QTest::newRow(qPrintable(dir.dirName() + u'/' + name)) << dir.filePath(name);
        }
    }

    void replays() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size()));
    }
};

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "replay.moc"
