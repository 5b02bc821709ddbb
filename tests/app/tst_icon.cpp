// The icon in assets/ is what make_icon draws, with every size Windows asks for, each drawn and not empty;
// so are the Chrome helper's icons in extension/icons/.
#include <QDir>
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
        QVERIFY2(kept.readAll() == fresh.readAll(),
                 "assets/icon.ico differs from what make_icon draws: "
                 "remake it with `cmake --build build/test --target icon`");
    }

    // The helper's PNGs come from the same drawing: a change to it must reach the toolbar as well.
    void helper_icons_made_by_make_icon() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(QProcess::execute(QStringLiteral(MAKE_ICON), {QStringLiteral("--png"), dir.path()}), 0);
        const QDir kept(QStringLiteral(PROJECT_ROOT "/extension/icons"));
        const QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names, (QStringList{QStringLiteral("128.png"), QStringLiteral("16.png"),
                                     QStringLiteral("32.png"), QStringLiteral("48.png")}));
        QCOMPARE(kept.entryList(QDir::Files, QDir::Name), names);
        for (const QString& name : names) {
            QFile fresh(QDir(dir.path()).filePath(name));
            QFile stored(kept.filePath(name));
            QVERIFY(fresh.open(QIODevice::ReadOnly));
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QVERIFY2(stored.readAll() == fresh.readAll(),
                     qPrintable(QStringLiteral("extension/icons/%1 differs from what make_icon draws: remake "
                                               "it with `cmake --build build/test --target icon`")
                                    .arg(name)));
        }
    }
};

QTEST_MAIN(TestIcon)
#include "tst_icon.moc"
