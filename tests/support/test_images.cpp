/*
 * Makes test pictures in memory, using Qt to paint and to encode JPEG and writing GIF bytes by
 * hand. gif() first turns every frame into indices into one shared palette, then writes the
 * header, the palette and each frame, whose pixels lzw_blocks() packs. Input that cannot be
 * encoded or patched ends the process through qFatal, so callers get no error value to check.
 */
#include "test_images.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdlib>

namespace orlinth::testing {

QImage two_colour_image(int width, int height, QColor left, QColor right) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    // The right part takes the spare column of an odd width: 5 gives 2 left and 3 right, so no
    // pixel stays uninitialised.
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
    // Starts after the two-byte start-of-image marker. The bound keeps the furthest access, at +
    // 8, inside the array.
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        const auto marker = quint8(jpeg.at(at + 1));
        const int length = (quint8(jpeg.at(at + 2)) << 8) | quint8(jpeg.at(at + 3));
        if (marker >= 0xc0 && marker <= 0xc2) { // baseline, extended or progressive frame
            // Height comes before width, both high byte first, after the marker, the length and
            // one precision byte. The compressed picture data stays as it was.
            jpeg[at + 5] = char(height >> 8);
            jpeg[at + 6] = char(height & 0xff);
            jpeg[at + 7] = char(width >> 8);
            jpeg[at + 8] = char(width & 0xff);
            return jpeg;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by one at 20.
        at += 2 + length;
    }
    qFatal("no start-of-frame segment in the JPEG");
}

namespace {

void append_le16(QByteArray& out, int value) {
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

// The frame's pixels as palette indices, growing the palette with every colour not in it yet.
QList<int> palette_indices(const QImage& frame, QList<QRgb>& palette) {
    QHash<QRgb, int> index_of;
    // Colours from earlier frames keep their indices, since all frames share the palette.
    for (qsizetype i = 0; i < palette.size(); ++i)
        index_of.insert(palette.at(i), int(i));
    QList<int> indices;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // Alpha is forced to opaque, so colours that differ only in alpha share one entry.
            const QRgb colour = frame.pixel(x, y) | 0xff000000;
            auto found = index_of.constFind(colour);
            if (found == index_of.constEnd()) {
                if (palette.size() == 256)
                    qFatal("a test GIF with more than 256 colours");
                found = index_of.insert(colour, int(palette.size()));
                palette.append(colour);
            }
            indices.append(*found);
        }
    }
    return indices;
}

// LZW data that never compresses: a clear code before the table would grow past 9-bit codes, so every
// code is a pixel's index, as any decoder reads it. Split into the format's sub-blocks of 255 bytes.
QByteArray lzw_blocks(const QList<int>& indices) {
    constexpr int clear = 256;
    constexpr int end = 257;
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    // Packs 9-bit codes lowest bit first. Code 256 emits 0x00 and leaves one set bit; index 5 then
    // joins it as 5 << 1 | 1 and emits 0x0b, leaving two bits for the next code.
    const auto put = [&data, &bits, &count](int code) {
        bits |= quint32(code) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data += char(bits & 0xff);
    };
    for (qsizetype i = 0; i < indices.size(); ++i) {
        // A decoder adds a table entry for each code after the first, starting at 258. 250 pixels
        // reach entry 506, short of the 511 that would widen the codes to 10 bits.
        if (i % 250 == 0)
            put(clear);
        put(indices.at(i));
    }
    put(end);
    if (count > 0)
        data += char(bits & 0xff);
    QByteArray blocks(1, char(8)); // the smallest code size: 8 bits a pixel
    // Each sub-block starts with its length in one byte, hence at most 255; a zero length ends the
    // data.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        blocks += char(block.size());
        blocks += block;
    }
    return blocks + '\0';
}

} // namespace

QByteArray gif(const QList<QImage>& frames, QSize screen) {
    if (frames.isEmpty())
        qFatal("a test GIF without frames");
    if (!screen.isValid())
        screen = frames.first().size();
    QList<QRgb> palette;
    QList<QList<int>> indices;
    // Every frame is indexed before any output, because the palette is written ahead of the frames
    // and must be complete.
    for (const QImage& frame : frames)
        indices.append(palette_indices(frame, palette));

    QByteArray out("GIF89a");
    append_le16(out, screen.width());
    append_le16(out, screen.height());
    out += char(0xf7); // a global palette of 256 colours, 8 bits each
    out += QByteArray(2, '\0');
    // Always writes 256 entries, as the flags byte promises, filling unused ones with black.
    for (qsizetype i = 0; i < 256; ++i) {
        const QRgb colour = i < palette.size() ? palette.at(i) : 0;
        out += char(qRed(colour));
        out += char(qGreen(colour));
        out += char(qBlue(colour));
    }
    // The explicit length keeps the zero bytes, which would otherwise end the string early.
    if (frames.size() > 1)
        out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19); // loop for ever
    for (qsizetype i = 0; i < frames.size(); ++i) {
        out += QByteArray("\x21\xf9\x04\0\x0a\0\0\0", 8); // shown for 10 hundredths, no transparency
        out += char(0x2c);
        append_le16(out, 0);
        append_le16(out, 0);
        append_le16(out, frames.at(i).width());
        append_le16(out, frames.at(i).height());
        // No local palette and no interlacing, so the indices refer to the global palette, row by
        // row from the top.
        out += '\0';
        out += lzw_blocks(indices.at(i));
    }
    return out + char(0x3b);
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace orlinth::testing
