#include "thumbnails/thumbentry.h"

#include "platform/version.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace tavrin {

namespace {

constexpr qint64 kNs = 1000000000;

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
const char kPngEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";

const QString kKeyUri = QStringLiteral("Thumb::URI");
const QString kKeyMTime = QStringLiteral("Thumb::MTime");
const QString kKeySize = QStringLiteral("Thumb::Size");
const QString kKeyWidth = QStringLiteral("Thumb::Image::Width");
const QString kKeyHeight = QStringLiteral("Thumb::Image::Height");
// The modification time to the nanosecond, beside the standard's whole seconds: a file
// rewritten within the same second to the same size is then not mistaken for the old one. A
// key of our own, which other programs pass over.
const QString kKeyNanoseconds = QStringLiteral("X-Tavrin-Pictor-View::MTime-Nanoseconds");
// Which rules of colour our entry's pixels were made by. A program's entry is sRGB whatever it
// was made from; ours made before photos' grey and print profiles were converted (and before
// this key) hold the pixels as those files stored them, and are made again once. Raised
// whenever a picture's converted colours change; an entry of higher rules (a later version of
// the program) is taken as it is.
const QString kKeyColourRules = QStringLiteral("X-Tavrin-Pictor-View::Colour-Rules");
constexpr qint64 kColourRules = 1;
const QString kKeySoftware = QStringLiteral("Software");

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

qint64 mtimeSeconds(const FileIdentity &id)
{
    return floorDiv(id.mtimeNs, kNs);
}

qint64 mtimeNanoseconds(const FileIdentity &id)
{
    return id.mtimeNs - mtimeSeconds(id) * kNs;
}

// A decimal number, all digits (a leading minus allowed), nothing else.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace()
        || text.front() == QLatin1Char('+'))
        return std::nullopt;
    return v;
}

// Thumb::MTime: whole seconds; a fraction after them, which some programs add, is let be.
std::optional<qint64> secondsField(const QString &text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return wholeNumber(text);
    const QString fraction = text.mid(dot + 1);
    for (QChar c : fraction) {
        if (!c.isDigit())
            return std::nullopt;
    }
    return wholeNumber(text.left(dot));
}

void appendBigEndian(QByteArray &out, quint32 v)
{
    out.append(char(v >> 24));
    out.append(char(v >> 16));
    out.append(char(v >> 8));
    out.append(char(v));
}

void putBigEndianAt(QByteArray &out, qsizetype at, quint32 v)
{
    out[at] = char(v >> 24);
    out[at + 1] = char(v >> 16);
    out[at + 2] = char(v >> 8);
    out[at + 3] = char(v);
}

void appendBigEndian16(QByteArray &out, int v)
{
    out.append(char(v >> 8));
    out.append(char(v));
}

