// Telling the kinds apart by their first bytes, and the structural checks that catch cut-off
// files the decoders would otherwise accept with missing rows.

#include "decode.h"

#include "error.h"

#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace tavrin::decode {

namespace {

// Decides which picture format a block of bytes holds and whether the file was cut short.
// candidates runs looksLike over the formats, which hands the bytes to a signature or header test,
// and puts the kind taken from the file name first when its own test passes. The completeness
// checks then walk the real structure of a JPEG, BMP or GIF, counting a position forward through
// lengths read from the data. Nothing is decoded and no state is kept between calls. The
// little-endian readers do no range checks, so each test compares the data's size before it reads
// a field.
const uchar *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uchar *>(data.constData());
}

// The caller must have checked that at + 2 bytes exist. Reading through qFromLittleEndian also
// lets the field sit at an unaligned address.
quint16 le16(const QByteArray &d, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes(d) + at);
}

quint32 le32(const QByteArray &d, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes(d) + at);
}

// The size is compared first, so memcmp never reads past short data. The length is passed in,
// leaving the literal's terminating zero out of the comparison.
bool startsWith(const QByteArray &data, const char *magic, qsizetype length)
{
    return data.size() >= length && std::memcmp(data.constData(), magic, size_t(length)) == 0;
}

// Icons and cursors share one directory layout and differ in the type field alone: 1 for an icon,
// 2 for a cursor. The directory is 6 bytes plus 16 for each entry, so with three entries the first
// image may start at byte 54 at the earliest.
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
    // 26 bytes are the 14-byte file header and the smallest info header of 12, which also covers
    // the four bytes read at 14.
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M')
        return false;
    const quint32 header = le32(d, 14);
    // The info header opens with its own size, and only these sizes are accepted. Two letters
    // alone would be a weak signature, as plain text can start with them.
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
    // The fields at 4 to 11 are the picture's window: left, top, right, bottom. Both ends are
    // inclusive, so equal values mean one column or row and must pass.
    return versionOk && encoding <= 1 && bitsOk && le16(d, 8) >= le16(d, 4)
        && le16(d, 10) >= le16(d, 6);
}

