#include "orlinth/ui/main_window.h"

#include "orlinth/base/base64.h"
#include "orlinth/base/text.h"
#include "orlinth/batch/naming.h"
#include "orlinth/batch/parser.h"
#include "orlinth/batch/prompt_suffix.h"
#include "orlinth/shell/draft.h"
#include "orlinth/ui/folder_look.h"
#include "orlinth/ui/helper_setup.h"
#include "orlinth/ui/list_follower.h"
#include "orlinth/ui/mnemonics.h"
#include "orlinth/ui/prompt_import.h"
#include "orlinth/ui/queue_delegate.h"
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/queue_view.h"
#include "orlinth/ui/row_menu.h"
#include "orlinth/ui/settings_dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_main_window, "orlinth.ui.main_window")

namespace {

// How long a balloon of the notification-area icon stays up.
constexpr int BALLOON_MS = 10'000;

// Folders compared as Windows compares them: letter case and the kind of slash do not matter.
bool same_windows_path(const QString& a, const QString& b) {
    const auto normal = [](const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); };
    return normal(a).compare(normal(b), Qt::CaseInsensitive) == 0;
}

bool has_failed_item(const QList<Item>& items) {
    return std::any_of(items.cbegin(), items.cend(),
                       [](const Item& item) { return item.status == ItemStatus::Failed; });
}

// The look the control table gives, applied to a button, a menu action or a text input.
void show_look(QAbstractButton* button, const ControlLook& look) {
    button->setText(with_mnemonic(look.caption));
    button->setEnabled(look.enabled);
}

void show_look(QAction* action, const ControlLook& look) {
    action->setText(with_mnemonic(look.caption));
    action->setEnabled(look.enabled);
}

void show_input_look(QWidget* input, const ControlLook& look) {
    input->setEnabled(look.enabled);
}

QLabel* caption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// A label whose words wrap and which asks for the height its lines take at the width it has. A plain
// wrapping label asks for the height of a wider one, so at the window's smallest size its last lines were
// cut off under the field above.
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

    // Holds a line even while the label is empty. (A minimum height set on the widget would hold the label
    // to that height instead of letting it grow by its lines.)
    void keep_a_line() { m_keep_line = true; }

    QSize minimumSizeHint() const override {
        QSize size = QLabel::minimumSizeHint();
        if (m_keep_line)
            size.setHeight(std::max(size.height(), fontMetrics().lineSpacing()));
        // Until the layout has given the label its width, that width says nothing of its lines.
        if (m_needed >= 0 && !text().isEmpty())
            size.setHeight(std::max(size.height(), heightForWidth(width())));
        return size;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const int needed = heightForWidth(width());
        if (needed != m_needed) {
            m_needed = needed;
            updateGeometry();
        }
    }

private:
    int m_needed = -1;
    bool m_keep_line = false;
};

QLabel* error_label(QWidget* parent) {
    auto* label = new WrappingLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(u"color: " + ERROR_COLOR);
    label->hide();
    return label;
}

} // namespace

QString login_text(bool logged_in) {
    return logged_in ? QStringLiteral("ChatGPT: logged in") : QStringLiteral("ChatGPT: logged out");
}

QString saving_hint_text(const QString& folder, const QString& pictures) {
    return QStringLiteral("Saving to %1").arg(display_path(folder, pictures));
}

QRect fit_into(const QRect& frame, const QRect& area) {
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    // Right and bottom first, so that a window still too large keeps its left and top edges in sight.
    fitted.moveRight(std::min(fitted.right(), area.right()));
    fitted.moveBottom(std::min(fitted.bottom(), area.bottom()));
    fitted.moveLeft(std::max(fitted.left(), area.left()));
    fitted.moveTop(std::max(fitted.top(), area.top()));
    return fitted;
}

QString hint_text(const PeekResult& peek, const QString& name, const QString& pictures) {
    if (peek.exists) {
        QString text = QStringLiteral("Adds to existing folder %1 · numbering continues at %2")
                           .arg(display_path(peek.folder, pictures))
                           .arg(peek.next_number, 3, 10, QLatin1Char('0'));
        if (peek.unfinished == 1)
            text += QStringLiteral(" · 1 unfinished prompt there runs first");
        else if (peek.unfinished > 1)
            text += QStringLiteral(" · %1 unfinished prompts there run first").arg(peek.unfinished);
        return text;
    }
    if (sanitize_folder_name(name).isEmpty())
        return QStringLiteral("Saves to %1 in a new folder named with today's date and time")
            .arg(display_path(QFileInfo(peek.folder).path(), pictures));
    return QStringLiteral("Saves to %1").arg(display_path(peek.folder, pictures));
}

