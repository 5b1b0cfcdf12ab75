// The thumbnail of a large uncompressed 24-bit or 8-bit bitmap, reduced straight from the
// file's bytes: Qt's reader would first copy every pixel into a whole 32-bit picture (most of
// such a thumbnail's time), and its pixels are the file's own rows anyway. Anything else (other
// headers, depths or compressions, small pictures) is left to Qt's reader.

#include "decode.h"

#include <climits>
#include <cstdlib>

namespace tavrin::decode {

namespace {

quint32 le(const QByteArray &d, qsizetype at, int bytes)
{
    if (at < 0 || at > d.size() - bytes)
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(d.constData()) + at;
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

std::optional<Picture> bmpForBox(const QByteArray &d, QSize fit)
{
    if (fit.isEmpty() || d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return std::nullopt;
    const quint32 header = le(d, 14, 4);
    const qint32 w = qint32(le(d, 18, 4));
    const qint32 h = qint32(le(d, 22, 4));
    const quint32 planes = le(d, 26, 2);
    const quint32 bits = le(d, 28, 2);
    const quint32 compression = le(d, 30, 4);
    const quint32 used = le(d, 46, 4);
    const quint64 offset = le(d, 10, 4);
    if ((header != 40 && header != 108 && header != 124) || w <= 0 || h == 0 || h == INT_MIN
        || planes != 1 || (bits != 8 && bits != 24) || compression != 0 || used > 256)
        return std::nullopt;
    const QSize natural(w, std::abs(h));
    const QSize target = reducedSize(natural, fit);
    if (!reducesInSteps(natural, target))
        return std::nullopt;
    const quint64 colours = bits == 8 ? (used ? used : 256) : 0;
    const quint64 table = 14 + quint64(header);
    const quint64 stride = (quint64(w) * bits + 31) / 32 * 4;
    // The rows where the header puts them, after the colour table, all inside the file.
    if (offset < table + 4 * colours
        || offset + stride * quint64(natural.height()) > quint64(d.size()))
        return std::nullopt;
    const QImage::Format format = bits == 8 ? QImage::Format_Indexed8 : QImage::Format_BGR888;
    const qint64 cost =
        reductionBytes(natural, target, format) + qint64(target.width()) * target.height() * 4;
    checkCost(natural, cost, fit);
    const BudgetHold hold(cost);

    PixelRows rows;
    rows.size = natural;
    rows.format = format;
    const uchar *pixels = reinterpret_cast<const uchar *>(d.constData()) + offset;
    // A positive height stores the bottom row first.
    rows.stride = h > 0 ? -qsizetype(stride) : qsizetype(stride);
    rows.first = h > 0 ? pixels + stride * quint64(natural.height() - 1) : pixels;
    for (quint64 i = 0; i < colours; ++i) {
        const auto *c = reinterpret_cast<const uchar *>(d.constData()) + table + 4 * i;
        rows.colors.append(qRgb(c[2], c[1], c[0]));
    }
    QImage image = reduceRowsForBox(rows, target);
    if (image.isNull())
        return std::nullopt;
    return Picture(std::move(image), natural);
}

} // namespace tavrin::decode
