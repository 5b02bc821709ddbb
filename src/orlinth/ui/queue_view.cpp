#include "orlinth/ui/queue_view.h"

#include <QPainter>
#include <QPalette>

namespace orlinth {

namespace {

// Room between the guide and the view's edges.
constexpr int GUIDE_MARGIN = 12;

} // namespace

QueueView::QueueView(QWidget* parent) : QListView(parent) {
    _describe();
}

void QueueView::setModel(QAbstractItemModel* model) {
    // The disconnection below takes the base view's own connections too, which its setModel makes again
    // only for a model it doesn't have yet.
    if (model == this->model())
        return;
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QListView::setModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &QueueView::_describe);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &QueueView::_describe);
        connect(model, &QAbstractItemModel::modelReset, this, &QueueView::_describe);
    }
    _describe();
}

void QueueView::_describe() {
    setAccessibleDescription(shows_guide() ? FIRST_RUN_GUIDE : QString());
}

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