QString count_text(const QStringList& prompts, bool typed) {
    if (prompts.size() == 1)
        return QStringLiteral("1 prompt found");
    if (prompts.size() > 1)
        return QStringLiteral("%1 prompts found").arg(prompts.size());
    return typed ? QStringLiteral("No prompts found") : QString();
}

bool open_path(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void start_process(const QStringList& arguments) {
    if (arguments.isEmpty())
        throw IoError(QStringLiteral("No program to start"));
    QProcess process;
    process.setProgram(arguments.first());
    process.setArguments(arguments.mid(1));
    if (!process.startDetached())
        throw IoError(process.errorString());
}

MainWindow::MainWindow(Settings settings, Worker& worker, HelperLink& link, QString settings_file,
                       QString helper_dir, FindChrome find_chrome, Launch launch, QWidget* parent)
    : QMainWindow(parent), m_settings(std::move(settings)), m_settings_file(std::move(settings_file)),
      m_link(link), m_helper_dir(helper_dir.isEmpty() ? orlinth::helper_dir() : std::move(helper_dir)),
      m_find_chrome(std::move(find_chrome)), m_launch(std::move(launch)), m_pictures(pictures_dir()),
      m_worker_adapter(worker), m_link_adapter(link),
      m_session(std::make_unique<RunSession>(m_worker_adapter, m_link_adapter,
                                             [this]() { return m_find_chrome().has_value(); })) {
    setWindowTitle(QStringLiteral("Orlinth"));
    _build_widgets();
    _build_layout();
    _build_menus();
    _build_tray();
    _add_rows_and_files();
    m_refresh_timer = new QTimer(this);
    m_refresh_timer->setObjectName(QStringLiteral("refresh_timer"));
    m_refresh_timer->setSingleShot(true);
    m_refresh_timer->setInterval(PREVIEW_DELAY_MS);
    connect(m_refresh_timer, &QTimer::timeout, this, &MainWindow::refresh);
    m_hint_look = new FolderLook(this);
    m_hint_look->setObjectName(QStringLiteral("hint_look"));
    m_offer_look = new FolderLook(this);
    m_offer_look->setObjectName(QStringLiteral("offer_look"));

    m_draft_timer = new QTimer(this);
    m_draft_timer->setSingleShot(true);
    m_draft_timer->setInterval(DRAFT_DELAY_MS);
    connect(m_draft_timer, &QTimer::timeout, this, &MainWindow::_save_draft);
    connect(prompts_box, &QPlainTextEdit::textChanged, m_draft_timer, qOverload<>(&QTimer::start));

    m_session->set_pacing(m_settings.pause_seconds, m_settings.timeout_minutes);
    m_session->set_prompt_suffix(m_settings.prompt_suffix);
    _connect_session();
    _follow_progress();
    _show_link_state(m_session->link_state());
    // The captions come from the control table, so they are there before the first refresh can fail.
    _update_controls();

    _restore_geometry();
    _fit_to_screen();
    _load_draft();
    refresh();
    // Pasting is the first thing to do; the read-only folder line would otherwise take the focus and show
    // its text selected.
    prompts_box->setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::_build_widgets() {
    title_label = new QLabel(QStringLiteral("Orlinth"), this);
    QFont title_font = title_label->font();
    title_font.setPointSizeF(title_font.pointSizeF() + 6);
    title_font.setBold(true);
    title_label->setFont(title_font);
    login_label = new QLabel(LOGIN_UNKNOWN, this);

    link_label = new QLabel(this);
    open_chrome_button = new QPushButton(QStringLiteral("Open Chrome"), this);
    connect(open_chrome_button, &QPushButton::clicked, this, &MainWindow::_on_open_chrome);
    setup_button = new QPushButton(QStringLiteral("Set up the Chrome helper"), this);
    connect(setup_button, &QPushButton::clicked, this, &MainWindow::_open_setup);
    link_error = error_label(this);
    link_error->setAccessibleDescription(QStringLiteral("Chrome helper problem"));
    chrome_note = new QLabel(NO_CHROME, this);
    chrome_note->setWordWrap(true);
    chrome_note->hide();

    main_folder_edit = new QLineEdit(m_settings.main_folder, this);
    main_folder_edit->setReadOnly(true);
    main_folder_edit->setAccessibleName(QStringLiteral("Main folder"));
    browse_button = new QPushButton(this);
    browse_button->setAccessibleDescription(QStringLiteral("Choose the main folder"));
    connect(browse_button, &QPushButton::clicked, this, &MainWindow::_on_browse);
    batch_name = new QLineEdit(this);
    batch_name->setPlaceholderText(QStringLiteral("Optional, e.g. Halloween posters"));
    batch_name->setAccessibleName(QStringLiteral("Batch name"));
    connect(batch_name, &QLineEdit::textChanged, this, &MainWindow::_schedule_refresh);
    auto* hint = new WrappingLabel(this);
    // Its first text comes with the first look at the folder, which may come after the first paint: the line
    // is there from the start, so nothing below it moves when the text comes.
    hint->keep_a_line();
    hint_label = hint;
    folder_error = error_label(this);
    folder_error->setAccessibleDescription(QStringLiteral("Folder problem"));

    prompts_box = new QPlainTextEdit(this);
    // Prompts hold no tabs worth typing, and keyboard users must be able to leave the box.
    prompts_box->setTabChangesFocus(true);
    prompts_box->setPlaceholderText(
        QStringLiteral("Paste prompts here: numbered, bulleted, one per line, or separated by blank lines."));
    prompts_box->setAccessibleName(QStringLiteral("Prompts"));
    connect(prompts_box, &QPlainTextEdit::textChanged, this, &MainWindow::_schedule_refresh);
    count_label = new QLabel(this);
    count_label->setAccessibleDescription(QStringLiteral("Prompt count"));

    model = new QueueModel(this);
    queue_view = new QueueView(this);
    queue_view->setModel(model);
    queue_view->setItemDelegate(new QueueDelegate(queue_view));
    queue_view->setUniformItemSizes(true);
    queue_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows take the view's width when they are laid out. A new layout on every resize keeps them as wide as
    // a narrowed window, and a scroll bar that is always there keeps a growing list from narrowing the view
    // under rows already laid out, which would push the badges past the edge and scroll sideways.
    queue_view->setResizeMode(QListView::Adjust);
    queue_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    queue_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    queue_view->setAccessibleName(QStringLiteral("Queue"));
    connect(queue_view, &QListView::doubleClicked, this, &MainWindow::_on_row_double_clicked);

    // The control table gives the run's controls their captions.
    start_button = new QPushButton(this);
    connect(start_button, &QPushButton::clicked, this, &MainWindow::_on_start);
    pause_button = new QPushButton(this);
    connect(pause_button, &QPushButton::clicked, this, &MainWindow::_on_pause);
    stop_button = new QPushButton(this);
    connect(stop_button, &QPushButton::clicked, this, &MainWindow::_on_stop);
    retry_button = new QPushButton(this);
    connect(retry_button, &QPushButton::clicked, this, &MainWindow::_on_retry_failed);
    open_button = new QPushButton(QStringLiteral("Open folder"), this);
    connect(open_button, &QPushButton::clicked, this, &MainWindow::_on_open_folder);
    status_label = new WrappingLabel(this);
    status_label->setWordWrap(true);
    status_label->setAccessibleDescription(QStringLiteral("Status"));
    time_left_label = new QLabel(this);
    time_left_label->setAccessibleDescription(QStringLiteral("Time left"));
    time_left_label->hide();

    // Inputs carry an accessible name of their own, as their caption is a separate label; labels keep their
    // text as their name, which is what a screen reader reads, and say what they are in their description.
    // The object names are the widgets' names in code.
    const std::pair<QObject*, const char*> named[] = {
        {title_label, "title_label"},
        {login_label, "login_label"},
        {link_label, "link_label"},
        {open_chrome_button, "open_chrome_button"},
        {setup_button, "setup_button"},
        {link_error, "link_error"},
        {chrome_note, "chrome_note"},
        {main_folder_edit, "main_folder_edit"},
        {browse_button, "browse_button"},
        {batch_name, "batch_name"},
        {hint_label, "hint_label"},
        {folder_error, "folder_error"},
        {prompts_box, "prompts_box"},
        {count_label, "count_label"},
        {model, "model"},
        {queue_view, "queue_view"},
        {start_button, "start_button"},
        {pause_button, "pause_button"},
        {stop_button, "stop_button"},
        {retry_button, "retry_button"},
        {open_button, "open_button"},
        {status_label, "status_label"},
        {time_left_label, "time_left_label"},
    };
    for (const auto& [object, name] : named)
        object->setObjectName(QLatin1StringView(name));
}

void MainWindow::_build_layout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    auto* header = new QHBoxLayout;
    header->addWidget(title_label);
    header->addStretch(1);
    header->addWidget(login_label);
    column->addLayout(header);

    // The error wraps beside the buttons in room kept for it while they show, so neither its coming nor its
    // length moves the buttons or the form below; the buttons keep their natural width.
    auto* link_row = new QHBoxLayout;
    link_row->addWidget(link_label);
    for (QPushButton* button : {open_chrome_button, setup_button}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        link_row->addWidget(button);
    }
    m_link_error_room = new QWidget(central);
    auto* room = new QVBoxLayout(m_link_error_room);
    room->setContentsMargins(0, 0, 0, 0);
    room->addWidget(link_error, 0, Qt::AlignVCenter);
    m_link_error_room->setMinimumHeight(LINK_ERROR_LINES * link_error->fontMetrics().lineSpacing());
    link_row->addWidget(m_link_error_room, 1);
    column->addLayout(link_row);
    column->addWidget(chrome_note);

    auto* folders = new QGridLayout;
    folders->addWidget(caption(QStringLiteral("Main folder"), main_folder_edit, central), 0, 0);
    folders->addWidget(main_folder_edit, 0, 1);
    folders->addWidget(browse_button, 0, 2);
    folders->addWidget(caption(QStringLiteral("Batch name"), batch_name, central), 1, 0);
    folders->addWidget(batch_name, 1, 1, 1, 2);
    folders->addWidget(hint_label, 2, 1, 1, 2);
    folders->addWidget(folder_error, 3, 1, 1, 2);
    column->addLayout(folders);

    column->addWidget(caption(QStringLiteral("Prompts"), prompts_box, central));
    column->addWidget(prompts_box, 2);
    column->addWidget(count_label);
    column->addWidget(caption(QStringLiteral("Queue"), queue_view, central));
    column->addWidget(queue_view, 3);

    auto* controls = new QHBoxLayout;
    controls->addWidget(start_button);
    controls->addWidget(pause_button);
    controls->addWidget(stop_button);
    controls->addWidget(retry_button);
    controls->addStretch(1);
    controls->addWidget(open_button);
    column->addLayout(controls);
    auto* status_row = new QHBoxLayout;
    status_row->addWidget(status_label, 1);
    status_row->addWidget(time_left_label, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(status_row);

    setCentralWidget(central);
}

void MainWindow::_build_menus() {
    QMenu* chatgpt = menuBar()->addMenu(QStringLiteral("ChatGPT"));
    prompt_import = new PromptImport(this, prompts_box);
    chatgpt->addAction(prompt_import->open_action);
    chatgpt->addSeparator();
    setup_action = chatgpt->addAction(QStringLiteral("Set up the Chrome helper…"));
    setup_action->setObjectName(QStringLiteral("setup_action"));
    connect(setup_action, &QAction::triggered, this, &MainWindow::_open_setup);
    check_action = chatgpt->addAction(QString()); // captioned by the control table
    check_action->setObjectName(QStringLiteral("check_action"));
    connect(check_action, &QAction::triggered, this, &MainWindow::_start_check);
    settings_action = menuBar()->addAction(QString()); // captioned by the control table
    settings_action->setObjectName(QStringLiteral("settings_action"));
    connect(settings_action, &QAction::triggered, this, &MainWindow::_open_settings);
}

void MainWindow::_add_rows_and_files() {
    row_menu = new RowMenu(queue_view, model, [this]() { return m_session->state() == SessionState::Idle; });
    connect(row_menu, &RowMenu::make_again, this, [this](const QString& folder, int number) {
        m_session->make_again(folder, number);
        _repeat_link_error();
    });
    connect(prompt_import, &PromptImport::refused, this, [this](const QString& title, const QString& text) {
        _show_message(title, text, QMessageBox::Warning);
    });
    // Ctrl+Enter in the prompts box is Start, so a paste can go straight on; the keypad's Enter too.
    for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* start = new QShortcut(keys, prompts_box, this, &MainWindow::_on_start);
        start->setContext(Qt::WidgetShortcut);
    }
    add_mnemonics(this);
}

void MainWindow::_build_tray() {
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull() || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(icon, this);
    m_tray->setToolTip(QStringLiteral("Orlinth"));
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::_bring_forward);
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &MainWindow::_bring_forward);
    m_tray->show();
}

