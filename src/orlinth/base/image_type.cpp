/*
 * Recognises an image by its leading bytes and maps the type to its file extension and back, with
 * image_ext as the single source of spellings for both directions.
 */
#include "orlinth/base/image_type.h"

#include <array>

namespace orlinth {

namespace {

// The extension lookup walks this list, so a type left out of it is never found by its extension.
constexpr std::array<ImageType, 4> IMAGE_TYPES{ImageType::Png, ImageType::Jpeg, ImageType::Webp,
                                               ImageType::Gif};

} // namespace

std::optional<ImageType> sniff_image_type(QByteArrayView head) {
    if (head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n")))
        return ImageType::Png;
    if (head.startsWith(QByteArrayView("\xff\xd8\xff")))
        return ImageType::Jpeg;
    // Bytes 4 to 7 hold the RIFF size and are skipped; the length test must come first, since
    // sliced(8, 4) needs 12 bytes.
    if (head.size() >= 12 && head.startsWith(QByteArrayView("RIFF")) && head.sliced(8, 4) == "WEBP")
        return ImageType::Webp;
    // The two versions the format has: "GIF" alone could begin any text.
    if (head.startsWith(QByteArrayView("GIF87a")) || head.startsWith(QByteArrayView("GIF89a")))
        return ImageType::Gif;
    return std::nullopt;
}

QString image_ext(ImageType type) {
    switch (type) {
    case ImageType::Png:
        return QStringLiteral("png");
    case ImageType::Jpeg:
        return QStringLiteral("jpg");
    case ImageType::Webp:
        return QStringLiteral("webp");
    case ImageType::Gif:
        return QStringLiteral("gif");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ImageType> image_type_of_ext(QStringView ext) {
    // "JPG" gives Jpeg, but "jpeg" and an empty text match nothing.
    for (const ImageType type : IMAGE_TYPES)
        if (ext.compare(image_ext(type), Qt::CaseInsensitive) == 0)
            return type;
    return std::nullopt;
}

} // namespace orlinth
