/*
 * Stores the link key as lowercase hex in a file and computes the MACs by which each end of the
 * link proves it holds that key. A connection checks the helper's nonce, makes its own, sends the
 * program's proof over both, then compares the helper's answer with the proof computed here.
 * Nothing is cached, so each read goes to the file.
 */
#include "orlinth/link/link_key.h"

#include "orlinth/base/errors.h"
#include "orlinth/base/fileio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace orlinth {

namespace {

bool is_lower_hex(QByteArrayView text, qsizetype digits) {
    if (text.size() != digits)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Bytes from the system's cryptographic source (QRandomGenerator::system() is documented as one).
QByteArray random_bytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

QString key_path(const QString& folder) {
    return QDir(folder).filePath(LINK_KEY_NAME);
}

} // namespace

std::optional<QByteArray> read_link_key(const QString& folder) {
    QFile file(key_path(folder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than a key tells a longer file from a key.
    const QByteArray text = file.read(2 * LINK_KEY_BYTES + 1);
    // Checked before decoding because fromHex skips characters that aren't hex digits; even a
    // trailing newline makes the file count as no key.
    if (!is_lower_hex(text, 2 * LINK_KEY_BYTES))
        return std::nullopt;
    return QByteArray::fromHex(text);
}

// Any failed read, a malformed file included, leads to a new key at the same path, and a helper
// still holding the old one can then no longer prove itself.
QByteArray ensure_link_key(const QString& folder) {
    if (std::optional<QByteArray> key = read_link_key(folder))
        return *key;
    if (!QDir().mkpath(folder))
        throw IoError(QStringLiteral("Couldn't create %1").arg(QDir::toNativeSeparators(folder)));
    const QByteArray key = random_bytes(LINK_KEY_BYTES);
    write_private_atomic(key_path(folder), key.toHex());
    return key;
}

QByteArray new_nonce() {
    return random_bytes(NONCE_BYTES).toHex();
}

bool is_nonce(QByteArrayView text) {
    return is_lower_hex(text, 2 * NONCE_BYTES);
}

QByteArray link_mac(const QByteArray& key, const QByteArray& text) {
    return QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex();
}

QByteArray program_proof(const QByteArray& key, const QByteArray& helper_nonce,
                         const QByteArray& program_nonce) {
    // The label and the nonce order differ from helper_proof's, so this proof can't be echoed back
    // as the helper's answer.
    return link_mac(key, "orlinth-program " + helper_nonce + ' ' + program_nonce);
}

QByteArray helper_proof(const QByteArray& key, const QByteArray& program_nonce,
                        const QByteArray& helper_nonce) {
    return link_mac(key, "orlinth-helper " + program_nonce + ' ' + helper_nonce);
}

bool same_mac(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    // Differing bits accumulate without an early exit, so timing doesn't show where the first
    // mismatch is: 'a' against 'c' leaves 0x02 set.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace orlinth