void MainWindow::_connect_session() {
    m_worker_adapter.report_to(*m_session);
    m_link_adapter.report_to(*m_session);
    RunSession* session = m_session.get();
    connect(session, &RunSession::controls_changed, this, &MainWindow::_update_controls);
    connect(session, &RunSession::link_state_changed, this, &MainWindow::_show_link_state);
    connect(session, &RunSession::status, status_label, &QLabel::setText);
    connect(session, &RunSession::link_error, this, &MainWindow::_show_link_error);
    connect(session, &RunSession::folder_error, this, &MainWindow::_show_folder_error);
    connect(session, &RunSession::no_prompts, this, [this]() { _show_count(NO_PROMPTS, true); });
    connect(session, &RunSession::run_begun, this, &MainWindow::_on_run_begun);
    connect(session, &RunSession::run_ended, this, &MainWindow::refresh);
    connect(session, &RunSession::finishing, this, &MainWindow::_on_finishing);
    connect(session, &RunSession::logged_in, this, &MainWindow::_set_logged_in);
    connect(session, &RunSession::notify, this, &MainWindow::_notify);
    connect(session, &RunSession::message, this, &MainWindow::_on_session_message);
    connect(session, &RunSession::item_changed, model, &QueueModel::update_item);
    connect(session, &RunSession::batch_loaded, model, &QueueModel::set_items);
}

