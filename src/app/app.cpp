#include "app.h"

#include "crash_logging.h"

#include "orlinth/base/errors.h"
#include "orlinth/chatgpt/chatgpt.h"
#include "orlinth/chatgpt/page_selectors.h"
#include "orlinth/link/helper_files.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/link/link_key.h"
#include "orlinth/platform/winapi.h"
#include "orlinth/run/worker.h"
#include "orlinth/shell/logs.h"
#include "orlinth/shell/paths.h"
#include "orlinth/shell/settings.h"
#include "orlinth/ui/main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace orlinth {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// An empty icon when the file is missing or unreadable; the window then goes without a tray icon. A file
// that is there but can't be read is trouble worth a warning; a missing one (an install without its
// assets) is only worth a note.
QIcon load_icon(QString& problem, bool& missing) {
    const QString path = asset_path(QStringLiteral("icon.ico"));
    QIcon icon(path);
    if (icon.availableSizes().isEmpty()) {
        missing = !QFileInfo::exists(path);
        problem = missing ? QStringLiteral("The icon %1 is missing").arg(native(path))
                          : QStringLiteral("Couldn't read the icon %1").arg(native(path));
        return QIcon();
    }
    return icon;
}

// Step 18 of every ending, an error's included.
void log_closed(std::unique_ptr<QLockFile>& lock) {
    qCInfo(lc_app).noquote() << QStringLiteral("Orlinth closed");
    lock.reset(); // unlocks, which removes the file
}

} // namespace

void set_app_id() {
    winapi::set_app_user_model_id(APP_ID.toStdWString());
}

std::unique_ptr<QLockFile> single_instance_lock(const QString& lock_file) {
    const QString folder = QFileInfo(lock_file).absolutePath();
    if (!QDir().mkpath(folder))
        throw IoError(QStringLiteral("Couldn't create the folder %1").arg(native(folder)));
    auto lock = std::make_unique<QLockFile>(lock_file);
    lock->setStaleLockTime(0); // held for as long as its process runs, however long that is
    if (lock->tryLock(LOCK_WAIT_MS))
        return lock;
    if (lock->error() == QLockFile::LockFailedError) {
        // Whatever the file says (a process that has ended, another computer's name from a roaming
        // profile, or nothing yet), the system refuses to remove it while a live process holds it: so it
        // goes exactly when no copy runs. One that stays means a copy runs, even when nothing names it.
        if (lock->removeStaleLockFile() && lock->tryLock(LOCK_WAIT_MS))
            return lock;
        if (QFileInfo(lock_file).isFile())
            return nullptr;
        throw IoError(
            QStringLiteral("%1 is not a lock file, and couldn't be replaced by one").arg(native(lock_file)));
    }
    if (lock->error() == QLockFile::PermissionError)
        throw IoError(QStringLiteral("Couldn't create %1: permission denied").arg(native(lock_file)));
    throw IoError(QStringLiteral("Couldn't take %1").arg(native(lock_file)));
}

void copy_helper() {
    const QString folder = helper_dir();
    try {
        if (refresh_helper_copy(extension_dir(), folder))
            qCInfo(lc_app).noquote() << QStringLiteral("Copied the Chrome helper to %1").arg(native(folder));
    } catch (const IoError& error) {
        qCWarning(lc_app).noquote()
            << QStringLiteral("Couldn't copy the Chrome helper to %1: %2").arg(native(folder), error.text());
    }
}

QByteArray link_key() {
    const QString folder = helper_dir();
    try {
        return ensure_link_key(folder);
    } catch (const IoError& error) {
        qCWarning(lc_app).noquote()
            << QStringLiteral("The Chrome helper can't link without its key: %1").arg(error.text());
        return {};
    }
}

Json hello_record() {
    Json hello = Json::object();
    hello["sel"] = sel_json();
    hello["images_url"] = IMAGES_URL.toStdString();
    hello["home_url"] = HOME_URL.toStdString();
    return hello;
}

