#include "orlinth/ui/queue_view.h"

#include <QPainter>
#include <QPalette>

namespace orlinth {

namespace {

// Room between the guide and the view's edges.
constexpr int GUIDE_MARGIN = 12;

} // namespace

QueueView::QueueView(QWidget* parent) : QListView(parent) {}

bool QueueView::shows_guide() const {
    return !model() || model()->rowCount(rootIndex()) == 0;
}

void QueueView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!shows_guide())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QRect room = viewport()->rect().adjusted(GUIDE_MARGIN, GUIDE_MARGIN, -GUIDE_MARGIN, -GUIDE_MARGIN);
    painter.drawText(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FIRST_RUN_GUIDE);
}

} // namespace orlinth
