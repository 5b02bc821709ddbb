// Round trips through the real Chrome helper in headless Chromium, on the stand-in ChatGPT site:
// - `look` (the driver's poll) beside a `ping` as the link's own baseline;
// - `fetch` of an 8.4 MB PNG that the page shows, request to decoded bytes on the worker thread, beside
//   the send-alone floor measured in the same run, round by round: the same browser sending the same
//   finished 11 MB reply to a bare receiver that only takes the bytes; and, for scale, beside the browser
//   downloading the image again, making it Base64 and sending it (the way the helper once went);
// - the program's reading of the reply, part by part, each beside a plain copy of as many bytes;
// - per fetch: the time from the main thread taking the reply's last bytes to the worker holding the
//   decoded bytes, and the main thread's longest stall while the image arrives;
// - Qt's assembly of a large text message against reading its frames into a buffer reserved up front;
// - reading a 28 MiB message of many small members (the shape that costs an order-keeping reader the
//   square of its members), and one of as many members as the link reads, against reading the 11 MB fetch
//   reply, in the same run;
// - what the looks cost the browser while ChatGPT visibly works for 30 s.
// Calls come from a worker thread, as the driver makes them.
#include "bench_browser.h"
#include "bench_stats.h"

#include "browser_fixture.h"
#include "orlinth/base/base64.h"
#include "orlinth/link/reply_payload.h"
#include "support/test_files.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace orlinth;
using bench::median;
using bench::percentile;
using bench::UNTHROTTLED_CHROMIUM;
using namespace orlinth::testing;

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Processor time of the calling thread, in ms.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double lowest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double highest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// "median 612 ms (min 590, p25 600, p75 640, max 700)"
void print_spread(const char* what, const std::vector<double>& ms) {
    std::printf("  %-44s median %6.0f ms  (min %4.0f, p25 %4.0f, p75 %4.0f, max %4.0f; %zu rounds)\n", what,
                median(ms), lowest(ms), percentile(ms, 0.25), percentile(ms, 0.75), highest(ms), ms.size());
}

// Noise barely compresses, so the PNG is about as large as its pixels: 1672 x 1254 x 4 bytes ≈ 8.4 MB.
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

// The application, timing every event the main thread handles: its longest stall while watched, and
// when it began handling each burst of socket data (an image's reply completes inside one of them).
class TimedApp : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const auto start = Clock::now();
        if (event->type() == QEvent::SockAct) {
            const std::lock_guard lock(m_mutex);
            m_socket_events.push_back(start);
            if (m_socket_events.size() > 4096)
                m_socket_events.erase(m_socket_events.begin(), m_socket_events.begin() + 2048);
        }
        const bool handled = QCoreApplication::notify(receiver, event);
        if (m_watching.load()) {
            const double took = ms_between(start, Clock::now());
            const std::lock_guard lock(m_mutex);
            m_longest = std::max(m_longest, took);
        }
        return handled;
    }

    void watch() {
        const std::lock_guard lock(m_mutex);
        m_longest = 0;
        m_watching = true;
    }
    // The longest single event since `watch`.
    double unwatch() {
        m_watching = false;
        const std::lock_guard lock(m_mutex);
        return m_longest;
    }
    // When the main thread began handling the last burst of socket data that began before `moment`.
    Clock::time_point socket_event_before(Clock::time_point moment) {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_socket_events.rbegin(); it != m_socket_events.rend(); ++it)
            if (*it <= moment)
                return *it;
        return moment;
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_socket_events;
    std::atomic<bool> m_watching{false};
    double m_longest = 0;
};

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

std::vector<double> time_calls(HelperLink& link, const QString& cmd, const Json& args, int rounds) {
    std::vector<double> ms;
    on_worker([&]() {
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            link.call(cmd, args);
            ms.push_back(ms_between(start, Clock::now()));
        }
    });
    return ms;
}

// A receiver that only takes the bytes, and the helper's service worker talking to it from a second
// WebSocket of its own: on "send" it sends a reply of the image prepared beforehand, on "fetch" it fetches
// the image, makes it Base64 and sends that, and on "send bytes" it sends the image's bytes as they are, as
// one binary message (not what the link speaks: for scale, what the text of the reply costs).
class BareReceiver {
public:
    enum class Mode { Messages, ReservedFrames };

