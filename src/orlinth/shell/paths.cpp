#include "orlinth/shell/paths.h"

#include "orlinth/platform/winapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orlinth {

namespace {

// An empty variable counts as unset.
std::optional<QString> env_path(const char* var) {
    const QString value = qEnvironmentVariable(var);
    if (value.isEmpty())
        return std::nullopt;
    return QDir::fromNativeSeparators(value);
}

// An empty base leaves the path relative rather than making it one under the root.
QString joined(const QString& base, const QString& rest) {
    return QDir::cleanPath(base.isEmpty() ? rest : base + u'/' + rest);
}

QString _env_dir(const char* var, const QString& fallback) {
    if (const auto value = env_path(var))
        return QDir::cleanPath(*value);
    return joined(QDir::homePath(), fallback);
}

std::optional<QString> _known_pictures_folder() {
    const auto folder = winapi::known_pictures_folder();
    if (!folder || folder->empty())
        return std::nullopt;
    return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdWString(*folder)));
}

} // namespace

QString settings_path() {
    return joined(_env_dir("APPDATA", QStringLiteral("AppData/Roaming")), APP_DIR_NAME + u"/settings.json");
}

QString draft_path(const QString& settings_file) {
    const QString settings = settings_file.isEmpty() ? settings_path() : settings_file;
    return QFileInfo(settings).dir().filePath(QStringLiteral("draft.txt"));
}

QString local_dir() {
    return joined(_env_dir("LOCALAPPDATA", QStringLiteral("AppData/Local")), APP_DIR_NAME);
}

QString helper_dir() {
    return joined(local_dir(), QStringLiteral("chrome-helper"));
}

QString logs_dir() {
    return joined(local_dir(), QStringLiteral("logs"));
}

QString pictures_dir() {
    if (const auto known = _known_pictures_folder())
        return *known;
    return joined(env_path("USERPROFILE").value_or(QDir::homePath()), QStringLiteral("Pictures"));
}

QString default_main_folder() {
    return joined(pictures_dir(), APP_DIR_NAME);
}

QString installation_dir() {
    // The program's own files sit beside the executable, in a build folder as in an installed one. The
    // folder is known only once the application object exists; start-up asks for them after making it.
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationDirPath();
}

QString asset_path(const QString& name) {
    return joined(installation_dir(), u"assets/" + name);
}

QString extension_dir() {
    return joined(installation_dir(), QStringLiteral("extension"));
}

std::optional<QString> find_chrome() {
    for (const char* var : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
        const auto base = env_path(var);
        if (!base)
            continue;
        const QString candidate = joined(*base, QStringLiteral("Google/Chrome/Application/chrome.exe"));
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

} // namespace orlinth
