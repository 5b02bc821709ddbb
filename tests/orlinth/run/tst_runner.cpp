#include "orlinth/batch/batch.h"
#include "orlinth/run/runner.h"

#include "support/enum_printing.h"
#include "support/fake_generator.h"
#include "support/fake_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace orlinth;
using namespace orlinth::testing;

namespace {

QDateTime at(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 3, 1), QTime(hour, minute, second));
}

QString countdown(int seconds, int saved) {
    return QStringLiteral("Next prompt in %1 s · %2 saved").arg(seconds).arg(saved);
}

const QString NOTICE = QStringLiteral("ChatGPT's page is in Spanish; Orlinth reads it in English only");

// A batch folder in a temporary place, a scripted generator, fake time, and a record of every callback.
class Rig {
public:
    // The batch is opened in the body, once the folder and the fake clock exist. It shares the
    // runner's fake clock, so the finish times it stores can be compared exactly.
    explicit Rig(const QStringList& prompts, const QDateTime& start = at(14, 30)) : time(start) {
        batch.emplace(Batch::open(dir.path(), time.clock()));
        batch->add_prompts(prompts);
    }

    // Fake time unless `real_time`: then the system clock and naps on the wake flag.
    std::unique_ptr<BatchRunner> runner(double pause_seconds = 10, double timeout_minutes = 5,
                                        bool real_time = false) {
        RunnerOptions options;
        // In real time both options keep their defaults, so the run really waits and only a wake
        // from another thread can cut that short.
        if (!real_time) {
            options.clock = time.clock();
            options.sleep = time.sleeper();
        }
        // The callbacks capture this Rig, so it has to outlive the runner. Tests declare the Rig
        // first for that reason.
        options.keep_awake = [this](bool on) {
            record(on ? QStringLiteral("awake on") : QStringLiteral("awake off"));
            return awake.function()(on);
        };
        options.on_item = [this](const Item& item) {
            // record() takes the mutex and gives it back before the lock below is taken. The mutex
            // is not recursive, so calling record() under that lock would deadlock.
            record(QStringLiteral("item %1 %2").arg(item.number).arg(status_text(item.status)));
            std::lock_guard lock(m_mutex);
            m_items.append(item);
        };
        options.on_status = [this](const QString& text) {
            // The line is recorded before the test's hook runs. A test woken by the hook can
            // therefore rely on finding this line in statuses() already.
            record(u"status " % text);
            if (on_status)
                on_status(text);
        };
        options.on_attention = [this](const QString& reason, AttentionKind kind) {
            record(QStringLiteral("attention %1 (%2)").arg(reason, attention_kind_text(kind)));
        };
        options.on_paused = [this](bool paused) {
            record(paused ? QStringLiteral("paused") : QStringLiteral("going on"));
            if (on_paused)
                on_paused(paused);
        };
        return std::make_unique<BatchRunner>(generator, *batch, pause_seconds, timeout_minutes,
                                             std::move(options));
    }

    // Hands back a copy made under the lock, so a test can look at the events while the run's
    // thread is still adding to them.
    QStringList events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    QStringList statuses() const {
        QStringList result;
        for (const QString& event : events()) {
            if (event.startsWith(u"status "))
                result.append(event.mid(7));
        }
        return result;
    }

