// How soon the driver hands over an image once ChatGPT has finished it: the real driver with its own poll
// of one second, the Chrome helper in a headless Chromium and the stand-in Images page. Each round sends a
// prompt whose image the page holds back; a fixed delay after the prompt is on the page, the image is put
// in place and the page's clock noted. The figure is the time from then to `generate` returning its file.
// The settle rule's floor (two unchanged looks one second apart after the first look that shows the image)
// is printed beside it, with a `look` round trip measured in the same run.
//
// Then a prompt's whole cycle as a batch runs it: the pause between prompts (the setting's default), then
// `generate` of a prompt the stand-in answers in a fixed time, against its floor: that pause, the page's
// answer time as the page itself measured it (from the prompt's arrival to the answer on the page, which a
// browser running the page's timers late would lengthen) and the settle rule's two seconds. What lies above
// the floor is the driver's own: the fresh chat, the looks for the page to be ready and for the prompt to
// be taken, the download.
#include "bench_browser.h"
#include "bench_stats.h"

#include "browser_fixture.h"

#include "orlinth/base/event.h"
#include "orlinth/chatgpt/chatgpt.h"
#include "orlinth/shell/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

using namespace orlinth;
using bench::median;
using bench::UNTHROTTLED_CHROMIUM;
using namespace orlinth::testing;

namespace {

constexpr int ROUNDS = 8;
// From the prompt on the page to the finished image: a fixed delay, moved on by an eighth of a second each
// round so that the image lands at every point of the driver's one-second poll.
constexpr int DELAY_MS = 1300;
// A prompt's cycle: rounds, and the stand-in's answer time (its page option delay=N), moved on by a part of
// the looks' quarter second each round: an answer comes at any point between two looks, and one fixed time
// would land at the same point each round, a lucky or an unlucky one.
constexpr int CYCLES = 6;
constexpr int ANSWER_MS = 300;
constexpr int ANSWER_STEP_MS = 250 / CYCLES;
constexpr double SETTLE_S = 2.0;

// Finishes the held-back answer as the stand-in page itself would, and returns the page's clock.
QString finish_answer(int round) {
    return QStringLiteral(
               "(() => { document.querySelector('[data-testid=\"image-gen-loading-game-board\"]').remove();"
               " const reply = element('div', {'data-message-author-role': 'assistant'});"
               " reply.append(element('img', {alt: 'Generated image: bench', src: '/img/bench-%1.png'}));"
               " thread.append(reply); working = false; renderControls(); return Date.now(); })()")
        .arg(round);
}

// The link as the driver sees it, noting when each call began and ended and what each look saw, so that a
// prompt's time can be told out by step.
class NotedCalls : public HelperCalls {
public:
    explicit NotedCalls(HelperCalls& link) : m_link(link) { m_clock.start(); }

    struct Noted {
        QString cmd;
        double from_s = 0;
        double to_s = 0;
        bool taken = false; // a look that shows the prompt taken
    };

    Json call(const QString& cmd, const Json& args, std::optional<double> timeout_s) override {
        Noted noted{cmd, double(m_clock.nsecsElapsed()) / 1e9, 0, false};
        Json result = m_link.call(cmd, args, timeout_s);
        noted.to_s = double(m_clock.nsecsElapsed()) / 1e9;
        if (cmd == u"look" && result.is_object())
            noted.taken = result.value("user_count", 0) > 0 || result.value("generating", false);
        const std::lock_guard lock(m_mutex);
        m_noted.append(noted);
        return result;
    }
    void cancel_calls() override { m_link.cancel_calls(); }
    QStringList take_events() override { return m_link.take_events(); }

    QList<Noted> take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_noted, {});
    }

private:
    HelperCalls& m_link;
    QElapsedTimer m_clock;
    std::mutex m_mutex;
    QList<Noted> m_noted;
};

// One prompt's steps, in seconds: the fresh chat, the page getting ready, the prompt going in and being
// taken, the wait for the settled result, the download.
struct Steps {
    double open_chat = 0, ready = 0, send = 0, taken = 0, result = 0, fetch = 0;
};

Steps steps_of(const QList<NotedCalls::Noted>& calls) {
    Steps steps;
    double open_end = 0, send_start = 0, send_end = 0, taken_at = 0, fetch_start = 0, end = 0;
    for (const auto& call : calls) {
        if (call.cmd == u"open_chat") {
            steps.open_chat = call.to_s - call.from_s;
            open_end = call.to_s;
        } else if (call.cmd == u"send") {
            send_start = call.from_s;
            send_end = call.to_s;
        } else if (call.cmd == u"look" && send_end > 0 && taken_at == 0 && call.taken) {
            taken_at = call.to_s;
        } else if (call.cmd == u"fetch" && fetch_start == 0) {
            fetch_start = call.from_s;
        }
        end = call.to_s;
    }
    steps.ready = send_start - open_end;
    steps.send = send_end - send_start;
    steps.taken = taken_at - send_end;
    steps.result = fetch_start - taken_at;
    steps.fetch = end - fetch_start;
    return steps;
}

// The end of a piece of work on another thread, waited for with the main thread's own event loop, as the
// program runs it. The driver's calls to the link are carried by the main thread, and a wait that sleeps
// between passes of the loop (QTest::qWaitFor sleeps 10 ms at a time) would hold up each of them by as much.
class Finished {
public:
    void mark() {
        m_done = true;
        QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }

    void wait(int timeout_ms) {
        QTimer::singleShot(timeout_ms, &m_loop, &QEventLoop::quit);
        QElapsedTimer waited;
        waited.start();
        // A quit handled by some other pass of the loop before this one runs is lost; the flag is not.
        while (!m_done && waited.elapsed() < timeout_ms)
            m_loop.exec();
    }

private:
    QEventLoop m_loop;
    std::atomic<bool> m_done = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    BrowserFixture fixture({.browser_flags = UNTHROTTLED_CHROMIUM});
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
        Finished finished;
        auto future = std::async(std::launch::async, [&driver, &cancel, &finished]() {
            const auto mark = qScopeGuard([&finished]() { finished.mark(); });
            const QStringList files =
                driver.generate(QStringLiteral("[stuck] A bench prompt"), 60, cancel).files;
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
        finished.wait(60000);
        try {
            const auto [files, returned_ms] = future.get();
            handover.append((double(returned_ms) - final_ms) / 1000.0);
            std::printf("round %d: %d file(s), %.3f s\n", round, int(files.size()), handover.last());
        } catch (const std::exception& error) {
            std::printf("round %d failed: %s\n", round, qPrintable(short_error(error)));
        }
    }

    // A prompt's cycle: the pause, then the prompt to its file, on the driver's worker thread.
    NotedCalls noted(fixture.link());
    ChatGPTDriver cycling(noted, logs.path());
    QList<double> generates;
    QList<double> cycles;
    QList<double> answers;      // the page's own measure, in s
    QList<double> cycle_ratios; // each cycle against its own floor
    QList<double> generate_ratios;
    QList<Steps> steps;
    for (int round = 1; round <= CYCLES; ++round) {
        fixture.site().set_page_options(
            {QStringLiteral("delay=%1").arg(ANSWER_MS + (round - 1) * ANSWER_STEP_MS)});
        Finished finished;
        auto future = std::async(std::launch::async, [&cycling, &cancel, &finished]() {
            const auto mark = qScopeGuard([&finished]() { finished.mark(); });
            QElapsedTimer cycle;
            cycle.start();
            std::this_thread::sleep_for(std::chrono::seconds(DEFAULT_PAUSE_SECONDS));
            QElapsedTimer generating;
            generating.start();
            const QStringList files = cycling.generate(QStringLiteral("A bench prompt"), 60, cancel).files;
            return std::make_tuple(files.size(), generating.nsecsElapsed() / 1e9, cycle.nsecsElapsed() / 1e9);
        });
        finished.wait(90000);
        try {
            const auto [files, generate_s, cycle_s] = future.get();
            const QString page = fixture.browser().page_target(fixture.site().images_url());
            const double answer_s =
                fixture.browser().evaluate(page, QStringLiteral("lastAnswerMs")).toDouble() / 1000;
            generates.append(generate_s);
            cycles.append(cycle_s);
            answers.append(answer_s);
            generate_ratios.append(generate_s / (answer_s + SETTLE_S));
            cycle_ratios.append(cycle_s / (DEFAULT_PAUSE_SECONDS + answer_s + SETTLE_S));
            steps.append(steps_of(noted.take()));
            std::printf("cycle %d: %d file(s), generate %.3f s, cycle %.3f s, the page's answer %.3f s\n",
                        round, int(files), generate_s, cycle_s, answer_s);
        } catch (const std::exception& error) {
            std::printf("cycle %d failed: %s\n", round, qPrintable(short_error(error)));
        }
    }
    fixture.site().set_page_options({});
    cycling.close();
    cycling.shutdown();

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
    if (!cycles.isEmpty()) {
        const double answer_s = median(answers);
        const double generate_floor = answer_s + SETTLE_S;
        const double cycle_floor = DEFAULT_PAUSE_SECONDS + generate_floor;
        std::printf(
            "\na prompt's cycle (%d rounds; the page is asked to answer in %.3f to %.3f s, and took a "
            "median %.3f s by its own clock):\n",
            int(cycles.size()), ANSWER_MS / 1000.0, (ANSWER_MS + (CYCLES - 1) * ANSWER_STEP_MS) / 1000.0,
            answer_s);
        std::printf("  generate, prompt to file: median %.3f s;  floor (the page's answer + the settle "
                    "%.1f s) median %.3f s;  generate / its floor, cycle by cycle = %.3f\n",
                    median(generates), SETTLE_S, generate_floor, median(generate_ratios));
        std::printf("  cycle, pause + generate: median %.3f s;  floor (the pause %d s + the page's answer "
                    "+ the settle %.1f s) median %.3f s;  cycle / its floor, cycle by cycle = %.3f  "
                    "(goal <= 1.05)\n",
                    median(cycles), DEFAULT_PAUSE_SECONDS, SETTLE_S, cycle_floor, median(cycle_ratios));
        const auto step = [&steps](double Steps::*field) {
            QList<double> values;
            for (const Steps& one : steps)
                values.append(one.*field);
            return median(values);
        };
        std::printf(
            "  generate's steps (medians, s): fresh chat %.3f, page ready %.3f, send %.3f, prompt taken "
            "%.3f, result settled %.3f (its floor: the answer + the settle, %.3f), download %.3f\n",
            step(&Steps::open_chat), step(&Steps::ready), step(&Steps::send), step(&Steps::taken),
            step(&Steps::result), generate_floor, step(&Steps::fetch));
    }
    return 0;
}
