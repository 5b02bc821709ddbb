/*
 * Runs a Worker thread against scripted drivers and checks what it reports, in which order and on
 * which thread. A test writes a batch to a temporary folder, posts runs and checks from the main
 * thread, and spins the event loop until the results arrive. Each signal becomes one line of text,
 * so a whole run is compared as a list, while the fake driver keeps its own list of operations and
 * a message handler collects the log. Results are mostly read after shutdown, when the thread has
 * ended and both lists are complete. The last test swaps the fake for the real link and driver,
 * answered by a scripted WebSocket helper on the main thread.
 */
#include "orlinth/batch/batch.h"
#include "orlinth/chatgpt/chatgpt.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/link/link_key.h"
#include "orlinth/run/worker.h"

#include "support/enum_printing.h"
#include "support/fake_driver.h"
#include "support/linking_helper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <mutex>
#include <optional>

using namespace orlinth;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

QString describe(const Item& item) {
    return u"item %1 %2"_s.arg(item.number).arg(status_text(item.status));
}

// The stopped mark comes before the error text and each is added only when it applies, so a plain
// run reads "finished 2 saved" and a stopped one "finished 0 saved (stopped)".
QString describe(const RunResult& result) {
    QString text = u"finished "_s + result.summary();
    if (result.stopped)
        text += u" (stopped)"_s;
    if (!result.error.isEmpty())
        text += u" error: "_s + result.error;
    return text;
}

// `logged_in` has three states: an empty optional means the check could not tell and prints as
// "none". A result of nullopt, false and "x" reads "check none false: x".
QString describe(const CheckResult& result) {
    const QString logged_in = !result.logged_in ? u"none"_s : *result.logged_in ? u"true"_s : u"false"_s;
    return u"check %1 %2: %3"_s.arg(logged_in, result.prompt_box ? u"true"_s : u"false"_s, result.message);
}

// Keeps only the last part of the folder's path, since the temporary root differs on each run. A
// batch in "<root>/in order" with two fresh items reads "loaded in order: 1 waiting, 2 waiting".
QString describe(const QString& folder, const QList<Item>& items) {
    QStringList parts;
    for (const Item& item : items)
        parts.append(u"%1 %2"_s.arg(item.number).arg(status_text(item.status)));
    return u"loaded %1: %2"_s.arg(QFileInfo(folder).fileName(), parts.join(u", "_s));
}

// What the window would see of a worker: every signal as one line, in the order received on the main
// thread, beside the order in which the worker thread emitted them.
class Recorder : public QObject {
public:
    // Create it on the main thread before the worker starts, so that no signal is missed and the
    // recorder's own thread is the one signals should be delivered on.
    explicit Recorder(Worker& worker) {
        watch(worker, &Worker::item_changed, [](const Item& item) -> QString { return describe(item); });
        watch(worker, &Worker::status, [](const QString& text) -> QString { return u"status "_s + text; });
        watch(worker, &Worker::attention, [](const QString& reason, AttentionKind kind) {
            return u"attention %1 (%2)"_s.arg(reason, attention_kind_text(kind));
        });
        watch(worker, &Worker::paused, [](bool on) -> QString { return on ? u"paused"_s : u"going on"_s; });
        watch(worker, &Worker::batch_loaded, [](const QString& folder, const QList<Item>& items) -> QString {
            return describe(folder, items);
        });
        watch(worker, &Worker::run_finished,
              [](const RunResult& result) -> QString { return describe(result); });
        watch(worker, &Worker::check_finished,
              [](const CheckResult& result) -> QString { return describe(result); });

        // Connected after the watchers, and slots run in the order they were connected. By the
        // time `runs` or `checks` grows, the matching line is already in `received`, so a test
        // that waits for the size can compare the lines straight away.
        connect(&worker, &Worker::run_finished, this,
                [this](const RunResult& result) { runs.append(result); });
        connect(&worker, &Worker::check_finished, this,
                [this](const CheckResult& result) { checks.append(result); });
    }

    // Called on the main thread for each line received, after it was recorded; a test reacts from here.
    std::function<void(const QString& line)> on_line;

    // Filled by the queued slots on the recorder's own thread, the one the tests read from, so
    // these need no lock. `m_emitted` does, because the worker thread writes it.
    QStringList received;
    QList<RunResult> runs;
    QList<CheckResult> checks;
    // Stays true once a slot has run on a thread other than the recorder's, so a single wrong
    // delivery among many still shows at the end.
    bool off_main_thread = false;

    // Returns a copy taken under the lock, because the worker may be appending while the main
    // thread asks.
    QStringList emitted() const {
        const std::lock_guard lock(m_mutex);
        return m_emitted;
    }
    bool has(const QString& line) const { return received.contains(line); }
    bool has_prefix(const QString& prefix) const {
        return std::any_of(received.cbegin(), received.cend(),
                           [&prefix](const QString& line) { return line.startsWith(prefix); });
    }

private:
    // Connects the same signal twice. The first connection is queued, because the worker emits
    // from its own thread and the recorder lives on the main one; the second is direct and runs
    // inside the emit. Comparing the two lists shows whether delivery kept the order.
    // `describe_args` is copied into both lambdas and may run on both threads at once, so it must
    // not hold shared state.
    template <class... Args, class Describe>
    void watch(Worker& worker, void (Worker::*signal)(Args...), Describe describe_args) {
        connect(&worker, signal, this, [this, describe_args](Args... args) {
            if (QThread::currentThread() != thread())
                off_main_thread = true;
            // The line is stored before `on_line` runs, so a reaction that presses Stop or Resume
            // already finds it recorded.
            received.append(describe_args(args...));
            if (on_line)
                on_line(received.constLast());
        });
        connect(
            &worker, signal, this,
            [this, describe_args](Args... args) {
                // Runs on the emitting thread, at the moment of the emit, while a test may be
                // reading the list.
                const std::lock_guard lock(m_mutex);
                m_emitted.append(describe_args(args...));
            },
            Qt::DirectConnection);
    }

