#include "orlinth/ui/list_follower.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QScrollBar>

namespace orlinth {

ListFollower::ListFollower(QAbstractItemView* view, SteadyClock clock)
    : QObject(view), m_view(view), m_clock(std::move(clock)) {
    // A scroll bar's actions are the user's alone (the wheel, a drag, its arrows and page clicks), unlike
    // its value, which a new row set or scrollTo moves too. A current row set by the keyboard or a click is
    // the user's as well; one that a new row set takes away is not.
    connect(view->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &ListFollower::_user_moved);
    if (QItemSelectionModel* selection = view->selectionModel())
        connect(selection, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
            if (current.isValid())
                _user_moved();
        });
}

bool ListFollower::follow(const QModelIndex& index) {
    if (!index.isValid() || m_view->verticalScrollBar()->isSliderDown())
        return false;
    if (m_user_moved && m_clock() - *m_user_moved < USER_GRACE)
        return false;
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void ListFollower::_user_moved() {
    m_user_moved = m_clock();
}

} // namespace orlinth
