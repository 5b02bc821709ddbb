#pragma once
// The program's one JSON text writer. Two texts are written by hand: the batch state file, in its fixed
// layout at a fraction of the cost of building a tree for every change, and the requests on the wire, in the
// exact form the Chrome helper's own writer produces.

#include "orlinth/base/json.h"

#include <QByteArray>
#include <QStringView>

namespace orlinth {

enum class JsonEscape {
    Controls, // quotes, backslashes and control characters; everything else as UTF-8
    NonAscii, // also everything outside printable ASCII (DEL included), as \u escapes
};

// `text` as a JSON string, quotes included. Escapes use the short forms (\n, \t, …) where JSON has them,
// otherwise \u with lower-case hex digits; a character above U+FFFF becomes its UTF-16 surrogate pair.
void append_json_string(QByteArray& out, QStringView text, JsonEscape escape);

// One JSON value on one line as the helper's requests are written: ", " between members and items, ": "
// after names, and every string escaped with JsonEscape::NonAscii.
QByteArray wire_json(const Json& value);

} // namespace orlinth
