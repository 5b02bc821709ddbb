// Figures for the main window's hot paths, offscreen: the preview of a long pasted list (the work that
// runs 300 ms after the last keystroke, up to the list painted), one changed item of a run on a list of
// 10,000 rows, how long the window's event loop stalls at worst while the worker saves images, and while
// a batch name is typed that names a folder of 100,000 prompts. Each figure stands beside a baseline
// measured in the same run.
//
// Usage: bench_main_window

#include "bench_stats.h"

#include "orlinth/batch/batch.h"
#include "orlinth/batch/batch_files.h"
#include "orlinth/batch/parser.h"
#include "orlinth/link/helper_files.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/run/worker.h"
#include "orlinth/shell/settings.h"
#include "orlinth/ui/folder_look.h"
#include "orlinth/ui/main_window.h"
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/thumbnail_cache.h"

#include "support/fake_driver.h"
#include "support/linking_helper.h"
#include "support/test_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace orlinth;
using bench::median;
using bench::percentile;
using bench::time_ms;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

const QString VERSION = u"1.0.0"_s;

// About 1 MB: 10,000 numbered prompts of about 100 characters.
QString pasted_list(int count) {
    static const QStringList words = {u"fox"_s,    u"whale"_s, u"lantern"_s, u"harbour"_s, u"café"_s,
                                      u"neon"_s,   u"misty"_s, u"golden"_s,  u"paper"_s,   u"origami"_s,
                                      u"castle"_s, u"robot"_s, u"forest"_s,  u"winter"_s};
    QString text;
    for (int n = 1; n <= count; ++n) {
        QString prompt = u"A"_s;
        for (int i = 0; prompt.size() < 96; ++i)
            prompt += u' ' + words.at((n * 7 + i * 3) % words.size());
        text += u"%1. %2\n"_s.arg(n).arg(prompt);
    }
    return text;
}

// A photo-sized image, so each saved item's thumbnail costs what a real one does to decode.
QByteArray photo_png(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < side; y += 8)
        painter.fillRect(0, y, side, 8, QColor::fromHsv((y * 360 / side) % 360, 160, 220));
    painter.end();
    return encoded(image);
}

// The longest and the 99th-percentile gap between the ticks of a 5 ms timer on the main thread while
// `running` holds, and how many ticks there were.
struct Stalls {
    double worst_ms = 0;
    double p99_ms = 0;
    int ticks = 0;
};

