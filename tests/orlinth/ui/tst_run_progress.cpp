// A run's progress as seen from across the room: the estimate's arithmetic and the texts as tables, then a
// real run session, told what a worker would report, with a clock that the test moves on.
#include "orlinth/ui/run_progress.h"

#include "orlinth/ui/run_session.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace orlinth;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using OptionalTime = std::optional<milliseconds>;

// A name and nothing more: the worker here does no work, so no such folder has to exist. `begin`
// gives it both to the session and to the loaded batch, so the two agree.
const QString FOLDER = u"/batches/Owls"_s;

// Accepts the session's commands and does nothing with them. Whatever a worker would report back,
// the tests report themselves through the session's `on_…` methods, so a run moves exactly when a
// test says so.
class QuietWorker : public SessionWorker {
public:
    void check() override {}
    void start_run(const QString&, double, double, bool, const QList<int>&) override {}
    void pause() override {}
    void resume() override {}
    void stop() override {}
};

// Linked from the start and for good, so `finish_batch` in `begin` starts its run at once instead
// of waiting for a link.
class LinkedLink : public SessionLink {
public:
    LinkState state() const override { return LinkState::Linked; }
    void listen() override {}
};

// Keeps "no estimate" apart from an estimate of zero, which the table tells apart: an empty value
// gives "none", 0 s gives "0 ms". As text, a failed comparison also prints both values readably.
QString shown(const OptionalTime& time) {
    return time ? u"%1 ms"_s.arg(time->count()) : u"none"_s;
}

// Sets what tells the test's items apart; the other fields keep their defaults. The number matters
// most, since later reports for the same number stand for the same prompt.
Item item(int number, ItemStatus status) {
    Item made;
    made.number = number;
    made.prompt = u"prompt %1"_s.arg(number);
    made.status = status;
    return made;
}

// Puts state and count into one string, so that a table row can state both. For None the count is
// left out, as there is no bar for it to fill.
QString described(const TaskbarLook& look) {
    switch (look.state) {
    case winapi::TaskbarState::None:
        return u"none"_s;
    case winapi::TaskbarState::Normal:
        return u"normal %1 of %2"_s.arg(look.done).arg(look.total);
    case winapi::TaskbarState::Paused:
        return u"paused %1 of %2"_s.arg(look.done).arg(look.total);
    case winapi::TaskbarState::Error:
        return u"error %1 of %2"_s.arg(look.done).arg(look.total);
    }
    // Reached only by a value outside the four named states. The null string it gives matches none
    // of the expected texts, so such a value fails the comparison.
    return {};
}

// Where a run has got to, for the taskbar's table.
enum class Moment { BeforeTheBatch, Generating, Pausing, Held, UserNeeded, ResumedAfterTheUser, Ended };

} // namespace

// These types serve as columns of the data tables, whose values Qt handles by meta-type. The macro
// specialises a Qt template, so it has to stand at global scope, after the unnamed namespace that
// holds two of the names.
Q_DECLARE_METATYPE(OptionalTime)
Q_DECLARE_METATYPE(std::optional<BatchCount>)
Q_DECLARE_METATYPE(std::optional<PromptUnderWay>)
Q_DECLARE_METATYPE(Moment)

class TestRunProgress : public QObject {
    Q_OBJECT

    QuietWorker m_worker;
    LinkedLink m_link;
    // Declared after the worker and the link it is given and before the progress that is given it:
    // members are destroyed in reverse order, so what is referred to outlives what refers to it.
    std::unique_ptr<RunSession> m_session;
    std::unique_ptr<RunProgress> m_progress;
    // The time the progress sees. Its clock function reads this member at each call, so moving it
    // is enough and no test has to sleep for a prompt's minutes.
    std::chrono::steady_clock::time_point m_now{};

    // Only moves the number: no event loop runs and nothing is signalled. A text asked for
    // afterwards is worked out from the new time.
    void later(milliseconds by) { m_now += by; }

