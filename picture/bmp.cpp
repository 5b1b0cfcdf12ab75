// Bitmaps whose information header Qt's reader does not know, and bit fields narrower than a
// byte, which Qt's reader widens by shifting alone.

#include "decode.h"

#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tavrin::decode {

namespace {

constexpr qsizetype kFileHeader = 14;
constexpr quint32 kV3Header = 56; // BITMAPV3INFOHEADER: the 40 bytes, then four bit masks
constexpr quint32 kV4Header = 108; // BITMAPV4HEADER: the same, then the colour space
constexpr quint32 kBitFields = 3;
constexpr quint32 kAlphaBitFields = 6;

// A little-endian field; 0 where it would reach past the data.
quint32 le32(const QByteArray &d, qsizetype at)
{
    if (at < 0 || at > d.size() - 4)
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(d.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

QByteArray bmpWithKnownHeader(const QByteArray &data)
{
    if (data.size() < kFileHeader + kV3Header || le32(data, kFileHeader) != kV3Header)
        return data;
    const quint32 offset = le32(data, 10);
    if (offset < kFileHeader + kV3Header || offset > quint64(data.size()))
        return data; // pixels inside the header: left for the reader to refuse
    // A version 3 header is the start of a version 4 one, whose colour space fields Qt reads
    // only as zeros here: the masks keep their meaning, read from the header as the format
    // defines for BI_BITFIELDS.
    constexpr qsizetype grow = kV4Header - kV3Header;
    QByteArray out;
    out.reserve(data.size() + grow);
    out.append(data.constData(), kFileHeader + kV3Header);
    out.append(grow, '\0');
    out.append(data.constData() + kFileHeader + kV3Header, data.size() - (kFileHeader + kV3Header));
    char *p = out.data();
    if (const quint32 fileSize = qFromLittleEndian<quint32>(p + 2); fileSize != 0)
        qToLittleEndian<quint32>(fileSize + grow, p + 2);
    qToLittleEndian<quint32>(offset + grow, p + 10);
    qToLittleEndian<quint32>(kV4Header, p + kFileHeader);
    // BI_ALPHABITFIELDS is BI_BITFIELDS with the alpha mask, which a version 4 header always
    // has; Qt knows the latter only. Without bit fields the masks do not apply (Qt would still
    // take an alpha mask from a version 4 header).
    const quint32 compression = qFromLittleEndian<quint32>(p + kFileHeader + 16);
    if (compression == kAlphaBitFields)
        qToLittleEndian<quint32>(kBitFields, p + kFileHeader + 16);
    else if (compression != kBitFields)
        std::memset(p + kFileHeader + 40, 0, 16);
    return out;
}

void widenBmpFields(const QByteArray &data, QImage &image)
{
    const quint32 header = le32(data, kFileHeader);
    if (header < 40)
        return;
    const quint32 compression = le32(data, kFileHeader + 16);
    const int bits = int(le32(data, kFileHeader + 14) & 0xFFFF);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return;
    std::array<int, 4> widths {};
    if (compression == 0 && bits == 16) {
        widths = {5, 5, 5, 0}; // without bit fields 16 bits are 5-5-5
    } else if (compression == kBitFields && (bits == 16 || bits == 32)) {
        // The masks follow the 40-byte header, or sit at the same place inside a longer one;
        // an alpha mask only from 56 bytes on.
        for (int i = 0; i < (header >= kV3Header ? 4 : 3); ++i)
            widths[size_t(i)] = std::popcount(le32(data, kFileHeader + 40 + 4 * qsizetype(i)));
    } else {
        return;
    }
    const bool narrow =
        std::any_of(widths.begin(), widths.end(), [](int w) { return w > 0 && w < 8; });
    if (!narrow)
        return;
    // Qt gives a field f of w bits as f << (8 - w): 31 of 5 bits is 248, a one-bit alpha 128.
    // Scaled so that the field's largest value is 255, proportionally, which also holds for the
    // values between that a reduced decode's smoothing has made.
    std::array<std::array<uchar, 256>, 4> lut;
    for (size_t c = 0; c < 4; ++c) {
        const int w = widths[c];
        const int top = w > 0 && w < 8 ? ((1 << w) - 1) << (8 - w) : 255;
        for (int v = 0; v < 256; ++v)
            lut[c][size_t(v)] = uchar(std::min(255, (v * 255 + top / 2) / top));
    }
    const bool alpha = image.format() == QImage::Format_ARGB32;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb v = line[x];
            line[x] = qRgba(lut[0][size_t(qRed(v))], lut[1][size_t(qGreen(v))],
                            lut[2][size_t(qBlue(v))], alpha ? lut[3][size_t(qAlpha(v))] : 255);
        }
    }
}

} // namespace tavrin::decode