void MainWindow::_restore_geometry() {
    // A geometry text that was edited by hand, or saved by another version, must not keep the window from
    // opening: anything that doesn't restore leaves the default size.
    const QString text = m_settings.window_geometry;
    if (!text.isEmpty()) {
        if (const auto decoded = decode_strict_base64(text); decoded && restoreGeometry(*decoded))
            return;
    }
    if (!text.isEmpty())
        qCWarning(lc_main_window).noquote() << u"The saved window geometry couldn't be restored";
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
}

void MainWindow::_fit_to_screen() {
    if (isMaximized() || isFullScreen())
        return;
    QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    // Before the first show the window system hasn't framed the window yet: the title bar's height is
    // reserved as the style gives it.
    QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(),
                   frameGeometry().bottom() - geometry().bottom());
    if (frame.isNull())
        frame.setTop(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    const QRect outer = geometry().marginsAdded(frame);
    const QRect fitted = fit_into(outer, screen->availableGeometry()).marginsRemoved(frame);
    if (fitted == geometry())
        return;
    // A window not placed yet is left for the system to place; the fit after showing moves it if it must.
    if (!isVisible() && !testAttribute(Qt::WA_Moved))
        resize(fitted.size());
    else
        setGeometry(fitted);
}

void MainWindow::_load_draft() {
    m_draft_file = draft_path(m_settings_file);
    try {
        prompts_box->setPlainText(load_draft(m_draft_file));
    } catch (const IoError& error) {
        qCWarning(lc_main_window).noquote() << u"Couldn't take back the pasted prompts: " + error.text();
        m_draft_unread = true;
    }
    m_draft_timer->stop(); // what was just read back needs no writing
}

