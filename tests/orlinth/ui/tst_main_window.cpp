// The main window driven as the user drives it, offscreen: a real worker thread on the fake driver, a real
// helper link on a free port linked by a WebSocket client that speaks for the Chrome helper, and real batch
// folders in a temporary main folder. Message boxes open without blocking, so the tests find them among
// the window's children and answer them.
#include "orlinth/base/errors.h"
#include "orlinth/batch/batch.h"
#include "orlinth/batch/naming.h"
#include "orlinth/batch/parser.h"
#include "orlinth/link/helper_files.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/run/worker.h"
#include "orlinth/shell/settings.h"
#include "orlinth/ui/folder_look.h"
#include "orlinth/ui/helper_setup.h"
#include "orlinth/ui/main_window.h"
#include "orlinth/ui/mnemonics.h"
#include "orlinth/ui/prompt_import.h"
#include "orlinth/ui/queue_delegate.h"
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/queue_view.h"
#include "orlinth/ui/row_menu.h"
#include "orlinth/ui/settings_dialog.h"

#include "support/fake_driver.h"
#include "support/linking_helper.h"
#include "support/test_files.h"
#include "support/without_file_override.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <optional>

using namespace orlinth;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

// Both ends of the link get this one value: init() hands it to HelperLink and link_helper() to the
// LinkingHelper that dials in. Change it here and the two still agree.
const QString VERSION = u"1.2.3"_s;
// Expected when Chrome is found and a helper has already been linked to this window, so set-up is
// known to be done and only an open Chrome is lacking.
const QString NOT_LINKED_ERROR = u"Open Chrome with the Orlinth helper first"_s;
// Expected when Chrome is found but no helper has linked to this window yet. The window can't tell
// a helper that was never set up from a closed Chrome, so the text names both.
const QString SET_UP_ERROR = u"Set up the Chrome helper first, or open Chrome if it's set up already"_s;
// Expected when the window's Chrome finder answers with nothing, which a test brings about by
// resetting m_chrome before it makes the window.
const QString NO_CHROME_ERROR =
    u"Get Google Chrome first (google.com/chrome), then set up the Chrome helper in it"_s;

// Stands in for the desktop: records what the window asks to open instead of opening it.
class Desktop : public QObject {
    Q_OBJECT

public:
    // Local paths in the order they were asked for, without the file scheme, so tests compare them
    // with plain paths. init() empties the list; a test that checks two openings apart clears it
    // in between.
    QStringList opened;

public Q_SLOTS:
    // initTestCase() registers this slot with QDesktopServices by its name in a string. Renaming
    // it, or taking it out of the slots, still compiles and then fails at run time, when a file
    // URL is to be opened.
    void open(const QUrl& url) { opened.append(url.toLocalFile()); }
};

// The window with its two seams replaced: the folder picker answers from `chosen` (none: cancelled), and
// every notification is recorded before it goes out as usual.
class TestWindow : public MainWindow {
public:
    using MainWindow::MainWindow;

    // Stays in force until a test changes it, so a second click on Browse gets the same answer as
    // the first. The folder need not exist.
    std::optional<QString> chosen;
    // One entry for each time the picker was asked for, cancelled or not, holding the folder it
    // was to start in.
    QStringList picker_starts;
    QStringList notifications; // "title: text"

protected:
    // An empty string is how a cancelled picker answers.
    // browse_sets_the_main_folder_unless_cancelled relies on it: with no choice set, the settings,
    // the field and the hint stay as they were and no settings file is written.
    QString _choose_folder(const QString& start) override {
        picker_starts.append(start);
        return chosen.value_or(QString());
    }
    // Keeps the real notification path in the test by calling the base class after recording. The
    // recorded entry is the two parts joined with a colon, so a comparison with it doesn't show
    // where the title ends and the text begins.
    void _notify(const QString& title, const QString& text) override {
        notifications.append(title + u": " + text);
        MainWindow::_notify(title, text);
    }
};

// Makes images that can be told apart by colour in the screenshots: a filled square with a lighter
// disc on it. The result is the encoded file content, ready for a step of the fake driver, not a
// QImage.
QByteArray png_of(const QColor& color, int size = 96) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color.lighter(160));
    painter.setPen(Qt::NoPen);
    // A fifth of the size is left free on each side: at the default 96 the disc starts at 19.2 and
    // is 57.6 wide and high.
    painter.drawEllipse(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6));
    // Finishes the painting before the image is encoded; until then the painter still holds the
    // image as its device.
    painter.end();
    return encoded(image);
}

// The ways to bring the window into one of its states, for the table of enabled controls. The session's own
// table holds every row of the rules; these show the window applying them, with what its list shows.
enum class Scenario {
    // The link is up, the box is empty and nothing has run, so the list is empty too.
    IdleLinked,
    // The one scenario for which drive() leaves out link_helper(). m_helper is still null
    // afterwards, so unlink_helper() must not be called on it.
    IdleNotLinked,
    IdlePreview,
    // A run of one prompt that has come to its end, so the list holds a batch with nothing failed
    // in it.
    IdleBatch,
    // A run of two prompts of which the second timed out. It differs from the scenario above in
    // the failed item alone, which is what brings Retry failed to life.
    IdleBatchWithFailed,
    // A page check that is still under way: the fake check waits for the gate, which stays shut
    // until cleanup().
    Check,
    // A run whose single prompt waits at the gate, so the state can't move on while the controls
    // are read.
    Running,
    // One prompt saved and one left, as reach_paused() leaves it.
    Paused,
};

// A caption as the user reads it and a screen reader names it: without its mnemonic's marker.
QString plain(QString caption) {
    // Works on the copy taken by value, so the caller's caption keeps its marker. The Start
    // button's "&Start" becomes "Start".
    return caption.remove(u'&');
}

// A snapshot of the controls at one moment. controls() fills it by position and the flags are all
// bool, so a changed order here would still compile and report one control as another: keep the
// order the same as in controls().
struct Shown {
    QString start_text;
    bool start, pause, stop, retry, inputs, check, settings;
};

} // namespace

// Lets the enum be a column of a test table, read back with QFETCH. The macro specializes a
// template of Qt's own, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Scenario)

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The script and the call counts that the fake driver works from. It is shared between the
    // test, which adds steps and reads counts, and the worker's thread, which runs the steps, so
    // it has to outlive m_worker.
    std::unique_ptr<FakeDriverState> m_driver;
    // Windows are built on a reference to it, so it may go only after m_window has gone.
    std::unique_ptr<Worker> m_worker;
    // Windows are built on a reference to it as well. The tests with a taken port therefore put
    // their own link here before they make a window, not after.
    std::unique_ptr<HelperLink> m_link;
    // Null until link_helper() is called. unlink_helper() closes the socket but keeps the object;
    // the next link_helper() puts a new client in its place.
    std::unique_ptr<LinkingHelper> m_helper;
    // The window under test. Tests that reopen it reset this first, because assigning a new window
    // builds that one before the old one is destroyed, and the old one would then not have closed
    // down before the new one reads what it left.
    std::unique_ptr<TestWindow> m_window;
    // Made anew in init(), so a gate opened by one test, or by its cleanup(), can't let a step of
    // the next test through.
    std::unique_ptr<Event> m_gate; // holds the steps and checks that wait for it
    Desktop m_desktop;
    // What the window's Chrome finder answers; empty means that Chrome isn't installed. The finder
    // reads the member when it is called, so a change is seen at the next call and not before.
    std::optional<QString> m_chrome;
    // The arguments of the last launch that succeeded. A launch that fails leaves the earlier
    // value standing.
    QStringList m_launched;
    // init() clears it. While it holds text the launcher throws an IoError with that text, which
    // the window is expected to show after "Couldn't open Chrome: ".
    QString m_launch_error; // non-empty: launching fails with this text

    // Keeps whatever a test writes under the temporary folder, so it goes away with m_dir.
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    // Lies in the Pictures folder of the home that init() sets up. That is why the hints can call
    // it "Pictures/Orlinth"; a main folder elsewhere is expected by its full path.
    QString main_folder() const { return path(u"home/Pictures/Orlinth"_s); }
    // Not created here or in init(). Several tests take its absence as the proof that the window
    // saved nothing, so a helper must not write it. The draft of the pasted prompts, draft.txt,
    // lies beside it.
    QString settings_file() const { return path(u"settings.json"_s); }

    // A fresh copy for each call, with the defaults for whatever isn't set here. Tests change the
    // copy, mostly its last_batch_folder, before they hand it to make_window().
    Settings settings() const {
        Settings settings;
        settings.main_folder = main_folder();
        settings.pause_seconds = 0; // no wait between prompts in tests
        return settings;
    }

    // The window takes its settings from the argument, not from the file, so a test of saved
    // settings passes what load_settings() returns. The draft is different: the window reads it
    // from beside the settings file whatever it is given here. The returned reference dies with
    // the next make_window() or m_window.reset().
    TestWindow& make_window(const Settings& settings) {
        m_window = std::make_unique<TestWindow>(
            settings, *m_worker, *m_link, settings_file(), path(u"helper"_s), [this]() { return m_chrome; },
            [this](const QStringList& arguments) {
                // Checked before the arguments are recorded, so a failed launch leaves no trace in
                // m_launched.
                if (!m_launch_error.isEmpty())
                    throw IoError(m_launch_error);
                m_launched = arguments;
            });
        // Shown at once because the tests ask for isVisible(), which is false for a child as long
        // as its window is hidden. Being shown doesn't mean it is exposed or active yet; tests
        // that need that wait for it themselves.
        m_window->show();
        return *m_window;
    }
    TestWindow& make_window() { return make_window(settings()); }

    // Comes back once the link is up, or fails the test after the usual time of the QTRY macros.
    // Like the other helpers with checks, it can only return from itself, so the caller goes on
    // after a failure unless it asks currentTestFailed().
    void link_helper() {
        m_helper = std::make_unique<LinkingHelper>(VERSION);
        // init() asks for port 0, which lets the system choose, so the number is known only from
        // the link itself.
        m_helper->open(m_link->port());
        QTRY_VERIFY(m_link->linked());
    }
    // Needs an earlier link_helper(). Closing the socket is not enough: the link learns of it
    // through the event loop, and a click made before that would still find it linked.
    void unlink_helper() {
        m_helper->socket.close();
        QTRY_VERIFY(!m_link->linked());
    }

    // A batch folder in the main folder holding `prompts`, of which the first `finished` are saved.
    QString make_batch(const QString& name, int prompts, int finished = 0) {
        // Goes through the same Batch code that the application uses, so the window finds a folder
        // with a state file as a real run would have left it.
        Batch batch = Batch::create_or_open(main_folder(), name, QDateTime::currentDateTime());
        QStringList texts;
        // Prompts are numbered from 1 and marked by that number, not by a list index. With three
        // prompts and one finished, number 1 is saved, 2 and 3 are unfinished, and the next prompt
        // added gets 4. The saved ones are marked so without an image being made.
        for (int i = 1; i <= prompts; ++i)
            texts.append(u"prompt %1"_s.arg(i));
        batch.add_prompts(texts);
        for (int number = 1; number <= finished; ++number)
            batch.mark(number, ItemStatus::Saved);
        // The Batch object ends here. What the window shows of the folder it has to read from
        // disk.
        return batch.folder;
    }

    // A step of the fake driver that waits for the gate, ignoring Stop, then hands over one image.
    ScriptedGenerator::Step gated_image(const QByteArray& bytes = png_bytes()) {
        // The bytes are copied into the step because it runs later, on the worker's thread, when
        // the argument is gone. The Event parameter is the run's cancel signal; leaving it unnamed
        // is what makes this step deaf to Stop.
        return [this, bytes](const QString&, double, Event&) -> Generated {
            m_gate->wait(60);
            return {{m_driver->generator.write_temp(u"image-1.png"_s, bytes)}, {}};
        };
    }

    // A box that was answered may remain a child of the window until it is deleted, so being found
    // is not enough: the hidden ones are left out, and an empty list means that nothing is being
    // asked.
    QList<QMessageBox*> boxes() const {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : m_window->findChildren<QMessageBox*>())
            if (box->isVisible())
                shown.append(box);
        return shown;
    }
    // Gives null when no such box is showing. A test that uses the result without a check relies
    // on the box being there and would crash, not fail, if it weren't.
    QMessageBox* box_titled(const QString& title) const {
        for (QMessageBox* box : boxes())
            if (box->windowTitle() == title)
                return box;
        return nullptr;
    }
    // Compares the caption as it stands, mnemonic marker included, so it serves for the boxes' own
    // captions such as "Not now". Standard buttons are fetched by their role in QMessageBox
    // instead, because their text is the platform's.
    static QAbstractButton* button_captioned(QMessageBox* box, const QString& caption) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == caption)
                return button;
        return nullptr;
    }

    // Answers the blocking quit question as soon as it shows.
    void answer_quit_question(QMessageBox::StandardButton answer) {
        // Has to be set up before close() is called. That call doesn't return until the question
        // is answered, and what still runs meanwhile is the box's own event loop, which serves
        // this timer. Its parent is the window, so an unanswered timer goes with it.
        auto* timer = new QTimer(m_window.get());
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [this, timer, answer]() {
            if (QMessageBox* box = box_titled(u"Quit Orlinth?"_s)) {
                // Stopped before the click, so that no further tick looks for the box while the
                // answer is being dealt with.
                timer->stop();
                // The timer is in the middle of its own signal here, so it can't be deleted on the
                // spot.
                timer->deleteLater();
                box->button(answer)->click();
            }
        });
        timer->start();
    }

    // Waits until the window's look at a batch folder ("hint_look", "offer_look") has answered.
    void wait_for_look(const QString& name) {
        // Found by object name, since the window has more than one FolderLook. A renamed look
        // fails here and not with a null pointer further on.
        auto* look = m_window->findChild<FolderLook*>(name);
        QVERIFY(look);
        // Passes at once if no look is under way, so call it after the question has been asked. A
        // refresh that is still waiting on its timer has not asked yet.
        QTRY_VERIFY(!look->looking());
    }

    // Replaces the whole text of the box. setPlainText() also empties the undo history, which the
    // file test needs: there a single Undo has to lead back to exactly this text.
    void type_prompts(const QString& text) {
        m_window->prompts_box->setPlainText(text);
        // Called directly so that the test doesn't wait out the pause after typing; it also
        // cancels the refresh that the change of text has just put on the timer.
        m_window->refresh();
        wait_for_look(u"hint_look"_s); // the preview is numbered from its answer
    }

    // The offer's look waits for the window's first drawing, which comes with its exposure.
    void offer_resume() {
        // Fails here, with a clear place, if the window never gets exposed, instead of in the wait
        // for an offer that couldn't come.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->offer_resume();
        wait_for_look(u"offer_look"_s);
    }

    // Starts a run of the given prompts and waits until the worker has loaded the batch.
    void start_run(const QString& prompts) {
        // The window must be idle and linked, and the steps for the fake driver scripted
        // beforehand: the worker may take the first one as soon as Start is clicked.
        type_prompts(prompts);
        m_window->start_button->click();
        // Needs no wait: the click changes the state before it returns.
        QCOMPARE(m_window->state(), SessionState::Running);
        // The folder reaches the list by a signal from the worker's thread, so it comes later than
        // the state. Until then the list may still hold the preview, and asking for the folder or
        // its items would give the wrong answer.
        QTRY_VERIFY(m_window->model->folder().has_value());
    }

    // Runs one prompt whose step waits for the gate, presses Pause, and lets the step end: the run holds.
    void reach_paused() {
        // The first step is held at the gate and the second is scripted now, though it is used
        // only by the tests that resume.
        m_driver->generator.then(gated_image()).then_images();
        start_run(u"a red fox\na blue owl"_s);
        // Makes sure that the first prompt is being made when Pause is pressed. Pressed earlier,
        // the pause could come before any prompt, and callers count on one saved and one left.
        QVERIFY(m_driver->generator.entered.wait(10));
        m_window->pause_button->click();
        // Opened after the click, so that the run finds the pause asked for when the step ends.
        m_gate->set();
        QTRY_COMPARE(m_window->state(), SessionState::Paused);
    }

    // Makes the window itself, so a test that uses it must not call make_window() first. Its
    // checks return from this function alone; callers ask currentTestFailed() before they read the
    // window.
    void drive(Scenario scenario) {
        make_window();
        if (scenario != Scenario::IdleNotLinked)
            link_helper();
        switch (scenario) {
        case Scenario::IdleLinked:
        case Scenario::IdleNotLinked:
            break;
        case Scenario::IdlePreview:
            type_prompts(u"a cat\na dog"_s);
            break;
        case Scenario::IdleBatch:
            m_driver->generator.then_images();
            start_run(u"a cat"_s);
            QTRY_COMPARE(m_window->state(), SessionState::Idle);
            break;
        case Scenario::IdleBatchWithFailed:
            // Steps are used up in the order they are scripted: "a cat" gets an image, "a dog"
            // times out and ends as a failed item.
            m_driver->generator.then_images().then_raise(GenerationTimeout());
            start_run(u"a cat\na dog"_s);
            QTRY_COMPARE(m_window->state(), SessionState::Idle);
            break;
        case Scenario::Check:
            // Set before the action is triggered, because the worker's thread reads it as soon as
            // the check begins.
            m_driver->check = [this]() {
                m_gate->wait(60);
                return CheckResult{true, true, u"fine"_s};
            };
            m_window->check_action->trigger();
            QCOMPARE(m_window->state(), SessionState::Check);
            break;
        case Scenario::Running:
            // Nothing opens the gate before cleanup(), so the run is still on its first prompt
            // whenever the caller looks.
            m_driver->generator.then(gated_image());
            start_run(u"a cat"_s);
            break;
        case Scenario::Paused:
            reach_paused();
            break;
        }
    }

    // Reads the widgets the user sees rather than the session's own rules, so a control that was
    // not updated after a change of state is caught.
    Shown controls() const {
        const MainWindow& w = *m_window;
        // The caption is Start's or Resume's, according to the state, and carries a mnemonic that
        // the table of expected texts leaves out.
        return Shown{plain(w.start_button->text()), w.start_button->isEnabled(),
                     w.pause_button->isEnabled(),   w.stop_button->isEnabled(),
                     w.retry_button->isEnabled(),   w.prompts_box->isEnabled(),
                     w.check_action->isEnabled(),   w.settings_action->isEnabled()};
    }

