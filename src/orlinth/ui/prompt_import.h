#pragma once
// Prompts from files: a .txt, .md or .csv file dropped on the window or the prompts box, or chosen with
// "Open prompts from file…" (Ctrl+O). What the files give fills an empty box; a box that holds prompts
// already keeps them, and the two become one bulleted list with the file's after them. A file that can't
// serve changes nothing and is refused in words for the user.

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QEvent;
class QMimeData;
class QPlainTextEdit;
class QWidget;

namespace orlinth {

class PromptImport : public QObject {
    Q_OBJECT

public:
    // Watches `window`, `box` and the inputs already in the window for drops; the action follows whether
    // the box takes input.
    PromptImport(QWidget* window, QPlainTextEdit* box);

    // Reads the files, in order, and puts what they give into the box as one step that Undo takes back.
    // False, with the box as it was and `refused` emitted, when one of them can't serve.
    bool take_files(const QStringList& paths);

    // "Open prompts from file…", Ctrl+O; for a menu.
    QAction* const open_action;

Q_SIGNALS:
    void refused(const QString& title, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The local files of a drag, when the box takes input and every one of them may hold prompts.
    QStringList _droppable(const QMimeData* data) const;
    void _open_dialog();

    QWidget* m_window;
    QPlainTextEdit* m_box;
    QString m_last_folder; // where the file dialog opens next
};

} // namespace orlinth
