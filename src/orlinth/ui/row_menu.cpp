#include "orlinth/ui/row_menu.h"

#include "orlinth/platform/winapi.h"
#include "orlinth/ui/main_window.h"
#include "orlinth/ui/queue_model.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace orlinth {

RowActions row_actions(const Item& item, bool in_batch, bool image_on_disk, bool idle) {
    RowActions actions;
    actions.open_image = in_batch && image_on_disk;
    actions.show_in_folder = in_batch && image_on_disk;
    actions.copy_prompt = !item.prompt.isEmpty();
    // A new run begins for it, so nothing else may be going; and a prompt still waiting is made anyway.
    actions.make_again = in_batch && idle && !is_unfinished(item.status);
    return actions;
}

bool show_in_folder(const QString& path) {
    if (winapi::show_in_folder(QDir::toNativeSeparators(path).toStdWString()))
        return true;
    return open_path(QFileInfo(path).path());
}

RowMenu::RowMenu(QAbstractItemView* view, QueueModel* model, std::function<bool()> idle)
    : QObject(view), m_view(view), m_model(model), m_idle(std::move(idle)), m_menu(new QMenu(view)) {
    m_menu->setObjectName(QStringLiteral("row_menu"));
    open_image_action = m_menu->addAction(QStringLiteral("&Open image"), this, &RowMenu::_open_image);
    show_in_folder_action =
        m_menu->addAction(QStringLiteral("Show in &folder"), this, &RowMenu::_show_in_folder);
    copy_prompt_action = m_menu->addAction(QStringLiteral("&Copy prompt"), this, &RowMenu::_copy_prompt);
    m_menu->addSeparator();
    make_again_action = m_menu->addAction(QStringLiteral("&Make again"), this, &RowMenu::_make_again);
    for (QAction* action : m_menu->actions())
        action->setEnabled(false);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

void RowMenu::open_for(const QModelIndex& index, const QPoint& global) {
    if (!index.isValid())
        return;
    m_row = index;
    const Item item = index.data(ItemRole).value<Item>();
    const RowActions actions =
        row_actions(item, m_model->folder().has_value(), _image(index).has_value(), m_idle());
    open_image_action->setEnabled(actions.open_image);
    show_in_folder_action->setEnabled(actions.show_in_folder);
    copy_prompt_action->setEnabled(actions.copy_prompt);
    make_again_action->setEnabled(actions.make_again);
    // Not exec(): the worker's reports keep arriving while the menu is up.
    m_menu->popup(global);
}

bool RowMenu::eventFilter(QObject* watched, QEvent* event) {
    // The menu key, and Shift+F10 where the system doesn't make that a menu request itself. Taken here, the
    // key press never turns into a second request.
    const auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
    const bool keyboard_menu = key && ((key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier) ||
                                       (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier));
    if (event->type() != QEvent::ContextMenu && !keyboard_menu)
        return QObject::eventFilter(watched, event);

    QModelIndex index;
    QPoint global;
    const auto* context =
        event->type() == QEvent::ContextMenu ? static_cast<QContextMenuEvent*>(event) : nullptr;
    if (context && context->reason() == QContextMenuEvent::Mouse) {
        index = m_view->indexAt(m_view->viewport()->mapFromGlobal(context->globalPos()));
        global = context->globalPos();
        if (index.isValid())
            m_view->setCurrentIndex(index);
    } else {
        // From the keyboard the menu belongs to the current row, and opens over it.
        index = m_view->currentIndex();
        const QRect row = m_view->visualRect(index);
        global = m_view->viewport()->mapToGlobal(QPoint(row.left() + row.height() / 2, row.center().y()));
    }
    open_for(index, global);
    return true;
}

std::optional<QString> RowMenu::_image(const QModelIndex& index) const {
    // file_path gives only a plain image name inside the batch folder; a folder or a link standing at
    // that name is not opened either.
    std::optional<QString> path = m_model->file_path(index.row());
    if (!path)
        return std::nullopt;
    const QFileInfo file(*path);
    if (!file.isFile() || file.isSymLink())
        return std::nullopt;
    return path;
}

void RowMenu::_open_image() {
    if (const std::optional<QString> path = m_row.isValid() ? _image(m_row) : std::nullopt)
        open_path(*path);
}

void RowMenu::_show_in_folder() {
    if (const std::optional<QString> path = m_row.isValid() ? _image(m_row) : std::nullopt)
        show_in_folder(*path);
}

void RowMenu::_copy_prompt() {
    if (m_row.isValid())
        QGuiApplication::clipboard()->setText(m_row.data(ItemRole).value<Item>().prompt);
}

void RowMenu::_make_again() {
    // The rows may have changed under the open menu; the batch itself leaves alone what isn't finished.
    const std::optional<QString> folder = m_model->folder();
    if (!m_row.isValid() || !folder)
        return;
    Q_EMIT make_again(*folder, m_row.data(ItemRole).value<Item>().number);
}

} // namespace orlinth
