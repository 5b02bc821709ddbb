/*
 * Moves whole byte arrays to and from disk and encodes images in memory.
 */
#include "test_files.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

namespace orlinth::testing {

QByteArray read_file(const QString& path) {
    QFile file(path);
    // An unreadable file and an empty one look the same to the caller.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate drops old content, so a shorter text leaves no tail behind.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    if (!writer.write(image))
        qFatal("couldn't encode a test image");
    return bytes;
}

} // namespace orlinth::testing
