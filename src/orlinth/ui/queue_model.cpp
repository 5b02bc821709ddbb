#include "orlinth/ui/queue_model.h"

#include "orlinth/batch/naming.h"
#include "orlinth/ui/thumbnail_cache.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <algorithm>
#include <utility>

namespace orlinth {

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

QueueModel::QueueModel(QObject* parent) : QAbstractListModel(parent), m_thumbnails(new ThumbnailCache(this)) {
    // The highest ratio of all screens: a thumbnail is then sharp on any of them, and merely drawn smaller
    // on the others, until the window says which screen it is on.
    if (qGuiApp)
        m_pixel_ratio = qGuiApp->devicePixelRatio();
    connect(m_thumbnails, &ThumbnailCache::loaded, this, &QueueModel::_thumbnail_loaded);
}

void QueueModel::_replace(QList<Item> items, std::optional<QString> folder, bool preview) {
    beginResetModel();
    m_items = std::move(items);
    m_folder = std::move(folder);
    m_preview = preview;
    // The loads still under way were asked for rows that are gone; their answers are dropped.
    m_thumbnails->clear();
    endResetModel();
}

void QueueModel::set_pixel_ratio(qreal ratio) {
    if (ratio <= 0 || qFuzzyCompare(ratio, m_pixel_ratio))
        return;
    m_pixel_ratio = ratio;
    // The old ratio's thumbnails would only be shown again back on the old screen; its loads not yet begun
    // would delay the new ones.
    m_thumbnails->clear();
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

void QueueModel::_thumbnail_loaded(const QString& path) {
    // An answer for another pixel ratio never comes: a new ratio clears the cache, which drops late answers.
    // A failed load repaints too: nothing shows differently, but whoever watches the rows learns that the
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
        if (const std::optional<QString> path = file_path(index.row()))
            if (const std::optional<QPixmap> thumb = m_thumbnails->thumbnail(*path, m_pixel_ratio))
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

} // namespace orlinth
