#include "batch.h"

#include "fileio.h"
#include "json_text.h"
#include "json_reader.h"
#include "naming.h"
#include "unicode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

Q_LOGGING_CATEGORY(lc_batch, "orlinth.batch")

namespace orlinth {

namespace {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

// A state file that cannot be taken as ours; the reason goes into the log line.
class Malformed : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "Malformed"; }
};

QString system_message(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString state_path(const QString& folder) {
    return QDir(folder).filePath(STATE_NAME);
}

QString from_utf8(const std::string& text) {
    return orlinth::from_utf8(text); // keeps a leading U+FEFF, which a prompt may well hold
}

// Plain text from a member that should hold text; a number or a boolean is taken in its JSON form.
std::optional<QString> as_text(const Json& value) {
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
    if (auto text = as_text(*found))
        return *text;
    throw Malformed(u"item %1 has a %2 that isn't text"_s.arg(number).arg(QLatin1StringView(key)));
}

Item item_from_json(const Json& object) {
    if (!object.is_object())
        throw Malformed(u"an item isn't an object"_s);

    const auto number_member = object.find("number");
    if (number_member == object.end())
        throw Malformed(u"an item has no number"_s);
    const auto number = as_int(*number_member);
    if (!number)
        throw Malformed(u"an item's number %1 isn't a whole number"_s.arg(from_utf8(number_member->dump())));
    // The file-name scan's bound, so that numbering after the highest item never runs past an int.
    if (*number > MAX_ITEM_NUMBER)
        throw Malformed(u"an item's number %1 is too large"_s.arg(*number));

    Item item;
    item.number = *number;

    const auto prompt = object.find("prompt");
    if (prompt == object.end() || prompt->is_null())
        throw Malformed(u"item %1 has no prompt"_s.arg(item.number));
    item.prompt = text_member(object, "prompt", {}, item.number);

    const QString status = text_member(object, "status", status_text(ItemStatus::Waiting), item.number);
    const auto known = parse_status(status);
    if (!known)
        throw Malformed(u"unknown status '%1'"_s.arg(status));
    item.status = *known;

    if (const auto files = object.find("files"); files != object.end() && !files->is_null()) {
        if (!files->is_array())
            throw Malformed(u"item %1 has files that aren't a list"_s.arg(item.number));
        for (const Json& file : *files) {
            const auto name = as_text(file);
            if (!name)
                throw Malformed(u"item %1 has a file name that isn't text"_s.arg(item.number));
            item.files.append(*name);
        }
    }

    item.note = text_member(object, "note", {}, item.number);

    if (const auto attempts = object.find("attempts"); attempts != object.end() && !attempts->is_null()) {
        const auto count = as_int(*attempts);
        if (!count)
            throw Malformed(u"item %1 has attempts that aren't a whole number"_s.arg(item.number));
        item.attempts = *count;
    }

    // Taken as it stands, a number in its decimal form. The program only ever writes a time here and reads
    // it nowhere, so a value of another kind costs that one member, never the batch.
    if (const auto finished = object.find("finished"); finished != object.end())
        if (auto text = as_text(*finished))
            item.finished = std::move(*text);
    return item;
}

struct State {
    QString created;
    QList<Item> items;
};

// Raises IoError when the file cannot be read, Malformed when it is not a state file we can take.
State parse_state(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw Malformed(u"starts with a byte-order mark"_s);
    Json top;
    try {
        // The parser refuses bytes that are not UTF-8 inside strings, and anything but ASCII outside them.
        top = read_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const JsonError& error) {
        throw Malformed(error.text());
    }
    const auto items = top.is_object() ? top.find("items") : top.end();
    if (!top.is_object() || items == top.end() || !items->is_array())
        throw Malformed(u"not a Orlinth state file"_s);

    State state;
    if (const auto created = top.find("created"); created != top.end() && !created->is_null()) {
        const auto text = as_text(*created);
        if (!text)
            throw Malformed(u"its creation time isn't text"_s);
        state.created = *text;
    }
    state.items.reserve(qsizetype(items->size()));
    for (const Json& object : *items)
        state.items.append(item_from_json(object));
    return state;
}

QByteArray read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(u"Couldn't read %1: %2"_s.arg(shown(path), file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError(u"Couldn't read %1: %2"_s.arg(shown(path), file.errorString()));
    return bytes;
}

bool entry_exists(const QString& path) {
    std::error_code error;
    return fs::symlink_status(native_path(path), error).type() != fs::file_type::not_found;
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

} // namespace

NotAnImage::NotAnImage(const QString& name) : ValueError(u"%1 isn't a PNG, JPEG or WEBP image"_s.arg(name)) {}

Batch::Batch(QString folder_, QString created, QList<Item> items, Clock clock)
    : folder(std::move(folder_)), m_created(std::move(created)), m_items(std::move(items)),
      m_clock(std::move(clock)) {}

PeekResult Batch::peek(const QString& main_folder, const QString& name, const QDateTime& now) {
    return peek_folder(QDir(main_folder).filePath(batch_folder_name(name, now)));
}

PeekResult Batch::peek_folder(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return PeekResult{folder, false, 1, 0};
    int highest = highest_number_in(folder);

    QList<Item> items;
    const QString path = state_path(folder);
    if (QFileInfo::exists(path)) {
        try {
            items = parse_state(read_whole(path)).items;
        } catch (const IoError&) {
            // An unreadable state file is a normal case here: the hint counts no items, and open deals with
            // it.
        } catch (const Malformed&) {
        }
    }
    int unfinished = 0;
    for (const Item& item : std::as_const(items)) {
        highest = qMax(highest, item.number);
        if (is_unfinished(item.status))
            ++unfinished;
    }
    return PeekResult{folder, true, highest + 1, unfinished};
}

Batch Batch::create_or_open(const QString& main_folder, const QString& name, const QDateTime& now,
                            Clock clock) {
    const QString folder = QDir(main_folder).filePath(batch_folder_name(name, now));
    std::error_code error;
    fs::create_directories(native_path(folder), error);
    if (error)
        throw IoError(u"Couldn't create %1: %2"_s.arg(shown(folder), system_message(error)));
    return open(folder, std::move(clock));
}

Batch Batch::open(const QString& folder, Clock clock) {
    State state{iso_seconds(clock()), {}};
    const QString path = state_path(folder);
    if (entry_exists(path)) {
        try {
            state = parse_state(read_whole(path));
        } catch (const Malformed& malformed) {
            qCWarning(lc_batch).noquote() << u"Unreadable state file in %1 (%2); keeping it as .bad"_s.arg(
                shown(folder), malformed.text());
            std::error_code error;
            // std::filesystem::rename replaces an earlier .bad file; QFile::rename would refuse.
            fs::rename(native_path(path), native_path(path + u".bad"_s), error);
            if (error)
                throw IoError(u"Couldn't rename %1: %2"_s.arg(shown(path), system_message(error)));
            state = State{iso_seconds(clock()), {}};
        }
    }
    for (Item& item : state.items)
        if (item.status == ItemStatus::Generating)
            item.status = ItemStatus::Waiting;

    Batch batch(folder, state.created, std::move(state.items), std::move(clock));
    batch.save();
    return batch;
}

QList<Item> Batch::add_prompts(const QStringList& prompts) {
    int highest = highest_number_in(folder);
    for (const Item& item : std::as_const(m_items))
        highest = qMax(highest, item.number);

    QList<Item> added;
    added.reserve(prompts.size());
    for (const QString& prompt : prompts) {
        Item item;
        item.number = ++highest;
        item.prompt = prompt;
        added.append(item);
    }
    m_items.append(added);
    save();
    return added;
}

std::optional<Item> Batch::next_waiting() const {
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [](const Item& item) { return item.status == ItemStatus::Waiting; });
    return found == m_items.cend() ? std::nullopt : std::optional<Item>(*found);
}

Item Batch::mark(int number, ItemStatus status, const QString& note) {
    Item& item = find(number);
    item.status = status;
    item.note = note;
    if (status == ItemStatus::Generating)
        ++item.attempts;
    if (!is_unfinished(status))
        item.finished = iso_seconds(m_clock());
    else
        item.finished.reset();
    save();
    return item;
}

QStringList Batch::save_images(int number, const QStringList& temp_paths) {
    Item& item = find(number);
    const QString slug = slugify(item.prompt);

    // Every file is checked before any moves, so a bad download leaves the folder and the record untouched.
    QStringList exts;
    for (const QString& temp_path : temp_paths) {
        QFile file(temp_path);
        if (!file.open(QIODevice::ReadOnly))
            throw IoError(u"Couldn't read %1: %2"_s.arg(shown(temp_path), file.errorString()));
        const QByteArray head = file.read(16);
        if (file.error() != QFileDevice::NoError)
            throw IoError(u"Couldn't read %1: %2"_s.arg(shown(temp_path), file.errorString()));
        const auto ext = sniff_image_ext(head);
        if (!ext)
            throw NotAnImage(QFileInfo(temp_path).fileName());
        exts.append(*ext);
    }

    QStringList moved;
    std::optional<IoError> failure;
    const QDir dir(folder);
    for (qsizetype i = 0; i < temp_paths.size() && !failure; ++i) {
        // Each image's search starts at its own position, so the second image always carries an index.
        for (int n = int(i) + 1;; ++n) {
            const QString name = image_filename(number, slug, exts.at(i), n);
            const QString target = dir.filePath(name);
            if (entry_exists(target))
                continue;
            // QFile::rename never replaces an existing file, and across drives it copies and then deletes
            // the source. A name taken between the check and the move just sends the search on.
            QFile source(temp_paths.at(i));
            if (source.rename(target)) {
                moved.append(name);
                break;
            }
            if (entry_exists(target))
                continue;
            failure.emplace(u"Couldn't move %1 to %2: %3"_s.arg(shown(temp_paths.at(i)), shown(target),
                                                                source.errorString()));
            break;
        }
    }

    if (!moved.isEmpty()) {
        item.files += moved;
        save();
    }
    if (failure)
        throw *failure;
    return moved;
}

int Batch::requeue_failed() {
    int changed = 0;
    for (Item& item : m_items)
        if (item.status == ItemStatus::Failed) {
            item.status = ItemStatus::Waiting;
            item.note.clear();
            item.finished.reset();
            ++changed;
        }
    if (changed > 0)
        save();
    return changed;
}

QList<Item> Batch::items() const {
    return m_items;
}

Item Batch::item(int number) const {
    return const_cast<Batch*>(this)->find(number);
}

QList<std::pair<ItemStatus, int>> Batch::counts() const {
    QList<std::pair<ItemStatus, int>> result;
    for (const ItemStatus status : ITEM_STATUSES)
        result.append(
            {status, int(std::count_if(m_items.cbegin(), m_items.cend(),
                                       [status](const Item& item) { return item.status == status; }))});
    return result;
}

Item& Batch::find(int number) {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [number](const Item& item) { return item.number == number; });
    if (found == m_items.end())
        throw LookupError(u"no item %1 in %2"_s.arg(number).arg(shown(folder)));
    return *found;
}

