/*
 * Turns messages into sealed frames and back with OpenSSL. derive_session_keys gives one key per
 * direction; a FrameSealer at one end and a FrameOpener at the other hold the same key and count
 * frames separately, so frames must be opened in the order they were sealed, with none left out. A
 * payload goes through pack_message and seal, then open and unpack_message. Failures come back as
 * values: an empty result, none or a FrameFault.
 */
#include "orlinth/link/frame_seal.h"

#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orlinth {

namespace {

// GCM must not use an IV twice under one key. The 8 counter bytes make each frame's IV different;
// the other 4 are padding.
constexpr qsizetype IV_BYTES = 12;
constexpr qsizetype LENGTH_BYTES = 4;

// These deleters free the OpenSSL contexts on every return path, the early failures included.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

// OpenSSL takes unsigned bytes and int lengths; every buffer here is far below INT_MAX.
const unsigned char* bytes_of(QByteArrayView data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}
// The writable overload: non-const data() detaches a shared QByteArray first, so OpenSSL never
// writes into another holder's bytes.
unsigned char* bytes_of(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// Most significant byte first, whatever the machine's own order: 258 becomes 00 00 00 00 00 00 01
// 02.
std::array<char, COUNTER_BYTES> counter_bytes(std::uint64_t counter) {
    std::array<char, COUNTER_BYTES> out{};
    qToBigEndian(counter, out.data());
    return out;
}

// QByteArray::fromHex skips what isn't a digit; a nonce holds nothing else.
// Four zero bytes, then the counter.
QByteArray iv_of(const std::array<char, COUNTER_BYTES>& counter) {
    QByteArray iv(IV_BYTES - COUNTER_BYTES, '\0');
    iv.append(counter.data(), COUNTER_BYTES);
    return iv;
}

// Strict where fromHex is lenient: "0aFF" gives the bytes 0A FF, while "abc" (odd length) and "0g"
// give none. An empty text passes and gives no bytes.
std::optional<QByteArray> from_hex(QStringView hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (!std::all_of(hex.begin(), hex.end(), digit))
        return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

} // namespace

std::optional<SessionKeys> derive_session_keys(QByteArrayView link_key, QStringView helper_nonce_hex,
                                               QStringView program_nonce_hex) {
    const auto helper_nonce = from_hex(helper_nonce_hex);
    const auto program_nonce = from_hex(program_nonce_hex);
    if (!helper_nonce || !program_nonce || link_key.isEmpty())
        return std::nullopt;
    // The order matters: both ends must join the nonces alike, or they derive different keys.
    const QByteArray salt = *helper_nonce + *program_nonce;
    // The view ends before the array's terminating zero, so the info is 14 bytes; counting the
    // zero in would change both keys.
    const QByteArrayView info(SESSION_INFO);
    PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray out(2 * SESSION_KEY_BYTES, '\0');
    // Tells EVP_PKEY_derive the room in `out` and receives the number of bytes written, hence the
    // comparison after the call.
    size_t length = size_t(out.size());
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes_of(salt), int(salt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes_of(link_key), int(link_key.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes_of(info), int(info.size())) <= 0 ||
        EVP_PKEY_derive(context.get(), bytes_of(out), &length) <= 0 || length != size_t(out.size()))
        return std::nullopt;
    return SessionKeys{out.first(SESSION_KEY_BYTES), out.sliced(SESSION_KEY_BYTES)};
}

FrameSealer::FrameSealer(QByteArray key) : m_key(std::move(key)) {}

QByteArray FrameSealer::seal(QByteArrayView plaintext) {
    const auto counter = counter_bytes(m_counter);
    QByteArray iv = iv_of(counter);
    // Sized for all three parts at once: a plaintext of 5 bytes makes a frame of 8 + 5 + 16 = 29,
    // with its tag at offset 13.
    QByteArray frame(COUNTER_BYTES + plaintext.size() + TAG_BYTES, '\0');
    std::copy(counter.begin(), counter.end(), frame.begin());
    unsigned char* cipher = bytes_of(frame) + COUNTER_BYTES;
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int ignored = 0;
    // OpenSSL reads 32 key bytes without knowing the array's size, so the size is checked first.
    // The IV length is set before the IV itself, the counter goes in with a null output because it
    // is authenticated but not encrypted, and the tag exists only after the final step.
    if (!context || m_key.size() != SESSION_KEY_BYTES ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(IV_BYTES), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_of(m_key), bytes_of(iv)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &ignored, bytes_of(QByteArrayView(counter)),
                          int(COUNTER_BYTES)) != 1 ||
        EVP_EncryptUpdate(context.get(), cipher, &written, bytes_of(plaintext), int(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), cipher + written, &ignored) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(TAG_BYTES), cipher + plaintext.size()) !=
            1)
        return {};
    // Moves on only once a frame is complete; a failed call returns no frame and leaves the number
    // for the next one.
    ++m_counter;
    return frame;
}

