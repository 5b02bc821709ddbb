#pragma once
// Thumbnails of the saved images: each file read straight at the small size the queue list shows it at, on
// a pool of threads so that neither a screenful of new rows nor an image saved during a run stalls the
// main thread, and kept until the cache is told to forget. It knows files, not rows: whoever shows the
// thumbnails asks for one by file and device pixel ratio, and hears through `loaded` when it is in.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <optional>
#include <utility>

namespace orlinth {

inline constexpr int THUMB = 40; // side of the square box a thumbnail is made to fit

// The most pixels an image may declare and still be decoded for a thumbnail: far beyond any picture that
// ChatGPT makes, and far below the gigabytes a 1.5 MB file can claim to need.
inline constexpr qint64 MAX_THUMBNAIL_PIXELS = 64'000'000;

// The image at `path` read straight at the size that fits a size × size box, in device pixels for
// `pixel_ratio` (a 40-pixel box is 60 pixels wide at 150 %), upright as its EXIF data says; none when the
// file cannot be read as an image or declares more than MAX_THUMBNAIL_PIXELS (or no size at all).
std::optional<QPixmap> load_thumbnail(const QString& path, int size = THUMB, qreal pixel_ratio = 1.0);
// The same as an image, which unlike a pixmap may be made on any thread.
std::optional<QImage> load_thumbnail_image(const QString& path, int size = THUMB, qreal pixel_ratio = 1.0);

// Lives on the main thread (its pixmaps can only be made there). A failed load is remembered like a good
// one, so a file that isn't a picture is read once, not at every paint; and a file is read once per ratio
// until `clear`, so a file replaced on disk shows its old thumbnail until then.
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailCache(QObject* parent = nullptr);
    // Waits for the loads already under way (each at most one image); their answers are dropped.
    ~ThumbnailCache() override;

    // The file's THUMB-sized thumbnail for this ratio once its load has answered; none while it loads and
    // when the file gave none. The first ask begins the load; asking again before `clear` only looks.
    std::optional<QPixmap> thumbnail(const QString& path, qreal pixel_ratio);
    // Whether the file's load for this ratio has begun and not yet answered.
    bool is_loading(const QString& path, qreal pixel_ratio) const;
    // Forgets every thumbnail and every load under way: those not begun are dropped, the answers of those
    // that have begun are ignored, and the next ask reads the file afresh.
    void clear();

Q_SIGNALS:
    // A load has answered, with a thumbnail or without one; `thumbnail` now gives its result.
    void loaded(const QString& path, qreal pixel_ratio);

private:
    using Key = std::pair<QString, qreal>;

    // A load's answer, back on the cache's thread: kept and announced, unless `clear` came since it began.
    void _answered(quint64 generation, const Key& key, const std::optional<QImage>& image);

    QHash<Key, std::optional<QPixmap>> m_thumbs;
    QSet<Key> m_loading;
    quint64 m_generation = 0; // counts the clears, so a late answer can be told
    QThreadPool m_pool;       // the loaders
};

// Private to this module; declared here for its tests.
namespace detail {

// Whether an image that declares this size is decoded for a thumbnail: a size it declares, of at most
// MAX_THUMBNAIL_PIXELS pixels.
bool _thumbnail_allowed(const QSize& declared);

} // namespace detail

} // namespace orlinth
