#pragma once
// Keeps the row of the prompt being made in view of a list, so that a glance shows it, unless the user has
// moved about the list lately: someone reading an older row is not pulled away from it.

#include "orlinth/base/clock.h"

#include <QObject>

#include <chrono>
#include <optional>

class QAbstractItemView;
class QModelIndex;

namespace orlinth {

class ListFollower : public QObject {
    Q_OBJECT

public:
    // How long after the user's own scrolling or choice of row the list is left where they put it.
    static constexpr std::chrono::seconds USER_GRACE{5};

    // Follows for `view`, which must have its model and outlive the follower (its parent by default).
    explicit ListFollower(QAbstractItemView* view, SteadyClock clock = std::chrono::steady_clock::now);

    // Brings `index` to the middle of the view, so the rows just done and those next are seen around it;
    // false when the user moved about the list within USER_GRACE, or holds its scroll bar.
    bool follow(const QModelIndex& index);

private:
    void _user_moved();

    QAbstractItemView* m_view;
    SteadyClock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_user_moved;
};

} // namespace orlinth
