// The run session on its own: a worker that records what it is told and a link whose state the test sets,
// so every rule of the control table, every command and every report runs in milliseconds. Start's folder
// work runs on real folders in a temporary main folder.
#include "orlinth/base/errors.h"
#include "orlinth/batch/batch.h"
#include "orlinth/run/worker.h" // CheckResult, as the worker reports it
#include "orlinth/ui/run_session.h"

#include "support/enum_printing.h"
#include "support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orlinth;
using namespace Qt::StringLiterals;

namespace {

// A folder that is never created: retrying, making again and finishing just hand its name to the
// worker here. Start, which does open folders, gets the temporary main folder instead.
const QString FOLDER = u"/batches/Owls"_s;
// Expected when Chrome was found and the helper has linked before. The texts here are compared
// word for word, so a change of wording in the program has to be made here too.
const QString NOT_LINKED_ERROR = u"Open Chrome with the Orlinth helper first"_s;
// Expected when Chrome was found but the session has not seen the helper linked.
const QString SET_UP_ERROR = u"Set up the Chrome helper first, or open Chrome if it's set up already"_s;
const QString NO_CHROME_ERROR =
    u"Get Google Chrome first (google.com/chrome), then set up the Chrome helper in it"_s;
const QString PORT_ERROR = u"Another program is using port 47816, so the Chrome helper can't link. Close it "
                           u"(or another Orlinth), then try again."_s;
const QString RELOAD_ERROR = u"Reload the Chrome helper on chrome://extensions first"_s;

// Every command the worker and the link were given, in one list, in the order given.
using Calls = QStringList;

// Records and does no more: no report comes back by itself, so after a command the session stays
// where that command alone put it, until a test calls `report` or `reach`.
class FakeWorker : public SessionWorker {
public:
    // Keeps a reference, shared with the link, so that the one list shows the order of calls
    // across both. The list must outlive the two of them.
    explicit FakeWorker(Calls& calls) : m_calls(calls) {}

    void check() override { m_calls.append(u"check"_s); }
    void start_run(const QString& folder, double pause_seconds, double timeout_minutes, bool requeue_failed,
                   const QList<int>& make_again) override {
        // Written as the tables expect it: for example "start_run /batches/Owls 2 5 requeue" for a
        // retry, or "start_run /batches/Owls 2 5 again 3" for making item 3 again. With neither,
        // nothing follows the two numbers.
        QString again;
        for (const int number : make_again)
            again += u" again %1"_s.arg(number);
        m_calls.append(u"start_run %1 %2 %3%4%5"_s.arg(folder)
                           .arg(pause_seconds)
                           .arg(timeout_minutes)
                           .arg(requeue_failed ? u" requeue"_s : QString(), again));
    }
    void pause() override { m_calls.append(u"pause"_s); }
    void resume() override { m_calls.append(u"resume"_s); }
    void stop() override { m_calls.append(u"stop"_s); }

private:
    Calls& m_calls;
};

// Tells the session of each change of state at once, as the real link does, listen() included.
class FakeLink : public SessionLink {
public:
    explicit FakeLink(Calls& calls) : m_calls(calls) {}

    // Set by the test after construction, since the session is itself constructed with the link.
    // While it is null, changes of state are kept but told to no one.
    RunSession* session = nullptr;
    // With the default, listening on a port already in use leaves the state as it was, so `set`
    // returns early and the session hears nothing. A test that wants the port freed changes this
    // first.
    LinkState after_listen = LinkState::PortInUse; // the port is still taken

    LinkState state() const override { return m_state; }
    void listen() override {
        // Recorded before the state changes, and the change reaches the session before `listen`
        // returns: a caller can read the outcome straight after the call.
        m_calls.append(u"listen"_s);
        set(after_listen);
    }
    void set(LinkState state) {
        // Setting the same state twice tells nothing. The tables rely on this: setting Linked on a
        // link that is up already starts no run and adds no line.
        if (state == m_state)
            return;
        // Stored before the session is told, so that a session asking `state()` from within the
        // report gets the new state.
        m_state = state;
        if (session)
            session->on_link_state(state);
    }

private:
    Calls& m_calls;
    LinkState m_state = LinkState::NotLinked;
};

// The states a session is brought into for a row.
enum class From { Idle, Waiting, Check, Running, Pausing, Stopping, Paused, PausedStopping };

// The same number and prompt each time, so in the expected lines, such as "item 1: saved", only
// the status differs.
Item item_of(ItemStatus status) {
    Item item;
    item.number = 1;
    item.prompt = u"a cat"_s;
    item.status = status;
    return item;
}

} // namespace

// At global scope, as the macro specialises a Qt template; the tables use both types as columns.
Q_DECLARE_METATYPE(From)
Q_DECLARE_METATYPE(orlinth::ControlFacts)

class TestRunSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared before the worker and the link, which hold references to it, so it is destroyed
    // after them.
    Calls m_calls;
    std::unique_ptr<FakeWorker> m_worker;
    std::unique_ptr<FakeLink> m_link;
    std::unique_ptr<RunSession> m_session;
    // One list for all the signals connected in `listen_to`, so the tests can check their order as
    // well as their texts.
    QStringList m_said;                    // what the session said, but for its requests to look again
    // Kept apart from what was said because the number of these requests is not fixed: the tests
    // ask only that there was at least one where the controls changed.
    std::unique_ptr<QSignalSpy> m_relooks; // its requests to look at the controls again

    // Not created by `init`, so a test can tell whether Start made it. It lies two levels down,
    // which lets one test put a file in the place of "Pictures".
    QString main_folder() const { return m_dir->filePath(u"Pictures/Orlinth"_s); }

    // "running, pausing", "idle, waiting for /batches/Owls", …
    QString described() const {
        // The flags are added after the state's name in a fixed order, pausing before stopping, so
        // both at once read "running, pausing, stopping". The tables compare this text whole, so a
        // flag left over from an earlier step fails its row.
        static const QMap<SessionState, QString> names{{SessionState::Idle, u"idle"_s},
                                                       {SessionState::Running, u"running"_s},
                                                       {SessionState::Paused, u"paused"_s},
                                                       {SessionState::Check, u"check"_s}};
        QString text = names.value(m_session->state());
        if (m_session->pausing())
            text += u", pausing"_s;
        if (m_session->stopping())
            text += u", stopping"_s;
        if (m_session->waiting_folder())
            text += u", waiting for "_s + *m_session->waiting_folder();
        return text;
    }

    // Turns each of these signals into a line of `m_said`. The connections belong to the session
    // passed in and end with it. A second call for another session adds its lines to the same list
    // but moves `m_relooks` over to the newer one.
    void listen_to(RunSession& session) {
        // Holds just the test object's pointer, so the lambdas below can each keep a copy of it
        // after this function has returned.
        const auto say = [this](const QString& line) { m_said.append(line); };
        RunSession* s = &session;
        connect(s, &RunSession::link_state_changed, s,
                [say](LinkState state) { say(u"link: "_s + link_state_text(state)); });
        connect(s, &RunSession::status, s, [say](const QString& text) { say(u"status: "_s + text); });
        connect(s, &RunSession::link_error, s, [say](const QString& text) { say(u"link error: "_s + text); });
        connect(s, &RunSession::folder_error, s,
                [say](const QString& text) { say(u"folder error: "_s + text); });
        connect(s, &RunSession::no_prompts, s, [say]() { say(u"no prompts"_s); });
        connect(s, &RunSession::run_begun, s, [say](const QString& folder) { say(u"begun: "_s + folder); });
        connect(s, &RunSession::run_ended, s, [say]() { say(u"ended"_s); });
        connect(s, &RunSession::finishing, s,
                [say](const QString& folder) { say(u"finishing: "_s + folder); });
        connect(s, &RunSession::logged_in, s, [say](bool in) { say(in ? u"logged in"_s : u"logged out"_s); });
        connect(s, &RunSession::notify, s, [say](const QString& title, const QString& text) {
            say(u"notify: %1: %2"_s.arg(title, text));
        });
        connect(s, &RunSession::message, s,
                [say](const QString& title, const QString& text, MessageKind kind) {
                    say(u"%1 box: %2: %3"_s.arg(
                        kind == MessageKind::Warning ? u"warning"_s : u"information"_s, title, text));
                });
        connect(s, &RunSession::item_changed, s, [say](const Item& item) {
            say(u"item %1: %2"_s.arg(item.number).arg(status_text(item.status)));
        });
        connect(s, &RunSession::batch_loaded, s, [say](const QString& folder, const QList<Item>& items) {
            say(u"loaded: %1 (%2)"_s.arg(folder).arg(items.size()));
        });
        // Replaces an earlier spy, so requests made by a session listened to before no longer
        // count.
        m_relooks = std::make_unique<QSignalSpy>(s, &RunSession::controls_changed);
    }

    // Cuts off the preparation, so that the comparisons after it see just what the step under test
    // caused.
    void forget() {
        m_calls.clear();
        m_said.clear();
        m_relooks->clear();
    }

    // Brings the session into `from` while linked, then gives the link `link`; forgets how it got there.
    void reach(From from, LinkState link) {
        // Waiting comes about only without a link, since a linked session would start the run at
        // once. The other states are reached while linked, which also means that the session has
        // seen the helper: later errors while unlinked say to open Chrome, not to set the helper
        // up.
        m_link->set(from == From::Waiting ? LinkState::NotLinked : LinkState::Linked);
        switch (from) {
        case From::Idle:
            break;
        case From::Waiting:
            m_session->finish_batch(FOLDER);
            break;
        case From::Check:
            m_session->check_page();
            break;
        case From::Running:
        case From::Pausing:
        case From::Stopping:
        case From::Paused:
        case From::PausedStopping:
            // Retrying begins a run without the folder work that Start does, so no files are
            // needed for these five states.
            m_session->retry_failed(FOLDER);
            // The hold is reported before Stop is pressed. The other way round, the session would
            // ignore the hold and stay "running, stopping", and the rows for `PausedStopping`
            // would test the wrong state.
            if (from == From::Paused || from == From::PausedStopping)
                m_session->on_paused(true);
            if (from == From::Pausing)
                m_session->pause();
            if (from == From::Stopping || from == From::PausedStopping)
                m_session->stop();
            break;
        }
        // The link changes last, so that a state which needed the link to come about, such as
        // Paused, can be met without it. For Waiting, `link` must not be Linked, or the waiting
        // run would begin here.
        m_link->set(link);
        forget();
    }

    // Maps a table's word to a command. An unknown word fails the test, though `QFAIL` leaves just
    // this helper and the caller runs on. The tables use "start" from states where it does no
    // folder work: paused, running, checking, or waiting without a link.
    void command(const QString& name) {
        if (name == u"start")
            m_session->start(main_folder(), u"Owls"_s, u"a cat"_s);
        else if (name == u"resume")
            m_session->resume();
        else if (name == u"pause")
            m_session->pause();
        else if (name == u"stop")
            m_session->stop();
        else if (name == u"retry")
            m_session->retry_failed(FOLDER);
        else if (name == u"again")
            m_session->make_again(FOLDER, 3);
        else if (name == u"check")
            m_session->check_page();
        else if (name == u"finish")
            m_session->finish_batch(FOLDER);
        else
            QFAIL(qPrintable(u"no command "_s + name));
    }

    // Plays the worker's side: each word stands for a report with fixed contents, which the
    // expected lines in the table repeat. As in `command`, an unknown word fails the test.
    void report(const QString& name) {
        RunResult result;
        if (name == u"held")
            m_session->on_paused(true);
        else if (name == u"hold ended")
            m_session->on_paused(false);
        else if (name == u"done") {
            // Comes out as "Batch done: 2 saved, 1 failed".
            result.saved = 2;
            result.failed = 1;
            m_session->on_run_finished(result);
        } else if (name == u"stopped") {
            // `stopped` makes this the end that the user asked for, worded "Stopped: 1 saved" and
            // without a notification.
            result.saved = 1;
            result.stopped = true;
            m_session->on_run_finished(result);
        } else if (name == u"broke off") {
            // An error text with `stopped` left alone is a run that broke off by itself. The text
            // is passed on to the status, the notification and the warning box.
            result.saved = 1;
            result.error = u"the generator fell over"_s;
            m_session->on_run_finished(result);
        } else if (name == u"checked, in")
            m_session->on_check_finished(CheckResult{true, true, u"Ready."_s});
        else if (name == u"checked, out")
            m_session->on_check_finished(CheckResult{false, false, u"Sign in."_s});
        else if (name == u"checked, neither")
            m_session->on_check_finished(CheckResult{std::nullopt, false, u"No page."_s});
        else if (name == u"saved")
            m_session->on_item_changed(item_of(ItemStatus::Saved));
        else if (name == u"no image")
            m_session->on_item_changed(item_of(ItemStatus::NoImage));
        else if (name == u"failed")
            m_session->on_item_changed(item_of(ItemStatus::Failed));
        else if (name == u"generating")
            m_session->on_item_changed(item_of(ItemStatus::Generating));
        else if (name == u"logged out")
            m_session->on_attention(u"Sign in, please"_s, AttentionKind::LoggedOut);
        else if (name == u"verification")
            m_session->on_attention(u"A check"_s, AttentionKind::Verification);
        else if (name == u"loaded")
            m_session->on_batch_loaded(FOLDER, {item_of(ItemStatus::Waiting), item_of(ItemStatus::Failed)});
        else if (name == u"status")
            m_session->on_status(u"Generating 1 of 2 · 0 saved"_s);
        else
            QFAIL(qPrintable(u"no report "_s + name));
    }

