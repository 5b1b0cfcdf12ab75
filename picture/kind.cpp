// Telling the kinds apart by their first bytes, and the structural checks that catch cut-off
// files the decoders would otherwise accept with missing rows.

#include "decode.h"
#include "picture/fit.h"

#include "platform/error.h"
#include "platform/units.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tavrin::decode {

namespace {

const uchar *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uchar *>(data.constData());
}

// Little- and big-endian fields read byte by byte; a field that reaches past the data reads as
// 0, so a short header can never be read beyond its end.
quint16 le16(const QByteArray &d, qsizetype at)
{
    if (at < 0 || at > d.size() - 2)
        return 0;
    const uchar *p = bytes(d) + at;
    return quint16(p[0] | p[1] << 8);
}

quint32 le32(const QByteArray &d, qsizetype at)
{
    if (at < 0 || at > d.size() - 4)
        return 0;
    const uchar *p = bytes(d) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 be16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}

bool startsWith(const QByteArray &data, const char *magic, qsizetype length)
{
    return data.size() >= length && std::memcmp(data.constData(), magic, size_t(length)) == 0;
}

bool looksLikeIcon(const QByteArray &d, quint16 type)
{
    if (d.size() < 6 + 16 || le16(d, 0) != 0 || le16(d, 2) != type)
        return false;
    const quint16 count = le16(d, 4);
    if (count == 0 || d.size() < 6 + 16 * qsizetype(count))
        return false;
    // The first entry's image must lie after the directory and inside the file.
    const quint32 length = le32(d, 6 + 8);
    const quint32 offset = le32(d, 6 + 12);
    return length > 0 && offset >= 6u + 16u * count && offset < quint64(d.size());
}

bool looksLikeBmp(const QByteArray &d)
{
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M')
        return false;
    const quint32 header = le32(d, 14);
    return header == 12 || header == 16 || header == 40 || header == 52 || header == 56
        || header == 64 || header == 108 || header == 124;
}

bool looksLikePcx(const QByteArray &d)
{
    if (d.size() < 128 || uchar(d[0]) != 0x0A)
        return false;
    const uchar version = uchar(d[1]);
    const uchar encoding = uchar(d[2]);
    const uchar bits = uchar(d[3]);
    const bool versionOk =
        version == 0 || version == 2 || version == 3 || version == 4 || version == 5;
    const bool bitsOk = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    return versionOk && encoding <= 1 && bitsOk && le16(d, 8) >= le16(d, 4)
        && le16(d, 10) >= le16(d, 6);
}

bool looksLikeWmf(const QByteArray &d)
{
    if (startsWith(d, "\xD7\xCD\xC6\x9A", 4))
        return d.size() >= 22 + 18;
    // A metafile without the placeable header starts with its own header.
    if (d.size() < 18)
        return false;
    const quint16 type = le16(d, 0);
    const quint16 words = le16(d, 2);
    const quint16 version = le16(d, 4);
    return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

// TGA has no signature; its header fields have few legal values, which is enough to keep
// other kinds out when the file is named for another kind.
bool looksLikeTga(const QByteArray &d)
{
    if (d.size() < 18)
        return false;
    const uchar mapType = uchar(d[1]);
    const uchar imageType = uchar(d[2]);
    const uchar mapDepth = uchar(d[7]);
    const uchar depth = uchar(d[16]);
    const uchar descriptor = uchar(d[17]);
    const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9
        || imageType == 10 || imageType == 11;
    if (!typeOk || mapType > 1)
        return false;
    const bool mapped = imageType == 1 || imageType == 9;
    if (mapped && mapType != 1)
        return false;
    if (mapType == 1 && !(mapDepth == 15 || mapDepth == 16 || mapDepth == 24 || mapDepth == 32))
        return false;
    const bool depthOk = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return depthOk && le16(d, 12) > 0 && le16(d, 14) > 0 && (descriptor & 0xC0) == 0;
}

} // namespace

Kind kindFromName(const QString &name)
{
    const QString ext = QFileInfo(name).suffix().toLower();
    if (ext == QLatin1String("bmp"))
        return Kind::Bmp;
    if (ext == QLatin1String("gif"))
        return Kind::Gif;
    if (ext == QLatin1String("png"))
        return Kind::Png;
    if (ext == QLatin1String("ico"))
        return Kind::Ico;
    if (ext == QLatin1String("cur"))
        return Kind::Cur;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpe")
        || ext == QLatin1String("jfif"))
        return Kind::Jpeg;
    if (ext == QLatin1String("pcx"))
        return Kind::Pcx;
    if (ext == QLatin1String("tga"))
        return Kind::Tga;
    if (ext == QLatin1String("wmf"))
        return Kind::Wmf;
    return Kind::Unknown;
}