void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    QByteArray body(type, 4);
    body.append(data);
    appendBigEndian(png, quint32(data.size()));
    png.append(body);
    appendBigEndian(
        png,
        quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

// The box's pixels, private to the program: ancillary (other readers may pass it over), private,
// and not safe to copy (an editor that changes the picture and does not know the chunk drops
// it, rather than keep pixels that no longer match).
const char kBoxChunk[] = "tvBx";
// Its body: a version, the box (width, height), the pixels' width and height (16 bits each,
// big-endian), their kind, then the rows without padding.
constexpr quint8 kBoxVersion = 1;
constexpr qsizetype kBoxHeaderBytes = 10;
enum BoxKind : quint8 {
    kBoxRgb = 0, // RGB32, stored as R G B (every alpha 255)
    kBoxArgb = 1, // ARGB32, stored as R G B A
    kBoxPremultiplied = 2, // ARGB32_Premultiplied, stored as its own R G B A
};

// The box's pixels as the chunk's body, exactly restorable; empty when they are not of a kind
// the chunk holds so (another format, an RGB32 pixel whose unused alpha is not 255).
QByteArray boxChunkBody(const ThumbBoxPixels &box)
{
    const QImage &image = box.image;
    const QSize fit = box.fit;
    if (image.isNull() || fit.isEmpty() || fit.width() > 0xffff || fit.height() > 0xffff
        || image.width() > fit.width() || image.height() > fit.height())
        return QByteArray();
    BoxKind kind;
    switch (image.format()) {
    case QImage::Format_RGB32:
        kind = kBoxRgb;
        break;
    case QImage::Format_ARGB32:
        kind = kBoxArgb;
        break;
    case QImage::Format_ARGB32_Premultiplied:
        kind = kBoxPremultiplied;
        break;
    default:
        return QByteArray();
    }
    const int channels = kind == kBoxRgb ? 3 : 4;
    QByteArray body;
    body.reserve(kBoxHeaderBytes + qsizetype(image.width()) * image.height() * channels);
    body.append(char(kBoxVersion));
    appendBigEndian16(body, fit.width());
    appendBigEndian16(body, fit.height());
    appendBigEndian16(body, image.width());
    appendBigEndian16(body, image.height());
    body.append(char(kind));
    const qsizetype rowBytes = qsizetype(image.width()) * channels;
    qsizetype at = body.size();
    body.resize(at + rowBytes * image.height());
    auto *out = reinterpret_cast<uchar *>(body.data()) + at;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            *out++ = uchar(qRed(p));
            *out++ = uchar(qGreen(p));
            *out++ = uchar(qBlue(p));
            if (kind != kBoxRgb)
                *out++ = uchar(qAlpha(p));
            else if (qAlpha(p) != 255)
                return QByteArray();
        }
    }
    return body;
}

} // namespace

// The fields go as uncompressed text chunks before the pixels, where every reader finds them.
// Made here rather than by Qt's writer, which tries every row filter at zlib's default level,
// and with the pixels stored uncompressed: both cost a first visit time that the cache is there
// to save (bench/README.md, bench_thumbcache, gives the figures). The stored blocks are laid
// out here too, each row put straight into the file's bytes: zlib at level 0 set up a quarter
// of a megabyte of compression state and copied the rows twice more for every entry.

QByteArray encodeThumbEntry(const QImage &image, const ThumbFields &fields,
                            const ThumbBoxPixels &box)
{
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return QByteArray();
    const qsizetype stride = qsizetype(pixels.width()) * (alpha ? 4 : 3);
    const qsizetype raw = (stride + 1) * pixels.height(); // a filter byte before each row
    // Stored blocks of at most 65535 bytes; the zlib header, then each block's 5-byte header
    // and its bytes, then the stream's adler32.
    constexpr qsizetype kBlock = 65535;
    const qsizetype blocks = std::max<qsizetype>(1, (raw + kBlock - 1) / kBlock);
    const qsizetype stream = 2 + 5 * blocks + raw + 4;
    if (stream > qsizetype(0x7fffffff))
        return QByteArray();

    QByteArray png(kPngSignature, 8);
    QByteArray header;
    appendBigEndian(header, quint32(pixels.width()));
    appendBigEndian(header, quint32(pixels.height()));
    header.append(char(8)); // bits a channel
    header.append(char(alpha ? 6 : 2)); // RGBA or RGB
    header.append(3, char(0)); // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header);
    for (const auto &[key, value] : fields) {
        QByteArray text = key.toLatin1();
        text.append('\0');
        text.append(value.toLatin1());
        appendChunk(png, "tEXt", text);
    }
    // The box's pixels before the standard's, so that a next visit reads the head alone; never
    // so many that the entry would be refused for its size.
    const QByteArray boxBody = box.image.isNull() ? QByteArray() : boxChunkBody(box);
    if (!boxBody.isEmpty() && png.size() + boxBody.size() + stream + 3 * 12 <= kMaxThumbEntryBytes)
        appendChunk(png, kBoxChunk, boxBody);

    const qsizetype idat = png.size();
    png.resize(idat + 8 + stream + 4);
    putBigEndianAt(png, idat, quint32(stream));
    std::memcpy(png.data() + idat + 4, "IDAT", 4);
    auto *out = reinterpret_cast<uchar *>(png.data() + idat + 8);
    *out++ = 0x78; // deflate, 32 KiB window
    *out++ = 0x01; // no dictionary, the fastest level; 0x7801 is a multiple of 31
    uLong adler = ::adler32(0, nullptr, 0);
    qsizetype left = raw; // bytes of rows still to come
    qsizetype room = 0; // bytes the current block still takes
    auto put = [&](const uchar *from, qsizetype n) {
        while (n > 0) {
            if (room == 0) {
                room = std::min(left, kBlock);
                left -= room;
                *out++ = left == 0 ? 1 : 0; // the last block says so
                *out++ = uchar(room);
                *out++ = uchar(room >> 8);
                *out++ = uchar(~room);
                *out++ = uchar(~room >> 8);
            }
            const qsizetype step = std::min(n, room);
            std::memcpy(out, from, size_t(step));
            adler = ::adler32(adler, from, uInt(step));
            out += step;
            from += step;
            n -= step;
            room -= step;
        }
    };
    const uchar noFilter = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        put(&noFilter, 1);
        put(pixels.constScanLine(y), stride);
    }
    *out++ = uchar(adler >> 24);
    *out++ = uchar(adler >> 16);
    *out++ = uchar(adler >> 8);
    *out++ = uchar(adler);
    const auto *typed = reinterpret_cast<const Bytef *>(png.constData() + idat + 4);
    putBigEndianAt(png, idat + 8 + stream, quint32(::crc32(0, typed, uInt(stream + 4))));
    png.append(kPngEnd, sizeof kPngEnd - 1);
    return png;
}

