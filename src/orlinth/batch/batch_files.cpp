#include "orlinth/batch/batch_files.h"

#include "orlinth/base/fileio.h"
#include "orlinth/base/json_reader.h"
#include "orlinth/base/json_text.h"
#include "orlinth/base/unicode.h"
#include "orlinth/batch/batch.h"
#include "orlinth/batch/item.h"
#include "orlinth/batch/naming.h"

#include <QByteArray>
#include <QDir>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orlinth {

namespace {

// Written into every state file; reading takes a file of any version.
constexpr int STATE_VERSION = 1;

using namespace Qt::StringLiterals;

// Plain text from a member that should hold text; a number or a boolean is taken in its JSON form, an array,
// object or null gives nothing.
std::optional<QString> scalar_text(const Json& value) {
    if (value.is_string())
        return from_utf8(value.get_ref<const std::string&>());
    if (value.is_number() || value.is_boolean())
        return from_utf8(value.dump());
    return std::nullopt;
}

// A whole number from an integer, a numeric text ("12") or a fraction (cut toward zero).
std::optional<int> as_int(const Json& value) {
    constexpr auto lowest = double(std::numeric_limits<int>::min());
    constexpr auto highest = double(std::numeric_limits<int>::max());
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            return number <= std::uint64_t(highest) ? std::optional<int>(int(number)) : std::nullopt;
        }
        const auto number = value.get<std::int64_t>();
        return number >= lowest && number <= highest ? std::optional<int>(int(number)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        return std::isfinite(number) && number >= lowest && number <= highest
                   ? std::optional<int>(int(number))
                   : std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const int number = from_utf8(value.get_ref<const std::string&>()).trimmed().toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    return std::nullopt;
}

// A member that may be missing or null (then `fallback`) but must otherwise convert to text.
QString text_member(const Json& object, const char* key, const QString& fallback, int number) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return fallback;
    if (auto text = scalar_text(*found))
        return *text;
    throw MalformedState(u"item %1 has a %2 that isn't text"_s.arg(number).arg(QLatin1StringView(key)));
}

Item item_from_json(const Json& object, int& unsafe_names) {
    if (!object.is_object())
        throw MalformedState(u"an item isn't an object"_s);

    const auto number_member = object.find("number");
    if (number_member == object.end())
        throw MalformedState(u"an item has no number"_s);
    const auto number = as_int(*number_member);
    if (!number)
        throw MalformedState(
            u"an item's number %1 isn't a whole number"_s.arg(from_utf8(number_member->dump())));
    // The file-name scan's bound, so that numbering after the highest item never runs past an int.
    if (*number > MAX_ITEM_NUMBER)
        throw MalformedState(u"an item's number %1 is too large"_s.arg(*number));

    Item item;
    item.number = *number;

    const auto prompt = object.find("prompt");
    if (prompt == object.end() || prompt->is_null())
        throw MalformedState(u"item %1 has no prompt"_s.arg(item.number));
    item.prompt = text_member(object, "prompt", {}, item.number);

    const QString status = text_member(object, "status", status_text(ItemStatus::Waiting), item.number);
    const auto known = parse_status(status);
    if (!known)
        throw MalformedState(u"unknown status '%1'"_s.arg(status));
    item.status = *known;

    if (const auto files = object.find("files"); files != object.end() && !files->is_null()) {
        if (!files->is_array())
            throw MalformedState(u"item %1 has files that aren't a list"_s.arg(item.number));
        for (const Json& file : *files) {
            const auto name = scalar_text(file);
            if (!name)
                throw MalformedState(u"item %1 has a file name that isn't text"_s.arg(item.number));
            if (is_safe_image_name(*name))
                item.files.append(*name);
            else
                ++unsafe_names;
        }
    }

    item.note = text_member(object, "note", {}, item.number);

    if (const auto attempts = object.find("attempts"); attempts != object.end() && !attempts->is_null()) {
        const auto count = as_int(*attempts);
        if (!count)
            throw MalformedState(u"item %1 has attempts that aren't a whole number"_s.arg(item.number));
        item.attempts = *count;
    }

    // Taken as it stands, a number in its decimal form. The program only ever writes a time here and reads
    // it nowhere, so a value of another kind costs that one member, never the batch.
    if (const auto finished = object.find("finished"); finished != object.end())
        if (auto text = scalar_text(*finished))
            item.finished = std::move(*text);
    return item;
}

// The state file's outermost object, with its items handed to `taker` as each is read, so a large batch
// never stands in memory twice, once as parsed JSON and once as items. Returns the creation time. A reason
// to refuse the file that an item gives must wait for this to return, so the file is refused for the same
// reason, after the same checks, as if it had been read whole first.
QString read_state_top(const QByteArray& bytes, const JsonArrayTaker& taker) {
    Json top;
    try {
        // The parser refuses bytes that are not UTF-8 inside strings, and anything but ASCII outside them.
        top = read_json(std::string_view(bytes.constData(), std::size_t(bytes.size())), "items", taker);
    } catch (const JsonError& error) {
        throw MalformedState(error.text());
    }
    const auto items = top.is_object() ? top.find("items") : top.end();
    if (!top.is_object() || items == top.end() || !items->is_array())
        throw MalformedState(u"not a Orlinth state file"_s);
    QString created;
    if (const auto member = top.find("created"); member != top.end() && !member->is_null()) {
        const auto text = scalar_text(*member);
        if (!text)
            throw MalformedState(u"its creation time isn't text"_s);
        created = *text;
    }
    return created;
}

