/*
 * Turns a JSON file into a Settings record and back. Loading starts from a record of defaults and
 * overwrites it field by field, so one bad value costs only its own field, while a file that can't
 * be parsed or whose root isn't an object leaves the defaults whole. Saving builds a new JSON
 * object from the record alone, so keys it doesn't know vanish from the file. Both directions
 * spell the keys out separately, and the two spellings must match, or a saved value silently loads
 * as its default.
 */
#include "orlinth/shell/settings.h"

#include "orlinth/base/errors.h"
#include "orlinth/base/fileio.h"
#include "orlinth/base/json_reader.h"
#include "orlinth/base/unicode.h"
#include "orlinth/shell/paths.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <string>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_settings, "orlinth.settings")

namespace {

QString settled(const QString& path) {
    return path.isEmpty() ? settings_path() : path;
}

// Gathers the different read failures under one type, so that load_settings needs a single handler
// to log the reason and fall back.
class UnreadableSettings : public Error {
public:
    using Error::Error;
};

// The file's JSON, or UnreadableSettings with the reader's description of what went wrong.
Json read_file(const QString& path) {
    QByteArray bytes;
    try {
        bytes = read_own_file(path);
    } catch (const ReadFailed& error) {
        throw UnreadableSettings(error.reason);
    } catch (const ByteOrderMark&) {
        throw UnreadableSettings(QStringLiteral("the text begins with a UTF-8 byte-order mark"));
    }
    if (!QByteArrayView(bytes).isValidUtf8())
        throw UnreadableSettings(QStringLiteral("the text isn't valid UTF-8"));
    try {
        return orlinth::read_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const JsonError& error) {
        throw UnreadableSettings(error.text());
    }
}

// The null is static because a reference to it is returned; a found value's reference lasts only
// as long as `object`.
const Json& member(const Json& object, const char* key) {
    static const Json missing; // null: the wrong type for every field
    const auto found = object.find(key);
    return found == object.end() ? missing : *found;
}

// A JSON number (not a boolean, not a string) clamped into `bounds` and then cut toward zero; anything
// else gives `fallback`.
int _clamp(const Json& value, Range bounds, int fallback) {
    if (value.is_boolean() || !value.is_number())
        return fallback;
    // Clamping comes before the cast because converting a double beyond int's range is undefined.
    // With 2 to 120, 1e300 gives 120, 7.9 gives 7 and -3 gives 2.
    const double number = value.get<double>();
    return static_cast<int>(std::trunc(std::clamp(number, double(bounds.low), double(bounds.high))));
}

// A JSON string with white space stripped from both ends; anything else gives the empty text.
QString _text(const Json& value) {
    if (!value.is_string())
        return {};
    return strip_white_space(from_utf8(value.get_ref<const std::string&>()));
}

} // namespace

Settings load_settings(const QString& path_in) {
    const QString path = settled(path_in);
    Settings settings;
    // A file that doesn't exist yet is no trouble, so it gives defaults without a warning.
    if (!QFileInfo::exists(path))
        return settings;

    Json root;
    try {
        root = read_file(path);
    } catch (const UnreadableSettings& error) {
        // noquote keeps the path's backslashes from being doubled in the log.
        qCWarning(lc_settings).noquote() << QStringLiteral("Couldn't read %1 (%2); using default settings")
                                                .arg(QDir::toNativeSeparators(path), error.text());
        return settings;
    }
    if (!root.is_object()) {
        qCWarning(lc_settings).noquote()
            << QStringLiteral("%1 isn't a settings object; using default settings")
                   .arg(QDir::toNativeSeparators(path));
        return settings;
    }

    // A blank folder, even one of spaces alone, keeps the default; for the three other texts
    // below, empty is a valid value.
    const QString main_folder = _text(member(root, "main_folder"));
    if (!main_folder.isEmpty())
        settings.main_folder = main_folder;
    settings.pause_seconds = _clamp(member(root, "pause_seconds"), PAUSE_RANGE, DEFAULT_PAUSE_SECONDS);
    settings.timeout_minutes =
        _clamp(member(root, "timeout_minutes"), TIMEOUT_RANGE, DEFAULT_TIMEOUT_MINUTES);
    settings.last_batch_folder = _text(member(root, "last_batch_folder"));
    settings.window_geometry = _text(member(root, "window_geometry"));
    settings.prompt_suffix = _text(member(root, "prompt_suffix"));
    return settings;
}

void save_settings(const Settings& settings, const QString& path_in) {
    const QString path = settled(path_in);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw IoError(QStringLiteral("Couldn't create the folder %1").arg(QDir::toNativeSeparators(folder)));

    Json root;
    // Numbers are written unclamped and texts unstripped; the next load does both, so a suffix
    // saved with a leading space comes back without it.
    root["main_folder"] = settings.main_folder.toStdString();
    root["pause_seconds"] = settings.pause_seconds;
    root["timeout_minutes"] = settings.timeout_minutes;
    root["last_batch_folder"] = settings.last_batch_folder.toStdString();
    root["window_geometry"] = settings.window_geometry.toStdString();
    root["prompt_suffix"] = settings.prompt_suffix.toStdString();
    // Two-space indentation, non-ASCII as itself, no line end after the closing brace.
    const std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace);
    write_text_atomic(path, QString::fromStdString(text));
}

} // namespace orlinth