namespace {

quint32 bigEndianAt(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Every chunk lies inside the bytes, one after another from the signature to the end chunk.
// libpng allocates what a chunk's length field claims before it reads the chunk, so a few
// hundred bytes claiming a 2 GB text chunk would cost that much memory.
bool chunksInside(const QByteArray &data)
{
    qsizetype at = 8;
    while (at + 12 <= data.size()) {
        const qint64 length = bigEndianAt(data, at);
        if (length > data.size() - at - 12)
            return false;
        at += 12 + qsizetype(length);
    }
    return at == data.size();
}

quint16 littleEndianAt(const uchar *p)
{
    return quint16(p[0] | p[1] << 8);
}

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

int bigEndian16(const uchar *p)
{
    return p[0] << 8 | p[1];
}

// The header chunk of an entry as the program writes them: 8 bits a channel, RGB or RGBA,
// deflate, adaptive filtering, no interlace, at most maxSide pixels a side.
struct EntryHeader
{
    int width = 0;
    int height = 0;
    bool alpha = false;
};
bool readHeaderChunk(const uchar *body, qsizetype length, int maxSide, EntryHeader &header)
{
    if (length != 13)
        return false;
    const qint64 width = bigEndian32(body);
    const qint64 height = bigEndian32(body + 4);
    if (width < 1 || height < 1 || width > maxSide || height > maxSide || body[8] != 8
        || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return false;
    header.width = int(width);
    header.height = int(height);
    header.alpha = body[9] == 6;
    return true;
}

using EntryTexts = std::vector<std::pair<QString, QString>>;

// A text chunk, as libpng reads it: a keyword of 1 to 79 characters, and a value that is not
// cut short by a second NUL. Ours have a handful; libpng stops keeping chunks somewhere past a
// thousand.
bool readTextChunk(const uchar *body, qsizetype length, EntryTexts &texts)
{
    if (texts.size() >= 64)
        return false;
    const auto *end = body + length;
    const auto *nul = static_cast<const uchar *>(std::memchr(body, 0, size_t(length)));
    if (!nul || nul == body || nul - body > 79 || std::memchr(nul + 1, 0, size_t(end - nul - 1)))
        return false;
    texts.emplace_back(QString::fromLatin1(reinterpret_cast<const char *>(body), nul - body),
                       QString::fromLatin1(reinterpret_cast<const char *>(nul + 1), end - nul - 1));
    return true;
}

// An entry laid out as the program writes them, read without libpng: the header, text chunks,
// one IDAT of stored (uncompressed) deflate blocks holding unfiltered rows, the end. Every
// chunk's CRC and the zlib stream's checksum are checked as libpng checks them. Anything else,
// and anything that does not add up, is left to Qt's reader (nullopt), which then decides: so
// the image and its fields are the very ones that reader gives, only sooner (reading through
// libpng was about half of what a thumbnail from the cache cost a worker).
std::optional<QImage> readOwnEntry(const QByteArray &data, int maxSide)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    qsizetype at = 8;
    int width = 0, height = 0;
    bool alpha = false;
    const uchar *idat = nullptr;
    qsizetype idatLength = 0;
    std::vector<std::pair<QString, QString>> texts;
    bool box = false;
    for (bool first = true; at + 12 <= data.size(); first = false) {
        const qsizetype length = qsizetype(bigEndianAt(data, at));
        const uchar *type = bytes + at + 4;
        const uchar *body = type + 4;
        const quint32 crc = bigEndianAt(data, at + 8 + length);
        if (::crc32(0, type, uInt(length + 4)) != crc)
            return std::nullopt;
        if (first) {
            EntryHeader header;
            if (std::memcmp(type, "IHDR", 4) != 0
                || !readHeaderChunk(body, length, maxSide, header))
                return std::nullopt;
            width = header.width;
            height = header.height;
            alpha = header.alpha;
        } else if (std::memcmp(type, "tEXt", 4) == 0) {
            if (idat || box || !readTextChunk(body, length, texts))
                return std::nullopt;
        } else if (std::memcmp(type, kBoxChunk, 4) == 0) {
            // The box's pixels, checked (its CRC, above) and passed over: they are read from
            // the head alone (parseThumbEntryHead), for their own box only.
            if (idat || box)
                return std::nullopt;
            box = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (idat)
                return std::nullopt;
            idat = body;
            idatLength = length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (length != 0 || at + 12 != data.size())
                return std::nullopt;
            break;
        } else {
            return std::nullopt;
        }
        at += 12 + length;
    }
    if (!idat || idatLength < 2 + 5 + 4)
        return std::nullopt;
    // The zlib header: deflate with a 32 KiB window at most, no preset dictionary.
    if ((idat[0] & 0x0f) != 8 || (idat[0] >> 4) > 7 || (idat[0] << 8 | idat[1]) % 31 != 0
        || (idat[1] & 0x20))
        return std::nullopt;
    const int channels = alpha ? 4 : 3;
    const qsizetype stride = qsizetype(width) * channels + 1;
    const qsizetype wanted = stride * height;
    QByteArray rows(wanted, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(rows.data());
    qsizetype got = 0;
    qsizetype in = 2;
    const qsizetype streamEnd = idatLength - 4;
    for (bool last = false; !last;) {
        // A stored block: its header bits, then (from the next byte) LEN and its complement.
        if (in + 5 > streamEnd || (idat[in] & 0x06) != 0)
            return std::nullopt;
        last = idat[in] & 0x01;
        const quint16 len = littleEndianAt(idat + in + 1);
        if (quint16(~littleEndianAt(idat + in + 3)) != len)
            return std::nullopt;
        in += 5;
        if (in + len > streamEnd || got + len > wanted)
            return std::nullopt;
        std::memcpy(out + got, idat + in, len);
        got += len;
        in += len;
    }
    if (in != streamEnd || got != wanted)
        return std::nullopt;
    const quint32 check = quint32(idat[in]) << 24 | quint32(idat[in + 1]) << 16
        | quint32(idat[in + 2]) << 8 | quint32(idat[in + 3]);
    if (::adler32(::adler32(0, nullptr, 0), out, uInt(wanted)) != check)
        return std::nullopt;

    // What Qt's reader makes of such a PNG: 32-bit RGB, or ARGB not premultiplied.
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    for (int y = 0; y < height; ++y) {
        const uchar *row = out + y * stride;
        if (row[0] != 0) // a filtered row: not one of ours
            return std::nullopt;
        ++row;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        if (alpha) {
            for (int x = 0; x < width; ++x, row += 4)
                line[x] = qRgba(row[0], row[1], row[2], row[3]);
        } else {
            for (int x = 0; x < width; ++x, row += 3)
                line[x] = qRgb(row[0], row[1], row[2]);
        }
    }
    for (const auto &[key, value] : texts)
        image.setText(key, value);
    return image;
}

} // namespace

std::optional<QImage> parseThumbEntry(const QByteArray &data, int maxSide)
{
    if (data.isEmpty() || data.size() > kMaxThumbEntryBytes
        || !data.startsWith(QByteArray(kPngSignature, 8)) || !data.endsWith(QByteArray(kPngEnd, 12))
        || !chunksInside(data))
        return std::nullopt;
    if (std::optional<QImage> own = readOwnEntry(data, maxSide))
        return own;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > maxSide || size.height() > maxSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.size() != size)
        return std::nullopt;
    return image;
}

// The head is walked as readOwnEntry walks the whole entry, every chunk's length and CRC checked
// as it comes: the header, the text chunks, the box's pixels, and then the pixels' chunk, of
// which only the length is read, which with the end chunk must make up the file's whole size
// (an entry cut short, or grown, is read whole and refused as ever). The standard's pixels are
// not checked: they are not what is shown.
ThumbEntryHead parseThumbEntryHead(const QByteArray &head, qint64 fileSize, QSize fit, int maxSide)
{
    ThumbEntryHead result;
    if (fileSize > kMaxThumbEntryBytes || head.size() > fileSize || head.size() < 8
        || !head.startsWith(QByteArray(kPngSignature, 8)))
        return result;
    const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
    // More of the head, up to end, when the walk needs it; never past the file.
    auto more = [&](qint64 end) {
        if (end <= fileSize)
            result.need = qsizetype(end);
        return result;
    };
    EntryHeader header;
    EntryTexts texts;
    qsizetype at = 8;
    for (bool first = true;; first = false) {
        if (at + 8 > head.size())
            return more(at + 8);
        const qint64 length = bigEndian32(bytes + at);
        const uchar *type = bytes + at + 4;
        const uchar *body = type + 4;
        if (length > fileSize - at - 12)
            return result;
        const qint64 end = at + 12 + length;
        const bool isBox = !first && std::memcmp(type, kBoxChunk, 4) == 0;
        if (isBox && length >= 5 && at + 8 + 5 <= head.size()
            && (bigEndian16(body + 1) != fit.width() || bigEndian16(body + 3) != fit.height()))
            return result; // for another box: not worth reading further
        if (!first && !isBox && std::memcmp(type, "tEXt", 4) != 0)
            return result; // the pixels, or anything else, before any box's pixels
        // The next chunk's length and type come with the box's, to check the file's size.
        if ((isBox ? end + 8 : end) > head.size())
            return more(isBox ? end + 8 : end);
        if (::crc32(0, type, uInt(length + 4)) != bigEndian32(bytes + at + 8 + length))
            return result;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0
                || !readHeaderChunk(body, qsizetype(length), maxSide, header))
                return result;
        } else if (!isBox) {
            if (!readTextChunk(body, qsizetype(length), texts))
                return result;
        } else {
            const qint64 idatLength = bigEndian32(bytes + end);
            if (std::memcmp(bytes + end + 4, "IDAT", 4) != 0
                || end + 12 + idatLength + 12 != fileSize)
                return result;
            if (length < kBoxHeaderBytes || body[0] != kBoxVersion)
                return result;
            const int width = bigEndian16(body + 5);
            const int height = bigEndian16(body + 7);
            const quint8 kind = body[9];
            if (width < 1 || height < 1 || width > fit.width() || height > fit.height()
                || kind > kBoxPremultiplied)
                return result;
            const int channels = kind == kBoxRgb ? 3 : 4;
            if (length != kBoxHeaderBytes + qint64(width) * height * channels)
                return result;
            QImage image(width, height,
                         kind == kBoxRgb        ? QImage::Format_RGB32
                             : kind == kBoxArgb ? QImage::Format_ARGB32
                                                : QImage::Format_ARGB32_Premultiplied);
            if (image.isNull())
                return result;
            const uchar *in = body + kBoxHeaderBytes;
            for (int y = 0; y < height; ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                if (kind == kBoxRgb) {
                    for (int x = 0; x < width; ++x, in += 3)
                        line[x] = qRgb(in[0], in[1], in[2]);
                } else {
                    for (int x = 0; x < width; ++x, in += 4)
                        line[x] = qRgba(in[0], in[1], in[2], in[3]);
                }
            }
            // A premultiplied pixel's colour is never more than its alpha: one that is could
            // not have been written by us, and would overflow wherever it is drawn.
            if (kind == kBoxPremultiplied) {
                for (int y = 0; y < height; ++y) {
                    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                    for (int x = 0; x < width; ++x) {
                        const int a = qAlpha(line[x]);
                        if (qRed(line[x]) > a || qGreen(line[x]) > a || qBlue(line[x]) > a)
                            return result;
                    }
                }
            }
            for (const auto &[key, value] : texts)
                image.setText(key, value);
            result.box = std::move(image);
            return result;
        }
        at = qsizetype(end);
    }
}