    bool start(Chromium& browser, const QString& src) {
        m_server.setMaxPendingConnections(1);
        if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this]() {
            m_socket = m_server.nextPendingConnection();
            m_socket->setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
            m_socket->setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
            QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket,
                             [this](const QString& text) {
                                 if (m_mode == Mode::Messages)
                                     took(text.size());
                             });
            QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket,
                             [this](const QByteArray& bytes) { took(bytes.size()); });
            QObject::connect(m_socket, &QWebSocket::textFrameReceived, m_socket,
                             [this](const QString& frame, bool last) {
                                 if (m_mode != Mode::ReservedFrames)
                                     return;
                                 m_frames.append(frame);
                                 if (last) {
                                     took(m_frames.size());
                                     m_frames.clear();
                                     m_frames.reserve(m_reserve);
                                 }
                             });
        });
        const QString worker = browser.service_worker_target();
        const QString script = QStringLiteral(R"((() => {
  const base64 = (bytes) => {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  };
  const reply = (bytes) => '{"id":1,"ok":true,"result":{"data":"' + base64(bytes) + '","size":' + bytes.length + '}}';
  const image = async () => new Uint8Array(await (await fetch('%2', {credentials: 'include', cache: 'no-store'})).arrayBuffer());
  const ws = new WebSocket('ws://127.0.0.1:%1');
  let prepared = '';
  let bytes = null;
  ws.onmessage = async (message) => {
    if (message.data === 'prepare') { bytes = await image(); prepared = reply(bytes); ws.send('prepared'); }
    else if (message.data === 'send bytes') ws.send(bytes);
    else if (message.data === 'send') ws.send(prepared);
    else if (message.data === 'fetch') ws.send(reply(await image()));
  };
  return 'started';
})())")
                                   .arg(m_server.serverPort())
                                   .arg(src);
        if (browser.evaluate(worker, script).toString() != QStringLiteral("started"))
            return false;
        if (!QTest::qWaitFor([this]() { return m_socket != nullptr; }, 10000))
            return false;
        m_socket->sendTextMessage(QStringLiteral("prepare"));
        return QTest::qWaitFor([this]() { return m_last_size == 8; }, 30000); // "prepared"
    }

    void set_mode(Mode mode, qsizetype reserve) {
        m_mode = mode;
        m_reserve = reserve;
        m_frames.clear();
        if (mode == Mode::ReservedFrames)
            m_frames.reserve(reserve);
    }

    struct Round {
        double ms = 0;      // from asking to having the whole message
        double cpu_ms = 0;  // the main thread's processor time meanwhile
        qsizetype size = 0; // characters taken (bytes, for a binary message)
    };

    // Asks for one message ("send", "fetch" or "send bytes") and waits for it with a plain event loop.
    Round ask(const QString& what) {
        QEventLoop loop;
        m_done = [&loop]() { loop.quit(); };
        const double cpu = thread_cpu_ms();
        const auto start = Clock::now();
        m_socket->sendTextMessage(what);
        loop.exec();
        m_done = nullptr;
        return {ms_between(start, m_taken_at), thread_cpu_ms() - cpu, m_last_size};
    }

private:
    void took(qsizetype size) {
        m_taken_at = Clock::now();
        m_last_size = size;
        if (m_done)
            m_done();
    }

    QWebSocketServer m_server{QStringLiteral("bare"), QWebSocketServer::NonSecureMode};
    QWebSocket* m_socket = nullptr;
    Mode m_mode = Mode::Messages;
    qsizetype m_reserve = 0;
    QString m_frames;
    Clock::time_point m_taken_at;
    qsizetype m_last_size = 0;
    std::function<void()> m_done;
};

// Processor time (ms) of the browser's processes, by kind, from /proc.
struct BrowserCpu {
    double extension = 0; // the helper's service worker
    double pages = 0;     // the ChatGPT tab, where the helper's look runs
    double rest = 0;      // the browser process and its services
    double total() const { return extension + pages + rest; }
};

