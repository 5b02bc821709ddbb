#pragma once
// The secret that the program and its Chrome helper share, so that each end of the link can prove to the
// other that it is the genuine one: loopback ports are open to every program of every user on the PC. The
// key lives in the helper's copy folder, which only this Windows user can read and from which Chrome
// loads the helper; each connection proves it afresh with HMACs over two one-time nonces.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace orlinth {

inline const QString LINK_KEY_NAME = QStringLiteral("link-key");
inline constexpr int LINK_KEY_BYTES = 32;
inline constexpr int NONCE_BYTES = 16;

// The key in `folder`'s link-key file, made there first when the file is missing or holds anything but
// 64 lower-case hex digits; a sound key is kept, so the helper that Chrome runs keeps matching. Returns
// the key's bytes. Raises IoError when no key can be read or written.
QByteArray ensure_link_key(const QString& folder);

// The key in `folder`'s link-key file, or none when the file is missing, unreadable or malformed.
std::optional<QByteArray> read_link_key(const QString& folder);

// A fresh nonce from the system's cryptographic source: NONCE_BYTES as lower-case hex digits.
QByteArray new_nonce();

// Whether `text` is a nonce as new_nonce writes it.
bool is_nonce(QByteArrayView text);

// The HMAC-SHA256 of `text` under `key`, as 64 lower-case hex digits.
QByteArray link_mac(const QByteArray& key, const QByteArray& text);

// The program's proof of the key to the connection of `helper_nonce`, sent in its hello with
// `program_nonce`: the MAC of "orlinth-program <helper nonce> <program nonce>".
QByteArray program_proof(const QByteArray& key, const QByteArray& helper_nonce,
                         const QByteArray& program_nonce);

// The helper's proof in its answer: the MAC of "orlinth-helper <program nonce> <helper nonce>".
QByteArray helper_proof(const QByteArray& key, const QByteArray& program_nonce,
                        const QByteArray& helper_nonce);

// Whether two MACs are equal, in a time that does not depend on where they differ.
bool same_mac(QByteArrayView a, QByteArrayView b);

} // namespace orlinth
