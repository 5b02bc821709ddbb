// How soon the real Chrome helper, in headless Chromium, links again after the program starts, and what its
// looking for the program costs while the program is closed. Each round restarts the program's side (a new
// HelperLink on the program's port, as a new start of the program makes) and times "linked" from listening:
// - with the helper awake and looking for the program, a few seconds after the program quit;
// - the same after a long absence (Chromium holds back new WebSockets from a process once many failed);
// - with its service worker stopped first, as Chrome stops an idle worker;
// - and Chromium started, with the helper newly installed, while the program runs, timed from the start.
// Beside them, the reference measured in the same rounds: the link itself, from the helper's connection
// reaching the program to "linked" (a relay on the program's port, in front of the link, sees it arrive).
// While the program is closed, the processor time of the browser with the helper is paired with that of
// the same Chromium with an empty extension instead, over the same seconds, and given per hour.
#include "bench_browser.h"
#include "bench_stats.h"

#include "browser_fixture.h"
#include "orlinth/link/helper_files.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace orlinth;
using bench::median;
using bench::UNTHROTTLED_CHROMIUM;
using namespace orlinth::testing;

namespace {

constexpr int LINK_WAIT_MS =
    45000; // beyond the longest wait after refusals (30 s), so that a slow link still shows as a figure

// The program's port, handed on byte for byte to a link listening on a port of its own; it notes when the
// first connection of a round arrives.
class Relay : public QObject {
public:
    Relay() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this]() { _accept(); });
    }

    bool listen(quint16 target) {
        m_target = target;
        m_first.invalidate();
        return m_server.listen(QHostAddress(QHostAddress::LocalHost), PORT);
    }
    void close() {
        m_server.close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
            socket->abort();
            socket->deleteLater();
        }
    }
    // When the first connection came, on the clock given to `listen`'s caller; invalid when none came.
    const QElapsedTimer& first() const { return m_first; }

private:
    void _accept() {
        while (QTcpSocket* in = m_server.nextPendingConnection()) {
            if (!m_first.isValid())
                m_first.start();
            in->setParent(this);
            auto* out = new QTcpSocket(this);
            out->connectToHost(QHostAddress(QHostAddress::LocalHost), m_target);
            QObject::connect(in, &QTcpSocket::readyRead, out, [in, out]() { out->write(in->readAll()); });
            QObject::connect(out, &QTcpSocket::readyRead, in, [in, out]() { in->write(out->readAll()); });
            QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
            QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        }
    }

    QTcpServer m_server;
    quint16 m_target = 0;
    QElapsedTimer m_first;
};

struct Round {
    double linked_ms =
        -1;              // from listening (or from Chromium's start) to "linked"; -1: not within LINK_WAIT_MS
    double link_ms = -1; // from the helper's first connection of the round to "linked"
};

// A start of the program's side: a new link behind the relay, then the time until it is linked.
class ProgramSide {
public:
    explicit ProgramSide(BrowserFixture& fixture) : m_fixture(fixture) {}

    // False when the program's port is taken.
    bool start() {
        m_link = std::make_unique<HelperLink>(BrowserFixture::hello(), m_fixture.key(), 0, HELPER_ID,
                                              helper_version(m_fixture.helper_dir()).value_or(QString()));
        m_link->listen();
        m_clock.start();
        m_relay = std::make_unique<Relay>();
        return m_relay->listen(m_link->port());
    }
    // Waits for "linked" and times it from `start`.
    Round wait_linked() {
        Round round;
        if (!QTest::qWaitFor([this]() { return m_link->linked(); }, LINK_WAIT_MS))
            return round;
        round.linked_ms = double(m_clock.nsecsElapsed()) / 1e6;
        if (m_relay->first().isValid())
            round.link_ms = double(m_relay->first().nsecsElapsed()) / 1e6;
        return round;
    }
    // The program quits: the link says goodbye and the port closes.
    void quit() {
        if (m_link)
            m_link->close();
        if (m_relay)
            m_relay->close();
        m_link.reset();
        m_relay.reset();
        QCoreApplication::processEvents();
    }
    bool linked() const { return m_link && m_link->linked(); }

private:
    BrowserFixture& m_fixture;
    std::unique_ptr<HelperLink> m_link;
    std::unique_ptr<Relay> m_relay;
    QElapsedTimer m_clock;
};

void wait_ms(int ms) {
    QTest::qWait(ms);
}

// Processor time (ms) of a browser's processes, from /proc: the root and everything below it, and apart
// the extensions' process, where the helper's worker runs.
struct BrowserCpu {
    double all = 0;
    double extensions = 0;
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
        sum.all += it.value();
        if (read_file(QStringLiteral("/proc/%1/cmdline").arg(it.key())).contains("--extension-process"))
            sum.extensions += it.value();
    }
    return sum;
}

// One state's line: its median beside the reference of the same rounds.
void print_rounds(const char* what, const std::vector<Round>& rounds) {
    std::vector<double> linked, link;
    int missed = 0;
    for (const Round& round : rounds) {
        if (round.linked_ms < 0) {
            ++missed;
            continue;
        }
        linked.push_back(round.linked_ms);
        if (round.link_ms >= 0)
            link.push_back(round.link_ms);
    }
    std::printf("  %-42s %6.0f ms (max %5.0f)   the link itself %4.0f ms   %zu round%s", what, median(linked),
                linked.empty() ? 0.0 : *std::max_element(linked.begin(), linked.end()), median(link),
                linked.size(), linked.size() == 1 ? "" : "s");
    if (missed)
        std::printf(", %d not linked within %d s", missed, LINK_WAIT_MS / 1000);
    std::printf("\n");
}

