#pragma once
// The menu of a queue row: open the row's image, show it in its folder, copy the prompt, or make a finished
// prompt again. It opens on a right click and from the keyboard (the menu key or Shift+F10, on the current
// row). Opening files and copying happen here; Make again changes the batch, so it only asks, through
// `make_again`, and the window hands that to the run session like any other command.

#include "orlinth/batch/item.h"

#include <QObject>
#include <QPersistentModelIndex>
#include <QString>

#include <functional>
#include <optional>

class QAbstractItemView;
class QAction;
class QMenu;
class QPoint;

namespace orlinth {

class QueueModel;

// Which entries of a row's menu can apply.
struct RowActions {
    bool open_image = false;
    bool show_in_folder = false;
    bool copy_prompt = false;
    bool make_again = false;

    friend bool operator==(const RowActions&, const RowActions&) = default;
};

// `in_batch`: the row is an item of a batch folder, not a preview; `image_on_disk`: its first image is a
// file there now; `idle`: no run, page check or held run is going, so a new run may begin.
RowActions row_actions(const Item& item, bool in_batch, bool image_on_disk, bool idle);

// Opens Explorer on the file's folder with the file selected; elsewhere, or when the shell can't, opens the
// folder. False when nothing could be opened.
bool show_in_folder(const QString& path);

class RowMenu : public QObject {
    Q_OBJECT

public:
    // `idle` is asked each time the menu opens. The menu lives as long as `view`.
    RowMenu(QAbstractItemView* view, QueueModel* model, std::function<bool()> idle);

    // Opens the menu for the row at `index`, at `global` on the screen; nothing for an invalid index.
    void open_for(const QModelIndex& index, const QPoint& global);
    // The menu as last opened (or not yet opened: with every entry disabled).
    QMenu* menu() const { return m_menu; }

    QAction* open_image_action = nullptr;
    QAction* show_in_folder_action = nullptr;
    QAction* copy_prompt_action = nullptr;
    QAction* make_again_action = nullptr;

Q_SIGNALS:
    // Make again was chosen for item `number` of the batch in `folder`.
    void make_again(const QString& folder, int number);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The row's first image when it is a plain file in the batch folder now.
    std::optional<QString> _image(const QModelIndex& index) const;
    void _open_image();
    void _show_in_folder();
    void _copy_prompt();
    void _make_again();

    QAbstractItemView* m_view;
    QueueModel* m_model;
    std::function<bool()> m_idle;
    QMenu* m_menu;
    QPersistentModelIndex m_row; // the row the menu was opened for; invalid once the rows are replaced
};

} // namespace orlinth
