#include "orlinth/link/helper_files.h"

#include "orlinth/base/errors.h"
#include "orlinth/base/json_reader.h"
#include "orlinth/link/link_key.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace orlinth {

namespace {

constexpr qint64 MAX_MANIFEST_BYTES = 1024 * 1024; // a manifest is a few hundred bytes; refuse junk

void copy_file(const QString& from, const QString& to) {
    // QFile::copy never overwrites, so an older file of the same name goes first.
    if (QFileInfo::exists(to) && !QFile::remove(to))
        throw IoError(QStringLiteral("Couldn't replace %1").arg(QDir::toNativeSeparators(to)));
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        throw IoError(QStringLiteral("Couldn't make the folder for %1").arg(QDir::toNativeSeparators(to)));
    QFile source(from);
    if (!source.copy(to))
        throw IoError(
            QStringLiteral("Couldn't copy %1 to %2: %3")
                .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), source.errorString()));
}

} // namespace

std::optional<QString> helper_version(const QString& folder) {
    QFile file(QDir(folder).filePath(QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_MANIFEST_BYTES)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    Json manifest;
    try {
        // The reader bounds the nesting and checks the UTF-8 of strings; a file in the user's folder is
        // as foreign as a message.
        manifest = read_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const JsonError&) {
        return std::nullopt;
    }
    if (!manifest.is_object())
        return std::nullopt;
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string())
        return std::nullopt;
    return QString::fromStdString(version->get<std::string>());
}

bool refresh_helper_copy(const QString& source, const QString& copy) {
    const auto wanted = helper_version(source);
    if (!wanted)
        throw IoError(QStringLiteral("The Chrome helper isn't in %1")
                          .arg(QDir::toNativeSeparators(QFileInfo(source).absoluteFilePath())));
    if (helper_version(copy) == wanted)
        return false;

    const QDir from(source);
    if (!QDir().mkpath(copy))
        throw IoError(QStringLiteral("Couldn't make the folder %1").arg(QDir::toNativeSeparators(copy)));
    const QDir to(copy);
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The manifest goes last: a copy interrupted half-way keeps its old version and is redone next time.
    QString manifest;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = from.relativeFilePath(path);
        const QString target = to.filePath(relative);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                throw IoError(
                    QStringLiteral("Couldn't make the folder %1").arg(QDir::toNativeSeparators(target)));
        } else if (relative == QStringLiteral("manifest.json")) {
            manifest = path;
        } else if (relative == LINK_KEY_NAME) {
            // The copy's own key stays: the helper that Chrome runs proves the link with it.
            continue;
        } else {
            copy_file(path, target);
        }
    }
    copy_file(manifest, to.filePath(QStringLiteral("manifest.json")));
    return true;
}

} // namespace orlinth
