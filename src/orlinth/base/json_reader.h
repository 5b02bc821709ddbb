#pragma once
// JSON that comes from outside the program (the helper's messages, the state and settings files), read so
// that no content can take the program down and one odd value does not cost a whole file: nesting is
// bounded, so nothing that walks a value later can run out of stack; a number beyond a double's range is
// taken as the largest finite one; and an escaped UTF-16 surrogate without its partner, which a browser
// writes for text cut inside an emoji, is read as U+FFFD.

#include "orlinth/base/errors.h"
#include "orlinth/base/json_text.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace orlinth {

// Arrays and objects nested deeper than this are refused. Nothing the program reads comes near it.
inline constexpr int MAX_JSON_DEPTH = 64;

// Text that is not JSON, or nests deeper than MAX_JSON_DEPTH; the text says what was wrong, for a log line.
class JsonError : public ValueError {
public:
    using ValueError::ValueError;
    const char* type_name() const noexcept override { return "JsonError"; }
};

// One whole JSON text as a value, refused when it holds more than `max_values` values (members and items
// of every container together, so a text of any shape reads in bounded time). Raises JsonError.
Json read_json(std::string_view text, std::size_t max_values = std::numeric_limits<std::size_t>::max());

// Takes the elements of one large array as they are read, instead of the value read keeping them.
struct JsonArrayTaker {
    std::function<void()> begin;              // the array begins
    std::function<void(Json&& element)> take; // one element, whole, in the order written
};

// As read_json, but the elements of an array that the outermost object's member `member` holds go to
// `taker` as soon as each is read, and the value read holds that member as an empty array: a text of many
// large elements is read without ever holding them all at once. An object whose `member` is repeated keeps
// its last value, as read_json does; `begin` says that a new array has begun, whose elements replace those
// taken before.
Json read_json(std::string_view text, std::string_view member, const JsonArrayTaker& taker,
               std::size_t max_values = std::numeric_limits<std::size_t>::max());

// The integer value of the member `name` of the outermost object of a text that may not be JSON at all, as
// far as the text shows one; nothing when it does not.
std::optional<qint64> find_top_level_integer(std::string_view text, std::string_view name);

} // namespace orlinth