    // A run begun on a batch of `total` prompts, the first `finished` of them saved before.
    void begin(int total, int finished = 0, double pause_seconds = 10) {
        // The pacing is set before the run begins, so that the run starts with this pause. Loading
        // comes last, as the worker's report would: `finish_batch` begins the run, and only
        // `on_batch_loaded` brings prompts to count. The session must be idle, for a second
        // `finish_batch` during a run is ignored.
        m_session->set_pacing(pause_seconds, 5);
        m_session->finish_batch(FOLDER);
        QList<Item> items;
        // Numbers start at 1, so `begin(4, 1)` gives item 1 as saved and items 2 to 4 as waiting.
        for (int number = 1; number <= total; ++number)
            items.append(item(number, number <= finished ? ItemStatus::Saved : ItemStatus::Waiting));
        m_session->on_batch_loaded(FOLDER, items);
    }

    // One prompt from its start to its end, `taking` that long.
    void make(int number, milliseconds taking, ItemStatus outcome = ItemStatus::Saved) {
        // The clock moves between the two reports, so the prompt takes exactly `taking`. No pause
        // follows: a caller that wants one adds `later` itself.
        m_session->on_item_changed(item(number, ItemStatus::Generating));
        later(taking);
        m_session->on_item_changed(item(number, outcome));
    }

private Q_SLOTS:
    // Runs before each table row as well as before each plain test, so no row inherits a measured
    // time or a count from the row before it.
    void init() {
        m_now = {};
        m_session = std::make_unique<RunSession>(m_worker, m_link);
        m_progress = std::make_unique<RunProgress>(*m_session, [this]() { return m_now; });
    }

    // The progress goes first, since it was given a reference to the session.
    void cleanup() {
        m_progress.reset();
        m_session.reset();
    }

    // `left` includes the prompt under way, and `current` is how long that one has run, or empty
    // between two prompts. `pause_left_s` matters in the rows without a current prompt.
    void the_estimate_data() {
        QTest::addColumn<int>("left");
        QTest::addColumn<OptionalTime>("per_prompt");
        QTest::addColumn<int>("pause_s");
        QTest::addColumn<OptionalTime>("current");
        QTest::addColumn<int>("pause_left_s");
        QTest::addColumn<OptionalTime>("expected");

        const OptionalTime none;
        // Without a finished prompt there is no time per prompt to reckon with, so five prompts
        // left and 20 s already spent still give no estimate.
        QTest::newRow("nothing finished yet") << 5 << none << 10 << OptionalTime(20s) << 0 << none;
        QTest::newRow("nothing left") << 0 << OptionalTime(60s) << 10 << none << 0 << none;
        // 60 - 20 = 40 s: no pause is added after the last prompt.
        QTest::newRow("the last prompt, on time")
            << 1 << OptionalTime(60s) << 10 << OptionalTime(20s) << 0 << OptionalTime(40s);
        // 60 - 90 would be -30 s. A late prompt counts as due now, which is an estimate of zero
        // and not the lack of one.
        QTest::newRow("the last prompt, running late")
            << 1 << OptionalTime(60s) << 10 << OptionalTime(90s) << 0 << OptionalTime(0s);
        // 40 s of this one, then twice a pause and a prompt.
        QTest::newRow("one under way, two after it")
            << 3 << OptionalTime(60s) << 10 << OptionalTime(20s) << 0 << OptionalTime(180s);
        // 4 s of pause, a prompt of 60 s, a pause of 10 s and the last prompt of 60 s make 134 s.
        QTest::newRow("between two prompts, 4 s of the pause left")
            << 2 << OptionalTime(60s) << 10 << none << 4 << OptionalTime(134s);
        QTest::newRow("held: the next begins at once when resumed")
            << 2 << OptionalTime(60s) << 10 << none << 0 << OptionalTime(130s);
        // -5 is taken as 0, giving the same 60 + 10 + 60 = 130 s as the row above; otherwise the
        // estimate would come out 5 s short.
        QTest::newRow("a pause already overrun counts as over")
            << 2 << OptionalTime(60s) << 10 << none << -5 << OptionalTime(130s);
        // 163 × 25 s = 4075 s. The prompt under way has just begun, so it counts in full.
        QTest::newRow("no pause, a night's batch")
            << 163 << OptionalTime(25s) << 0 << OptionalTime(0s) << 0 << OptionalTime(4075s);
    }