private Q_SLOTS:
    void initTestCase() {
        qRegisterMetaType<Scenario>();
        // Set once for the whole process, not for one window. While it is set, opening a local
        // file or folder ends in m_desktop.opened and starts no other program.
        QDesktopServices::setUrlHandler(u"file"_s, &m_desktop, "open");
    }
    // Takes the handler back before m_desktop is destroyed with the test object.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(u"file"_s); }

    // Runs before every row of a table as well as before every plain test, so no row sees files,
    // links or scripted steps of another.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Point the places where settings and pictures are looked for into the temporary folder,
        // so that nothing depends on, or ends up in, the home of whoever runs the tests.
        qputenv("APPDATA", path(u"roaming"_s).toUtf8());
        qputenv("LOCALAPPDATA", path(u"local"_s).toUtf8());
        qputenv("USERPROFILE", path(u"home"_s).toUtf8());
        m_gate = std::make_unique<Event>();
        m_driver = std::make_unique<FakeDriverState>();
        // The worker gets a factory and not a driver, so the driver is made on the worker's side.
        // factory_calls() then tells whether a command reached it at all.
        m_worker = std::make_unique<Worker>(m_driver->factory());
        m_worker->start();
        // Port 0 has the system pick a free one, so tests can run beside each other and beside a
        // running Orlinth.
        m_link =
            std::make_unique<HelperLink>(example_hello(), testing::test_link_key(), 0, HELPER_ID, VERSION);
        // Listening before a window exists: the window then starts as "not linked" and not with an
        // error about the port.
        QVERIFY(m_link->listen());
        // Just a path with no file behind it. It is enough, because the launcher handed to the
        // window records its arguments and starts nothing.
        m_chrome = path(u"chrome/chrome"_s);
        m_launched.clear();
        m_launch_error.clear();
        m_desktop.opened.clear();
    }

    // Runs after a failed test too, so it can't assume how far the test got. The order is what
    // counts: whoever uses something goes before the thing it uses.
    void cleanup() {
        // First of all, because a step or check may still be waiting at the gate, and the worker's
        // thread can't end before it has returned.
        m_gate->set();
        // Before the worker and the link, both of which it holds by reference.
        m_window.reset();
        m_helper.reset();
        m_worker.reset(); // shuts the thread down, serving events meanwhile
        m_link.reset();
        // After the worker: until its thread has ended, a step may still be using the driver's
        // state.
        m_driver.reset();
        // Last, when nothing reads or writes in the batch folders any more; on some systems a file
        // that is open can't be deleted.
        m_dir.reset();
    }

    // --- Layout and control states ---------------------------------------------------------------------

    void a_new_window_shows_its_texts() {
        TestWindow& window = make_window();
        QCOMPARE(window.windowTitle(), u"Orlinth"_s);
        QCOMPARE(window.login_label->text(), u"ChatGPT: not checked yet"_s);
        QCOMPARE(window.link_label->text(), u"Chrome helper: not linked"_s);
        QCOMPARE(window.main_folder_edit->text(), main_folder());
        QVERIFY(window.main_folder_edit->isReadOnly());
        QCOMPARE(window.batch_name->placeholderText(), u"Optional, e.g. Halloween posters"_s);
        QCOMPARE(window.prompts_box->placeholderText(),
                 u"Paste prompts here: numbered, bulleted, one per line, or separated by blank lines."_s);
        // Waited for, unlike the texts above: the hint comes from a look at the folder on another
        // thread.
        QTRY_COMPARE(window.hint_label->text(),
                     u"Saves to Pictures/Orlinth in a new folder named with today's date and time"_s);
        // An untouched box gives no count at all. "No prompts found" is kept for text that holds
        // none.
        QCOMPARE(window.count_label->text(), QString());
        QVERIFY(window.link_error->isHidden());
        QVERIFY(window.folder_error->isHidden());
        QCOMPARE(window.folder_error->styleSheet(), u"color: #b91c1c"_s);
        QVERIFY(window.chrome_note->isHidden()); // Chrome is found
        QVERIFY(window.title_label->font().bold());
        // With uniform sizes the view measures one row and takes the others to be the same, so the
        // delegate must give all rows one height.
        QVERIFY(window.queue_view->uniformItemSizes());
        QVERIFY(qobject_cast<QueueDelegate*>(window.queue_view->itemDelegate()));
        QCOMPARE(window.tray(), nullptr); // offscreen there is no notification area

        // The menu bar: "ChatGPT" with prompts from a file and its two actions, then Settings… on the bar
        // itself; each caption with the letter Alt takes it by.
        const QList<QAction*> bar = window.menuBar()->actions();
        QCOMPARE(bar.size(), 2);
        QCOMPARE(bar.at(0)->text(), u"&ChatGPT"_s);
        QList<QAction*> entries = bar.at(0)->menu()->actions();
        // Separators are actions too and would upset the comparison of the order.
        entries.removeIf([](const QAction* action) { return action->isSeparator(); });
        QCOMPARE(entries, (QList<QAction*>{window.prompt_import->open_action, window.setup_action,
                                           window.check_action}));
        QCOMPARE(window.prompt_import->open_action->text(), u"&Open prompts from file…"_s);
        // The platform's own key for opening a file, so the test doesn't spell out one that holds
        // on some systems only.
        QCOMPARE(window.prompt_import->open_action->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(window.setup_action->text(), u"Set &up the Chrome helper…"_s);
        QCOMPARE(window.check_action->text(), u"&Check ChatGPT page"_s);
        QCOMPARE(bar.at(1), window.settings_action);
        QCOMPARE(window.settings_action->text(), u"S&ettings…"_s);

        // What a screen reader or an end-to-end test finds: every input by a name of its own.
        QCOMPARE(window.prompts_box->accessibleName(), u"Prompts"_s);
        QCOMPARE(window.batch_name->accessibleName(), u"Batch name"_s);
        QCOMPARE(window.main_folder_edit->accessibleName(), u"Main folder"_s);
        QCOMPARE(window.queue_view->accessibleName(), u"Queue"_s);
    }

    void every_control_is_found_by_name_in_the_accessibility_tree() {
        TestWindow& window = make_window();
        QStringList names;
        // A std::function because the lambda calls itself, which it can do only through a name it
        // has captured. It walks the tree depth first and collects the names as a screen reader
        // gets them.
        const std::function<void(QAccessibleInterface*)> walk = [&names, &walk](QAccessibleInterface* node) {
            // A child without an accessible interface ends its branch here.
            if (!node)
                return;
            names.append(node->text(QAccessible::Name));
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        // Names come without the mnemonic's marker: "Start", where the button's caption is
        // "&Start". The list below is what must be there; names beyond it are not a failure.
        walk(QAccessible::queryAccessibleInterface(&window));
        for (const QString& name :
             {u"Prompts"_s, u"Batch name"_s, u"Main folder"_s, u"Queue"_s, u"Start"_s, u"Pause"_s, u"Stop"_s,
              u"Retry failed"_s, u"Open folder"_s, u"Browse…"_s, u"Open Chrome"_s,
              u"Set up the Chrome helper"_s, u"ChatGPT"_s, u"Settings…"_s, u"Chrome helper: not linked"_s})
            QVERIFY2(names.contains(name), qPrintable(name));
    }

    void controls_follow_the_state_data() {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("start_text");
        // start, pause, stop, retry, inputs, check, settings
        QTest::addColumn<QList<bool>>("enabled");
        const QString start = u"Start"_s;
        const QString resume = u"Resume"_s;
        using L = QList<bool>;
        // Start is enabled although the box is empty: a click is answered with a message that says
        // what is lacking, and start_with_an_empty_box checks it.
        QTest::newRow("idle, linked") << Scenario::IdleLinked << start << L{1, 0, 0, 0, 1, 1, 1};
        // Without a link only the page check goes dark. Start stays enabled, so that a click can
        // say how to get linked.
        QTest::newRow("idle, not linked") << Scenario::IdleNotLinked << start << L{1, 0, 0, 0, 1, 0, 1};
        QTest::newRow("idle, preview") << Scenario::IdlePreview << start << L{1, 0, 0, 0, 1, 1, 1};
        QTest::newRow("idle, batch all saved") << Scenario::IdleBatch << start << L{1, 0, 0, 0, 1, 1, 1};
        // Retry is the one difference from the row above, where the batch has no failed item.
        QTest::newRow("idle, batch with a failed item")
            << Scenario::IdleBatchWithFailed << start << L{1, 0, 0, 1, 1, 1, 1};
        // A check blocks what would need the worker, a start and a second check, but leaves the
        // inputs and the settings to the user.
        QTest::newRow("check") << Scenario::Check << start << L{0, 0, 0, 0, 1, 0, 1};
        // What the run was started with can't be changed under it: inputs and settings are both
        // locked.
        QTest::newRow("running") << Scenario::Running << start << L{0, 1, 1, 0, 0, 0, 0};
        // Start comes back under its other caption, and Pause gives way to it; the inputs stay
        // locked because the run isn't over.
        QTest::newRow("paused") << Scenario::Paused << resume << L{1, 0, 1, 0, 0, 0, 0};
    }

    void controls_follow_the_state() {
        QFETCH(Scenario, scenario);
        QFETCH(QString, start_text);
        QFETCH(QList<bool>, enabled);
        drive(scenario);
        // A failed check in drive() has ended that function alone. Without this the test would go
        // on and report wrong controls instead of the step that failed.
        if (QTest::currentTestFailed())
            return;
        const Shown now = controls();
        QCOMPARE(now.start_text, start_text);
        // The order must be that of the "enabled" column: start, pause, stop, retry, inputs,
        // check, settings.
        QCOMPARE(
            (QList<bool>{now.start, now.pause, now.stop, now.retry, now.inputs, now.check, now.settings}),
            enabled);
        // The inputs move together, and the controls that no state binds stay as they are.
        QCOMPARE(m_window->batch_name->isEnabled(), now.inputs);
        QCOMPARE(m_window->browse_button->isEnabled(), now.inputs);
        QVERIFY(m_window->open_button->isEnabled());
        QVERIFY(m_window->setup_action->isEnabled());
        QVERIFY(m_window->setup_button->isEnabled());
        QVERIFY(m_window->main_folder_edit->isReadOnly());
    }

    void the_link_row_follows_the_link_and_chrome_data() {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("chrome_found");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("buttons_shown");
        QTest::addColumn<bool>("note_shown");
        QTest::newRow("not linked, Chrome found")
            << false << true << u"Chrome helper: not linked"_s << true << false;
        // The note about getting Chrome needs both: no link and no Chrome. With a link up, as in
        // the last row, it would be pointless even if Chrome isn't found where it is looked for.
        QTest::newRow("not linked, no Chrome")
            << false << false << u"Chrome helper: not linked"_s << true << true;
        QTest::newRow("linked, Chrome found") << true << true << u"Chrome helper: linked"_s << false << false;
        QTest::newRow("linked, no Chrome") << true << false << u"Chrome helper: linked"_s << false << false;
    }

    void the_link_row_follows_the_link_and_chrome() {
        QFETCH(bool, linked);
        QFETCH(bool, chrome_found);
        QFETCH(QString, label);
        QFETCH(bool, buttons_shown);
        QFETCH(bool, note_shown);
        // Before the window is made, so that it starts with the answer under test.
        if (!chrome_found)
            m_chrome.reset();
        TestWindow& window = make_window();
        if (linked)
            link_helper();
        QCOMPARE(window.link_label->text(), label);
        // Asks for isVisible(), which the window's being shown in make_window() makes meaningful
        // for its children.
        QCOMPARE(window.open_chrome_button->isVisible(), buttons_shown);
        QCOMPARE(window.setup_button->isVisible(), buttons_shown);
        // Follows Chrome and not the link: with no Chrome there is nothing to open. In the linked
        // rows the button is hidden and its state is checked all the same.
        QCOMPARE(window.open_chrome_button->isEnabled(), chrome_found);
        QCOMPARE(window.chrome_note->isVisible(), note_shown);
        // The text is there in every row; what changes is whether the label shows.
        QCOMPARE(window.chrome_note->text(),
                 u"Google Chrome isn't installed. Get it from google.com/chrome."_s);
    }

    // --- Preview ---------------------------------------------------------------------------------------

    void typing_refreshes_once_after_the_last_key() {
        TestWindow& window = make_window();
        // Each preview that is put in the list resets the model once, so the count tells how many
        // refreshes got as far as the list.
        QSignalSpy resets(window.model, &QAbstractItemModel::modelReset);
        window.prompts_box->setFocus();
        // The keys are sent one right after the other, faster than the refresh's pause, so each
        // restarts the timer.
        QTest::keyClicks(window.prompts_box, u"a red fox"_s);
        QTest::keyClick(window.prompts_box, Qt::Key_Return);
        QTest::keyClicks(window.prompts_box, u"a blue owl"_s);
        QCOMPARE(window.count_label->text(), QString()); // nothing yet: the keys came faster than 300 ms
        QTRY_COMPARE(window.count_label->text(), u"2 prompts found"_s);
        // One reset for the whole text and not one per key. It comes after the count, since the
        // numbering has to wait for the folder's answer.
        QTRY_COMPARE(resets.size(), 1); // the preview waits for the look at the folder
        QVERIFY(window.model->is_preview());
        QCOMPARE(window.model->rowCount(), 2);

        // A refresh called directly cancels the one that is pending.
        auto* timer = window.findChild<QTimer*>(u"refresh_timer"_s);
        QVERIFY(timer);
        QTest::keyClick(window.prompts_box, Qt::Key_Return);
        QTest::keyClicks(window.prompts_box, u"a green frog"_s);
        // Shows that the keys have put a refresh on the timer; otherwise the check that refresh()
        // stops it would prove nothing.
        QVERIFY(timer->isActive());
        window.refresh();
        QVERIFY(!timer->isActive());
        QCOMPARE(window.count_label->text(), u"3 prompts found"_s);
        // Two and not three: the refresh that was pending doesn't follow the one called directly.
        QTRY_COMPARE(resets.size(), 2);

        // The batch name restarts the same timer.
        QTest::keyClicks(window.batch_name, u"Owls"_s);
        QVERIFY(timer->isActive());
        QTRY_COMPARE(window.hint_label->text(), u"Saves to Pictures/Orlinth/Owls"_s);
    }

    // Keyboard users leave the prompts box with Tab and come back with Shift+Tab; no tab is typed.
    void tab_moves_focus_out_of_the_prompts_box() {
        TestWindow& window = make_window();
        window.show();
        // Focus goes to a widget only in an active window, so the checks on it would fail for the
        // wrong reason without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.prompts_box->setFocus();
        QTest::keyClicks(window.prompts_box, u"a red fox"_s);
        QTest::keyClick(window.prompts_box, Qt::Key_Tab);
        QVERIFY(!window.prompts_box->hasFocus());
        QCOMPARE(window.prompts_box->toPlainText(), u"a red fox"_s);
        // Sent to whichever widget has the focus now, so the test doesn't depend on which one
        // comes after the prompts box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(window.prompts_box->hasFocus());
        QCOMPARE(window.prompts_box->toPlainText(), u"a red fox"_s);
    }

    void the_count_follows_the_box_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("count");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("spaces and line breaks") << u"  \n \r\n\t "_s << QString();
        QTest::newRow("Unicode spaces only") << u"\u2003\u00a0\u3000\n"_s << QString();
        // The text isn't blank, yet once the numbers are taken off nothing is left. This is the
        // one case here where the label says that none were found.
        QTest::newRow("markers only") << u"1.\n2."_s << u"No prompts found"_s;
        QTest::newRow("one") << u"a cat"_s << u"1 prompt found"_s;
        QTest::newRow("three") << u"1. a cat\n2. a dog\n3. a cow"_s << u"3 prompts found"_s;
    }

    void the_count_follows_the_box() {
        QFETCH(QString, text);
        QFETCH(QString, count);
        TestWindow& window = make_window();
        type_prompts(text);
        QCOMPARE(window.count_label->text(), count);
        QCOMPARE(window.count_label->styleSheet(), QString());
        // The list turns into a preview only when there is at least one prompt; neither an empty
        // box nor text without prompts makes one.
        QCOMPARE(window.model->is_preview(), !count.isEmpty() && count != u"No prompts found"_s);
    }

    void the_preview_numbers_on_and_an_empty_box_keeps_a_batch() {
        // Three prompts are in the folder already, so the two typed below have to come out as 4
        // and 5.
        make_batch(u"Owls"_s, 3);
        TestWindow& window = make_window();
        window.batch_name->setText(u"Owls"_s);
        type_prompts(u"a cat\na dog"_s);
        const QList<Item> preview = window.model->items();
        QCOMPARE(preview.size(), 2);
        QCOMPARE(preview.at(0).number, 4);
        QCOMPARE(preview.at(1).number, 5);

        type_prompts(QString()); // an empty box clears a preview
        QCOMPARE(window.model->rowCount(), 0);
        QVERIFY(!window.model->is_preview());
    }

    void hint_text_has_three_shapes_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("unfinished");
        QTest::addColumn<QString>("hint");
        // A name of blanks counts as no name. The hint then describes the folder by how it will be
        // named, since the time in it is that of the start and not of this look.
        QTest::newRow("new folder, blank name")
            << false << u"  "_s << 1 << 0
            << u"Saves to Pictures/Orlinth in a new folder named with today's date and time"_s;
        // Question marks can't stand in a folder name everywhere and are dropped. Nothing is left
        // of this one, so it is treated like a blank name.
        QTest::newRow("new folder, a name that sanitizes away")
            << false << u"???"_s << 1 << 0
            << u"Saves to Pictures/Orlinth in a new folder named with today's date and time"_s;
        QTest::newRow("new named folder")
            << false << u"Owls"_s << 1 << 0 << u"Saves to Pictures/Orlinth/Owls"_s;
        QTest::newRow("existing, none unfinished")
            << true << u"Owls"_s << 4 << 0
            << u"Adds to existing folder Pictures/Orlinth/Owls · numbering continues at 004"_s;
        // Numbers are padded to three digits, so 12 is shown as 012; one with more digits, such as
        // the 1234 in the next row, stays as it is. One prompt "runs" and several "run".
        QTest::newRow("existing, one unfinished")
            << true << u"Owls"_s << 12 << 1
            << u"Adds to existing folder Pictures/Orlinth/Owls · numbering continues at 012 · 1 unfinished "
               u"prompt there runs first"_s;
        QTest::newRow("existing, three unfinished")
            << true << u"Owls"_s << 1234 << 3
            << u"Adds to existing folder Pictures/Orlinth/Owls · numbering continues at 1234 · 3 unfinished "
               u"prompts there run first"_s;
    }

    // Tests hint_text() by itself, with no window and no folder on disk. That lets the rows hold
    // cases that would be slow to set up, such as a batch of more than a thousand prompts.
    void hint_text_has_three_shapes() {
        QFETCH(bool, exists);
        QFETCH(QString, name);
        QFETCH(int, next);
        QFETCH(int, unfinished);
        QFETCH(QString, hint);
        const QString pictures = u"/home/u/Pictures"_s;
        const QString sanitized = sanitize_folder_name(name);
        // Builds the path that a look would report: the cleaned name, or a name made from the time
        // when nothing is left of it.
        const QString folder =
            u"/home/u/Pictures/Orlinth/"_s + (sanitized.isEmpty() ? u"2025-03-01 14-05"_s : sanitized);
        // The Pictures folder is passed in so that paths below it can be shown short:
        // "/home/u/Pictures/Orlinth/Owls" becomes "Pictures/Orlinth/Owls".
        QCOMPARE(hint_text(PeekResult{folder, exists, next, unfinished}, name, pictures), hint);
    }

    void the_hint_counts_the_unfinished_prompts_of_a_real_folder_data() {
        QTest::addColumn<int>("finished");
        QTest::addColumn<QString>("tail");
        QTest::newRow("none unfinished") << 3 << QString();
        QTest::newRow("one unfinished") << 2 << u" · 1 unfinished prompt there runs first"_s;
        QTest::newRow("three unfinished") << 0 << u" · 3 unfinished prompts there run first"_s;
    }

    void the_hint_counts_the_unfinished_prompts_of_a_real_folder() {
        QFETCH(int, finished);
        QFETCH(QString, tail);
        make_batch(u"Owls"_s, 3, finished);
        TestWindow& window = make_window();
        // Set before refresh(), which reads it; the refresh called directly takes the place of the
        // one the change has put on the timer.
        window.batch_name->setText(u"Owls"_s);
        window.refresh();
        QTRY_COMPARE(window.hint_label->text(),
                     u"Adds to existing folder Pictures/Orlinth/Owls · numbering continues at 004"_s + tail);
    }

    // --- Start, Pause, Resume, Stop ----------------------------------------------------------------------

    // What to do next, by what the user lacks: Chrome, the helper set up, or only Chrome open. Said beside
    // the link buttons that mend it and in the status line beside Start.
    void start_while_not_linked_changes_nothing_data() {
        QTest::addColumn<bool>("chrome_found");
        QTest::addColumn<bool>("linked_before");
        QTest::addColumn<QString>("error");
        QTest::newRow("helper never linked") << true << false << SET_UP_ERROR;
        QTest::newRow("Chrome closed since the helper linked") << true << true << NOT_LINKED_ERROR;
        QTest::newRow("Chrome missing") << false << false << NO_CHROME_ERROR;
    }

    void start_while_not_linked_changes_nothing() {
        QFETCH(bool, chrome_found);
        QFETCH(bool, linked_before);
        QFETCH(QString, error);
        if (!chrome_found)
            m_chrome.reset();
        TestWindow& window = make_window();
        // Linking once and closing again is what lets the window know that the helper is set up,
        // so it asks for an open Chrome and not for a set-up.
        if (linked_before) {
            link_helper();
            unlink_helper();
        }
        type_prompts(u"a cat\na dog"_s);
        window.start_button->click();
        QCOMPARE(window.link_error->text(), error);
        QVERIFY(window.link_error->isVisible());
        QCOMPARE(window.status_label->text(), error);
        QCOMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.prompts_box->toPlainText(), u"a cat\na dog"_s);
        QCOMPARE(window.count_label->text(), u"2 prompts found"_s);
        QVERIFY(boxes().isEmpty());
        // The link is checked before anything is made: a start that can't run leaves neither a
        // folder nor a settings file behind.
        QVERIFY(!QFileInfo::exists(main_folder()));
        QVERIFY(!QFileInfo::exists(settings_file()));

        // The link coming up clears the error, in both places.
        link_helper();
        // Goes by itself when the helper links; the user need not press Start again to be rid of
        // it. The start isn't made up for: the link alone runs nothing here.
        QVERIFY(window.link_error->isHidden());
        QCOMPARE(window.status_label->text(), QString());
    }

    void start_with_the_port_taken_listens_again_data() {
        QTest::addColumn<bool>("still_taken");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("label");
        QTest::newRow("freed meanwhile") << false << SET_UP_ERROR << u"Chrome helper: not linked"_s;
        QTest::newRow("still taken") << true
                                     << u"Another program is using port 47816, so the Chrome helper can't "
                                        u"link. Close it (or another Orlinth), then try again."_s
                                     << u"Chrome helper: port 47816 is in use"_s;
    }

    void start_with_the_port_taken_listens_again() {
        QFETCH(bool, still_taken);
        QFETCH(QString, error);
        QFETCH(QString, label);
        // Kept by pointer so that the test can let go of the port in the middle, by resetting it.
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost));
        // Takes the place of the link from init(), now on the port that is in use. It has to be
        // done before make_window(), because the window keeps a reference to the link it was
        // given.
        m_link = std::make_unique<HelperLink>(example_hello(), testing::test_link_key(), holder->serverPort(),
                                              HELPER_ID, VERSION);
        QVERIFY(!m_link->listen());
        TestWindow& window = make_window();
        // The label shows the state the link was in before the window existed, so the window must
        // ask for it at the beginning and not only follow its changes.
        QCOMPARE(window.link_label->text(), u"Chrome helper: port 47816 is in use"_s);

        // Freed after the window has shown the port as taken. Nothing tells the window; it finds
        // out because Start listens again.
        if (!still_taken)
            holder.reset();
        type_prompts(u"a cat"_s);
        window.start_button->click();
        // When the port has become free, the new attempt to listen succeeds and the usual
        // complaint about a missing link takes over. That is why the first row expects the set-up
        // text and not one about the port.
        QCOMPARE(window.link_error->text(), error);
        QCOMPARE(window.link_label->text(), label);
        QCOMPARE(m_link->state(), still_taken ? LinkState::PortInUse : LinkState::NotLinked);
        QCOMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.prompts_box->toPlainText(), u"a cat"_s);
    }

    void a_started_run_goes_to_the_end() {
        TestWindow& window = make_window();
        link_helper();
        // The first prompt is held so that the texts of a run under way can be read; the second
        // goes straight through.
        m_driver->generator.then(gated_image()).then_images();
        window.batch_name->setText(u"Foxes"_s);
        type_prompts(u"1. a red fox\n2. a grey fox"_s);
        window.start_button->click();

        const QString folder = QDir(main_folder()).filePath(u"Foxes"_s);
        QCOMPARE(window.state(), SessionState::Running);
        // The prompts now belong to the batch folder. Left in the box they would be filed a second
        // time at the next start.
        QCOMPARE(window.prompts_box->toPlainText(), QString());
        QCOMPARE(window.count_label->text(), QString());
        QCOMPARE(window.status_label->text(), u"Starting…"_s);
        // Remembered when the run starts, in memory and on disk, and not when it ends. An
        // application that goes down in the middle can then still offer to finish the batch.
        QCOMPARE(window.settings().last_batch_folder, folder);
        QCOMPARE(load_settings(settings_file()).last_batch_folder, folder);
        // The folder is made now: the hint says where the run saves, not where a start would.
        QCOMPARE(window.hint_label->text(), u"Saving to Pictures/Orlinth/Foxes"_s);

        // The worker's signals draw the run: the batch, each item, the status line.
        QTRY_COMPARE(window.model->folder(), std::optional<QString>(folder));
        QVERIFY(!window.model->is_preview());
        QTRY_COMPARE(window.status_label->text(), u"Generating 1 of 2 · 0 saved"_s);
        QCOMPARE(window.model->items().at(0).status, ItemStatus::Generating);
        // Starting a prompt says nothing about the login. The label changes only once ChatGPT has
        // answered one.
        QCOMPARE(window.login_label->text(), u"ChatGPT: not checked yet"_s);
        m_gate->set();
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"Batch done: 2 saved"_s);
        // One notification for the whole run, none for the single prompts.
        QCOMPARE(window.notifications, QStringList{u"Batch done: 2 saved"_s});
        QVERIFY(boxes().isEmpty());
        QCOMPARE(window.login_label->text(), u"ChatGPT: logged in"_s);
        QCOMPARE(window.model->items().at(1).status, ItemStatus::Saved);
        // The empty box leaves the batch in the list; the hint now names the folder with its next number.
        QCOMPARE(window.model->folder(), std::optional<QString>(folder));
        QTRY_COMPARE(window.hint_label->text(),
                     u"Adds to existing folder Pictures/Orlinth/Foxes · numbering continues at 003"_s);
    }

    void start_with_an_empty_box_data() {
        QTest::addColumn<int>("finished"); // of three prompts in the folder "Owls"
        QTest::newRow("unfinished prompts there") << 1;
        QTest::newRow("nothing unfinished there") << 3;
    }

    void start_with_an_empty_box() {
        QFETCH(int, finished);
        const QString folder = make_batch(u"Owls"_s, 3, finished);
        TestWindow& window = make_window();
        link_helper();
        // Two steps, for the two prompts left when one of three is finished. In the other row they
        // stay unused.
        m_driver->generator.then_images().then_images();
        window.batch_name->setText(u"Owls"_s);
        window.start_button->click();
        if (finished < 3) {
            // An empty box is enough to start when the named folder holds unfinished prompts; they
            // are run without new ones being added.
            QCOMPARE(window.state(), SessionState::Running);
            QCOMPARE(window.settings().last_batch_folder, folder);
            QTRY_COMPARE(window.state(), SessionState::Idle);
            QCOMPARE(window.status_label->text(), u"Batch done: 2 saved"_s);
        } else {
            QCOMPARE(window.state(), SessionState::Idle);
            QCOMPARE(window.count_label->text(), u"Paste at least one prompt"_s);
            QCOMPARE(window.count_label->styleSheet(), u"color: #b91c1c"_s);
            // The fake driver was not even created, so the refusal came from the window and never
            // reached the worker.
            QCOMPARE(m_driver->factory_calls(), 0);
            // The next refresh takes the error colour away.
            type_prompts(u"a cat"_s);
            QCOMPARE(window.count_label->styleSheet(), QString());
        }
    }

    void start_on_a_folder_that_cannot_be_made() {
        QVERIFY(QDir().mkpath(path(u"home"_s)));
        // A plain file in the place of the Pictures folder makes it impossible to create the main
        // folder below it, on any system and for any user, which permissions would not do.
        QVERIFY(write_file(path(u"home/Pictures"_s), "a file where the folder should be"));
        TestWindow& window = make_window();
        link_helper();
        type_prompts(u"a cat\na dog"_s);
        // Has to be registered before the click that causes the message. QtTest also fails the
        // test if the message doesn't come, so this checks the log and doesn't just quiet it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Couldn't use the batch folder in "_s +
                                                QRegularExpression::escape(main_folder()) + u": "_s));
        window.start_button->click();
        QCOMPARE(window.state(), SessionState::Idle);
        QVERIFY(window.folder_error->isVisible());
        // The system's reason alone after the colon: the error stands under the folder it is about.
        QVERIFY(window.folder_error->text().startsWith(u"Couldn't use this folder: "_s));
        QVERIFY2(!window.folder_error->text().contains(u"Couldn't create"_s),
                 qPrintable(window.folder_error->text()));
        // A start that fails keeps the prompts in the box, where they can be started again, and
        // the last batch unset.
        QCOMPARE(window.prompts_box->toPlainText(), u"a cat\na dog"_s);
        QCOMPARE(window.settings().last_batch_folder, QString());

        // Choosing another main folder takes the error away.
        window.chosen = path(u"elsewhere"_s);
        window.browse_button->click();
        QVERIFY(window.folder_error->isHidden());
    }

    void pause_holds_after_the_prompt_and_resume_needs_the_link() {
        TestWindow& window = make_window();
        link_helper();
        // From here one prompt is saved, one is left, and the run holds on the worker's thread.
        reach_paused();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.start_button->text(), u"&Resume"_s);
        QVERIFY(window.start_button->isEnabled());
        QTRY_COMPARE(window.status_label->text(), u"Paused · 1 saved, 1 left"_s);

        // Resume while the helper is away: still paused, with the link error, also where Resume is; the
        // status comes back with the link.
        unlink_helper();
        // Resume takes the same path as Start when the link is down: it explains and changes
        // nothing. The run must not go on, because its next prompt could not reach Chrome.
        window.start_button->click();
        QCOMPARE(window.state(), SessionState::Paused);
        QCOMPARE(window.link_error->text(), NOT_LINKED_ERROR);
        QCOMPARE(window.status_label->text(), NOT_LINKED_ERROR);

        link_helper();
        // The status line is shared between the run and the link error. Once the error is gone it
        // must say again what the run is doing, without waiting for the run's next signal.
        QCOMPARE(window.status_label->text(), u"Paused · 1 saved, 1 left"_s);
        window.start_button->click();
        QCOMPARE(window.state(), SessionState::Running);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"Batch done: 2 saved"_s);
    }

    void pause_disables_itself_at_once() {
        TestWindow& window = make_window();
        link_helper();
        m_driver->generator.then(gated_image()).then_images();
        start_run(u"a cat\na dog"_s);
        // The prompt is being made when Pause is pressed, so the window stays in the stage between
        // asking for a pause and getting it until the gate opens.
        QVERIFY(m_driver->generator.entered.wait(10));
        window.pause_button->click();
        // The session is still running at this point; a flag of its own marks that a pause has
        // been asked for. Pause goes dark so that it can't be asked for twice.
        QVERIFY(window.pausing());
        QVERIFY(!window.pause_button->isEnabled());
        QCOMPARE(window.status_label->text(), u"Pausing after this prompt…"_s);
        // Resume comes only with the run's word that it holds.
        QCOMPARE(window.start_button->text(), u"&Start"_s);
        QVERIFY(!window.start_button->isEnabled());
        // Made before the gate opens, so that the signal can't slip by between the two.
        QSignalSpy paused(m_worker.get(), &Worker::paused);
        m_gate->set();
        QTRY_COMPARE(paused.size(), 1);
        // The spy hears the signal on the worker's thread; the window's own copy arrives queued.
        QTRY_COMPARE(window.state(), SessionState::Paused);
        QVERIFY(!window.pausing());
        QCOMPARE(window.start_button->text(), u"&Resume"_s);
    }

    void stop_while_paused_ignores_the_hold_ending() {
        TestWindow& window = make_window();
        link_helper();
        reach_paused();
        if (QTest::currentTestFailed())
            return;
        // Both spies are made after the run has come to hold, so what they count was caused by
        // Stop and not by the pause before it.
        QSignalSpy paused(m_worker.get(), &Worker::paused);
        QSignalSpy finished(m_worker.get(), &Worker::run_finished);
        window.stop_button->click();
        QCOMPARE(window.status_label->text(), u"Stopping…"_s);
        QTRY_COMPARE(paused.size(), 1);
        // Stop ends the hold, and the worker reports that as no longer paused. Taken for a resume,
        // it would show the run as going on for a moment.
        QCOMPARE(paused.at(0).at(0).toBool(), false);
        // The run's end may already have come in together with the signal; then there is no moment
        // in between left to look at.
        if (finished.isEmpty()) { // the hold's end arrived on its own: it changed nothing
            QCOMPARE(window.state(), SessionState::Paused);
            QCOMPARE(window.start_button->text(), u"&Resume"_s);
            QVERIFY(!window.start_button->isEnabled());
        }
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"Stopped: 1 saved"_s);
        // The user who pressed Stop knows that the run is over, so no notification and no box
        // tells them.
        QVERIFY(window.notifications.isEmpty());
        QVERIFY(boxes().isEmpty());
        QVERIFY(!window.stopping());
    }

    void a_run_ends_in_one_of_three_ways_data() {
        QTest::addColumn<int>("how"); // 0 done, 1 stopped, 2 broke off
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("notifications");
        QTest::addColumn<QString>("box");
        QTest::newRow("done") << 0 << u"Batch done: 1 saved, 1 failed"_s
                              << QStringList{u"Batch done: 1 saved, 1 failed"_s} << QString();
        QTest::newRow("stopped") << 1 << u"Stopped: 1 saved"_s << QStringList() << QString();
        // The same reason appears in three places: the status line, the notification and a box. An
        // unexpected end is the one that must not be overlooked.
        QTest::newRow("broke off")
            << 2 << u"Stopped: The batch stopped unexpectedly: the generator fell over"_s
            << QStringList{u"Batch stopped: The batch stopped unexpectedly: the generator fell over"_s}
            << u"The batch stopped unexpectedly: the generator fell over"_s;
    }

    void a_run_ends_in_one_of_three_ways() {
        QFETCH(int, how);
        QFETCH(QString, status);
        QFETCH(QStringList, notifications);
        QFETCH(QString, box);
        TestWindow& window = make_window();
        link_helper();
        // Every row saves the first prompt; the rows differ in what becomes of the second.
        m_driver->generator.then_images();
        if (how == 0)
            m_driver->generator.then_raise(GenerationTimeout());
        else if (how == 1)
            m_driver->generator.then_wait_for_cancel();
        else
            m_driver->generator.then([](const QString&, double, Event&) -> Generated {
                // A plain exception of the standard library, unlike the timeout in the first row,
                // is not a failure of one prompt: it ends the run.
                throw std::runtime_error("the generator fell over");
            });
        start_run(u"a cat\na dog"_s);
        if (how == 1) {
            // Stops only when the second prompt is being made, so the first is sure to be counted
            // as saved.
            QTRY_COMPARE(m_driver->count(u"generate"_s), 2);
            window.stop_button->click();
        }
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), status);
        QCOMPARE(window.notifications, notifications);
        QMessageBox* shown = box_titled(u"The batch stopped"_s);
        QCOMPARE(shown != nullptr, !box.isEmpty());
        QCOMPARE(boxes().size(), box.isEmpty() ? 0 : 1);
        if (shown) {
            QCOMPARE(shown->text(), box);
            QCOMPARE(shown->icon(), QMessageBox::Warning);
            // Modal to the window but opened without blocking, which is what lets this test go on
            // and find it.
            QCOMPARE(shown->windowModality(), Qt::WindowModal);
            shown->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(boxes().isEmpty());
        }
        // Retry failed comes with a failed item, and runs it again.
        QCOMPARE(window.retry_button->isEnabled(), how == 0);
        if (how == 0) {
            // One more step for the one failed prompt; the saved one isn't run again.
            m_driver->generator.then_images();
            window.retry_button->click();
            QCOMPARE(window.state(), SessionState::Running);
            QTRY_COMPARE(window.state(), SessionState::Idle);
            // Counts what this run saved, not what the batch holds: both prompts are saved by now,
            // and the text still says one.
            QCOMPARE(window.status_label->text(), u"Batch done: 1 saved"_s);
            QCOMPARE(window.model->items().at(1).status, ItemStatus::Saved);
        }
    }

    void attention_asks_for_the_user_and_the_run_holds() {
        TestWindow& window = make_window();
        link_helper();
        // The second prompt meets a login page. This is neither a failure of the prompt nor the
        // end of the run; the run holds and waits for Resume.
        m_driver->generator.then_images().then_raise(
            NeedsAttention(u"ChatGPT wants you to sign in"_s, AttentionKind::LoggedOut));
        start_run(u"a cat\na dog"_s);
        QTRY_COMPARE(window.state(), SessionState::Paused);
        QCOMPARE(window.login_label->text(), u"ChatGPT: logged out"_s);
        QCOMPARE(window.notifications, QStringList{u"ChatGPT needs you: ChatGPT wants you to sign in"_s});
        QTRY_COMPARE(window.status_label->text(),
                     u"Paused · ChatGPT wants you to sign in · click Resume when it's sorted"_s);
        // The page is brought to the front once, so that the user finds it without looking for it.
        QCOMPARE(m_driver->count(u"bring_to_front"_s), 1);
    }

    // --- Page check ------------------------------------------------------------------------------------

    // --- Progress from across the room ------------------------------------------------------------------

    void the_title_and_the_time_left_follow_the_run_data() {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("time_left"); // a pattern; empty: the label is hidden
        QTest::newRow("idle") << Scenario::IdleLinked << u"Orlinth"_s << QString();
        QTest::newRow("a page check") << Scenario::Check << u"Orlinth"_s << QString();
        // The prompt has only just begun, so the pattern allows for less than ten seconds. A test
        // that took longer to get here would not match.
        QTest::newRow("a prompt under way")
            << Scenario::Running << u"Orlinth · 0 of 1"_s << u"^Prompt 1 · 0:0\\d$"_s;
        // With one prompt done there is a time to go by for the one left. Before that, as in the
        // row above, the label shows how long the first has taken so far.
        QTest::newRow("held after one of two")
            << Scenario::Paused << u"Orlinth · 1 of 2"_s << u"^About 1 min left$"_s;
        QTest::newRow("after a run") << Scenario::IdleBatch << u"Orlinth"_s << QString();
    }

    void the_title_and_the_time_left_follow_the_run() {
        QFETCH(Scenario, scenario);
        QFETCH(QString, title);
        QFETCH(QString, time_left);
        drive(scenario);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(m_window->windowTitle(), title);
        // Offscreen there is no tray, so this part is checked only where the platform has one.
        if (m_window->tray())
            QCOMPARE(m_window->tray()->toolTip(), title);
        if (time_left.isEmpty()) {
            QVERIFY(m_window->time_left_label->isHidden());
        } else {
            QTRY_VERIFY(m_window->time_left_label->isVisible());
            QVERIFY2(QRegularExpression(time_left).match(m_window->time_left_label->text()).hasMatch(),
                     qPrintable(m_window->time_left_label->text()));
        }
    }

    void the_list_follows_the_prompt_being_made_data() {
        QTest::addColumn<bool>("user_scrolled");
        QTest::newRow("left alone") << false;
        QTest::newRow("the user scrolled up just before") << true;
    }

    void the_list_follows_the_prompt_being_made() {
        QFETCH(bool, user_scrolled);
        // Forty prompts done in an earlier run, five to go: the rows being made are far down the list.
        make_batch(u"Owls"_s, 45, 40);
        TestWindow& window = make_window();
        link_helper();
        // One step for each of the prompts 41 to 45. The first is held, so that the list can be
        // looked at while row 40 is being made.
        m_driver->generator.then(gated_image()).then_images().then_images().then_images().then_images();
        window.batch_name->setText(u"Owls"_s);
        window.start_button->click();
        QVERIFY(m_driver->generator.entered.wait(10));
        QScrollBar* scroll_bar = window.queue_view->verticalScrollBar();
        // Being partly in view counts: the row's rectangle needs only to meet that of the
        // viewport.
        const auto in_view = [&window](int row) {
            return window.queue_view->viewport()->rect().intersects(
                window.queue_view->visualRect(window.model->index(row)));
        };
        // Rows count from 0 and prompts from 1, so row 40 is prompt 41, the first of those left.
        QTRY_VERIFY(in_view(40));
        QVERIFY(scroll_bar->value() > 0);

        // Paused to look at the older rows, then resumed.
        window.pause_button->click();
        m_gate->set();
        QTRY_COMPARE(window.state(), SessionState::Paused);
        // Moves the bar by a slider action, as the user's own scrolling does. Setting its value
        // would look the same on the screen but doesn't send the signal that tells the user's
        // moves from the program's.
        if (user_scrolled)
            scroll_bar->triggerAction(QAbstractSlider::SliderToMinimum);
        window.start_button->click();
        QTRY_COMPARE(window.state(), SessionState::Idle);
        // Once the user has scrolled away, the list stays at the top through the rest of the run.
        // Left alone, it follows to row 44, the last.
        if (user_scrolled) {
            QCOMPARE(scroll_bar->value(), 0);
            QVERIFY(!in_view(44));
        } else {
            QVERIFY(in_view(44));
        }
    }

    void a_page_check_reports_in_a_box_data() {
        QTest::addColumn<std::optional<bool>>("logged_in");
        QTest::addColumn<bool>("prompt_box");
        QTest::addColumn<QString>("login");
        QTest::newRow("signed in") << std::optional<bool>(true) << true << u"ChatGPT: logged in"_s;
        // Three answers are possible for the login: yes, no and unknown. The unknown one must
        // leave the label as it was and not pass for logged out.
        QTest::newRow("signed out") << std::optional<bool>(false) << false << u"ChatGPT: logged out"_s;
        QTest::newRow("could tell neither")
            << std::optional<bool>() << false << u"ChatGPT: not checked yet"_s;
    }

    void a_page_check_reports_in_a_box() {
        QFETCH(std::optional<bool>, logged_in);
        QFETCH(bool, prompt_box);
        QFETCH(QString, login);
        TestWindow& window = make_window();
        link_helper();
        // The two values are captured by copy because the check runs on the worker's thread.
        m_driver->check = [this, logged_in, prompt_box]() {
            m_gate->wait(60);
            return CheckResult{logged_in, prompt_box, u"What the page said."_s};
        };
        window.check_action->trigger();
        QCOMPARE(window.state(), SessionState::Check);
        QCOMPARE(window.status_label->text(), u"Checking ChatGPT's page…"_s);
        // During a check the box still takes text and refreshes, and closing asks nothing.
        type_prompts(u"a cat"_s);
        QCOMPARE(window.count_label->text(), u"1 prompt found"_s);
        m_gate->set();
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"What the page said."_s);
        QCOMPARE(window.login_label->text(), login);
        QMessageBox* box = box_titled(u"Check ChatGPT page"_s);
        QVERIFY(box);
        QCOMPARE(box->text(), u"What the page said."_s);
        // The icon goes by the prompt box alone: without it no prompt can be sent, whatever is
        // known about the login.
        QCOMPARE(box->icon(), prompt_box ? QMessageBox::Information : QMessageBox::Warning);
        QVERIFY(window.isVisible()); // the box didn't block
    }

    void a_page_check_needs_the_link() {
        TestWindow& window = make_window();
        window.check_action->setEnabled(true); // as a shortcut might reach it
        window.check_action->trigger();
        QCOMPARE(window.state(), SessionState::Idle);
        // The action is disabled without a link, but the command checks again for itself, as Start
        // does. The count below shows that the driver was not asked.
        QCOMPARE(window.link_error->text(), SET_UP_ERROR);
        QCOMPARE(m_driver->count(u"check_page"_s), 0);
    }

    // --- Finishing the last batch ----------------------------------------------------------------------

    void the_offer_names_what_is_left_data() {
        QTest::addColumn<int>("finished"); // of three
        QTest::addColumn<QString>("text");
        QTest::newRow("one left") << 2 << u"Your batch 'Owls' has 1 prompt left. Finish it?"_s;
        QTest::newRow("three left") << 0 << u"Your batch 'Owls' has 3 prompts left. Finish it?"_s;
    }

    void the_offer_names_what_is_left() {
        QFETCH(int, finished);
        QFETCH(QString, text);
        Settings saved = settings();
        // The folder named in the settings is what the offer goes by. The main folder is not
        // searched for unfinished batches.
        saved.last_batch_folder = make_batch(u"Owls"_s, 3, finished);
        TestWindow& window = make_window(saved);
        offer_resume();
        QMessageBox* box = box_titled(u"Finish batch?"_s);
        QVERIFY(box);
        QCOMPARE(box->text(), text);
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QAbstractButton* finish = button_captioned(box, u"Finish batch"_s);
        QVERIFY(finish);
        // Enter finishes the batch and Esc puts it off: accept and reject are what QMessageBox
        // ties those keys to.
        QCOMPARE(box->defaultButton(), finish);
        QCOMPARE(box->buttonRole(finish), QMessageBox::AcceptRole);
        QAbstractButton* not_now = button_captioned(box, u"Not now"_s);
        QVERIFY(not_now);
        QCOMPARE(box->buttonRole(not_now), QMessageBox::RejectRole);

        // While the question is asked the list shows that batch, not the first-run guide.
        QCOMPARE(window.model->folder(), std::optional<QString>(saved.last_batch_folder));
        QCOMPARE(window.model->rowCount(), 3);
        QVERIFY(!qobject_cast<QueueView*>(window.queue_view)->shows_guide());

        // Saying no takes the batch out of the list again and leaves no trace: no batch name, no
        // status, no waiting run and no settings file. The folder itself is not touched, so it can
        // be offered again.
        not_now->click();
        QTRY_VERIFY(boxes().isEmpty());
        QCOMPARE(window.model->rowCount(), 0);
        QCOMPARE(window.model->folder(), std::nullopt);
        QCOMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.waiting_folder(), std::nullopt);
        QCOMPARE(window.batch_name->text(), QString());
        QCOMPARE(window.status_label->text(), QString());
        QVERIFY(!QFileInfo::exists(settings_file()));
    }

    // The look for the hint and the preview of prompts taken back from the draft may answer after the
    // offer's own looks, their threads being equal: the list keeps showing the batch in question, and the
    // preview comes back when the question is gone.
    void the_offer_s_list_stays_while_it_is_asked() {
        Settings saved = settings();
        saved.last_batch_folder = make_batch(u"Owls"_s, 3);
        TestWindow& window = make_window(saved);
        // Puts a preview of two rows in place before the offer comes, so that there is something
        // to hide and to bring back.
        type_prompts(u"1. a red fox\n2. a grey owl"_s);
        offer_resume();
        QMessageBox* box = box_titled(u"Finish batch?"_s);
        QVERIFY(box);
        QCOMPARE(window.model->folder(), std::optional<QString>(saved.last_batch_folder));

        // Asks for the look whose answer would draw the preview over the batch in question. The
        // list must hold out against it as long as the box is open.
        window.refresh(); // as the start-up look's late answer would come
        wait_for_look(u"hint_look"_s);
        QCOMPARE(window.model->folder(), std::optional<QString>(saved.last_batch_folder));
        QCOMPARE(window.model->rowCount(), 3);
        QVERIFY(!window.model->is_preview());

        button_captioned(box, u"Not now"_s)->click();
        QTRY_VERIFY(window.model->is_preview());
        QCOMPARE(window.model->rowCount(), 2);
    }

    // At start-up the offer is asked for right after the window is shown, before it is drawn: the look at
    // the last batch waits for the drawing, then the offer comes.
    void the_offer_waits_for_the_first_drawing() {
        Settings saved = settings();
        saved.last_batch_folder = make_batch(u"Owls"_s, 2);
        TestWindow& window = make_window(saved);
        // Calls the window itself and not the helper of the same name, which would first wait for
        // the exposure that this test wants to come before.
        window.offer_resume();
        auto* look = window.findChild<FolderLook*>(u"offer_look"_s);
        QVERIFY(look);
        // Holds because no events have been served since the window was shown, so it can't have
        // been drawn yet.
        QVERIFY(!look->looking());
        QTRY_VERIFY(box_titled(u"Finish batch?"_s));
        QCOMPARE(box_titled(u"Finish batch?"_s)->text(),
                 u"Your batch 'Owls' has 2 prompts left. Finish it?"_s);
    }

    void no_offer_without_a_batch_to_finish_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no last batch") << u"none"_s;
        QTest::newRow("folder gone") << u"gone"_s;
        QTest::newRow("all finished") << u"finished"_s;
        QTest::newRow("malformed state file") << u"malformed"_s;
    }

    void no_offer_without_a_batch_to_finish() {
        QFETCH(QString, kind);
        Settings saved = settings();
        if (kind == u"gone")
            saved.last_batch_folder = QDir(main_folder()).filePath(u"Gone"_s);
        if (kind == u"finished")
            saved.last_batch_folder = make_batch(u"Owls"_s, 2, 2);
        if (kind == u"malformed") {
            saved.last_batch_folder = make_batch(u"Owls"_s, 2);
            // A state file cut off in the middle, as a crash might leave it. The batch can't be
            // read, so there is nothing to offer.
            QVERIFY(write_file(QDir(saved.last_batch_folder).filePath(STATE_NAME),
                               "{\"version\": 1, \"items\": [{"));
        }
        // With no last batch the path is empty, and a QDir made from it would list the current
        // directory instead.
        const QStringList before =
            kind == u"none" ? QStringList()
                            : QDir(saved.last_batch_folder).entryList(QDir::AllEntries | QDir::Hidden);
        const QByteArray state_before = read_file(QDir(saved.last_batch_folder).filePath(STATE_NAME));
        TestWindow& window = make_window(saved);
        offer_resume();
        QVERIFY(boxes().isEmpty());
        QCOMPARE(window.state(), SessionState::Idle);
        if (kind != u"none") {
            // Looking for something to offer must not change the folder: a state file that can't
            // be read is neither mended nor moved aside, and no new file appears beside it.
            QCOMPARE(QDir(saved.last_batch_folder).entryList(QDir::AllEntries | QDir::Hidden), before);
            QCOMPARE(read_file(QDir(saved.last_batch_folder).filePath(STATE_NAME)), state_before);
        }
    }

    void finishing_while_linked_runs_at_once() {
        Settings saved = settings();
        saved.last_batch_folder = make_batch(u"Owls"_s, 2);
        TestWindow& window = make_window(saved);
        link_helper();
        m_driver->generator.then_images().then_images();
        offer_resume();
        button_captioned(box_titled(u"Finish batch?"_s), u"Finish batch"_s)->click();
        // The answer starts the run at once, in the click itself; the name in the box is filled in
        // so that the hint and a later start mean the same folder.
        QCOMPARE(window.state(), SessionState::Running);
        QCOMPARE(window.batch_name->text(), u"Owls"_s);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"Batch done: 2 saved"_s);
    }

    void finishing_while_unlinked_waits_for_the_link() {
        Settings saved = settings();
        const QString folder = make_batch(u"Owls"_s, 3, 1);
        saved.last_batch_folder = folder;
        TestWindow& window = make_window(saved);
        m_driver->generator.then_images().then_images();
        offer_resume();
        button_captioned(box_titled(u"Finish batch?"_s), u"Finish batch"_s)->click();
        QCOMPARE(window.state(), SessionState::Idle);
        // The session stays idle while it waits. The folder is kept as the thing to run as soon as
        // the helper links.
        QCOMPARE(window.waiting_folder(), std::optional<QString>(folder));
        QCOMPARE(window.status_label->text(), WAITING_FOR_LINK);
        QVERIFY(window.link_error->isHidden()); // in the "not linked" state the status line asks for Chrome
        QCOMPARE(window.batch_name->text(), u"Owls"_s);
        QTRY_COMPARE(window.hint_label->text(),
                     u"Adds to existing folder Pictures/Orlinth/Owls · numbering continues "
                     u"at 004 · 2 unfinished prompts there run first"_s);

        // Text typed while waiting turns the list back into a preview.
        type_prompts(u"a late cat"_s);
        QVERIFY(window.model->is_preview());
        QCOMPARE(window.model->items().at(0).number, 4);
        // The box is emptied again before the link comes up, so that the run has just the two
        // unfinished prompts, as the status expected at the end says.
        window.prompts_box->clear();

        // The fake driver may finish the whole run while the link is still being waited for, so the run's
        // start is seen on the worker's side rather than in the window's state.
        QSignalSpy loaded(m_worker.get(), &Worker::batch_loaded);
        link_helper(); // however long it takes
        QTRY_COMPARE(loaded.size(), 1);
        // Given up as soon as the run has started; otherwise a link lost and found again would
        // start it a second time.
        QCOMPARE(window.waiting_folder(), std::nullopt);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"Batch done: 2 saved"_s);
        QCOMPARE(window.settings().last_batch_folder, folder);
    }

    void a_command_gives_the_wait_up_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("Start") << u"start"_s;
        QTest::newRow("Check ChatGPT page") << u"check"_s;
        QTest::newRow("Retry failed") << u"retry"_s;
    }

    void a_command_gives_the_wait_up() {
        QFETCH(QString, command);
        // A failed item in the list, so that Retry failed has a batch to act on.
        TestWindow& window = make_window();
        link_helper();
        // A run of one prompt that times out leaves the failed item that the Retry row needs.
        m_driver->generator.then_raise(GenerationTimeout());
        start_run(u"a cat"_s);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        unlink_helper();

        // Taken as copies while the first window still exists; the model goes with it.
        const QString failed_folder = *window.model->folder();
        const QList<Item> failed_items = window.model->items();
        const QString folder = make_batch(u"Owls"_s, 2);
        Settings saved = window.settings();
        saved.last_batch_folder = folder;
        // The old window goes first, so that the second one is the only one that follows the
        // worker and the link.
        m_window.reset();
        TestWindow& again = make_window(saved);
        offer_resume();
        button_captioned(box_titled(u"Finish batch?"_s), u"Finish batch"_s)->click();
        QCOMPARE(again.waiting_folder(), std::optional<QString>(folder));
        // The question showed the batch it offered; the failed one is put in the list for Retry failed.
        again.model->set_items(failed_folder, failed_items);
        again.refresh();

        if (command == u"start")
            again.start_button->click();
        else if (command == u"check") {
            again.check_action->setEnabled(true); // disabled while unlinked; reached as a shortcut might
            again.check_action->trigger();
        } else
            again.retry_button->click();
        QCOMPARE(again.waiting_folder(), std::nullopt);
        QVERIFY(again.link_error->isVisible()); // each still needed the link
        // The link comes up and still nothing runs: the command has taken the place of the waiting
        // run for good, though it failed itself for want of the link.
        link_helper();
        QCOMPARE(again.state(), SessionState::Idle);
        // The one call is from the first run, with the other window. The driver's counts belong to
        // the test and go on across windows.
        QCOMPARE(m_driver->count(u"generate"_s), 1);
    }

    void finishing_a_folder_outside_the_main_folder() {
        QDir().mkpath(path(u"other"_s));
        Batch batch = Batch::create_or_open(path(u"other"_s), u"Cats"_s, QDateTime::currentDateTime());
        batch.add_prompts({u"a cat"_s});
        Settings saved = settings();
        saved.last_batch_folder = batch.folder;
        TestWindow& window = make_window(saved);
        window.batch_name->setText(u"Typed"_s);
        link_helper();
        m_driver->generator.then_images();
        offer_resume();
        button_captioned(box_titled(u"Finish batch?"_s), u"Finish batch"_s)->click();
        // The batch lies outside the main folder, so its name in the box would lead to another
        // folder of that name inside it. What the user had typed is left as it was, and the run
        // takes the folder itself.
        QCOMPARE(window.batch_name->text(), u"Typed"_s);
        QCOMPARE(window.state(), SessionState::Running);
        QTRY_COMPARE(window.model->folder(), std::optional<QString>(batch.folder));
        QTRY_COMPARE(window.state(), SessionState::Idle);
    }

    void finishing_with_the_port_taken_shows_why() {
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost));
        m_link = std::make_unique<HelperLink>(example_hello(), testing::test_link_key(), holder->serverPort(),
                                              HELPER_ID, VERSION);
        QVERIFY(!m_link->listen());
        Settings saved = settings();
        saved.last_batch_folder = make_batch(u"Owls"_s, 1);
        TestWindow& window = make_window(saved);
        offer_resume();
        button_captioned(box_titled(u"Finish batch?"_s), u"Finish batch"_s)->click();
        QCOMPARE(window.status_label->text(), WAITING_FOR_LINK);
        // Waiting for a link makes no sense to the user while the port is taken, so here the
        // reason is shown as well. The wait itself goes on.
        QVERIFY(window.link_error->text().startsWith(u"Another program is using port 47816"_s));
        QVERIFY(window.waiting_folder().has_value());
    }

    // --- Closing ---------------------------------------------------------------------------------------

    void closing_during_a_run_asks() {
        TestWindow& window = make_window();
        link_helper();
        m_driver->generator.then(gated_image());
        start_run(u"a cat"_s);

        // Set up before close(), which blocks until this has answered. The second close below
        // needs a new one, since each timer answers one question.
        answer_quit_question(QMessageBox::No);
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(window.state(), SessionState::Running);
        QCOMPARE(m_driver->count(u"close"_s), 0);
        // The geometry is saved by a close that goes through, not by one the user takes back. The
        // settings file exists by now, written when the run started.
        QCOMPARE(load_settings(settings_file()).window_geometry, QString());

        answer_quit_question(QMessageBox::Yes);
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(!load_settings(settings_file()).window_geometry.isEmpty());
    }

    void closing_idle_or_checking_asks_nothing_data() {
        QTest::addColumn<bool>("checking");
        QTest::newRow("idle") << false;
        QTest::newRow("checking") << true;
    }

    void closing_idle_or_checking_asks_nothing() {
        QFETCH(bool, checking);
        TestWindow& window = make_window();
        if (checking) {
            link_helper();
            m_driver->check = [this]() {
                m_gate->wait(60);
                return CheckResult{true, true, u"fine"_s};
            };
            window.check_action->trigger();
        }
        // Nobody is set up to answer a question here. A close that asked one would hang the test,
        // so its coming back is part of the check.
        QVERIFY(window.close());
        QVERIFY(boxes().isEmpty());
        QVERIFY(!load_settings(settings_file()).window_geometry.isEmpty());
    }

    void the_geometry_comes_back() {
        TestWindow& window = make_window();
        // The size of a first start, on a screen large enough for it. The size saved below has to
        // differ from it, or the test would pass without anything being restored.
        QCOMPARE(window.size(), QSize(860, 760));
        window.resize(640, 480);
        QTRY_COMPARE(window.size(), QSize(640, 480));
        QVERIFY(window.close());
        const Settings saved = load_settings(settings_file());
        QVERIFY(!saved.window_geometry.isEmpty());
        // Ends the first window before the second reads the settings, as between two starts of the
        // application.
        m_window.reset();
        TestWindow& again = make_window(saved);
        QCOMPARE(again.size(), QSize(640, 480));
    }

    void a_geometry_that_cannot_be_used_gives_the_default_size_data() {
        QTest::addColumn<QString>("geometry");
        QTest::addColumn<bool>("warned");
        QTest::newRow("none") << QString() << false;
        QTest::newRow("not Base64") << u"this is not base64!"_s << true;
        // A character outside ASCII at the end of an otherwise plausible text. It must be refused
        // as a whole and not cut down to the part that can be read.
        QTest::newRow("not ASCII") << u"AdnQywADAAAAAAA\u00e9"_s << true;
        // Decodes without a complaint, but the bytes are no geometry of Qt's, so it is the
        // restoring that fails and not the decoding.
        QTest::newRow("Base64 of junk") << QString::fromLatin1(QByteArray("junk bytes").toBase64()) << true;
    }

    void a_geometry_that_cannot_be_used_gives_the_default_size() {
        QFETCH(QString, geometry);
        QFETCH(bool, warned);
        Settings saved = settings();
        saved.window_geometry = geometry;
        if (warned)
            QTest::ignoreMessage(QtWarningMsg, "The saved window geometry couldn't be restored");
        TestWindow& window = make_window(saved);
        QCOMPARE(window.size(), QSize(860, 760));
    }

    // --- Folders, files, Chrome and dialogs ------------------------------------------------------------

    void open_folder_opens_what_exists_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("main folder missing") << false;
        QTest::newRow("main folder there") << true;
    }

    void open_folder_opens_what_exists() {
        QFETCH(bool, exists);
        if (exists)
            QVERIFY(QDir().mkpath(main_folder()));
        TestWindow& window = make_window();
        window.open_button->click();
        if (exists) {
            // With no batch in the list the button opens the main folder. Where that is missing,
            // opening must not create it, so the status line explains instead.
            QCOMPARE(m_desktop.opened, QStringList{main_folder()});
            QCOMPARE(window.status_label->text(), QString());
        } else {
            QVERIFY(m_desktop.opened.isEmpty());
            QCOMPARE(window.status_label->text(),
                     QDir::toNativeSeparators(main_folder()) +
                         u" doesn't exist yet. It's made when a batch starts."_s);
        }
    }

    void a_double_click_opens_only_a_saved_image() {
        TestWindow& window = make_window();
        link_helper();
        m_driver->generator.then_images().then_images();
        start_run(u"a cat\na dog"_s);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QVERIFY(m_desktop.opened.isEmpty());

        // The batch folder opens from Open folder once it is in the list.
        window.open_button->click();
        // With a batch in the list the same button opens the batch's own folder.
        QCOMPARE(m_desktop.opened, QStringList{*window.model->folder()});
        m_desktop.opened.clear();

        const QString first = *window.model->file_path(0);
        // Sends the view's signal directly, so the test needs no position on the screen and works
        // on rows that are out of view.
        Q_EMIT window.queue_view->doubleClicked(window.model->index(0));
        QCOMPARE(m_desktop.opened, QStringList{first});

        // The item still counts as saved; what is gone is the file. Nothing may be opened then,
        // and the list of opened paths stays at the one from before.
        QVERIFY(QFile::remove(*window.model->file_path(1)));
        Q_EMIT window.queue_view->doubleClicked(window.model->index(1));
        QCOMPARE(m_desktop.opened, QStringList{first});

        type_prompts(u"a cow"_s); // a preview row has no image
        Q_EMIT window.queue_view->doubleClicked(window.model->index(0));
        QCOMPARE(m_desktop.opened, QStringList{first});
    }

    void browse_sets_the_main_folder_unless_cancelled() {
        TestWindow& window = make_window();
        // The first hint has to be in before it is noted down. A late answer would otherwise
        // change it and look like an effect of the cancelled picker.
        wait_for_look(u"hint_look"_s);
        const QString hint = window.hint_label->text();
        window.browse_button->click();
        QCOMPARE(window.picker_starts, QStringList{main_folder()});
        QCOMPARE(window.settings().main_folder, main_folder());
        QCOMPARE(window.main_folder_edit->text(), main_folder());
        QCOMPARE(window.hint_label->text(), hint);
        QVERIFY(!QFileInfo::exists(settings_file()));

        const QString chosen = path(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(chosen));
        window.chosen = chosen;
        window.batch_name->setText(u"Owls"_s);
        window.browse_button->click();
        // Folders are kept and shown with the separators of the system, so the expected path is
        // converted too. On Windows the picker's forward slashes would not match.
        QCOMPARE(window.settings().main_folder, QDir::toNativeSeparators(chosen));
        QCOMPARE(window.main_folder_edit->text(), QDir::toNativeSeparators(chosen));
        QCOMPARE(load_settings(settings_file()).main_folder, QDir::toNativeSeparators(chosen));
        // A folder outside Pictures is named by its whole path, unlike the hints of the other
        // tests.
        QTRY_COMPARE(window.hint_label->text(),
                     u"Saves to "_s + QDir::toNativeSeparators(chosen + u"/Owls"_s));
    }

    void open_chrome_starts_it_or_says_why_not() {
        TestWindow& window = make_window();
        window.open_chrome_button->click();
        // The program's path is the whole command: no address and no switches are passed on.
        QCOMPARE(m_launched, QStringList{*m_chrome});
        QVERIFY(window.link_error->isHidden());

        m_launch_error = u"execv: Permission denied"_s;
        QTest::ignoreMessage(QtWarningMsg, "Couldn't open Chrome: execv: Permission denied");
        window.open_chrome_button->click();
        QCOMPARE(window.link_error->text(), u"Couldn't open Chrome: execv: Permission denied"_s);
        QVERIFY(window.link_error->isVisible());

        // A launch that works clears the error the failed one left, without waiting for a link.
        m_launch_error.clear();
        window.open_chrome_button->click();
        QVERIFY(window.link_error->isHidden());
    }

    void the_default_launch_reports_a_missing_program() {
        // The real launcher, which the other tests replace. A program that can't be started must
        // come back as an IoError, because that is the type the window turns into a message.
        QVERIFY_THROWS_EXCEPTION(IoError, start_process({path(u"no/such/chrome"_s)}));
    }

    void the_setup_dialog_is_made_once() {
        TestWindow& window = make_window();
        window.setup_button->click();
        auto* dialog = window.findChild<HelperSetupDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->state_label->text(), u"Chrome helper: not linked"_s);
        // Closing hides the dialog and keeps it. Opened again, from the menu this time, it is the
        // same object, which the pointer and the count of one show.
        dialog->close();
        window.setup_action->trigger();
        QCOMPARE(window.findChildren<HelperSetupDialog*>().size(), 1);
        QVERIFY(dialog->isVisible());
        // The dialog is open while the link comes up, so its label has to follow the link and not
        // just be filled when it opens.
        link_helper();
        QCOMPARE(dialog->state_label->text(), u"Chrome helper: linked"_s);
    }

    void settings_reach_the_next_run_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void settings_reach_the_next_run() {
        QFETCH(bool, accept);
        Settings saved = settings();
        saved.prompt_suffix = u"ink"_s;
        TestWindow& window = make_window(saved);
        type_prompts(u"a cat"_s);
        window.settings_action->trigger();
        auto* dialog = window.findChild<SettingsDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->pause->value(), PAUSE_RANGE.low); // the 0 of the tests shows as the nearest bound
        QCOMPARE(dialog->suffix->text(), u"ink"_s);
        dialog->pause->setValue(9);
        dialog->timeout->setValue(7);
        dialog->suffix->setText(u"watercolour, 16:9"_s);
        if (accept)
            static_cast<QDialog*>(dialog)->accept(); // as the Open button does
        else
            dialog->reject();
        QTRY_VERIFY(!window.findChild<SettingsDialog*>()); // it deletes itself
        // Cancel must leave the 0 from the settings, though the dialog could only show it as its
        // lowest value. Writing back what the dialog shows would change a value the user never
        // touched.
        QCOMPARE(window.settings().pause_seconds, accept ? 9 : 0);
        QCOMPARE(window.settings().timeout_minutes, accept ? 7 : DEFAULT_TIMEOUT_MINUTES);
        QCOMPARE(QFileInfo::exists(settings_file()), accept);
        if (accept) {
            QCOMPARE(load_settings(settings_file()).pause_seconds, 9);
            QCOMPARE(load_settings(settings_file()).timeout_minutes, 7);
            QCOMPARE(load_settings(settings_file()).prompt_suffix, u"watercolour, 16:9"_s);
        }
        // The preview follows the words.
        QTRY_COMPARE(window.model->items().at(0).prompt,
                     accept ? u"a cat, watercolour, 16:9"_s : u"a cat, ink"_s);
    }

    void settings_that_cannot_be_saved_are_kept_in_memory() {
        // A folder with the file's name can't be written as a file, for any user, so the saving is
        // sure to fail.
        QVERIFY(QDir().mkpath(settings_file())); // a folder where the file should be
        TestWindow& window = make_window();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Couldn't save the settings: "_s));
        window.chosen = path(u"elsewhere"_s);
        window.browse_button->click();
        // The choice holds for this session all the same. A settings file that can't be written
        // costs the user the memory of it and not the use of it.
        QCOMPARE(window.settings().main_folder, QDir::toNativeSeparators(path(u"elsewhere"_s)));
    }

    // --- Bad input -------------------------------------------------------------------------------------

    void bad_pasted_text_splits_or_says_so_data() {
        QTest::addColumn<QString>("text");
        QString big;
        big.reserve(10'500'000);
        // Adds whole numbered lines until the text has ten million characters, so the last one
        // isn't cut. The reserve above is a little larger, so the text isn't copied again and
        // again while it grows.
        for (int i = 1; big.size() < 10'000'000; ++i)
            big += u"%1. a watercolour painting of a lighthouse on a cliff at dawn, number %1\n"_s.arg(i);
        QTest::newRow("10 MB") << big;
        QByteArray junk(1'000'000, '\0');
        // A fixed seed gives the same bytes at each run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (char& byte : junk)
            byte = static_cast<char>(random.bounded(256));
        // Latin-1 has a character for each byte, so the junk reaches the box with its zeros and
        // control characters and isn't turned down beforehand.
        QTest::newRow("binary junk") << QString::fromLatin1(junk);
        // Halves of a surrogate pair, apart from each other, so neither forms a character. The
        // splitter must get over text that isn't valid UTF-16.
        QTest::newRow("lone surrogate") << u"a cat "_s + QChar(0xD800) + u" on a mat\n"_s + QChar(0xDC00);
    }

    void bad_pasted_text_splits_or_says_so() {
        QFETCH(QString, text);
        TestWindow& window = make_window();
        type_prompts(text);
        const QString count = window.count_label->text();
        // Both outcomes end this way, "1000 prompts found" as well as "No prompts found". What the
        // junk splits into isn't fixed here, only that the count and the list agree.
        QVERIFY2(count.endsWith(u" found"_s), qPrintable(count));
        QCOMPARE(window.model->rowCount() > 0, count != u"No prompts found"_s);
    }

    void a_main_folder_that_is_gone_still_opens() {
        Settings saved = settings();
        saved.main_folder = path(u"gone/Orlinth"_s);
        TestWindow& window = make_window(saved);
        QTRY_COMPARE(window.hint_label->text(), u"Saves to "_s +
                                                    QDir::toNativeSeparators(path(u"gone/Orlinth"_s)) +
                                                    u" in a new folder named with today's date and time"_s);
    }

    // The look fails and says why in the log and as the folder error; the hint, the count and the preview
    // stay as they were, and the next look that can read the folder shows it and takes the error away.
    void a_folder_that_cannot_be_listed_leaves_the_hint_as_it_was() {
        const QString folder = make_batch(u"Owls"_s, 1);
        {
            // The window's looks run on a thread started here, so they read as an unprivileged user would.
            WithoutFileOverride unprivileged;
            make_window();
        }
        TestWindow& window = *m_window;
        type_prompts(u"a cat"_s);
        // The hint for a blank name, since none has been typed yet. It is what must still be
        // standing after the look at "Owls" has failed.
        const QString hint = window.hint_label->text();
        // An empty set of permissions takes away even the owner's right to list the folder.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Couldn't list "_s));
        window.batch_name->setText(u"Owls"_s); // the refresh follows on its timer
        QTRY_VERIFY(window.folder_error->isVisible());
        // Given back before the checks, any of which may end the test: a folder without
        // permissions could not be removed with the temporary one.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        QCOMPARE(window.folder_error->text(), u"Couldn't use this folder: Permission denied"_s);
        QCOMPARE(window.hint_label->text(), hint);
        QCOMPARE(window.count_label->text(), u"1 prompt found"_s);
        // Still numbered for a new folder. A failed look must not pass for an empty folder, where
        // the numbers would also start at 1 but the hint would change.
        QCOMPARE(window.model->items().at(0).number, 1);
        QVERIFY(window.isVisible());
        window.refresh();
        QTRY_VERIFY(window.hint_label->text().startsWith(u"Adds to existing folder"_s));
        // The folder can be read now and holds one prompt, so the preview goes on at 2 and the
        // error goes away by itself.
        QCOMPARE(window.model->items().at(0).number, 2);
        QVERIFY(window.folder_error->isHidden());
    }

    void start_on_a_batch_folder_that_cannot_be_listed() {
        const QString folder = make_batch(u"Owls"_s, 1);
        TestWindow& window = make_window();
        link_helper();
        window.batch_name->setText(u"Owls"_s);
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
        {
            WithoutFileOverride unprivileged;
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Couldn't use the batch folder in "_s));
            // The click is inside the block because Start opens the batch folder on this thread,
            // within the call. In the test above it is the look's thread that has to be started
            // without the privilege.
            window.start_button->click();
        }
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        QCOMPARE(window.state(), SessionState::Idle);
        QVERIFY(window.folder_error->isVisible());
        QVERIFY(window.folder_error->text().startsWith(u"Couldn't use this folder: "_s));
    }

    void a_saved_item_means_logged_in() {
        TestWindow& window = make_window();
        Item item;
        item.number = 1;
        item.prompt = u"a cat"_s;
        // None of these proves a login: the item hasn't been answered, or failed for a reason that
        // may lie elsewhere.
        for (const ItemStatus status : {ItemStatus::Waiting, ItemStatus::Generating, ItemStatus::Failed}) {
            item.status = status;
            // Emitted from the test's own thread, which is the window's too, so the slots have run
            // when it returns and no wait is needed.
            Q_EMIT m_worker->item_changed(item);
            QCOMPARE(window.login_label->text(), u"ChatGPT: not checked yet"_s);
        }
        // A prompt refused with text is an answer as well: ChatGPT gives it only to someone who is
        // logged in.
        item.status = ItemStatus::NoImage;
        Q_EMIT m_worker->item_changed(item);
        QCOMPARE(window.login_label->text(), u"ChatGPT: logged in"_s);
    }

    // --- Fitting the screen, the link row, the guide, the suffix and the draft ---------------------------

    void fit_into_keeps_the_window_on_the_screen_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("fitted");
        const QRect laptop(0, 0, 1280, 690); // 1920 × 1080 at 150 %, less the taskbar
        QTest::newRow("fits already") << QRect(100, 50, 860, 600) << laptop << QRect(100, 50, 860, 600);
        QTest::newRow("too tall") << QRect(100, 0, 860, 790) << laptop << QRect(100, 0, 860, 690);
        // A window as tall as the screen can start only at the top, so its 300 becomes 0 while the
        // width and the left edge stay.
        QTest::newRow("too tall, lower down")
            << QRect(100, 300, 860, 790) << laptop << QRect(100, 0, 860, 690);
        // Moved and not made smaller, since it would fit: 1280 less 860 puts the left edge at 420,
        // and 690 less 600 puts the top at 90.
        QTest::newRow("hanging off the right and the bottom")
            << QRect(900, 400, 860, 600) << laptop << QRect(420, 90, 860, 600);
        QTest::newRow("above and left of the screen")
            << QRect(-300, -40, 860, 600) << laptop << QRect(0, 0, 860, 600);
        QTest::newRow("larger both ways") << QRect(-10, -10, 2000, 1200) << laptop << laptop;
        // The free area doesn't start at 0 here. The left edge goes from 1800 to 1920, the top
        // from 0 to 40, and the height of 760 is cut to 690.
        QTest::newRow("on a second screen with a taskbar on top")
            << QRect(1800, 0, 860, 760) << QRect(1920, 40, 1280, 690) << QRect(1920, 40, 860, 690);
    }

    void fit_into_keeps_the_window_on_the_screen() {
        QFETCH(QRect, frame);
        QFETCH(QRect, area);
        QFETCH(QRect, fitted);
        QCOMPARE(fit_into(frame, area), fitted);
    }

    // Run once on a desktop screen and once more on a laptop's at 150 % (CTest's "small screen" run): the
    // whole window, title bar and run buttons included, lies on the screen however it was saved.
    void the_window_fits_its_screen_data() {
        QTest::addColumn<QRect>("saved"); // null: no saved geometry
        QTest::newRow("no saved geometry") << QRect();
        QTest::newRow("saved larger than the screen") << QRect(0, 0, 2600, 1600);
        QTest::newRow("saved beyond the screen's corner") << QRect(2400, 1400, 700, 600);
    }

    void the_window_fits_its_screen() {
        QFETCH(QRect, saved);
        Settings with = settings();
        if (!saved.isNull()) {
            // A window is made just to get a geometry in Qt's own format, placed where the row
            // wants it. It is gone again before the window under test is made.
            TestWindow& before = make_window();
            before.setGeometry(saved);
            with.window_geometry = QString::fromLatin1(before.saveGeometry().toBase64());
            m_window.reset();
        }
        TestWindow& window = make_window(with);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect area = window.screen()->availableGeometry();
        // Compares the frame and not the content, since a title bar above the screen's edge would
        // leave the window impossible to drag.
        QVERIFY2(area.contains(window.frameGeometry()),
                 qPrintable(u"%1 on %2"_s.arg(QVariant(window.frameGeometry()).toString(),
                                              QVariant(area).toString())));
        const QRect start(window.start_button->mapToGlobal(QPoint(0, 0)), window.start_button->size());
        QVERIFY(area.contains(start));
        // The default size is expected only with room to spare. On the smaller screen the window
        // may have been cut down, and lying inside the screen is all that is asked.
        if (saved.isNull() && area.height() >= 900)
            QCOMPARE(window.size(), QSize(860, 760)); // as before, where it fits
    }

    // Neither the buttons' width nor the form below moves when an error comes beside the buttons, however
    // long it is.
    void the_link_row_stays_still_data() {
        QTest::addColumn<bool>("port_taken");
        QTest::addColumn<QString>("error_start");
        QTest::newRow("not linked") << false << SET_UP_ERROR;
        QTest::newRow("port in use, three lines") << true << u"Another program is using port"_s;
    }

    void the_link_row_stays_still() {
        QFETCH(bool, port_taken);
        QFETCH(QString, error_start);
        auto holder = std::make_unique<QTcpServer>();
        if (port_taken) {
            QVERIFY(holder->listen(QHostAddress::LocalHost));
            m_link = std::make_unique<HelperLink>(example_hello(), testing::test_link_key(),
                                                  holder->serverPort(), HELPER_ID, VERSION);
            QVERIFY(!m_link->listen());
        }
        TestWindow& window = make_window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // True while the layout gives the button just the width it asks for, neither squeezed by a
        // long error beside it nor stretched by a short one.
        const auto natural = [](QPushButton* button) {
            return button->width() == button->sizeHint().width();
        };
        QVERIFY(natural(window.open_chrome_button));
        QVERIFY(natural(window.setup_button));
        // Noted before there is an error, once the window is exposed and its layout has settled.
        const QRect form = window.main_folder_edit->geometry();
        const QRect chrome = window.open_chrome_button->geometry();

        // With no link, Start is the shortest way to an error in the link row; nothing has to be
        // typed for it.
        window.start_button->click();
        QVERIFY(window.link_error->text().startsWith(error_start));
        QVERIFY(window.link_error->isVisible());
        // Carries out the pending layout now. Otherwise the positions below could be those from
        // before the error and match for that reason alone.
        window.centralWidget()->layout()->activate();
        QCOMPARE(window.open_chrome_button->geometry(), chrome);
        QVERIFY(natural(window.setup_button));
        QCOMPARE(window.main_folder_edit->geometry(), form);
        // The error is there to be read whole: no line of it is cut off.
        QVERIFY(window.link_error->height() >= window.link_error->heightForWidth(window.link_error->width()));
    }

    // At the smallest size a long hint takes more lines than at the width it was first laid out for; the
    // window makes room for them instead of cutting them off under the batch name.
    void the_hint_is_whole_at_the_smallest_size() {
        make_batch(u"Halloween posters and other autumn things"_s, 14, 2);
        TestWindow& window = make_window();
        window.batch_name->setText(u"Halloween posters and other autumn things"_s);
        window.refresh();
        QTRY_VERIFY(window.hint_label->text().endsWith(u"12 unfinished prompts there run first"_s));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Qt stops at the window's minimum size, so the test needs no number that would have to
        // follow every change in the layout.
        window.resize(1, 1); // as far as the window lets itself be narrowed
        QTRY_VERIFY(window.hint_label->height() >=
                    window.hint_label->heightForWidth(window.hint_label->width()));
        // Guards the test itself: with a hint of two lines or fewer it would pass without trying
        // anything.
        QVERIFY(window.hint_label->heightForWidth(window.hint_label->width()) >
                window.hint_label->fontMetrics().lineSpacing() * 2); // the case that was cut off
        QVERIFY(window.hint_label->geometry().top() >= window.batch_name->geometry().bottom());
    }

    void the_guide_shows_only_while_the_list_is_empty() {
        TestWindow& window = make_window();
        auto* view = qobject_cast<QueueView*>(window.queue_view);
        QVERIFY(view);
        // Looks for a single pixel that differs from the background. It shows that something is
        // drawn in the viewport, not what it says; the text is checked through the accessible
        // description.
        const auto painted = [view]() {
            const QImage image = view->viewport()->grab().toImage();
            const QRgb base = view->palette().color(QPalette::Base).rgb();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != base)
                        return true;
            return false;
        };
        QVERIFY(view->shows_guide());
        QVERIFY(painted()); // the guide's text, with no row to draw
        QCOMPARE(view->accessibleDescription(), FIRST_RUN_GUIDE);
        type_prompts(u"a cat"_s);
        QVERIFY(!view->shows_guide());
        QCOMPARE(view->accessibleDescription(), QString());
        type_prompts(QString());
        QVERIFY(view->shows_guide());
        QCOMPARE(view->accessibleDescription(), FIRST_RUN_GUIDE);
    }

    void the_suffix_reaches_the_preview_and_the_batch() {
        Settings with = settings();
        with.prompt_suffix = u"watercolour, 16:9"_s;
        TestWindow& window = make_window(with);
        link_helper();
        type_prompts(u"1. a red fox\n2. A grey owl on a branch."_s);
        // The suffix is joined with a comma, but after a full stop with a space alone: "A grey owl
        // on a branch." keeps its end and "watercolour, 16:9" follows it.
        const QStringList expected{u"a red fox, watercolour, 16:9"_s,
                                   u"A grey owl on a branch. watercolour, 16:9"_s};
        QStringList shown;
        for (const Item& item : window.model->items())
            shown.append(item.prompt);
        QCOMPARE(shown, expected);
        QCOMPARE(window.count_label->text(), u"2 prompts found"_s);

        m_driver->generator.then_images().then_images();
        window.start_button->click();
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QStringList filed;
        // Read back from the state file, so the suffix is part of the prompt as filed. A later
        // change of the setting doesn't alter batches already made.
        for (const Item& item : Batch::peek_items(window.settings().last_batch_folder))
            filed.append(item.prompt);
        QCOMPARE(filed, expected);
        // ChatGPT was given the prompt as filed, once each.
        QStringList sent;
        for (const ScriptedGenerator::Call& call : m_driver->generator.calls())
            sent.append(call.prompt);
        QCOMPARE(sent, expected);
    }

    void pasted_prompts_survive_closing() {
        const QString draft = path(u"draft.txt"_s); // beside the settings file
        TestWindow& window = make_window();
        type_prompts(u"1. a red fox\n2. a grey owl"_s);
        QTRY_VERIFY(QFileInfo::exists(draft)); // written a moment after the last change
        QCOMPARE(read_file(draft), QByteArray("1. a red fox\n2. a grey owl"));

        // Changed and closed at once: the close writes what the box holds.
        window.prompts_box->setPlainText(u"1. a red fox\n2. a grey owl\n3. a black cat"_s);
        // Closes before the delayed writing could have happened, so the draft found afterwards
        // must come from the close.
        QVERIFY(window.close());
        m_window.reset();
        TestWindow& again = make_window();
        QCOMPARE(again.prompts_box->toPlainText(), u"1. a red fox\n2. a grey owl\n3. a black cat"_s);
        // The count is right as soon as the window is there, without waiting for a timer. The rows
        // take a look at the folder first, so they are waited for.
        QCOMPARE(again.count_label->text(), u"3 prompts found"_s);
        QTRY_COMPARE(again.model->rowCount(), 3);

        // An empty box leaves nothing to come back.
        again.prompts_box->clear();
        // Clearing the box deletes the file and doesn't leave an empty one, so there is nothing to
        // take back at the next start.
        QTRY_VERIFY(!QFileInfo::exists(draft));

        // Start files the prompts: the draft goes at once.
        link_helper();
        again.prompts_box->setPlainText(u"a cat"_s);
        QTRY_VERIFY(QFileInfo::exists(draft));
        m_driver->generator.then_images();
        again.start_button->click();
        QCOMPARE(again.state(), SessionState::Running);
        // Deleted by the start itself and not when the run ends. The prompts are in the batch by
        // then, and a draft left over would bring them back into the box to be run twice.
        QVERIFY(!QFileInfo::exists(draft));
        QTRY_COMPARE(again.state(), SessionState::Idle);
        QVERIFY(again.close());
        QVERIFY(!QFileInfo::exists(draft));
    }

    void a_draft_that_cannot_be_read_back_leaves_the_box_empty() {
        // The byte E9 followed by a space is no UTF-8 sequence, so the reading fails as a whole.
        QVERIFY(write_file(path(u"draft.txt"_s), "a caf\xE9 that isn't UTF-8"));
        // Registered before the window is made, because the draft is read while it is being built.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Couldn't take back the pasted prompts: "_s));
        TestWindow& window = make_window();
        QCOMPARE(window.prompts_box->toPlainText(), QString());
        QVERIFY(QFileInfo::exists(path(u"draft.txt"_s))); // left for the user

        // Closing with the box still empty leaves it too: a draft that couldn't be read this time (held by
        // another program a moment, say) may well be read at the next start.
        QVERIFY(window.close());
        m_window.reset();
        QCOMPARE(read_file(path(u"draft.txt"_s)), QByteArray("a caf\xE9 that isn't UTF-8"));

        // What the user pastes next is a draft again, kept in its place.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Couldn't take back the pasted prompts: "_s));
        TestWindow& again = make_window();
        // Text of the user's own replaces the unreadable draft. An empty box alone would not have.
        again.prompts_box->setPlainText(u"a grey owl"_s);
        QTRY_COMPARE(read_file(path(u"draft.txt"_s)), QByteArray("a grey owl"));
        again.prompts_box->clear();
        QTRY_VERIFY(!QFileInfo::exists(path(u"draft.txt"_s)));
    }

    // --- A row's menu ----------------------------------------------------------------------------------

    // One row of each kind, its menu opened as a right click opens it: what can apply is enabled.
    void the_row_menu_offers_what_applies_data() {
        QTest::addColumn<QString>("row");
        // open image, show in folder, copy prompt, make again
        QTest::addColumn<QList<bool>>("enabled");
        using L = QList<bool>;
        QTest::newRow("saved") << u"saved"_s << L{1, 1, 1, 1};
        // Opening needs the file and not just the status, so both entries about the image go dark
        // when it has been deleted. Copying and making again work from the prompt and stay.
        QTest::newRow("saved, its image deleted") << u"deleted"_s << L{0, 0, 1, 1};
        QTest::newRow("no image") << u"no image"_s << L{0, 0, 1, 1};
        QTest::newRow("failed") << u"failed"_s << L{0, 0, 1, 1};
        // A preview row belongs to no batch yet, so there is nothing that could be made again.
        QTest::newRow("preview") << u"preview"_s << L{0, 0, 1, 0};
        // A run under way blocks only the making; images that are already saved can be opened
        // meanwhile.
        QTest::newRow("saved, while the run goes on") << u"running"_s << L{1, 1, 1, 0};
        QTest::newRow("generating") << u"generating"_s << L{0, 0, 1, 0};
    }

    void the_row_menu_offers_what_applies() {
        QFETCH(QString, row);
        QFETCH(QList<bool>, enabled);
        TestWindow& window = make_window();
        link_helper();
        const bool running = row == u"running" || row == u"generating";
        // The steps go to the rows in order: row 0 is saved, row 1 has no image, row 2 fails, and
        // row 3, in the rows with a run under way, waits at the gate.
        m_driver->generator.then_images()
            .then_raise(NoImage(u"I can't make that."_s))
            .then_raise(GenerationTimeout());
        if (running)
            m_driver->generator.then(gated_image());
        start_run(running ? u"a cat\na dog\na bird\na fish"_s : u"a cat\na dog\na bird"_s);
        // The full status text is awaited because the fourth row must be the one being made and
        // the first three must be done.
        if (running)
            QTRY_COMPARE(window.status_label->text(), u"Generating 4 of 4 · 1 saved"_s);
        else
            QTRY_COMPARE(window.state(), SessionState::Idle);
        if (row == u"preview")
            type_prompts(u"a cow"_s);
        if (row == u"deleted")
            QVERIFY(QFile::remove(*window.model->file_path(0)));
        // Names without an entry give 0, the default of an int. So "saved", "deleted", "preview"
        // and "running" all look at the first row.
        const int index =
            QHash<QString, int>{{u"no image"_s, 1}, {u"failed"_s, 2}, {u"generating"_s, 3}}.value(row);

        const QRect rect = window.queue_view->visualRect(window.model->index(index));
        QContextMenuEvent click(QContextMenuEvent::Mouse, rect.center(),
                                window.queue_view->viewport()->mapToGlobal(rect.center()));
        // Sent to the viewport, where a real right click arrives, with a position in its
        // coordinates. The menu has to find the row from that position, and making it the current
        // one is checked below.
        QApplication::sendEvent(window.queue_view->viewport(), &click);
        const RowMenu& menu = *window.row_menu;
        QTRY_VERIFY(menu.menu()->isVisible());
        QCOMPARE(window.queue_view->currentIndex().row(), index);
        QCOMPARE((QList<bool>{menu.open_image_action->isEnabled(), menu.show_in_folder_action->isEnabled(),
                              menu.copy_prompt_action->isEnabled(), menu.make_again_action->isEnabled()}),
                 enabled);
        menu.menu()->close();
    }

    // The menu key and Shift+F10 open the menu of the current row; its entries do what they say.
    void the_row_menu_opens_from_the_keyboard_and_acts() {
        TestWindow& window = make_window();
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        link_helper();
        m_driver->generator.then_images().then_images();
        // Curly quotes and a comma in the prompt show that the clipboard gets it as it was filed
        // and not a shortened or cleaned form such as a file name.
        start_run(u"a cat\na “dog”, wet"_s);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        const RowMenu& menu = *window.row_menu;
        window.queue_view->setFocus();
        window.queue_view->setCurrentIndex(window.model->index(1));

        QTest::keyClick(window.queue_view, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(menu.menu()->isVisible());
        menu.copy_prompt_action->trigger();
        QCOMPARE(QApplication::clipboard()->text(), u"a “dog”, wet"_s);
        menu.menu()->close();

        QTest::keyClick(window.queue_view, Qt::Key_Menu);
        QTRY_VERIFY(menu.menu()->isVisible());
        menu.open_image_action->trigger();
        menu.show_in_folder_action->trigger(); // elsewhere than on Windows, the folder opens
        // The image first and then the batch folder, in the order the entries were triggered.
        QCOMPARE(m_desktop.opened, (QStringList{*window.model->file_path(1), *window.model->folder()}));
        menu.menu()->close();
    }

    // Make again on a "No image" row runs it again, and again on the saved row: each new image takes the
    // next free name beside the ones kept, whatever the list looked like before.
    void make_again_runs_a_finished_prompt_again() {
        TestWindow& window = make_window();
        link_helper();
        // Row 0 gets no image at first and row 1 is saved, so that making row 0 again can be seen
        // to leave its neighbour alone.
        m_driver->generator.then_raise(NoImage(u"I can't make that."_s)).then_images();
        start_run(u"a cat\na dog"_s);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        const QString folder = *window.model->folder();
        const RowMenu& menu = *window.row_menu;
        const auto make_again = [&]() {
            menu.menu()->close();
            // Opened through the menu object, with no event and no place on the screen: what is
            // tested here is the action and not how the menu comes up.
            window.row_menu->open_for(window.model->index(0), QPoint());
            QVERIFY(menu.make_again_action->isEnabled());
            menu.make_again_action->trigger();
        };

        m_driver->generator.then_images();
        make_again();
        QCOMPARE(window.state(), SessionState::Running);
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.status_label->text(), u"Batch done: 1 saved"_s);
        Item item = window.model->items().at(0);
        QCOMPARE(item.status, ItemStatus::Saved);
        QCOMPARE(item.files, QStringList{u"001 - a cat.png"_s});
        // The refused attempt counts as well, so the first image comes with the second attempt.
        QCOMPARE(item.attempts, 2);
        QCOMPARE(window.model->items().at(1).files, QStringList{u"002 - a dog.png"_s}); // left alone

        // Two images from a single step, to show how several new ones are named beside one that is
        // kept.
        m_driver->generator.then_images(2);
        make_again();
        QTRY_COMPARE(window.state(), SessionState::Idle);
        item = window.model->items().at(0);
        // The old file keeps its name, and the new ones get the next free numbers in brackets: (2)
        // and (3).
        QCOMPARE(item.files,
                 (QStringList{u"001 - a cat.png"_s, u"001 - a cat (2).png"_s, u"001 - a cat (3).png"_s}));
        for (const QString& name : item.files)
            QVERIFY(QFileInfo::exists(QDir(folder).filePath(name)));
        // What the list shows and what the state file says must be the same item, including its
        // files and attempts.
        QCOMPARE(Batch::open(folder).item(1), item);

        // Without the helper nothing changes but the word on why.
        unlink_helper();
        make_again();
        // The row had been saved. A start that can't go ahead must not have set it back to
        // waiting, which the comparison with the state file below confirms.
        QCOMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.link_error->text(), u"Open Chrome with the Orlinth helper first"_s);
        // Said where the user who picked the row is looking too, as for the other commands that run.
        QCOMPARE(window.status_label->text(), u"Open Chrome with the Orlinth helper first"_s);
        QCOMPARE(Batch::open(folder).item(1), item);
    }

    // --- Prompts from a file ---------------------------------------------------------------------------

    // A file dropped on the box or on the window, or chosen with Ctrl+O: it fills an empty box, joins a
    // box that holds prompts, and a file that can't serve leaves the box as it was and says why.
    void prompts_come_from_a_file_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("refused"); // the message, when the file is refused
        // The same three files by each of the ways in, so that the box, the window, a single input
        // and the file dialog can't come to differ.
        for (const QString& how :
             {u"drop on the box"_s, u"drop on the window"_s, u"drop on the batch name"_s, u"open"_s}) {
            const QByteArray way = how.toUtf8();
            // A box that holds nothing but blanks counts as empty and is replaced, blanks
            // included. The line ends of Windows become single ones.
            QTest::addRow("text into an empty box, %s", way.constData())
                << how << u"list.txt"_s << QByteArray("1. a cat\r\n2. a dog\r\n") << u"  \n"_s
                << u"1. a cat\n2. a dog\n"_s << QString();
            // The header and the number column are left out, and the quotes keep "a fox, red" in
            // one piece. The prompts already in the box lose their numbers and become a bulleted
            // list with the new one, so that all three are split alike.
            QTest::addRow("CSV after the prompts in the box, %s", way.constData())
                << how << u"sheet.csv"_s << QByteArray("Number,Prompt\r\n1,\"a fox, red\"\r\n")
                << u"1. a cat\n2. a dog"_s << u"- a cat\n- a dog\n- a fox, red\n"_s << QString();
            // The length is given because the bytes contain zeros, where a constructor without it
            // would stop reading. The name ends in .txt, so it is the content that gives the file
            // away.
            QTest::addRow("a binary file, %s", way.constData())
                << how << u"photo.txt"_s << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << u"a cat"_s
                << u"a cat"_s << u"photo.txt isn't a text file."_s;
        }
        // One byte over the limit of 5 times 1024 times 1024.
        QTest::newRow("too large") << u"open"_s << u"big.md"_s << QByteArray(5 * 1024 * 1024 + 1, 'a')
                                   << u"a cat"_s << u"a cat"_s
                                   << u"big.md is larger than 5 MB, too large for a list of prompts."_s;
        // A single Latin-1 letter is enough for the file to be refused. Guessing at another
        // encoding could silently spoil the prompts.
        QTest::newRow("not UTF-8") << u"drop on the box"_s << u"latin.txt"_s << QByteArray("caf\xe9")
                                   << QString() << QString()
                                   << u"latin.txt isn't UTF-8 text. Save it as UTF-8 and try again."_s;
        QTest::newRow("another kind, opened")
            << u"open"_s << u"notes.rtf"_s << QByteArray("{\\rtf1 a cat}") << u"a cat"_s << u"a cat"_s
            << u"notes.rtf isn't a .txt, .md or .csv file."_s;
    }

    void prompts_come_from_a_file() {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, refused);
        TestWindow& window = make_window();
        type_prompts(before);
        const QString file = path(name);
        QVERIFY(write_file(file, bytes));

        if (how == u"open") {
            window.prompt_import->open_action->trigger();
            QFileDialog* dialog = nullptr;
            // The dialog is found only once it exists and shows, so the pointer is fetched anew at
            // each try.
            QTRY_VERIFY((dialog = window.findChild<QFileDialog*>()) && dialog->isVisible());
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept(); // as the Open button does
        } else {
            QWidget* target = how == u"drop on the box"          ? window.prompts_box->viewport()
                              : how == u"drop on the batch name" ? static_cast<QWidget*>(window.batch_name)
                                                                 : &window;
            // A file manager offers the file's address as text too, which a text input would paste.
            QMimeData data;
            // An address and a text together, as a real drag has them. The target must take the
            // file and leave the text alone.
            data.setUrls({QUrl::fromLocalFile(file)});
            data.setText(QUrl::fromLocalFile(file).toString());
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            // Asked first because a drop comes only to a widget that has accepted the drag.
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &drop);
            QVERIFY(drop.isAccepted());
        }

        QCOMPARE(window.prompts_box->toPlainText(), after);
        QCOMPARE(window.batch_name->text(), QString()); // the drop pasted no address anywhere
        QMessageBox* box = box_titled(u"Prompts from a file"_s);
        QCOMPARE(box ? box->text() : QString(), refused);
        if (box)
            QCOMPARE(box->icon(), QMessageBox::Warning);
        // The expected text is worked out with the application's own functions from the text that
        // is expected in the box, so the rows need not state a count.
        QTRY_COMPARE(window.count_label->text(),
                     count_text(split_prompts(after), !after.trimmed().isEmpty()));
        if (refused.isEmpty()) {
            // One step of Undo takes the file back out.
            window.prompts_box->undo();
            QCOMPARE(window.prompts_box->toPlainText(), before);
        }
    }

    // A drag that holds no prompt file, or one that comes while a run keeps the box still, is not taken.
    void drops_that_are_not_taken() {
        TestWindow& window = make_window();
        QVERIFY(write_file(path(u"a.png"_s), png_bytes()));
        QVERIFY(write_file(path(u"a.txt"_s), "a cat"));
        const auto taken = [&window](const QList<QUrl>& urls, Qt::DropActions actions = Qt::CopyAction) {
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&window, &enter);
            // Accepting is not enough: the action agreed on must be a copy, since after a move the
            // source may delete the file.
            return enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
        };
        QVERIFY(taken({QUrl::fromLocalFile(path(u"a.txt"_s))}));
        QVERIFY(taken({QUrl::fromLocalFile(path(u"a.txt"_s))}, Qt::CopyAction | Qt::MoveAction));
        // A drop the source would finish by deleting its file.
        QVERIFY(!taken({QUrl::fromLocalFile(path(u"a.txt"_s))}, Qt::MoveAction));
        QVERIFY(!taken({QUrl::fromLocalFile(path(u"a.png"_s))}));
        // One file that can't serve turns the whole drag away; the good one isn't taken on its
        // own.
        QVERIFY(!taken({QUrl::fromLocalFile(path(u"a.txt"_s)), QUrl::fromLocalFile(path(u"a.png"_s))}));
        // The name would do, but the file isn't on this computer, and nothing is fetched from the
        // network.
        QVERIFY(!taken({QUrl(u"https://example.com/a.txt"_s)}));

        link_helper();
        m_driver->generator.then(gated_image());
        start_run(u"a cat"_s);
        QVERIFY(!taken({QUrl::fromLocalFile(path(u"a.txt"_s))}));
        QVERIFY(!window.prompt_import->open_action->isEnabled());
        m_gate->set();
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QVERIFY(window.prompt_import->open_action->isEnabled());
    }

    // --- The keyboard ----------------------------------------------------------------------------------

    void ctrl_enter_starts_from_the_prompts_box_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("the keypad's Enter") << int(Qt::Key_Enter);
    }

    void ctrl_enter_starts_from_the_prompts_box() {
        QFETCH(int, key);
        TestWindow& window = make_window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        link_helper();
        m_driver->generator.then_images();
        window.prompts_box->setFocus();
        QTest::keyClicks(window.prompts_box, u"a red fox"_s);
        QTest::keyClick(window.prompts_box, Qt::Key(key), Qt::ControlModifier);
        // Checked right after the key, since the start happens within the key press; the empty box
        // shows that no line break was typed either.
        QCOMPARE(window.state(), SessionState::Running);
        QCOMPARE(window.prompts_box->toPlainText(), QString());
        QTRY_COMPARE(window.state(), SessionState::Idle);
        QCOMPARE(window.model->items().at(0).prompt, u"a red fox"_s);
        // Elsewhere Ctrl+Enter is no Start.
        type_prompts(u"a blue owl"_s);
        window.batch_name->setFocus();
        QTest::keyClick(window.batch_name, Qt::Key(key), Qt::ControlModifier);
        // The box holds a prompt and the helper is linked, so nothing but the place of the focus
        // keeps this from starting.
        QCOMPARE(window.state(), SessionState::Idle);
    }

    // Within the window, and within each menu, no letter takes two controls.
    void mnemonics_never_clash() {
        TestWindow& window = make_window();
        // Gives the letter after the marker in lower case, or a null character when there is no
        // marker or nothing follows it. "S&ettings…" gives "e".
        const auto letter = [](const QString& caption) {
            const qsizetype at = caption.indexOf(u'&');
            return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toLower() : QChar();
        };
        // Keeps the caption beside its letter so that a clash can name both controls.
        QMap<QChar, QString> taken;
        const auto take = [&](const QString& caption) {
            const QChar key = letter(caption);
            QVERIFY2(!key.isNull(), qPrintable(u"no mnemonic: "_s + caption));
            QVERIFY2(!taken.contains(key), qPrintable(caption + u" and "_s + taken.value(key)));
            taken.insert(key, caption);
        };
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (!button->text().isEmpty()) // the menu bar's overflow arrow has an icon, no caption
                take(button->text());
        // Not on the screen now, but Start turns into it during a pause, and its letter must be
        // free then too.
        take(with_mnemonic(u"Resume"_s)); // the Start button's other caption
        // A label with a buddy hands its letter on to the input beside it, so it competes with the
        // buttons. Labels without one don't take part.
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->buddy())
                take(label->text());
        // Each menu has a set of its own: its letters work only while it is open, so they may
        // repeat those of the window and of other menus.
        const auto each_once = [&letter](const QMenu* menu) {
            QSet<QChar> in_menu;
            for (const QAction* entry : menu->actions()) {
                if (entry->isSeparator())
                    continue;
                const QChar key = letter(entry->text());
                QVERIFY2(!key.isNull() && !in_menu.contains(key), qPrintable(entry->text()));
                in_menu.insert(key);
            }
        };
        for (QAction* action : window.menuBar()->actions()) {
            take(action->text());
            if (action->menu())
                each_once(action->menu());
        }
        each_once(window.row_menu->menu());

        // The Settings dialog's inputs among themselves and beside its buttons, which Enter and Esc press
        // where the system gives them no letter.
        window.settings_action->trigger();
        auto* settings = window.findChild<SettingsDialog*>();
        QVERIFY(settings);
        // A dialog is a window of its own, so its letters start afresh.
        taken.clear();
        for (QLabel* label : settings->findChildren<QLabel*>())
            if (label->buddy())
                take(label->text());
        // Makes sure that the three labelled inputs were found. Without it the loop would also
        // pass if the labels had lost their buddies.
        QCOMPARE(taken.size(), 3);
        // Buttons of the standard kind have a letter on some systems and none on others, so here a
        // missing one is passed over and not a failure.
        for (QAbstractButton* button : settings->findChildren<QAbstractButton*>())
            if (!letter(button->text()).isNull())
                take(button->text());
        settings->reject();

        // The set-up dialog's copy buttons, beside its Close.
        window.setup_action->trigger();
        auto* setup = window.findChild<HelperSetupDialog*>();
        QVERIFY(setup);
        taken.clear();
        take(setup->copy_address_button->text());
        take(setup->copy_path_button->text());
        for (QAbstractButton* button : setup->buttons->buttons())
            if (!letter(button->text()).isNull())
                take(button->text());
    }

    // Esc closes every dialog the window opens, without a change.
    void escape_closes_dialogs_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("settings") << u"settings"_s;
        QTest::newRow("helper set-up") << u"setup"_s;
        QTest::newRow("prompts from a file") << u"open"_s;
    }

    void escape_closes_dialogs() {
        QFETCH(QString, dialog);
        TestWindow& window = make_window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QAction* action = dialog == u"settings" ? window.settings_action
                          : dialog == u"setup"  ? window.setup_action
                                                : window.prompt_import->open_action;
        action->trigger();
        QDialog* shown = nullptr;
        // The window opens one dialog in each row, so the general type is enough to find it.
        QTRY_VERIFY((shown = window.findChild<QDialog*>()) && shown->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(shown));
        // Keys go to the widget that has the focus inside the dialog, as they would from a
        // keyboard; a dialog without one gets them itself.
        QTest::keyClick(shown->focusWidget() ? shown->focusWidget() : shown, Qt::Key_Escape);
        QTRY_VERIFY(!shown || !shown->isVisible());
        // Esc has to work as Cancel: the pause is still the 0 of the tests, which the settings
        // dialog could not have written back.
        QCOMPARE(window.settings().pause_seconds, settings().pause_seconds);
    }

    // --- Pictures of the window, for the eye -----------------------------------------------------------

    void screenshots() {
        // Put beside the test program and not in the temporary folder, so that the pictures are
        // still there after the run.
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(u"screenshots"_s);
        QVERIFY(QDir().mkpath(folder));
        // On a screen at 150 % (the "small screen" run) the pictures carry the scale in their names.
        const auto save = [&folder](QWidget& window, const QString& name) {
            const qreal scale = window.devicePixelRatioF();
            const QString suffix = scale == 1 ? QString() : u"@%1x"_s.arg(scale);
            QVERIFY(window.grab().save(QDir(folder).filePath(name + suffix + u".png"_s)));
        };

        // Idle, with a preview of pasted prompts and the hint of a folder that has one prompt left.
        make_batch(u"Halloween posters"_s, 4, 3);
        TestWindow& window = make_window();
        link_helper();
        window.batch_name->setText(u"Halloween posters"_s);
        // An introduction, bold marks and a closing word are left in on purpose: pasted answers
        // look like this, and the picture shows the prompts taken out of them.
        type_prompts(u"Here are your prompts:\n\n1. A carved pumpkin glowing on a misty porch, watercolour\n"
                     u"2. **A black cat** on a stack of old spell books, candlelight\n"
                     u"3. A haunted Victorian house under a full moon, ink drawing\n"
                     u"4. Friendly ghosts trick-or-treating down a cobbled street\n\nEnjoy!"_s);
        save(window, u"idle"_s);

        // As small as the window goes, with the longest hint: nothing may be cut off or overlap.
        const QSize before = window.size();
        // The smallest size the layout itself asks for, where a long hint needs the most lines.
        window.resize(window.minimumSizeHint());
        QTRY_VERIFY(window.hint_label->height() >=
                    window.hint_label->heightForWidth(window.hint_label->width()));
        save(window, u"minimum"_s);
        window.resize(before);

        // A run under way: saved rows with thumbnails, one without an image, one failed, one generating, one
        // waiting.
        window.batch_name->clear();
        // One step for each of the first five prompts, in the order of the rows. The fifth waits
        // at the gate and the sixth has none yet, which makes the picture one of a run in the
        // middle.
        m_driver->generator.then_images(1, png_of(QColor(0xea580c)))
            .then_images(1, png_of(QColor(0x7c3aed)))
            .then_raise(NoImage(u"I can't create that image because it may violate our content policy."_s))
            .then_raise(GenerationTimeout())
            .then(gated_image(png_of(QColor(0x0f766e))));
        window.batch_name->setText(u"Autumn"_s);
        start_run(u"1. A carved pumpkin glowing on a misty porch, watercolour\n"
                  u"2. A black cat on a stack of old spell books, candlelight\n"
                  u"3. A haunted Victorian house under a full moon, ink drawing\n"
                  u"4. Friendly ghosts trick-or-treating down a cobbled street\n"
                  u"5. A scarecrow in a golden wheat field at dusk, oil painting\n"
                  u"6. Lanterns floating over a lake in the fog"_s);
        QTRY_COMPARE(window.status_label->text(), u"Generating 5 of 6 · 2 saved"_s);
        window.resize(760, 740); // the picture in the README: all six rows, and small
        // Narrowed, the rows follow the view's width: nothing to scroll sideways, every badge in sight.
        QTRY_COMPARE(window.queue_view->visualRect(window.model->index(0)).right(),
                     window.queue_view->viewport()->rect().right());
        // The thumbnails are decoded in the background; the picture waits for both.
        for (const int row : {0, 1})
            QTRY_VERIFY(window.model->data(window.model->index(row), Qt::DecorationRole).isValid());
        save(window, u"running"_s);

        // The run holds for the user: a verification check.
        m_driver->generator.then_raise(
            NeedsAttention(u"ChatGPT shows a verification check"_s, AttentionKind::Verification));
        m_gate->set();
        QTRY_COMPARE(window.state(), SessionState::Paused);
        QTRY_VERIFY(window.status_label->text().startsWith(u"Paused · "_s));
        // The fifth image has only just been saved, and its thumbnail is made in the background
        // like the others.
        QTRY_VERIFY(window.model->data(window.model->index(4), Qt::DecorationRole).isValid());
        save(window, u"paused"_s);
        window.stop_button->click();
        QTRY_COMPARE(window.state(), SessionState::Idle);

        // The helper not linked and Chrome missing.
        m_window.reset();
        unlink_helper();
        m_chrome.reset();
        TestWindow& unlinked = make_window();
        save(unlinked, u"first_run"_s);
        unlinked.start_button->click();
        save(unlinked, u"not_linked"_s);
    }
};

// A full QApplication, since these tests use widgets; it also makes the clipboard, the menus and
// the dialogs available.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
