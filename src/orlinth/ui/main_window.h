#pragma once
// The program's one window. It never talks to ChatGPT and decides nothing about a run: it hands the user's
// commands to the run session, shows what the session says, and keeps the settings record.
// Nothing here waits for the worker; message boxes open without blocking so the worker's signals keep coming.

#include "orlinth/batch/batch.h"
#include "orlinth/link/helper_link.h"
#include "orlinth/shell/paths.h"
#include "orlinth/shell/settings.h"
#include "orlinth/ui/run_progress.h"
#include "orlinth/ui/run_session.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QPaintEvent;
class QShowEvent;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace orlinth {

class FolderLook;
class HelperSetupDialog;
class ListFollower;
class PromptImport;
class QueueModel;
class RowMenu;
class Worker;

// Error texts are drawn in ERROR_COLOR of helper_setup, which the set-up dialog shares.
inline constexpr int PREVIEW_DELAY_MS = 300;
inline const QString NO_PROMPTS = QStringLiteral("Paste at least one prompt");
inline const QString NO_CHROME =
    QStringLiteral("Google Chrome isn't installed. Get it from google.com/chrome.");
// The size of a window that has no saved geometry, or whose saved geometry can't be used.
inline constexpr int DEFAULT_WIDTH = 860;
inline constexpr int DEFAULT_HEIGHT = 760;
// The lines of text that the link row keeps room for beside its buttons.
inline constexpr int LINK_ERROR_LINES = 3;
// How long after the last change to the prompts box its draft is written.
inline constexpr int DRAFT_DELAY_MS = 1000;

// "ChatGPT: logged in" or "ChatGPT: logged out"; LOGIN_UNKNOWN until a run or a check tells.
QString login_text(bool logged_in);
inline const QString LOGIN_UNKNOWN = QStringLiteral("ChatGPT: not checked yet");

// Where the running batch saves: "Saving to Pictures/Orlinth/Owls".
QString saving_hint_text(const QString& folder, const QString& pictures);
// `frame` (a window with its decoration) moved and, if it must be, shrunk into `area`, the screen's room
// for windows: a window that is too large for it keeps its top left corner in sight, with the title bar.
QRect fit_into(const QRect& frame, const QRect& area);
// Where Start will save, from a look at the batch folder it would use, the batch name as typed and the
// Pictures folder (for the short form of paths).
QString hint_text(const PeekResult& peek, const QString& name, const QString& pictures);
// "1 prompt found", "3 prompts found", "No prompts found" (typed is true), or empty.
QString count_text(const QStringList& prompts, bool typed);
// Opens a file or folder with the desktop's default handler; false when that failed.
bool open_path(const QString& path);
// Starts a program (arguments[0]) with the rest as its arguments, without waiting for it. Raises IoError.
void start_process(const QStringList& arguments);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    using FindChrome = std::function<std::optional<QString>()>;
    // Starts a program from an argument list, program path first; raises IoError when it can't.
    using Launch = std::function<void(const QStringList& arguments)>;

