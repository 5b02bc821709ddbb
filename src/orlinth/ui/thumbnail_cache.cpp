#include "orlinth/ui/thumbnail_cache.h"

#include "orlinth/platform/crash_handler.h"

#include <QFile>
#include <QImageReader>
#include <QThread>

#include <algorithm>

namespace orlinth {

namespace {

// A PNG, JPEG or GIF whose end is missing, as a download or a copy that didn't finish leaves it. The
// decoders would show such a file half grey or half black, PNG's and JPEG's with a complaint in the log;
// it gets the placeholder instead.
bool cut_short(const QString& path, const QByteArray& format) {
    if (format != "png" && format != "jpeg" && format != "gif")
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    file.seek(std::max<qint64>(file.size() - 1024, 0));
    const QByteArray tail = file.read(1024);
    // A GIF's image data may hold any byte, but its trailer follows the terminator of the last block;
    // a file cut anywhere else ends with those two bytes only once in 65536 times.
    if (format == "gif")
        return !tail.endsWith(QByteArrayView("\0;", 2));
    // Inside a JPEG's image data every 0xff byte is followed by 0x00 or a restart marker, so the end
    // marker cannot turn up there by chance.
    return !tail.contains(format == "png" ? QByteArrayView("IEND") : QByteArrayView("\xff\xd9"));
}

// The size of the picture that decoding the file makes. Qt's GIF reader reports the first frame's size
// when the frame is far smaller than the logical screen in the header, yet decodes onto the whole screen,
// so a tiny frame on a huge screen would pass the pixel limit and then be made at the screen's size.
QSize decoded_size(QImageReader& reader, const QString& path) {
    const QSize reported = reader.size();
    if (reader.format() != "gif")
        return reported;
    QFile file(path);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(10) : QByteArray();
    if (head.size() < 10)
        return reported;
    const auto le16 = [&head](int at) {
        return int(quint8(head.at(at))) | int(quint8(head.at(at + 1))) << 8;
    };
    // A screen of no width or height is taken from the frame, as the decoder does.
    const int width = le16(6);
    const int height = le16(8);
    return QSize(width > 0 ? width : reported.width(), height > 0 ? height : reported.height());
}

} // namespace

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
    const QSize declared = decoded_size(reader, path);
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

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {
    // A picture as ChatGPT delivers it (a 1024 × 1024 PNG of about 1.5 MB) takes some 20 ms to decode, and
    // PNG has no cheaper way to a small size. Decoded while the view asks for a row, a screenful of new rows
    // froze the window for a third of a second, and each image saved during a run stalled the event loop
    // that carries the helper's replies. So the decodes run on this pool, at most two at a time, leaving a
    // core to the main thread where there are few.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 2));
}

ThumbnailCache::~ThumbnailCache() {
    // A load under way answers to this cache, so it is waited out (those not begun are dropped); answers
    // already queued are discarded with the cache's other pending events.
    m_pool.clear();
    m_pool.waitForDone();
}

std::optional<QPixmap> ThumbnailCache::thumbnail(const QString& path, qreal pixel_ratio) {
    const Key key(path, pixel_ratio);
    const auto cached = m_thumbs.constFind(key);
    if (cached != m_thumbs.constEnd())
        return *cached;
    if (!m_loading.contains(key)) {
        m_loading.insert(key);
        m_pool.start([this, generation = m_generation, key]() {
            native::prepare_thread(QThread::currentThread()->objectName().toUtf8().constData());
            const std::optional<QImage> image = load_thumbnail_image(key.first, THUMB, key.second);
            QMetaObject::invokeMethod(
                this, [this, generation, key, image]() { _answered(generation, key, image); },
                Qt::QueuedConnection);
        });
    }
    return std::nullopt;
}

bool ThumbnailCache::is_loading(const QString& path, qreal pixel_ratio) const {
    return m_loading.contains(Key(path, pixel_ratio));
}

void ThumbnailCache::clear() {
    m_pool.clear();
    ++m_generation;
    m_loading.clear();
    m_thumbs.clear();
}

void ThumbnailCache::_answered(quint64 generation, const Key& key, const std::optional<QImage>& image) {
    if (generation != m_generation)
        return;
    m_loading.remove(key);
    m_thumbs.insert(key, image ? std::optional<QPixmap>(QPixmap::fromImage(*image)) : std::nullopt);
    Q_EMIT loaded(key.first, key.second);
}

} // namespace orlinth
