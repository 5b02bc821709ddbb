/*
 * Writes JSON text by appending to one byte buffer that is passed down through every call. A value
 * tree is walked recursively, with strings and member names going through the same string writer
 * that callers can also use directly. That writer copies plain stretches as UTF-8 and turns the
 * remaining UTF-16 units into escapes one by one.
 */
#include "orlinth/base/json_text.h"

#include "orlinth/base/unicode.h"

#include <QString>

#include <string>

namespace orlinth {

namespace {

constexpr char HEX[] = "0123456789abcdef";

bool written_as_is(char16_t unit, JsonEscape escape) {
    if (unit == u'"' || unit == u'\\' || unit < 0x20)
        return false;
    // Under NonAscii both halves of a surrogate pair fail this test, so each gets its own escape
    // and neither reaches toUtf8 alone.
    return escape == JsonEscape::Controls || unit < 0x7f;
}

void append_escape(QByteArray& out, char16_t unit) {
    switch (unit) {
    case u'"':
        out += "\\\"";
        break;
    case u'\\':
        out += "\\\\";
        break;
    case u'\b':
        out += "\\b";
        break;
    case u'\f':
        out += "\\f";
        break;
    case u'\n':
        out += "\\n";
        break;
    case u'\r':
        out += "\\r";
        break;
    case u'\t':
        out += "\\t";
        break;
    default:
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += HEX[(unit >> shift) & 0xf];
    }
}

void append_wire_value(QByteArray& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            append_json_string(out, from_utf8(name), JsonEscape::NonAscii);
            out += ": ";
            append_wire_value(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ", ";
            first = false;
            append_wire_value(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_json_string(out, from_utf8(value.get_ref<const std::string&>()), JsonEscape::NonAscii);
        break;
    default: // numbers, booleans and null are plain ASCII already
        out += value.dump();
    }
}

} // namespace

void append_json_string(QByteArray& out, QStringView text, JsonEscape escape) {
    out += '"';
    // Runs of characters that need no escape go in whole. Escapes only ever stand for ASCII characters,
    // so a run never ends inside a surrogate pair.
    qsizetype run = 0;
    // `run` marks the first unit not yet written. For a, newline, b, the newline at 1 flushes "a",
    // adds \n and sets `run` to 2; the "b" is left for the flush after the loop.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (written_as_is(unit, escape))
            continue;
        if (i > run)
            out += text.sliced(run, i - run).toUtf8();
        append_escape(out, unit);
        run = i + 1;
    }
    if (text.size() > run)
        out += text.sliced(run).toUtf8();
    out += '"';
}

QByteArray wire_json(const Json& value) {
    QByteArray out;
    append_wire_value(out, value);
    return out;
}

} // namespace orlinth