int run_app(int& argc, char** argv) {
    // The log first, so that everything after it, start-up trouble included, is in it. Without a log (its
    // folder cannot be made) the program still runs; Qt's own output is then all there is.
    QString log_problem;
    try {
        setup_logging(logs_dir());
    } catch (const IoError& error) {
        log_problem = error.text();
    }
    // The crash hook, so that a crash from here on leaves its entry; then the taskbar identity, which
    // Windows takes only before the process shows a window.
    install_crash_logging();
    set_app_id();

    // The application object, with its name and icon. The arguments go to Qt unchanged: the program has
    // none of its own.
    Application app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QString icon_problem;
    bool icon_missing = false;
    QApplication::setWindowIcon(load_icon(icon_problem, icon_missing));

    // The single-instance lock. A second copy leaves no trace: nothing is logged before this point, so the
    // problems met so far are logged only once the lock is held.
    std::unique_ptr<QLockFile> lock;
    QString lock_problem;
    try {
        lock = single_instance_lock(QDir(local_dir()).filePath(LOCK_NAME));
        if (!lock) {
            QMessageBox box(QMessageBox::Information, APP_NAME, ALREADY_RUNNING, QMessageBox::Ok);
            box.exec();
            return 0;
        }
    } catch (const IoError& error) {
        // Nothing says that another copy runs, so this one goes on; should one run after all, the taken
        // port shows it in the window.
        lock_problem = error.text();
    }
    if (!log_problem.isEmpty())
        qCWarning(lc_app).noquote() << QStringLiteral("Running without a log file: %1").arg(log_problem);
    if (!lock_problem.isEmpty())
        qCWarning(lc_app).noquote()
            << QStringLiteral("Running without the single-instance lock: %1").arg(lock_problem);
    if (icon_missing)
        qCInfo(lc_app).noquote() << icon_problem;
    else if (!icon_problem.isEmpty())
        qCWarning(lc_app).noquote() << icon_problem;

    // The Chrome helper's copy, with the key that its link proves.
    copy_helper();
    const QByteArray key = link_key();

    // The link to the helper, listening. Its state handler comes first, so that a port that cannot be
    // listened on shows as a state too.
    HelperLink link(hello_record(), key, PORT, HELPER_ID,
                    helper_version(extension_dir()).value_or(QString()));
    QObject::connect(&link, &HelperLink::state_changed, &app, [](LinkState state) {
        qCInfo(lc_app).noquote() << QStringLiteral("Chrome helper: %1").arg(link_state_text(state));
    });
    if (link.listen())
        qCInfo(lc_app).noquote()
            << QStringLiteral("Listening for the Chrome helper on port %1").arg(link.port());
    else
        qCWarning(lc_app).noquote()
            << QStringLiteral("Port %1 is in use, so the Chrome helper can't link").arg(link.port());

    // The worker. Its driver is made on the worker thread at its first use.
    Worker worker(
        [&link]() -> std::unique_ptr<Driver> { return std::make_unique<ChatGPTDriver>(link, logs_dir()); });

    // The window, which owns the settings from here on.
    MainWindow window(load_settings(), worker, link);

    // The quit handler. The worker's last calls (closing the ChatGPT tab) go through the link, which the main
    // thread serves while shutdown() waits, so the link closes only after the worker has ended. The window is
    // gone by then; should that take more than a moment, a small one says why Orlinth is still there.
    const auto quit_cleanly = [&worker, &link]() {
        QLabel closing(CLOSING);
        closing.setWindowTitle(APP_NAME);
        closing.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        closing.setAttribute(Qt::WA_QuitOnClose, false);
        closing.setAlignment(Qt::AlignCenter);
        closing.setMargin(24);
        QTimer::singleShot(CLOSING_NOTICE_MS, &closing, [&closing]() { closing.show(); });
        worker.shutdown();
        link.close();
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, quit_cleanly);

    // The worker thread starts once the window listens to its signals.
    worker.start();

    // The window shows; its offer to finish the last batch asks without blocking.
    window.show();
    window.offer_resume();

    // Everything is up.
    qCInfo(lc_app).noquote() << QStringLiteral("Orlinth started");

    // The event loop, until the last window has closed and the quit handler has run; then the closing entry
    // and the lock's release, which an exception out of the loop passes through too.
    int code = 0;
    try {
        code = QApplication::exec();
    } catch (...) {
        log_closed(lock);
        throw; // on to the crash hook
    }
    log_closed(lock);
    return code;
}

} // namespace orlinth
