#pragma once
// The program's only configuration: six values in "settings.json" under the roaming application-data
// folder. Reading never fails (anything missing, unreadable or out of range falls back to its default);
// saving writes the whole record in one atomic step.

#include "orlinth/shell/paths.h"

#include <QString>

namespace orlinth {

// An inclusive range of whole numbers; also the ranges of the Settings dialog's boxes.
struct Range {
    int low;
    int high;
};

inline constexpr Range PAUSE_RANGE{2, 120};  // seconds
inline constexpr Range TIMEOUT_RANGE{1, 30}; // minutes
inline constexpr int DEFAULT_PAUSE_SECONDS = 5;
inline constexpr int DEFAULT_TIMEOUT_MINUTES = 5;

// Fields in the order of the file's keys.
struct Settings {
    // Where batch folders are made; the default is worked out when the record is made.
    QString main_folder = default_main_folder();
    int pause_seconds = DEFAULT_PAUSE_SECONDS;     // between two prompts, within PAUSE_RANGE
    int timeout_minutes = DEFAULT_TIMEOUT_MINUTES; // for one prompt, within TIMEOUT_RANGE
    QString last_batch_folder;                     // the batch last started; empty when none
    QString window_geometry; // QWidget::saveGeometry() as Base64; empty when never saved
    // Words added after every prompt as it is filed (with_suffix); empty for none. A file from before it
    // existed simply lacks the key, and an older program ignores the key, so the file reads both ways.
    QString prompt_suffix;

    bool operator==(const Settings&) const = default;
};

// Reads `path` (empty: settings_path()). Trouble is logged on "orlinth.settings" and answered with defaults.
Settings load_settings(const QString& path = {});

// Writes the whole record to `path` (empty: settings_path()), creating its folder. Raises IoError; the file
// then keeps its previous content.
void save_settings(const Settings& settings, const QString& path = {});

} // namespace orlinth
