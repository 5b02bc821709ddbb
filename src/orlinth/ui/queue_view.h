#pragma once
// The queue list's view. While it has no rows it shows a short guide to a first batch in its empty space,
// in the placeholder colour, so a new user sees what to do where the prompts will appear.

#include <QListView>
#include <QString>

namespace orlinth {

// The guide's lines, in the order the user takes them.
inline const QString FIRST_RUN_GUIDE =
    QStringLiteral("1. Set up the Chrome helper once (ChatGPT › Set up the Chrome helper…).\n"
                   "2. Paste your prompts into the box above.\n"
                   "3. Press Start. The images are saved in the main folder as they come.");

class QueueView : public QListView {
    Q_OBJECT

public:
    explicit QueueView(QWidget* parent = nullptr);

    // Whether the guide is drawn: the list has no rows.
    bool shows_guide() const;

    void setModel(QAbstractItemModel* model) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A screen reader hears the guide as the list's description while it shows.
    void _describe();
};

} // namespace orlinth