QString frame_fault_text(FrameFault fault) {
    switch (fault) {
    case FrameFault::TooShort:
        return QStringLiteral("a frame too short to hold its counter and tag");
    case FrameFault::WrongCounter:
        return QStringLiteral("a frame out of turn");
    case FrameFault::BadTag:
        return QStringLiteral("a frame that isn't sealed with the session's key");
    }
    // Reached only by a value outside the enumeration, since each case returns.
    Q_UNREACHABLE();
    return {};
}

FrameOpener::FrameOpener(QByteArray key) : m_key(std::move(key)) {}

std::variant<QByteArray, FrameFault> FrameOpener::open(QByteArrayView frame) {
    // After a first fault of whatever kind, later calls report WrongCounter without looking at the
    // frame.
    if (m_broken)
        return FrameFault::WrongCounter;
    // Exactly 24 bytes is enough: that is a frame with an empty plaintext.
    if (frame.size() < COUNTER_BYTES + TAG_BYTES) {
        m_broken = true;
        return FrameFault::TooShort;
    }
    const auto expected = counter_bytes(m_counter);
    // Checked before any decryption; a repeated, skipped or reordered frame ends here.
    if (!std::equal(expected.begin(), expected.end(), frame.begin())) {
        m_broken = true;
        return FrameFault::WrongCounter;
    }
    QByteArray iv = iv_of(expected);
    const QByteArrayView sealed = frame.sliced(COUNTER_BYTES, frame.size() - COUNTER_BYTES - TAG_BYTES);
    QByteArray tag = frame.last(TAG_BYTES).toByteArray();
    QByteArray plaintext(sealed.size(), '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int ignored = 0;
    // The tag must be set before the final step, which compares it. Until that succeeds the
    // decrypted bytes are unproven, so they are not handed out. A key of the wrong size or a
    // library failure also ends as BadTag.
    const bool opened =
        context && m_key.size() == SESSION_KEY_BYTES &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(IV_BYTES), nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_of(m_key), bytes_of(iv)) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &ignored, bytes_of(QByteArrayView(expected)),
                          int(COUNTER_BYTES)) == 1 &&
        EVP_DecryptUpdate(context.get(), bytes_of(plaintext), &written, bytes_of(sealed),
                          int(sealed.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(TAG_BYTES), bytes_of(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + written, &ignored) == 1;
    if (!opened) {
        m_broken = true;
        return FrameFault::BadTag;
    }
    ++m_counter;
    return plaintext;
}

// "{}" with 3 attached bytes gives 00 00 00 02, the two JSON bytes, then the 3: 9 bytes in all.
// The JSON's size must fit in 32 bits.
QByteArray pack_message(QByteArrayView json, QByteArrayView attached) {
    QByteArray message(LENGTH_BYTES, '\0');
    qToBigEndian(quint32(json.size()), message.data());
    message.append(json);
    message.append(attached);
    return message;
}

std::optional<UnpackedMessage> unpack_message(QByteArrayView plaintext) {
    if (plaintext.size() < LENGTH_BYTES)
        return std::nullopt;
    const auto length = qFromBigEndian<quint32>(plaintext.data());
    // Of 10 bytes, 6 follow the length: a length of 6 leaves nothing attached, and 7 is refused.
    // Widened to 64 bits, a huge length can't turn negative and slip through.
    if (qint64(length) > plaintext.size() - LENGTH_BYTES)
        return std::nullopt;
    // Both parts are copied, so they outlive the buffer that `plaintext` views.
    return UnpackedMessage{plaintext.sliced(LENGTH_BYTES, qsizetype(length)).toByteArray(),
                           plaintext.sliced(LENGTH_BYTES + qsizetype(length)).toByteArray()};
}

} // namespace orlinth