BrowserCpu browser_cpu(qint64 root) {
    const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
    QHash<qint64, qint64> parent;
    QHash<qint64, double> cpu;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        parent.insert(pid, fields[1].toLongLong());
        cpu.insert(pid, double(fields[11].toLongLong() + fields[12].toLongLong()) * tick_ms);
    }
    BrowserCpu sum;
    for (auto it = cpu.cbegin(); it != cpu.cend(); ++it) {
        qint64 up = it.key();
        while (up > 1 && up != root)
            up = parent.value(up, 0);
        if (up != root)
            continue;
        const QByteArray cmdline = read_file(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
        if (cmdline.contains("--extension-process"))
            sum.extension += it.value();
        else if (cmdline.contains("--type=renderer"))
            sum.pages += it.value();
        else
            sum.rest += it.value();
    }
    return sum;
}

double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The driver's former check, run before Qt's decoder.
bool old_strict_check(const std::string& text) {
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    return std::all_of(text.begin(), text.end() - std::ptrdiff_t(padding), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/';
    });
}

// Today's reading of a reply against the one before, on the very same text, in processor time: the main
// thread's part (parsing) and the worker's (checking and decoding).
void compare_reading(const QString& reply, const QByteArray& png) {
    std::vector<double> before_main, before_worker, now_main, now_worker;
    bool same = true;
    for (int i = 0; i < 5; ++i) {
        double t = thread_cpu_ms();
        Json whole = Json::parse(reply.toStdString(), nullptr, false);
        before_main.push_back(thread_cpu_ms() - t);
        t = thread_cpu_ms();
        const std::string& text = whole["result"]["data"].get_ref<const std::string&>();
        const auto old =
            old_strict_check(text)
                ? QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors)
                : QByteArray::FromBase64Result{};
        before_worker.push_back(thread_cpu_ms() - t);
        same = same && old && old.decoded == png;

        t = thread_cpu_ms();
        auto cut = cut_reply_payload(reply);
        Json rest = Json::parse(cut->rest.toStdString(), nullptr, false);
        rest["result"]["data"] = std::move(cut->data);
        now_main.push_back(thread_cpu_ms() - t);
        t = thread_cpu_ms();
        const auto decoded =
            decode_strict_base64(std::string_view(rest["result"]["data"].get_ref<const std::string&>()));
        now_worker.push_back(thread_cpu_ms() - t);
        same = same && decoded && *decoded == png;
    }
    std::printf("\nReading one reply, processor time (median of 5, same text):\n");
    std::printf(
        "  parse on the main thread:  whole message %6.1f ms  ->  payload cut out, rest parsed %5.1f ms\n",
        median(before_main), median(now_main));
    std::printf("  worker: strict check + Qt decode %6.1f ms  ->  one strict decoder %5.1f ms;  bytes %s\n",
                median(before_worker), median(now_worker), same ? "exact" : "DIFFER");

    // Each part beside a plain copy of its output's size into a fresh buffer, the most any reading of
    // those bytes could hope for (the scan also reads twice as many bytes as it writes: the reply is UTF-16).
    const std::string payload = cut_reply_payload(reply)->data;
    std::vector<double> scan, scan_copy;
    for (int i = 0; i < 9; ++i) {
        double t = thread_cpu_ms();
        const auto cut = cut_reply_payload(reply);
        scan.push_back(thread_cpu_ms() - t);
        t = thread_cpu_ms();
        std::string copy(payload.size(), '\0');
        std::memcpy(copy.data(), payload.data(), payload.size());
        scan_copy.push_back(thread_cpu_ms() - t);
        same = same && cut && cut->data == copy;
    }
    std::printf(
        "  payload scan %5.2f ms;  memcpy of its %.1f MB into a fresh buffer %5.2f ms;  scan / memcpy = "
        "%.2f\n",
        median(scan), double(payload.size()) / 1e6, median(scan_copy), median(scan) / median(scan_copy));
    using detail::Base64Kernel;
    const std::pair<Base64Kernel, const char*> kernels[] = {
        {Base64Kernel::Portable, "portable (groups of 4)"},
        {Base64Kernel::Ssse3, "SSSE3 (blocks of 16)"},
        {Base64Kernel::Avx2, "AVX2 (blocks of 32)"}};
    for (const auto& [kernel, name] : kernels) {
        if (!detail::base64_kernel_runs(kernel)) {
            std::printf("  strict decoder, %s: not on this processor\n", name);
            continue;
        }
        std::vector<double> decode, decode_copy;
        for (int i = 0; i < 9; ++i) {
            double t = thread_cpu_ms();
            const auto decoded = detail::decode_strict_base64(std::string_view(payload), kernel);
            decode.push_back(thread_cpu_ms() - t);
            t = thread_cpu_ms();
            QByteArray copy(png.size(), Qt::Uninitialized);
            std::memcpy(copy.data(), payload.data(), std::size_t(png.size()));
            decode_copy.push_back(thread_cpu_ms() - t);
            same = same && decoded && *decoded == png;
        }
        std::printf("  strict decoder, %-24s %5.2f ms;  memcpy of its %.1f MB of bytes into a fresh buffer "
                    "%5.2f ms;  decoder / memcpy = %.2f%s\n",
                    name, median(decode), double(png.size()) / 1e6, median(decode_copy),
                    median(decode) / median(decode_copy),
                    kernel == detail::fastest_base64_kernel() ? "  (the one used here)" : "");
    }
    std::printf("  bytes %s\n", same ? "exact" : "DIFFER");
}

