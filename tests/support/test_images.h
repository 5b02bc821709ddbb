#pragma once
// Pictures made for the thumbnail and row-painting tests: plain shapes whose thumbnails can be checked pixel
// by pixel, noise that makes a large file, JPEGs that claim another size than they hold, and GIFs, which
// Qt reads but cannot write.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

namespace orlinth::testing {

// The left half in one colour, the right half in another, so a thumbnail shows which way up it is.
QImage two_colour_image(int width, int height, QColor left, QColor right);
// Random pixels (the same each time), so the encoded file is large and a cut lands in its image data.
QImage noise(int width, int height);
// A progressive JPEG, the kind whose decoder holds the whole picture's coefficients however small the
// output.
QByteArray progressive_jpeg(const QImage& image);
// The JPEG with the size in its start-of-frame segment changed to width × height: a small file that claims
// a huge picture, as a crafted or damaged one does.
QByteArray with_declared_size(QByteArray jpeg, quint16 width, quint16 height);
// The frames as one GIF, each shown for a tenth of a second, on a screen of `screen` (the first frame's
// size when not given), which is the size the file declares. Up to 256 colours in all, exactly; a test that
// gives more stops at once.
QByteArray gif(const QList<QImage>& frames, QSize screen = {});
// Each of red, green and blue within `tolerance` of the other colour's, as a decoded or smoothed pixel is.
bool near(QColor a, QColor b, int tolerance);

} // namespace orlinth::testing
