// 16-bit RGB PNGs with a transparent colour, decoded with libpng's own transformations.
//
// Qt's PNG reader gets these wrong: colours shifted by a byte and transparency from the wrong
// samples. libpng's tRNS expansion compares each pixel with the transparent colour at its full
// 16 bits, so only that exact colour becomes clear; the picture stays at 16 bits a channel, as
// Qt gives every other 16-bit PNG.

#include "decode.h"

#include "platform/error.h"

#include <QPointF>
#include <QtEndian>

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace tavrin::decode {

namespace {

struct Source
{
    const uchar *data;
    size_t size;
    size_t pos;
    char message[160];
};

void readBytes(png_structp png, png_bytep out, size_t count)
{
    auto *s = static_cast<Source *>(png_get_io_ptr(png));
    if (count > s->size - s->pos)
        png_error(png, "The PNG data is cut off");
    std::memcpy(out, s->data + s->pos, count);
    s->pos += count;
}

void fail(png_structp png, png_const_charp message)
{
    auto *s = static_cast<Source *>(png_get_error_ptr(png));
    std::strncpy(s->message, message, sizeof s->message - 1);
    s->message[sizeof s->message - 1] = '\0';
    std::longjmp(png_jmpbuf(png), 1);
}

void warn(png_structp, png_const_charp) { }

// The two steps that call into libpng, which reports errors by a long jump back here: nothing
// in them has a destructor to skip.
bool readHeader(png_structp png, png_infop info, png_uint_32 *width, png_uint_32 *height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, width, height, &depth, &colour, nullptr, nullptr, nullptr);
    if (depth != 16 || colour != PNG_COLOR_TYPE_RGB || !png_get_valid(png, info, PNG_INFO_tRNS))
        png_error(png, "Not a 16-bit RGB PNG with a transparent colour");
    png_set_tRNS_to_alpha(png);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_swap(png); // QImage holds 16-bit samples in the machine's order
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(*width) * 8)
        png_error(png, "Unexpected row layout");
    return true;
}

bool readPixels(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info); // the rest of the file, through its end chunk
    return true;
}

// The colour space the PNG's chunks give, read as Qt's reader reads them: sRGB first, then an
// ICC profile, then gAMA (with cHRM's primaries where present, else sRGB's).
ColourTag colourSpace(png_structp png, png_infop info)
{
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return QColorSpace(QColorSpace::SRgb);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
        return iccColourTag(QByteArray(reinterpret_cast<const char *>(profile), qsizetype(length)));
    double gamma = 0;
    if (!png_get_gAMA(png, info, &gamma) || !(gamma > 0))
        return {};
    double wx, wy, rx, ry, gx, gy, bx, by;
    if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by))
        return QColorSpace(QPointF(wx, wy), QPointF(rx, ry), QPointF(gx, gy), QPointF(bx, by),
                           QColorSpace::TransferFunction::Gamma, float(1 / gamma));
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma,
                       float(1 / gamma));
}

struct Reader
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

} // namespace

bool pngNeedsOwnReader(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    // The header chunk first, then the chunks before the first pixel data.
    if (n < 33 || std::memcmp(p + 12, "IHDR", 4) != 0 || p[24] != 16 || p[25] != 2)
        return false;
    qsizetype pos = 8;
    while (pos + 8 <= n) {
        const quint32 length = qFromBigEndian<quint32>(p + pos);
        const uchar *type = p + pos + 4;
        if (std::memcmp(type, "tRNS", 4) == 0)
            return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (length > quint32(n))
            return false;
        pos += 12 + qsizetype(length);
    }
    return false;
}

Picture decodePngWithTransparentColour(const QByteArray &data, QSize fit)
{
    Source source {reinterpret_cast<const uchar *>(data.constData()), size_t(data.size()), 0, {}};
    Reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, fail, warn);
    if (!r.png)
        throw PlatformError(QStringLiteral("Out of memory"), ENOMEM);
    r.info = png_create_info_struct(r.png);
    if (!r.info)
        throw PlatformError(QStringLiteral("Out of memory"), ENOMEM);
    png_set_read_fn(r.png, &source, readBytes);
    // The sizes are checked against our own limits below, before the pixels are allocated.
    png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_uint_32 width = 0, height = 0;
    if (!readHeader(r.png, r.info, &width, &height))
        throw PlatformError(QStringLiteral("Cannot decode the PNG picture: %1")
                                .arg(QString::fromUtf8(source.message)));
    if (width > 0x7FFFFFFF / 8 || height > 0x7FFFFFFF)
        throw PlatformError(QStringLiteral("The picture is too large"));
    const QSize natural {int(width), int(height)};
    const QSize target = reducedSize(natural, fit);
    // The 16-bit picture, its row pointers and what its reduction holds.
    const qint64 pixels = qint64(width) * height;
    const qint64 cost = pixels * 8 + qint64(height) * qint64(sizeof(png_bytep))
        + (!fit.isEmpty() ? reductionBytes(natural, target, QImage::Format_RGBA64) : 0);
    checkCost(natural, cost, fit);
    const BudgetHold hold(cost);

    QImage image(natural, QImage::Format_RGBA64);
    if (image.isNull())
        throw PlatformError(
            QStringLiteral("Out of memory for a %1 x %2 picture").arg(width).arg(height), ENOMEM);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.scanLine(int(y));
    if (!readPixels(r.png, r.info, rows.data()))
        throw PlatformError(QStringLiteral("Cannot decode the PNG picture: %1")
                                .arg(QString::fromUtf8(source.message)));
    const ColourTag tagged = colourSpace(r.png, r.info);
    if (!fit.isEmpty()) {
        image = reduceForBox(std::move(image), target);
        if (image.isNull())
            throw PlatformError(QStringLiteral("Out of memory for the thumbnail"));
    }
    convertToSrgb(image, tagged);
    return Picture(std::move(image), natural);
}

} // namespace tavrin::decode