// The state file's layout is fixed: the same bytes as nlohmann's dump(2) without ASCII escaping.
void append_text(QByteArray& out, const QString& text) {
    append_json_string(out, text, JsonEscape::Controls);
}

void append_item(QByteArray& out, const Item& item) {
    out += "    {\n      \"number\": " + QByteArray::number(item.number) + ",\n      \"prompt\": ";
    append_text(out, item.prompt);
    out += ",\n      \"status\": ";
    append_text(out, status_text(item.status));
    out += ",\n      \"files\": ";
    if (item.files.isEmpty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (qsizetype i = 0; i < item.files.size(); ++i) {
            out += "        ";
            append_text(out, item.files.at(i));
            out += i + 1 < item.files.size() ? ",\n" : "\n";
        }
        out += "      ]";
    }
    out += ",\n      \"note\": ";
    append_text(out, item.note);
    out += ",\n      \"attempts\": " + QByteArray::number(item.attempts) + ",\n      \"finished\": ";
    if (item.finished)
        append_text(out, *item.finished);
    else
        out += "null";
    out += "\n    }";
}

void append_csv_field(QByteArray& out, const QString& field) {
    const bool quoted =
        field.contains(u',') || field.contains(u'"') || field.contains(u'\r') || field.contains(u'\n');
    if (!quoted) {
        out += field.toUtf8();
        return;
    }
    out += '"';
    out += QString(field).replace(u"\""_s, u"\"\""_s).toUtf8();
    out += '"';
}

void append_csv_row(QByteArray& out, std::initializer_list<QString> fields) {
    bool first = true;
    for (const QString& field : fields) {
        if (!first)
            out += ',';
        first = false;
        append_csv_field(out, field);
    }
    out += "\r\n";
}

QByteArray state_json(const QString& created, const QList<Item>& items) {
    QByteArray out;
    out.reserve(128 + 320 * items.size());
    out += "{\n  \"version\": " + QByteArray::number(STATE_VERSION) + ",\n  \"created\": ";
    append_text(out, created);
    out += ",\n  \"items\": ";
    if (items.isEmpty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (qsizetype i = 0; i < items.size(); ++i) {
            append_item(out, items.at(i));
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

QByteArray read_state_bytes(const QString& folder) {
    try {
        return read_own_file(state_path(folder));
    } catch (const ByteOrderMark&) {
        throw MalformedState(u"starts with a byte-order mark"_s);
    }
}

} // namespace

QString state_path(const QString& folder) {
    return QDir(folder).filePath(STATE_NAME);
}

BatchState read_state_file(const QString& folder) {
    BatchState state;
    std::optional<QString> refused; // the first item's reason to refuse the file
    const JsonArrayTaker taker{[&state, &refused]() {
                                   state.items.clear();
                                   state.unsafe_names = 0;
                                   refused.reset();
                               },
                               [&state, &refused](Json&& object) {
                                   if (refused)
                                       return;
                                   try {
                                       state.items.append(item_from_json(object, state.unsafe_names));
                                   } catch (const MalformedState& error) {
                                       refused = error.text();
                                   }
                               }};
    state.created = read_state_top(read_state_bytes(folder), taker);
    if (refused)
        throw MalformedState(*refused);
    // The list grew by doubling, and a batch is held for a whole run: the room it never uses goes back.
    state.items.squeeze();
    return state;
}

StateSummary read_state_summary(const QString& folder) {
    StateSummary summary;
    std::optional<QString> refused;
    const JsonArrayTaker taker{[&summary, &refused]() {
                                   summary = StateSummary();
                                   refused.reset();
                               },
                               [&summary, &refused](Json&& object) {
                                   if (refused)
                                       return;
                                   int unsafe_names = 0;
                                   try {
                                       const Item item = item_from_json(object, unsafe_names);
                                       summary.highest = qMax(summary.highest, item.number);
                                       if (is_unfinished(item.status))
                                           ++summary.unfinished;
                                   } catch (const MalformedState& error) {
                                       refused = error.text();
                                   }
                               }};
    read_state_top(read_state_bytes(folder), taker);
    if (refused)
        throw MalformedState(*refused);
    return summary;
}

void write_state_file(const QString& folder, const QString& created, const QList<Item>& items) {
    write_bytes_atomic(state_path(folder), state_json(created, items));
}

void write_prompts_csv(const QString& folder, const QList<Item>& items, bool held_before) {
    QByteArray out;
    out.reserve(64 + 200 * items.size());
    out += "\xEF\xBB\xBF";
    append_csv_row(out, {u"Number"_s, u"Prompt"_s, u"Status"_s, u"Files"_s, u"Note"_s});
    for (const Item& item : std::as_const(items))
        append_csv_row(out, {QString::number(item.number), item.prompt, status_label(item.status),
                             item.files.join(u"; "_s), item.note});

    // A spreadsheet program that holds the file locked makes both the replacement and the rewrite fail; one
    // that only reads it keeps reading the old whole file.
    write_shared_file(QDir(folder).filePath(CSV_NAME), out, held_before);
}

} // namespace orlinth