// A waiting time before the program starts again that falls anywhere in the helper's 2 s of retrying.
int some_ms_between(int from, int to) {
    return from + int(QRandomGenerator::global()->bounded(to - from));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The helper's own relinking is timed, not Chrome's holding back of a tab in the background.
    BrowserFixture fixture({.expected_version = {},
                            .ping_ms = PING_S * 1000,
                            .page_options = {},
                            .link = false,
                            .with_key = true,
                            .browser_flags = UNTHROTTLED_CHROMIUM});
    if (!fixture.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(fixture.error()));
        return 1;
    }
    Chromium& browser = fixture.browser();
    // The browser without the helper starts now, so that both have long settled when their idle cost is
    // taken.
    QTemporaryDir empty_extension;
    write_file(empty_extension.filePath(QStringLiteral("manifest.json")),
               R"({"manifest_version": 3, "name": "Empty", "version": "1.0"})");
    Chromium bare;
    QString error;
    if (!bare.start(empty_extension.path(), fixture.site().host_rules(), fixture.site().certificate_spki(),
                    &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ProgramSide program(fixture);
    if (!program.start()) {
        std::fprintf(stderr, "Port %d is taken; run this under flock /tmp/orlinth-47816.lock\n", PORT);
        return 1;
    }
    if (program.wait_linked().linked_ms < 0) {
        std::fprintf(stderr, "the helper didn't link at all\n");
        return 1;
    }
    std::printf(
        "From the program's start to \"linked\", median of each state's rounds (goal: about 2 s), beside\n"
        "the reference of the same rounds, the link itself: from the helper's connection reaching the "
        "program to \"linked\":\n");

    constexpr int ROUNDS = 5;
    std::vector<Round> awake, asleep;
    for (int round = 0; round < ROUNDS; ++round) {
        program.quit();
        wait_ms(some_ms_between(3000, 5000));
        [[maybe_unused]] const bool listening = program.start();
        awake.push_back(program.wait_linked());
    }
    print_rounds("helper awake, program quit 3-5 s before", awake);

    for (int round = 0; round < ROUNDS; ++round) {
        program.quit();
        wait_ms(some_ms_between(2500, 3500));
        if (!browser.stop_service_workers()) {
            std::fprintf(stderr, "the helper's service worker didn't stop\n");
            return 1;
        }
        wait_ms(some_ms_between(0, 2000));
        [[maybe_unused]] const bool listening = program.start();
        asleep.push_back(program.wait_linked());
    }
    print_rounds("service worker stopped first", asleep);

    // A long absence, with the helper's processor time paired against the Chromium without it.
    program.quit();
    wait_ms(3000);
    constexpr int ABSENT_S = 50;
    const BrowserCpu helper_from = browser_cpu(browser.pid());
    const BrowserCpu bare_from = browser_cpu(bare.pid());
    QElapsedTimer absent;
    absent.start();
    wait_ms(ABSENT_S * 1000);
    const BrowserCpu helper_to = browser_cpu(browser.pid());
    const BrowserCpu bare_to = browser_cpu(bare.pid());
    const double helper_cpu = helper_to.all - helper_from.all;
    const double bare_cpu = bare_to.all - bare_from.all;
    const double worker_cpu = helper_to.extensions - helper_from.extensions;
    const double hours = double(absent.elapsed()) / 3.6e6;
    bare.stop();
    [[maybe_unused]] const bool listening = program.start();
    print_rounds("helper awake, program quit 53 s before", {program.wait_linked()});
    program.quit();
    browser.stop();

    // Chromium starts while the program runs, each time with a new profile, so the helper is new to it too.
    std::vector<Round> started;
    std::vector<double> browser_up, worker_up;
    for (int round = 0; round < 3; ++round) {
        Chromium fresh;
        [[maybe_unused]] const bool listening_again = program.start();
        QElapsedTimer since_start;
        since_start.start();
        if (!fresh.start(fixture.helper_dir(), fixture.site().host_rules(), fixture.site().certificate_spki(),
                         &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        browser_up.push_back(double(since_start.nsecsElapsed()) / 1e6);
        if (QTest::qWaitFor([&fresh]() { return !fresh.service_worker_target().isEmpty(); }, LINK_WAIT_MS))
            worker_up.push_back(double(since_start.nsecsElapsed()) / 1e6);
        Round timed = program.wait_linked();
        if (timed.linked_ms >= 0)
            timed.linked_ms = double(since_start.nsecsElapsed()) / 1e6;
        started.push_back(timed);
        program.quit();
    }
    print_rounds("Chromium started, timed from its start", started);
    std::printf("  %-42s %6.0f ms   Chromium's own start, to its DevTools endpoint\n", "",
                median(browser_up));
    std::printf("  %-42s %6.0f ms   Chromium's own start, to the helper's worker running\n", "",
                median(worker_up));

    std::printf("\nWhile the program is closed (%d s, the same seconds for both), browser processor time:\n",
                ABSENT_S);
    std::printf("  Chromium with the helper looking for the program   %7.0f ms an hour\n",
                helper_cpu / hours);
    std::printf("  the same Chromium with an empty extension instead  %7.0f ms an hour\n", bare_cpu / hours);
    std::printf(
        "  the helper's part, the difference: %.0f ms an hour (%.3f%% of one core); its worker's own process "
        "%.0f ms\n",
        (helper_cpu - bare_cpu) / hours, 100.0 * (helper_cpu - bare_cpu) / (hours * 3.6e6),
        worker_cpu / hours);
    return 0;
}
