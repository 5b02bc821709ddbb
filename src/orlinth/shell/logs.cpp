#include "orlinth/shell/logs.h"

#include "orlinth/base/errors.h"
#include "orlinth/base/fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace orlinth {

namespace {

#ifdef Q_OS_WIN
constexpr QLatin1StringView LINE_END("\r\n");
#else
constexpr QLatin1StringView LINE_END("\n");
#endif

// One log file and its rotation. Callers serialise access (the registry's lock).
class RotatingFile {
public:
    explicit RotatingFile(const QString& path) : m_path(path), m_file(path) {}

    const QString& path() const { return m_path; }
    QString error() const { return m_file.errorString(); }

    bool open() {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        m_size = m_file.size();
        return true;
    }

    // The whole entry lands in one file: the rotation, when due, comes first.
    void write(const QByteArray& entry) {
        if (m_size > 0 && m_size + entry.size() >= LOG_MAX_BYTES)
            _rotate();
        if (!m_file.isOpen() && !open())
            return; // nowhere to report it; the next entry tries again
        const qint64 written = m_file.write(entry);
        if (written > 0)
            m_size += written;
        m_file.flush();
    }

private:
    QString _backup(int number) const { return m_path + u'.' + QString::number(number); }

    // The log file is moved aside first: when that fails (another program holds it open on Windows), the
    // copies are left alone and the entries go on into the same file rather than being lost.
    void _rotate() {
        m_file.close();
        std::error_code error;
        const auto moving = native_path(m_path + QStringLiteral(".rotating"));
        std::filesystem::rename(native_path(m_path), moving, error);
        if (!error) {
            std::filesystem::remove(native_path(_backup(LOG_BACKUPS)), error);
            for (int number = LOG_BACKUPS - 1; number >= 1; --number)
                std::filesystem::rename(native_path(_backup(number)), native_path(_backup(number + 1)),
                                        error);
            std::filesystem::rename(moving, native_path(_backup(1)), error);
        }
        open();
    }

    QString m_path;
    QFile m_file;
    qint64 m_size = 0;
};

struct Registry {
    // Recursive: opening a file may itself produce a Qt warning, which comes back through the handler.
    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<RotatingFile>> files;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    std::atomic<QThread*> main_thread = nullptr;
};

// Never destroyed: a message may still come in while static objects are torn down at exit.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

// A message produced while an entry is being written (a warning from the file layer) is dropped rather
// than written into the middle of that entry.
thread_local bool t_writing = false;

QString thread_name() {
    QThread* const current = QThread::currentThread();
    const QString name = current->objectName();
    if (!name.isEmpty())
        return name;
    const QCoreApplication* const app = QCoreApplication::instance();
    if (current == registry().main_thread.load() || (app && current == app->thread()))
        return MAIN_THREAD_NAME;
    return u"thread-" + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// "2026-09-27 14:05:00,123 INFO [main] orlinth.batch: message", every line ended the platform's way.
QByteArray format_entry(QLatin1StringView level, const char* category, const QString& message) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    QString text = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d,%03d ", date.year(), date.month(),
                                     date.day(), time.hour(), time.minute(), time.second(), time.msec());
    text +=
        level + u" [" + thread_name() + u"] " + QString::fromUtf8(category ? category : "default") + u": ";
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    text += QString(message).replace(line_break, LINE_END) + LINE_END;
    return text.toUtf8();
}

void write_entry(QLatin1StringView level, const char* category, const QString& message) {
    if (t_writing)
        return;
    t_writing = true;
    Registry& state = registry();
    {
        const std::lock_guard lock(state.mutex);
        const QByteArray entry = format_entry(level, category, message);
        for (const auto& file : state.files)
            file->write(entry);
    }
    t_writing = false;
}

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    switch (type) {
    case QtDebugMsg:
        return;
    case QtInfoMsg:
        return write_entry(QLatin1StringView("INFO"), context.category, message);
    case QtWarningMsg:
        return write_entry(QLatin1StringView("WARNING"), context.category, message);
    case QtCriticalMsg:
        return write_entry(QLatin1StringView("ERROR"), context.category, message);
    case QtFatalMsg: // Qt ends the process after this returns
        return write_entry(QLatin1StringView("CRITICAL"), context.category, message);
    }
}

bool same_file(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

} // namespace

QString setup_logging(const QString& log_dir) {
    if (!QDir().mkpath(log_dir))
        throw IoError(QStringLiteral("Couldn't create the folder %1").arg(QDir::toNativeSeparators(log_dir)));
    const QString path = QDir::cleanPath(QDir(log_dir).absoluteFilePath(LOG_NAME));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    Registry& state = registry();
    const std::lock_guard lock(state.mutex);
    for (const auto& file : state.files) {
        if (same_file(file->path(), path))
            return path;
    }
    auto file = std::make_unique<RotatingFile>(path);
    if (!file->open())
        throw IoError(
            QStringLiteral("Couldn't open %1: %2").arg(QDir::toNativeSeparators(path), file->error()));
    state.files.push_back(std::move(file));
    if (!state.installed) {
        QThread* expected = nullptr;
        state.main_thread.compare_exchange_strong(expected, QThread::currentThread());
        state.previous = qInstallMessageHandler(handle_message);
        state.installed = true;
    }
    return path;
}

void stop_logging() {
    Registry& state = registry();
    const std::lock_guard lock(state.mutex);
    if (state.installed)
        qInstallMessageHandler(state.previous);
    state.installed = false;
    state.previous = nullptr;
    state.files.clear();
}

void log_critical(const QLoggingCategory& category, const QString& message) {
    bool installed = false;
    {
        Registry& state = registry();
        const std::lock_guard lock(state.mutex);
        installed = state.installed;
    }
    if (installed)
        write_entry(QLatin1StringView("CRITICAL"), category.categoryName(), message);
    else
        qCCritical(category).noquote() << message; // no log file yet: Qt's own output is all there is
}

QString new_diagnostics_path(const QString& log_dir, const QDateTime& now, const QString& reason) {
    static const QRegularExpression not_allowed(QStringLiteral("[^a-z0-9]+"));
    QString slug = reason.toLower().replace(not_allowed, QStringLiteral("-"));
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    slug.truncate(40);
    if (slug.isEmpty())
        slug = QStringLiteral("page");
    return QDir(log_dir).filePath(u"page-" + QLocale::c().toString(now, QStringLiteral("yyyyMMdd-HHmmss")) +
                                  u'-' + slug);
}

void prune_diagnostics(const QString& log_dir, int keep) {
    const QDir dir(log_dir);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& extension : {QStringLiteral(".json"), QStringLiteral(".html")}) {
        // Matched by hand: QDir's name filters ignore case, and only the program's own names may go.
        QStringList names;
        for (const QString& name : files) {
            if (name.startsWith(u"page-") && name.endsWith(extension))
                names << name;
        }
        std::sort(names.begin(), names.end()); // the names begin with the time, so this is by age
        for (qsizetype index = 0; index < names.size() - keep; ++index)
            QFile::remove(dir.filePath(names.at(index))); // one that can't go is simply left
    }
}

} // namespace orlinth
