#pragma once
// Where the program's files lie on the user's machine. This is the only module that knows; every other
// module asks it. Each answer is worked out afresh from the environment on every call and nothing here
// creates a folder or touches a file: whoever writes into a location creates it.

#include <QString>

#include <optional>

namespace orlinth {

// The program's folder name under the roaming and the local application-data folder.
inline const QString APP_DIR_NAME = QStringLiteral("Orlinth");

// Paths are in Qt's form ("/" separators); show them with QDir::toNativeSeparators.

// roaming folder / "Orlinth" / "settings.json"
QString settings_path();
// "draft.txt" beside the settings file `settings_file` (empty: settings_path()): prompts pasted but not
// started yet, kept over a restart.
QString draft_path(const QString& settings_file = {});
// local folder / "Orlinth": the lock file lies here.
QString local_dir();
// local_dir() / "chrome-helper": the Chrome helper's copy that Chrome loads.
QString helper_dir();
// local_dir() / "logs": the log file and the saved pages.
QString logs_dir();
// The user's Pictures folder, following one the user moved elsewhere.
QString pictures_dir();
// pictures_dir() / "Orlinth": the default main folder.
QString default_main_folder();

// The folder that holds the installed "assets" and "extension" folders: the executable's own folder (the
// build copies both beside it too). Empty before the application object exists.
QString installation_dir();
// installation folder / "assets" / name; the file need not exist.
QString asset_path(const QString& name);
// installation folder / "extension"; the folder need not exist.
QString extension_dir();

// Google Chrome's executable in its usual install folders, or none.
std::optional<QString> find_chrome();

} // namespace orlinth
