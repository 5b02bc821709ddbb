/*
 * Builds test pictures in memory and alters encoded ones. The images go through an encoder to
 * become bytes, and with_declared_size() then patches a JPEG's header without touching its pixel
 * data.
 */
#include "test_images.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdlib>

namespace orlinth::testing {

QImage two_colour_image(int width, int height, QColor left, QColor right) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    // The right half takes the odd column: width 5 gives 2 and 3.
    painter.fillRect(width / 2, 0, width - width / 2, height, right);
    return image;
}

QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000);
    return image;
}

QByteArray progressive_jpeg(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("couldn't encode a progressive JPEG");
    return buffer.data();
}

QByteArray with_declared_size(QByteArray jpeg, quint16 width, quint16 height) {
    // Starts past the two-byte start marker and steps from segment to segment. The bound keeps the
    // last byte written, at + 8, inside the array.
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        const auto marker = quint8(jpeg.at(at + 1));
        const int length = (quint8(jpeg.at(at + 2)) << 8) | quint8(jpeg.at(at + 3));
        if (marker >= 0xc0 && marker <= 0xc2) { // baseline, extended or progressive frame
            // Height comes before width, high byte first: 300 is stored as 0x01, 0x2c.
            jpeg[at + 5] = char(height >> 8);
            jpeg[at + 6] = char(height & 0xff);
            jpeg[at + 7] = char(width >> 8);
            jpeg[at + 8] = char(width & 0xff);
            return jpeg;
        }
        // The length counts its own two bytes but not the two of the marker.
        at += 2 + length;
    }
    qFatal("no start-of-frame segment in the JPEG");
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace orlinth::testing