bool looksLike(Kind kind, const QByteArray &d)
{
    switch (kind) {
    case Kind::Bmp:
        return looksLikeBmp(d);
    case Kind::Gif:
        return startsWith(d, "GIF87a", 6) || startsWith(d, "GIF89a", 6);
    case Kind::Png:
        return startsWith(d, "\x89PNG\r\n\x1A\n", 8);
    case Kind::Ico:
        return looksLikeIcon(d, 1);
    case Kind::Cur:
        return looksLikeIcon(d, 2);
    case Kind::Jpeg:
        return startsWith(d, "\xFF\xD8\xFF", 3);
    case Kind::Pcx:
        return looksLikePcx(d);
    case Kind::Tga:
        return looksLikeTga(d);
    case Kind::Wmf:
        return looksLikeWmf(d);
    case Kind::Unknown:
        break;
    }
    return false;
}

QList<Kind> candidates(const QByteArray &data, Kind named)
{
    // The kinds with a signature come first; TGA, which has none, last.
    static constexpr Kind order[] = {Kind::Png, Kind::Jpeg, Kind::Gif, Kind::Bmp, Kind::Ico,
                                     Kind::Cur, Kind::Wmf,  Kind::Pcx, Kind::Tga};
    QList<Kind> out;
    if (named != Kind::Unknown && looksLike(named, data))
        out.append(named);
    for (Kind k : order) {
        if (k != named && looksLike(k, data))
            out.append(k);
    }
    return out;
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Bmp:
        return "BMP";
    case Kind::Gif:
        return "GIF";
    case Kind::Png:
        return "PNG";
    case Kind::Ico:
        return "ICO";
    case Kind::Cur:
        return "CUR";
    case Kind::Jpeg:
        return "JPEG";
    case Kind::Pcx:
        return "PCX";
    case Kind::Tga:
        return "TGA";
    case Kind::Wmf:
        return "WMF";
    case Kind::Unknown:
        break;
    }
    return "unknown";
}

QSize reducedSize(QSize natural, QSize fit)
{
    if (fit.isEmpty())
        return natural;
    const QSize fitted = fittedSize(natural, fit);
    return natural.isEmpty() ? natural : fitted.expandedTo(QSize(1, 1));
}

qint64 decodeLimit(QSize fit)
{
    return fit.isEmpty() ? kMaxDecodedBytes : kMaxBoxDecodeBytes;
}

void checkCost(QSize natural, qint64 cost, QSize fit)
{
    if (natural.isEmpty())
        throw PlatformError(QStringLiteral("The picture has no pixels"));
    // The natural size must be one the viewer can show, even when only a thumbnail is asked for.
    const qint64 naturalBytes = qint64(natural.width()) * natural.height() * 4;
    if (cost > decodeLimit(fit) || naturalBytes > kMaxDecodedBytes)
        throw PlatformError(QStringLiteral("The picture is too large (%1 x %2 pixels)")
                                .arg(natural.width())
                                .arg(natural.height()),
                            ENOMEM);
}

namespace {

bool isStartOfFrame(uchar marker)
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The frame header's size and, for a decoder that buffers the whole picture, the coefficient
// blocks of every component at its own sampling: 64 coefficients of 2 bytes per block, in
// block rows and columns rounded up to whole units of its sampling factors, as libjpeg does.
void readFrame(const uchar *p, qsizetype length, JpegInfo *info)
{
    if (length < 8)
        return;
    const int height = be16(p + 3);
    const int width = be16(p + 5);
    const int components = p[7];
    info->size = QSize(width, height);
    if (length < 8 + 3 * qsizetype(components))
        return;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, p[8 + 3 * c + 1] >> 4);
        vMax = std::max(vMax, p[8 + 3 * c + 1] & 15);
    }
    qint64 bytes = 0;
    for (int c = 0; c < components; ++c) {
        const int h = std::max(1, p[8 + 3 * c + 1] >> 4);
        const int v = std::max(1, p[8 + 3 * c + 1] & 15);
        const qint64 cols = (qint64(width) * h + 8 * hMax - 1) / (8 * hMax);
        const qint64 rows = (qint64(height) * v + 8 * vMax - 1) / (8 * vMax);
        bytes += ((cols + h - 1) / h * h) * ((rows + v - 1) / v * v) * 128;
    }
    info->coefficientBytes = bytes;
}

} // namespace

void walkJpegHeader(
    const QByteArray &data,
    const std::function<bool(uchar marker, const uchar *payload, qsizetype size)> &visit)
{
    const uchar *p = bytes(data);
    const qsizetype n = data.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return;
    qsizetype pos = 2;
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF)
            return;
        const uchar marker = p[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return;
        const qsizetype length = be16(p + pos + 2);
        if (length < 2 || pos + 2 + length > n || !visit(marker, p + pos + 4, length - 2))
            return;
        pos += 2 + length;
    }
}

QSize jpegFrameSize(const QByteArray &data)
{
    QSize size;
    walkJpegHeader(data, [&](uchar marker, const uchar *payload, qsizetype length) {
        if (!isStartOfFrame(marker))
            return true;
        // Precision, then height and width.
        if (length >= 5)
            size = QSize(be16(payload + 3), be16(payload + 1));
        return false;
    });
    return size;
}