void MainWindow::_save_draft() {
    m_draft_timer->stop();
    const QString text = prompts_box->toPlainText();
    // The box is empty because the draft couldn't be read, not because the user emptied it: the file stays
    // for the next start, until the user's own paste takes its place.
    if (m_draft_unread && !holds_text(text))
        return;
    try {
        save_draft(m_draft_file, text);
        m_draft_unread = false;
    } catch (const IoError& error) {
        qCWarning(lc_main_window).noquote() << u"Couldn't keep the pasted prompts: " + error.text();
    }
}

// --- Display ---------------------------------------------------------------------------------------------

void MainWindow::refresh() {
    m_refresh_timer->stop();
    if (m_session->run_in_progress())
        return;
    const QString name = batch_name->text();
    const QString text = prompts_box->toPlainText();
    // The preview shows the prompts as Start will file them, suffix and all.
    const QStringList prompts = with_suffix(split_prompts(text), m_settings.prompt_suffix);
    _show_count(count_text(prompts, holds_text(text)));
    // The hint and the preview's numbers wait for the look at the folder; until it answers they show what
    // they showed, which is never a wrong text for long.
    m_hint_look->peek(
        m_settings.main_folder, name, system_now(),
        [this, name, prompts](const PeekResult& peek) { _show_peek(peek, name, prompts); },
        [this](const QString& reason, const QString& system_reason) {
            _show_unreadable_folder(reason, system_reason);
        });
    if (prompts.isEmpty() && model->is_preview())
        model->clear();
    _update_controls();
}

