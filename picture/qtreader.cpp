// Qt's image I/O for BMP, GIF, PNG, ICO, CUR and JPEG, always from memory: fed from a file,
// Qt's JPEG reader hands libjpeg 4 KiB at a time, which keeps the scaled decode's fast path
// off; from a QBuffer a thumbnail decode costs little more than libjpeg's own 1/8 decode.

#include "decode.h"

#include "platform/error.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <optional>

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

// Bytes per pixel of the image Qt's reader makes; at least those of the 32-bit image that
// drawing and scaling convert it to.
qint64 pixelBytes(QImage::Format format)
{
    if (format == QImage::Format_Invalid)
        return 8; // not told: the widest format Qt's readers give these kinds
    return std::max<qint64>(4, QImage::toPixelFormat(format).bitsPerPixel() / 8);
}

qint64 pixels(QSize s)
{
    return qint64(std::max(0, s.width())) * std::max(0, s.height());
}

// The peak of one decode: the image Qt decodes into, the copy that a rotation or the final
// reduction makes, and for a JPEG what libjpeg keeps besides.
qint64 decodeCost(Kind kind, QSize stored, QSize target, QSize scaledStored, QImage::Format format,
                  bool transformed, bool readerReduces, const JpegInfo &jpeg)
{
    qint64 decoded = pixels(stored);
    if (kind == Kind::Jpeg && scaledStored != stored) {
        // libjpeg reduces while decoding (by 2 where Qt's reader, for a file ours does not
        // read, would take 3/8 to 5/8; by 1 where it would take more); the rest is scaled.
        const int r = jpegReduction(stored, scaledStored);
        decoded = qint64((stored.width() + r - 1) / r) * ((stored.height() + r - 1) / r);
    }
    qint64 cost = decoded * pixelBytes(format) + pixels(target) * 4;
    // What Qt's reader does not reduce itself is decoded whole and then reduced by us.
    if (!readerReduces && target != stored)
        cost += reductionBytes(stored, target, format);
    if (transformed)
        cost += pixels(target) * 4;
    if (kind == Kind::Jpeg)
        cost += jpeg.coefficientBytes;
    return cost;
}

} // namespace

