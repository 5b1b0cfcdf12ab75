// Icons and cursors, read by us: Qt's reader shows a file's first entry, often its 16 x 16
// one, and leaves the AND mask of 24- and 32-bit entries unused (their background comes out
// black). Here the entry shown is the largest the file holds (ties: the most colour bits),
// measured from each entry's own header rather than its directory line, and every entry
// without an alpha channel of its own takes its transparency from its mask.

#include "decode.h"

#include "platform/error.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace tavrin::decode {

namespace {

// A bitmap entry larger than this on either side is not an icon.
constexpr int kMaxBitmapSide = 1024;
// Entries tried, best first, before the file counts as unreadable.
constexpr int kMaxTries = 4;

const uchar *at(const QByteArray &d, qsizetype offset)
{
    return reinterpret_cast<const uchar *>(d.constData()) + offset;
}

// Fields that reach past the data read as 0.
quint32 le16(const QByteArray &d, qsizetype offset)
{
    if (offset < 0 || offset > d.size() - 2)
        return 0;
    const uchar *p = at(d, offset);
    return quint32(p[0] | p[1] << 8);
}

quint32 le32(const QByteArray &d, qsizetype offset)
{
    if (offset < 0 || offset > d.size() - 4)
        return 0;
    const uchar *p = at(d, offset);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint32 be32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

struct Entry
{
    qsizetype offset = 0;
    qsizetype length = 0; // the directory's length, cut to the end of the file
    QSize size;
    int bits = 0; // colour bits per pixel
    bool png = false;
};

// What one directory line points at, from the entry's own header; nothing for an entry that
// cannot be a picture.
std::optional<Entry> readEntry(const QByteArray &d, int index)
{
    const qsizetype line = 6 + 16 * qsizetype(index);
    const quint32 length = le32(d, line + 8);
    const quint32 offset = le32(d, line + 12);
    if (length == 0 || offset >= quint64(d.size()))
        return std::nullopt;
    Entry e;
    e.offset = qsizetype(offset);
    e.length = std::min<qsizetype>(qsizetype(length), d.size() - e.offset);
    const uchar *p = at(d, e.offset);
    if (e.length >= 8 && std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0) {
        // The signature, then the header chunk: length, "IHDR", width, height, depth, colour.
        if (e.length < 8 + 8 + 13 || std::memcmp(p + 12, "IHDR", 4) != 0)
            return std::nullopt;
        const quint32 w = be32(p + 16);
        const quint32 h = be32(p + 20);
        const int depth = p[24];
        const int colour = p[25];
        const int channels = colour == 0 ? 1
            : colour == 2                ? 3
            : colour == 3                ? 1
            : colour == 4                ? 2
            : colour == 6                ? 4
                                         : 0;
        if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX || channels == 0 || depth > 16)
            return std::nullopt;
        e.png = true;
        e.size = QSize(int(w), int(h));
        e.bits = channels * depth;
        return e;
    }
    const quint32 header = le32(d, e.offset);
    const qint32 w = qint32(le32(d, e.offset + 4));
    const qint32 doubled = qint32(le32(d, e.offset + 8)); // the colours' rows and the mask's
    const quint32 bits = le16(d, e.offset + 14);
    const quint32 compression = le32(d, e.offset + 16);
    const bool bitsOk =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (header < 40 || header > 1024 || w <= 0 || w > kMaxBitmapSide || doubled < 2
        || doubled > 2 * kMaxBitmapSide || !bitsOk)
        return std::nullopt;
    if (compression != 0) {
        // Icon entries are never compressed, and some writers leave garbage in the field;
        // other readers ignore it, and so does this one wherever the entry holds all an
        // uncompressed bitmap's colours and mask. Bit fields (3 and 6) would move the pixels,
        // so an entry of more than 8 bits with them is still refused.
        const quint32 used = le32(d, e.offset + 32);
        const qint64 colours = bits <= 8 ? (used ? qint64(used) : qint64(1) << bits) : 0;
        const qint64 rows = doubled / 2;
        const qint64 needed = qint64(header) + 4 * colours + (qint64(w) * bits + 31) / 32 * 4 * rows
            + (qint64(w) + 31) / 32 * 4 * rows;
        const bool fields = bits > 8 && (compression == 3 || compression == 6);
        if (fields || needed > e.length)
            return std::nullopt;
    }
    e.size = QSize(w, doubled / 2);
    e.bits = int(bits);
    return e;
}

qint64 area(QSize s)
{
    return qint64(s.width()) * s.height();
}

// A bitmap entry: its colours (indexed, 16-bit 5-5-5, 24- or 32-bit, bottom row first), then
// a 1-bit AND mask of the same size, a set bit marking a transparent pixel. The mask is the
// transparency of every entry without alpha of its own, and of a 32-bit entry whose alpha is
// zero throughout (written by tools that know only the mask).
QImage decodeBitmap(const QByteArray &d, const Entry &e)
{
    const int w = e.size.width();
    const int h = e.size.height();
    const int bits = e.bits;
    const qint64 header = le32(d, e.offset);
    const quint32 used = le32(d, e.offset + 32);
    const qint64 colours = bits <= 8 ? (used ? qint64(used) : qint64(1) << bits) : 0;
    if (colours > 256)
        throw PlatformError(QStringLiteral("The icon's colour table is too long"));
    const qint64 table = e.offset + header;
    const qint64 pixels = table + 4 * colours;
    const qint64 stride = (qint64(w) * bits + 31) / 32 * 4;
    const qint64 maskStride = (qint64(w) + 31) / 32 * 4;
    const qint64 mask = pixels + stride * h;
    const bool hasMask = mask + maskStride * h <= d.size();
    if (mask > d.size() || (!hasMask && bits != 32))
        throw PlatformError(QStringLiteral("The icon data is cut off"));

    QRgb palette[256];
    for (qint64 i = 0; i < 256; ++i) {
        if (i < colours) {
            const uchar *c = at(d, table + 4 * i);
            palette[i] = qRgb(c[2], c[1], c[0]);
        } else {
            palette[i] = qRgb(0, 0, 0);
        }
    }

    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull())
        throw PlatformError(QStringLiteral("Out of memory for a %1 x %2 icon").arg(w).arg(h),
                            ENOMEM);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const uchar *row = at(d, pixels + stride * (h - 1 - y));
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            switch (bits) {
            case 1:
                out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                out[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
                break;
            case 8:
                out[x] = palette[row[x]];
                break;
            case 16: {
                const quint32 v = quint32(row[2 * x] | row[2 * x + 1] << 8);
                const quint32 r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                out[x] = qRgb(int(r << 3 | r >> 2), int(g << 3 | g >> 2), int(b << 3 | b >> 2));
                break;
            }
            case 24:
                out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                break;
            default: // 32
                out[x] = qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
                anyAlpha = anyAlpha || row[4 * x + 3] != 0;
                break;
            }
        }
    }
    // A 32-bit entry without alpha and without a mask is shown opaque.
    const bool useMask = (bits != 32 || !anyAlpha) && hasMask;
    for (int y = 0; y < h; ++y) {
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        const uchar *row = useMask ? at(d, mask + maskStride * (h - 1 - y)) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (useMask) {
                const bool clear = (row[x >> 3] >> (7 - (x & 7))) & 1;
                out[x] = clear ? 0u : out[x] | 0xFF000000u;
            } else if (anyAlpha) {
                out[x] = qPremultiply(out[x]);
            } else {
                out[x] |= 0xFF000000u;
            }
        }
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

