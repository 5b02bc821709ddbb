/*
 * Paints one queue row by hand: a thumbnail or placeholder, the item's number, its prompt and a
 * status badge. Everything comes from the model through the index's roles, and the delegate keeps
 * no state of its own between rows. The thumbnail and number are laid out from the left and the
 * badge from the right, before the prompt, which gets the room left between them.
 */
#include "orlinth/ui/queue_delegate.h"

#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/thumbnail_cache.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace orlinth {

namespace {

// Halvings and fifths of pixel amounts round toward the lower value, negative amounts included.
int floor_div(int value, int divisor) {
    // C++ division truncates toward zero: -3 / 2 gives -1, which the next line lowers to -2, while
    // 3 / 2 stays 1. This holds for positive divisors only.
    const int quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

QueueDelegate::QueueDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize QueueDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), ROW_HEIGHT};
}

void QueueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QVariant held = index.data(ItemRole);
    // An index that carries no Item gets the standard drawing, before the painter has been
    // touched.
    if (!held.canConvert<Item>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const Item item = held.value<Item>();

    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();

    // The view draws its rows with one painter, so the clip, font, pen and brush set below must
    // not outlast this row; restore() at the end pairs with this.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // However narrow the view, nothing of the row (the badge least of all) lands on a neighbour.
    painter->setClipRect(opt.rect, Qt::IntersectClip);

    opt.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const QColor text_color = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    const QRect inner = opt.rect.adjusted(PADDING, 0, -PADDING, 0);
    const QRect thumb_box(inner.left(), inner.top() + floor_div(inner.height() - THUMB, 2), THUMB, THUMB);

    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QPixmap>()) {
        const QPixmap pixmap = decoration.value<QPixmap>();
        // Measured in logical pixels: a 96-pixel pixmap with a ratio of 2 takes up 48 here, so it
        // is centred properly on dense screens.
        QRect target(QPoint(0, 0), pixmap.deviceIndependentSize().toSize());
        target.moveCenter(thumb_box.center());
        painter->drawPixmap(target.topLeft(), pixmap);
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(opt.palette.color(QPalette::Midlight));
        painter->drawRoundedRect(thumb_box, 4, 4);
    }

    // QRect::right() is the last column inside the box, hence the 1.
    int x = thumb_box.right() + 1 + GAP;

    QFont bold = opt.font;
    bold.setBold(true);
    // Room for four digits whatever the number, so prompts start at the same x in each row of the
    // same font; 7 is shown as 007.
    const int number_width = QFontMetrics(bold).horizontalAdvance(QStringLiteral("0000"));
    painter->setFont(bold);
    painter->setPen(text_color);
    painter->drawText(QRect(x, inner.top(), number_width, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral("%1").arg(item.number, 3, 10, QLatin1Char('0')));
    x += number_width + GAP;

    painter->setFont(opt.font);
    const QFontMetrics metrics(opt.font);
    int prompt_right = inner.right();

    const QString badge = index.data(BadgeRole).toString();
    if (!badge.isEmpty()) {
        // The badge gets two fifths of the row but at least 80, padding included: an inner width
        // of 500 allows 200, and 150 allows 80 instead of 60.
        const int widest = std::max(floor_div(inner.width() * 2, 5), 80) - 2 * BADGE_PADDING;
        const QString shown = metrics.elidedText(badge, Qt::ElideRight, widest);
        const int height = metrics.height() + 6;
        QRect box(0, 0, metrics.horizontalAdvance(shown) + 2 * BADGE_PADDING, height);
        box.moveRight(inner.right());
        box.moveTop(inner.top() + floor_div(inner.height() - height, 2));

        painter->setBrush(BADGE_COLORS.value(item.status));
        if (selected) {
            // On the selection's colour a blue badge all but vanishes; a ring in the selected text's colour
            // keeps every badge apart from it.
            painter->setPen(QPen(text_color, BADGE_RING));
            // A pen straddles its outline, so insetting by half its width keeps the ring inside
            // the box.
            const qreal half = BADGE_RING / 2;
            painter->drawRoundedRect(QRectF(box).adjusted(half, half, -half, -half), height / 2.0 - half,
                                     height / 2.0 - half);
        } else {
            painter->setPen(Qt::NoPen);
            painter->drawRoundedRect(QRectF(box), height / 2.0, height / 2.0);
        }
        painter->setPen(Qt::white);
        painter->drawText(box, Qt::AlignCenter, shown);
        prompt_right = box.left() - GAP;
    }

    // In a narrow row the badge can reach past x; the width then stops at 0 instead of going
    // negative.
    const QRect prompt_box(x, inner.top(), std::max(prompt_right - x, 0), inner.height());
    painter->setPen(text_color);
    painter->drawText(
        prompt_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        metrics.elidedText(item.prompt, Qt::ElideRight, prompt_box.width(), Qt::TextSingleLine));

    painter->restore();
}

} // namespace orlinth
