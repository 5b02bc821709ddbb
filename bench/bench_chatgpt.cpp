// How soon the driver hands over an image once ChatGPT has finished it: the real driver with its own poll
// of one second, the Chrome helper in a headless Chromium and the stand-in Images page. Each round sends a
// prompt whose image the page holds back; a fixed delay after the prompt is on the page, the image is put
// in place and the page's clock noted. The figure is the time from then to `generate` returning its file.
// The settle rule's floor (two unchanged looks one second apart after the first look that shows the image)
// is printed beside it, with a `look` round trip measured in the same run.
#include "bench_stats.h"

#include "browser_fixture.h"

#include "orlinth/base/event.h"
#include "orlinth/chatgpt/chatgpt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

using namespace orlinth;
using bench::median;
using namespace orlinth::testing;

namespace {

constexpr int ROUNDS = 8;
// From the prompt on the page to the finished image: a fixed delay, moved on by an eighth of a second each
// round so that the image lands at every point of the driver's one-second poll.
constexpr int DELAY_MS = 1300;

// Finishes the held-back answer as the stand-in page itself would, and returns the page's clock.
QString finish_answer(int round) {
    return QStringLiteral(
               "(() => { document.querySelector('[data-testid=\"image-gen-loading-game-board\"]').remove();"
               " const reply = element('div', {'data-message-author-role': 'assistant'});"
               " reply.append(element('img', {alt: 'Generated image: bench', src: '/img/bench-%1.png'}));"
               " thread.append(reply); working = false; renderControls(); return Date.now(); })()")
        .arg(round);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    BrowserFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "The browser didn't start: %s\n", qPrintable(fixture.error()));
        return 1;
    }
    if (!QTest::qWaitFor([&fixture]() { return fixture.link().linked(); }, 15000)) {
        std::fprintf(stderr, "The Chrome helper didn't link\n");
        return 1;
    }
    QTemporaryDir logs;
    ChatGPTDriver driver(fixture.link(), logs.path()); // the program's own poll and timeouts
    Event cancel;
    const QString user_messages =
        QStringLiteral("document.querySelectorAll('[data-message-author-role=\"user\"]').length");

    QList<double> handover;
    for (int round = 1; round <= ROUNDS; ++round) {
        auto future = std::async(std::launch::async, [&driver, &cancel]() {
            const QStringList files = driver.generate(QStringLiteral("[stuck] A bench prompt"), 60, cancel);
            return std::make_pair(files, QDateTime::currentMSecsSinceEpoch());
        });
        const auto done = [&future]() {
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        QString target;
        [[maybe_unused]] const bool sent = QTest::qWaitFor(
            [&]() {
                target = fixture.browser().page_target(fixture.site().images_url());
                return done() ||
                       (!target.isEmpty() && fixture.browser().evaluate(target, user_messages).toInt() == 1);
            },
            20000);
        QTest::qWait(DELAY_MS + (round - 1) * 1000 / ROUNDS);
        const double final_ms = fixture.browser().evaluate(target, finish_answer(round)).toDouble();
        [[maybe_unused]] const bool returned = QTest::qWaitFor(done, 60000);
        try {
            const auto [files, returned_ms] = future.get();
            handover.append((double(returned_ms) - final_ms) / 1000.0);
            std::printf("round %d: %d file(s), %.3f s\n", round, int(files.size()), handover.last());
        } catch (const std::exception& error) {
            std::printf("round %d failed: %s\n", round, qPrintable(short_error(error)));
        }
    }

    // One `look` round trip, as the driver pays it on every poll.
    fixture.link().call(QStringLiteral("open_chat"));
    QList<double> looks;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        fixture.link().call(QStringLiteral("look"));
        looks.append(timer.nsecsElapsed() / 1e9);
    }
    driver.close();
    driver.shutdown();

    if (handover.isEmpty())
        return 1;
    const double floor_s = 2.0;
    std::printf("\nimage final -> generate returned (%d rounds): median %.3f s, min %.3f s, max %.3f s\n",
                int(handover.size()), median(handover), *std::min_element(handover.cbegin(), handover.cend()),
                *std::max_element(handover.cbegin(), handover.cend()));
    std::printf("settle floor (two unchanged looks 1 s apart): %.3f s; median / floor = %.2f\n", floor_s,
                median(handover) / floor_s);
    std::printf("look round trip: median %.1f ms\n", median(looks) * 1000);
    std::printf("goal: under 2.5 s -> %s\n", median(handover) < 2.5 ? "met" : "not met");
    return 0;
}
