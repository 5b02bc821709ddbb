/*
 * Checks that an image's type is told from its leading bytes and that file extensions and types
 * match both ways. Both tests are tables in which an empty optional means "no known type". The
 * byte rows go up to the edge of each signature, with data one byte short or one character off.
 * The extension rows end in a round trip from type to extension and back.
 */
#include "orlinth/base/image_type.h"

#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

using MaybeType = std::optional<ImageType>;
Q_DECLARE_METATYPE(MaybeType)

namespace orlinth {

// A failed comparison prints the extension rather than a number.
char* toString(const MaybeType& type) {
    // Qt Test finds this overload through ImageType's namespace and deletes the returned array
    // itself, so it has to come from QTest::toString or new[].
    return QTest::toString(type ? image_ext(*type) : u"none"_s);
}

} // namespace orlinth

class TestImageType : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sniff_image_type_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<MaybeType>("expected");
        // QByteArrayLiteral takes its length from the literal and so keeps the null bytes; a
        // QByteArray made from a plain char pointer would end at the first one.
        QTest::newRow("png") << QByteArrayLiteral("\x89PNG\r\n\x1a\n\0\0\0\rIHDR")
                             << MaybeType(ImageType::Png);
        QTest::newRow("png signature alone")
            << QByteArrayLiteral("\x89PNG\r\n\x1a\n") << MaybeType(ImageType::Png);
        // Seven of the signature's eight bytes aren't enough.
        QTest::newRow("png cut short") << QByteArrayLiteral("\x89PNG\r\n\x1a") << MaybeType();
        QTest::newRow("jpeg") << QByteArrayLiteral("\xff\xd8\xff\xe0\0\x10JFIF")
                              << MaybeType(ImageType::Jpeg);
        QTest::newRow("webp") << QByteArrayLiteral("RIFF\x24\0\0\0WEBPVP8 ") << MaybeType(ImageType::Webp);
        // RIFF is a container for other formats too, so the name after the four size bytes
        // decides.
        QTest::newRow("riff that is not webp") << QByteArrayLiteral("RIFF\x24\0\0\0WAVEfmt ") << MaybeType();
        // Eleven bytes: the name at offset 8 is one letter short and must not be read past the
        // end.
        QTest::newRow("riff shorter than 12 bytes") << QByteArrayLiteral("RIFF\0\0\0\0WEB") << MaybeType();
        QTest::newRow("gif89a") << QByteArrayLiteral("GIF89a\x01\0\x01\0") << MaybeType(ImageType::Gif);
        QTest::newRow("gif87a") << QByteArrayLiteral("GIF87a\x01\0\x01\0") << MaybeType(ImageType::Gif);
        QTest::newRow("gif signature alone") << QByteArrayLiteral("GIF89a") << MaybeType(ImageType::Gif);
        QTest::newRow("gif of no such version") << QByteArrayLiteral("GIF88a\x01\0\x01\0") << MaybeType();
        QTest::newRow("gif cut short") << QByteArrayLiteral("GIF89") << MaybeType();
        QTest::newRow("lower-case gif") << QByteArrayLiteral("gif89a\x01\0\x01\0") << MaybeType();
        QTest::newRow("html") << QByteArrayLiteral("<!DOCTYPE html>") << MaybeType();
        QTest::newRow("empty") << QByteArray() << MaybeType();
    }

    void sniff_image_type() {
        QFETCH(QByteArray, data);
        QFETCH(MaybeType, expected);
        QCOMPARE(orlinth::sniff_image_type(data), expected);
    }

    // The extension a file is given is the one its type is read back from, in any case, and no other.
    void extensions_name_the_types_data() {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<MaybeType>("expected");
        QTest::newRow("png") << u"png"_s << MaybeType(ImageType::Png);
        QTest::newRow("jpg") << u"jpg"_s << MaybeType(ImageType::Jpeg);
        QTest::newRow("webp") << u"webp"_s << MaybeType(ImageType::Webp);
        QTest::newRow("capitals") << u"PNG"_s << MaybeType(ImageType::Png);
        QTest::newRow("mixed case") << u"WebP"_s << MaybeType(ImageType::Webp);
        QTest::newRow("jpeg is not the program's spelling") << u"jpeg"_s << MaybeType();
        QTest::newRow("gif") << u"gif"_s << MaybeType(ImageType::Gif);
        QTest::newRow("capital GIF") << u"GIF"_s << MaybeType(ImageType::Gif);
        QTest::newRow("bin") << u"bin"_s << MaybeType();
        QTest::newRow("empty") << QString() << MaybeType();
        QTest::newRow("dot included") << u".png"_s << MaybeType();
    }

    void extensions_name_the_types() {
        QFETCH(QString, ext);
        QFETCH(MaybeType, expected);
        QCOMPARE(image_type_of_ext(ext), expected);
        // What image_ext writes must be read back as the same type: Jpeg gives "jpg", and "jpg"
        // gives Jpeg, while "jpeg" above gives none.
        if (expected)
            QCOMPARE(image_type_of_ext(image_ext(*expected)), expected);
    }
};

// Runs without a GUI application; the type checks need none.
QTEST_GUILESS_MAIN(TestImageType)
#include "tst_image_type.moc"
