// Our own TGA reader, for every variant the format defines: colour-mapped (8- or 16-bit
// indices into 15-, 16-, 24- or 32-bit entries), true colour of 15, 16, 24 or 32 bits, grey of
// 8 bits or of 16 (grey and alpha), each stored plain or run-length encoded, from any of the
// four corners.
//
// GraphicsMagick's reader, used before, reads a byte at a time through its blob layer (over
// 100 ms for a 1860 x 1450 32-bit file, where this takes a few), ignored the right-to-left bit
// and did not read 16-bit grey at all.

#include "decode.h"

#include "platform/error.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace tavrin::decode {

namespace {

[[noreturn]] void cutOff()
{
    throw PlatformError(QStringLiteral("The TGA data is cut off"));
}

[[noreturn]] void unsupported(int type, int depth)
{
    throw PlatformError(
        QStringLiteral("A TGA of image type %1 and %2 bits a pixel is not a picture")
            .arg(type)
            .arg(depth));
}

inline int widen5(int v)
{
    return v << 3 | v >> 2;
}

// 5-5-5 with the top bit as attribute (alpha), little-endian.
inline QRgb from16(const uchar *q, bool alpha)
{
    const int v = q[0] | q[1] << 8;
    return qRgba(widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31),
                 !alpha || (v & 0x8000) ? 255 : 0);
}

inline QRgb from24(const uchar *q)
{
    return qRgb(q[2], q[1], q[0]);
}

inline QRgb from32(const uchar *q, bool alpha)
{
    return qRgba(q[2], q[1], q[0], alpha ? q[3] : 255);
}

// A colour of depth bits (a pixel of a true-colour picture or a colour-map entry).
QRgb colour(const uchar *q, int depth, bool alpha)
{
    switch (depth) {
    case 15:
        return from16(q, false);
    case 16:
        return from16(q, alpha);
    case 24:
        return from24(q);
    default:
        return from32(q, alpha);
    }
}

struct Layout
{
    int width;
    int height;
    int bytes; // a pixel's bytes in the stream
    bool rle;
    bool rightToLeft;
    bool topToBottom;
};

// Reads the pixel stream from data[pos...] into image, each pixel made by convert from its
// bytes. Run-length packets may run on from one row to the next, as many writers make them; a
// packet that reaches past the last pixel ends there. Returns the OR of every alpha.
template<typename Convert>
int readPixels(const uchar *p, qsizetype n, qsizetype pos, const Layout &l, QImage &image,
               Convert convert)
{
    const int w = l.width, b = l.bytes;
    int alphas = 0;
    int count = 0; // pixels left in the current packet
    bool run = false;
    QRgb runValue = 0;
    for (int r = 0; r < l.height; ++r) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(l.topToBottom ? r : l.height - 1 - r));
        const int step = l.rightToLeft ? -1 : 1;
        QRgb *out = l.rightToLeft ? line + w - 1 : line;
        if (!l.rle) {
            for (int c = 0; c < w; ++c, out += step, pos += b) {
                const QRgb v = convert(p + pos);
                alphas |= qAlpha(v);
                *out = v;
            }
            continue;
        }
        for (int c = 0; c < w; ++c, out += step) {
            if (count == 0) {
                if (pos >= n)
                    cutOff();
                const uchar head = p[pos++];
                count = (head & 0x7F) + 1;
                run = head & 0x80;
                if (run) {
                    if (pos + b > n)
                        cutOff();
                    runValue = convert(p + pos);
                    alphas |= qAlpha(runValue);
                    pos += b;
                }
            }
            --count;
            if (run) {
                *out = runValue;
                continue;
            }
            if (pos + b > n)
                cutOff();
            const QRgb v = convert(p + pos);
            alphas |= qAlpha(v);
            *out = v;
            pos += b;
        }
    }
    return alphas;
}

} // namespace

