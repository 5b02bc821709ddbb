/*
 * Gives the fuzz targets a silent log and a folder to write their inputs to; a failure here aborts
 * the run like a failed check.
 */
#include "fuzz_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace orlinth::fuzz {

void quiet_logging() {
    QLoggingCategory::setFilterRules(QStringLiteral("orlinth.*=false"));
}

QString scratch_folder() {
    // Made on the first call and shared by all later inputs of the process, so files of one input
    // are still there for the next.
    static const QTemporaryDir folder = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? QTemporaryDir(QStringLiteral("/dev/shm/orlinth-fuzz-XXXXXX"))
                                               : QTemporaryDir();
    }();
    FUZZ_CHECK(folder.isValid());
    return folder.path();
}

void write_file(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
}

} // namespace orlinth::fuzz
