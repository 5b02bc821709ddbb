#pragma once
// The queue list's row painter: thumbnail or grey square, bold zero-padded number, the prompt on one line,
// and a coloured pill badge at the right. It reads everything from the model's roles and holds no state of
// its own.

#include "orlinth/batch/item.h"

#include <QColor>
#include <QMap>
#include <QStyledItemDelegate>

namespace orlinth {

inline constexpr int ROW_HEIGHT = 48;    // every row is this high
inline constexpr int PADDING = 6;        // inset of a row's content on the left and the right
inline constexpr int GAP = 10;           // between thumbnail, number column, prompt and badge
inline constexpr int BADGE_PADDING = 8;  // between the badge's text and each end of the pill
inline constexpr qreal BADGE_RING = 1.5; // the ring around a selected row's badge

// The badge's fill by item status; the badge text is always white.
inline const QMap<ItemStatus, QColor> BADGE_COLORS{
    {ItemStatus::Waiting, QColor(0x6b7280)}, {ItemStatus::Generating, QColor(0x2563eb)},
    {ItemStatus::Saved, QColor(0x15803d)},   {ItemStatus::NoImage, QColor(0xb45309)},
    {ItemStatus::Failed, QColor(0xb91c1c)},
};

class QueueDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit QueueDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace orlinth
