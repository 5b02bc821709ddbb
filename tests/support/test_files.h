#pragma once
// Whole-file reads and writes for tests that set up or inspect files byte for byte.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace orlinth::testing {

// The file's bytes, or empty when it cannot be read.
QByteArray read_file(const QString& path);
// Replaces the file's content; false when it cannot be written whole.
bool write_file(const QString& path, const QByteArray& bytes);
// The image encoded in `format` ("PNG", "JPEG", …); a test that cannot make its image stops at once.
QByteArray encoded(const QImage& image, const char* format = "PNG");

} // namespace orlinth::testing