// The link's reader on the widest message the socket takes, and on the widest it reads, against the fetch
// reply as the baseline.
void compare_wide_reading(const QString& fetch_reply) {
    const auto wide_message = [](qsizetype size) -> QString {
        QString wide;
        wide.reserve(size + 64);
        wide += QStringLiteral(R"({"id":1,"ok":true,"result":{)");
        for (qint64 member = 0; wide.size() < size;)
            wide += QStringLiteral(R"("m%1":0,)").arg(member++);
        return wide + QStringLiteral(R"("last":0}})");
    };
    const QString widest = wide_message(MAX_MESSAGE_BYTES - 64);
    const QString widest_read = wide_message(99'000 * 10); // just under the link's bound on values
    std::vector<double> widest_ms;
    std::vector<double> widest_read_ms;
    std::vector<double> fetch_ms;
    bool as_expected = true;
    for (int round = 0; round < 3; ++round) {
        double t = thread_cpu_ms();
        as_expected =
            as_expected && detail::_read_message(widest).kind == detail::HelperMessage::Kind::Unreadable;
        widest_ms.push_back(thread_cpu_ms() - t);
        t = thread_cpu_ms();
        as_expected =
            as_expected && detail::_read_message(widest_read).kind == detail::HelperMessage::Kind::Reply;
        widest_read_ms.push_back(thread_cpu_ms() - t);
        t = thread_cpu_ms();
        as_expected =
            as_expected && detail::_read_message(fetch_reply).kind == detail::HelperMessage::Kind::Reply;
        fetch_ms.push_back(thread_cpu_ms() - t);
    }
    std::printf("\nReading wide messages on the main thread (processor time, median of 3)%s:\n",
                as_expected ? "" : "  (NOT AS EXPECTED)");
    std::printf("  %.1f MB, one member after another (refused): %7.1f ms;  %.1f MB just under the bound on "
                "values (read): %7.1f ms\n",
                double(widest.size()) / 1e6, median(widest_ms), double(widest_read.size()) / 1e6,
                median(widest_read_ms));
    std::printf(
        "  baseline, the %.1f MB fetch reply: %6.1f ms;  widest refused / fetch reply = %.1f;  widest "
        "read / fetch reply = %.1f\n",
        double(fetch_reply.size()) / 1e6, median(fetch_ms), median(widest_ms) / median(fetch_ms),
        median(widest_read_ms) / median(fetch_ms));
    std::printf("  (goal: any message read or refused within 1 s on the main thread)\n");
}

} // namespace

