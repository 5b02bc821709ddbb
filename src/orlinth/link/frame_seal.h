#pragma once
// The sealed frames of the link's second protocol. Once both ends have proven the link key in the hello,
// each derives two session keys from it and from both hello nonces, one per direction, and every later
// message travels as one binary frame: an 8-byte big-endian counter (0 for a direction's first message,
// one more for each after it), then the AES-256-GCM ciphertext with its 16-byte tag, under that direction's
// key, with 4 zero bytes and the counter as the IV and the counter as the additional data. So a stranger who
// relays the hello learns nothing it can use: it can neither read, change, replay nor reorder a message.
//
// The plaintext of a frame is a message: 4 bytes of big-endian length N, N bytes of UTF-8 JSON, then the
// bytes attached to it (a fetched image's), if any.
//
// The cryptography is OpenSSL's libcrypto; the helper does the same with WebCrypto, and both are held to the
// same fixed vectors (tests/support/frame_seal_vectors.json).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <variant>

namespace orlinth {

inline constexpr qsizetype SESSION_KEY_BYTES = 32;
inline constexpr qsizetype COUNTER_BYTES = 8;
inline constexpr qsizetype TAG_BYTES = 16;
// HKDF's info, which ties the keys to this use of the link key.
inline constexpr char SESSION_INFO[] = "orlinth link 2";

struct SessionKeys {
    QByteArray to_helper;  // seals what the program sends
    QByteArray to_program; // seals what the helper sends
};

// HKDF-SHA256 over the link key, salted with the helper's nonce bytes and then the program's (each given in
// hex): 64 bytes, the first 32 for the program's messages, the rest for the helper's. None when a nonce isn't
// even-length hex or the library fails.
std::optional<SessionKeys> derive_session_keys(QByteArrayView link_key, QStringView helper_nonce_hex,
                                               QStringView program_nonce_hex);

// Seals one direction's messages in order.
class FrameSealer {
public:
    explicit FrameSealer(QByteArray key);
    // The frame for `plaintext`, under the next counter. Empty only should the library fail.
    QByteArray seal(QByteArrayView plaintext);
    std::uint64_t next_counter() const { return m_counter; }

private:
    QByteArray m_key;
    std::uint64_t m_counter = 0;
};

// Why a frame was turned away; the connection that sent it is closed.
enum class FrameFault { TooShort, WrongCounter, BadTag };
QString frame_fault_text(FrameFault fault);

// Opens one direction's frames, each only in its turn.
class FrameOpener {
public:
    explicit FrameOpener(QByteArray key);
    // The plaintext, or why not; after a fault the opener takes nothing more.
    std::variant<QByteArray, FrameFault> open(QByteArrayView frame);
    std::uint64_t next_counter() const { return m_counter; }

private:
    QByteArray m_key;
    std::uint64_t m_counter = 0;
    bool m_broken = false;
};

// A message as a frame's plaintext.
QByteArray pack_message(QByteArrayView json, QByteArrayView attached = {});

struct UnpackedMessage {
    QByteArray json;
    QByteArray attached;
};

// The message of a plaintext; none when it is shorter than 4 bytes or its length runs beyond it.
std::optional<UnpackedMessage> unpack_message(QByteArrayView plaintext);

} // namespace orlinth
