#pragma once
// Whole-file writes that a crash cannot leave half done, for the files the program reads back.

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace orlinth {

// Writes `text` as UTF-8 (no byte-order mark, line ends untouched) through "<path>.tmp" beside the target,
// forced to disk and then renamed over the target in one step. The file holds either its old content or
// the whole new text. Raises IoError; the temporary file is removed on failure.
void write_text_atomic(const QString& path, const QString& text);

// The same for text that is already UTF-8, so a large file is not converted twice.
void write_bytes_atomic(const QString& path, const QByteArray& utf8);

// The same for a secret: the file can be read by its owner alone.
void write_private_atomic(const QString& path, const QByteArray& bytes);

// The same without forcing the bytes to disk, for a file the program never reads back: a process killed
// at any moment leaves the old file or the new one, never a mix of the two.
void replace_file(const QString& path, const QByteArray& bytes);

// The path as the standard library takes it, without a trip through the local 8-bit encoding. The
// standard rename replaces its target in one step on every platform, which QFile's does not.
std::filesystem::path native_path(const QString& path);

} // namespace orlinth