JpegInfo jpegInfo(const QByteArray &d)
{
    JpegInfo info;
    const uchar *p = bytes(d);
    const qsizetype n = d.size();
    qsizetype pos = 2; // after the start-of-image marker
    while (pos < n) {
        if (p[pos] != 0xFF) {
            // Stray bytes between segments; libjpeg skips them too.
            ++pos;
            continue;
        }
        while (pos < n && p[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            break;
        const uchar marker = p[pos++];
        if (marker == 0xD9) {
            info.complete = true;
            break;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (pos + 2 > n)
            break;
        const quint16 length = be16(p + pos);
        if (length < 2)
            break;
        if (isStartOfFrame(marker) && info.size.isEmpty()) {
            // SOF2, SOF6, SOF10 and SOF14 are progressive.
            info.progressive = (marker & 0x03) == 0x02;
            readFrame(p + pos, std::min<qsizetype>(length, n - pos), &info);
        }
        pos += length;
        if (marker != 0xDA)
            continue;
        ++info.scans;
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
        while (pos + 1 < n) {
            const void *ff = std::memchr(p + pos, 0xFF, size_t(n - pos - 1));
            if (!ff) {
                pos = n;
                break;
            }
            pos = static_cast<const uchar *>(ff) - p;
            const uchar next = p[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                pos += next == 0xFF ? 1 : 2;
                continue;
            }
            break;
        }
        if (pos + 1 >= n)
            break;
    }
    if (!info.progressive && info.scans <= 1)
        info.coefficientBytes = 0; // a single interleaved scan is decoded row by row
    return info;
}

bool bmpIsComplete(const QByteArray &d)
{
    if (d.size() < 26)
        return false;
    const quint32 header = le32(d, 14);
    const quint64 offset = le32(d, 10);
    qint64 width, height;
    quint32 bits, compression = 0;
    if (header == 12) {
        width = le16(d, 18);
        height = le16(d, 20);
        bits = le16(d, 24);
    } else {
        if (d.size() < 14 + 40)
            return false;
        width = qint32(le32(d, 18));
        height = qint32(le32(d, 22));
        bits = le16(d, 28);
        compression = le32(d, 30);
    }
    height = std::abs(height);
    if (width <= 0 || height == 0 || bits == 0 || bits > 32)
        return false;
    if (compression == 0 || compression == 3 || compression == 6) {
        const quint64 stride = ((quint64(width) * bits + 31) / 32) * 4;
        return offset + stride * quint64(height) <= quint64(d.size());
    }
    if (compression == 1 || compression == 2) {
        // Run-length data is complete when its end-of-bitmap code (or the last row) is there.
        const uchar *p = bytes(d);
        quint64 pos = offset;
        qint64 rows = 0;
        const quint64 n = quint64(d.size());
        while (pos + 1 < n) {
            const uchar count = p[pos];
            const uchar code = p[pos + 1];
            pos += 2;
            if (count != 0)
                continue;
            if (code == 0) {
                if (++rows >= height)
                    return true;
            } else if (code == 1) {
                return true;
            } else if (code == 2) {
                if (pos + 2 > n)
                    return false;
                rows += p[pos + 1];
                pos += 2;
            } else {
                const quint64 run = compression == 1 ? code : (quint64(code) + 1) / 2;
                pos += (run + 1) & ~quint64(1);
            }
        }
        return false;
    }
    return true; // other compressions are left to the decoder
}

GifInfo gifInfo(const QByteArray &d)
{
    GifInfo info;
    const uchar *p = bytes(d);
    const qsizetype n = d.size();
    if (n < 13)
        return info;
    info.size = QSize(le16(d, 6), le16(d, 8));
    qsizetype pos = 13;
    if (p[10] & 0x80)
        pos += 3 * (qsizetype(1) << ((p[10] & 7) + 1));
    auto skipSubBlocks = [&]() {
        while (pos < n) {
            const uchar length = p[pos++];
            if (length == 0)
                return true;
            pos += length;
        }
        return false;
    };
    while (pos < n) {
        const uchar block = p[pos++];
        if (block == 0x21) { // extension: label, then sub-blocks
            ++pos;
            if (!skipSubBlocks())
                return info;
        } else if (block == 0x2C) { // the first image: descriptor, colour table, data
            if (pos + 9 > n)
                return info;
            // An image that reaches past the logical screen enlarges the picture.
            const int right = le16(d, pos) + le16(d, pos + 4);
            const int bottom = le16(d, pos + 2) + le16(d, pos + 6);
            info.size = info.size.expandedTo(QSize(right, bottom));
            const uchar packed = p[pos + 8];
            pos += 9;
            if (packed & 0x80)
                pos += 3 * (qsizetype(1) << ((packed & 7) + 1));
            ++pos; // LZW minimum code size
            info.complete = skipSubBlocks();
            return info;
        } else {
            return info; // the trailer before any image, or garbage
        }
    }
    return info;
}

} // namespace tavrin::decode