    QList<Item> reported_items() const {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

    QStringList image_files() const {
        return QDir(dir.path())
            .entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }

    // Declared first and so destroyed last: the batch is gone before its folder is removed.
    QTemporaryDir dir;
    FakeTime time;
    KeepAwakeRecorder awake;
    ScriptedGenerator generator;
    std::optional<Batch> batch;
    std::function<void(const QString&)> on_status;
    std::function<void(bool)> on_paused;

private:
    void record(const QString& event) {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    QStringList m_events;
    QList<Item> m_items;
};

// Runs on its own thread, as on the worker; join() hands back the result or what went wrong.
class RunThread {
public:
    explicit RunThread(BatchRunner& runner)
        : m_thread([this, &runner] {
              // An exception that left the thread's function would end the whole test program, so
              // it is caught here and its text kept for join().
              try {
                  m_result = runner.run();
              } catch (const std::exception& error) {
                  m_failure = QString::fromUtf8(error.what());
              }
          }) {}
    // A failed check returns from the test early. Destroying a thread that is still joinable would
    // end the program, so the destructor waits for it.
    ~RunThread() {
        if (m_thread.joinable())
            m_thread.join();
    }
    RunResult join() {
        // The result and the failure text are written on the other thread, so they may be read
        // only after this join. If run() threw, the result is still the default one and the
        // warning tells why.
        m_thread.join();
        if (!m_failure.isEmpty())
            qWarning().noquote() << "run() raised:" << m_failure;
        return m_result;
    }

private:
    RunResult m_result;
    QString m_failure;
    // Has to stay the last member: the thread starts as soon as it is constructed, and it writes
    // to the two members above.
    std::thread m_thread;
};

} // namespace

class TestRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The scripted images take no fake time, so the clock moves only with the runner's naps, and
    // every status line and finish time can be worked out beforehand.
    void three_prompts_with_a_countdown_between() {
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog"), QStringLiteral("a bird")});
        rig.generator.then_images().then_images().then_images();
        const auto runner = rig.runner(10, 5);

        QTest::ignoreMessage(QtInfoMsg, "Run ended: 3 saved");
        const RunResult result = runner->run();

        QCOMPARE(result, (RunResult{3, 0, 0, false, {}}));
        QCOMPARE(result.summary(), QStringLiteral("3 saved"));
        QStringList expected;
        for (int saved = 0; saved < 3; ++saved) {
            expected.append(QStringLiteral("Generating %1 of 3 · %2 saved").arg(saved + 1).arg(saved));
            // The countdown runs from 10 to 1 after the first and second prompts. None follows the
            // third, as nothing is left to wait for.
            for (int seconds = 10; saved < 2 && seconds >= 1; --seconds)
                expected.append(countdown(seconds, saved + 1));
        }
        QCOMPARE(rig.statuses(), expected);
        QCOMPARE(rig.awake.calls(), (QList<bool>{true, false}));
        // Two waits of ten seconds, each napped through one second at a time, make 20 naps.
        QCOMPARE(rig.time.sleeps(), QList<double>(20, 1.0));

        QCOMPARE(rig.image_files(),
                 (QStringList{QStringLiteral("001 - a cat.png"), QStringLiteral("002 - a dog.png"),
                              QStringLiteral("003 - a bird.png")}));
        const QList<Item> items = rig.batch->items();
        QCOMPARE(items[1].status, ItemStatus::Saved);
        QCOMPARE(items[1].files, QStringList{QStringLiteral("002 - a dog.png")});
        QCOMPARE(items[1].attempts, 1);
        // One ten-second wait came before the second prompt, hence ten seconds past the start.
        QCOMPARE(items[1].finished, iso_seconds(at(14, 30, 10)));
        QCOMPARE(rig.generator.calls().size(), 3);
        QCOMPARE(rig.generator.calls()[2].prompt, QStringLiteral("a bird"));
        // The timeout is given in minutes and reaches the generator in seconds: 5 * 60 = 300.
        QCOMPARE(rig.generator.calls()[2].timeout_s, 300.0);
        // The window sees every change, as the store has it.
        QCOMPARE(rig.reported_items().last(), items[2]);
    }

    void counts_only_what_this_run_does() {
        QStringList prompts;
        for (int i = 1; i <= 10; ++i)
            prompts.append(QStringLiteral("prompt %1").arg(i));
        Rig rig(prompts);
        rig.batch->mark(1, ItemStatus::Saved);
        rig.batch->mark(2, ItemStatus::NoImage, QStringLiteral("No."));
        rig.batch->mark(3, ItemStatus::Failed, QStringLiteral("Broke."));
        rig.batch->mark(4, ItemStatus::Saved);
        const auto runner = rig.runner();
        // Stop arrives while the first prompt is with ChatGPT, which still delivers its image.
        rig.generator.then([&runner, &rig](const QString&, double, Event&) {
            runner->stop();
            return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
        });
        const RunResult result = runner->run();

        QCOMPARE(rig.statuses(), QStringList{QStringLiteral("Generating 1 of 6 · 0 saved")});
        QCOMPARE(result, (RunResult{1, 0, 0, true, {}}));
        QCOMPARE(rig.batch->item(5).status, ItemStatus::Saved);
        QCOMPARE(rig.batch->item(6).status, ItemStatus::Waiting);
    }

    void each_outcome_marks_the_item_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<ItemStatus>("status");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<RunResult>("result");
        QTest::addColumn<QStringList>("warnings");

