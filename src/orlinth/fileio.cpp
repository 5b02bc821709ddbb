#include "fileio.h"

#include "errors.h"

#include <QFile>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orlinth {

namespace {

// A flush only hands the bytes to the system; the rename must not reach the disk before the data does.
bool force_to_disk(QFile& file) {
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Through "<path>.tmp" beside the target, renamed over it in one step; forced to disk first when asked. A
// private file is made readable by its owner alone from its first byte on (where the system has such
// permissions; on Windows the user's own folders already are).
void write_through_temp(const QString& path, const QByteArray& bytes, bool to_disk,
                        bool private_file = false) {
    const QString temp_path = path + QStringLiteral(".tmp");
    QFile temp(temp_path);
    const auto fail = [&temp, &temp_path](const QString& what) {
        const QString reason = what;
        temp.close();
        QFile::remove(temp_path);
        throw IoError(reason);
    };

    if (private_file) {
        // An earlier leftover keeps its permissions through open(), so it goes first.
        QFile::remove(temp_path);
    }
    const bool opened = private_file ? temp.open(QIODevice::WriteOnly | QIODevice::Truncate,
                                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                     : temp.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        throw IoError(QStringLiteral("Couldn't write %1: %2").arg(temp_path, temp.errorString()));
    if (temp.write(bytes) != bytes.size() || !temp.flush())
        fail(QStringLiteral("Couldn't write %1: %2").arg(temp_path, temp.errorString()));
    if (to_disk && !force_to_disk(temp))
        fail(QStringLiteral("Couldn't flush %1 to disk: %2").arg(temp_path, temp.errorString()));
    temp.close();

    // std::filesystem::rename replaces an existing target in one step on every platform (QFile's doesn't).
    std::error_code error;
    std::filesystem::rename(native_path(temp_path), native_path(path), error);
    if (error)
        fail(QStringLiteral("Couldn't replace %1: %2").arg(path, QString::fromStdString(error.message())));
}

} // namespace

std::filesystem::path native_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

void write_text_atomic(const QString& path, const QString& text) {
    write_bytes_atomic(path, text.toUtf8());
}

void write_bytes_atomic(const QString& path, const QByteArray& bytes) {
    write_through_temp(path, bytes, true);
}

void write_private_atomic(const QString& path, const QByteArray& bytes) {
    write_through_temp(path, bytes, true, true);
}

void replace_file(const QString& path, const QByteArray& bytes) {
    write_through_temp(path, bytes, false);
}

} // namespace orlinth
