#pragma once
// Whole-file writes that a crash cannot leave half done, the moves that put a file in place and the
// whole-file read, for the files the program reads back and the images it keeps. On Windows a sync client
// or a virus scanner may hold a file open for a moment; a replacement or a final name waits that out for a
// short while instead of failing.

#include "orlinth/base/errors.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>

namespace orlinth {

// A file that could not be read; `reason` is the system's description, the text names the file too.
class ReadFailed : public IoError {
public:
    ReadFailed(const QString& path, const QString& reason);
    const char* type_name() const noexcept override { return "IoError"; } // logs name it as any I/O error
    QString reason;
};

// A file of the program's own that begins with a UTF-8 byte-order mark. The program never writes one and
// the JSON reader would skip it without a word, so the file has been through other hands.
class ByteOrderMark : public ValueError {
public:
    using ValueError::ValueError;
    const char* type_name() const noexcept override { return "ByteOrderMark"; }
};

// The whole of a file that the program writes as UTF-8 without a byte-order mark and reads back. Raises
// ReadFailed, or ByteOrderMark for a file that begins with one.
QByteArray read_own_file(const QString& path);

// A file larger than its reader takes; the text names the file.
class FileTooLarge : public ValueError {
public:
    using ValueError::ValueError;
    const char* type_name() const noexcept override { return "FileTooLarge"; }
};

// The whole of a file that came from elsewhere (one the user picked), as it is, byte-order mark and all.
// Only a plain file is read, so a device or a pipe under a file's name cannot make the read endless.
// Raises ReadFailed, or FileTooLarge when the file holds more than `limit` bytes.
QByteArray read_file_up_to(const QString& path, qint64 limit);

// Writes `text` as UTF-8 (no byte-order mark, line ends untouched) through "<path>.tmp" beside the target,
// forced to disk and then moved over the target with replace_in_one_step. The file holds either its old
// content or the whole new text. Raises IoError; the temporary file is removed on failure.
void write_text_atomic(const QString& path, const QString& text);

// The same for text that is already UTF-8, so a large file is not converted twice.
void write_bytes_atomic(const QString& path, const QByteArray& bytes);

// The same for a secret: the file can be read by its owner alone.
void write_private_atomic(const QString& path, const QByteArray& bytes);

// For a file that other programs may hold open (prompts.csv in a spreadsheet program): replaced whole
// like write_bytes_atomic, without forcing the bytes to disk first, since the program never reads it back.
// A program that lets others write the file but not rename it makes the replacement fail; the file is then
// rewritten in place. Raises IoError only when that fails too. `held_before` says the last write failed,
// so the file is likely still held and the move is tried only once.
void write_shared_file(const QString& path, const QByteArray& bytes, bool held_before = false);

// Puts the file at `from` in the place of `to` in one step, replacing a file there, on the same drive. On
// Windows the move is written through and tried again for about two seconds while another program holds
// one of the files; elsewhere it is a rename followed by a flush of the folder. Raises IoError.
void replace_in_one_step(const QString& from, const QString& to);

// Brings the file at `source` into `staged`, a temporary name in the folder where it is to stay, and forces
// it to disk: a rename on the same drive, otherwise a copy, after which the source is removed. A staged file
// of that name from before is replaced. Raises IoError; a copy that failed is removed.
void stage_file(const QString& source, const QString& staged);

// Gives the file at `from` the name `to`, on the same drive, unless an entry of that name exists; then it
// returns false and changes nothing. The new name is forced to disk. Raises IoError for other failures.
bool rename_to_new_name(const QString& from, const QString& to);

// The path as the standard library takes it, without a trip through the local 8-bit encoding. The
// standard rename replaces its target in one step on every platform, which QFile's does not.
std::filesystem::path native_path(const QString& path);

// Private to this module; declared here for its tests.
namespace detail {

// write_shared_file with the step that puts the new file in place given, so a test can refuse it as a
// program holding the file on Windows does.
void _write_shared_file(const QString& path, const QByteArray& bytes,
                        const std::function<void(const QString& from, const QString& to)>& replace);

} // namespace detail

} // namespace orlinth
