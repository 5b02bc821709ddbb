/*
 * Loading runs its checks from cheap to costly, and each failure leaves through refuse() as an
 * IoError, so a returned text is either a fully decoded draft or empty.
 */
#include "orlinth/shell/draft.h"

#include "orlinth/base/errors.h"
#include "orlinth/base/fileio.h"
#include "orlinth/base/text.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orlinth {

namespace {

[[noreturn]] void refuse(const QString& path, const QString& why) {
    throw IoError(
        QStringLiteral("Couldn't take back the draft %1: %2").arg(QDir::toNativeSeparators(path), why), why);
}

} // namespace

QString load_draft(const QString& path) {
    const QFileInfo file(path);
    // exists() follows links, so a dangling link looks missing; isSymLink() sends it on to be
    // refused instead of passing for no draft.
    if (!file.exists() && !file.isSymLink())
        return {};
    if (!file.isFile())
        refuse(path, QStringLiteral("it isn't a file"));
    // Checked before reading, so an oversized file isn't loaded into memory; exactly 16 MiB still
    // passes.
    if (file.size() > DRAFT_MAX_BYTES)
        refuse(path, QStringLiteral("it is larger than any paste"));
    QByteArray bytes;
    try {
        bytes = read_own_file(path);
    } catch (const ReadFailed& error) {
        refuse(path, error.reason);
    } catch (const ByteOrderMark&) {
        refuse(path, QStringLiteral("the text begins with a UTF-8 byte-order mark"));
    }
    // fromUtf8() would silently put replacement characters for bad bytes, and a later save could
    // then overwrite the original.
    if (!QByteArrayView(bytes).isValidUtf8())
        refuse(path, QStringLiteral("the text isn't valid UTF-8"));
    return QString::fromUtf8(bytes);
}

void save_draft(const QString& path, const QString& text) {
    if (!holds_text(text)) {
        // With no file there, blank text succeeds without doing anything.
        if (QFileInfo(path).isFile() && !QFile::remove(path))
            throw IoError(QStringLiteral("Couldn't remove %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw IoError(QStringLiteral("Couldn't create the folder %1").arg(QDir::toNativeSeparators(folder)));
    write_text_atomic(path, text);
}

} // namespace orlinth
