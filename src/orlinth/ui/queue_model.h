#pragma once
// The queue list of the main window: one painted row per prompt, first as a numbered preview of what is
// being pasted, then as the items of a batch folder following each item's status. The model keeps its own
// copies of the items and a thumbnail cache that decodes every image file at most once between two resets,
// off the main thread.

#include "orlinth/batch/batch.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include <optional>

namespace orlinth {

inline constexpr int THUMB = 40;         // side of the square thumbnail box
inline constexpr int ROW_HEIGHT = 48;    // every row is this high
inline constexpr int PADDING = 6;        // inset of a row's content on the left and the right
inline constexpr int GAP = 10;           // between thumbnail, number column, prompt and badge
inline constexpr int BADGE_PADDING = 8;  // between the badge's text and each end of the pill
inline constexpr qreal BADGE_RING = 1.5; // the ring around a selected row's badge

inline constexpr int ItemRole = Qt::UserRole + 1;  // the row's whole Item
inline constexpr int BadgeRole = Qt::UserRole + 2; // the row's badge text; no value in a preview

// The badge's fill by item status; the badge text is always white.
inline const QMap<ItemStatus, QColor> BADGE_COLORS{
    {ItemStatus::Waiting, QColor(0x6b7280)}, {ItemStatus::Generating, QColor(0x2563eb)},
    {ItemStatus::Saved, QColor(0x15803d)},   {ItemStatus::NoImage, QColor(0xb45309)},
    {ItemStatus::Failed, QColor(0xb91c1c)},
};

// The status label; for a failed item with a note, "{label} · {note}" with the note's first letter lowered.
QString badge_text(const Item& item);
// Rich text: the whole prompt, then the note under "ChatGPT said" (no image) or "Note"; both escaped.
QString tooltip_text(const Item& item);
// The most pixels an image may declare and still be decoded for a thumbnail: far beyond any picture that
// ChatGPT makes, and far below the gigabytes a 1.5 MB file can claim to need.
inline constexpr qint64 MAX_THUMBNAIL_PIXELS = 64'000'000;

// The image at `path` read straight at the size that fits a size × size box, in device pixels for
// `pixel_ratio` (a 40-pixel box is 60 pixels wide at 150 %), upright as its EXIF data says; none when the
// file cannot be read as an image or declares more than MAX_THUMBNAIL_PIXELS (or no size at all).
std::optional<QPixmap> load_thumbnail(const QString& path, int size = THUMB, qreal pixel_ratio = 1.0);
// The same as an image, which unlike a pixmap may be made on any thread.
std::optional<QImage> load_thumbnail_image(const QString& path, int size = THUMB, qreal pixel_ratio = 1.0);

class QueueModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit QueueModel(QObject* parent = nullptr);
    // Waits for the decodes already under way (each at most one image); their answers are dropped.
    ~QueueModel() override;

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
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void _replace(QList<Item> items, std::optional<QString> folder, bool preview);
    // Forgets every thumbnail and every decode under way, as a new row set or a new pixel ratio needs.
    void _forget_thumbnails();
    // The row's thumbnail from the cache. On first sight of a path its decode begins on the model's pool
    // and the row has none until the answer is in; a failed decode is remembered like a good one.
    std::optional<QPixmap> _thumbnail(int row) const;
    // A decode's answer, back on the model's thread: kept, and the rows showing that path repainted,
    // unless the row set has been replaced since the decode began.
    void _thumbnail_read(quint64 generation, const QString& path, const std::optional<QImage>& image);

    QList<Item> m_items;
    std::optional<QString> m_folder;
    bool m_preview = false;
    mutable QHash<QString, std::optional<QPixmap>> m_thumbs;
    mutable QSet<QString> m_pending; // paths whose decode has begun and not yet answered
    quint64 m_generation = 0;        // counts the thumbnails' resets, so a late answer can be told
    qreal m_pixel_ratio = 1.0;
    mutable QThreadPool m_pool; // the thumbnail decoders
};

// Paints a row by hand: thumbnail or grey square, bold zero-padded number, the prompt on one line, and a
// coloured pill badge at the right. It holds no state of its own.
class QueueDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit QueueDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Private to this module; declared here for its tests.
namespace detail {

// Lowers the first letter when the first word is an ordinary capitalised word ("Took" but not "ChatGPT",
// "PNG" or "A"), so a note reads on after the badge's " · ".
QString _lower_first(const QString& text);

// Whether an image that declares this size is decoded for a thumbnail: a size it declares, of at most
// MAX_THUMBNAIL_PIXELS pixels.
bool _thumbnail_allowed(const QSize& declared);

} // namespace detail

} // namespace orlinth