Picture decodeTga(const QByteArray &data, QSize fit)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    if (n < 18)
        cutOff();
    const int idLength = p[0];
    const int mapType = p[1];
    const int type = p[2];
    const int firstEntry = p[3] | p[4] << 8;
    const int mapLength = p[5] | p[6] << 8;
    const int mapDepth = p[7];
    const int width = p[12] | p[13] << 8;
    const int height = p[14] | p[15] << 8;
    const int depth = p[16];
    const int descriptor = p[17];

    const bool rle = type >= 9;
    const int base = rle ? type - 8 : type;
    const bool mapped = base == 1, grey = base == 3;
    const bool mapDepthOk = mapDepth == 15 || mapDepth == 16 || mapDepth == 24 || mapDepth == 32;
    if (mapType > 1 || (mapType == 1 && !mapDepthOk) || (descriptor & 0xC0) != 0)
        unsupported(type, depth);
    if (mapped && !(mapType == 1 && mapLength > 0 && (depth == 8 || depth == 16)))
        unsupported(type, depth);
    if (base == 2 && !(depth == 15 || depth == 16 || depth == 24 || depth == 32))
        unsupported(type, depth);
    if (grey && !(depth == 8 || depth == 16))
        unsupported(type, depth);
    if (base < 1 || base > 3)
        unsupported(type, depth);
    // The descriptor's attribute bits say whether the 16- and 32-bit colours (and the 16-bit
    // grey) carry alpha.
    const bool alpha = (descriptor & 0x0F) != 0;

    qsizetype pos = 18 + idLength;
    const int entryBytes = (mapDepth + 7) / 8;
    std::vector<QRgb> map;
    if (mapType == 1) {
        const qsizetype mapBytes = qsizetype(mapLength) * entryBytes;
        if (pos + mapBytes > n)
            cutOff();
        if (mapped) {
            map.resize(size_t(mapLength));
            for (int i = 0; i < mapLength; ++i)
                map[size_t(i)] = colour(p + pos + qsizetype(i) * entryBytes, mapDepth, alpha);
        }
        pos += mapBytes; // a true-colour or grey picture may carry a map that it does not use
    }

    const QSize natural(width, height);
    const QSize target = reducedSize(natural, fit);
    const qint64 pixels = qint64(width) * height;
    const qint64 cost =
        pixels * 4 + (!fit.isEmpty() ? reductionBytes(natural, target, QImage::Format_ARGB32) : 0);
    checkCost(natural, cost, fit);
    const Layout layout {
        width, height, (depth + 7) / 8, rle, bool(descriptor & 0x10), bool(descriptor & 0x20)};
    // Whether the bytes can hold the pixels at all, before the picture is allocated: all of
    // them stored plain, or a packet of at most 128 for every 128 encoded.
    const qint64 least = rle ? (pixels + 127) / 128 * (1 + layout.bytes) : pixels * layout.bytes;
    if (n - pos < least)
        cutOff();
    const BudgetHold hold(cost);

    const int colourDepth = mapped ? mapDepth : depth;
    const bool hasAlpha = alpha && (colourDepth == 16 || colourDepth == 32);
    QImage image(natural, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw PlatformError(
            QStringLiteral("Out of memory for a %1 x %2 picture").arg(width).arg(height), ENOMEM);
    int alphas = 0;
    if (mapped) {
        const QRgb outside = qRgb(0, 0, 0); // an index past the map
        const auto entry = [&](int index) {
            const int i = index - firstEntry;
            return i >= 0 && i < mapLength ? map[size_t(i)] : outside;
        };
        if (depth == 8)
            alphas =
                readPixels(p, n, pos, layout, image, [&](const uchar *q) { return entry(q[0]); });
        else
            alphas = readPixels(p, n, pos, layout, image,
                                [&](const uchar *q) { return entry(q[0] | q[1] << 8); });
    } else if (grey) {
        if (depth == 8)
            alphas = readPixels(p, n, pos, layout, image,
                                [](const uchar *q) { return qRgb(q[0], q[0], q[0]); });
        else
            alphas = readPixels(p, n, pos, layout, image, [alpha](const uchar *q) {
                return qRgba(q[0], q[0], q[0], alpha ? q[1] : 255);
            });
    } else if (depth == 24) {
        alphas = readPixels(p, n, pos, layout, image, from24);
    } else if (depth == 32) {
        alphas = readPixels(p, n, pos, layout, image,
                            [alpha](const uchar *q) { return from32(q, alpha); });
    } else {
        alphas =
            readPixels(p, n, pos, layout, image,
                       [alpha = alpha && depth == 16](const uchar *q) { return from16(q, alpha); });
    }
    // Many writers set the attribute bits and leave every alpha at zero; such a picture is
    // meant to be seen, not to be wholly clear (unless there is nothing in it but zeros).
    if (hasAlpha && alphas == 0)
        makeOpaque(image);
    return pictureForFit(std::move(image), natural, fit);
}

} // namespace tavrin::decode
