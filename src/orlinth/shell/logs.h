#pragma once
// The program's one log file, rotated by size, and the names of the saved copies of the ChatGPT page that
// sit beside it. Every module logs through its own QLoggingCategory ("orlinth.<module>"); the one Qt
// message handler installed here formats each entry and appends it to the file.
//
// Levels: qCInfo → INFO, qCWarning → WARNING, qCCritical → ERROR (a failure caught at a layer's edge),
// log_critical() → CRITICAL (an error nothing caught; qFatal would abort the process). Debug output is
// never written. Write entries with .noquote(), or QDebug puts quotation marks around texts. A message
// of several lines (a failure's description and stack after an ERROR or CRITICAL entry) stays one entry:
// it is never split by a rotation, and its lines end like every other line of the file.
//
// Thread names: a thread shows under its QThread's objectName (the worker thread sets "worker"); the
// thread that first called setup_logging, or the application object's thread, shows as "main"; any
// other unnamed thread as "thread-" and its id.

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

namespace orlinth {

inline const QString LOG_NAME = QStringLiteral("orlinth.log");
// How many saved pages of each kind (.json, .html) survive a prune.
inline constexpr int KEEP_DIAGNOSTICS = 20;
// The log file is rotated before an entry would take it to this size.
inline constexpr qint64 LOG_MAX_BYTES = 1'000'000;
// Rotated copies: ".1" (the newest) to ".3" (the oldest).
inline constexpr int LOG_BACKUPS = 3;
inline const QString MAIN_THREAD_NAME = QStringLiteral("main");

// Creates log_dir (with its parents) and sends every entry of level INFO and above, from every category,
// to log_dir / LOG_NAME. Returns the log file's path. Calling it again for the same folder changes
// nothing; a call for another folder adds a second file, and entries then go to both.
// Raises IoError when the folder cannot be created or the file cannot be opened.
QString setup_logging(const QString& log_dir);

// Detaches every log file and gives Qt its previous message handler back (tests, and the very end).
void stop_logging();

// Writes a CRITICAL entry for `category`, which no Qt logging macro can do without ending the process.
void log_critical(const QLoggingCategory& category, const QString& message);

// The common stem of one saved page's files, log_dir / "page-{YYYYmmdd-HHMMSS}-{slug}", with the slug
// made from `reason`; the caller adds ".json" and ".html". Creates nothing.
QString new_diagnostics_path(const QString& log_dir, const QDateTime& now, const QString& reason);

// Deletes all but the newest `keep` saved pages of each kind in log_dir. A file that cannot be deleted is
// skipped; a missing folder is no trouble.
void prune_diagnostics(const QString& log_dir, int keep = KEEP_DIAGNOSTICS);

} // namespace orlinth
