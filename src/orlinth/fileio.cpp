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

// Through "<path>.tmp" beside the target, renamed over it in one step; forced to disk first when asked.
void write_through_temp(const QString& path, const QByteArray& bytes, bool to_disk) {
    const QString temp_path = path + QStringLiteral(".tmp");
    QFile temp(temp_path);
    const auto fail = [&temp, &temp_path](const QString& what) {
        const QString reason = what;
        temp.close();
        QFile::remove(temp_path);
        throw IoError(reason);
    };

    if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate))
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

void replace_file(const QString& path, const QByteArray& bytes) {
    write_through_temp(path, bytes, false);
}

} // namespace orlinth