    void the_estimate() {
        QFETCH(int, left);
        QFETCH(OptionalTime, per_prompt);
        QFETCH(int, pause_s);
        QFETCH(OptionalTime, current);
        QFETCH(int, pause_left_s);
        QFETCH(OptionalTime, expected);
        // The values go in by position, and both pauses are seconds: swapping them would still
        // compile.
        const TimeLeftFacts facts{left, per_prompt, std::chrono::seconds(pause_s), current,
                                  std::chrono::seconds(pause_left_s)};
        QCOMPARE(shown(time_left(facts)), shown(expected));
    }

    void the_texts_data() {
        QTest::addColumn<std::optional<PromptUnderWay>>("prompt");
        QTest::addColumn<OptionalTime>("left");
        QTest::addColumn<QString>("expected");

        using P = std::optional<PromptUnderWay>;
        // The estimate has a small "about" after a prompt and a capital one when it opens the
        // text, as in the row "between prompts".
        QTest::newRow("a prompt and the estimate") << P(PromptUnderWay{38, 42s}) << OptionalTime(70min)
                                                   << u"Prompt 38 · 0:42 · about 1 h 10 min left"_s;
        QTest::newRow("no estimate before a prompt finished")
            << P(PromptUnderWay{1, 42s}) << OptionalTime() << u"Prompt 1 · 0:42"_s;
        QTest::newRow("between prompts") << P() << OptionalTime(70min) << u"About 1 h 10 min left"_s;
        QTest::newRow("nothing to say") << P() << OptionalTime() << QString();
        // The elapsed time drops its 900 ms, so a second shows once it is complete. The time left
        // goes the other way and is rounded up to minutes.
        QTest::newRow("minutes and seconds")
            << P(PromptUnderWay{2, 12min + 5s + 900ms}) << OptionalTime() << u"Prompt 2 · 12:05"_s;
        QTest::newRow("hours") << P(PromptUnderWay{2, 1h + 2min + 3s}) << OptionalTime()
                               << u"Prompt 2 · 1:02:03"_s;
        QTest::newRow("under a minute left is rounded up")
            << P(PromptUnderWay{3, 0s}) << OptionalTime(20s) << u"Prompt 3 · 0:00 · about 1 min left"_s;
        // Zero rounded up would still be zero, so one minute is also the least that is shown.
        QTest::newRow("only just done") << P() << OptionalTime(0s) << u"About 1 min left"_s;
    }

    void the_texts() {
        QFETCH(std::optional<PromptUnderWay>, prompt);
        QFETCH(OptionalTime, left);
        QFETCH(QString, expected);
        QCOMPARE(progress_text(prompt, left), expected);
    }

    void the_window_title_data() {
        QTest::addColumn<std::optional<BatchCount>>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no run") << std::optional<BatchCount>() << u"Orlinth"_s;
        QTest::newRow("a run beginning")
            << std::optional<BatchCount>(BatchCount{0, 3}) << u"Orlinth · 0 of 3"_s;
        QTest::newRow("a night's batch")
            << std::optional<BatchCount>(BatchCount{37, 200}) << u"Orlinth · 37 of 200"_s;
    }

    void the_window_title() {
        QFETCH(std::optional<BatchCount>, count);
        QFETCH(QString, expected);
        QCOMPARE(window_title(count), expected);
    }