bool looksLikeWmf(const QByteArray &d)
{
    // The placeable header takes 22 bytes and the ordinary metafile header after it 18, hence at
    // least 40.
    if (startsWith(d, "\xD7\xCD\xC6\x9A", 4))
        return d.size() >= 22 + 18;
    // A metafile without the placeable header starts with its own header.
    if (d.size() < 18)
        return false;
    const quint16 type = le16(d, 0);
    const quint16 words = le16(d, 2);
    const quint16 version = le16(d, 4);
    // The header gives its own size in 16-bit words: 9 words are the 18 bytes checked above.
    return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

// TGA has no signature; its header fields have few legal values, which is enough to keep
// other kinds out when the file is named for another kind.
bool looksLikeTga(const QByteArray &d)
{
    if (d.size() < 18)
        return false;
    // Plain char may be signed. Without the cast a byte of 0x80 or more could turn negative and
    // slip under the mapType > 1 test.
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
    // Depth is checked here without regard to the image type. decodeTga narrows it: a
    // colour-mapped picture of 24 bits passes this test and is refused there as unsupported.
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

// The result can be empty, and holds no kind twice because the loop passes over the named one. PNG
// bytes in a file named .jpg fail the JPEG test and come out as PNG alone.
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

// One scale serves both sides, the smaller of the two ratios, so the proportions hold. For 1024 x
// 601 in a box of 256 x 256 it is 0.25, giving 256 x 151 (150.25 rounded up). The clamp keeps
// rounding from making a side larger than the original.
QSize reducedSize(QSize natural, QSize fit)
{
    if (fit.isEmpty() || natural.isEmpty()
        || (natural.width() <= fit.width() && natural.height() <= fit.height()))
        return natural;
    const double s =
        std::min(double(fit.width()) / natural.width(), double(fit.height()) / natural.height());
    // Rounded up, so the pixels are never fewer than the drawing scaled to fit uses.
    const int w = std::clamp(int(std::ceil(natural.width() * s)), 1, natural.width());
    const int h = std::clamp(int(std::ceil(natural.height() * s)), 1, natural.height());
    return QSize(w, h);
}

void checkDecodedSize(QSize size)
{
    if (size.isEmpty())
        throw PlatformError(QStringLiteral("The picture has no pixels"));
    // Counted at 4 bytes a pixel and widened to 64 bits before multiplying: 40000 x 40000 needs
    // 6.4 billion bytes, which a 32-bit int cannot hold.
    if (qint64(size.width()) * size.height() * 4 > kMaxDecodedBytes)
        throw PlatformError(QStringLiteral("The picture is too large (%1 x %2 pixels)")
                                .arg(size.width())
                                .arg(size.height()));
}

// Whole segments are jumped over by their length, so the end marker of a thumbnail embedded in one
// is not mistaken for the picture's own. The start marker is assumed, not checked.
bool jpegIsComplete(const QByteArray &d)
{
    const uchar *p = bytes(d);
    const qsizetype n = d.size();
    qsizetype pos = 2; // after the start-of-image marker
    while (pos < n) {
        if (p[pos] != 0xFF) {
            // Stray bytes between segments; libjpeg skips them too.
            ++pos;
            continue;
        }
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its
        // code.
        while (pos < n && p[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            return false;
        const uchar marker = p[pos++];
        if (marker == 0xD9)
            return true;
        // These codes stand alone, with no length field after them. Reading one would take
        // unrelated bytes for a length.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (pos + 2 > n)
            return false;
        const quint16 length = qFromBigEndian<quint16>(p + pos);
        // The length counts its own two bytes, so a smaller value is invalid.
        if (length < 2)
            return false;
        pos += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
        while (pos + 1 < n) {
            // The last byte is left out of the search so that the byte after a match can always be
            // read.
            const void *ff = std::memchr(p + pos, 0xFF, size_t(n - pos - 1));
            if (!ff)
                return false;
            pos = static_cast<const uchar *>(ff) - p;
            const uchar next = p[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                // After 0xFF 0xFF only one byte is passed, since the second may itself begin a
                // marker.
                pos += next == 0xFF ? 1 : 2;
                continue;
            }
            // The position stays on the marker's 0xFF for the outer loop to read: the end marker,
            // or a table or further scan as in a progressive file.
            break;
        }
        if (pos + 1 >= n)
            return false;
    }
    return false;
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
    // A negative height marks rows stored top to bottom; only the count matters here. In 64 bits
    // even the lowest 32-bit value can be negated.
    height = std::abs(height);
    if (width <= 0 || height == 0 || bits == 0 || bits > 32)
        return false;
    if (compression == 0 || compression == 3 || compression == 6) {
        // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which round up
        // to 16 bytes.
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
            // An encoded run is just these two bytes, a count and a value, and does not end a row.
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
                // A delta code moves the position right and down; its second byte is the number of
                // rows skipped.
                rows += p[pos + 1];
                pos += 2;
            } else {
                // Codes from 3 up announce that many literal pixels, one byte each in compression
                // 1 and two to a byte in 2, padded to an even length. Five pixels thus take 6
                // bytes in the first case, and 3 padded to 4 in the second.
                const quint64 run = compression == 1 ? code : (quint64(code) + 1) / 2;
                pos += (run + 1) & ~quint64(1);
            }
        }
        return false;
    }
    return true; // other compressions are left to the decoder
}

// Checks the first image and ignores later frames, so an animation cut off after its first frame
// still counts as complete.
bool gifIsComplete(const QByteArray &d)
{
    const uchar *p = bytes(d);
    const qsizetype n = d.size();
    if (n < 13)
        return false;
    qsizetype pos = 13;
    // The screen header ends at byte 13. Its flag bit announces a colour table of 3-byte entries,
    // whose low three bits give the size: 1 means 4 entries, or 12 bytes, and 7 means 256.
    if (p[10] & 0x80)
        pos += 3 * (qsizetype(1) << ((p[10] & 7) + 1));
    // Each sub-block is a length byte and its data, and a zero length ends the chain. A length
    // reaching past the data ends the loop and yields false.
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
                return false;
        } else if (block == 0x2C) { // the first image: descriptor, colour table, data
            if (pos + 9 > n)
                return false;
            const uchar packed = p[pos + 8];
            pos += 9;
            if (packed & 0x80)
                pos += 3 * (qsizetype(1) << ((packed & 7) + 1));
            ++pos; // LZW minimum code size
            return skipSubBlocks();
        } else {
            return false; // the trailer before any image, or garbage
        }
    }
    return false;
}

} // namespace tavrin::decode