bool thumbEntryDescribes(const QImage &entry, const QByteArray &uri, const FileIdentity &id)
{
    if (entry.text(kKeyUri) != QLatin1String(uri))
        return false;
    const std::optional<qint64> mtime = secondsField(entry.text(kKeyMTime));
    if (!mtime || *mtime != mtimeSeconds(id))
        return false;
    const QString size = entry.text(kKeySize);
    if (!size.isEmpty() && wholeNumber(size) != id.size)
        return false;
    const QString ns = entry.text(kKeyNanoseconds);
    if (!ns.isEmpty() && wholeNumber(ns) != mtimeNanoseconds(id))
        return false;
    // Our own entry made by older colour rules describes the file's colours as they were shown
    // then.
    if (entry.text(kKeySoftware).startsWith(QLatin1String(kAppTitle) + QLatin1Char(' '))
        && wholeNumber(entry.text(kKeyColourRules)).value_or(0) < kColourRules)
        return false;
    return true;
}

std::optional<QSize> thumbEntryPictureSize(const QImage &entry)
{
    const std::optional<qint64> w = wholeNumber(entry.text(kKeyWidth));
    const std::optional<qint64> h = wholeNumber(entry.text(kKeyHeight));
    if (!w || !h || *w < 1 || *h < 1 || *w > (1 << 20) || *h > (1 << 20))
        return std::nullopt;
    return QSize(int(*w), int(*h));
}

ThumbFields thumbEntryFields(const QByteArray &uri, const FileIdentity &id, QSize natural)
{
    ThumbFields fields = {
        {kKeyUri, QString::fromLatin1(uri)},
        {kKeyMTime, QString::number(mtimeSeconds(id))},
        {kKeySize, QString::number(id.size)},
        {kKeyNanoseconds, QString::number(mtimeNanoseconds(id))},
        {kKeyColourRules, QString::number(kColourRules)},
        {kKeySoftware,
         QStringLiteral("%1 %2.%3.%4")
             .arg(QLatin1String(kAppTitle))
             .arg(kVersionMajor)
             .arg(kVersionMinor)
             .arg(kVersionRevision)},
    };
    if (natural.isValid()) {
        fields.insert(fields.begin() + 3, {kKeyWidth, QString::number(natural.width())});
        fields.insert(fields.begin() + 4, {kKeyHeight, QString::number(natural.height())});
    }
    return fields;
}

} // namespace tavrin