void MainWindow::_show_unreadable_folder(const QString& reason, const QString& system_reason) {
    qCWarning(lc_main_window).noquote() << reason;
    if (m_session->run_in_progress())
        return;
    // The hint and the preview keep what they showed; the folder error says why they can't follow.
    _show_folder_error(folder_error_text(system_reason));
    m_refresh_failed = true;
}

void MainWindow::_show_peek(const PeekResult& peek, const QString& name, const QStringList& prompts) {
    // A run that began meanwhile shows its own batch.
    if (m_session->run_in_progress())
        return;
    if (m_refresh_failed) {
        m_refresh_failed = false;
        _show_folder_error({});
    }
    hint_label->setText(hint_text(peek, name, m_pictures));
    // While "Finish batch?" is asked, the list shows that batch; the preview comes back once it is answered.
    const bool offer_shown = m_offer_box && m_offer_box->isVisible();
    if (!prompts.isEmpty() && !offer_shown)
        model->set_preview(prompts, peek.next_number);
    _update_controls();
}

void MainWindow::_schedule_refresh() {
    m_refresh_timer->start();
}

void MainWindow::_update_controls() {
    const Controls controls =
        m_session->controls(model->folder().has_value() && has_failed_item(model->items()));
    show_look(start_button, controls.start);
    show_look(pause_button, controls.pause);
    show_look(stop_button, controls.stop);
    show_look(retry_button, controls.retry);
    show_input_look(prompts_box, controls.prompts);
    show_input_look(batch_name, controls.batch_name);
    show_look(browse_button, controls.browse);
    show_look(check_action, controls.check);
    show_look(settings_action, controls.settings);
}

void MainWindow::_show_link_state(LinkState state) {
    link_label->setText(LINK_LABELS.value(state));
    const bool linked = state == LinkState::Linked;
    const bool chrome_found = m_find_chrome().has_value();
    open_chrome_button->setVisible(!linked);
    open_chrome_button->setEnabled(chrome_found);
    setup_button->setVisible(!linked);
    m_link_error_room->setVisible(!linked);
    chrome_note->setVisible(!linked && !chrome_found);
}

void MainWindow::_set_logged_in(bool logged_in) {
    login_label->setText(login_text(logged_in));
}

void MainWindow::_show_count(const QString& text, bool error) {
    count_label->setText(text);
    count_label->setStyleSheet(error ? u"color: " + ERROR_COLOR : QString());
}

void MainWindow::_show_link_error(const QString& text) {
    link_error->setText(text);
    link_error->setVisible(!text.isEmpty());
    if (text.isEmpty() && !m_status_from_link.isEmpty()) {
        if (status_label->text() == m_status_from_link)
            status_label->setText(m_status_before_link);
        m_status_from_link.clear();
    }
}

void MainWindow::_repeat_link_error() {
    // The link error stands at the top, by the buttons that mend it; the user who pressed a run button is
    // looking at the bottom. Taken back with the error, and what the line said before comes back, unless
    // it has moved on meanwhile.
    if (link_error->isHidden() || status_label->text() == link_error->text())
        return;
    if (m_status_from_link.isEmpty() || status_label->text() != m_status_from_link)
        m_status_before_link = status_label->text();
    status_label->setText(link_error->text());
    m_status_from_link = link_error->text();
}

void MainWindow::_show_folder_error(const QString& text) {
    folder_error->setText(text);
    folder_error->setVisible(!text.isEmpty());
}

void MainWindow::_show_message(const QString& title, const QString& text, QMessageBox::Icon icon) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void MainWindow::_notify(const QString& title, const QString& text) {
    if (m_tray)
        m_tray->showMessage(title, text, QSystemTrayIcon::Information, BALLOON_MS);
    QApplication::alert(this, 0);
}