    mutable std::mutex m_mutex;
    QStringList m_emitted;
};

// Every log entry while the test runs, passed on to Qt Test's own handler.
class LogCapture {
public:
    struct Entry {
        QtMsgType type;
        QString category;
        QString message;
    };

    // The instance is set before the handler goes in, because `handle` uses it without a null
    // check and another thread may log at any moment. `uninstall` goes the other way round for the
    // same reason: handler out first, then the pointer cleared.
    void install() {
        s_instance = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    void uninstall() {
        qInstallMessageHandler(m_previous);
        s_instance = nullptr;
    }
    void clear() {
        const std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    // Matches type and category exactly and keeps the order of logging, so a test can compare the
    // whole list and notice an extra entry as well as a missing one.
    QStringList messages(QtMsgType type, const QString& category) const {
        const std::lock_guard lock(m_mutex);
        QStringList found;
        for (const Entry& entry : m_entries)
            if (entry.type == type && entry.category == category)
                found.append(entry.message);
        return found;
    }

private:
    // Qt takes a plain function pointer here, which can't carry an object; hence the static
    // function and `s_instance`. It is called on whichever thread logs.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LogCapture* const self = s_instance;
        {
            // The lock covers only the append. The previous handler runs after it is released, so
            // a slow handler doesn't hold up other threads that log, and one that logs itself
            // doesn't deadlock on this mutex.
            const std::lock_guard lock(self->m_mutex);
            self->m_entries.append({type, QString::fromUtf8(context.category), message});
        }
        self->m_previous(type, context, message);
    }

    // One slot for the whole process, so only one capture can be installed at a time.
    static inline LogCapture* s_instance = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QList<Entry> m_entries;
};

const QString WORKER_LOG = u"orlinth.worker"_s;

// A gate that a scripted step waits at until the test opens it. The worker must never be left waiting at
// a closed gate, so the holder opens it when it goes out of scope, before the worker is shut down.
class Gate {
public:
    // The event is shared, not owned by the gate alone: each waiter keeps its own reference, so a
    // step still stored in the driver's script stays valid after the gate is gone.
    Gate() : m_event(std::make_shared<Event>()) {}
    ~Gate() { open(); }
    void open() { m_event->set(); }
    // For a step: true when the gate was opened within `timeout_s`.
    std::function<bool(double timeout_s)> waiter() const {
        // The time limit lets a step go on by itself if the test never opens the gate. The result
        // tells the two cases apart.
        return [event = m_event](double timeout_s) { return event->wait(timeout_s); };
    }

private:
    std::shared_ptr<Event> m_event;
};

// What the worker reports while held before the first of two items: nothing saved yet, both still
// to do.
const QString PAUSED_0_OF_2 = u"status Paused · 0 saved, 2 left"_s;

// A scripted Chrome helper: a WebSocket client on loopback that links as the real helper does and answers
// the driver's commands for a page that is signed in, takes the prompt and shows one new image, or, with
// `keep_working`, never finishes.
class ScriptedHelper : public QObject {
public:
    explicit ScriptedHelper(QString version) : m_version(std::move(version)) {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &ScriptedHelper::on_text);
    }

    // Makes a new nonce for each connection and keeps it, because the answer to "hello" must be
    // computed from the same nonce that went out in the URL.
    void open(quint16 port) {
        m_nonce = new_nonce();
        m_socket.open(helper_url(port, m_nonce));
    }
    void close() { m_socket.close(); }

    // Read at each "look", so a test can flip it between two runs on the same connection.
    bool keep_working = false;
    QStringList commands;
    // A command is added only after its reply was handed to the socket. Waiting for the last entry
    // therefore tells how far the driver has come, with nothing left unanswered before it.
    QStringList answered;

private:
    // Answers each request with one reply that carries the request's id and is always ok. Commands
    // without data, such as "open_chat", "send" and "close_tab", get a null result. The only state
    // between commands is `m_sent`, which decides what the next "look" shows.
    void on_text(const QString& text) {
        const Json request = Json::parse(text.toStdString());
        const QString cmd = QString::fromStdString(request.at("cmd").get<std::string>());
        commands.append(cmd);
        Json result = nullptr;
        if (cmd == u"hello"_s) {
            // The proof of the link key: computed from the key, the arguments of this very request
            // and the nonce of this connection. The link under test is built with the same test
            // key.
            result = Json{{"protocol", PROTOCOL},
                          {"version", m_version.toStdString()},
                          {"auth", helper_auth(test_link_key(), request.at("args"), m_nonce)}};
        } else if (cmd == u"open_chat"_s) {
            // A new chat starts empty. Without this the second run would see the first run's
            // answer before it had sent anything.
            m_sent = false;
        } else if (cmd == u"send"_s) {
            m_sent = true;
        } else if (cmd == u"look"_s) {
            result = page().to_json();
        } else if (cmd == u"fetch"_s) {
            result = Json{{"data", png_bytes().toBase64().toStdString()}};
        }
        Json reply = {{"id", request.at("id")}, {"ok", true}, {"result", result}};
        m_socket.sendTextMessage(QString::fromStdString(reply.dump()));
        answered.append(cmd);
    }