QByteArray Batch::state_json() const {
    QByteArray out;
    out.reserve(128 + 320 * m_items.size());
    out += "{\n  \"version\": " + QByteArray::number(STATE_VERSION) + ",\n  \"created\": ";
    append_text(out, m_created);
    out += ",\n  \"items\": ";
    if (m_items.isEmpty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            append_item(out, m_items.at(i));
            out += i + 1 < m_items.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

void Batch::save() {
    write_bytes_atomic(state_path(folder), state_json());
    write_csv();
}

void Batch::write_csv() {
    QByteArray out;
    out.reserve(64 + 200 * m_items.size());
    out += "\xEF\xBB\xBF";
    append_csv_row(out, {u"Number"_s, u"Prompt"_s, u"Status"_s, u"Files"_s, u"Note"_s});
    for (const Item& item : std::as_const(m_items))
        append_csv_row(out, {QString::number(item.number), item.prompt, status_label(item.status),
                             item.files.join(u"; "_s), item.note});

    // Replaced whole rather than rewritten in place: a rewrite cut short by a crash or a kill leaves new
    // rows followed by a stale tail, or half a character. A spreadsheet program that holds the file locked
    // makes the replacement fail just as it made the rewrite fail; one that only reads it keeps reading
    // the old whole file.
    try {
        replace_file(QDir(folder).filePath(CSV_NAME), out);
    } catch (const IoError& error) {
        qCWarning(lc_batch).noquote() << u"Couldn't write %1: %2"_s.arg(CSV_NAME, error.text());
        csv_error = CSV_LOCKED_NOTE;
        return;
    }
    csv_error.clear();
}

} // namespace orlinth
