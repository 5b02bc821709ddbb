// The icon in assets/ is what make_icon draws, with every size Windows asks for, each drawn and not empty.
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestIcon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_size_is_there() {
        QImageReader reader(QStringLiteral(PROJECT_ROOT "/assets/icon.ico"));
        QList<int> sizes;
        for (int index = 0; index < reader.imageCount(); ++index) {
            QVERIFY(reader.jumpToImage(index));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            sizes << image.width();
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // rounded corners: the corner itself is transparent
            const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
            QCOMPARE(qAlpha(middle), 255);
        }
        QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 256}));
    }

    // The file in the repository can be made again from the program kept beside it.
    void made_by_make_icon() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString made = dir.filePath(QStringLiteral("icon.ico"));
        QCOMPARE(QProcess::execute(QStringLiteral(MAKE_ICON), {made}), 0);
        QFile kept(QStringLiteral(PROJECT_ROOT "/assets/icon.ico"));
        QFile fresh(made);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QVERIFY2(kept.readAll() == fresh.readAll(), "assets/icon.ico differs from what make_icon draws: "
                                                    "remake it with `cmake --build build --target icon`");
    }
};

QTEST_MAIN(TestIcon)
#include "tst_icon.moc"
