// Figures for the program's start: from process start to its window shown and to "Orlinth started" in the
// log, and the resident memory once it has started, each over several starts in fresh profiles. The
// baseline is the smallest Qt Widgets program that shows a window, started and timed the same way in the
// same run: what no start-up of ours can go below on this machine. The program is also started with a last
// batch of 100,000 prompts, half of them left, and set beside its own start without one: the window should
// show as soon. While the offer to finish the batch is up, the list shows that batch's prompts, so the memory
// then grows by what those items hold, and no more: set beside the start with a last batch of two prompts,
// which has the offer's box and list too, the difference is given per prompt shown.
//
// Needs an X server (xvfb-run -a) and xdotool, and the helper's port: run it under the machine's port lock.
// Usage: bench_startup [starts, default 9]

#include "bench_stats.h"

#include "orlinth/batch/batch_files.h"
#include "orlinth/batch/item.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

using orlinth::bench::median;

namespace {

const QByteArray STARTED = "orlinth.app: Orlinth started";

// A shown window of the process; with a title, one titled so.
bool has_visible_window(qint64 pid, const QString& title = {}) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)};
    if (!title.isEmpty())
        arguments << QStringLiteral("--name")
                  << QStringLiteral("^%1$").arg(QRegularExpression::escape(title));
    QProcess search;
    search.start(QStringLiteral("xdotool"), arguments);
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
    std::optional<double> offer_ms;
    double resident_mb = 0;
};

// A batch folder of `count` prompts, every other one saved.
QString make_batch(const QString& main_folder, const QString& name, int count) {
    const QString folder = QDir(main_folder).filePath(name);
    QDir().mkpath(folder);
    QList<orlinth::Item> items;
    for (int n = 1; n <= count; ++n) {
        orlinth::Item item;
        item.number = n;
        item.prompt =
            QStringLiteral("a striped poster of a lighthouse on a cliff at dawn, in soft light, number %1")
                .arg(n);
        item.status = n % 2 ? orlinth::ItemStatus::Saved : orlinth::ItemStatus::Waiting;
        items.append(item);
    }
    orlinth::write_state_file(folder, QStringLiteral("2025-03-01T14:05:09"), items);
    return folder;
}

// One start in a fresh profile; polls for the window and the log line until both are there (or 20 s).
// With `last_batch`, the settings name it as the last batch, and the start lasts until the offer shows.
Start time_start(const QString& program, bool logs, const QString& last_batch = {}) {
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
    if (!last_batch.isEmpty()) {
        QDir().mkpath(profile.filePath(QStringLiteral("APPDATA/Orlinth")));
        QFile settings(profile.filePath(QStringLiteral("APPDATA/Orlinth/settings.json")));
        settings.open(QIODevice::WriteOnly);
        settings.write(
            QJsonDocument(QJsonObject{{QStringLiteral("main_folder"), QFileInfo(last_batch).path()},
                                      {QStringLiteral("last_batch_folder"), last_batch}})
                .toJson());
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start result;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    process.waitForStarted();
    const bool offers = !last_batch.isEmpty();
    while (clock.elapsed() < 20000 &&
           (!result.window_ms || (logs && !result.started_ms) || (offers && !result.offer_ms))) {
        if (!result.window_ms && has_visible_window(process.processId()))
            result.window_ms = double(clock.nsecsElapsed()) / 1e6;
        if (offers && result.window_ms && !result.offer_ms &&
            has_visible_window(process.processId(), QStringLiteral("Finish batch?")))
            result.offer_ms = double(clock.nsecsElapsed()) / 1e6;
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
    QList<double> window, started, both, memory, offer;
    for (const Start& start : starts) {
        if (start.offer_ms)
            offer << *start.offer_ms;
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
    if (!offer.isEmpty())
        std::printf("   the offer shown %7.1f ms", median(offer));
    std::printf("   resident %6.1f MB\n", median(memory));
}

double median_of(const QList<Start>& starts, std::optional<double> Start::*field) {
    QList<double> values;
    for (const Start& start : starts)
        if (start.*field)
            values << *(start.*field);
    return median(values);
}

double median_memory(const QList<Start>& starts) {
    QList<double> values;
    for (const Start& start : starts)
        values << start.resident_mb;
    return median(values);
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
    QTemporaryDir batches;
    const QString large =
        make_batch(batches.filePath(QStringLiteral("Orlinth")), QStringLiteral("Posters"), 100'000);
    const QString small = make_batch(batches.filePath(QStringLiteral("Orlinth")), QStringLiteral("Cards"), 2);
    QList<Start> baseline, orlinth, with_batch, with_small;
    // Taken in turns, so that a change in the machine's load weighs on all alike.
    for (int index = 0; index < starts; ++index) {
        baseline << time_start(QStringLiteral(BASELINE_EXE), false);
        orlinth << time_start(QStringLiteral(ORLINTH_EXE), true);
        with_batch << time_start(QStringLiteral(ORLINTH_EXE), true, large);
        with_small << time_start(QStringLiteral(ORLINTH_EXE), true, small);
    }
    report("baseline (a bare Qt window)", baseline, false);
    report("orlinth", orlinth, true);
    report("orlinth, last batch 100,000 prompts", with_batch, true);
    report("orlinth, last batch 2 prompts", with_small, true);
    std::printf("window shown with a last batch of 100,000 prompts / with none: %.2fx (goal: at most 1.1x)\n",
                median_of(with_batch, &Start::window_ms) / median_of(orlinth, &Start::window_ms));
    std::printf("window shown with a last batch of 100,000 prompts / with a last batch of 2 prompts: %.2fx\n",
                median_of(with_batch, &Start::window_ms) / median_of(with_small, &Start::window_ms));
    std::printf(
        "resident once the offer is up, its list showing the batch's 100,000 prompts / a start with no "
        "last batch: %.2fx\n",
        median_memory(with_batch) / median_memory(orlinth));
    std::printf("resident once the offer is up / the same with a last batch of 2 prompts: %.2fx\n",
                median_memory(with_batch) / median_memory(with_small));
    std::printf(
        "  that is %.0f bytes for each prompt the list shows (goal for what an item holds: at most 600)\n",
        (median_memory(with_batch) - median_memory(with_small)) * 1024 * 1024 / (100'000 - 2));
    return 0;
}
