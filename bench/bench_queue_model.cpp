// Figures for the queue list: a newly loaded batch of 10,000 items shown (the model reset plus the first
// screenful of 15 painted rows), one item's change in that batch, and the first paint of 15 saved rows whose
// images are full-size ChatGPT pictures (1024×1024 PNGs of about 1.5 MB), the wait until their thumbnails
// are in, and the same rows painted again.
// Each is set beside a baseline taken in the same run.
//
// Usage: bench_queue_model   (runs offscreen unless a platform is chosen with QT_QPA_PLATFORM)

#include "bench_stats.h"

#include "orlinth/ui/queue_delegate.h"
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/thumbnail_cache.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QImageWriter>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace orlinth;
using bench::median;
using bench::time_ms;
using namespace Qt::StringLiterals;

namespace {

constexpr int ROWS_SHOWN = 15;

QString prompt_text(int n) {
    static const QStringList words = {u"fox"_s,   u"whale"_s, u"lantern"_s, u"harbour"_s, u"café"_s,
                                      u"neon"_s,  u"misty"_s, u"golden"_s,  u"paper"_s,   u"origami"_s,
                                      u"robot"_s, u"東京"_s,  u"winter"_s};
    QString text = u"A"_s;
    for (int i = 0; text.size() < 120; ++i)
        text += u' ' + words.at((n * 7 + i * 3) % words.size());
    return text;
}

// A batch in mid-run: finished items at the top, one generating, the rest waiting; no images on disk.
QList<Item> batch_items(int count) {
    QList<Item> items;
    items.reserve(count);
    for (int n = 1; n <= count; ++n) {
        Item item;
        item.number = n;
        item.prompt = prompt_text(n);
        const int at = n * 4 / count;
        item.status = at == 0 ? ItemStatus::Saved : at == 1 ? ItemStatus::Failed : ItemStatus::Waiting;
        if (item.status == ItemStatus::Failed)
            item.note = u"Took longer than 5 min"_s;
        items.append(std::move(item));
    }
    return items;
}

// A 1024×1024 picture with smooth shapes and fine grain, which PNG keeps at about 1.5 MB.
QByteArray chatgpt_sized_png() {
    QImage image(1024, 1024, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < 1024; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < 1024; ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x / 4 + grain) & 0xff, (y / 4 + grain) & 0xff, ((x + y) / 8 + grain) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

struct Screen {
    QListView view;
    QImage canvas;

    Screen(QAbstractItemModel* model, QAbstractItemDelegate* delegate) {
        view.setUniformItemSizes(true);
        view.setModel(model);
        view.setItemDelegate(delegate);
        view.resize(900, ROWS_SHOWN * ROW_HEIGHT + 2 * view.frameWidth());
        view.show();
        canvas = QImage(view.viewport()->size(), QImage::Format_RGB32);
    }
    // One whole paint of what the view shows.
    void paint() {
        view.doItemsLayout(); // what the view does first on its next turn of the event loop after a reset
        QPainter painter(&canvas);
        view.viewport()->render(&painter);
    }
};

void bench_load_and_paint() {
    const QList<Item> items = batch_items(10'000);
    QueueModel model;
    QueueDelegate delegate;
    Screen screen(&model, &delegate);
    QueueModel plain_model;
    QStyledItemDelegate plain_delegate;
    Screen plain(&plain_model, &plain_delegate);

    QList<double> loads;
    QList<double> baselines;
    for (int run = 0; run < 41; ++run) {
        model.clear();
        screen.paint();
        loads.append(time_ms([&]() {
            model.set_items(u"/nowhere"_s, items);
            screen.paint();
        }));
        // Qt's own delegate painting the same rows' text and icon, the least a list can do.
        plain_model.clear();
        plain.paint();
        baselines.append(time_ms([&]() {
            plain_model.set_items(u"/nowhere"_s, items);
            plain.paint();
        }));
    }
    std::printf("set_items of 10,000 items + first paint of %d rows: median %.2f ms (target < 16 ms); "
                "baseline with Qt's plain delegate %.2f ms\n",
                ROWS_SHOWN, median(loads), median(baselines));

    QList<double> paints;
    for (int run = 0; run < 41; ++run)
        paints.append(time_ms([&]() { screen.paint(); }));
    std::printf("  a repaint of the same %d rows alone: median %.2f ms\n", ROWS_SHOWN, median(paints));

    QList<double> last;
    QList<double> first;
    Item changed_last = items.last();
    Item changed_first = items.first();
    for (int run = 0; run < 2001; ++run) {
        changed_last.status = run % 2 ? ItemStatus::Generating : ItemStatus::Saved;
        changed_first.attempts = run;
        last.append(time_ms([&]() { model.update_item(changed_last); }));
        first.append(time_ms([&]() { model.update_item(changed_first); }));
    }
    std::printf("update_item on the last of 10,000 rows: median %.4f ms (target < 0.1 ms); baseline on the "
                "first row %.4f ms\n",
                median(last), median(first));
}

// From a reset until every shown row's thumbnail has come in from the model's thumbnail cache: how long that
// took, and the longest the main thread's event loop went without turning meanwhile (the gap between ticks of
// a 5 ms timer), the window's repaints of the rows included.
struct Arrival {
    double all_in_ms = 0;
    double worst_gap_ms = 0;
};

Arrival wait_for_thumbnails(QueueModel& model, int rows, const QElapsedTimer& since) {
    Arrival arrival;
    QEventLoop loop;
    int answered = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &loop, [&]() {
        if (++answered == rows) {
            arrival.all_in_ms = double(since.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&]() {
        const qint64 now = clock.nsecsElapsed();
        arrival.worst_gap_ms = std::max(arrival.worst_gap_ms, double(now - last) / 1e6);
        last = now;
    });
    ticker.start(5);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    if (answered < rows)
        std::fprintf(stderr, "only %d of %d thumbnails came in\n", answered, rows);
    return arrival;
}

void bench_thumbnails() {
    QTemporaryDir dir;
    const QByteArray png = chatgpt_sized_png();
    QList<Item> items;
    QStringList paths;
    for (int n = 1; n <= ROWS_SHOWN; ++n) {
        Item item;
        item.number = n;
        item.prompt = prompt_text(n);
        item.status = ItemStatus::Saved;
        item.files = {u"%1 - picture.png"_s.arg(n, 3, 10, QLatin1Char('0'))};
        paths.append(QDir(dir.path()).filePath(item.files.first()));
        QFile file(paths.last());
        file.open(QIODevice::WriteOnly);
        file.write(png);
        items.append(std::move(item));
    }
    QueueModel model;
    QueueDelegate delegate;
    Screen screen(&model, &delegate);

    QList<double> firsts;
    QList<double> all_in;
    QList<double> gaps;
    QList<double> seconds;
    QList<double> on_main;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer since;
        since.start();
        firsts.append(time_ms([&]() {
            model.set_items(dir.path(), items); // a reset empties the thumbnail cache
            screen.paint();
        }));
        const Arrival arrival = wait_for_thumbnails(model, ROWS_SHOWN, since);
        all_in.append(arrival.all_in_ms);
        gaps.append(arrival.worst_gap_ms);
        seconds.append(time_ms([&]() { screen.paint(); }));
        // The baseline: the same images decoded one after another on the main thread, as the list did while
        // painting before its decodes moved off that thread.
        on_main.append(time_ms([&]() {
            for (const QString& path : paths)
                (void)load_thumbnail(path);
        }));
    }
    QList<double> whole;
    QImage sink;
    QList<double> scaled;
    for (int run = 0; run < 7; ++run) {
        // The naive way: the whole picture decoded, then made small.
        whole.append(
            time_ms([&]() { sink = QImage(paths.first()).scaled(THUMB, THUMB, Qt::KeepAspectRatio); }));
        scaled.append(time_ms([&]() { load_thumbnail(paths.first()); }));
    }
    std::printf(
        "first paint of %d saved rows with 1024x1024 PNGs of %.2f MB: median %.2f ms on the main thread "
        "(placeholders); baseline, the %d decodes on the main thread %.1f ms\n",
        ROWS_SHOWN, double(png.size()) / 1e6, median(firsts), ROWS_SHOWN, median(on_main));
    std::printf(
        "  all %d thumbnails in: median %.1f ms after the reset, the event loop's longest gap meanwhile "
        "%.1f ms (median of runs; worst %.1f ms); second paint %.2f ms\n",
        ROWS_SHOWN, median(all_in), median(gaps), *std::max_element(gaps.cbegin(), gaps.cend()),
        median(seconds));
    std::printf("  one thumbnail: load_thumbnail %.1f ms; baseline whole decode then scale %.1f ms\n",
                median(scaled), median(whole));
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench_load_and_paint();
    bench_thumbnails();
    return 0;
}
