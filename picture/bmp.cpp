// Bitmaps whose information header Qt's reader does not know.

#include "decode.h"

#include <QtEndian>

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

} // namespace tavrin::decode
