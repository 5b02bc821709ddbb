#include "orlinth/link/reply_payload.h"

#include "orlinth/base/cpu.h"

#ifdef ORLINTH_X86_64
#include <immintrin.h>
#endif

namespace orlinth {

namespace {

// A character that may stand in a payload as it is: printable ASCII but the quote and the backslash.
constexpr bool plain(char16_t c) {
    return c >= 0x20 && c <= 0x7e && c != u'"' && c != u'\\';
}

#ifdef ORLINTH_X86_64

// Both kernels first pack the UTF-16 units into bytes, saturating: a unit above 0xff becomes 0xff and one
// from 0x8000 up (negative, as the packing reads it) becomes 0, so that every unit outside ASCII turns
// into a byte that is no plain character either. Then four tests of each byte, compared as signed bytes:
// below the space (which takes in 0x80 to 0xff), the delete character, the quote and the backslash.

qsizetype copy_plain_sse2(const char16_t* text, qsizetype size, char* out) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    qsizetype i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        const __m128i bytes = _mm_packus_epi16(low, high);
        const __m128i not_plain =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (_mm_movemask_epi8(not_plain))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}

ORLINTH_TARGET("avx2")
qsizetype copy_plain_avx2(const char16_t* text, qsizetype size, char* out) {
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i del = _mm256_set1_epi8(0x7f);
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    qsizetype i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 16));
        // The packing works within each half of the register; the permutation puts the halves in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
        const __m256i not_plain = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi8(space, bytes), _mm256_cmpeq_epi8(bytes, del)),
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quote), _mm256_cmpeq_epi8(bytes, backslash)));
        if (_mm256_movemask_epi8(not_plain))
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    return i;
}

#endif

// Copies the plain characters that `text` begins with, as the bytes they are in ASCII, and says how many
// there were. Megabytes of them, so many at a time: 32 where the processor has AVX2, else 16 (every x86-64
// processor can).
qsizetype copy_plain(const char16_t* text, qsizetype size, char* out) {
    qsizetype i = 0;
#ifdef ORLINTH_X86_64
    static const bool avx2 = cpu_has_avx2();
    if (avx2)
        i = copy_plain_avx2(text, size, out);
    i += copy_plain_sse2(text + i, size - i, out + i);
#endif
    for (; i < size && plain(text[i]); ++i)
        out[i] = char(text[i]);
    return i;
}

// A forgiving walk over the message's structure: it finds where things are and leaves judging the JSON
// to the parser that reads the rest. On valid JSON it sees what the parser sees.
class Walk {
public:
    explicit Walk(QStringView text)
        : m_text(reinterpret_cast<const char16_t*>(text.utf16())), m_size(text.size()) {}

    std::optional<CutReply> cut() {
        if (!_object_members(0))
            return std::nullopt;
        if (m_begin < 0)
            return std::nullopt;
        CutReply reply;
        const QStringView text(m_text, m_size);
        reply.rest.reserve(m_size - (m_end - m_begin));
        reply.rest.append(text.first(m_begin)).append(text.sliced(m_end));
        reply.data = std::move(m_data);
        return reply;
    }

private:
    bool _at_end() const { return m_pos >= m_size; }
    char16_t _peek() const { return _at_end() ? 0 : m_text[m_pos]; }

    void _skip_space() {
        while (!_at_end() && (_peek() == u' ' || _peek() == u'\t' || _peek() == u'\n' || _peek() == u'\r'))
            ++m_pos;
    }

    // At a quote: past the string. Whether it held an escape.
    bool _skip_string(bool* escaped) {
        ++m_pos;
        *escaped = false;
        while (!_at_end()) {
            const char16_t c = m_text[m_pos++];
            if (c == u'"')
                return true;
            if (c == u'\\') {
                *escaped = true;
                ++m_pos;
            }
        }
        return false;
    }

    // Past one value of any kind, nested ones by counting brackets.
    bool _skip_value() {
        bool escaped = false;
        const char16_t first = _peek();
        if (first == u'"')
            return _skip_string(&escaped);
        if (first == u'{' || first == u'[') {
            qsizetype depth = 0;
            while (!_at_end()) {
                const char16_t c = _peek();
                if (c == u'"') {
                    if (!_skip_string(&escaped))
                        return false;
                    continue;
                }
                ++m_pos;
                if (c == u'{' || c == u'[')
                    ++depth;
                else if ((c == u'}' || c == u']') && --depth == 0)
                    return true;
            }
            return false;
        }
        const qsizetype start = m_pos;
        while (!_at_end() && _peek() != u',' && _peek() != u'}' && _peek() != u']' && _peek() != u' ' &&
               _peek() != u'\t' && _peek() != u'\n' && _peek() != u'\r')
            ++m_pos;
        return m_pos > start;
    }

    // At "{": the members of the message (level 0) or of its result (level 1), up to and past "}".
    bool _object_members(int level) {
        _skip_space();
        if (_peek() != u'{')
            return false;
        ++m_pos;
        _skip_space();
        if (_peek() == u'}') {
            ++m_pos;
            return true;
        }
        bool seen = false; // "result" at level 0, "data" at level 1
        while (true) {
            _skip_space();
            if (_peek() != u'"')
                return false;
            const qsizetype name_start = m_pos + 1;
            bool escaped = false;
            if (!_skip_string(&escaped) || escaped)
                return false;
            const QStringView name(m_text + name_start, m_pos - 1 - name_start);
            _skip_space();
            if (_peek() != u':')
                return false;
            ++m_pos;
            _skip_space();
            if (name == (level == 0 ? u"result" : u"data")) {
                if (seen)
                    return false;
                seen = true;
                if (level == 0 && _peek() == u'{') {
                    if (!_object_members(1))
                        return false;
                } else if (level == 1 && _peek() == u'"') {
                    m_begin = m_pos + 1;
                    m_data.assign(std::size_t(m_size - m_begin), '\0');
                    const qsizetype length = copy_plain(m_text + m_begin, m_size - m_begin, m_data.data());
                    m_data.resize(std::size_t(length));
                    m_end = m_begin + length;
                    if (m_end >= m_size || m_text[m_end] != u'"')
                        return false;
                    m_pos = m_end + 1;
                } else if (!_skip_value()) {
                    return false;
                }
            } else if (!_skip_value()) {
                return false;
            }
            _skip_space();
            if (_peek() == u',') {
                ++m_pos;
                continue;
            }
            if (_peek() == u'}') {
                ++m_pos;
                return true;
            }
            return false;
        }
    }

    const char16_t* m_text;
    qsizetype m_size;
    qsizetype m_pos = 0;
    qsizetype m_begin = -1; // the payload's characters, between its quotes
    qsizetype m_end = -1;
    std::string m_data;
};

} // namespace

std::optional<CutReply> cut_reply_payload(QStringView message) {
    return Walk(message).cut();
}

} // namespace orlinth
