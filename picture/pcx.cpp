// Our own PCX reader: one to four planes of 1, 2, 4 or 8 bits, run-length encoded or plain.
// Eight bits in three or four planes are colour (red, green, blue, and alpha); eight bits in one
// plane index the 256-colour palette at the file's end; fewer bits index the header's 16 colours,
// except that one bit in one plane is black and white.
//
// GraphicsMagick's reader, used before, took three to four times as long as a bitmap of the
// same size, most of it in its own per-pixel conversion.

#include "decode.h"

#include "platform/error.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <vector>

namespace tavrin::decode {

namespace {

constexpr qsizetype kHeader = 128;
constexpr qsizetype kVgaPalette = 1 + 768; // the 0x0C marker, then 256 RGB triplets

[[noreturn]] void cutOff()
{
    throw PlatformError(QStringLiteral("The PCX data is cut off"));
}

[[noreturn]] void unsupported(int bits, int planes)
{
    throw PlatformError(
        QStringLiteral("A PCX of %1 planes of %2 bits is not a picture").arg(planes).arg(bits));
}

int le16(const uchar *p)
{
    return p[0] | p[1] << 8;
}

} // namespace

Picture decodePcx(const QByteArray &data, QSize fit)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    if (n < kHeader || p[0] != 0x0A)
        cutOff();
    const bool rle = p[2] == 1;
    const int bits = p[3];
    const int xMin = le16(p + 4), yMin = le16(p + 6), xMax = le16(p + 8), yMax = le16(p + 10);
    const int planes = p[65];
    const int lineBytes = le16(p + 66); // each plane's, padding included
    const int paletteInfo = le16(p + 68);
    if (p[2] > 1 || xMax < xMin || yMax < yMin)
        throw PlatformError(QStringLiteral("The PCX header is not a picture's"));
    const int width = xMax - xMin + 1, height = yMax - yMin + 1;

    const bool colour = bits == 8 && (planes == 3 || planes == 4);
    const bool vga = bits == 8 && planes == 1;
    const bool sixteen = (bits == 1 && planes >= 1 && planes <= 4) || (bits == 2 && planes <= 2)
        || (bits == 4 && planes == 1);
    if (!(colour || vga || sixteen) || planes < 1)
        unsupported(bits, planes);
    if (lineBytes < (qint64(width) * bits + 7) / 8)
        throw PlatformError(QStringLiteral("The PCX rows are shorter than the picture"));

    const QSize natural(width, height);
    const QSize target = reducedSize(natural, fit);
    const qint64 pixels = qint64(width) * height;
    const qint64 rowBytes = qint64(lineBytes) * planes;
    const qint64 cost = pixels * 4 + rowBytes
        + (!fit.isEmpty() ? reductionBytes(natural, target, QImage::Format_ARGB32) : 0);
    checkCost(natural, cost, fit);

    // The colours an index names.
    std::array<QRgb, 256> palette {};
    qsizetype end = n; // where the pixel data may reach
    if (vga) {
        if (n - kHeader >= kVgaPalette && p[n - kVgaPalette] == 0x0C) {
            const uchar *q = p + n - 768;
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = qRgb(q[3 * i], q[3 * i + 1], q[3 * i + 2]);
            end = n - kVgaPalette;
        } else if (paletteInfo == 2) {
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = qRgb(i, i, i);
        } else {
            cutOff(); // a 256-colour picture ends with its palette
        }
    } else if (sixteen) {
        for (int i = 0; i < 16; ++i)
            palette[size_t(i)] = qRgb(p[16 + 3 * i], p[17 + 3 * i], p[18 + 3 * i]);
        // A picture of one bit in one plane is black and white whatever the header holds,
        // as other readers show it (many writers leave the header's colours unset).
        if (bits * planes == 1) {
            palette[0] = qRgb(0, 0, 0);
            palette[1] = qRgb(255, 255, 255);
        }
    }

    // Whether the bytes can hold the rows at all, before the picture is allocated: every row
    // stored plain, or a run of at most 63 bytes for every two encoded.
    const qint64 stream = rowBytes * height;
    const qint64 least = rle ? (stream + 62) / 63 * 2 : stream;
    if (end - kHeader < least)
        cutOff();
    const BudgetHold hold(cost);

    const bool alpha = colour && planes == 4;
    QImage image(natural, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw PlatformError(
            QStringLiteral("Out of memory for a %1 x %2 picture").arg(width).arg(height), ENOMEM);
    std::vector<uchar> row(static_cast<size_t>(rowBytes));
    qsizetype pos = kHeader;
    int runLeft = 0; // bytes of a run still to give, which may reach into the next row
    uchar runValue = 0;
    for (int y = 0; y < height; ++y) {
        // One row of every plane, decoded.
        if (!rle) {
            std::copy(p + pos, p + pos + rowBytes, row.begin());
            pos += rowBytes;
        } else {
            qint64 i = 0;
            while (i < rowBytes) {
                if (runLeft > 0) {
                    const qint64 take = std::min<qint64>(runLeft, rowBytes - i);
                    std::fill_n(row.begin() + i, take, runValue);
                    i += take;
                    runLeft -= int(take);
                    continue;
                }
                if (pos >= end)
                    cutOff();
                const uchar b = p[pos++];
                if (b < 0xC0) {
                    row[size_t(i++)] = b; // a byte of its own
                    continue;
                }
                if (pos >= end)
                    cutOff();
                runLeft = b & 0x3F;
                runValue = p[pos++];
            }
        }
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const uchar *plane = row.data();
        if (colour) {
            const uchar *r = plane, *g = plane + lineBytes, *b = plane + 2 * lineBytes;
            if (alpha) {
                const uchar *a = plane + 3 * lineBytes;
                for (int x = 0; x < width; ++x)
                    line[x] = qRgba(r[x], g[x], b[x], a[x]);
            } else {
                for (int x = 0; x < width; ++x)
                    line[x] = qRgb(r[x], g[x], b[x]);
            }
        } else if (vga) {
            for (int x = 0; x < width; ++x)
                line[x] = palette[plane[x]];
        } else {
            // Each plane gives its bits of the index, the first plane the lowest.
            const int perByte = 8 / bits, mask = (1 << bits) - 1;
            for (int x = 0; x < width; ++x) {
                int index = 0;
                const int shift = 8 - bits * (x % perByte + 1);
                for (int k = 0; k < planes; ++k)
                    index |= (plane[k * lineBytes + x / perByte] >> shift & mask) << (bits * k);
                line[x] = palette[size_t(index & 15)];
            }
        }
    }
    // A fourth plane of zeros throughout is no alpha the writer meant.
    if (alpha) {
        bool clear = true;
        for (int y = 0; y < height && clear; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            clear = std::all_of(line, line + width, [](QRgb c) { return qAlpha(c) == 0; });
        }
        if (clear)
            makeOpaque(image);
    }
    return pictureForFit(std::move(image), natural, fit);
}

} // namespace tavrin::decode
