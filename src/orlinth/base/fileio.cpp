#include "orlinth/base/fileio.h"

#include "orlinth/base/errors.h"
#include "orlinth/platform/winapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orlinth {

namespace {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString system_message(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// A flush only hands the bytes to the system; the rename must not reach the disk before the data does.
bool force_to_disk(QFile& file) {
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A rename is only on the disk once the folder that holds the names is. Windows has no such call (its
// moves are written through instead). Best effort: some file systems refuse to flush a folder, and the
// rename has happened whatever this says.
void force_folder_to_disk([[maybe_unused]] const QString& folder) {
#ifndef Q_OS_WIN
    const int handle = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    ::fsync(handle);
    ::close(handle);
#endif
}

QString folder_of(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// Writes the bytes to "<path>.tmp" beside the target and hands that to `put_in_place`; forced to disk
// first when asked. The temporary file never outlives a failure. A private file is readable by its owner
// alone from its first byte on (where the system has such permissions; on Windows the user's own folders
// already are).
void write_through_temp(const QString& path, const QByteArray& bytes, bool to_disk,
                        const std::function<void(const QString&, const QString&)>& put_in_place,
                        bool private_file = false) {
    const QString temp_path = path + u".tmp"_s;
    QFile temp(temp_path);
    const auto remove_temp = [&temp, &temp_path]() {
        temp.close();
        QFile::remove(temp_path);
    };

    if (private_file)
        QFile::remove(temp_path); // an earlier leftover would keep its permissions through open()
    const bool opened = private_file ? temp.open(QIODevice::WriteOnly | QIODevice::Truncate,
                                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                     : temp.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        throw IoError(u"Couldn't write %1: %2"_s.arg(shown(temp_path), temp.errorString()),
                      temp.errorString());
    if (temp.write(bytes) != bytes.size() || !temp.flush()) {
        const IoError failure(u"Couldn't write %1: %2"_s.arg(shown(temp_path), temp.errorString()),
                              temp.errorString());
        remove_temp();
        throw failure;
    }
    if (to_disk && !force_to_disk(temp)) {
        const IoError failure(u"Couldn't flush %1 to disk: %2"_s.arg(shown(temp_path), temp.errorString()),
                              temp.errorString());
        remove_temp();
        throw failure;
    }
    temp.close();
    try {
        put_in_place(temp_path, path);
    } catch (const IoError&) {
        remove_temp();
        throw;
    }
}

void rewrite_in_place(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw IoError(u"Couldn't write %1: %2"_s.arg(shown(path), file.errorString()), file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw IoError(u"Couldn't write %1: %2"_s.arg(shown(path), file.errorString()), file.errorString());
}

void replace_with_patience(const QString& from, const QString& to, std::uint32_t patience_ms) {
    const winapi::MoveResult moved =
        winapi::move_file(QDir::toNativeSeparators(from).toStdWString(),
                          QDir::toNativeSeparators(to).toStdWString(), true, patience_ms);
    if (moved.available) {
        if (!moved.done)
            throw IoError(
                u"Couldn't replace %1: %2"_s.arg(shown(to), QString::fromStdString(moved.error_text)),
                QString::fromStdString(moved.error_text));
        return;
    }
    // std::filesystem::rename replaces an existing target in one step on every platform (QFile's doesn't).
    std::error_code error;
    fs::rename(native_path(from), native_path(to), error);
    if (error)
        throw IoError(u"Couldn't replace %1: %2"_s.arg(shown(to), system_message(error)),
                      system_message(error));
    force_folder_to_disk(folder_of(to));
}

} // namespace

ReadFailed::ReadFailed(const QString& path, const QString& reason_)
    : IoError(u"Couldn't read %1: %2"_s.arg(shown(path), reason_), reason_), reason(reason_) {}

QByteArray read_own_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReadFailed(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ReadFailed(path, file.errorString());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw ByteOrderMark(u"%1 begins with a UTF-8 byte-order mark"_s.arg(shown(path)));
    return bytes;
}

QByteArray read_file_up_to(const QString& path, qint64 limit) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw ReadFailed(path, u"It isn't a file"_s);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReadFailed(path, file.errorString());
    // One byte past the limit tells a file that is too large, also one that grows while it is read.
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        throw ReadFailed(path, file.errorString());
    if (bytes.size() > limit)
        throw FileTooLarge(u"%1 is larger than %2 bytes"_s.arg(shown(path)).arg(limit));
    return bytes;
}

std::filesystem::path native_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

void replace_in_one_step(const QString& from, const QString& to) {
    replace_with_patience(from, to, winapi::MOVE_PATIENCE_MS);
}

void write_text_atomic(const QString& path, const QString& text) {
    write_bytes_atomic(path, text.toUtf8());
}

void write_bytes_atomic(const QString& path, const QByteArray& bytes) {
    write_through_temp(path, bytes, true, replace_in_one_step);
}

void write_private_atomic(const QString& path, const QByteArray& bytes) {
    write_through_temp(path, bytes, true, replace_in_one_step, true);
}

void write_shared_file(const QString& path, const QByteArray& bytes, bool held_before) {
    // A file that was held at the last write is most likely still open in a spreadsheet program: one try,
    // so that every save of a run does not wait out the patience meant for a passing scanner.
    const std::uint32_t patience = held_before ? 0 : winapi::MOVE_PATIENCE_MS;
    detail::_write_shared_file(path, bytes, [patience](const QString& from, const QString& to) {
        replace_with_patience(from, to, patience);
    });
}

namespace detail {

void _write_shared_file(const QString& path, const QByteArray& bytes,
                        const std::function<void(const QString& from, const QString& to)>& replace) {
    // Replaced whole where it can be: a rewrite cut short by a crash or a kill leaves new rows followed by
    // a stale tail, or half a character, while a reader keeps reading the whole earlier file.
    try {
        write_through_temp(path, bytes, false, replace);
        return;
    } catch (const IoError&) {
        // Refused, typically by a program that lets others write the file but not rename it (some
        // spreadsheet programs, Explorer's preview pane); writing into it is what such a program allows.
    }
    rewrite_in_place(path, bytes);
}

} // namespace detail

void stage_file(const QString& source, const QString& staged) {
    std::error_code error;
    fs::rename(native_path(source), native_path(staged), error);
    const bool copied = bool(error);
    if (copied) {
        // Most often another drive than the batch folder's. A copy cut short by a crash is under the staged
        // name, which nothing counts as an image.
        error.clear();
        fs::copy_file(native_path(source), native_path(staged), fs::copy_options::overwrite_existing, error);
        if (error) {
            std::error_code ignored;
            fs::remove(native_path(staged), ignored);
            throw IoError(
                u"Couldn't copy %1 to %2: %3"_s.arg(shown(source), shown(staged), system_message(error)),
                system_message(error));
        }
    }

    // Whether renamed or copied, the bytes may still be only in the system's cache, and the state file is
    // about to call the image saved.
    QFile file(staged);
    if (!file.open(QIODevice::ReadWrite) || !force_to_disk(file)) {
        const IoError failure(u"Couldn't flush %1 to disk: %2"_s.arg(shown(staged), file.errorString()),
                              file.errorString());
        file.close();
        if (copied)
            QFile::remove(staged);
        throw failure;
    }
    file.close();

    // The source is the caller's temporary file; one that cannot be removed stays in the temporary folder,
    // which is its owner's to clear.
    if (copied)
        QFile::remove(source);
}

bool rename_to_new_name(const QString& from, const QString& to) {
    const winapi::MoveResult moved = winapi::move_file(QDir::toNativeSeparators(from).toStdWString(),
                                                       QDir::toNativeSeparators(to).toStdWString(), false);
    if (moved.available) {
        if (moved.target_exists)
            return false;
        if (!moved.done)
            throw IoError(u"Couldn't rename %1 to %2: %3"_s.arg(shown(from), shown(to),
                                                                QString::fromStdString(moved.error_text)),
                          QString::fromStdString(moved.error_text));
        return true;
    }
    // QFile::rename never replaces an existing entry (on Linux the system itself refuses to); on the same
    // drive it does not fall back to copying.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return false;
    QFile file(from);
    if (!file.rename(to)) {
        if (QFileInfo::exists(to))
            return false;
        throw IoError(u"Couldn't rename %1 to %2: %3"_s.arg(shown(from), shown(to), file.errorString()),
                      file.errorString());
    }
    force_folder_to_disk(folder_of(to));
    return true;
}

} // namespace orlinth
