// Figures for the program's start: from process start to its window shown and to "Orlinth started" in the
// log, and the resident memory once it has started, each over several starts in fresh profiles. The
// baseline is the smallest Qt Widgets program that shows a window, started and timed the same way in the
// same run: what no start-up of ours can go below on this machine.
//
// Needs an X server (xvfb-run -a) and xdotool, and the helper's port: run it under the machine's port lock.
// Usage: bench_startup [starts, default 9]

#include "bench_stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

using orlinth::bench::median;

namespace {

const QByteArray STARTED = "orlinth.app: Orlinth started";

bool has_visible_window(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(5000);
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

double resident_mb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

struct Start {
    std::optional<double> window_ms;
    std::optional<double> started_ms;
    double resident_mb = 0;
};

// One start in a fresh profile; polls for the window and the log line until both are there (or 20 s).
Start time_start(const QString& program, bool logs) {
    QTemporaryDir profile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "TMPDIR", "XDG_RUNTIME_DIR"}) {
        const QString folder = profile.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(name), folder);
    }
    QFile::setPermissions(profile.filePath(QStringLiteral("XDG_RUNTIME_DIR")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString log = profile.filePath(QStringLiteral("LOCALAPPDATA/Orlinth/logs/orlinth.log"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start result;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    process.waitForStarted();
    while (clock.elapsed() < 20000 && (!result.window_ms || (logs && !result.started_ms))) {
        if (!result.window_ms && has_visible_window(process.processId()))
            result.window_ms = double(clock.nsecsElapsed()) / 1e6;
        if (logs && !result.started_ms) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(STARTED))
                result.started_ms = double(clock.nsecsElapsed()) / 1e6;
        }
        QThread::msleep(1);
    }
    QThread::msleep(500); // what it holds once settled, not in the middle of drawing
    result.resident_mb = resident_mb(process.processId());
    process.kill();
    process.waitForFinished();
    return result;
}

void report(const char* name, const QList<Start>& starts, bool logs) {
    QList<double> window, started, both, memory;
    for (const Start& start : starts) {
        if (start.window_ms)
            window << *start.window_ms;
        if (start.started_ms)
            started << *start.started_ms;
        if (start.window_ms && (!logs || start.started_ms))
            both << std::max(*start.window_ms, logs ? *start.started_ms : 0.0);
        memory << start.resident_mb;
    }
    std::printf("%-34s window shown %7.1f ms (%lld of %lld)", name, median(window), qint64(window.size()),
                qint64(starts.size()));
    if (logs)
        std::printf("   \"Orlinth started\" logged %7.1f ms   both %7.1f ms", median(started), median(both));
    std::printf("   resident %6.1f MB\n", median(memory));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 9;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X server: xvfb-run -a bench_startup\n");
        return 2;
    }
    std::printf(
        "Medians of %d starts, each in a fresh profile (the first start of a profile copies the helper)\n",
        starts);
    QList<Start> baseline, orlinth;
    // Taken in turns, so that a change in the machine's load weighs on both alike.
    for (int index = 0; index < starts; ++index) {
        baseline << time_start(QStringLiteral(BASELINE_EXE), false);
        orlinth << time_start(QStringLiteral(ORLINTH_EXE), true);
    }
    report("baseline (a bare Qt window)", baseline, false);
    report("orlinth", orlinth, true);
    return 0;
}