        QTest::newRow("images") << "images" << ItemStatus::Saved << QString() << 1
                                << RunResult{2, 0, 0, false, {}} << QStringList();
        QTest::newRow("a GIF") << "GIF" << ItemStatus::Saved << QString() << 1
                               << RunResult{2, 0, 0, false, {}} << QStringList();
        QTest::newRow("images with a note")
            << "images noted" << ItemStatus::Saved
            << QStringLiteral("ChatGPT offered two images to choose from; both are saved") << 1
            << RunResult{2, 0, 0, false, {}} << QStringList();
        QTest::newRow("NoImage") << "NoImage" << ItemStatus::NoImage
                                 << QStringLiteral("I can't make that.\nAnother idea?") << 1
                                 << RunResult{1, 1, 0, false, {}} << QStringList();
        QTest::newRow("GenerationTimeout")
            << "GenerationTimeout" << ItemStatus::Failed << QStringLiteral("Took longer than 2.5 min") << 1
            << RunResult{1, 0, 1, false, {}} << QStringList();
        QTest::newRow("DownloadFailed")
            << "DownloadFailed" << ItemStatus::Failed
            << QStringLiteral("The image couldn't be fetched (HTTP 403)") << 1
            << RunResult{1, 0, 1, false, {}}
            << QStringList{
                   QStringLiteral("Download failed on item 1: The image couldn't be fetched (HTTP 403)")};
        QTest::newRow("DriverError, then images")
            << "DriverError once" << ItemStatus::Saved << QString() << 2 << RunResult{2, 0, 0, false, {}}
            << QStringList{QStringLiteral("Driver error on item 1 (try 1): The prompt box vanished")};
        QTest::newRow("DriverError twice")
            << "DriverError twice" << ItemStatus::Failed << QStringLiteral("The send button vanished") << 2
            << RunResult{1, 0, 1, false, {}}
            << QStringList{QStringLiteral("Driver error on item 1 (try 1): The prompt box vanished"),
                           QStringLiteral("Driver error on item 1 (try 2): The send button vanished")};
        QTest::newRow("DriverError, limit, DriverError")
            << "DriverError around a limit" << ItemStatus::Failed
            << QStringLiteral("The send button vanished") << 3 << RunResult{1, 0, 1, false, {}}
            << QStringList{QStringLiteral("Driver error on item 1 (try 1): The prompt box vanished"),
                           QStringLiteral("Driver error on item 1 (try 2): The send button vanished")};
        QTest::newRow("NotAnImage") << "NotAnImage" << ItemStatus::Failed << NOT_AN_IMAGE_NOTE << 1
                                    << RunResult{1, 0, 1, false, {}}
                                    << QStringList{QStringLiteral(
                                           "Item 1: image-1.bmp isn't a PNG, JPEG, WEBP or GIF image")};
        QTest::newRow("Cancelled") << "Cancelled" << ItemStatus::Waiting << QString() << 1
                                   << RunResult{0, 0, 0, true, {}} << QStringList();
    }

    void each_outcome_marks_the_item() {
        QFETCH(QString, outcome);
        QFETCH(ItemStatus, status);
        QFETCH(QString, note);
        QFETCH(int, attempts);
        QFETCH(RunResult, result);
        QFETCH(QStringList, warnings);

        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        auto& script = rig.generator;
        const DriverError first(QStringLiteral("The prompt box vanished"));
        const DriverError second(QStringLiteral("The send button vanished"));
        if (outcome == u"images")
            script.then_images();
        else if (outcome == u"images noted")
            script.then_images(2, png_bytes(), QStringLiteral("png"), note);
        else if (outcome == u"NoImage")
            script.then_raise(NoImage(note));
        else if (outcome == u"GenerationTimeout")
            script.then_raise(GenerationTimeout());
        else if (outcome == u"DownloadFailed")
            script.then_raise(DownloadFailed(note));
        else if (outcome == u"DriverError once")
            script.then_raise(first).then_images();
        else if (outcome == u"DriverError twice")
            script.then_raise(first).then_raise(second);
        else if (outcome == u"DriverError around a limit")
            script.then_raise(first)
                .then_raise(LimitReached(std::nullopt, QStringLiteral("Limit.")))
                .then_raise(second);
        else if (outcome == u"GIF")
            script.then_images(1, gif_bytes(), QStringLiteral("gif"));
        else if (outcome == u"NotAnImage")
            script.then_images(1, bmp_bytes(), QStringLiteral("bmp"));
        else if (outcome == u"Cancelled")
            script.then_raise(Cancelled());
        script.then_images();
        for (const QString& warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, qUtf8Printable(warning));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        QCOMPARE(rig.runner(10, 2.5)->run(), result);

        const Item item = rig.batch->item(1);
        QCOMPARE(item.status, status);
        QCOMPARE(item.note, note);
        QCOMPARE(item.attempts, attempts);
        QCOMPARE(item.finished.has_value(), !is_unfinished(status));
        QCOMPARE(item.files.isEmpty(), status != ItemStatus::Saved);
        for (const auto& call : rig.generator.calls())
            QCOMPARE(call.timeout_s, 150.0);
        // A single prompt's outcome never ends the run, except Stop.
        QCOMPARE(rig.batch->item(2).status, result.stopped ? ItemStatus::Waiting : ItemStatus::Saved);
        QCOMPARE(rig.batch->item(2).attempts, result.stopped ? 0 : 1);
        QCOMPARE(rig.reported_items().last(), rig.batch->item(result.stopped ? 1 : 2));
    }

    void waits_out_a_usage_limit_data() {
        QTest::addColumn<QDateTime>("resume_at");
        QTest::addColumn<QDateTime>("deadline");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");

        const QString wait = QStringLiteral("Waiting for ChatGPT's limit · ");
        QTest::newRow("resume time ahead")
            << at(15, 45) << at(15, 46) << wait + u"resumes about 3:46 PM (1 h 16 min)"
            << wait + u"resumes about 3:46 PM (1 min)";
        QTest::newRow("resume time passed")
            << at(14, 0) << at(14, 31) << wait + u"resumes about 2:31 PM (1 min)"
            << wait + u"resumes about 2:31 PM (1 min)";
        QTest::newRow("resume time half a minute ahead")
            << at(14, 30, 30) << at(14, 31, 30) << wait + u"resumes about 2:31 PM (2 min)"
            << wait + u"resumes about 2:31 PM (1 min)";
        QTest::newRow("no resume time")
            << QDateTime() << at(14, 45) << wait + u"trying again about 2:45 PM (15 min)"
            << wait + u"trying again about 2:45 PM (1 min)";
        QTest::newRow("resume time 23 h ahead")
            << at(13, 30).addDays(1) << at(13, 31).addDays(1) << wait + u"resumes about 1:31 PM (23 h 1 min)"
            << wait + u"resumes about 1:31 PM (1 min)";
        QTest::newRow("resume time a day ahead")
            << at(14, 30).addDays(1) << at(14, 31).addDays(1) << wait + u"resumes about 2:31 PM (24 h 1 min)"
            << wait + u"resumes about 2:31 PM (1 min)";
    }

    void waits_out_a_usage_limit() {
        QFETCH(QDateTime, resume_at);
        QFETCH(QDateTime, deadline);
        QFETCH(QString, first);
        QFETCH(QString, last);

        Rig rig({QStringLiteral("a cat")});
        const auto resume = resume_at.isValid() ? std::optional<QDateTime>(resume_at) : std::nullopt;
        QDateTime tried_again;
        rig.generator.then_raise(LimitReached(resume, QStringLiteral("You've hit the plus plan limit")))
            .then([&rig, &tried_again](const QString&, double, Event&) {
                tried_again = rig.time.now();
                return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
            });
        QTest::ignoreMessage(
            QtInfoMsg, qUtf8Printable(u"Limit reached (You've hit the plus plan limit); waiting until " %
                                      deadline.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));

        QCOMPARE(rig.runner()->run(), (RunResult{1, 0, 0, false, {}}));

        QCOMPARE(tried_again, deadline);
        QStringList limit_lines = rig.statuses().filter(QStringLiteral("Waiting for ChatGPT's limit"));
        QCOMPARE(limit_lines.first(), first);
        QCOMPARE(limit_lines.last(), last);
        // One line per change of its minutes, not one per nap.
        QCOMPARE(limit_lines.size(), qCeil(at(14, 30).secsTo(deadline) / 60.0));
        QCOMPARE(rig.batch->item(1).attempts, 2);
        const QStringList expected_items{QStringLiteral("item 1 generating"),
                                         QStringLiteral("item 1 waiting"),
                                         QStringLiteral("item 1 generating"), QStringLiteral("item 1 saved")};
        QCOMPARE(rig.events().filter(QStringLiteral("item ")), expected_items);
        QCOMPARE(rig.awake.calls(), (QList<bool>{true, false}));
        QVERIFY(rig.events().filter(QRegularExpression(QStringLiteral("^(attention|paused)"))).isEmpty());
    }

    void a_limit_over_a_day_ahead_holds_for_the_user_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("then resume") << false;
        QTest::newRow("then stop") << true;
    }

    void a_limit_over_a_day_ahead_holds_for_the_user() {
        QFETCH(bool, stop);
        Rig rig({QStringLiteral("a cat")});
        // The run starts on Sunday at 2:30 PM; ChatGPT gives a time a day and an hour later.
        QDateTime tried_again;
        rig.generator.then_raise(LimitReached(at(15, 35).addDays(1), QStringLiteral("You've hit the limit")))
            .then([&rig, &tried_again](const QString&, double, Event&) {
                tried_again = rig.time.now();
                return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
            });
        const auto runner = rig.runner();
        int naps = 0;
        rig.time.after_sleep = [&runner, &naps, stop](double) {
            if (++naps == 3)
                stop ? runner->stop() : runner->resume();
        };

        QCOMPARE(runner->run(), (RunResult{stop ? 0 : 1, 0, 0, stop, {}}));

        const QString reason =
            QStringLiteral("ChatGPT's limit resets Monday 2 March, 3:35 PM, more than a day from now");
        QStringList expected{
            QStringLiteral("awake on"),
            QStringLiteral("item 1 generating"),
            QStringLiteral("status Generating 1 of 1 · 0 saved"),
            QStringLiteral("item 1 waiting"),
            u"attention " % reason % u" (long_limit)",
            QStringLiteral("awake off"),
            QStringLiteral("paused"),
            u"status Paused · " % reason % u" · click Resume to wait for it",
            QStringLiteral("going on"),
        };
        if (stop) {
            expected.append(QStringLiteral("awake off"));
            QCOMPARE(rig.events(), expected);
            QCOMPARE(rig.generator.calls().size(), 1);
            QCOMPARE(rig.batch->item(1).status, ItemStatus::Waiting);
            return;
        }
        // The three seconds of holding count toward the wait.
        expected += QStringList{
            QStringLiteral("awake on"),
            QStringLiteral("status Waiting for ChatGPT's limit · resumes about 3:36 PM (25 h 6 min)")};
        QCOMPARE(rig.events().mid(0, expected.size()), expected);
        QCOMPARE(tried_again, at(15, 36).addDays(1));
        QCOMPARE(rig.events().mid(rig.events().size() - 4),
                 (QStringList{QStringLiteral("item 1 generating"),
                              QStringLiteral("status Generating 1 of 1 · 0 saved"),
                              QStringLiteral("item 1 saved"), QStringLiteral("awake off")}));
        QCOMPARE(rig.batch->item(1).attempts, 2);
    }

    void a_page_notice_shows_until_the_next_prompt_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("noticed"); // the statuses from the notice on, up to the next prompt
        QTest::addColumn<QString>("next");        // the next prompt's status, "" when the run ends first
        QTest::addColumn<QString>("warning");

        const QString with = u" · " % NOTICE;
        const QString generating = u"Generating 1 of 2 · 0 saved" % with;
        const auto countdowns = [&with](int saved) {
            QStringList lines;
            for (int seconds = 10; seconds >= 1; --seconds)
                lines.append(countdown(seconds, saved) % with);
            return lines;
        };
        const QString next_saved = QStringLiteral("Generating 2 of 2 · 1 saved");
        const QString next_unsaved = QStringLiteral("Generating 2 of 2 · 0 saved");
        QTest::newRow("images") << "images" << QStringList{generating} + countdowns(1) << next_saved
                                << QString();
        QTest::newRow("no image") << "NoImage" << QStringList{generating} + countdowns(0) << next_unsaved
                                  << QString();
        // Trying the same prompt again is no new prompt.
        QTest::newRow("driver error, then images")
            << "DriverError" << QStringList{generating} + countdowns(1) << next_saved
            << QStringLiteral("Driver error on item 1 (try 1): The prompt box vanished");
        const QString wait = QStringLiteral("Waiting for ChatGPT's limit · resumes about 2:32 PM");
        const QStringList waited{wait % u" (2 min)" % with, wait % u" (1 min)" % with, generating};
        QTest::newRow("limit") << "LimitReached" << QStringList{generating} + waited + countdowns(1)
                               << next_saved << QString();
        const QStringList held{u"Paused · A pop-up needs you. · click Resume when it's sorted" % with,
                               generating};
        QTest::newRow("needs attention")
            << "NeedsAttention" << QStringList{generating} + held + countdowns(1) << next_saved
            << QStringLiteral("Needs attention on item 1: A pop-up needs you.");
        QTest::newRow("stopped") << "Cancelled" << QStringList{generating} << QString() << QString();
    }

    void a_page_notice_shows_until_the_next_prompt() {
        QFETCH(QString, outcome);
        QFETCH(QStringList, noticed);
        QFETCH(QString, next);
        QFETCH(QString, warning);

        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        const QString later = QStringLiteral("A later notice");
        const auto image = [&rig] {
            return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
        };
        // The driver learns about the page while it works, whatever the outcome turns out to be.
        rig.generator.then([&rig, &outcome, &image](const QString&, double, Event&) -> Generated {
            rig.generator.set_page_notice(NOTICE);
            if (outcome == u"NoImage")
                throw NoImage(QStringLiteral("I can't make that."));
            if (outcome == u"DriverError")
                throw DriverError(QStringLiteral("The prompt box vanished"));
            if (outcome == u"LimitReached")
                throw LimitReached(at(14, 31), QStringLiteral("You've hit the limit"));
            if (outcome == u"NeedsAttention")
                throw NeedsAttention(QStringLiteral("A pop-up needs you."));
            if (outcome == u"Cancelled")
                throw Cancelled();
            return image();
        });
        if (outcome != u"images" && outcome != u"NoImage" && outcome != u"Cancelled")
            rig.generator.then([&image](const QString&, double, Event&) { return image(); });
        // A later notice of the same run is never shown, whichever it is.
        rig.generator.then([&rig, &later, &image](const QString&, double, Event&) {
            rig.generator.set_page_notice(later);
            return image();
        });
        const auto runner = rig.runner();
        rig.time.after_sleep = [&runner](double) { runner->resume(); };
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qUtf8Printable(warning));
        QTest::ignoreMessage(QtInfoMsg, qUtf8Printable(u"Page notice on item 1: " % NOTICE));

        runner->run();

        const QStringList statuses = rig.statuses();
        QCOMPARE(statuses.first(), QStringLiteral("Generating 1 of 2 · 0 saved"));
        QCOMPARE(statuses.mid(1, noticed.size()), noticed);
        const QStringList rest = statuses.mid(1 + noticed.size());
        QCOMPARE(rest.value(0), next);
        for (const QString& status : rest)
            QVERIFY2(!status.contains(NOTICE) && !status.contains(later), qUtf8Printable(status));
    }

    void needs_attention_holds_until_resume() {
        Rig rig({QStringLiteral("a cat")});
        rig.generator
            .then_raise(
                NeedsAttention(QStringLiteral("Log in to ChatGPT in Chrome."), AttentionKind::LoggedOut))
            .then_images();
        const auto runner = rig.runner();
        int naps = 0;
        // This runs inside run(), after each nap, so the test can resume on the same thread. The
        // third nap is the one that ends the hold.
        rig.time.after_sleep = [&runner, &naps](double) {
            if (++naps == 3)
                runner->resume();
        };
        QTest::ignoreMessage(QtWarningMsg, "Needs attention on item 1: Log in to ChatGPT in Chrome.");

        QCOMPARE(runner->run(), (RunResult{1, 0, 0, false, {}}));

        // The order matters here. The item is back at waiting before attention is asked for, and
        // keep-awake is withdrawn before the hold is announced. After the resume the prompt is
        // sent again as a new try.
        const QStringList expected{
            QStringLiteral("awake on"),
            QStringLiteral("item 1 generating"),
            QStringLiteral("status Generating 1 of 1 · 0 saved"),
            QStringLiteral("item 1 waiting"),
            QStringLiteral("attention Log in to ChatGPT in Chrome. (logged_out)"),
            QStringLiteral("awake off"),
            QStringLiteral("paused"),
            QStringLiteral("status Paused · Log in to ChatGPT in Chrome. · click Resume when it's sorted"),
            QStringLiteral("going on"),
            QStringLiteral("awake on"),
            QStringLiteral("item 1 generating"),
            QStringLiteral("status Generating 1 of 1 · 0 saved"),
            QStringLiteral("item 1 saved"),
            QStringLiteral("awake off"),
        };
        QCOMPARE(rig.events(), expected);
        // A hold is napped through in steps of POLL_SECONDS, and the resume in the third nap ends
        // it without a fourth.
        QCOMPARE(rig.time.sleeps(), QList<double>(3, POLL_SECONDS));
    }

    void holds_after_a_pause_during_the_last_prompt_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("resume") << false;
        QTest::newRow("stop") << true;
    }

    void holds_after_a_pause_during_the_last_prompt() {
        QFETCH(bool, stop);
        Rig rig({QStringLiteral("a cat")});
        const auto runner = rig.runner();
        rig.generator.then([&runner, &rig](const QString&, double, Event&) {
            runner->pause(); // a running prompt is not interrupted by it
            return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
        });
        rig.time.after_sleep = [&runner, stop](double) { stop ? runner->stop() : runner->resume(); };

        QCOMPARE(runner->run(), (RunResult{1, 0, 0, stop, {}}));

        QCOMPARE(rig.statuses().last(), QStringLiteral("Paused · 1 saved, 0 left"));
        QCOMPARE(rig.events().filter(QRegularExpression(QStringLiteral("^(paused|going on)$"))),
                 (QStringList{QStringLiteral("paused"), QStringLiteral("going on")}));
        // A hold ended by Stop does not ask for keep-awake again.
        QCOMPARE(rig.awake.calls(),
                 (stop ? QList<bool>{true, false, false} : QList<bool>{true, false, true, false}));
        QCOMPARE(rig.batch->item(1).status, ItemStatus::Saved);
    }

    void a_pause_inside_the_wait_keeps_its_deadline() {
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        rig.generator.then_images().then_images();
        const auto runner = rig.runner(10);
        int naps = 0;
        rig.time.after_sleep = [&runner, &naps](double) {
            ++naps;
            // Three naps of the countdown have passed by now, after the lines for 10, 9 and 8
            // seconds. The naps from here to the resume belong to the hold.
            if (naps == 3)
                runner->pause();
            if (naps == 3 + 20)
                runner->resume();
        };

        QCOMPARE(runner->run(), (RunResult{2, 0, 0, false, {}}));

        // Twenty seconds of holding used up the rest of the ten-second wait, so the next prompt starts at
        // once.
        const QStringList expected{QStringLiteral("Generating 1 of 2 · 0 saved"),
                                   countdown(10, 1),
                                   countdown(9, 1),
                                   countdown(8, 1),
                                   QStringLiteral("Paused · 1 saved, 1 left"),
                                   QStringLiteral("Generating 2 of 2 · 1 saved")};
        QCOMPARE(rig.statuses(), expected);
        QCOMPARE(rig.awake.calls(), (QList<bool>{true, false, true, false}));
        // Three seconds of countdown and twenty of holding: the second prompt is sent 23 seconds
        // after the start, well past the deadline at 10.
        QCOMPARE(rig.batch->item(2).finished, iso_seconds(at(14, 30, 23)));
    }

    void a_pause_before_the_run_holds_before_the_first_prompt() {
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        rig.generator.then_images().then_images();
        // With no pause between prompts, no countdown lines come between the two "Generating"
        // lines.
        const auto runner = rig.runner(0);
        // A pause asked for before run() is remembered, and the hold comes before any prompt is
        // sent.
        runner->pause();
        rig.time.after_sleep = [&runner](double) { runner->resume(); };

        QCOMPARE(runner->run(), (RunResult{2, 0, 0, false, {}}));
        QCOMPARE(rig.statuses(), (QStringList{QStringLiteral("Paused · 0 saved, 2 left"),
                                              QStringLiteral("Generating 1 of 2 · 0 saved"),
                                              QStringLiteral("Generating 2 of 2 · 1 saved")}));
    }

    void a_stop_before_the_run_touches_nothing() {
        Rig rig({QStringLiteral("a cat")});
        const auto runner = rig.runner();
        // run() does not clear an earlier stop. It returns at once, without a prompt or a status
        // line, but still pairs its keep-awake calls.
        runner->stop();
        QTest::ignoreMessage(QtInfoMsg, "Run ended: 0 saved (stopped)");

        QCOMPARE(runner->run(), (RunResult{0, 0, 0, true, {}}));
        QVERIFY(rig.generator.calls().isEmpty());
        QCOMPARE(rig.events(), (QStringList{QStringLiteral("awake on"), QStringLiteral("awake off")}));
        QCOMPARE(rig.batch->item(1).attempts, 0);
    }

    void a_locked_csv_shows_in_every_status() {
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        // A folder standing at the file's name keeps it from being rewritten, as a spreadsheet's lock does.
        QVERIFY(QFile::remove(QDir(rig.dir.path()).filePath(CSV_NAME)));
        QVERIFY(QDir(rig.dir.path()).mkdir(CSV_NAME));
        // The second prompt raises a hold, so the test sees the note on all three kinds of line:
        // generating, countdown and paused.
        rig.generator.then_images().then_raise(NeedsAttention(QStringLiteral("A pop-up needs you.")));
        const auto runner = rig.runner(3);
        int naps = 0;
        rig.time.after_sleep = [&runner, &naps](double) {
            if (++naps == 4) // three for the countdown, then one while holding
                runner->stop();
        };
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Couldn't write prompts\\.csv: ")));
        QTest::ignoreMessage(QtWarningMsg, "Needs attention on item 2: A pop-up needs you.");

        const RunResult result = runner->run();

        QCOMPARE(result, (RunResult{1, 0, 0, true, {}}));
        const QString suffix = u" · " % CSV_LOCKED_NOTE;
        const QStringList statuses = rig.statuses();
        QCOMPARE(statuses.first(), u"Generating 1 of 2 · 0 saved" % suffix);
        QCOMPARE(statuses.last(), u"Paused · A pop-up needs you. · click Resume when it's sorted" % suffix);
        // The failed write doesn't end the run, so this note is what keeps the person informed,
        // and no line may lack it.
        for (const QString& status : statuses)
            QVERIFY2(status.endsWith(suffix), qUtf8Printable(status));
    }

    void an_io_error_ends_the_run_data() {
        // The three columns are what goes wrong, how the result's error text begins, and a pattern
        // for the critical log line. That line names the item once saving its images has begun.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logged");

        const QString prefix = QStringLiteral("Couldn't save into the batch folder: ");
        QTest::newRow("state file blocked before the first mark")
            << "blocked" << prefix << "^Couldn't save into ";
        QTest::newRow("generator couldn't write")
            << "generator" << prefix + u"Couldn't write image-1.png: No space left" << "^Couldn't save into ";
        QTest::newRow("temporary file gone")
            << "gone" << prefix + u"Couldn't read " << "^Couldn't save item 1: ";
        QTest::newRow("state file blocked after the move")
            << "blocked later" << prefix << "^Couldn't save item 1: ";
    }

    void an_io_error_ends_the_run() {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(QString, logged);

        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        const QString blocker = QDir(rig.dir.path()).filePath(STATE_NAME + u".tmp");
        const auto block = [&blocker] { QVERIFY(QDir().mkpath(blocker)); };
        if (fault == u"blocked")
            block();
        if (fault == u"generator")
            rig.generator.then_raise(IoError(QStringLiteral("Couldn't write image-1.png: No space left")));
        if (fault == u"gone")
            rig.generator.then([&rig](const QString&, double, Event&) {
                return Generated{{QDir(rig.dir.path()).filePath(QStringLiteral("missing/image-1.png"))}, {}};
            });
        if (fault == u"blocked later")
            rig.generator.then([&rig, &block](const QString&, double, Event&) {
                block();
                return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
            });
        const auto runner = rig.runner();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(logged));
        if (fault == u"blocked later")
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Couldn't put item 1 back")));

        const RunResult result = runner->run();

        QVERIFY2(result.error.startsWith(error), qUtf8Printable(result.error));
        QVERIFY(result.error.size() > QStringLiteral("Couldn't save into the batch folder: ").size());
        QVERIFY(!result.stopped);
        QCOMPARE(result.saved, 0);
        QCOMPARE(rig.awake.calls(), (QList<bool>{true, false}));
        QCOMPARE(rig.batch->item(2).attempts, 0);

        // What is on disk is whole: the next open finds nothing half done and every recorded image.
        QDir().rmdir(blocker);
        const Batch reopened = Batch::open(rig.dir.path());
        for (const Item& item : reopened.items()) {
            QCOMPARE(item.status, ItemStatus::Waiting);
            for (const QString& name : item.files)
                QVERIFY2(QFileInfo::exists(QDir(rig.dir.path()).filePath(name)), qUtf8Printable(name));
        }
    }

    void another_error_propagates_after_keep_awake_is_withdrawn() {
        Rig rig({QStringLiteral("a cat")});
        rig.generator.then(
            [](const QString&, double, Event&) -> Generated { throw std::runtime_error("boom"); });
        const auto runner = rig.runner();

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runner->run());
        QCOMPARE(rig.awake.calls(), (QList<bool>{true, false}));
        QCOMPARE(rig.batch->item(1).status, ItemStatus::Generating); // the next open puts it back to waiting
    }

    // The worker calls pause, resume and stop from the main thread while run() works on its own.

    void stop_from_another_thread_reaches_generate() {
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        // This step returns only once the run is cancelled, so the test can finish only if stop()
        // reaches the generator while it is working.
        rig.generator.then_wait_for_cancel();
        const auto runner = rig.runner(10, 5, true);
        RunThread thread(*runner);
        // Waits until the generator has been entered. Without this, stop() might come before the
        // first prompt and test something else.
        QVERIFY(rig.generator.entered.wait(30));
        runner->stop();

        // join() comes before any look at the batch, which the other thread may change until then.
        QCOMPARE(thread.join(), (RunResult{0, 0, 0, true, {}}));
        QCOMPARE(rig.batch->item(1).status, ItemStatus::Waiting);
        QCOMPARE(rig.batch->item(1).attempts, 1);
        QCOMPARE(rig.batch->item(2).attempts, 0);
    }

    void stop_from_another_thread_ends_a_long_wait() {
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        rig.generator.then_images();
        // Declared before the thread, and so destroyed after the thread has been joined. The
        // status hook uses it until the run ends.
        Event waiting;
        rig.on_status = [&waiting](const QString& text) {
            if (text.startsWith(u"Next prompt in"))
                waiting.set();
        };
        // An hour between prompts, on the real clock: only the wake flag can end it in time for this test.
        const auto runner = rig.runner(3600, 5, true);
        RunThread thread(*runner);
        QVERIFY(waiting.wait(30));
        runner->stop();

        QCOMPARE(thread.join(), (RunResult{1, 0, 0, true, {}}));
        // The exact second depends on the machine. Any count that begins with 3, such as 3600 or
        // 3599, shows that the hour had barely begun.
        QVERIFY(rig.statuses().last().startsWith(u"Next prompt in 3"));
        QCOMPARE(rig.batch->item(2).attempts, 0);
    }

    void pause_from_another_thread_during_generate_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("then resume") << false;
        QTest::newRow("then stop") << true;
    }

    void pause_from_another_thread_during_generate() {
        QFETCH(bool, stop);
        Rig rig({QStringLiteral("a cat"), QStringLiteral("a dog")});
        Event go_on;
        rig.generator
            .then([&rig, &go_on](const QString&, double, Event&) {
                go_on.wait(30);
                return Generated{{rig.generator.write_temp(QStringLiteral("image-1.png"), png_bytes())}, {}};
            })
            .then_images();
        Event paused;
        rig.on_status = [&paused](const QString& text) {
            if (text.startsWith(u"Paused"))
                paused.set();
        };
        const auto runner = rig.runner(3600, 5, true);
        RunThread thread(*runner);
        QVERIFY(rig.generator.entered.wait(30));
        runner->pause();
        go_on.set();
        QVERIFY(paused.wait(30));
        QCOMPARE(rig.statuses().last(), QStringLiteral("Paused · 1 saved, 1 left"));
        stop ? runner->stop() : runner->resume();

        QCOMPARE(thread.join(), (RunResult{stop ? 1 : 2, 0, 0, stop, {}}));
        // The pause took the place of the hour between prompts.
        QVERIFY(rig.statuses().filter(QStringLiteral("Next prompt in")).isEmpty());
        QCOMPARE(rig.awake.calls(),
                 (stop ? QList<bool>{true, false, false} : QList<bool>{true, false, true, false}));
    }

    void clock_text_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        // Hours 0 and 12 are both written as 12, and only AM or PM tells them apart.
        QTest::newRow("just after midnight") << QTime(0, 5) << QStringLiteral("12:05 AM");
        // Seconds are dropped, not rounded, so 59 seconds past still reads 9:07.
        QTest::newRow("morning") << QTime(9, 7, 59) << QStringLiteral("9:07 AM");
        QTest::newRow("before noon") << QTime(11, 59) << QStringLiteral("11:59 AM");
        QTest::newRow("noon") << QTime(12, 0) << QStringLiteral("12:00 PM");
        QTest::newRow("after noon") << QTime(12, 30) << QStringLiteral("12:30 PM");
        QTest::newRow("afternoon") << QTime(15, 45) << QStringLiteral("3:45 PM");
        QTest::newRow("before midnight") << QTime(23, 59) << QStringLiteral("11:59 PM");
    }

    void clock_text() {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        // The qualifier is needed because this test method has the same name and would hide the
        // function.
        QCOMPARE(orlinth::clock_text(QDateTime(QDate(2026, 3, 1), time)), text);
    }

    void duration_text_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Durations round up to whole minutes and never go below one, so a wait that is nearly
        // over, or already past, still reads "1 min".
        QTest::newRow("30 s") << qint64(30'000) << QStringLiteral("1 min");
        QTest::newRow("0") << qint64(0) << QStringLiteral("1 min");
        QTest::newRow("negative") << qint64(-300'000) << QStringLiteral("1 min");
        QTest::newRow("5 min") << qint64(300'000) << QStringLiteral("5 min");
        QTest::newRow("5 min 1 ms") << qint64(300'001) << QStringLiteral("6 min");
        // 59 minutes and 1 second round up to 60 minutes, which turn into an hour, and zero
        // minutes are left out.
        QTest::newRow("59 min 1 s") << qint64(59 * 60'000 + 1'000) << QStringLiteral("1 h");
        QTest::newRow("61 min") << qint64(61 * 60'000) << QStringLiteral("1 h 1 min");
        QTest::newRow("120 min") << qint64(120 * 60'000) << QStringLiteral("2 h");
        // Hours are not carried over into days.
        QTest::newRow("25 h 30 min") << qint64((25 * 60 + 30) * 60'000) << QStringLiteral("25 h 30 min");
    }

    void duration_text() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(orlinth::duration_text(std::chrono::milliseconds(ms)), text);
    }

    void summary_data() {
        QTest::addColumn<RunResult>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << RunResult{} << QStringLiteral("0 saved");
        // The summary says nothing of the stop. The log line at the end of a run adds "(stopped)"
        // itself.
        QTest::newRow("stopped, nothing") << RunResult{0, 0, 0, true, {}} << QStringLiteral("0 saved");
        // Counts of zero are left out, except for the saved images, which are given even when
        // there are none.
        QTest::newRow("no image") << RunResult{12, 1, 0, false, {}} << QStringLiteral("12 saved, 1 no image");
        QTest::newRow("failed") << RunResult{3, 0, 2, false, {}} << QStringLiteral("3 saved, 2 failed");
        QTest::newRow("all three") << RunResult{1, 1, 1, false, {}}
                                   << QStringLiteral("1 saved, 1 no image, 1 failed");
    }

    void summary() {
        QFETCH(RunResult, result);
        QFETCH(QString, text);
        QCOMPARE(result.summary(), text);
    }
};

// The tests need an application object but no window, so they also run on a machine without a
// display.
QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
