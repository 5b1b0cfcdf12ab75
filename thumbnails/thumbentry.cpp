#include "thumbnails/thumbentry.h"

#include "platform/version.h"

#include <QBuffer>
#include <QImageReader>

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

} // namespace

// The fields go as uncompressed text chunks before the pixels, where every reader finds them.
// Made here rather than by Qt's writer, which tries every row filter at zlib's default level,
// and with the pixels stored uncompressed: both cost a first visit time that the cache is there
// to save (bench/README.md, bench_thumbcache, gives the figures).

QByteArray encodeThumbEntry(const QImage &image, const ThumbFields &fields)
{
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return QByteArray();
    const qsizetype stride = qsizetype(pixels.width()) * (alpha ? 4 : 3);
    QByteArray rows((stride + 1) * pixels.height(), Qt::Uninitialized);
    char *out = rows.data();
    for (int y = 0; y < pixels.height(); ++y) {
        *out++ = 0; // no filter
        std::memcpy(out, pixels.constScanLine(y), size_t(stride));
        out += stride;
    }

    z_stream z {};
    if (deflateInit2(&z, 0, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray packed(qsizetype(deflateBound(&z, uLong(rows.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(rows.data());
    z.avail_in = uInt(rows.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    const int rc = deflate(&z, Z_FINISH);
    packed.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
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
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", QByteArray());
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

} // namespace

std::optional<QImage> parseThumbEntry(const QByteArray &data, int maxSide)
{
    if (data.isEmpty() || data.size() > kMaxThumbEntryBytes
        || !data.startsWith(QByteArray(kPngSignature, 8)) || !data.endsWith(QByteArray(kPngEnd, 12))
        || !chunksInside(data))
        return std::nullopt;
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
        {QStringLiteral("Software"),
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
