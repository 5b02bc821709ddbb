#include "orlinth/base/json_reader.h"

#include "orlinth/base/text.h"

#include <charconv>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace orlinth {

namespace {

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
        unit = unit * 16 + digit;
    }
    return unit;
}

// Whether `token` is one whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. Only such a run
// may be mended; anything else in it is left for the parser to refuse.
bool is_json_number(std::string_view token) {
    std::size_t i = 0;
    const std::size_t size = token.size();
    const auto digits = [&]() {
        const std::size_t from = i;
        while (i < size && is_digit(token[i]))
            ++i;
        return i > from;
    };
    if (i < size && token[i] == '-')
        ++i;
    if (i < size && token[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < size && token[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < size && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < size && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == size;
}

// Whether a number token lies beyond a double's range at the large end. The standard conversion says "out
// of range" for both ends; the position of the first significant digit tells which end it is.
bool overflows(std::string_view token) {
    double value = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec !=
        std::errc::result_out_of_range)
        return false;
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
        for (; i < token.size() && is_digit(token[i]); ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    return (whole_digits > 0 ? whole_digits : -leading_zeros) + exponent > 0;
}

// nlohmann opens its messages with "[json.exception.parse_error.101] ", which says nothing to a reader, and
// may quote a whole megabyte-long token.
QString readable(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find("] ");
        if (close != std::string_view::npos)
            text.remove_prefix(close + 2);
    }
    return first_characters(QString::fromUtf8(text.data(), qsizetype(text.size())), 200);
}

// Builds the value as nlohmann's own reader would, members in the order written and a repeated name
// keeping its first place with its last value, but in time linear in the text: the ordered object looks
// a name up by walking its members, so filling it member by member costs the square of their count (a
// 1.7 MB message of 150,000 members took 23 s). Here each object gathers its members first, a large one
// with an index of its names, and becomes a value once, when it closes.
class OrderedBuilder {
public:
    OrderedBuilder() = default;
    OrderedBuilder(std::string_view member, const JsonArrayTaker* taker) : m_member(member), m_taker(taker) {}

    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return _add(Json(nullptr)); }
    bool boolean(bool value) { return _add(Json(value)); }
    bool number_integer(number_integer_t value) { return _add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return _add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return _add(Json(value)); }
    bool string(string_t& value) { return _add(Json(std::move(value))); }
    bool binary(binary_t& value) { return _add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        m_frames.emplace_back().object = true;
        return true;
    }
    bool key(string_t& name) {
        m_frames.back().key = std::move(name);
        return true;
    }
    bool end_object() { return _close(); }
    bool start_array(std::size_t) {
        const bool taken =
            m_taker && m_frames.size() == 1 && m_frames[0].object && m_frames[0].key == m_member;
        Frame& frame = m_frames.emplace_back();
        frame.object = false;
        frame.taken = taken;
        if (taken)
            m_taker->begin();
        return true;
    }
    bool end_array() { return _close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        m_error = error.what();
        return false;
    }

    Json take() { return std::move(m_result); }
    const std::string& error() const { return m_error; }

private:
    // Objects with more members than this find a repeated name through an index.
    static constexpr std::size_t SCAN_LIMIT = 16;

    struct Frame {
        bool object = false;
        std::string key;
        std::vector<std::pair<std::string, Json>> members;  // an object's
        std::unordered_map<std::string, std::size_t> index; // a large object's names
        std::vector<Json> items;                            // an array's
        bool taken = false;                                 // an array whose elements go to the taker
    };

    bool _add(Json value) {
        if (m_frames.size() == 2 && m_frames[1].taken) {
            m_taker->take(std::move(value));
            return true;
        }
        if (m_frames.empty()) {
            m_result = std::move(value);
            return true;
        }
        Frame& frame = m_frames.back();
        if (!frame.object) {
            frame.items.push_back(std::move(value));
            return true;
        }
        auto& members = frame.members;
        if (members.size() < SCAN_LIMIT) {
            for (auto& member : members)
                if (member.first == frame.key) {
                    member.second = std::move(value);
                    return true;
                }
        } else {
            if (frame.index.empty())
                for (std::size_t i = 0; i < members.size(); ++i)
                    frame.index.emplace(members[i].first, i);
            const auto [at, added] = frame.index.emplace(frame.key, members.size());
            if (!added) {
                members[at->second].second = std::move(value);
                return true;
            }
        }
        members.emplace_back(std::move(frame.key), std::move(value));
        return true;
    }

    bool _close() {
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        Json value;
        if (frame.object) {
            value = Json::object();
            // Every name is unique by now, so the members go in as they stand, without a lookup each.
            auto& object = value.get_ref<Json::object_t&>();
            object.reserve(frame.members.size());
            for (auto& [name, member] : frame.members)
                object.emplace_back(std::move(name), std::move(member));
        } else {
            value = Json::array();
            value.get_ref<Json::array_t&>() = std::move(frame.items);
        }
        return _add(std::move(value));
    }

    std::vector<Frame> m_frames;
    Json m_result;
    std::string m_error;
    std::string_view m_member;
    const JsonArrayTaker* m_taker = nullptr;
};

// One pass over the text before the parser sees it: it refuses deep nesting and mends the two things the
// parser would refuse the whole text for. The copy is made only when something needs mending.
Json read_with(std::string_view text, std::size_t max_values, OrderedBuilder& builder) {
    std::string mended;
    std::size_t copied = 0; // text before this is in `mended` already
    bool mending = false;
    const auto replace = [&](std::size_t begin, std::size_t end, std::string_view with) {
        mended.append(text.substr(copied, begin - copied));
        mended.append(with);
        copied = end;
        mending = true;
    };

    int depth = 0;
    std::size_t separators = 0; // one fewer than the values in a container; a bound, not a count
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const char c = text[i];
        if (c == ',') {
            if (++separators >= max_values)
                throw JsonError(QStringLiteral("holds more than %1 values").arg(max_values));
        } else if (c == '\0') {
            // The parser would take it for the end of the text and drop whatever follows unseen.
            throw JsonError(QStringLiteral("holds a NUL character"));
        } else if (c == '"') {
            for (++i; i < size && text[i] != '"';) {
                if (text[i] != '\\') {
                    ++i;
                    continue;
                }
                if (i + 1 < size && text[i + 1] == 'u') {
                    const int unit = hex4(text, i + 2);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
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
                i += 2;
            }
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH)
                throw JsonError(QStringLiteral("nested deeper than %1 levels").arg(MAX_JSON_DEPTH));
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < size && is_number_char(text[end]))
                ++end;
            const std::string_view token = text.substr(i, end - i);
            if (is_json_number(token) && overflows(token))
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
        if (!Json::sax_parse(source.begin(), source.end(), &builder))
            throw JsonError(readable(builder.error()));
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(readable(error.what()));
    }
    return builder.take();
}

} // namespace

Json read_json(std::string_view text, std::size_t max_values) {
    OrderedBuilder builder;
    return read_with(text, max_values, builder);
}

Json read_json(std::string_view text, std::string_view member, const JsonArrayTaker& taker,
               std::size_t max_values) {
    OrderedBuilder builder(member, &taker);
    return read_with(text, max_values, builder);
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
            if (depth != 1 || i >= size || text.substr(begin, i - begin) != name)
                continue;
            std::size_t at = i + 1;
            while (at < size && is_json_space(text[at]))
                ++at;
            if (at >= size || text[at] != ':')
                continue;
            for (++at; at < size && is_json_space(text[at]);)
                ++at;
            qint64 value = 0;
            const auto [end, error] = std::from_chars(text.data() + at, text.data() + size, value);
            if (error == std::errc() && (end == text.data() + size || !is_number_char(*end)))
                return value;
        }
    }
    return std::nullopt;
}

} // namespace orlinth
