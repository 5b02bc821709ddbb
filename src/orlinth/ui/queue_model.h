#pragma once
// The queue list of the main window: one row per prompt, first as a numbered preview of what is being
// pasted, then as the items of a batch folder following each item's status. The model keeps its own copies
// of the items; the rows' thumbnails come from a ThumbnailCache of its own.
//
// The model, not the painter, asks for the thumbnails: a row's picture is then part of what the model says
// about the row (DecorationRole), any view shows it, and the model alone knows which rows show a file when
// its thumbnail comes in. Asking may begin a load, which `data` does from a const function: the cache is a
// separate object the model points to, as QFileSystemModel's file-information gatherer is, so the rows stay
// untouched and nothing of the model itself is mutable.

#include "orlinth/batch/batch.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orlinth {

class ThumbnailCache;

inline constexpr int ItemRole = Qt::UserRole + 1;  // the row's whole Item
inline constexpr int BadgeRole = Qt::UserRole + 2; // the row's badge text; no value in a preview

// The status label; for a failed item with a note, "{label} · {note}" with the note's first letter lowered.
QString badge_text(const Item& item);
// Rich text: the whole prompt, then the note under "ChatGPT said" (no image) or "Note"; both escaped.
QString tooltip_text(const Item& item);

class QueueModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit QueueModel(QObject* parent = nullptr);

    // Each of these replaces the whole row set (a model reset) and empties the thumbnail cache.
    void set_preview(const QStringList& prompts, int first_number);
    void set_items(const QString& folder, const QList<Item>& items);
    void clear();
    // Replaces the first row with the item's number (one row's dataChanged) or appends it as a new row.
    void update_item(const Item& item);

    QList<Item> items() const;
    // The folder joined with the row's first file; none in a preview, out of range, without files, or when
    // that name is not a plain image name of the folder (is_safe_image_name).
    std::optional<QString> file_path(int row) const;
    std::optional<QString> folder() const { return m_folder; }
    bool is_preview() const { return m_preview; }
    // The device pixels per pixel that thumbnails are decoded for; the screens' highest ratio unless set.
    // A new ratio drops the thumbnails decoded for the old one.
    void set_pixel_ratio(qreal ratio);
    qreal pixel_ratio() const { return m_pixel_ratio; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // A row's DecorationRole is its thumbnail once the cache has it; the first ask begins the file's load
    // and the row is repainted (DecorationRole alone) when the load answers, a failed load included.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void _replace(QList<Item> items, std::optional<QString> folder, bool preview);
    // A thumbnail came in: the rows that show that file at the model's ratio are repainted.
    void _thumbnail_loaded(const QString& path);

    QList<Item> m_items;
    std::optional<QString> m_folder;
    bool m_preview = false;
    qreal m_pixel_ratio = 1.0;
    ThumbnailCache* const m_thumbnails; // a child of the model
};

// Private to this module; declared here for its tests.
namespace detail {

// Lowers the first letter when the first word is an ordinary capitalised word ("Took" but not "ChatGPT",
// "PNG" or "A"), so a note reads on after the badge's " · ".
QString _lower_first(const QString& text);

} // namespace detail

} // namespace orlinth