private Q_SLOTS:
    // Registers the two types once, before the first table is built.
    void initTestCase() {
        qRegisterMetaType<From>();
        qRegisterMetaType<ControlFacts>();
    }

    // Each table row gets a new folder, fakes and session, so no row depends on the one before it.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // If no temporary folder could be made, the check fails here and Qt does not go on to the
        // test function.
        QVERIFY(m_dir->isValid());
        m_calls.clear();
        m_said.clear();
        m_worker = std::make_unique<FakeWorker>(m_calls);
        m_link = std::make_unique<FakeLink>(m_calls);
        m_session = std::make_unique<RunSession>(*m_worker, *m_link);
        // The "2 5" at the end of the expected `start_run` lines comes from here: 2 s of pause and
        // a timeout of 5 minutes.
        m_session->set_pacing(2, 5);
        // From here on the link can report to the session; without this its changes would go
        // unheard and no waiting run would start.
        m_link->session = m_session.get();
        // Last, so that nothing from the session's construction is recorded.
        listen_to(*m_session);
    }

    // The session goes before the link and the worker it was given. The link's plain pointer to
    // the session is left dangling in between, so the link's state must not be changed here.
    void cleanup() {
        m_relooks.reset();
        m_session.reset();
        m_link.reset();
        m_worker.reset();
        m_dir.reset();
    }

    // --- The control table -----------------------------------------------------------------------------

    void the_control_table_data() {
        QTest::addColumn<ControlFacts>("facts");
        QTest::addColumn<QString>("start");
        // start, pause, stop, retry, prompts, batch name, browse, check, settings
        QTest::addColumn<QList<bool>>("enabled");
        using S = SessionState;
        using L = QList<bool>;
        // Both captions belong to the same button: the session has no separate Resume control, so
        // the table checks one caption per row.
        const QString start = u"Start"_s;
        const QString resume = u"Resume"_s;
        // state, pausing, stopping, linked, failed shown
        QTest::newRow("idle, linked")
            << ControlFacts{S::Idle, false, false, true, false} << start << L{1, 0, 0, 0, 1, 1, 1, 1, 1};
        // Against the row above, only the page check is off. Start stays on without a link,
        // because pressing it tells the user what is missing.
        QTest::newRow("idle, not linked")
            << ControlFacts{S::Idle, false, false, false, false} << start << L{1, 0, 0, 0, 1, 1, 1, 0, 1};
        // A failed item in the list turns Retry on and changes nothing else; the next row shows
        // that this holds without a link too.
        QTest::newRow("idle, a failed item shown")
            << ControlFacts{S::Idle, false, false, true, true} << start << L{1, 0, 0, 1, 1, 1, 1, 1, 1};
        QTest::newRow("idle, not linked, a failed item shown")
            << ControlFacts{S::Idle, false, false, false, true} << start << L{1, 0, 0, 1, 1, 1, 1, 0, 1};
        // While the page is checked no run can begin, but the prompts, the batch name, Browse and
        // Settings stay open to the user.
        QTest::newRow("check") << ControlFacts{S::Check, false, false, true, false} << start
                               << L{0, 0, 0, 0, 1, 1, 1, 0, 1};
        QTest::newRow("check, a failed item shown")
            << ControlFacts{S::Check, false, false, true, true} << start << L{0, 0, 0, 0, 1, 1, 1, 0, 1};
        // In a run only Pause and Stop are on. The two rows after this one show that neither the
        // link nor a failed item changes that.
        QTest::newRow("running") << ControlFacts{S::Running, false, false, true, false} << start
                                 << L{0, 1, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("running, not linked")
            << ControlFacts{S::Running, false, false, false, false} << start << L{0, 1, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("running, a failed item shown")
            << ControlFacts{S::Running, false, false, true, true} << start << L{0, 1, 1, 0, 0, 0, 0, 0, 0};
        // Pause can't be pressed twice, but Stop remains, so a user who is waiting for the hold
        // can still end the run.
        QTest::newRow("running, pausing")
            << ControlFacts{S::Running, true, false, true, false} << start << L{0, 0, 1, 0, 0, 0, 0, 0, 0};
        // Once Stop is pressed nothing is left to press until the run has ended, whether or not
        // Pause came first.
        QTest::newRow("running, stopping")
            << ControlFacts{S::Running, false, true, true, false} << start << L{0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("running, pausing and stopping")
            << ControlFacts{S::Running, true, true, true, false} << start << L{0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("paused") << ControlFacts{S::Paused, false, false, true, false} << resume
                                << L{1, 0, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("paused, not linked") // Resume then says why it can't
            << ControlFacts{S::Paused, false, false, false, false} << resume << L{1, 0, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("paused, a failed item shown")
            << ControlFacts{S::Paused, false, false, true, true} << resume << L{1, 0, 1, 0, 0, 0, 0, 0, 0};
        // Stopping turns both buttons off, yet the caption stays at Resume, for the state is still
        // Paused.
        QTest::newRow("paused, stopping")
            << ControlFacts{S::Paused, false, true, true, false} << resume << L{0, 0, 0, 0, 0, 0, 0, 0, 0};
    }

    void the_control_table() {
        QFETCH(ControlFacts, facts);
        QFETCH(QString, start);
        QFETCH(QList<bool>, enabled);
        const Controls controls = controls_for(facts);
        // The order must be that of the `enabled` column, since the two lists are compared place
        // by place. The pointers refer into `controls`, which therefore has to stay alive through
        // both loops.
        const QList<const ControlLook*> looks = {&controls.start,  &controls.pause,   &controls.stop,
                                                 &controls.retry,  &controls.prompts, &controls.batch_name,
                                                 &controls.browse, &controls.check,   &controls.settings};
        QList<bool> now;
        for (const ControlLook* look : looks)
            now.append(look->enabled);
        QCOMPARE(now, enabled);
        // Only Start changes its caption; the text inputs have none of their own.
        QStringList captions;
        for (const ControlLook* look : looks)
            captions.append(look->caption);
        QCOMPARE(captions, (QStringList{start, u"Pause"_s, u"Stop"_s, u"Retry failed"_s, QString(), QString(),
                                        u"Browse…"_s, u"Check ChatGPT page"_s, u"Settings…"_s}));
    }

    void the_session_feeds_the_table_its_state_and_the_link() {
        // The failed item is the caller's to know, so it is passed to `controls`; the other facts
        // are the session's own. The two comparisons differ in the stopping flag, the link and the
        // failed item, so a fact that was not passed on would show.
        reach(From::Paused, LinkState::NotLinked);
        QCOMPARE(m_session->controls(true), controls_for({SessionState::Paused, false, false, false, true}));
        m_session->stop();
        m_link->set(LinkState::Linked);
        QCOMPARE(m_session->controls(false), controls_for({SessionState::Paused, false, true, true, false}));
    }

    // --- Commands --------------------------------------------------------------------------------------

    void a_command_moves_the_session_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<LinkState>("link");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Calls>("calls");
        QTest::addColumn<QStringList>("said");
        const LinkState linked = LinkState::Linked;
        const LinkState unlinked = LinkState::NotLinked;
        // The 2 and the 5 are the pacing that `init` sets.
        const QString start_run = u"start_run "_s + FOLDER + u" 2 5"_s;
        const QString waiting = u"idle, waiting for "_s + FOLDER;
        const QStringList beginning = {u"begun: "_s + FOLDER, u"status: Starting…"_s};
        const QStringList nothing;

        // The state stays Running with a flag beside it, because the prompt under way is finished
        // first. Paused comes only with the worker's report of the hold.
        QTest::newRow("pause while running")
            << From::Running << linked << u"pause"_s << u"running, pausing"_s << Calls{u"pause"_s}
            << QStringList{u"status: Pausing after this prompt…"_s};
        QTest::newRow("pause while unlinked")
            << From::Running << unlinked << u"pause"_s << u"running, pausing"_s << Calls{u"pause"_s}
            << QStringList{u"status: Pausing after this prompt…"_s};
        struct Still {
            const char* name;
            From from;
            QString after;
        };
        // States in which there is no run to pause or stop. Waiting is one of them, although a
        // folder is set: its run has not begun.
        const QList<Still> not_running = {{"idle", From::Idle, u"idle"_s},
                                          {"checking", From::Check, u"check"_s},
                                          {"waiting", From::Waiting, waiting}};
        // Paused is added for this loop alone, since Stop does act on a held run and has rows of
        // its own. The Waiting row is kept unlinked, as a link would start its run.
        for (const Still& still : not_running + QList<Still>{{"paused", From::Paused, u"paused"_s}})
            QTest::addRow("pause while %s is ignored", still.name)
                << still.from << (still.from == From::Waiting ? unlinked : linked) << u"pause"_s
                << still.after << Calls() << nothing;

        QTest::newRow("stop while running") << From::Running << linked << u"stop"_s << u"running, stopping"_s
                                            << Calls{u"stop"_s} << QStringList{u"status: Stopping…"_s};
        // Stop does not take the earlier Pause back: both flags stay until the run's end clears
        // them.
        QTest::newRow("stop while pausing")
            << From::Pausing << linked << u"stop"_s << u"running, pausing, stopping"_s << Calls{u"stop"_s}
            << QStringList{u"status: Stopping…"_s};
        QTest::newRow("stop while paused") << From::Paused << linked << u"stop"_s << u"paused, stopping"_s
                                           << Calls{u"stop"_s} << QStringList{u"status: Stopping…"_s};
        QTest::newRow("stop while unlinked") << From::Paused << unlinked << u"stop"_s << u"paused, stopping"_s
                                             << Calls{u"stop"_s} << QStringList{u"status: Stopping…"_s};
        for (const Still& still : not_running)
            QTest::addRow("stop while %s is ignored", still.name)
                << still.from << (still.from == From::Waiting ? unlinked : linked) << u"stop"_s << still.after
                << Calls() << nothing;

        // While a run is held, Start and Resume are the same button, so both commands have to
        // behave alike in each of these states.
        for (const QString& command : {u"resume"_s, u"start"_s}) {
            // Kept in a variable so that the characters given to `addRow` stay valid for the whole
            // loop body.
            const QByteArray name = command.toUtf8();
            // The state is Running as soon as the command is given, before the worker reports the
            // end of the hold, and no status line is said.
            QTest::addRow("%s while paused", name.constData())
                << From::Paused << linked << command << u"running"_s << Calls{u"resume"_s} << nothing;
            // The run stays held and the worker is not told, so the user can open Chrome and press
            // Resume again.
            QTest::addRow("%s while paused, unlinked", name.constData())
                << From::Paused << unlinked << command << u"paused"_s << Calls()
                << QStringList{u"link error: "_s + NOT_LINKED_ERROR};
            QTest::addRow("%s while paused, helper to reload", name.constData())
                << From::Paused << LinkState::Reload << command << u"paused"_s << Calls()
                << QStringList{u"link error: "_s + RELOAD_ERROR};
            QTest::addRow("%s while paused and stopping is ignored", name.constData())
                << From::PausedStopping << linked << command << u"paused, stopping"_s << Calls() << nothing;
            QTest::addRow("%s while running is ignored", name.constData())
                << From::Running << linked << command << u"running"_s << Calls() << nothing;
            QTest::addRow("%s while checking is ignored", name.constData())
                << From::Check << linked << command << u"check"_s << Calls() << nothing;
        }
        // Start has no such row: while idle and linked it begins a run, which the folder work's
        // own table covers.
        QTest::newRow("resume while idle is ignored")
            << From::Idle << linked << u"resume"_s << u"idle"_s << Calls() << nothing;

        // Failed items are put back in the queue by the worker, through the flag that shows as
        // "requeue"; the session itself does not open the folder.
        QTest::newRow("retry while idle") << From::Idle << linked << u"retry"_s << u"running"_s
                                          << Calls{start_run + u" requeue"_s} << beginning;
        QTest::newRow("retry while unlinked") << From::Idle << unlinked << u"retry"_s << u"idle"_s << Calls()
                                              << QStringList{u"link error: "_s + NOT_LINKED_ERROR};
        QTest::newRow("retry while running is ignored")
            << From::Running << linked << u"retry"_s << u"running"_s << Calls() << nothing;
        QTest::newRow("retry while checking is ignored")
            << From::Check << linked << u"retry"_s << u"check"_s << Calls() << nothing;

        QTest::newRow("make again while idle") << From::Idle << linked << u"again"_s << u"running"_s
                                               << Calls{start_run + u" again 3"_s} << beginning;
        QTest::newRow("make again while unlinked")
            << From::Idle << unlinked << u"again"_s << u"idle"_s << Calls()
            << QStringList{u"link error: "_s + NOT_LINKED_ERROR};
        QTest::newRow("make again while paused is ignored")
            << From::Paused << linked << u"again"_s << u"paused"_s << Calls() << nothing;
        QTest::newRow("make again while checking is ignored")
            << From::Check << linked << u"again"_s << u"check"_s << Calls() << nothing;

        QTest::newRow("check while idle")
            << From::Idle << linked << u"check"_s << u"check"_s << Calls{u"check"_s}
            << QStringList{u"status: Checking ChatGPT's page…"_s};
        QTest::newRow("check while unlinked") << From::Idle << unlinked << u"check"_s << u"idle"_s << Calls()
                                              << QStringList{u"link error: "_s + NOT_LINKED_ERROR};
        // With the port taken, listening is tried once more before giving up. Here it is still
        // taken, so the error follows and no check begins.
        QTest::newRow("check with the port taken")
            << From::Idle << LinkState::PortInUse << u"check"_s << u"idle"_s << Calls{u"listen"_s}
            << QStringList{u"link error: "_s + PORT_ERROR};
        QTest::newRow("check while checking is ignored")
            << From::Check << linked << u"check"_s << u"check"_s << Calls() << nothing;
        // A held run still counts as a run, so the page can't be checked during it.
        QTest::newRow("check while paused is ignored")
            << From::Paused << linked << u"check"_s << u"paused"_s << Calls() << nothing;

        // "finishing" comes before "begun": the folder is announced first, and the run starts
        // after that because the link is up.
        QTest::newRow("finish while linked")
            << From::Idle << linked << u"finish"_s << u"running"_s << Calls{start_run}
            << QStringList{u"finishing: "_s + FOLDER} + beginning;
        // While merely not linked the status line asks for Chrome; a link that needs more says what.
        QTest::newRow("finish while unlinked")
            << From::Idle << unlinked << u"finish"_s << waiting << Calls()
            << QStringList{u"finishing: "_s + FOLDER, u"status: "_s + WAITING_FOR_LINK};
        // Trying to listen again fails, and the user is told why, but the wait is kept: freeing
        // the port later can still start the run.
        QTest::newRow("finish with the port taken")
            << From::Idle << LinkState::PortInUse << u"finish"_s << waiting << Calls{u"listen"_s}
            << QStringList{u"finishing: "_s + FOLDER, u"status: "_s + WAITING_FOR_LINK,
                           u"link error: "_s + PORT_ERROR};
        QTest::newRow("finish with the helper to reload")
            << From::Idle << LinkState::Reload << u"finish"_s << waiting << Calls()
            << QStringList{u"finishing: "_s + FOLDER, u"status: "_s + WAITING_FOR_LINK,
                           u"link error: "_s + RELOAD_ERROR};
        QTest::newRow("finish while running is ignored")
            << From::Running << linked << u"finish"_s << u"running"_s << Calls() << nothing;
        QTest::newRow("finish while checking is ignored")
            << From::Check << linked << u"finish"_s << u"check"_s << Calls() << nothing;

        // Each command that needs the helper gives up the wait for it, even when it can't go ahead.
        for (const QString& command : {u"start"_s, u"retry"_s, u"again"_s, u"check"_s})
            QTest::addRow("%s gives the wait up", qPrintable(command))
                << From::Waiting << unlinked << command << u"idle"_s << Calls()
                << QStringList{u"link error: "_s + SET_UP_ERROR}; // the helper never linked here
    }

    void a_command_moves_the_session() {
        QFETCH(From, from);
        QFETCH(LinkState, link);
        QFETCH(QString, command);
        QFETCH(QString, after);
        QFETCH(Calls, calls);
        QFETCH(QStringList, said);
        reach(from, link);
        // Taken after `reach`, so that the comparison below covers the command alone.
        const Controls before = m_session->controls(false);
        // `this->` is needed, as the fetched column `command` hides the method of the same name.
        this->command(command);
        QCOMPARE(described(), after);
        QCOMPARE(m_calls, calls);
        QCOMPARE(m_said, said);
        // Asks for a request only where the controls did change; a request without a change is
        // allowed.
        if (m_session->controls(false) != before)
            QVERIFY(!m_relooks->isEmpty());
        // The link comes up: only a wait that is still there starts its run.
        forget();
        m_link->set(LinkState::Linked);
        // Read from the expected text, so the row itself decides. Where the link was up already,
        // the call above changes nothing, and no run may start either.
        const bool waited = after.contains(u"waiting"_s);
        QCOMPARE(m_calls, waited ? Calls{u"start_run "_s + FOLDER + u" 2 5"_s} : Calls());
    }

    // --- Start's folder work ---------------------------------------------------------------------------

    void start_does_the_folder_work_data() {
        QTest::addColumn<int>("before");   // prompts in "Owls" before; -1: no such folder
        QTest::addColumn<int>("finished"); // of those
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("prompts"); // in "Owls" after; empty: Start found nothing to run
        // The numbering "1." and "2." is taken off, so that the prompts kept are "a cat" and "a
        // dog".
        QTest::newRow("a new folder")
            << -1 << 0 << u"1. a cat\n2. a dog"_s << QStringList{u"a cat"_s, u"a dog"_s};
        // Both prompts there are saved already, so it is the new one that gives the run its work.
        // The old ones stay, and the new prompt goes after them.
        QTest::newRow("added to a folder")
            << 2 << 2 << u"a cow"_s << QStringList{u"prompt 1"_s, u"prompt 2"_s, u"a cow"_s};
        // Nothing is added, but prompt 2 is still unfinished, which is reason enough to begin.
        QTest::newRow("an empty box, unfinished prompts there")
            << 2 << 1 << QString() << QStringList{u"prompt 1"_s, u"prompt 2"_s};
        QTest::newRow("an empty box, nothing unfinished there") << 2 << 2 << QString() << QStringList();
        // Lines that hold a number and no words give no prompts, so Start must not leave an empty
        // folder behind.
        QTest::newRow("markers only, no folder") << -1 << 0 << u"1.\n2."_s << QStringList();
    }

    void start_does_the_folder_work() {
        QFETCH(int, before);
        QFETCH(int, finished);
        QFETCH(QString, text);
        QFETCH(QStringList, prompts);
        const QString folder = QDir(main_folder()).filePath(u"Owls"_s);
        // The batch lives in this block and is gone before Start works on the same folder. `mid(0,
        // before)` takes as many of the two prompts as the row asks for, and the first `finished`
        // of them are marked saved.
        if (before >= 0) {
            Batch batch = Batch::create_or_open(main_folder(), u"Owls"_s, QDateTime::currentDateTime());
            batch.add_prompts(QStringList{u"prompt 1"_s, u"prompt 2"_s}.mid(0, before));
            for (int number = 1; number <= finished; ++number)
                batch.mark(number, ItemStatus::Saved);
        }
        reach(From::Idle, LinkState::Linked);
        const bool began = m_session->start(main_folder(), u"Owls"_s, text);
        // Start's return value says whether a run began; an empty `prompts` column stands for a
        // row where none should.
        QCOMPARE(began, !prompts.isEmpty());
        if (began) {
            QCOMPARE(described(), u"running"_s);
            QCOMPARE(m_calls, Calls{u"start_run "_s + folder + u" 2 5"_s});
            // The empty folder error comes first: it takes away one shown earlier, before this
            // folder is tried.
            QCOMPARE(m_said,
                     (QStringList{u"folder error: "_s, u"begun: "_s + folder, u"status: Starting…"_s}));
            QStringList there;
            // Opened from the disk again, so this checks what Start stored there.
            for (const Item& item : Batch::open(folder).items())
                there.append(item.prompt);
            QCOMPARE(there, prompts);
        } else {
            QCOMPARE(described(), u"idle"_s);
            QVERIFY(m_calls.isEmpty());
            QCOMPARE(m_said, (QStringList{u"folder error: "_s, u"no prompts"_s}));
            // A folder that was there stays, and one that was not is not made.
            QCOMPARE(QFileInfo::exists(folder), before >= 0);
        }
    }

    // The fake link starts unlinked and `reach` is not called, so the helper has not been seen and
    // the advice is to set it up. No "folder error: " line comes either, so the link is checked
    // before the folder is touched.
    void start_needs_the_link_before_any_folder_work() {
        const bool began = m_session->start(main_folder(), u"Owls"_s, u"a cat"_s);
        QVERIFY(!began);
        QCOMPARE(m_said, QStringList{u"link error: "_s + SET_UP_ERROR});
        QVERIFY(!QFileInfo::exists(main_folder()));
    }

    // The advice names the next step: get Chrome, set the helper up, or open Chrome, which helps only once
    // the helper has linked. The texts of the link's other states hold whatever the user has.
    void the_advice_names_the_next_step_data() {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<bool>("chrome_found");
        QTest::addColumn<bool>("linked_before");
        QTest::addColumn<QString>("advice");
        QTest::newRow("no Chrome") << LinkState::NotLinked << false << false << NO_CHROME_ERROR;
        // A missing Chrome outweighs an earlier link: telling the user to open it would be no
        // help.
        QTest::newRow("no Chrome, though linked before")
            << LinkState::NotLinked << false << true << NO_CHROME_ERROR;
        QTest::newRow("never linked") << LinkState::NotLinked << true << false << SET_UP_ERROR;
        QTest::newRow("linked before") << LinkState::NotLinked << true << true << NOT_LINKED_ERROR;
        // Here the port is what stands in the way, so the missing Chrome does not change the text.
        QTest::newRow("port taken, no Chrome") << LinkState::PortInUse << false << false << PORT_ERROR;
        QTest::newRow("to reload") << LinkState::Reload << true << false << RELOAD_ERROR;
    }

    void the_advice_names_the_next_step() {
        QFETCH(LinkState, state);
        QFETCH(bool, chrome_found);
        QFETCH(bool, linked_before);
        QFETCH(QString, advice);
        QCOMPARE(link_error_text(state, {chrome_found, linked_before}), advice);
    }

    // What the session saw of the link and what the window found of Chrome choose the advice at Start.
    void start_advises_from_what_the_session_saw() {
        // Shared with the function handed to the session: `m_session` lives on until `cleanup`,
        // after this test's local variables are gone.
        const auto chrome_found = std::make_shared<bool>(true);
        m_session =
            std::make_unique<RunSession>(*m_worker, *m_link, [chrome_found]() { return *chrome_found; });
        // The assignment above destroyed the session that the link still pointed at, so the
        // pointer has to be moved before the link's state changes again.
        m_link->session = m_session.get();
        listen_to(*m_session);
        QVERIFY(!m_session->start(main_folder(), u"Owls"_s, u"a cat"_s));
        QCOMPARE(m_said.last(), u"link error: "_s + SET_UP_ERROR);
        m_link->set(LinkState::Linked);
        // One spell of being linked is enough: from now on the session advises opening Chrome, not
        // setting the helper up.
        m_link->set(LinkState::NotLinked); // Chrome closed
        QVERIFY(!m_session->start(main_folder(), u"Owls"_s, u"a cat"_s));
        QCOMPARE(m_said.last(), u"link error: "_s + NOT_LINKED_ERROR);
        *chrome_found = false; // asked afresh: uninstalled meanwhile
        // Chrome is now reported as missing, and that wins over the link seen before. The same
        // session gives a new answer, so the function was asked again and its first result was not
        // kept.
        QVERIFY(!m_session->start(main_folder(), u"Owls"_s, u"a cat"_s));
        QCOMPARE(m_said.last(), u"link error: "_s + NO_CHROME_ERROR);
        QVERIFY(m_calls.isEmpty());
        QVERIFY(!QFileInfo::exists(main_folder()));

        // A session made while the link is up knows the helper is set up.
        m_link->set(LinkState::Linked);
        // No function for finding Chrome is given this time, and the advice expected below is the
        // one for a Chrome that is there.
        RunSession later(*m_worker, *m_link);
        m_link->session = &later;
        m_link->set(LinkState::NotLinked);
        // The link has already dropped and the list is cleared before anyone listens, so the one
        // line expected is Start's error.
        m_said.clear();
        listen_to(later);
        QVERIFY(!later.start(main_folder(), u"Owls"_s, u"a cat"_s));
        QCOMPARE(m_said, QStringList{u"link error: "_s + NOT_LINKED_ERROR});
        // `later` is destroyed at the end of this function; the link must not be left pointing at
        // it.
        m_link->session = m_session.get();
    }

    void start_on_a_folder_that_cannot_be_made() {
        // A file named "Pictures" blocks the path: no folder can be made beneath it, so Start's
        // folder work fails.
        QVERIFY(testing::write_file(m_dir->filePath(u"Pictures"_s), "a file where the folder should be"));
        reach(From::Idle, LinkState::Linked);
        // Set up before the call that logs the warning; if no such message comes, the test fails.
        // The path is escaped because it may hold characters that mean something in a pattern.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Couldn't use the batch folder in "_s +
                                                QRegularExpression::escape(main_folder()) + u": "_s));
        QVERIFY(!m_session->start(main_folder(), u"Owls"_s, u"a cat"_s));
        QCOMPARE(described(), u"idle"_s);
        QVERIFY(m_calls.isEmpty());
        QCOMPARE(m_said.size(), 2);
        QCOMPARE(m_said.at(0), u"folder error: "_s); // an earlier error is taken away first
        // The system's reason alone: the folder error stands under the folder it is about.
        QVERIFY2(m_said.at(1).startsWith(u"folder error: Couldn't use this folder: "_s),
                 qPrintable(m_said.at(1)));
        // The log has the path, as the pattern above shows, but the text for the user must repeat
        // neither it nor the inner "Couldn't create" wording.
        QVERIFY2(!m_said.at(1).contains(u"Couldn't create"_s), qPrintable(m_said.at(1)));
        QVERIFY2(!m_said.at(1).contains(m_dir->path()), qPrintable(m_said.at(1)));
    }

    void the_pacing_reaches_the_next_run() {
        reach(From::Idle, LinkState::Linked);
        // Changed after `init` has set 2 and 5, so the 30 and 7 in the recorded call show that the
        // run takes the pacing in force when it begins.
        m_session->set_pacing(30, 7);
        m_session->retry_failed(FOLDER);
        QCOMPARE(m_calls, Calls{u"start_run "_s + FOLDER + u" 30 7 requeue"_s});
    }

    // --- Reports of the worker and the link ------------------------------------------------------------

    void a_report_moves_the_session_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("said");
        const QStringList nothing;

        QTest::newRow("a hold while running") << From::Running << u"held"_s << u"paused"_s << nothing;
        // The hold answers the Pause, so the pausing flag is gone and the text is plain "paused".
        QTest::newRow("a hold after Pause") << From::Pausing << u"held"_s << u"paused"_s << nothing;
        QTest::newRow("the hold ends") << From::Paused << u"hold ended"_s << u"running"_s << nothing;
        // After Stop, the run's end decides the state.
        QTest::newRow("a hold after Stop")
            << From::Stopping << u"held"_s << u"running, stopping"_s << nothing;
        QTest::newRow("the hold ends after Stop")
            << From::PausedStopping << u"hold ended"_s << u"paused, stopping"_s << nothing;
        // A hold belongs to a run: during a check or while idle the report changes nothing and
        // says nothing.
        QTest::newRow("a hold while checking") << From::Check << u"held"_s << u"check"_s << nothing;
        QTest::newRow("a hold while idle") << From::Idle << u"held"_s << u"idle"_s << nothing;

        // The status and the notification carry the same text, and "ended" comes last, after the
        // result has been told.
        QTest::newRow("a run done") << From::Running << u"done"_s << u"idle"_s
                                    << QStringList{u"status: Batch done: 2 saved, 1 failed"_s,
                                                   u"notify: Batch done: 2 saved, 1 failed"_s, u"ended"_s};
        // The last prompt can finish before any hold is reached. The run's end then clears the
        // pending Pause, so the next run does not begin as pausing.
        QTest::newRow("a run done after Pause")
            << From::Pausing << u"done"_s << u"idle"_s
            << QStringList{u"status: Batch done: 2 saved, 1 failed"_s,
                           u"notify: Batch done: 2 saved, 1 failed"_s, u"ended"_s};
        // The user ended this run and knows of it, so it gets a status line but no notification.
        QTest::newRow("a run stopped") << From::Stopping << u"stopped"_s << u"idle"_s
                                       << QStringList{u"status: Stopped: 1 saved"_s, u"ended"_s};
        QTest::newRow("a held run stopped") << From::PausedStopping << u"stopped"_s << u"idle"_s
                                            << QStringList{u"status: Stopped: 1 saved"_s, u"ended"_s};
        // Unlike a stop, this end comes unasked: it is told in three places, and the warning box
        // comes before "ended".
        QTest::newRow("a run broken off")
            << From::Running << u"broke off"_s << u"idle"_s
            << QStringList{u"status: Stopped: the generator fell over"_s,
                           u"notify: Batch stopped: the generator fell over"_s,
                           u"warning box: The batch stopped: the generator fell over"_s, u"ended"_s};

        // Whether the user is logged in is told first, then the status, then the box. A good
        // result gives an information box, the other two rows a warning.
        QTest::newRow("a check, logged in") << From::Check << u"checked, in"_s << u"idle"_s
                                            << QStringList{u"logged in"_s, u"status: Ready."_s,
                                                           u"information box: Check ChatGPT page: Ready."_s};
        QTest::newRow("a check, logged out") << From::Check << u"checked, out"_s << u"idle"_s
                                             << QStringList{u"logged out"_s, u"status: Sign in."_s,
                                                            u"warning box: Check ChatGPT page: Sign in."_s};
        // With no answer about the login, neither "logged in" nor "logged out" is said, so
        // whatever was known before stands.
        QTest::newRow("a check that could tell neither")
            << From::Check << u"checked, neither"_s << u"idle"_s
            << QStringList{u"status: No page."_s, u"warning box: Check ChatGPT page: No page."_s};

        // An image, or a reply without one, means ChatGPT took the prompt: the user is logged in.
        QTest::newRow("an item saved")
            << From::Running << u"saved"_s << u"running"_s << QStringList{u"item 1: saved"_s, u"logged in"_s};
        QTest::newRow("an item without an image") << From::Running << u"no image"_s << u"running"_s
                                                  << QStringList{u"item 1: no_image"_s, u"logged in"_s};
        // A failure does not show whether ChatGPT took the prompt, so nothing is said about the
        // login.
        QTest::newRow("an item failed")
            << From::Running << u"failed"_s << u"running"_s << QStringList{u"item 1: failed"_s};
        QTest::newRow("an item generating")
            << From::Running << u"generating"_s << u"running"_s << QStringList{u"item 1: generating"_s};
        // The state stays Running: needing the user does not hold the run by itself, the worker
        // reports the hold separately.
        QTest::newRow("attention: logged out")
            << From::Running << u"logged out"_s << u"running"_s
            << QStringList{u"logged out"_s, u"notify: ChatGPT needs you: Sign in, please"_s};
        // A verification says nothing about the login, so the user is notified without being
        // called logged out.
        QTest::newRow("attention: a check") << From::Running << u"verification"_s << u"running"_s
                                            << QStringList{u"notify: ChatGPT needs you: A check"_s};
        QTest::newRow("a batch loaded") << From::Running << u"loaded"_s << u"running"_s
                                        << QStringList{u"loaded: "_s + FOLDER + u" (2)"_s};
        QTest::newRow("a status") << From::Running << u"status"_s << u"running"_s
                                  << QStringList{u"status: Generating 1 of 2 · 0 saved"_s};
    }

    void a_report_moves_the_session() {
        QFETCH(From, from);
        QFETCH(QString, report);
        QFETCH(QString, after);
        QFETCH(QStringList, said);
        reach(from, LinkState::Linked);
        const Controls before = m_session->controls(false);
        // `this->` again, because the fetched column `report` hides the method.
        this->report(report);
        QCOMPARE(described(), after);
        QCOMPARE(m_said, said);
        // A report is news from the worker: in none of these rows does the session answer it with
        // a command.
        QVERIFY(m_calls.isEmpty());
        // A new batch in the list may bring a failed item, so the controls are looked at again.
        if (m_session->controls(false) != before || report == u"loaded")
            QVERIFY(!m_relooks->isEmpty());
    }

    void the_link_s_state_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<LinkState>("from_link");
        QTest::addColumn<LinkState>("link");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Calls>("calls");
        QTest::addColumn<QStringList>("said");
        // The empty link error takes down an error shown while there was no link.
        QTest::newRow("linked") << From::Idle << LinkState::NotLinked << LinkState::Linked << u"idle"_s
                                << Calls() << QStringList{u"link: linked"_s, u"link error: "_s};
        // The run begins within the link's own report, after the old error has been taken away.
        QTest::newRow("linked, a batch waiting")
            << From::Waiting << LinkState::NotLinked << LinkState::Linked << u"running"_s
            << Calls{u"start_run "_s + FOLDER + u" 2 5"_s}
            << QStringList{u"link: linked"_s, u"link error: "_s, u"begun: "_s + FOLDER,
                           u"status: Starting…"_s};
        // A held run is not resumed by the link coming back; that is left to the user.
        QTest::newRow("linked during a run")
            << From::Paused << LinkState::NotLinked << LinkState::Linked << u"paused"_s << Calls()
            << QStringList{u"link: linked"_s, u"link error: "_s};
        // Losing the link neither stops the run nor raises an error: only the link's state is
        // told.
        QTest::newRow("unlinked") << From::Running << LinkState::Linked << LinkState::NotLinked
                                  << u"running"_s << Calls() << QStringList{u"link: not linked"_s};
        // The wait outlasts a helper that must be reloaded. The state is told here, but not the
        // error text that a command would bring.
        QTest::newRow("to reload, a batch waiting")
            << From::Waiting << LinkState::NotLinked << LinkState::Reload << u"idle, waiting for "_s + FOLDER
            << Calls() << QStringList{u"link: reload"_s};
    }

    void the_link_s_state() {
        QFETCH(From, from);
        QFETCH(LinkState, from_link);
        QFETCH(LinkState, link);
        QFETCH(QString, after);
        QFETCH(Calls, calls);
        QFETCH(QStringList, said);
        // Brings about the starting state and forgets it, so that the single change below accounts
        // for each line and call compared.
        reach(from, from_link);
        m_link->set(link);
        QCOMPARE(described(), after);
        QCOMPARE(m_calls, calls);
        QCOMPARE(m_said, said);
        QVERIFY(!m_relooks->isEmpty()); // Check ChatGPT page follows the link
        QCOMPARE(m_session->link_state(), link);
    }

    void a_port_freed_meanwhile_is_listened_on_again() {
        reach(From::Idle, LinkState::PortInUse);
        // The next `listen` will succeed in freeing the state from PortInUse, leaving a link that
        // is merely not up.
        m_link->after_listen = LinkState::NotLinked;
        // Start finds the port taken and listens again. The link reports its new state during that
        // call, and Start then words its refusal for a helper that is not linked; since `reach`
        // had it linked before, that means opening Chrome.
        QVERIFY(!m_session->start(main_folder(), u"Owls"_s, u"a cat"_s));
        QCOMPARE(m_calls, Calls{u"listen"_s});
        // The link row hears of the freed port before the error is worded for it.
        QCOMPARE(m_said, (QStringList{u"link: not linked"_s, u"link error: "_s + NOT_LINKED_ERROR}));
        // Listening again was not enough for a run, so the folder work was still not begun.
        QVERIFY(!QFileInfo::exists(main_folder()));
    }
};

// The session is tested through signals and fakes with no window, so a core application will do
// and no display is needed.
QTEST_GUILESS_MAIN(TestRunSession)
#include "tst_run_session.moc"
