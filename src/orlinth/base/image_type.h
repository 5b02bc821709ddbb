#pragma once
// The four kinds of image the program keeps, told apart by their first bytes. An image's type is sniffed
// once, where its bytes come in; from there on it travels as the extension of the file that holds them.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace orlinth {

enum class ImageType { Png, Jpeg, Webp, Gif };

// The type from a file's first bytes (16 are enough), or nothing for anything else.
std::optional<ImageType> sniff_image_type(QByteArrayView head);

// "png", "jpg", "webp" or "gif": the extension the program gives a file of the type.
QString image_ext(ImageType type);

// The type whose extension `ext` is, in any case; nothing for any other extension.
std::optional<ImageType> image_type_of_ext(QStringView ext);

} // namespace orlinth
