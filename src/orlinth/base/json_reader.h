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

// Turns one element of a large array into what stands for it in the value read.
using JsonShrink = std::function<Json(Json&& element)>;

// As read_json, but every element of an array that the outermost object's member `member` holds is handed
// to `shrink` as soon as it is read, and only what `shrink` returns is kept in its place: a text of many
// large elements is read without ever holding all of them as values at once. An object whose `member` is
// repeated keeps its last value, as read_json does, so `shrink` may also see elements that end up nowhere.
Json read_json(std::string_view text, std::string_view member, const JsonShrink& shrink,
               std::size_t max_values = std::numeric_limits<std::size_t>::max());

// The integer value of the member `name` of the outermost object of a text that may not be JSON at all, as
// far as the text shows one; nothing when it does not.
std::optional<qint64> find_top_level_integer(std::string_view text, std::string_view name);

} // namespace orlinth