    void a_run_is_counted_timed_and_estimated() {
        QSignalSpy started(m_progress.get(), &RunProgress::prompt_started);
        QCOMPARE(m_progress->title(), u"Orlinth"_s);
        begin(4, 1);
        // Prompts finished in an earlier run count: the title says how far the batch is.
        QCOMPARE(m_progress->title(), u"Orlinth · 1 of 4"_s);
        // Item 1 was saved before this run, so it is counted but has no measured time: with no
        // prompt under way either, there is nothing to say.
        QCOMPARE(m_progress->text(), QString());

        m_session->on_item_changed(item(2, ItemStatus::Generating));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.last().first().toInt(), 2);
        later(42s);
        QCOMPARE(m_progress->text(), u"Prompt 2 · 0:42"_s);

        later(18s);
        m_session->on_item_changed(item(2, ItemStatus::Saved));
        // 10 + 60 + 10 + 60 = 140 s, or 2 min 20 s, which is rounded up to 3 min.
        QCOMPARE(m_progress->title(), u"Orlinth · 2 of 4"_s);
        // The pause of 10 s, then two prompts of 60 s with a pause between them.
        QCOMPARE(m_progress->text(), u"About 3 min left"_s);
        later(10s);
        make(3, 2min, ItemStatus::NoImage);
        // A prompt without an image is finished too, and what it took counts: (60 + 120) / 2 s a prompt.
        QCOMPARE(m_progress->title(), u"Orlinth · 3 of 4"_s);
        later(10s);
        m_session->on_item_changed(item(4, ItemStatus::Generating));
        later(30s);
        // At 90 s a prompt and 30 s gone, 60 s are left, and no pause is due after the last
        // prompt.
        QCOMPARE(m_progress->text(), u"Prompt 4 · 0:30 · about 1 min left"_s);

