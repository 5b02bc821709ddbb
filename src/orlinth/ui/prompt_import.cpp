#include "orlinth/ui/prompt_import.h"

#include "orlinth/base/unicode.h"
#include "orlinth/batch/parser.h"
#include "orlinth/batch/prompt_file.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTextCursor>
#include <QUrl>

namespace orlinth {

using namespace Qt::StringLiterals;

namespace {

const QString REFUSED_TITLE = u"Prompts from a file"_s;

} // namespace

PromptImport::PromptImport(QWidget* window, QPlainTextEdit* box)
    : QObject(window), open_action(new QAction(u"&Open prompts from file…"_s, this)), m_window(window),
      m_box(box), m_last_folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)) {
    open_action->setObjectName(u"open_prompts_action"_s);
    open_action->setShortcut(QKeySequence::Open);
    open_action->setEnabled(box->isEnabled());
    connect(open_action, &QAction::triggered, this, &PromptImport::_open_dialog);
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // The inputs that take drops of text would paste a file's address instead; the box takes them on its
    // viewport.
    for (QWidget* child : window->findChildren<QWidget*>())
        if (child->acceptDrops())
            child->installEventFilter(this);
    box->viewport()->installEventFilter(this);
    box->installEventFilter(this);
}

bool PromptImport::take_files(const QStringList& paths) {
    QStringList texts;
    try {
        for (const QString& path : paths)
            texts.append(read_prompt_file(path));
    } catch (const PromptFileError& error) {
        Q_EMIT refused(REFUSED_TITLE, error.text());
        return false;
    }
    const QString held = m_box->toPlainText();
    QString text;
    if (strip_white_space(held).isEmpty() && texts.size() == 1) {
        text = texts.first(); // as the file has it, for the user to read and edit
    } else {
        // Two lists joined as they stand could read as one (a numbered list swallows the lines after it),
        // so everything becomes one plain list of what the preview showed and what the files give.
        QStringList prompts = split_prompts(held);
        for (const QString& file_text : texts)
            prompts += split_prompts(file_text);
        text = prompts_as_list(prompts);
    }
    QTextCursor cursor(m_box->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    m_box->setTextCursor(cursor);
    m_box->setFocus();
    return true;
}

QStringList PromptImport::_droppable(const QMimeData* data) const {
    if (!m_box->isEnabled() || !data || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || !is_prompt_file_name(url.toLocalFile()))
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

bool PromptImport::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::EnabledChange:
        if (watched == m_box)
            open_action->setEnabled(m_box->isEnabled());
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Only a copy: a file manager deletes the file after a drop that took it as a move.
        if (!(drag->possibleActions() & Qt::CopyAction) || _droppable(drag->mimeData()).isEmpty())
            break;
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = _droppable(drop->mimeData());
        if (!(drop->possibleActions() & Qt::CopyAction) || paths.isEmpty())
            break;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        take_files(paths);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void PromptImport::_open_dialog() {
    if (!m_box->isEnabled())
        return;
    // Opened, not exec()'d: the worker's reports keep arriving while the user looks for the file.
    auto* dialog = new QFileDialog(m_window, u"Open prompts from file"_s, m_last_folder,
                                   u"Prompts (*.txt *.md *.csv);;All files (*)"_s);
    dialog->setObjectName(u"open_prompts_dialog"_s);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        m_last_folder = QFileInfo(path).path();
        take_files({path});
    });
    dialog->open();
}

} // namespace orlinth
