// Figures for the two hot paths of the batch store's side of the program: splitting a long pasted list (done
// again 300 ms after every keystroke) and marking an item in a large batch (done several times per prompt,
// each time rewriting the state file, forced to disk, and prompts.csv).
//
// Usage: bench_batch [folder for the batch, default: a temporary folder beside the program]

#include "bench_stats.h"

#include "orlinth/base/fileio.h"
#include "orlinth/batch/batch.h"
#include "orlinth/batch/parser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace orlinth;
using bench::median;
using bench::time_ms;
using namespace Qt::StringLiterals;

namespace {

// The processor time the work took, which other programs on a busy machine do not inflate as they do the
// wall clock (on POSIX systems; elsewhere std::clock may be wall time).
double cpu_ms(const std::function<void()>& work) {
    const std::clock_t start = std::clock();
    work();
    return double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}

// About 80 characters of prompt, different for every number.
QString prompt_text(int n) {
    static const QStringList words = {u"fox"_s,    u"whale"_s, u"lantern"_s, u"harbour"_s, u"café"_s,
                                      u"neon"_s,   u"misty"_s, u"golden"_s,  u"paper"_s,   u"origami"_s,
                                      u"castle"_s, u"robot"_s, u"forest"_s,  u"東京"_s,    u"winter"_s};
    QString text = u"A"_s;
    for (int i = 0; text.size() < 78; ++i)
        text += u' ' + words.at((n * 7 + i * 3) % words.size());
    return text;
}

// 10,000 prompts in the shapes people paste, mixed: numbered and labelled items with Markdown decoration,
// quotes, bullet lines and continuation lines inside items, and empty lines between some items.
QString pasted_list(int count) {
    QString text = u"Here are %1 prompts for your poster series:\n\n"_s.arg(count);
    for (int n = 1; n <= count; ++n) {
        const QString prompt = prompt_text(n);
        switch (n % 6) {
        case 0:
            text += u"%1. **%2**\n"_s.arg(n % 1000).arg(prompt);
            break;
        case 1:
            text += u"Prompt %1: \u201c%2\u201d\n"_s.arg(n % 1000).arg(prompt);
            break;
        case 2:
            text += u"(%1) %2\n- in `soft` light\n- wide angle\n"_s.arg(n % 1000).arg(prompt);
            break;
        case 3:
            text += u"## #%1 %2\n\n"_s.arg(n % 1000).arg(prompt);
            break;
        case 4:
            text += u"%1 \u2014 %2\nwith\u00a0a  long\tshadow\n"_s.arg(n % 1000).arg(prompt);
            break;
        default:
            text += u"Image %1) __%2__\n\n"_s.arg(n % 1000).arg(prompt);
            break;
        }
    }
    return text + u"\nWant more?\n"_s;
}

void bench_split() {
    const int count = 10'000;
    const QString text = pasted_list(count);
    QStringList prompts;
    QList<double> split_times;
    QList<double> baseline_times;
    QList<double> cpu_times;
    for (int run = 0; run < 15; ++run) {
        split_times.append(time_ms([&text, &prompts]() { prompts = split_prompts(text); }));
        cpu_times.append(cpu_ms([&text, &prompts]() { prompts = split_prompts(text); }));
        // The least any splitter does: cut the lines and fold their white space.
        baseline_times.append(time_ms([&text]() {
            QStringList lines = text.split(u'\n');
            for (QString& line : lines)
                line = line.simplified();
        }));
    }
    const double split = median(split_times);
    const double baseline = median(baseline_times);
    std::printf("split_prompts: %lld prompts from %lld characters (%.2f MB as UTF-8)\n",
                static_cast<long long>(prompts.size()), static_cast<long long>(text.size()),
                double(text.toUtf8().size()) / 1e6);
    std::printf("  median %.1f ms (target < 50 ms), processor time %.1f ms; baseline split+simplify %.1f ms; "
                "ratio %.1fx\n",
                split, median(cpu_times), baseline, split / baseline);
    if (prompts.size() != count)
        std::printf("  WARNING: expected %d prompts\n", count);
}

void bench_mark(const QString& folder) {
    const QDateTime fixed(QDate(2025, 3, 1), QTime(14, 5, 9));
    Batch batch = Batch::open(folder, [&fixed]() { return fixed; });
    QStringList prompts;
    for (int n = 1; n <= 1000; ++n)
        prompts.append(prompt_text(n));
    batch.add_prompts(prompts);
    for (int n = 1; n <= 1000; n += 3)
        batch.mark(n, ItemStatus::Saved, u"A reply, with a comma and \"quotes\""_s);

    QList<double> mark_times;
    QList<double> mark_cpu_times;
    QList<double> baseline_times;
    const QString state = QDir(folder).filePath(STATE_NAME);
    QFile state_file(state);
    state_file.open(QIODevice::ReadOnly);
    const QString state_text = QString::fromUtf8(state_file.readAll());
    state_file.close();
    for (int run = 0; run < 41; ++run) {
        const int number = 2 + (run * 37) % 998;
        double cpu = 0;
        mark_times.append(time_ms([&batch, &cpu, number, run]() {
            cpu = cpu_ms([&batch, number, run]() {
                batch.mark(number, run % 2 ? ItemStatus::Saved : ItemStatus::Generating);
            });
        }));
        mark_cpu_times.append(cpu);
        // The floor: one atomic write of a state file of the same size, forced to disk.
        baseline_times.append(time_ms([&state, &state_text]() { write_text_atomic(state, state_text); }));
    }
    const double mark = median(mark_times);
    const double baseline = median(baseline_times);
    std::printf(
        "mark on a batch of 1,000 items (state file %.0f KB, forced to disk, and prompts.csv) in %s\n",
        double(state_text.toUtf8().size()) / 1024.0, qPrintable(QDir::toNativeSeparators(folder)));
    std::printf("  median %.2f ms (target < 10 ms), processor time %.2f ms, max %.2f ms; baseline atomic "
                "write %.2f ms; "
                "ratio %.2fx\n",
                mark, median(mark_cpu_times), *std::max_element(mark_times.cbegin(), mark_times.cend()),
                baseline, mark / baseline);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench_split();

    const QStringList args = QCoreApplication::arguments();
    QTemporaryDir temp(QDir(QCoreApplication::applicationDirPath()).filePath(u"bench-batch-XXXXXX"_s));
    const QString folder = args.size() > 1 ? args.at(1) : temp.path();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "Couldn't create %s\n", qPrintable(folder));
        return 1;
    }
    try {
        bench_mark(folder);
    } catch (const Error& error) {
        std::fprintf(stderr, "%s: %s\n", error.type_name(), error.what());
        return 1;
    }
    return 0;
}