        // A failed prompt is finished as far as the title is concerned, so the batch reads 4 of 4
        // before the run's end takes the count away.
        m_session->on_item_changed(item(4, ItemStatus::Failed));
        QCOMPARE(m_progress->title(), u"Orlinth · 4 of 4"_s);
        m_session->on_run_finished(RunResult{1, 1, 1, false, {}});
        QCOMPARE(m_progress->title(), u"Orlinth"_s);
        QCOMPARE(m_progress->text(), QString());
    }

    void a_second_try_and_a_limit_wait_are_timed_as_a_prompt_is() {
        QSignalSpy started(m_progress.get(), &RunProgress::prompt_started);
        // A pause of zero keeps the sums below to whole prompts.
        begin(10, 0, 0);
        m_session->on_item_changed(item(1, ItemStatus::Generating));
        later(20s);
        // The browser failed once: the same prompt is tried again, and its first try is part of its time.
        m_session->on_item_changed(item(1, ItemStatus::Generating));
        later(20s);
        QCOMPARE(m_progress->text(), u"Prompt 1 · 0:40"_s);
        // The second Generating came with no other state between, so it neither restarted the
        // prompt's clock nor announced a new start.
        QCOMPARE(started.size(), 1);
        m_session->on_item_changed(item(1, ItemStatus::Saved));

        m_session->on_item_changed(item(2, ItemStatus::Generating));
        later(30s);
        // ChatGPT's limit: the prompt waits an hour, then begins again.
        m_session->on_item_changed(item(2, ItemStatus::Waiting));
        QCOMPARE(m_progress->title(), u"Orlinth · 1 of 10"_s);
        later(1h);
        m_session->on_item_changed(item(2, ItemStatus::Generating));
        // Prompt 1 once and prompt 2 twice: having gone back to Waiting, prompt 2 starts anew,
        // with its clock at 0:00. The nine prompts then left make 9 × 40 = 360 s.
        QCOMPARE(started.size(), 3);
        // This one and eight more at 40 s each.
        QCOMPARE(m_progress->text(), u"Prompt 2 · 0:00 · about 6 min left"_s);
        later(40s);
        m_session->on_item_changed(item(2, ItemStatus::Saved));
        // Neither the wait nor the try before it went into the measure: eight left at 40 s, not 55 s.
        QCOMPARE(m_progress->text(), u"About 6 min left"_s);
    }

    void the_estimate_follows_the_latest_prompts() {
        begin(40, 0, 0);
        for (int number = 1; number <= 10; ++number)
            make(number, 1min);
        for (int number = 11; number <= 20; ++number)
            make(number, 3min);
        // 20 left at the last ten's 3 min, not at the night's average of 2 min.
        QCOMPARE(m_progress->text(), u"About 1 h left"_s);
    }

    void the_taskbar_follows_the_run_data() {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no run yet") << Moment::BeforeTheBatch << u"none"_s;
        QTest::newRow("a prompt under way") << Moment::Generating << u"normal 1 of 3"_s;
        QTest::newRow("Pause pressed, the prompt still under way") << Moment::Pausing << u"normal 1 of 3"_s;
        // One more than in the rows around it, because prompt 2 is saved before the hold comes.
        QTest::newRow("held") << Moment::Held << u"paused 2 of 3"_s;
        QTest::newRow("ChatGPT needs the user") << Moment::UserNeeded << u"error 1 of 3"_s;
        QTest::newRow("resumed after the user helped") << Moment::ResumedAfterTheUser << u"normal 1 of 3"_s;
        QTest::newRow("the run ended") << Moment::Ended << u"none"_s;
    }

    void the_taskbar_follows_the_run() {
        QFETCH(Moment, moment);
        QFETCH(QString, expected);
        if (moment == Moment::BeforeTheBatch) {
            // Begun, but the batch not opened yet: nothing to count.
            m_session->finish_batch(FOLDER);
            QCOMPARE(described(m_progress->taskbar()), expected);
            return;
        }
        begin(3, 1);
        m_session->on_item_changed(item(2, ItemStatus::Generating));
        switch (moment) {
        // Handled and returned from above; named here so that the switch still lists each
        // `Moment`.
        case Moment::BeforeTheBatch:
        case Moment::Generating:
            break;
        case Moment::Pausing:
            m_session->pause();
            break;
        // The order a worker keeps: Pause lets the prompt under way finish, and the hold is
        // reported after that.
        case Moment::Held:
            m_session->pause();
            m_session->on_item_changed(item(2, ItemStatus::Saved));
            m_session->on_paused(true);
            break;
        case Moment::UserNeeded:
        case Moment::ResumedAfterTheUser:
            // The prompt goes back to Waiting, so the count stays at 1 of 3 while the user is
            // needed.
            m_session->on_item_changed(item(2, ItemStatus::Waiting));
            m_session->on_attention(u"Log in to ChatGPT"_s, AttentionKind::LoggedOut);
            // Still red while the run comes to its hold.
            QCOMPARE(described(m_progress->taskbar()), u"error 1 of 3"_s);
            m_session->on_paused(true);
            if (moment == Moment::ResumedAfterTheUser) {
                // `resume` is the user's command and `on_paused(false)` the worker's report that
                // the hold is over. After both, the red must be gone although prompt 2 has not
                // begun again.
                m_session->resume();
                m_session->on_paused(false);
            }
            break;
        case Moment::Ended:
            m_session->on_item_changed(item(2, ItemStatus::Saved));
            m_session->on_run_finished(RunResult{1, 0, 0, true, {}});
            break;
        }
        QCOMPARE(described(m_progress->taskbar()), expected);
    }

    void every_report_asks_for_a_new_look() {
        // The spy is set up before `begin`, so that it hears the signals of the run's beginning
        // too.
        QSignalSpy changed(m_progress.get(), &RunProgress::changed);
        begin(2);
        const auto before = changed.size();
        QVERIFY(before >= 2); // the run begun, the batch loaded
        m_session->on_item_changed(item(1, ItemStatus::Generating));
        // Exactly one more: a single report asks for a single new look.
        QCOMPARE(changed.size(), before + 1);
        // The clock's second, for the time shown beside the status line.
        QVERIFY(changed.wait(3000));
    }
};

// No window is made, so a core application is enough; the test still needs its event loop for the
// wait above.
QTEST_GUILESS_MAIN(TestRunProgress)
#include "tst_run_progress.moc"