Picture decodeEntry(const QByteArray &d, const Entry &e, QSize fit)
{
    if (e.png) {
        // Shares the file's bytes; the PNG reader makes all its own checks.
        return decodeWithQt(QByteArray::fromRawData(d.constData() + e.offset, e.length), Kind::Png,
                            fit);
    }
    const QSize target = reducedSize(e.size, fit);
    const qint64 cost = area(e.size) * 4
        + (fit.isEmpty() ? 0
                         : reductionBytes(e.size, target, QImage::Format_ARGB32_Premultiplied)
                   + area(target) * 4);
    checkCost(e.size, cost, fit);
    const BudgetHold hold(cost);
    QImage image = decodeBitmap(d, e);
    if (!fit.isEmpty())
        image = reduceForBox(std::move(image), target);
    if (image.isNull())
        throw PlatformError(QStringLiteral("Out of memory for the icon's thumbnail"), ENOMEM);
    return Picture(std::move(image), e.size);
}

} // namespace

Picture decodeIcon(const QByteArray &data, Kind kind, QSize fit)
{
    const quint32 type = kind == Kind::Cur ? 2 : 1;
    if (data.size() < 6 || le16(data, 0) != 0 || le16(data, 2) != type)
        throw PlatformError(QStringLiteral("Not a %1 picture").arg(kindName(kind)));
    // The count is bounded by the file: every directory line must be there.
    const int count = int(le16(data, 4));
    if (count == 0 || data.size() < 6 + 16 * qsizetype(count))
        throw PlatformError(QStringLiteral("The %1 directory is cut off").arg(kindName(kind)));
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        if (std::optional<Entry> e = readEntry(data, i))
            entries.push_back(*e);
    }
    if (entries.empty())
        throw PlatformError(QStringLiteral("The %1 file holds no picture").arg(kindName(kind)));
    // The largest first, of those the most colours; the directory's order among equals.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return area(a.size) != area(b.size) ? area(a.size) > area(b.size) : a.bits > b.bits;
    });
    std::optional<PlatformError> first;
    const int tries = std::min<int>(kMaxTries, int(entries.size()));
    for (int i = 0; i < tries; ++i) {
        try {
            return decodeEntry(data, entries[size_t(i)], fit);
        } catch (const PlatformError &e) {
            if (!first)
                first = e;
        }
    }
    throw *first;
}

} // namespace tavrin::decode