    // Before "send" the page is signed in and idle, with no messages. After it there is one user
    // message and either one answer with one image, or, with `keep_working`, a page that is still
    // generating and has neither answer nor image.
    PageSnapshot page() const {
        PageSnapshot snap;
        snap.url = IMAGES_URL;
        snap.logged_in = true;
        snap.prompt_box = true;
        if (m_sent) {
            snap.user_count = 1;
            if (keep_working) {
                snap.generating = true;
            } else {
                snap.assistant_count = 1;
                snap.images = QStringList{u"https://chatgpt.com/backend/image/1"_s};
            }
        }
        return snap;
    }

    QString m_version;
    QByteArray m_nonce;
    // The origin names the extension by `HELPER_ID`, the same id the link is constructed with.
    QWebSocket m_socket{u"chrome-extension://"_s + HELPER_ID};
    bool m_sent = false;
};

} // namespace

// Tests declare the driver state first, then the worker, then the recorder or gate. Locals are
// destroyed in reverse, so the worker goes while the state its driver uses is still there; keep
// that order in new tests.
class TestWorker : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_root; // a fresh one for every test and row
    // Installed once for the whole class but emptied before each test and row, so counts of log
    // entries refer to the current row only.
    LogCapture m_log;

    // A batch folder under the test's root with `prompts`, each item then given its status from `statuses`
    // (waiting where none is given).
    QString make_batch(const QString& name, const QStringList& prompts,
                       const QList<ItemStatus>& statuses = {}) {
        const QString folder = m_root->filePath(name);
        // The folder has to exist before the batch is opened; a missing one is an error, as the
        // test with the folder that is gone relies on.
        QDir().mkpath(folder);
        Batch batch = Batch::open(folder);
        batch.add_prompts(prompts);
        // Item numbers start at 1 and list positions at 0. Saved, Failed, NoImage, Waiting thus go
        // to items 1, 2, 3 and 4.
        for (int i = 0; i < statuses.size(); ++i)
            batch.mark(i + 1, statuses.at(i));
        return folder;
    }

    // Call it after `shutdown()`. While the worker still runs, a line can be emitted but not yet
    // delivered, and the lists would differ for no fault of the order. A failed check returns from
    // this helper only: the test is marked as failed, but its remaining lines still run.
    static void verify_delivery(const Recorder& recorder) {
        QVERIFY2(!recorder.off_main_thread, "a signal was delivered off the main thread");
        QCOMPARE(recorder.received, recorder.emitted());
    }

    // The worker is itself the QThread, so its address can be compared with the threads the fake
    // driver noted.
    static void verify_worker_thread(const FakeDriverState& driver, const Worker& worker) {
        for (QThread* thread : driver.threads())
            QCOMPARE(thread, static_cast<const QThread*>(&worker));
    }

