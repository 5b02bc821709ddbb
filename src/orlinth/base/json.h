#pragma once
// The program's one name for a JSON value, for headers that pass values along without reading or writing
// JSON text themselves.

#include <nlohmann/json.hpp>

namespace orlinth {

// Members keep the order they were written in.
using Json = nlohmann::ordered_json;

} // namespace orlinth