int main(int argc, char* argv[]) {
    TimedApp app(argc, argv);
    // The real keep-alive period: a large image keeps the socket busy for longer than the tests' short one.
    // The link's own costs are timed, not Chrome's holding back of a tab in the background.
    BrowserFixture fixture({.expected_version = {},
                            .ping_ms = PING_S * 1000,
                            .page_options = {},
                            .link = true,
                            .browser_flags = UNTHROTTLED_CHROMIUM});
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

        BareReceiver bare;
        if (!bare.start(fixture.browser(), QString::fromStdString(src))) {
            std::fprintf(stderr, "the bare receiver got nothing from the browser\n");
            return 1;
        }

        // Rounds in turn, so that a change in the machine's load falls on all three alike.
        constexpr int ROUNDS = 9;
        std::vector<double> fetches, floors, binaries, browser_parts, arrivals, stalls, ratios,
            browser_ratios, binary_ratios;
        std::vector<double> message_cpu, frames_cpu;
        qsizetype message_chars = 0;
        bool exact = true;
        for (int round = 0; round < ROUNDS + 1; ++round) { // the first round warms up
            bare.set_mode(BareReceiver::Mode::Messages, 0);
            const auto floor = bare.ask(QStringLiteral("send"));
            const auto binary = bare.ask(QStringLiteral("send bytes"));
            const auto browser_part = bare.ask(QStringLiteral("fetch"));
            message_chars = floor.size;
            bare.set_mode(BareReceiver::Mode::ReservedFrames, floor.size);
            const auto framed = bare.ask(QStringLiteral("send"));

            Clock::time_point start, returned, decoded_at;
            bool good = false;
            app.watch();
            on_worker([&]() {
                start = Clock::now();
                const Json result = link.call(QStringLiteral("fetch"), Json{{"src", src}});
                returned = Clock::now();
                const auto bytes =
                    decode_strict_base64(std::string_view(result["data"].get_ref<const std::string&>()));
                decoded_at = Clock::now();
                good = bytes && *bytes == png;
            });
            const double stall = app.unwatch();
            if (round == 0)
                continue;
            exact = exact && good;
            const double fetch = ms_between(start, decoded_at);
            fetches.push_back(fetch);
            floors.push_back(floor.ms);
            binaries.push_back(binary.ms);
            browser_parts.push_back(browser_part.ms);
            ratios.push_back(fetch / floor.ms);
            binary_ratios.push_back(binary.ms / floor.ms);
            browser_ratios.push_back(fetch / browser_part.ms);
            arrivals.push_back(ms_between(app.socket_event_before(returned), decoded_at));
            stalls.push_back(stall);
            message_cpu.push_back(floor.cpu_ms);
            frames_cpu.push_back(framed.cpu_ms);
        }
        std::printf("\nfetch of a %.1f MB PNG (%.1f MB of Base64 in the reply), in turn with its floor:\n",
                    double(png.size()) / 1e6, double(message_chars) / 1e6);
        print_spread("whole fetch, request to decoded bytes", fetches);
        print_spread("send-alone floor: browser sends the reply", floors);
        print_spread("browser downloads again, Base64s, sends", browser_parts);
        print_spread("browser sends the bytes as one binary msg", binaries);
        std::printf(
            "  whole fetch / send-alone floor (the browser sending the finished reply to a bare receiver): "
            "median %.2f, paired  (goal <= 1.3, stretch 1.2);  bytes %s\n",
            median(ratios), exact ? "exact" : "DIFFER");
        std::printf(
            "  whole fetch / download-again reference (the browser downloading the shown image a second "
            "time, Base64 and send, as the helper once did): median %.2f, paired\n",
            median(browser_ratios));
        std::printf("  goal: whole fetch under 700 ms median on an idle machine\n");
        std::printf("  the image's bytes as one binary message / the send-alone floor (the finished text "
                    "reply): median "
                    "%.2f, paired  (for scale: the link speaks text)\n",
                    median(binary_ratios));
        print_spread("main thread takes last bytes -> worker decoded", arrivals);
        std::printf("  (goal under 20 ms)\n");
        print_spread("main thread's longest stall during a fetch", stalls);

        std::printf("\nTaking an 11 MB text message on the main thread (processor time, median of %d):\n",
                    ROUNDS);
        std::printf(
            "  Qt's message assembly alone %6.1f ms;  with its frames also read into a buffer reserved "
            "up front %6.1f ms\n",
            median(message_cpu), median(frames_cpu));
        std::printf("  (Qt assembles every message from its frames either way; frames read beside it are "
                    "extra work)\n");

        // The same reply text as the helper sends, read the way before and the way now.
        {
            Json sample;
            on_worker([&]() { sample = link.call(QStringLiteral("fetch"), Json{{"src", src}}); });
            const QString reply = QStringLiteral(R"({"id":1,"ok":true,"result":{"data":")") +
                                  QString::fromStdString(sample["data"].get<std::string>()) +
                                  QStringLiteral(R"(","size":%1}})").arg(png.size());
            compare_reading(reply, png);
            compare_wide_reading(reply);
        }

        // A 30 s generation that never ends, once with the driver's looks (four a second while ChatGPT is
        // visibly working) and once left alone, on the browser's processor time.
        on_worker([&link]() {
            link.call(QStringLiteral("open_chat"));
            link.call(QStringLiteral("send"), Json{{"prompt", "a picture that takes its time [stuck]"}});
        });
        const qint64 browser_pid = fixture.browser().pid();
        constexpr int SECONDS = 30;
        int look_count = 0;
        const BrowserCpu looked_from = browser_cpu(browser_pid);
        const double program_from = process_cpu_ms();
        on_worker([&]() {
            const auto end = Clock::now() + std::chrono::seconds(SECONDS);
            auto next = Clock::now();
            while (Clock::now() < end) {
                link.call(QStringLiteral("look"));
                ++look_count;
                next += std::chrono::milliseconds(250);
                std::this_thread::sleep_until(next);
            }
        });
        const BrowserCpu looked_to = browser_cpu(browser_pid);
        const double program_looked = process_cpu_ms() - program_from;
        const BrowserCpu idle_from = browser_cpu(browser_pid);
        on_worker([&]() { std::this_thread::sleep_for(std::chrono::seconds(SECONDS)); });
        const BrowserCpu idle_to = browser_cpu(browser_pid);

        const double ext = looked_to.extension - looked_from.extension;
        const double pages = looked_to.pages - looked_from.pages;
        const double rest = looked_to.rest - looked_from.rest;
        const double idle_ext = idle_to.extension - idle_from.extension;
        const double idle_pages = idle_to.pages - idle_from.pages;
        const double idle_rest = idle_to.rest - idle_from.rest;
        const double helper = ext + pages;
        const double helper_idle = idle_ext + idle_pages;
        std::printf(
            "\nA %d s generation with %d looks (4 a second) against the same %d s without them, browser "
            "processor time:\n",
            SECONDS, look_count, SECONDS);
        std::printf(
            "  helper's service worker %6.0f ms (without looks %5.0f);  ChatGPT tab %6.0f ms (%5.0f);  "
            "browser and services %6.0f ms (%5.0f)\n",
            ext, idle_ext, pages, idle_pages, rest, idle_rest);
        std::printf("  the looks' share of the helper's processor time: %.0f%%  (%.0f of %.0f ms; %.2f ms a "
                    "look, %.1f%% of one core)\n",
                    helper > 0 ? 100.0 * (helper - helper_idle) / helper : 0.0, helper - helper_idle, helper,
                    (helper - helper_idle) / std::max(look_count, 1),
                    100.0 * (helper - helper_idle) / (SECONDS * 1e3));
        std::printf(
            "  the looks' share of the whole browser's processor time: %.0f%%;  this program meanwhile: "
            "%.0f ms\n",
            100.0 * ((helper + rest) - (helper_idle + idle_rest)) / std::max(helper + rest, 1.0),
            program_looked);
        std::printf("  (the stand-in page is far smaller than ChatGPT's, whose looks cost more)\n");
    } catch (const LinkError& error) {
        std::fprintf(stderr, "%s: %s\n", error.type_name(), qPrintable(error.text()));
        return 1;
    }
    return 0;
}