private Q_SLOTS:
    void initTestCase() { m_log.install(); }
    void cleanupTestCase() { m_log.uninstall(); }
    // Qt Test calls this before each test function and each data row. `emplace` destroys the
    // previous directory, with its files, before it makes the new one.
    void init() {
        m_root.emplace();
        QVERIFY(m_root->isValid());
        m_log.clear();
    }

    void runs_a_batch_and_reports_in_order() {
        FakeDriverState driver;
        driver.generator.then_images().then_images(2);
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        const QString folder = make_batch(u"in order"_s, {u"a cat"_s, u"a dog"_s});
        // The third argument is the time limit in minutes: 2.5 must reach the driver as 2.5 × 60 =
        // 150 seconds, which is checked below.
        worker.start_run(folder, 0, 2.5);
        QTRY_COMPARE(recorder.runs.size(), 1);
        // Ends the thread before anything is compared. The driver's "shutdown" is only recorded
        // when the thread ends, so the list of operations would be one short before this.
        worker.shutdown();

        QVERIFY(worker.isFinished());
        QCOMPARE(recorder.received, (QStringList{
                                        u"loaded in order: 1 waiting, 2 waiting"_s,
                                        u"item 1 generating"_s,
                                        u"status Generating 1 of 2 · 0 saved"_s,
                                        u"item 1 saved"_s,
                                        u"item 2 generating"_s,
                                        u"status Generating 2 of 2 · 1 saved"_s,
                                        u"item 2 saved"_s,
                                        u"finished 2 saved"_s,
                                    }));
        verify_delivery(recorder);
        // Made on first use and shut down when the thread ends, all on the worker thread.
        QCOMPARE(driver.operations(),
                 (QStringList{u"made"_s, u"generate"_s, u"generate"_s, u"close"_s, u"shutdown"_s}));
        verify_worker_thread(driver, worker);
        QCOMPARE(driver.generator.calls().at(0).timeout_s, 150.0);
        QCOMPARE(Batch::open(folder).item(2).files.size(), 2);
    }

    void pending_stop_and_pause_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QStringList>("expected");

        // Shared tail of the rows where both items are made. The saved count in each status line
        // is the one from before that item: 0 for the first, 1 for the second.
        const QStringList whole_run{
            u"item 1 generating"_s, u"status Generating 1 of 2 · 0 saved"_s, u"item 1 saved"_s,
            u"item 2 generating"_s, u"status Generating 2 of 2 · 1 saved"_s, u"item 2 saved"_s,
            u"finished 2 saved"_s,
        };
        const QString loaded = u"loaded pending: 1 waiting, 2 waiting"_s;
        QTest::newRow("stop") << true << false << false
                              << QStringList{loaded, u"finished 0 saved (stopped)"_s};
        // The runner holds before the first item; the test presses Resume when it reports the pause.
        QTest::newRow("pause") << false << true << false
                               << QStringList{loaded, u"paused"_s, PAUSED_0_OF_2, u"going on"_s} + whole_run;
        // Resume takes back a Pause that has not acted yet, so no "paused" or "going on" line
        // appears.
        QTest::newRow("pause, then resume") << false << true << true << QStringList{loaded} + whole_run;
        // A pending Stop wins over a pending Pause: the run never holds.
        QTest::newRow("pause and stop")
            << true << true << false << QStringList{loaded, u"finished 0 saved (stopped)"_s};
    }

    // Stop and Pause given after start_run but before the worker takes the run.
    void pending_stop_and_pause() {
        QFETCH(bool, stop);
        QFETCH(bool, pause);
        QFETCH(bool, resume);
        QFETCH(QStringList, expected);

        FakeDriverState driver;
        driver.generator.then_images().then_images();
        Worker worker(driver.factory());
        Gate gate; // opened before the worker is destroyed, whatever happens
        // Holds the worker inside the check for at most 30 seconds, so a test that fails before
        // opening the gate still ends.
        driver.check = [waiter = gate.waiter()]() {
            waiter(30);
            return CheckResult{true, true, CHECK_OK};
        };
        Recorder recorder(worker);
        // Only the row with a lone Pause gets here. Without this the run would be held for good
        // and the wait for its result would time out.
        recorder.on_line = [&worker](const QString& line) {
            if (line == u"paused"_s)
                worker.resume();
        };
        worker.start();

        // The check holds the worker, so the run stays posted while the buttons are pressed.
        worker.check();
        worker.start_run(make_batch(u"pending"_s, {u"one"_s, u"two"_s}), 0, 5);
        // The order of the three calls matters: Resume must follow the Pause it cancels, and all
        // of them must follow `start_run`, which forgets an earlier Stop.
        if (pause)
            worker.pause();
        if (resume)
            worker.resume();
        if (stop)
            worker.stop();
        gate.open();
        QTRY_COMPARE(recorder.runs.size(), 1);
        worker.shutdown();

        // The check was posted first, so its line comes before everything the run reports.
        QCOMPARE(recorder.received, QStringList{describe(CheckResult{true, true, CHECK_OK})} + expected);
        verify_delivery(recorder);
        // The tab is closed after a stopped run too.
        QCOMPARE(driver.count(u"close"_s), 1);
        // A stopped run must end before it asks for any image; otherwise both prompts are
        // generated.
        QCOMPARE(driver.count(u"generate"_s), stop ? 0 : 2);
    }

    // A Stop stays pending until the next start_run, so a run posted behind the stopped one stops at once.
    void stop_reaches_a_run_posted_behind() {
        FakeDriverState driver;
        driver.generator.then_wait_for_cancel();
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        const QString first = make_batch(u"first"_s, {u"one"_s, u"two"_s});
        const QString second = make_batch(u"second"_s, {u"three"_s});
        worker.start_run(first, 0, 5);
        worker.start_run(second, 0, 5);
        // Both runs are posted by now and the first prompt is under way, so the Stop falls in the
        // middle of the first run with the second still in the queue.
        QTRY_VERIFY(driver.generator.entered.is_set());
        worker.stop();
        QTRY_COMPARE(recorder.runs.size(), 2);
        worker.shutdown();

        // The interrupted prompt goes back to waiting, not to failed. The second batch is still
        // loaded and shown, but none of its items is touched.
        QCOMPARE(recorder.received, (QStringList{
                                        u"loaded first: 1 waiting, 2 waiting"_s,
                                        u"item 1 generating"_s,
                                        u"status Generating 1 of 2 · 0 saved"_s,
                                        u"item 1 waiting"_s,
                                        u"finished 0 saved (stopped)"_s,
                                        u"loaded second: 1 waiting"_s,
                                        u"finished 0 saved (stopped)"_s,
                                    }));
        verify_delivery(recorder);
        // One driver serves both runs, hence a single "made", while the tab is closed once after
        // each run.
        QCOMPARE(driver.operations(),
                 (QStringList{u"made"_s, u"generate"_s, u"close"_s, u"close"_s, u"shutdown"_s}));

        // A new start_run forgets the Stop.
        FakeDriverState again;
        again.generator.then_images();
        Worker next(again.factory());
        Recorder next_recorder(next);
        next.start();
        next.stop();
        // The stopped run left the item of the second batch waiting, so the same folder can be
        // used again. If the earlier Stop still counted, `saved` would be 0.
        next.start_run(second, 0, 5);
        QTRY_COMPARE(next_recorder.runs.size(), 1);
        QCOMPARE(next_recorder.runs.at(0).saved, 1);
    }

    void check_posted_during_a_run_waits_for_it() {
        FakeDriverState driver;
        Worker worker(driver.factory());
        Gate gate;
        // The step must hand over a real temporary file, because the runner saves it into the
        // batch; it is written only after the gate opens.
        driver.generator.then([waiter = gate.waiter(), &driver](const QString&, double, Event&) {
            waiter(30);
            return Generated{{driver.generator.write_temp(u"image-1.png"_s, png_bytes())}, {}};
        });
        Recorder recorder(worker);
        worker.start();

        worker.start_run(make_batch(u"during"_s, {u"one"_s}), 0, 5);
        // Makes sure the run has begun before the check is posted, so the check has something to
        // wait for.
        QTRY_VERIFY(driver.generator.entered.is_set());
        worker.check();
        gate.open();
        QTRY_COMPARE(recorder.checks.size(), 1);
        worker.shutdown();

        QCOMPARE(recorder.runs.size(), 1);
        QCOMPARE(recorder.received.mid(recorder.received.size() - 2),
                 (QStringList{u"finished 1 saved"_s, describe(CheckResult{true, true, CHECK_OK})}));
        verify_delivery(recorder);
        // The run closes its tab before the check starts, and the check uses the driver the run
        // had made.
        QCOMPARE(driver.operations(),
                 (QStringList{u"made"_s, u"generate"_s, u"close"_s, u"check_page"_s, u"shutdown"_s}));
    }

    void run_on_a_folder_that_is_gone() {
        FakeDriverState driver;
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        // Builds the path only; nothing creates the folder. The test later checks that the worker
        // has not created it either.
        const QString folder = m_root->filePath(u"gone"_s);
        worker.start_run(folder, 0, 5);
        QTRY_COMPARE(recorder.runs.size(), 1);
        worker.shutdown();

        QCOMPARE(recorder.received.size(), 1); // no batch_loaded
        const RunResult& result = recorder.runs.at(0);
        QVERIFY2(result.error.startsWith(u"Couldn't open the batch folder: "_s), qPrintable(result.error));
        QVERIFY2(result.error.contains(u"gone"_s),
                 qPrintable(result.error)); // the system's text, with the path
        QCOMPARE(result.done(), 0);
        QVERIFY(!result.stopped);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(driver.factory_calls(), 0); // no driver, so no tab either
        const QStringList errors = m_log.messages(QtCriticalMsg, WORKER_LOG);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).startsWith(u"Couldn't open the batch in "_s + folder),
                 qPrintable(errors.at(0)));
    }

    // Retry failed and Make again put items back to waiting as the batch is opened, before it is shown.
    void requeue_failed_data() {
        // The last column counts what this run saves, not what was saved before. In the first row
        // item 1 is already saved, items 2 and 4 are waiting and item 3 stays without an image,
        // which gives 2. In the last row items 1, 2 and 4 are waiting, which gives 3. The numbers
        // in `again` are item numbers, counted from 1.
        QTest::addColumn<bool>("requeue");
        QTest::addColumn<QList<int>>("again");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<int>("saved");
        QTest::newRow("failed items waiting again")
            << true << QList<int>() << u"loaded requeue: 1 saved, 2 waiting, 3 no_image, 4 waiting"_s << 2;
        QTest::newRow("failed items left alone")
            << false << QList<int>() << u"loaded requeue: 1 saved, 2 failed, 3 no_image, 4 waiting"_s << 1;
        QTest::newRow("a no-image item made again")
            << false << QList<int>{3} << u"loaded requeue: 1 saved, 2 failed, 3 waiting, 4 waiting"_s << 2;
        QTest::newRow("a saved item made again, failed ones retried")
            << true << QList<int>{1} << u"loaded requeue: 1 waiting, 2 waiting, 3 no_image, 4 waiting"_s << 3;
    }

    void requeue_failed() {
        QFETCH(bool, requeue);
        QFETCH(QList<int>, again);
        QFETCH(QString, loaded);
        QFETCH(int, saved);

        FakeDriverState driver;
        // Three scripted answers cover the longest row; the shorter ones leave some unused.
        driver.generator.then_images().then_images().then_images();
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        const QString folder =
            make_batch(u"requeue"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s},
                       {ItemStatus::Saved, ItemStatus::Failed, ItemStatus::NoImage, ItemStatus::Waiting});
        worker.start_run(folder, 0, 5, requeue, again);
        QTRY_COMPARE(recorder.runs.size(), 1);
        worker.shutdown();

        // `value(0)` gives an empty string if nothing was received, so the comparison fails
        // normally where `at(0)` would assert.
        QCOMPARE(recorder.received.value(0), loaded);
        QCOMPARE(recorder.runs.at(0).saved, saved);
    }

    // The factory fails twice; every command reports it, and the next one tries again.
    void driver_factory_fails() {
        FakeDriverState driver;
        // Three commands follow: the run and the first check use up the two failures, and the
        // second check gets a driver. That makes three factory calls but one "made".
        driver.factory_failures = 2;
        driver.factory_error = u"Couldn't start the driver\nsecond line"_s;
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        worker.start_run(make_batch(u"no driver"_s, {u"one"_s}), 0, 5);
        worker.check();
        worker.check();
        QTRY_COMPARE(recorder.checks.size(), 2);
        worker.shutdown();

        // The batch is opened before a driver is needed, so it is shown even though the run then
        // fails. The user sees only the first line of the error, while the log below has both
        // lines and the kind of error.
        QCOMPARE(recorder.received,
                 (QStringList{
                     u"loaded no driver: 1 waiting"_s,
                     u"finished 0 saved error: The batch stopped unexpectedly: Couldn't start the driver"_s,
                     u"check none false: Couldn't check ChatGPT's page: Couldn't start the driver"_s,
                     describe(CheckResult{true, true, CHECK_OK}),
                 }));
        QCOMPARE(driver.factory_calls(), 3);
        QCOMPARE(driver.operations(), (QStringList{u"made"_s, u"check_page"_s, u"shutdown"_s}));
        QCOMPARE(m_log.messages(QtCriticalMsg, WORKER_LOG),
                 (QStringList{
                     u"The batch stopped unexpectedly: Error: Couldn't start the driver\nsecond line"_s,
                     u"Checking the ChatGPT page failed: Error: Couldn't start the driver\nsecond line"_s,
                 }));
    }

    void check_outcomes_data() {
        QTest::addColumn<std::function<CheckResult()>>("check");
        QTest::addColumn<QString>("expected");
        // Signed out and needing attention are ordinary outcomes and are not logged. Other
        // exceptions get the "Couldn't check" text and one critical entry.
        QTest::addColumn<int>("errors_logged");

        QTest::newRow("signed out") << std::function<CheckResult()>([]() {
            return CheckResult{false, true, CHECK_LOGGED_OUT};
        }) << describe(CheckResult{false, true, CHECK_LOGGED_OUT})
                                    << 0;
        // The return type is spelled out because the body only throws: the lambda would otherwise
        // return void and not convert to a function that returns a CheckResult. The reason reaches
        // the user unchanged, with the login state unknown.
        QTest::newRow("needs attention") << std::function<CheckResult()>([]() -> CheckResult {
            throw NeedsAttention(NOT_LINKED_REASON, AttentionKind::Closed);
        }) << describe(CheckResult{std::nullopt, false, NOT_LINKED_REASON})
                                         << 0;
        QTest::newRow("file error") << std::function<CheckResult()>([]() -> CheckResult {
            throw IoError(u"Couldn't write image-1.png: disk full"_s);
        }) << u"check none false: Couldn't check ChatGPT's page: Couldn't write image-1.png: disk full"_s
                                    << 1;
        // An exception from the standard library instead of the program's own error types must be
        // caught too, or it would leave the thread's code and end the process.
        QTest::newRow("foreign failure") << std::function<CheckResult()>([]() -> CheckResult {
            throw std::runtime_error("bad_alloc somewhere");
        }) << u"check none false: Couldn't check ChatGPT's page: bad_alloc somewhere"_s
                                         << 1;
    }

    void check_outcomes() {
        QFETCH(std::function<CheckResult()>, check);
        QFETCH(QString, expected);
        QFETCH(int, errors_logged);

        FakeDriverState driver;
        driver.check = check;
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();
        worker.check();
        QTRY_COMPARE(recorder.checks.size(), 1);
        worker.shutdown();

        QCOMPARE(recorder.received, QStringList{expected});
        // The check closes its own tab; the worker adds no close of its own.
        QCOMPARE(driver.operations(), (QStringList{u"made"_s, u"check_page"_s, u"shutdown"_s}));
        QCOMPARE(m_log.messages(QtCriticalMsg, WORKER_LOG).size(), errors_logged);
    }

    // A failure the runner does not catch ends the run, not the thread, and the tab is still closed.
    void unexpected_failure_in_a_run() {
        FakeDriverState driver;
        driver.generator.then_raise(LookupError(u"No item 7 in the batch"_s));
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        worker.start_run(make_batch(u"unexpected"_s, {u"one"_s}), 0, 5);
        // Posted behind the failing run: its result can only arrive if the thread survived.
        worker.check();
        QTRY_COMPARE(recorder.checks.size(), 1);
        worker.shutdown();

        QCOMPARE(recorder.runs.size(), 1);
        QCOMPARE(recorder.runs.at(0),
                 (RunResult{0, 0, 0, false, u"The batch stopped unexpectedly: No item 7 in the batch"_s}));
        QCOMPARE(driver.operations(),
                 (QStringList{u"made"_s, u"generate"_s, u"close"_s, u"check_page"_s, u"shutdown"_s}));
        // The log names the type of the error, LookupError; the text in the run's result leaves it
        // out.
        QCOMPARE(m_log.messages(QtCriticalMsg, WORKER_LOG),
                 QStringList{u"The batch stopped unexpectedly: LookupError: No item 7 in the batch"_s});
    }

    void attention_brings_the_tab_to_front_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("tab shown") << false;
        QTest::newRow("showing the tab fails") << true;
    }

    void attention_brings_the_tab_to_front() {
        QFETCH(bool, fails);

        FakeDriverState driver;
        // Both rows expect the same lines and operations: failing to show the tab must neither
        // hide the reason from the user nor end the run in another way.
        driver.bring_to_front_fails = fails;
        driver.generator.then_raise(NeedsAttention(LOGIN_REASON, AttentionKind::LoggedOut));
        Worker worker(driver.factory());
        Recorder recorder(worker);
        // The run would hold until the user acts. Stopping from here ends it, and leaving the hold
        // is reported as "going on" before the final line.
        recorder.on_line = [&worker](const QString& line) {
            if (line == u"paused"_s)
                worker.stop();
        };
        // Where the worker emits attention, among the driver's operations.
        connect(
            &worker, &Worker::attention, &recorder,
            [&driver](const QString&, AttentionKind) { driver.record(u"attention"_s); },
            Qt::DirectConnection);
        worker.start();

        worker.start_run(make_batch(u"attention"_s, {u"one"_s}), 0, 5);
        QTRY_COMPARE(recorder.runs.size(), 1);
        worker.shutdown();

        QCOMPARE(recorder.received,
                 (QStringList{
                     u"loaded attention: 1 waiting"_s,
                     u"item 1 generating"_s,
                     u"status Generating 1 of 1 · 0 saved"_s,
                     u"item 1 waiting"_s,
                     u"attention %1 (logged_out)"_s.arg(LOGIN_REASON),
                     u"paused"_s,
                     u"status Paused · %1 · click Resume when it's sorted"_s.arg(LOGIN_REASON),
                     u"going on"_s,
                     u"finished 0 saved (stopped)"_s,
                 }));
        verify_delivery(recorder);
        QCOMPARE(driver.operations(), (QStringList{u"made"_s, u"generate"_s, u"bring_to_front"_s,
                                                   u"attention"_s, u"close"_s, u"shutdown"_s}));
    }

    void shutdown_during_a_wait_data() {
        // Compared as a prefix, because the limit and countdown texts go on with a time that
        // changes.
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<QString>("expected");
        QTest::newRow("usage limit") << u"status Waiting for ChatGPT's limit"_s
                                     << u"finished 0 saved (stopped)"_s;
        QTest::newRow("pause between prompts")
            << u"status Next prompt in"_s << u"finished 1 saved (stopped)"_s;
        QTest::newRow("held for the user") << u"paused"_s << u"finished 0 saved (stopped)"_s;
    }

    // Shutdown stops the run, which must wake from its wait, close the tab and report before the thread ends.
    void shutdown_during_a_wait() {
        QFETCH(QString, waiting);
        QFETCH(QString, expected);

        FakeDriverState driver;
        // The row's name selects the script, so renaming a row in the data function means changing
        // it here too.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        if (row == u"usage limit"_s)
            driver.generator.then_raise(LimitReached(QDateTime::currentDateTime().addSecs(3600), u"Limit"_s));
        else if (row == u"pause between prompts"_s)
            driver.generator.then_images();
        else
            driver.generator.then_raise(NeedsAttention(VERIFY_REASON, AttentionKind::Verification));
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        // A limit one hour ahead and a pause of 3600 both far outlast the test, so only the
        // shutdown can end these waits. Two prompts are needed for the middle row: the pause comes
        // after the first is saved, hence its "finished 1 saved".
        worker.start_run(make_batch(u"wait "_s + row, {u"one"_s, u"two"_s}), 3600, 5);
        QTRY_VERIFY(recorder.has_prefix(waiting));
        worker.shutdown();

        // No waiting for signals here: shutdown has delivered the last ones.
        QVERIFY(worker.isFinished());
        QCOMPARE(recorder.runs.size(), 1);
        QCOMPARE(recorder.received.constLast(), expected);
        verify_delivery(recorder);
        // The rows differ in what happened earlier, so only the end is compared: the tab is closed
        // first, then the driver is shut down.
        const QStringList operations = driver.operations();
        QCOMPARE(operations.mid(operations.size() - 2), (QStringList{u"close"_s, u"shutdown"_s}));
    }

    // Quitting while the driver waits on the helper (a fetch the helper holds open) ends that call at once:
    // the prompt goes back to waiting as after Stop, the tab is closed, and the thread ends in moments.
    void shutdown_cancels_the_helper_call_under_way() {
        FakeDriverState driver;
        driver.generator.then([&driver](const QString&, double, Event&) -> Generated {
            // Stands in for a call that blocks until it is cancelled. If the cancel never comes,
            // it ends after 30 seconds as a failed download, which would show in the elapsed time.
            if (!driver.calls_cancelled.wait(30))
                throw DownloadFailed(u"Couldn't download the image: no answer within 30 s"_s);
            throw Cancelled();
        });
        Worker worker(driver.factory());
        Recorder recorder(worker);
        worker.start();

        const QString folder = make_batch(u"fetching"_s, {u"a cat"_s, u"a dog"_s});
        worker.start_run(folder, 0, 5);
        QTRY_VERIFY(driver.generator.entered.is_set());
        QElapsedTimer quitting;
        quitting.start();
        worker.shutdown();

        // Well below the 30 seconds the call would take by itself, so passing means the call was
        // cut short, with room for a slow machine.
        QVERIFY2(quitting.elapsed() < 5000, qPrintable(u"shutdown took %1 ms"_s.arg(quitting.elapsed())));
        QVERIFY(worker.isFinished());
        QCOMPARE(recorder.runs.size(), 1);
        QVERIFY(recorder.runs.constFirst().stopped);
        QCOMPARE(recorder.runs.constFirst().failed, 0);
        // Opened again from the folder, so this checks what was saved there: a later run will take
        // the prompt up again.
        QCOMPARE(Batch::open(folder).item(1).status, ItemStatus::Waiting);
        QCOMPARE(driver.operations(), (QStringList{u"made"_s, u"generate"_s, u"close"_s, u"shutdown"_s}));
    }

    // A check is not interrupted: shutdown waits for it, handling the main thread's events meanwhile (the
    // timer that lets the check end fires only while shutdown waits).
    void shutdown_during_a_check() {
        FakeDriverState driver;
        Worker worker(driver.factory());
        Gate gate;
        driver.check = [waiter = gate.waiter()]() {
            // If shutdown blocked without handling events, the timer could not fire, the wait
            // would run out after 30 seconds and the other message would make the comparison below
            // fail.
            const bool opened = waiter(30);
            return CheckResult{true, true, opened ? CHECK_OK : u"the gate stayed shut"_s};
        };
        Recorder recorder(worker);
        worker.start();

        worker.check();
        // The check must have begun before shutdown is called, or there would be nothing under way
        // to wait for.
        QTRY_COMPARE(driver.count(u"check_page"_s), 1);
        QTimer::singleShot(100, this, [&gate]() { gate.open(); });
        worker.shutdown();

        QVERIFY(worker.isFinished());
        QCOMPARE(recorder.received, QStringList{describe(CheckResult{true, true, CHECK_OK})});
        QCOMPARE(driver.operations(), (QStringList{u"made"_s, u"check_page"_s, u"shutdown"_s}));
    }

    void shutdown_of_a_worker_never_started() {
        FakeDriverState driver;
        Worker worker(driver.factory());
        // Must return although no thread ever ran, and must not start one.
        worker.shutdown();
        QVERIFY(!worker.isRunning());
        worker.check(); // posted into a queue nobody takes from; destroying the worker is still fine
        QCOMPARE(driver.factory_calls(), 0);
    }

    // The real link on the main thread, the real driver on the worker: every call the driver makes from the
    // worker thread is sent and answered on the main thread while it runs its event loop, and at shutdown.
    void real_link_and_driver() {
        const QString version = u"9.9-test"_s;
        // Port 0 lets the system pick a free port, which the helper then learns from
        // `link.port()`. The helper reports the same version string as the link is given.
        HelperLink link(Json::object(), testing::test_link_key(), 0, HELPER_ID, version);
        QVERIFY(link.listen());
        ScriptedHelper helper(version);
        helper.open(link.port());
        QTRY_VERIFY(link.linked());

        QTemporaryDir logs;
        // The factory runs on the worker thread. It copies the path of the log folder but refers
        // to the link, so both the link and the folder are declared before the worker and outlive
        // it.
        Worker worker([&link, logs = logs.path()]() -> std::unique_ptr<Driver> {
            return std::make_unique<ChatGPTDriver>(link, logs, 0.05, 10.0, 10.0);
        });
        Recorder recorder(worker);
        worker.start();

        worker.check();
        QTRY_COMPARE(recorder.checks.size(), 1);
        QCOMPARE(recorder.checks.at(0), (CheckResult{true, true, CHECK_OK}));
        // "hello" was answered while linking; the other three are the whole check, which opens a
        // chat, looks once and closes its tab.
        QCOMPARE(helper.answered, (QStringList{u"hello"_s, u"open_chat"_s, u"look"_s, u"close_tab"_s}));

        const QString folder = make_batch(u"real"_s, {u"a cat"_s});
        worker.start_run(folder, 0, 1);
        QTRY_COMPARE(recorder.runs.size(), 1);
        QCOMPARE(recorder.runs.at(0), (RunResult{1, 0, 0, false, {}}));
        // The file name is the item's number padded to three digits, then the prompt: item 1, "a
        // cat", gives "001 - a cat.png".
        QCOMPARE(Batch::open(folder).item(1).files, QStringList{u"001 - a cat.png"_s});
        QVERIFY(helper.answered.contains(u"fetch"_s));
        // The tab's closing has already been answered when the run's result arrives, so the result
        // is reported last.
        QCOMPARE(helper.answered.constLast(), u"close_tab"_s);

        // A prompt that never finishes, then quit: the driver's last looks and the closing of the tab must be
        // answered while shutdown waits, or each would take the link's ten-second timeout.
        helper.keep_working = true;
        worker.start_run(make_batch(u"real forever"_s, {u"a dog"_s}), 0, 1);
        // The first "send" belongs to the earlier run, so a count of 2 means this prompt was sent.
        // With "look" as the latest answer, the driver is now watching a page that never finishes.
        QTRY_VERIFY(helper.answered.count(u"send"_s) == 2 && helper.answered.constLast() == u"look"_s);
        QElapsedTimer elapsed;
        elapsed.start();
        worker.shutdown();
        // The limit is in seconds and the timer in milliseconds. A single call left to time out
        // would already exceed it.
        QVERIFY2(elapsed.elapsed() < 1000 * DEFAULT_TIMEOUT_S,
                 qPrintable(u"shutdown took %1 ms"_s.arg(elapsed.elapsed())));

        QVERIFY(worker.isFinished());
        QCOMPARE(recorder.runs.size(), 2);
        // Quitting counts as a stop: nothing saved, nothing failed and no error text.
        QCOMPARE(recorder.runs.at(1), (RunResult{0, 0, 0, true, {}}));
        QCOMPARE(helper.answered.constLast(), u"close_tab"_s);
        QVERIFY(m_log.messages(QtInfoMsg, u"orlinth.chatgpt"_s).filter(u"close_tab"_s).isEmpty());
        verify_delivery(recorder);
        // Only after the worker has ended, because its driver uses this link until the tab is
        // closed.
        link.close();
    }
};

// Sets up a QCoreApplication without a GUI, which is enough for the event loop that queued
// signals, timers and sockets depend on.
QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
