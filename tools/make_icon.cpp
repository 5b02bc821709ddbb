// Draws the program's icon, a framed picture, a sun over two hills, on a violet rounded square, in the two
// forms the project ships. Each size is drawn at its own size rather than scaled down, so the small ones
// stay sharp; the smallest leave out the sun.
// - A Windows icon file with the sizes Windows asks for (16, 24, 32, 48 and 256 pixels). The sizes below
//   256 are stored as 32-bit bitmaps with their transparency mask, which every Windows reads; 256 as PNG,
//   which Windows takes at that size.
// - The Chrome helper's toolbar and extension-page icons, one PNG for each size Chrome asks for (16, 32,
//   48 and 128 pixels), named by their size: 16.png and so on.
// Usage: make_icon <output.ico>
//        make_icon --png <folder>
// (the build's "icon" target remakes assets/icon.ico and extension/icons/)
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int ICO_SIZES[] = {16, 24, 32, 48, 256};
constexpr int PNG_SIZES[] = {16, 32, 48, 128};

QImage draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    // The rounded square.
    QLinearGradient background(0, 0, s, s);
    background.setColorAt(0, QColor(0x4f, 0x46, 0xe5));
    background.setColorAt(1, QColor(0x7c, 0x3a, 0xed));
    const qreal margin = s / 32;
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(margin, margin, s - 2 * margin, s - 2 * margin), s * 0.2, s * 0.2);

    // The picture: a white card with the scene cut into it.
    const QRectF card(s * 0.19, s * 0.22, s * 0.62, s * 0.56);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card, s * 0.06, s * 0.06);
    const QRectF scene = card.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06);
    painter.setBrush(QColor(0xe0, 0xe7, 0xff));
    painter.drawRect(scene);

    QPainterPath hills;
    hills.moveTo(scene.left(), scene.bottom());
    hills.lineTo(scene.left() + scene.width() * 0.38, scene.top() + scene.height() * 0.35);
    hills.lineTo(scene.left() + scene.width() * 0.62, scene.top() + scene.height() * 0.70);
    hills.lineTo(scene.left() + scene.width() * 0.76, scene.top() + scene.height() * 0.52);
    hills.lineTo(scene.right(), scene.bottom());
    hills.closeSubpath();
    painter.setBrush(QColor(0x6d, 0x28, 0xd9));
    painter.drawPath(hills);

    if (size >= 32) {
        painter.setBrush(QColor(0xf5, 0x9e, 0x0b));
        const qreal radius = scene.width() * 0.11;
        painter.drawEllipse(
            QPointF(scene.right() - scene.width() * 0.22, scene.top() + scene.height() * 0.28), radius,
            radius);
    }
    painter.end();
    return image;
}

void put16(QByteArray& out, quint16 value) {
    const quint16 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), 2);
}

void put32(QByteArray& out, quint32 value) {
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), 4);
}

// A device-independent bitmap as icons hold it: the header counts the colour rows and the mask's rows
// together, the rows run bottom-up, and a 1-bit mask follows (all zero: the alpha channel decides).
QByteArray bitmap_entry(const QImage& image) {
    const int size = image.width();
    const int mask_row = ((size + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<quint32>(size));
    put32(out, static_cast<quint32>(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0); // no compression
    put32(out, static_cast<quint32>(size * size * 4 + mask_row * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = line[x]; // not premultiplied: Format_ARGB32
            out.append(static_cast<char>(qBlue(pixel)));
            out.append(static_cast<char>(qGreen(pixel)));
            out.append(static_cast<char>(qRed(pixel)));
            out.append(static_cast<char>(qAlpha(pixel)));
        }
    }
    out.append(QByteArray(mask_row * size, '\0'));
    return out;
}

QByteArray png_entry(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

int write_ico(const char* path) {
    std::vector<QByteArray> entries;
    for (const int size : ICO_SIZES) {
        const QImage image = draw(size);
        entries.push_back(size >= 256 ? png_entry(image) : bitmap_entry(image));
    }

    QByteArray file;
    put16(file, 0);
    put16(file, 1); // an icon, not a cursor
    put16(file, static_cast<quint16>(entries.size()));
    quint32 offset = static_cast<quint32>(6 + 16 * entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const int size = ICO_SIZES[index];
        file.append(static_cast<char>(size >= 256 ? 0 : size)); // 0 stands for 256
        file.append(static_cast<char>(size >= 256 ? 0 : size));
        file.append('\0'); // no palette
        file.append('\0');
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<quint32>(entries[index].size()));
        put32(file, offset);
        offset += static_cast<quint32>(entries[index].size());
    }
    for (const QByteArray& entry : entries)
        file.append(entry);

    QFile output(QString::fromLocal8Bit(path));
    if (!output.open(QIODevice::WriteOnly) || output.write(file) != file.size()) {
        std::fprintf(stderr, "make_icon: couldn't write %s\n", path);
        return 1;
    }
    return 0;
}

int write_pngs(const char* folder) {
    const QDir dir(QString::fromLocal8Bit(folder));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "make_icon: couldn't make the folder %s\n", folder);
        return 1;
    }
    for (const int size : PNG_SIZES) {
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(size));
        QFile output(path);
        if (!output.open(QIODevice::WriteOnly) || !draw(size).save(&output, "PNG")) {
            std::fprintf(stderr, "make_icon: couldn't write %s\n",
                         qPrintable(QDir::toNativeSeparators(path)));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--png") != 0)
        return write_ico(argv[1]);
    if (argc == 3 && std::strcmp(argv[1], "--png") == 0)
        return write_pngs(argv[2]);
    std::fprintf(stderr, "usage: make_icon <output.ico>\n       make_icon --png <folder>\n");
    return 2;
}