    // `settings` is the record loaded at start-up; the window keeps it, changes it and saves it to
    // `settings_file` (empty: the default location). `worker` and `link` must outlive the window; the
    // worker thread may start before or after. `helper_dir` is the folder the set-up dialog shows (empty:
    // helper_dir()). `find_chrome` is asked afresh whenever the link row is drawn; `launch` starts Chrome.
    // Start-up passes the first three and leaves the rest, then shows the window and calls offer_resume().
    MainWindow(Settings settings, Worker& worker, HelperLink& link, QString settings_file = {},
               QString helper_dir = {}, FindChrome find_chrome = orlinth::find_chrome,
               Launch launch = start_process, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Recomputes the prompt count at once, and the hint and the preview once the look at the batch folder
    // answers; cancels a refresh that is pending.
    void refresh();
    // Offers, without blocking, to finish the last batch when the look at it finds prompts left.
    void offer_resume();
    // Sets, shows and saves the main folder, then refreshes.
    void set_main_folder(const QString& folder);

    SessionState state() const { return m_session->state(); }
    bool pausing() const { return m_session->pausing(); }
    bool stopping() const { return m_session->stopping(); }
    // The batch folder whose run waits for the helper to link, or none.
    std::optional<QString> waiting_folder() const { return m_session->waiting_folder(); }
    const Settings& settings() const { return m_settings; }
    // None when there is no application icon or no notification area.
    QSystemTrayIcon* tray() const { return m_tray; }

    // The widgets, top to bottom.
    QLabel* title_label = nullptr;
    QLabel* login_label = nullptr;
    QLabel* link_label = nullptr;
    QPushButton* open_chrome_button = nullptr;
    QPushButton* setup_button = nullptr;
    QLabel* link_error = nullptr;
    QLabel* chrome_note = nullptr;
    QLineEdit* main_folder_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QLineEdit* batch_name = nullptr;
    QLabel* hint_label = nullptr;
    QLabel* folder_error = nullptr;
    QPlainTextEdit* prompts_box = nullptr;
    QLabel* count_label = nullptr;
    QueueModel* model = nullptr;
    QListView* queue_view = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* retry_button = nullptr;
    QPushButton* open_button = nullptr;
    QLabel* status_label = nullptr;
    QLabel* time_left_label = nullptr; // beside the status line during a run
    QAction* setup_action = nullptr;
    QAction* check_action = nullptr;
    QAction* settings_action = nullptr;
    // The queue row's menu, and prompts from files (with their menu entry).
    RowMenu* row_menu = nullptr;
    PromptImport* prompt_import = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Thumbnails are decoded for the pixel ratio of the screen the window is on, and again when it moves to
    // a screen with another.
    void showEvent(QShowEvent* event) override;
    // The offer's look waits for the window's first drawing.
    void paintEvent(QPaintEvent* event) override;

    // The system's folder picker, titled "Choose the main folder", starting at `start`; empty when the
    // user cancels.
    virtual QString _choose_folder(const QString& start);
    // A balloon of the notification-area icon, when there is one, and a mark on the taskbar entry.
    virtual void _notify(const QString& title, const QString& text);

private:
    void _build_widgets();
    void _follow_screen();
    void _build_layout();
    void _build_menus();
    void _build_tray();
    void _add_rows_and_files();
    void _connect_session();
    void _restore_geometry();
    // Keeps the whole window, decoration included, inside the available area of the screen it is on.
    void _fit_to_screen();
    void _load_draft();
    void _save_draft();

    void _schedule_refresh();
    void _show_peek(const PeekResult& peek, const QString& name, const QStringList& prompts);
    void _show_unreadable_folder(const QString& reason, const QString& system_reason);
    void _update_controls();
    void _show_link_state(LinkState state);
    void _set_logged_in(bool logged_in);
    void _show_count(const QString& text, bool error = false);
    void _show_link_error(const QString& text);
    void _show_folder_error(const QString& text);
    // After a command: a link error it met is said in the status line as well.
    void _repeat_link_error();
    void _show_message(const QString& title, const QString& text,
                       QMessageBox::Icon icon = QMessageBox::Information);
    void _bring_forward();
    void _save_settings();

    // Commands of the window's own controls.
    void _on_start();
    void _on_pause();
    void _on_stop();
    void _on_retry_failed();
    void _on_open_folder();
    void _on_browse();
    void _on_row_double_clicked(const QModelIndex& index);
    void _on_open_chrome();
    void _open_setup();
    void _start_check();
    void _open_settings();

    // Shared steps.
    void _apply_settings(int pause_seconds, int timeout_minutes, const QString& prompt_suffix);
    void _look_for_offer();
    void _offer_to_finish(const QString& folder, int left);
    bool _confirm_quit();

    // What the session says.
    void _on_run_begun(const QString& folder);
    void _on_finishing(const QString& folder);
    void _on_session_message(const QString& title, const QString& text, MessageKind kind);

    // The run's progress in the title, the tray's tooltip, the taskbar and beside the status line.
    void _follow_progress();
    void _show_progress();
    void _follow_prompt(int number);

    Settings m_settings;
    QString m_settings_file;
    HelperLink& m_link;
    QString m_helper_dir;
    FindChrome m_find_chrome;
    Launch m_launch;
    QString m_pictures;
    WorkerAdapter m_worker_adapter;
    LinkAdapter m_link_adapter;
    std::unique_ptr<RunSession> m_session; // after the adapters it holds, so it goes before them
    HelperSetupDialog* m_setup_dialog = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_refresh_timer = nullptr;
    // Each batch folder is read off this thread: the one the hint names, and the last batch for the offer.
    FolderLook* m_hint_look = nullptr;
    FolderLook* m_offer_look = nullptr;
    bool m_painted = false;
    bool m_offer_waits = false;        // offer_resume came before the first drawing
    QPointer<QMessageBox> m_offer_box; // "Finish batch?", while it is asked
    QWidget* m_link_error_room = nullptr;
    QString m_draft_file;
    QTimer* m_draft_timer = nullptr;
    bool m_draft_unread = false;   // the draft at start couldn't be read, and no paste has replaced it yet
    QString m_status_from_link;    // the link error that the status line repeats, while it does
    QString m_status_before_link;  // what the status line said before it repeated the link error
    bool m_refresh_failed = false; // the folder error shows what the last look couldn't read
    RunProgress* m_progress = nullptr;
    ListFollower* m_follower = nullptr;
    TaskbarButton m_taskbar;
};

} // namespace orlinth
