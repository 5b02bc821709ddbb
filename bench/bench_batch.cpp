// Figures for the two hot paths of the batch store's side of the program: splitting a long pasted list (done
// again 300 ms after every keystroke) and marking an item in a large batch (done several times per prompt,
// each time rewriting the state file, forced to disk, and prompts.csv); and what a batch of 100,000 prompts
// costs in memory, opened for a run and looked at for the hint, beside what its items hold themselves and
// beside the whole parsed state file, measured in the same run.
//
// Usage: bench_batch [folder for the batch, default: a temporary folder beside the program]

#include "bench_stats.h"

#include "orlinth/base/fileio.h"
#include "orlinth/base/json_reader.h"
#include "orlinth/batch/batch.h"
#include "orlinth/batch/batch_files.h"
#include "orlinth/batch/parser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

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

// The bytes the heap has handed out and not had back (glibc; 0 elsewhere): unlike the resident size, it
// falls as soon as memory is freed, so it tells what a piece of data holds.
double heap_in_use() {
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}

// Resident and peak resident bytes of this process (Linux; 0 elsewhere).
std::pair<double, double> resident() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return {0, 0};
    double now = 0;
    double peak = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            now = line.mid(6).trimmed().split(' ').first().toDouble() * 1024;
        if (line.startsWith("VmHWM:"))
            peak = line.mid(6).trimmed().split(' ').first().toDouble() * 1024;
    }
    return {now, peak};
}

// Starts the peak resident size afresh from the present size (Linux).
void reset_peak() {
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

qsizetype text_bytes(const QString& text) {
    return text.isNull() ? 0
                         : qsizetype(sizeof(QArrayData)) + (text.capacity() + 1) * qsizetype(sizeof(QChar));
}

// What one item holds itself: its fields and the text they point to, without the allocator's overhead.
qsizetype item_bytes(const Item& item) {
    qsizetype bytes = sizeof(Item) + text_bytes(item.prompt) + text_bytes(item.note);
    if (item.finished)
        bytes += text_bytes(*item.finished);
    if (!item.files.isEmpty())
        bytes += qsizetype(sizeof(QArrayData)) + item.files.capacity() * qsizetype(sizeof(QString));
    for (const QString& file : item.files)
        bytes += text_bytes(file);
    return bytes;
}

// 100,000 prompts of about 80 characters, two in three saved with one image and a finish time, the rest
// waiting: a long batch well under way.
void write_large_batch(const QString& folder, int count) {
    QList<Item> items;
    items.reserve(count);
    for (int n = 1; n <= count; ++n) {
        Item item;
        item.number = n;
        item.prompt = prompt_text(n);
        if (n % 3 != 0) {
            item.status = ItemStatus::Saved;
            item.files = {u"%1 - %2.png"_s.arg(n, 3, 10, QLatin1Char('0')).arg(item.prompt.left(40))};
            item.attempts = 1;
            item.finished = u"2025-03-01T14:05:09"_s;
        }
        items.append(item);
    }
    write_state_file(folder, u"2025-03-01T14:05:09"_s, items);
}

void bench_large_batch(const QString& folder) {
    const int count = 100'000;
    write_large_batch(folder, count);
    const double file_mb = double(QFileInfo(QDir(folder).filePath(STATE_NAME)).size()) / 1e6;
    const double per_item = 1.0 / count;
    std::printf("A batch of 100,000 prompts (state file %.1f MB), in memory\n", file_mb);

    // The reference: the whole state file as one parsed document, as a reader that keeps it would hold it.
    double document_bytes = 0;
    {
        const QByteArray bytes = read_own_file(QDir(folder).filePath(STATE_NAME));
        const double before = heap_in_use();
        const Json document = read_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        document_bytes = heap_in_use() - before;
    }

    // Opened as the worker opens it for a run: what the batch keeps while it runs.
    const double heap_before = heap_in_use();
    reset_peak();
    const double resident_before = resident().first;
    std::optional<Batch> batch;
    const double open_ms = time_ms([&]() { batch.emplace(Batch::open(folder)); });
    const double held = heap_in_use() - heap_before;
    const auto [resident_open, peak_open] = resident();
    qsizetype own = 0;
    for (const Item& item : batch->items())
        own += item_bytes(item);
    std::printf(
        "  opened for a run (%.0f ms, its save included): held %6.0f bytes per item (goal: at most 600); "
        "resident growth %6.0f bytes per item, at the peak while opening %6.0f\n",
        open_ms, held * per_item, (resident_open - resident_before) * per_item,
        (peak_open - resident_before) * per_item);
    std::printf("  baseline, the items' own fields and text: %6.0f bytes per item   (held / own: %.2fx)\n",
                double(own) * per_item, held / double(own));
    std::printf("  reference, the whole file parsed as one document: %6.0f bytes per item\n",
                document_bytes * per_item);
    batch.reset();

    // The look the hint and the offer take: nothing of it should stay.
    const double heap_idle = heap_in_use();
    reset_peak();
    const double resident_idle = resident().first;
    QList<double> look_times;
    QList<double> read_times;
    PeekResult peek;
    for (int run = 0; run < 5; ++run) {
        look_times.append(time_ms([&]() { peek = Batch::peek_folder(folder); }));
        read_times.append(time_ms([&]() { (void)read_own_file(QDir(folder).filePath(STATE_NAME)); }));
    }
    const auto [resident_after, peak_look] = resident();
    std::printf(
        "  the look (peek_folder): median %.1f ms, %d unfinished; baseline, reading the file's bytes alone: "
        "median %.1f ms\n",
        median(look_times), peek.unfinished, median(read_times));
    std::printf(
        "  after the looks: heap %+.0f bytes, resident %+.1f MB against before them; peak while looking "
        "%+.1f MB\n",
        heap_in_use() - heap_idle, (resident_after - resident_idle) / 1e6, (peak_look - resident_idle) / 1e6);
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
        const QString large = QDir(folder).filePath(u"large"_s);
        QDir().mkpath(large);
        bench_large_batch(large);
    } catch (const Error& error) {
        std::fprintf(stderr, "%s: %s\n", error.type_name(), error.what());
        return 1;
    }
    return 0;
}