Picture decodeWithQt(const QByteArray &data, Kind kind, QSize fit, bool dcScansOnly)
{
    const char *format = qtFormat(kind);
    if (!format)
        throw PlatformError(QStringLiteral("No reader for %1").arg(kindName(kind)));
    if (kind == Kind::Bmp) {
        const QByteArray known = bmpWithKnownHeader(data);
        if (known.size() != data.size()) {
            // The copy is held besides the file's bytes while it is decoded.
            const BudgetHold copy(known.size());
            return decodeWithQt(known, kind, fit, dcScansOnly);
        }
    }
    if (kind == Kind::Png && pngNeedsOwnReader(data))
        return decodePngWithTransparentColour(data, fit);
    JpegInfo jpeg;
    GifInfo gif;
    bool complete = true;
    if (kind == Kind::Jpeg) {
        jpeg = jpegInfo(data);
        complete = jpeg.complete;
    } else if (kind == Kind::Bmp) {
        complete = bmpIsComplete(data);
    } else if (kind == Kind::Gif) {
        gif = gifInfo(data);
        complete = gif.complete;
    }
    if (!complete)
        throw PlatformError(QStringLiteral("The %1 data is cut off").arg(kindName(kind)));
    if (kind == Kind::Bmp) {
        if (std::optional<Picture> p = bmpForBox(data, fit))
            return *std::move(p);
    }

    QBuffer buffer;
    buffer.setData(data); // shares the bytes, no copy
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Our own estimate is checked from the header below; Qt's own limit stays as a second
    // guard for what the header does not tell (its default, 128 MB, would refuse the large
    // pictures the viewer is meant to show).
    const qint64 limit = decodeLimit(fit);
    reader.setAllocationLimit(int(limit >> 20));
    if (!reader.canRead())
        throw PlatformError(QStringLiteral("Not a %1 picture").arg(kindName(kind)));

    // size() and setScaledSize() work in the stored orientation; the natural size is the one
    // shown, after the orientation tag is applied.
    QSize stored = reader.size();
    // Qt's GIF reader enlarges the picture to a first image that reaches past the screen.
    if (kind == Kind::Gif && stored.isValid())
        stored = stored.expandedTo(gif.size);
    // A JPEG's decode turns the picture itself, by its orientation tag of any integer type.
    const QImageIOHandler::Transformations transformation =
        kind == Kind::Jpeg ? jpegTransformation(reader, data) : reader.transformation();
    const bool turned = transformation & QImageIOHandler::TransformationRotate90;
    QSize natural = turned ? stored.transposed() : stored;
    // A JPEG's frame header is what libjpeg allocates for; Qt reads the same field.
    if (kind == Kind::Jpeg && jpeg.size.isValid() && jpeg.size != stored)
        throw PlatformError(QStringLiteral("The JPEG frame headers disagree"));

    // libjpeg reduces while it decodes. Qt's PNG reader reduces an opaque 8-bit RGB picture
    // row by row as it decodes, never holding it whole, and averages it right; every other
    // reader decodes whole and then scales, an indexed picture unsmoothed and one with alpha
    // without premultiplying (colours bleed from transparent pixels), so those are decoded
    // whole and reduced below.
    const bool readerReduces =
        kind == Kind::Jpeg || (kind == Kind::Png && reader.imageFormat() == QImage::Format_RGB32);
    std::optional<BudgetHold> hold;
    if (natural.isValid()) {
        const QSize target = reducedSize(natural, fit);
        const QSize scaledStored = turned ? target.transposed() : target;
        const qint64 cost =
            decodeCost(kind, stored, target, scaledStored, reader.imageFormat(),
                       transformation != QImageIOHandler::TransformationNone, readerReduces, jpeg);
        checkCost(natural, cost, fit);
        const bool eighth = kind == Kind::Jpeg && jpeg.progressive && target != natural
            && stored.width() >= 8 * scaledStored.width()
            && stored.height() >= 8 * scaledStored.height();
        if (eighth) {
            // Reduced by 8 (libjpeg's smallest scale, which Qt takes from a factor of 8 on), a
            // progressive JPEG needs only its DC scans; libjpeg would hold the coefficients of
            // the whole picture for them.
            const BudgetHold dcHold(cost - jpeg.coefficientBytes + jpegDcBytes(stored));
            QImage image = jpegEighthFromDc(data);
            if (!image.isNull()) {
                image = image.scaled(scaledStored, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                convertToSrgb(image, jpegColourTag(data));
                return Picture(applyOrientation(std::move(image), transformation), natural);
            }
        }
        if (dcScansOnly)
            return Picture(); // the rest needs the scans that were left out
        hold.emplace(cost);
        if (kind == Kind::Jpeg) {
            // A print file's CMYK, through its profile: Qt's reader would mix its inks by a
            // formula that knows no paper or press.
            if (const QByteArray cmyk = jpegCmykProfile(data); !cmyk.isEmpty()) {
                QImage image = jpegDecodeCmyk(
                    data, target != natural ? jpegReduction(stored, scaledStored) : 1);
                if (!image.isNull() && convertCmykToSrgb(image, cmyk)) {
                    if (image.size() != scaledStored)
                        image = image.scaled(scaledStored, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
                    return Picture(applyOrientation(std::move(image), transformation), natural);
                }
            }
        }
        if (kind == Kind::Jpeg && target != natural && jpegReduction(stored, scaledStored) < 8) {
            // Reduced by less than 8: decoded at the power of two that leaves at least twice
            // the target, then reduced once, smoothly. Qt's reader would take the scale of
            // M/8 just above the target and scale that by a few per cent, every pixel
            // resampled twice (blurred, the colour smeared).
            QImage image = jpegDecodeReduced(data, jpegReduction(stored, scaledStored));
            if (!image.isNull()) {
                image = image.scaled(scaledStored, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                convertToSrgb(image, jpegColourTag(data));
                return Picture(applyOrientation(std::move(image), transformation), natural);
            }
        }
        if (readerReduces && target != natural) {
            reader.setScaledSize(scaledStored);
            // The same 1/8 decode for a file the DC reading above left alone: libjpeg is given
            // only the scans it uses, for the same pixels at a fraction of the work. The
            // header read so far is the same in both.
            if (eighth) {
                const QByteArray scans = jpegScansForEighth(data);
                if (!scans.isEmpty()) {
                    buffer.close();
                    buffer.setData(scans);
                    buffer.open(QIODevice::ReadOnly);
                    reader.setDevice(&buffer);
                }
            }
        }
    } else {
        if (dcScansOnly)
            return Picture();
        // No size in the header: whatever Qt's own limit lets through.
        hold.emplace(limit);
    }

    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // Qt's readers say no more than that they failed. Memory that ran out is told from a
        // file that cannot be decoded by asking for the memory the picture needed, now: a
        // failure for memory may pass, and must not be remembered as the file's.
        const QSize needed = natural.isValid() ? natural : QSize(1, 1);
        const bool memory = QImage(needed, QImage::Format_ARGB32).isNull();
        throw PlatformError(QStringLiteral("Cannot decode the %1 picture: %2")
                                .arg(kindName(kind), reader.errorString()),
                            memory ? ENOMEM : 0);
    }
    // Converted once the pixels are final (after any reduction). A JPEG's profile is read by our
    // own code, which puts its segments together by their numbers, as the other JPEG paths do.
    // A PNG profile Qt cannot read leaves its picture untagged, and Qt converts no grey picture
    // by the grey profile it reads: either is read here for Little CMS.
    ColourTag tagged = kind == Kind::Jpeg ? jpegColourTag(data) : ColourTag(image.colorSpace());
    if (kind == Kind::Png
        && (!tagged.space.isValid()
            || image.pixelFormat().colorModel() == QPixelFormat::Grayscale)) {
        const QByteArray profile = pngIccProfile(data);
        if (!profile.isEmpty() || !tagged.space.isValid())
            tagged = iccColourTag(profile);
    }
    if (kind == Kind::Jpeg)
        image = applyOrientation(std::move(image), transformation);
    if (kind == Kind::Bmp)
        widenBmpFields(data, image);
    const bool whole = !readerReduces && image.size() == natural;
    if (!natural.isValid() || (image.size() != reducedSize(natural, fit) && !whole)) {
        // The header did not tell the size the reader decoded: the picture itself does.
        natural = image.size();
        const bool reduced = !fit.isEmpty() && !readerReduces;
        checkCost(natural,
                  pixels(natural) * 4
                      + (reduced
                             ? reductionBytes(natural, reducedSize(natural, fit), image.format())
                             : 0),
                  fit);
    }
    // A JPEG's thumbnail is what Qt's reader makes of libjpeg's reduced decode (8-bit grey
    // for a grey one), the same whichever way the file was read.
    if (!fit.isEmpty()) {
        const QSize target = reducedSize(natural, fit);
        if (kind != Kind::Jpeg)
            image = reduceForBox(std::move(image), target);
        else if (image.size() != target)
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.isNull())
            throw PlatformError(
                QStringLiteral("Out of memory for the %1 thumbnail").arg(kindName(kind)), ENOMEM);
    }
    convertToSrgb(image, tagged);
    return Picture(image, natural);
}

Picture decodeDcScansForBox(const QByteArray &data, QSize fit)
{
    if (fit.isEmpty())
        return Picture();
    return decodeWithQt(data, Kind::Jpeg, fit, true);
}

} // namespace tavrin::decode
