#pragma once

// Picture files for tests, generated at known sizes and colours. Qt writes BMP, PNG, ICO and
// JPEG; GraphicsMagick writes GIF, PCX and TGA (in the right orientation); the WMF writer is
// our own. Every function here aborts the test run (qFatal) when it cannot make its file, so a
// test never runs on a missing fixture.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tavrin::fixtures {

// The twelve listed extensions in lower case, without the dot:
// cur ico bmp jfif jpe jpeg jpg gif pcx png tga wmf.
QStringList pictureExtensions();

// The kind a file name's extension names, lower case ("photo.JPG" -> "jpg").
QString kindOf(const QString &path);

// Encodes image as a file of kind (any of the twelve extensions but "wmf"; "jpg", "jpeg",
// "jpe" and "jfif" are all JPEG; "cur" is an ICO with the cursor type and a hot spot at 0,0).
// ICO and CUR hold at most 256 x 256 pixels. JPEG is written at quality 95, baseline, or
// progressive for "jpg-progressive"; "tga-rle" is a run-length compressed TGA; "bmp-magick" is
// GraphicsMagick's BMP, which takes the fewest bits its colours need (4 for 16 colours).
QByteArray encodePicture(const QImage &image, const QString &kind);

// A picture of one colour. For "wmf" it is a metafile whose only shape is a filled rectangle
// over the whole picture (at 96 units per inch, so one unit is one pixel).
QByteArray solidPictureBytes(const QString &kind, QSize size, const QColor &color);

// A two-frame animated GIF: the first frame of one colour, the second of another.
QByteArray animatedGifBytes(QSize size, const QColor &first, const QColor &second);

// An image split in four quadrants of the given colours, for orientation checks.
QImage quadrantImage(QSize size, const QColor &topLeft, const QColor &topRight,
                     const QColor &bottomLeft, const QColor &bottomRight);

// A metafile with a placeable header (96 units per inch): the back colour filling the
// picture, an ellipse of the ellipse colour in the middle half of each direction, and one
// line of text in the text colour near the top-left corner. Without the placeable header its
// extent is its window's (size, from the origin), in the renderer's own units; the back colour
// may cover only the window's top rows (the rest left blank, as a page's margin).
struct WmfScene
{
    QSize size {200, 100};
    QColor back = Qt::red;
    QColor ellipse = Qt::blue;
    QColor text = Qt::green;
    QString line = QStringLiteral("Hello");
    bool placeable = true;
    int backRows = -1; // the window's rows the back colour covers; -1: all
};
QByteArray wmfBytes(const WmfScene &scene);
// A metafile (96 units per inch) of thin black lines, one unit wide, spacing units apart
// across and down a white picture.
QByteArray wmfGridBytes(QSize size, int spacing);

// How an Exif orientation tag is written: its TIFF type (3 SHORT, 4 LONG, 9 SLONG) and the
// TIFF header's byte order ("II" little-endian, "MM" big-endian).
struct OrientationTag
{
    int type = 3;
    bool bigEndian = false;
};
// A JPEG of the stored image with an Exif orientation tag in an APP1 segment (the value as
// given, 1..8 or any other to see it refused).
QByteArray jpegWithOrientation(const QImage &stored, qint64 orientation,
                               OrientationTag tag = OrientationTag());

// Writing files. Each returns path. The kind defaults to path's extension, so
// writePicture(dir + "/a.jpg", ..., "png") makes a PNG named .jpg.
QString writeBytes(const QString &path, const QByteArray &data);
QString writePicture(const QString &path, QSize size, const QColor &color,
                     const QString &kind = QString());
QString writeImage(const QString &path, const QImage &image, const QString &kind = QString());
QString writeWmf(const QString &path, const WmfScene &scene = WmfScene());

// Bad files.
QString writeEmpty(const QString &path);
// The first keep bytes of a good solid picture of the kind (negative keep: all but -keep).
QString writeTruncated(const QString &path, QSize size, const QColor &color, qint64 keep,
                       const QString &kind = QString());
// A good picture's signature and header start followed by garbage.
QString writeCorrupt(const QString &path, QSize size, const QColor &color,
                     const QString &kind = QString());
QString makeFifo(const QString &path);
QString makeDanglingLink(const QString &path);

// True when the two colours differ by at most tolerance in each of red, green and blue.
bool sameColor(const QColor &a, const QColor &b, int tolerance = 0);

// Where got differs from want by more than tolerance in any channel, alpha included, as text
// for a test's message; empty when nowhere. With Ignored, the colour of a pixel clear in both
// is not compared (a clear pixel shows no colour).
enum class ClearColour { Compared, Ignored };
QString firstDifference(const QImage &got, const QImage &want, int tolerance,
                        ClearColour clear = ClearColour::Compared);

} // namespace tavrin::fixtures
