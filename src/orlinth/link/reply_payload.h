#pragma once
// An image's reply from the helper is one JSON object whose result holds megabytes of Base64 in its "data"
// member. Parsing those megabytes as JSON is most of the work of reading the reply, and a Base64 string
// needs none of it: here the string is taken out as it stands, so that only the small rest is parsed.

#include <QString>
#include <QStringView>

#include <optional>
#include <string>

namespace orlinth {

// Replies shorter than this are parsed whole: the cut saves nothing on them.
inline constexpr qsizetype LARGE_REPLY_CHARS = 64 * 1024;

struct CutReply {
    QString rest;     // the message with "" in place of the payload's string
    std::string data; // the payload: printable ASCII, with no escape in it, as the string's value
};

// Cuts the string out of a message shaped {…, "result": {…, "data": "…", …}, …} when it is the only
// "result" and its only "data", the string holds printable ASCII alone with no escape, and no member name
// on the way holds an escape. Anything else (another shape, a broken message) is none, and the caller
// parses the whole message as usual; so whenever the rest parses, it and the payload mean exactly what the
// whole message means.
std::optional<CutReply> cut_reply_payload(QStringView message);

} // namespace orlinth
