// Round trips through the real Chrome helper in headless Chromium, on the stand-in Images page: `look`
// (the driver's poll) and `fetch` of a large PNG (request to decoded bytes). Calls come from a worker
// thread, as the driver makes them; a `ping` in the same run is the baseline of the link alone.
#include "browser_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Noise barely compresses, so the PNG is about as large as its pixels: 1672 x 1254 x 4 bytes ≈ 8 MB.
QByteArray large_png() {
    QImage image(1672, 1254, QImage::Format_ARGB32);
    QRandomGenerator random(5);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate();
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return png;
}

// Runs `work` on a worker thread while this thread runs a plain event loop, as the program's main thread
// does (QTest's waits poll every 10 ms, which would be measured too).
template <typename Work> void on_worker(Work work) {
    QEventLoop loop;
    std::thread worker([&work, &loop]() {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

std::vector<double> time_calls(HelperLink& link, const QString& cmd, const Json& args, int rounds,
                               const std::function<void(const Json&)>& use = {}) {
    std::vector<double> ms;
    on_worker([&]() {
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            const Json result = link.call(cmd, args);
            if (use)
                use(result);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    });
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The real keep-alive period: a large image keeps the socket busy for longer than the tests' short one.
    BrowserFixture fixture(
        {.expected_version = {}, .ping_ms = PING_S * 1000, .page_options = {}, .link = true});
    if (!fixture.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(fixture.error()));
        return 1;
    }
    HelperLink& link = fixture.link();
    if (!QTest::qWaitFor([&link]() { return link.linked(); }, 10000)) {
        std::fprintf(stderr, "the helper didn't link\n");
        return 1;
    }
    const QByteArray png = large_png();
    fixture.site().set_image(QStringLiteral("answer-1-1.png"), png);

    try {
        on_worker([&link]() {
            link.call(QStringLiteral("open_chat"));
            link.call(QStringLiteral("send"), Json{{"prompt", "a large noisy picture"}});
        });
        Json snap;
        on_worker([&]() {
            QElapsedTimer waited;
            waited.start();
            do {
                snap = link.call(QStringLiteral("look"));
            } while ((snap["images"].size() != 1 || snap["pending"] != false) && waited.elapsed() < 30000);
        });
        if (snap["images"].size() != 1) {
            std::fprintf(stderr, "no image came\n");
            return 1;
        }
        const std::string src = snap["images"][0].get<std::string>();

        time_calls(link, QStringLiteral("look"), Json::object(), 20); // warm up
        const auto pings = time_calls(link, QStringLiteral("ping"), Json::object(), 200);
        const auto looks = time_calls(link, QStringLiteral("look"), Json::object(), 200);
        std::printf(
            "look round trip (200 calls, worker thread): median %.2f ms, p90 %.2f ms  (target < 25 ms)\n",
            median(looks), percentile(looks, 0.9));
        std::printf("ping round trip baseline: median %.2f ms; look / ping = %.1f\n", median(pings),
                    median(looks) / median(pings));

        qsizetype decoded = 0;
        bool exact = true;
        const auto fetches =
            time_calls(link, QStringLiteral("fetch"), Json{{"src", src}}, 5, [&](const Json& result) {
                const QByteArray bytes = QByteArray::fromBase64(
                    QByteArray::fromRawData(result["data"].get_ref<const std::string&>().data(),
                                            qsizetype(result["data"].get_ref<const std::string&>().size())));
                decoded = bytes.size();
                exact = exact && bytes == png;
            });
        std::printf(
            "fetch of a %.1f MB PNG, request to decoded bytes (5 calls): median %.0f ms, worst %.0f ms  "
            "(target < 1000 ms); bytes %s\n",
            double(png.size()) / 1e6, median(fetches), *std::max_element(fetches.begin(), fetches.end()),
            exact && decoded == png.size() ? "exact" : "DIFFER");
        std::printf("fetch per MB: %.0f ms; fetch / look = %.0f\n",
                    median(fetches) / (double(png.size()) / 1e6), median(fetches) / median(looks));
    } catch (const LinkError& error) {
        std::fprintf(stderr, "%s: %s\n", error.type_name(), qPrintable(error.text()));
        return 1;
    }
    return 0;
}
