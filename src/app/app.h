#pragma once
// The program's start-up and shutdown. run_app() is the whole of main: it brings the parts up in a fixed
// order (the log and the crash hook first, then the taskbar identity, the application object and the
// single-instance lock; then the Chrome helper's copy, the link, the worker and the window), runs the event
// loop, and takes them down in a fixed order (the worker first, the link second, the lock last).

#include "orlinth/base/json.h"

#include <QLockFile>
#include <QString>

#include <memory>

namespace orlinth {

inline const QString APP_NAME = QStringLiteral("Orlinth");
inline const QString APP_ID = QStringLiteral("Orlinth.Orlinth");
inline const QString ALREADY_RUNNING = QStringLiteral("Orlinth is already running.");
// Shown when closing takes longer than CLOSING_NOTICE_MS (the ChatGPT tab is still being closed).
inline const QString CLOSING = QStringLiteral("Closing Orlinth\u2026");
inline constexpr int CLOSING_NOTICE_MS = 500;
// The single-instance lock's file in local_dir().
inline const QString LOCK_NAME = QStringLiteral("app.lock");
// How long a start waits for the lock before it counts as held.
inline constexpr int LOCK_WAIT_MS = 100;

// Sets the process's application user model ID to APP_ID, so that the taskbar shows the program under
// its own name and icon. Does nothing where that cannot be done.
void set_app_id();

// Takes the single-instance lock at `lock_file`, creating its folder. Returns the held lock, or null when
// a running process holds it, whether or not its file names it yet. A lock that no live process holds is
// taken over at once, whatever its file says (a process that has ended, another computer of a roaming
// profile, a file half written when its program crashed). Raises IoError when the lock cannot be taken for
// any other reason (its folder cannot be made, something there is not a file): that says nothing about
// another copy running.
std::unique_ptr<QLockFile> single_instance_lock(const QString& lock_file);

// Refreshes the Chrome helper's copy in helper_dir() from the installation's extension_dir() when the
// versions differ, and logs what it did; trouble is logged, never raised.
void copy_helper();

// The link key in helper_dir(), made there when it is missing or unsound; empty, with the trouble logged,
// when it can be neither read nor made.
QByteArray link_key();

// The record the link sends the Chrome helper each time it links: "sel", "images_url", "home_url".
Json hello_record();

// Everything main does; returns the process's exit status. A second copy shows ALREADY_RUNNING and returns 0.
int run_app(int& argc, char** argv);

} // namespace orlinth
