#include "orlinth/ui/queue_model.h"

#include "orlinth/batch/naming.h"
#include "orlinth/platform/crash_handler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QStyle>
#include <QThread>

#include <algorithm>
#include <utility>

namespace orlinth {

namespace {

// Halvings and fifths of pixel amounts round toward the lower value, negative amounts included.
int floor_div(int value, int divisor) {
    const int quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// A PNG or JPEG whose end is missing, as a download or a copy that didn't finish leaves it. The decoders
// would show such a file half grey and complain about it in the log; it gets the placeholder instead.
bool cut_short(const QString& path, const QByteArray& format) {
    const bool png = format == "png";
    if (!png && format != "jpeg")
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    file.seek(std::max<qint64>(file.size() - 1024, 0));
    const QByteArray tail = file.read(1024);
    // Inside a JPEG's image data every 0xff byte is followed by 0x00 or a restart marker, so the end
    // marker cannot turn up there by chance.
    return !tail.contains(png ? QByteArrayView("IEND") : QByteArrayView("\xff\xd9"));
}

} // namespace

namespace detail {

QString _lower_first(const QString& text) {
    if (text.isEmpty())
        return text;
    const qsizetype space = text.indexOf(u' ');
    const QStringView word = QStringView(text).left(space < 0 ? text.size() : space);

    // Whole code points, so a letter outside the basic plane counts as one character.
    const auto next = [word](qsizetype& at) -> char32_t {
        const QChar c = word.at(at++);
        if (c.isHighSurrogate() && at < word.size() && word.at(at).isLowSurrogate())
            return QChar::surrogateToUcs4(c, word.at(at++));
        return c.unicode();
    };
    qsizetype at = 0;
    next(at); // the first character
    const qsizetype first_end = at;
    bool cased = false;
    while (at < word.size()) {
        const char32_t c = next(at);
        if (QChar::isUpper(c) || QChar::isTitleCase(c))
            return text;
        cased = cased || QChar::isLower(c);
    }
    if (!cased)
        return text;
    return text.left(first_end).toLower() + QStringView(text).mid(first_end);
}

} // namespace detail

QString badge_text(const Item& item) {
    const QString label = status_label(item.status);
    if (item.status == ItemStatus::Failed && !item.note.isEmpty())
        return label + u" \u00b7 " + detail::_lower_first(item.note);
    return label;
}

namespace {

// All five characters that markup gives a meaning, the apostrophe too, which Qt's escaping leaves.
QString escaped(const QString& text) {
    return text.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

} // namespace

QString tooltip_text(const Item& item) {
    QString text = u"<p>" + escaped(item.prompt) + u"</p>";
    if (!item.note.isEmpty()) {
        const QString label =
            item.status == ItemStatus::NoImage ? QStringLiteral("ChatGPT said") : QStringLiteral("Note");
        text += u"<p><b>" + label + u":</b> " + escaped(item.note) + u"</p>";
    }
    return text;
}

namespace detail {

bool _thumbnail_allowed(const QSize& declared) {
    return declared.isValid() && !declared.isEmpty() &&
           qint64(declared.width()) * qint64(declared.height()) <= MAX_THUMBNAIL_PIXELS;
}

} // namespace detail

std::optional<QImage> load_thumbnail_image(const QString& path, int size, qreal pixel_ratio) {
    QImageReader reader(path);
    if (cut_short(path, reader.format()))
        return std::nullopt;
    // The size the header declares, before anything is decoded: the decoders' working memory follows it,
    // not the small size asked for (a progressive JPEG keeps every coefficient of the whole picture), so a
    // small file that declares 20000 × 20000 pixels would take gigabytes to make 40 pixels.
    const QSize declared = reader.size();
    if (!detail::_thumbnail_allowed(declared))
        return std::nullopt;
    reader.setAutoTransform(true);
    // Given before reading, the scaled size lets the decoder deliver the small image directly (a JPEG is
    // even decoded at a fraction of its size); the box is filled whether the image is larger or smaller.
    // The box is counted in device pixels, so the thumbnail is sharp on a scaled screen.
    const int device_size = qRound(size * pixel_ratio);
    reader.setScaledSize(declared.scaled(device_size, device_size, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    image.setDevicePixelRatio(pixel_ratio);
    return image;
}

std::optional<QPixmap> load_thumbnail(const QString& path, int size, qreal pixel_ratio) {
    const std::optional<QImage> image = load_thumbnail_image(path, size, pixel_ratio);
    if (!image)
        return std::nullopt;
    return QPixmap::fromImage(*image);
}

QueueModel::QueueModel(QObject* parent) : QAbstractListModel(parent) {
    // A picture as ChatGPT delivers it (a 1024 × 1024 PNG of about 1.5 MB) takes some 20 ms to decode, and
    // PNG has no cheaper way to a small size. Decoded while the view asks for a row, a screenful of new rows
    // froze the window for a third of a second, and each image saved during a run stalled the event loop
    // that carries the helper's replies. So the decodes run on this pool, at most two at a time, leaving a
    // core to the main thread where there are few.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 2));
    // The highest ratio of all screens: a thumbnail is then sharp on any of them, and merely drawn smaller
    // on the others, until the window says which screen it is on.
    if (qGuiApp)
        m_pixel_ratio = qGuiApp->devicePixelRatio();
}

QueueModel::~QueueModel() {
    // A decode under way answers to this model, so it is waited out (those not begun are dropped); answers
    // already queued are discarded with the model's other pending events.
    m_pool.clear();
    m_pool.waitForDone();
}

void QueueModel::_replace(QList<Item> items, std::optional<QString> folder, bool preview) {
    beginResetModel();
    m_items = std::move(items);
    m_folder = std::move(folder);
    m_preview = preview;
    _forget_thumbnails();
    endResetModel();
}

void QueueModel::_forget_thumbnails() {
    // Decodes not begun are dropped; those under way answer for a row set that is gone, and are ignored.
    m_pool.clear();
    ++m_generation;
    m_pending.clear();
    m_thumbs.clear();
}

void QueueModel::set_pixel_ratio(qreal ratio) {
    if (ratio <= 0 || qFuzzyCompare(ratio, m_pixel_ratio))
        return;
    m_pixel_ratio = ratio;
    _forget_thumbnails();
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

void QueueModel::set_preview(const QStringList& prompts, int first_number) {
    QList<Item> items;
    items.reserve(prompts.size());
    int number = first_number;
    for (const QString& prompt : prompts) {
        Item item;
        item.number = number++;
        item.prompt = prompt;
        items.append(std::move(item));
    }
    _replace(std::move(items), std::nullopt, true);
}

void QueueModel::set_items(const QString& folder, const QList<Item>& items) {
    _replace(items, folder, false);
}

void QueueModel::clear() {
    _replace({}, std::nullopt, false);
}

void QueueModel::update_item(const Item& item) {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&item](const Item& held) { return held.number == item.number; });
    if (found != m_items.end()) {
        *found = item;
        const QModelIndex changed = index(int(found - m_items.begin()));
        Q_EMIT dataChanged(changed, changed);
        return;
    }
    const int row = int(m_items.size());
    beginInsertRows(QModelIndex(), row, row);
    m_items.append(item);
    endInsertRows();
}

QList<Item> QueueModel::items() const {
    return m_items;
}

std::optional<QString> QueueModel::file_path(int row) const {
    if (!m_folder || row < 0 || row >= m_items.size() || m_items.at(row).files.isEmpty())
        return std::nullopt;
    // The batch drops such names when it reads the state file; the check here keeps the thumbnail and
    // the double-click inside the folder whatever hands the model its items.
    const QString& name = m_items.at(row).files.first();
    if (!is_safe_image_name(name))
        return std::nullopt;
    return QDir(*m_folder).filePath(name);
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_items.size());
}

std::optional<QPixmap> QueueModel::_thumbnail(int row) const {
    const std::optional<QString> path = file_path(row);
    if (!path)
        return std::nullopt;
    const auto cached = m_thumbs.constFind(*path);
    if (cached != m_thumbs.constEnd())
        return *cached;
    if (!m_pending.contains(*path)) {
        m_pending.insert(*path);
        auto* model = const_cast<QueueModel*>(this);
        m_pool.start([model, generation = m_generation, path = *path, ratio = m_pixel_ratio]() {
            native::prepare_thread(QThread::currentThread()->objectName().toUtf8().constData());
            const std::optional<QImage> image = load_thumbnail_image(path, THUMB, ratio);
            QMetaObject::invokeMethod(
                model,
                [model, generation, path, image]() { model->_thumbnail_read(generation, path, image); },
                Qt::QueuedConnection);
        });
    }
    return std::nullopt;
}

void QueueModel::_thumbnail_read(quint64 generation, const QString& path,
                                 const std::optional<QImage>& image) {
    if (generation != m_generation || !m_folder)
        return;
    m_pending.remove(path);
    m_thumbs.insert(path, image ? std::optional<QPixmap>(QPixmap::fromImage(*image)) : std::nullopt);
    // A failed decode repaints too: nothing shows differently, but whoever watches the rows learns that the
    // path is settled.
    for (int row = 0; row < rowCount(); ++row) {
        // The name check first spares a path join on every row of a long list.
        const QStringList& files = m_items.at(row).files;
        if (!files.isEmpty() && path.endsWith(files.first()) && file_path(row) == path) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {Qt::DecorationRole});
        }
    }
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_items.size())
        return {};
    const Item& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.prompt;
    case Qt::ToolTipRole:
        return tooltip_text(item);
    case Qt::DecorationRole:
        if (const std::optional<QPixmap> thumb = _thumbnail(index.row()))
            return *thumb;
        return {};
    case ItemRole:
        return QVariant::fromValue(item);
    case BadgeRole:
        if (m_preview)
            return {};
        return badge_text(item);
    default:
        return {};
    }
}

QueueDelegate::QueueDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize QueueDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), ROW_HEIGHT};
}

void QueueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QVariant held = index.data(ItemRole);
    if (!held.canConvert<Item>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const Item item = held.value<Item>();

    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();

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
        QRect target(QPoint(0, 0), pixmap.deviceIndependentSize().toSize());
        target.moveCenter(thumb_box.center());
        painter->drawPixmap(target.topLeft(), pixmap);
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(opt.palette.color(QPalette::Midlight));
        painter->drawRoundedRect(thumb_box, 4, 4);
    }

    int x = thumb_box.right() + 1 + GAP;

    QFont bold = opt.font;
    bold.setBold(true);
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

    const QRect prompt_box(x, inner.top(), std::max(prompt_right - x, 0), inner.height());
    painter->setPen(text_color);
    painter->drawText(
        prompt_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        metrics.elidedText(item.prompt, Qt::ElideRight, prompt_box.width(), Qt::TextSingleLine));

    painter->restore();
}

} // namespace orlinth