void MainWindow::_bring_forward() {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void MainWindow::_save_settings() {
    try {
        save_settings(m_settings, m_settings_file);
    } catch (const IoError& error) {
        qCWarning(lc_main_window).noquote() << u"Couldn't save the settings: " + error.text();
    }
}

// --- Commands --------------------------------------------------------------------------------------------

void MainWindow::_on_start() {
    if (m_session->start(m_settings.main_folder, batch_name->text(), prompts_box->toPlainText())) {
        prompts_box->clear();
        _save_draft(); // the prompts are in the batch folder now: no draft to come back
    }
    _repeat_link_error();
}

void MainWindow::_on_retry_failed() {
    if (const std::optional<QString> folder = model->folder())
        m_session->retry_failed(*folder);
    _repeat_link_error();
}

void MainWindow::_on_pause() {
    m_session->pause();
}

void MainWindow::_on_stop() {
    m_session->stop();
}

void MainWindow::_on_open_folder() {
    const QString folder = model->folder().value_or(m_settings.main_folder);
    if (QFileInfo(folder).isDir())
        open_path(folder);
    else
        status_label->setText(QStringLiteral("%1 doesn't exist yet. It's made when a batch starts.")
                                  .arg(QDir::toNativeSeparators(folder)));
}

void MainWindow::_on_row_double_clicked(const QModelIndex& index) {
    // file_path gives only a plain image name inside the batch folder; a folder or a link standing at
    // that name is not opened either.
    const std::optional<QString> path = model->file_path(index.row());
    if (!path)
        return;
    const QFileInfo file(*path);
    if (file.isFile() && !file.isSymLink())
        open_path(*path);
}

QString MainWindow::_choose_folder(const QString& start) {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose the main folder"), start);
}

void MainWindow::_on_browse() {
    const QString chosen = _choose_folder(m_settings.main_folder);
    if (chosen.isEmpty())
        return;
    set_main_folder(QDir::toNativeSeparators(chosen));
}

void MainWindow::set_main_folder(const QString& folder) {
    m_settings.main_folder = folder;
    main_folder_edit->setText(folder);
    _save_settings();
    _show_folder_error({});
    refresh();
}

void MainWindow::_on_open_chrome() {
    const std::optional<QString> chrome = m_find_chrome();
    if (!chrome)
        return;
    try {
        m_launch({*chrome});
    } catch (const IoError& error) {
        qCWarning(lc_main_window).noquote() << u"Couldn't open Chrome: " + error.text();
        _show_link_error(u"Couldn't open Chrome: " + error.text());
        return;
    }
    _show_link_error({});
}

void MainWindow::_open_setup() {
    if (!m_setup_dialog)
        m_setup_dialog = new HelperSetupDialog(&m_link, m_helper_dir, this);
    m_setup_dialog->show();
    m_setup_dialog->raise();
    m_setup_dialog->activateWindow();
}

void MainWindow::_start_check() {
    m_session->check_page();
    _repeat_link_error();
}

void MainWindow::_open_settings() {
    auto* dialog = new SettingsDialog(m_settings.pause_seconds, m_settings.timeout_minutes, this);
    dialog->suffix->setText(m_settings.prompt_suffix);
    add_mnemonics(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this, dialog]() {
        const auto [pause_seconds, timeout_minutes] = dialog->values();
        _apply_settings(pause_seconds, timeout_minutes, dialog->suffix_text());
    });
    dialog->open();
}

void MainWindow::_apply_settings(int pause_seconds, int timeout_minutes, const QString& prompt_suffix) {
    m_settings.pause_seconds = pause_seconds;
    m_settings.timeout_minutes = timeout_minutes;
    m_settings.prompt_suffix = prompt_suffix;
    m_session->set_pacing(pause_seconds, timeout_minutes);
    m_session->set_prompt_suffix(prompt_suffix);
    _save_settings();
    refresh(); // the preview shows the new suffix
}

// --- What the session says ------------------------------------------------------------------------------

void MainWindow::_on_run_begun(const QString& folder) {
    m_settings.last_batch_folder = folder;
    _save_settings();
    _show_count({});
    // No refresh runs until the batch ends, so the hint would still speak of a folder to be made.
    hint_label->setText(saving_hint_text(folder, m_pictures));
}

void MainWindow::_on_finishing(const QString& folder) {
    if (same_windows_path(QFileInfo(folder).path(), m_settings.main_folder))
        batch_name->setText(QFileInfo(folder).fileName());
    refresh();
}

void MainWindow::_on_session_message(const QString& title, const QString& text, MessageKind kind) {
    _show_message(title, text,
                  kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::Information);
}

void MainWindow::_follow_progress() {
    m_progress = new RunProgress(*m_session, std::chrono::steady_clock::now, this);
    m_follower = new ListFollower(queue_view);
    connect(m_progress, &RunProgress::changed, this, &MainWindow::_show_progress);
    connect(m_progress, &RunProgress::prompt_started, this, &MainWindow::_follow_prompt);
}

