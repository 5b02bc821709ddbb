// Thumbnails read from real image files (sizes, EXIF turns, damaged and oversized files) and the cache that
// reads them on its pool: one load per file and ratio until it is cleared, failures remembered, late
// answers after a clear dropped.
#include "orlinth/ui/thumbnail_cache.h"
#include "support/test_files.h"
#include "support/test_images.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace orlinth;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

// What Qt reports (warnings, info, anything) while `work` runs, as the program's log would receive it.
QStringList qt_messages_during(const std::function<void()>& work) {
    static QStringList caught;
    caught.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { caught.append(message); });
    work();
    qInstallMessageHandler(previous);
    return caught;
}

// A JPEG whose EXIF data says "turn 90 degrees clockwise to show": an APP1 segment right after the start.
QByteArray with_exif_orientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("II\x2a\x00\x08\x00\x00\x00", 8);       // little-endian TIFF header, first IFD at 8
    exif += QByteArray("\x01\x00", 2);                         // one entry
    exif += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8); // Orientation, SHORT, one value
    exif += char(orientation & 0xff);
    exif += char(orientation >> 8);
    exif += QByteArray("\x00\x00\x00\x00\x00\x00", 6); // value padding and no next IFD
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

QSize size_of(const std::optional<QPixmap>& thumb) {
    return thumb ? thumb->size() : QSize();
}

// The paths that `loaded` announced, in the order announced, each with its ratio as "path @ ratio".
QStringList announced(const QSignalSpy& spy) {
    QStringList seen;
    for (const QList<QVariant>& signal : spy)
        seen.append(u"%1 @ %2"_s.arg(signal.at(0).toString()).arg(signal.at(1).toReal()));
    return seen;
}

QString at_ratio(const QString& path, qreal ratio) {
    return u"%1 @ %2"_s.arg(path).arg(ratio);
}

} // namespace

class TestThumbnailCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_large; // a PNG of 1024 × 1024 noise: a load that takes a while

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(m_dir.path()).filePath(name);
        if (!testing::write_file(path, bytes))
            qFatal("couldn't write a test file");
        return path;
    }

    // The first ask of a file at a ratio, then the wait for its one answer.
    static std::optional<QPixmap> ask_and_wait(ThumbnailCache& cache, const QString& path, qreal ratio) {
        QSignalSpy answers(&cache, &ThumbnailCache::loaded);
        if (cache.thumbnail(path, ratio) || !cache.is_loading(path, ratio))
            qFatal("a first ask found a thumbnail already");
        if (!QTest::qWaitFor([&answers]() { return !answers.isEmpty(); }, 10'000))
            qFatal("a thumbnail's load never answered");
        return cache.thumbnail(path, ratio);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_large = encoded(noise(1024, 1024), "png");
    }

    void thumbnails_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::newRow("landscape PNG")
            << encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png") << QSize(40, 20);
        QTest::newRow("square JPEG") << encoded(two_colour_image(1024, 1024, Qt::red, Qt::blue), "jpeg")
                                     << QSize(40, 40);
        QTest::newRow("portrait PNG")
            << encoded(two_colour_image(20, 80, Qt::red, Qt::blue), "png") << QSize(10, 40);
        QTest::newRow("small image enlarged")
            << encoded(two_colour_image(8, 4, Qt::red, Qt::blue), "png") << QSize(40, 20);
        QTest::newRow("not an image") << QByteArray("just some text\n") << QSize();
        QTest::newRow("empty file") << QByteArray() << QSize();
        const QByteArray png = encoded(noise(200, 200), "png");
        const QByteArray jpeg = encoded(noise(200, 200), "jpeg");
        QTest::newRow("truncated PNG") << png.left(png.size() / 2) << QSize();
        QTest::newRow("PNG header only") << png.left(40) << QSize();
        QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2) << QSize();
        QTest::newRow("JPEG header only") << jpeg.left(300) << QSize();
        const QByteArray still = gif({two_colour_image(80, 40, Qt::red, Qt::blue)});
        QTest::newRow("GIF") << still << QSize(40, 20);
        QTest::newRow("truncated GIF") << still.left(still.size() / 2) << QSize();
        QTest::newRow("GIF header only") << still.left(13) << QSize();
        // The decoder paints a small frame onto the whole logical screen, so the thumbnail is the screen's.
        QTest::newRow("GIF frame on a larger screen")
            << gif({two_colour_image(4, 4, Qt::red, Qt::blue)}, QSize(3000, 1500)) << QSize(40, 20);
        QTest::newRow("GIF screen over the pixel limit")
            << gif({two_colour_image(4, 4, Qt::red, Qt::blue)}, QSize(8000, 8100)) << QSize();
    }

    void thumbnails() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QString path = write(QString::fromLatin1(QTest::currentDataTag()), bytes);
        std::optional<QPixmap> thumb;
        const QStringList messages = qt_messages_during([&thumb, &path]() { thumb = load_thumbnail(path); });
        QCOMPARE(thumb ? thumb->size() : QSize(), size);
        QCOMPARE(messages, QStringList());
        const std::optional<QImage> image = load_thumbnail_image(path);
        QCOMPARE(image ? image->size() : QSize(), size);
    }

    void thumbnail_allowed_data() {
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("as ChatGPT makes them") << QSize(1536, 1024) << true;
        QTest::newRow("one pixel") << QSize(1, 1) << true;
        QTest::newRow("64 megapixels") << QSize(8000, 8000) << true;
        QTest::newRow("a row of pixels over") << QSize(8000, 8001) << false;
        QTest::newRow("a long thin strip") << QSize(64'000'000, 1) << true;
        QTest::newRow("20000 square") << QSize(20000, 20000) << false;
        QTest::newRow("the largest JPEG") << QSize(65535, 65535) << false;
        QTest::newRow("beyond an int when multiplied") << QSize(100000, 100000) << false;
        QTest::newRow("no size declared") << QSize() << false;
        QTest::newRow("no pixels") << QSize(0, 100) << false;
    }

    void thumbnail_allowed() {
        QFETCH(QSize, declared);
        QFETCH(bool, allowed);
        QCOMPARE(detail::_thumbnail_allowed(declared), allowed);
    }

    void thumbnail_of_what_isnt_a_file() {
        QVERIFY(!load_thumbnail(QDir(m_dir.path()).filePath(u"missing.png"_s)));
        QVERIFY(QDir(m_dir.path()).mkdir(u"folder.png"_s));
        QVERIFY(!load_thumbnail(QDir(m_dir.path()).filePath(u"folder.png"_s)));
    }

    void an_exif_rotation_comes_out_upright() {
        // Stored as 80×40, red left and blue right; shown turned a quarter clockwise: 40×80, red on top.
        const QByteArray stored = encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "jpeg");
        const QString path = write(u"rotated.jpg"_s, with_exif_orientation(stored, 6));
        const std::optional<QPixmap> thumb = load_thumbnail(path);
        QVERIFY(thumb);
        QCOMPARE(thumb->size(), QSize(20, 40));
        const QImage image = thumb->toImage();
        QVERIFY(near(image.pixelColor(10, 5), Qt::red, 40));
        QVERIFY(near(image.pixelColor(10, 34), Qt::blue, 40));
    }

    // An animated GIF shows its first frame: red and blue, not the green and yellow that follow.
    void an_animated_gif_shows_its_first_frame() {
        const QString path = write(u"animated.gif"_s, gif({two_colour_image(80, 40, Qt::red, Qt::blue),
                                                           two_colour_image(80, 40, Qt::green, Qt::yellow)}));
        const std::optional<QImage> image = load_thumbnail_image(path);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(40, 20));
        QVERIFY(near(image->pixelColor(5, 10), Qt::red, 40));
        QVERIFY(near(image->pixelColor(34, 10), Qt::blue, 40));
    }

    void one_load_per_file_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // none: no such file
        QTest::addColumn<QSize>("size");
        QTest::newRow("a picture") << u"100 - picture.png"_s
                                   << encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png")
                                   << QSize(40, 20);
        QTest::newRow("a missing file") << u"101 - missing.png"_s << QByteArray() << QSize();
        QTest::newRow("not a picture") << u"102 - text.png"_s << QByteArray("not an image") << QSize();
        // A small file that claims 20000 × 20000 pixels: its decoder would want gigabytes.
        QTest::newRow("over the pixel limit")
            << u"103 - huge.jpg"_s << with_declared_size(progressive_jpeg(noise(64, 64)), 20000, 20000)
            << QSize();
    }

    // Until its load answers a file has no thumbnail, however often it is asked, and no second load
    // begins; the answer is announced once, and a file that gave none is not read again.
    void one_load_per_file() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QString path = bytes.isEmpty() ? QDir(m_dir.path()).filePath(name) : write(name, bytes);
        ThumbnailCache cache;
        QSignalSpy answers(&cache, &ThumbnailCache::loaded);
        for (int ask = 0; ask < 50; ++ask) {
            QVERIFY(!cache.thumbnail(path, 1.0));
            QVERIFY(cache.is_loading(path, 1.0));
        }
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(announced(answers), QStringList{at_ratio(path, 1.0)});
        QVERIFY(!cache.is_loading(path, 1.0));

        const std::optional<QPixmap> thumb = cache.thumbnail(path, 1.0);
        QCOMPARE(size_of(thumb), size);
        QVERIFY(!cache.is_loading(path, 1.0)); // the answer is kept, a missing picture too
        if (thumb)
            QCOMPARE(thumb->devicePixelRatio(), 1.0);
    }

    void a_new_ratio_is_a_new_entry_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("150 %") << 1.5 << QSize(60, 30);
        QTest::newRow("200 %") << 2.0 << QSize(80, 40);
    }

    // A screen of another scale gets the file read again at its own device pixels; the first ratio's
    // thumbnail stays as it was.
    void a_new_ratio_is_a_new_entry() {
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        const QString path =
            write(u"ratio.png"_s, encoded(two_colour_image(800, 400, Qt::red, Qt::blue), "png"));
        ThumbnailCache cache;
        QCOMPARE(size_of(ask_and_wait(cache, path, 1.0)), QSize(40, 20));

        const std::optional<QPixmap> scaled = ask_and_wait(cache, path, ratio);
        QVERIFY(scaled);
        QCOMPARE(scaled->size(), pixels);
        QCOMPARE(scaled->devicePixelRatio(), ratio);
        QCOMPARE(scaled->deviceIndependentSize(), QSizeF(40, 20));

        const std::optional<QPixmap> first = cache.thumbnail(path, 1.0);
        QCOMPARE(size_of(first), QSize(40, 20));
        QCOMPARE(first->devicePixelRatio(), 1.0);
        QVERIFY(!cache.is_loading(path, 1.0));
    }

    void a_file_replaced_on_disk_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QSize>("old_size");
        QTest::addColumn<QSize>("new_size");
        const QByteArray landscape = encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png");
        const QByteArray portrait = encoded(two_colour_image(20, 80, Qt::red, Qt::blue), "png");
        QTest::newRow("a picture by another") << landscape << portrait << QSize(40, 20) << QSize(10, 40);
        QTest::newRow("a broken file by a picture")
            << landscape.left(landscape.size() / 2) << portrait << QSize() << QSize(10, 40);
        QTest::newRow("a picture by a broken file")
            << landscape << portrait.left(portrait.size() / 2) << QSize(40, 20) << QSize();
    }

    // What was read is shown until the cache is cleared; after that the file is read afresh.
    void a_file_replaced_on_disk() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QSize, old_size);
        QFETCH(QSize, new_size);
        const QString path = write(u"replaced.png"_s, before);
        ThumbnailCache cache;
        QCOMPARE(size_of(ask_and_wait(cache, path, 1.0)), old_size);

        QVERIFY(testing::write_file(path, after));
        QCOMPARE(size_of(cache.thumbnail(path, 1.0)), old_size);
        QVERIFY(!cache.is_loading(path, 1.0));

        cache.clear();
        QCOMPARE(size_of(ask_and_wait(cache, path, 1.0)), new_size);
    }

    // Loads asked for before a clear answer for nothing: neither kept nor announced, and the same files
    // asked again are read again.
    void a_clear_drops_the_loads_under_way() {
        QStringList paths;
        for (int n = 0; n < 4; ++n)
            paths.append(write(u"large %1.png"_s.arg(n), m_large));
        const QString small =
            write(u"small.png"_s, encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png"));
        ThumbnailCache cache;
        QSignalSpy answers(&cache, &ThumbnailCache::loaded);
        for (const QString& path : paths)
            QVERIFY(!cache.thumbnail(path, 1.0));
        QVERIFY(!cache.thumbnail(small, 1.0));
        cache.clear();
        for (const QString& path : paths)
            QVERIFY(!cache.is_loading(path, 1.0));

        // The last large file waits for a loader that one of the cleared loads frees, so by its answer at
        // least one of theirs has come back too, and has been dropped.
        QVERIFY(!cache.thumbnail(small, 1.0));
        QVERIFY(!cache.thumbnail(paths.last(), 1.0));
        QTRY_COMPARE(answers.count(), 2);
        QStringList seen = announced(answers);
        seen.sort();
        QCOMPARE(seen, (QStringList{at_ratio(paths.last(), 1.0), at_ratio(small, 1.0)}));
        QCOMPARE(size_of(cache.thumbnail(small, 1.0)), QSize(40, 20));
        for (const QString& path : paths.first(2)) {
            QVERIFY(!cache.thumbnail(path, 1.0));
            QVERIFY(cache.is_loading(path, 1.0));
        }
    }
};

QTEST_MAIN(TestThumbnailCache)
#include "tst_thumbnail_cache.moc"
