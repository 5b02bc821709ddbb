/*
 * Reads JSON text in two ways: as a whole document, or as a quick search for one integer.
 * read_json first scans the text, refusing deep nesting and replacing unpaired surrogate escapes
 * and overflowing numbers, then hands the original or the mended copy to nlohmann's parser and
 * turns its exceptions into JsonError. find_top_level_integer builds no document and does not
 * check that the text is valid JSON. Both scans step over strings as units, so that brackets
 * inside them don't count as nesting.
 */
#include "json_reader.h"

#include "text.h"

#include <charconv>
#include <string>
#include <system_error>

namespace orlinth {

namespace {

// Kept as text because it is spliced into the JSON in place of a number too large for a double.
constexpr std::string_view LARGEST_DOUBLE = "1.7976931348623157e308";
constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The UTF-16 unit of the four hex digits at `at`, or -1 when there are not four.
int hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return -1;
    int unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = is_digit(c)              ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0)
            return -1;
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 14 * 16 + 9 = 233.
        unit = unit * 16 + digit;
    }
    return unit;
}

// Whether a number token lies beyond a double's range at the large end. The standard conversion says "out
// of range" for both ends; the position of the first significant digit tells which end it is.
bool overflows(std::string_view token) {
    double value = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec !=
        std::errc::result_out_of_range)
        return false;
    // The sum at the end estimates the power of ten. "1e400" has one whole digit, so 1 + 400 is
    // above zero and it overflows; "1e-400" gives -399 and does not. "0.001e400" has two zeros
    // before its first significant digit, giving -2 + 400.
    std::size_t i = token.starts_with('-') ? 1 : 0;
    long long whole_digits = 0;
    long long leading_zeros = 0;
    bool significant = false;
    for (; i < token.size() && is_digit(token[i]); ++i)
        if (significant || token[i] != '0') {
            significant = true;
            ++whole_digits;
        }
    if (i < token.size() && token[i] == '.')
        for (++i; i < token.size() && is_digit(token[i]); ++i)
            if (!significant) {
                if (token[i] == '0')
                    ++leading_zeros;
                else
                    significant = true;
            }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        // The cap keeps a very long exponent from overflowing the long long.
        for (; i < token.size() && is_digit(token[i]); ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    return (whole_digits > 0 ? whole_digits : -leading_zeros) + exponent > 0;
}

// nlohmann opens its messages with "[json.exception.parse_error.101] ", which says nothing to a reader, and
// may quote a whole megabyte-long token.
QString readable(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const auto close = text.find("] ");
        if (close != std::string_view::npos)
            text.remove_prefix(close + 2);
    }
    return first_characters(QString::fromUtf8(text.data(), qsizetype(text.size())), 200);
}

} // namespace

Json read_json(std::string_view text) {
    // One pass over the text before the parser sees it: it refuses deep nesting and mends the two things
    // the parser would refuse the whole text for. The copy is made only when something needs mending.
    std::string mended;
    std::size_t copied = 0; // text before this is in `mended` already
    bool mending = false;
    // Calls must come in text order without overlapping, as each first copies the untouched
    // stretch since the last one. For "[1e999,2]" the call is replace(1, 6): "[" and the new
    // number go in, and ",2]" follows after the loop.
    const auto replace = [&](std::size_t begin, std::size_t end, std::string_view with) {
        mended.append(text.substr(copied, begin - copied));
        mended.append(with);
        copied = end;
        mending = true;
    };

    int depth = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < size && text[i] != '"';) {
                if (text[i] != '\\') {
                    ++i;
                    continue;
                }
                if (i + 1 < size && text[i + 1] == 'u') {
                    const int unit = hex4(text, i + 2);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // The low half must follow at once as its own escape, making twelve
                        // characters in all. Otherwise just the first six are replaced, and
                        // whatever follows is examined afresh.
                        const bool paired = i + 7 < size && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                                            hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
                        if (paired) {
                            i += 12;
                            continue;
                        }
                        replace(i, i + 6, REPLACEMENT_ESCAPE);
                        i += 6;
                        continue;
                    }
                    if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        replace(i, i + 6, REPLACEMENT_ESCAPE);
                        i += 6;
                        continue;
                    }
                }
                // Skips the backslash together with the character after it, so an escaped quote
                // doesn't end the string and the second of two backslashes doesn't start an
                // escape. Malformed escapes are left for the parser.
                i += 2;
            }
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            // Exactly MAX_JSON_DEPTH levels still pass. Unmatched or mismatched brackets are left
            // for the parser to report.
            if (++depth > MAX_JSON_DEPTH)
                throw JsonError(QStringLiteral("nested deeper than %1 levels").arg(MAX_JSON_DEPTH));
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < size && is_number_char(text[end]))
                ++end;
            const std::string_view token = text.substr(i, end - i);
            // A number too close to zero for a double is not replaced. The sign survives: "-1e400"
            // becomes the lowest finite double.
            if (overflows(token))
                replace(i, end, c == '-' ? "-" + std::string(LARGEST_DOUBLE) : std::string(LARGEST_DOUBLE));
            i = end;
            continue;
        }
        ++i;
    }
    if (mending)
        mended.append(text.substr(copied));
    const std::string_view source = mending ? std::string_view(mended) : text;
    try {
        return Json::parse(source.begin(), source.end());
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(readable(error));
    }
}

std::optional<qint64> find_top_level_integer(std::string_view text, std::string_view name) {
    int depth = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const std::size_t begin = i + 1;
            for (++i; i < size && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            // Depth 1 is the inside of the outermost container, so {"a":{"id":1},"id":7} gives 7
            // for "id". The name is compared with the raw text between the quotes, escapes
            // undecoded.
            if (depth != 1 || i >= size || text.substr(begin, i - begin) != name)
                continue;
            std::size_t at = i + 1;
            while (at < size && is_json_space(text[at]))
                ++at;
            // Without a colon the string was a value or an array element, not a member's name.
            if (at >= size || text[at] != ':')
                continue;
            for (++at; at < size && is_json_space(text[at]);)
                ++at;
            qint64 value = 0;
            const auto [end, error] = std::from_chars(text.data() + at, text.data() + size, value);
            // For "12.5" the conversion stops at the dot, which is still a number character, so 12
            // is not returned. A value that doesn't fit in qint64 fails too, and the search then
            // goes on to later members.
            if (error == std::errc() && (end == text.data() + size || !is_number_char(*end)))
                return value;
        }
    }
    return std::nullopt;
}

} // namespace orlinth
