// Qt's image I/O for BMP, GIF, PNG, ICO, CUR and JPEG, always from memory: fed from a file,
// Qt's JPEG reader hands libjpeg 4 KiB at a time, which keeps the scaled decode's fast path
// off; from a QBuffer a thumbnail decode costs little more than libjpeg's own 1/8 decode.

#include "decode.h"

#include "error.h"

#include <QBuffer>
#include <QImageReader>

namespace tavrin::decode {

namespace {

// The format is always given: left to guess, Qt's ICO reader claims some TGA files.
const char *qtFormat(Kind kind)
{
    switch (kind) {
    case Kind::Bmp:
        return "bmp";
    case Kind::Gif:
        return "gif";
    case Kind::Png:
        return "png";
    case Kind::Ico:
        return "ico";
    case Kind::Cur:
        return "cur";
    case Kind::Jpeg:
        return "jpeg";
    default:
        return nullptr;
    }
}

void checkComplete(const QByteArray &data, Kind kind)
{
    bool complete = true;
    if (kind == Kind::Jpeg)
        complete = jpegIsComplete(data);
    else if (kind == Kind::Bmp)
        complete = bmpIsComplete(data);
    else if (kind == Kind::Gif)
        complete = gifIsComplete(data);
    if (!complete)
        throw PlatformError(QStringLiteral("The %1 data is cut off").arg(kindName(kind)));
}

} // namespace

Picture decodeWithQt(const QByteArray &data, Kind kind, QSize fit)
{
    const char *format = qtFormat(kind);
    if (!format)
        throw PlatformError(QStringLiteral("No reader for %1").arg(kindName(kind)));
    checkComplete(data, kind);

    QBuffer buffer;
    buffer.setData(data); // shares the bytes, no copy
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Our own limit is checked from the header below; Qt's default (128 MB) would refuse the
    // large pictures the viewer is meant to show.
    reader.setAllocationLimit(int(kMaxDecodedBytes >> 20));
    if (!reader.canRead())
        throw PlatformError(QStringLiteral("Not a %1 picture").arg(kindName(kind)));

    // size() and setScaledSize() work in the stored orientation; the natural size is the one
    // shown, after the orientation tag is applied.
    const QSize stored = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    QSize natural = turned ? stored.transposed() : stored;
    if (natural.isValid()) {
        checkDecodedSize(natural);
        const QSize target = reducedSize(natural, fit);
        if (target != natural)
            reader.setScaledSize(turned ? target.transposed() : target);
    }

    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw PlatformError(QStringLiteral("Cannot decode the %1 picture: %2")
                                .arg(kindName(kind), reader.errorString()));
    if (!natural.isValid()) {
        // No size in the header: decoded at natural size, within Qt's allocation limit.
        natural = image.size();
        checkDecodedSize(natural);
        const QSize target = reducedSize(natural, fit);
        if (target != natural)
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return Picture(image, natural);
}

} // namespace tavrin::decode