Stalls watch_event_loop(const std::function<bool()>& running) {
    QList<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&]() {
        const qint64 now = clock.nsecsElapsed();
        gaps.append(double(now - last) / 1e6);
        last = now;
        if (!running())
            loop.quit();
    });
    ticker.start();
    loop.exec();
    if (gaps.isEmpty())
        return {};
    return {*std::max_element(gaps.cbegin(), gaps.cend()), percentile(gaps, 0.99), int(gaps.size())};
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"*.info=false\norlinth.power.warning=false"_s);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Every location of the program inside the temporary folder.
    qputenv("APPDATA", dir.filePath(u"roaming"_s).toUtf8());
    qputenv("LOCALAPPDATA", dir.filePath(u"local"_s).toUtf8());
    qputenv("USERPROFILE", dir.filePath(u"home"_s).toUtf8());

    FakeDriverState driver;
    Worker worker(driver.factory());
    worker.start();
    HelperLink link(Json{{"sel", Json::object()}, {"images_url", "x"}, {"home_url", "x"}},
                    testing::test_link_key(), 0, HELPER_ID, VERSION);
    link.listen();
    Settings settings;
    settings.main_folder = dir.filePath(u"home/Pictures/Orlinth"_s);
    settings.pause_seconds = 0;
    auto window = std::make_unique<MainWindow>(
        settings, worker, link, dir.filePath(u"settings.json"_s), dir.filePath(u"helper"_s),
        []() { return std::nullopt; }, [](const QStringList&) {});
    window->show();
    QCoreApplication::processEvents();

    // 1. The preview of 10,000 pasted prompts: split, peek, model reset and the list painted.
    const QString text = pasted_list(10'000);
    window->prompts_box->setPlainText(text);
    QList<double> preview, split_only;
    for (int i = 0; i < 9; ++i) {
        window->prompts_box->setPlainText(text + QString(i, u' ')); // a new text each time, as after typing
        preview.append(time_ms([&]() {
            window->refresh();
            window->queue_view->viewport()->repaint();
        }));
        split_only.append(time_ms([&]() { (void)split_prompts(text); }));
    }
    std::printf("Preview of 10,000 pasted prompts (%.2f MB), 300 ms after the last key until painted\n",
                double(text.size()) / 1e6);
    std::printf("  window refresh + paint: median %7.2f ms   (goal: under 100 ms)\n", median(preview));
    std::printf("  baseline, split alone:  median %7.2f ms\n", median(split_only));

    // 1b. Bad pastes: 10 MB of list, 1 MB of binary junk. Each must split or say "No prompts found" well
    // within a second.
    QString big;
    while (big.size() < 10'000'000)
        big += text;
    QByteArray junk(1'000'000, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 2654435761U) >> 13);
    for (const auto& [name, pasted] :
         {std::pair{"10 MB of list", big}, std::pair{"1 MB of binary junk", QString::fromLatin1(junk)}}) {
        const double paste_ms = time_ms([&]() { window->prompts_box->setPlainText(pasted); });
        const double ms = time_ms([&]() {
            window->refresh();
            window->queue_view->viewport()->repaint();
        });
        std::printf(
            "  %-20s refresh + paint: %7.1f ms, %s   (goal: under 1000 ms; the paste itself: %.1f ms)\n",
            name, ms, qPrintable(window->count_label->text()), paste_ms);
    }

    // 2. One changed item of a run on a list of 10,000 rows.
    QList<Item> items;
    for (int n = 1; n <= 10'000; ++n) {
        Item item;
        item.number = n;
        item.prompt = u"prompt %1"_s.arg(n);
        items.append(item);
    }
    Q_EMIT worker.batch_loaded(dir.filePath(u"home/Pictures/Orlinth/Big"_s), items);
    QCoreApplication::processEvents();
    QList<double> handled, model_only;
    for (int i = 0; i < 2'000; ++i) {
        Item item = items.at((i * 4'999) % items.size());
        item.status = i % 2 ? ItemStatus::Generating : ItemStatus::Failed;
        item.note = u"Took longer than 5 min"_s;
        // Connected directly on this thread: the handler runs inside the emit.
        handled.append(time_ms([&]() { Q_EMIT worker.item_changed(item); }));
        model_only.append(time_ms([&]() { window->model->update_item(item); }));
    }
    QCoreApplication::processEvents();
    std::printf("A run's item_changed on a list of 10,000 rows (2,000 items)\n");
    std::printf("  window handler:         median %7.4f ms, 99th percentile %7.4f ms   (goal: under 1 ms)\n",
                median(handled), percentile(handled, 0.99));
    std::printf("  baseline, model alone:  median %7.4f ms\n", median(model_only));

    // 3. The event loop while the worker saves images: a real run of 60 prompts, each a 1024 × 1024 PNG,
    // with the list painting thumbnails as they come. The baseline is the same watch while idle.
    window->prompts_box->clear();
    window->refresh();
    LinkingHelper helper(VERSION);
    helper.open(link.port());
    QElapsedTimer wait;
    wait.start();
    while (!link.linked() && wait.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!link.linked()) {
        std::fprintf(stderr, "the helper didn't link\n");
        return 1;
    }
    const int prompts = 60;
    const QByteArray png = photo_png(1024);
    for (int i = 0; i < prompts; ++i)
        driver.generator.then_images(1, png);
    QStringList lines;
    for (int i = 1; i <= prompts; ++i)
        lines.append(u"a striped poster number %1"_s.arg(i));
    window->batch_name->setText(u"Stripes"_s);
    window->prompts_box->setPlainText(lines.join(u'\n'));
    window->refresh();

    QElapsedTimer idle_clock;
    idle_clock.start();
    const Stalls idle = watch_event_loop([&]() { return idle_clock.elapsed() < 1'500; });

    QElapsedTimer run_clock;
    run_clock.start();
    window->start_button->click();
    const Stalls run = watch_event_loop(
        [&]() { return window->state() != SessionState::Idle && run_clock.elapsed() < 120'000; });
    const double run_s = double(run_clock.elapsed()) / 1000.0;
    std::printf("The event loop while the worker saves %d images of 1024 x 1024 (%.1f s, %d ticks of 5 ms)\n",
                prompts, run_s, run.ticks);
    std::printf(
        "  during the run: worst stall %6.1f ms, 99th percentile %6.1f ms   (goal: never over 50 ms)\n",
        run.worst_ms, run.p99_ms);
    std::printf("  baseline, idle: worst stall %6.1f ms, 99th percentile %6.1f ms\n", idle.worst_ms,
                idle.p99_ms);
    std::printf("  status at the end: %s\n", qPrintable(window->status_label->text()));
    // What one row's thumbnail costs the main thread when the list first paints a saved image.
    const QString one = *window->model->file_path(0);
    QList<double> decode;
    for (int i = 0; i < 9; ++i)
        decode.append(time_ms([&one]() { (void)load_thumbnail(one); }));
    std::printf("  for scale, one thumbnail of such an image: median %6.1f ms\n", median(decode));

    // 4. Typing a batch name, a key every 400 ms (each pause long enough for the refresh), that names a
    // folder of 100,000 prompts; the baseline types a name of no folder. Watched until the hint is in.
    QList<Item> big_items;
    for (int n = 1; n <= 100'000; ++n) {
        Item item;
        item.number = n;
        item.prompt =
            u"a striped poster of a lighthouse on a cliff at dawn, in soft light, number %1"_s.arg(n);
        item.status = n % 3 ? ItemStatus::Saved : ItemStatus::Waiting;
        big_items.append(item);
    }
    const QString big_folder = QDir(settings.main_folder).filePath(u"Big"_s);
    QDir().mkpath(big_folder);
    write_state_file(big_folder, u"2025-03-01T14:05:09"_s, big_items);
    big_items.clear();
    auto* hint_look = window->findChild<FolderLook*>(u"hint_look"_s);
    const auto type_name = [&](const QString& name) {
        window->batch_name->clear();
        window->refresh();
        watch_event_loop([&]() { return hint_look->looking(); });
        QElapsedTimer typing;
        typing.start();
        for (qsizetype i = 0; i < name.size(); ++i)
            QTimer::singleShot(int(i) * 400, window.get(),
                               [&window, c = name.at(i)]() { window->batch_name->insert(QString(c)); });
        const qint64 typed = name.size() * 400;
        return watch_event_loop([&]() { return typing.elapsed() < typed + 300 || hint_look->looking(); });
    };
    const Stalls named = type_name(u"Big"_s);
    const QString hint = window->hint_label->text();
    const Stalls unnamed = type_name(u"Bog"_s);
    std::printf("Typing a batch name, a key every 400 ms, until the hint is in\n");
    std::printf("  naming a folder of 100,000 prompts: worst stall %6.1f ms, 99th percentile %6.1f ms\n",
                named.worst_ms, named.p99_ms);
    std::printf("  baseline, naming no folder:         worst stall %6.1f ms, 99th percentile %6.1f ms\n",
                unnamed.worst_ms, unnamed.p99_ms);
    std::printf("  the hint then: %s\n", qPrintable(hint));

    window.reset();
    worker.shutdown();
    return 0;
}
