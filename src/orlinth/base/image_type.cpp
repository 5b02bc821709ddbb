/*
 * Recognises an image by its leading signature bytes and converts between types and file
 * extensions; the reverse lookup compares against what the forward one returns for each type in
 * the table.
 */
#include "orlinth/base/image_type.h"

#include <array>

namespace orlinth {

namespace {

constexpr std::array<ImageType, 3> IMAGE_TYPES{ImageType::Png, ImageType::Jpeg, ImageType::Webp};

} // namespace

std::optional<ImageType> sniff_image_type(QByteArrayView head) {
    if (head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n")))
        return ImageType::Png;
    if (head.startsWith(QByteArrayView("\xff\xd8\xff")))
        return ImageType::Jpeg;
    // The size test comes first because sliced(8, 4) needs twelve bytes; bytes 4 to 7 hold the
    // RIFF length, so they are skipped.
    if (head.size() >= 12 && head.startsWith(QByteArrayView("RIFF")) && head.sliced(8, 4) == "WEBP")
        return ImageType::Webp;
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
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ImageType> image_type_of_ext(QStringView ext) {
    // "JPG" gives Jpeg, while "jpeg" matches no entry.
    for (const ImageType type : IMAGE_TYPES)
        if (ext.compare(image_ext(type), Qt::CaseInsensitive) == 0)
            return type;
    return std::nullopt;
}

} // namespace orlinth