void MainWindow::_show_progress() {
    const QString title = m_progress->title();
    setWindowTitle(title);
    if (m_tray && m_tray->toolTip() != title)
        m_tray->setToolTip(title);
    const QString text = m_progress->text();
    time_left_label->setText(text);
    time_left_label->setVisible(!text.isEmpty());
    // Only a window that exists on the screen has a taskbar button; one not shown yet gets its bar with the
    // next change.
    if (const QWindow* window = windowHandle()) {
        if (const std::optional<QString> refused = m_taskbar.show(window->winId(), m_progress->taskbar()))
            qCWarning(lc_main_window).noquote() << u"Couldn't show the progress on the taskbar: " + *refused;
    }
}

void MainWindow::_follow_prompt(int number) {
    const QList<Item> items = model->items();
    const auto found = std::find_if(items.cbegin(), items.cend(),
                                    [number](const Item& item) { return item.number == number; });
    if (found != items.cend())
        m_follower->follow(model->index(static_cast<int>(found - items.cbegin())));
}

// --- Start-up and closing --------------------------------------------------------------------------------

void MainWindow::offer_resume() {
    // Reading a large state file while the window is first drawn held the drawing back by a third (the page
    // faults of the read contend with the mappings the first drawing makes), so the look waits for it.
    if (m_painted)
        _look_for_offer();
    else
        m_offer_waits = true;
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    m_painted = true;
    if (std::exchange(m_offer_waits, false))
        QTimer::singleShot(0, this, &MainWindow::_look_for_offer);
}

void MainWindow::_look_for_offer() {
    const QString folder = m_settings.last_batch_folder;
    if (folder.isEmpty())
        return;
    m_offer_look->peek_folder(
        folder, [this, folder](const PeekResult& peek) { _offer_to_finish(folder, peek.unfinished); },
        [](const QString& reason, const QString&) { qCWarning(lc_main_window).noquote() << reason; });
}

void MainWindow::_offer_to_finish(const QString& folder, int left) {
    // A run the user began before the look answered leaves nothing to offer.
    if (left == 0 || m_session->run_in_progress())
        return;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Finish batch?"),
                                QStringLiteral("Your batch '%1' has %2 prompt%3 left. Finish it?")
                                    .arg(QFileInfo(folder).fileName())
                                    .arg(left)
                                    .arg(left == 1 ? QString() : QStringLiteral("s")),
                                QMessageBox::NoButton, this);
    QPushButton* finish = box->addButton(QStringLiteral("Finish batch"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not now"), QMessageBox::RejectRole);
    box->setDefaultButton(finish);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_offer_box = box;
    // The list shows what the question is about, once the look has read it; a preview of prompts taken back
    // from the draft returns with the next refresh.
    m_offer_look->peek_items(
        folder,
        [this, box = QPointer<QMessageBox>(box), folder](const QList<Item>& items) {
            if (box && box->isVisible() && !m_session->run_in_progress())
                model->set_items(folder, items);
        },
        [](const QString& reason, const QString&) { qCWarning(lc_main_window).noquote() << reason; });
    connect(box, &QMessageBox::finished, this, [this, box, finish, folder]() {
        if (box->clickedButton() == finish) {
            m_session->finish_batch(folder);
            return;
        }
        if (!m_session->run_in_progress() && model->folder() == folder)
            model->clear();
        refresh();
    });
    box->open();
}

bool MainWindow::_confirm_quit() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quit Orlinth?"),
                    QStringLiteral("A batch is running. Stop it and quit?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    _fit_to_screen(); // now with the decoration the window system gave
    QWindow* window = windowHandle();
    if (!window)
        return;
    _follow_screen();
    // Connected again at every show; the unique connection keeps it to one.
    connect(window, &QWindow::screenChanged, this, &MainWindow::_follow_screen, Qt::UniqueConnection);
}

void MainWindow::_follow_screen() {
    if (const QWindow* window = windowHandle())
        model->set_pixel_ratio(window->devicePixelRatio());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_session->run_in_progress() && !_confirm_quit()) {
        event->ignore();
        return;
    }
    m_settings.window_geometry = QString::fromLatin1(saveGeometry().toBase64());
    _save_settings();
    _save_draft();
    if (m_tray)
        m_tray->hide();
    event->accept();
}

} // namespace orlinth
