// A JPEG's Exif orientation tag, read whatever integer type it was written as.
//
// Qt's JPEG reader takes the tag only as a SHORT, the type the Exif standard names; some cameras
// and tools write it as a LONG or SLONG, and Qt then leaves such photos sideways. The decoders ask
// Qt first and this reading where Qt finds no turn, and apply the turn themselves, with Qt's own
// turning off: a picture is turned once, by one of the two.

#include "decode.h"

#include <QImageReader>

#include <algorithm>

namespace tavrin::decode {

namespace {

class Tiff
{
public:
    Tiff(const uchar *p, qsizetype n, bool big)
        : m_p(p)
        , m_n(n)
        , m_big(big)
    { }

    bool has(qint64 at, qint64 length) const
    {
        return at >= 0 && length >= 0 && at + length <= m_n;
    }
    quint16 u16(qint64 at) const
    {
        const uchar *q = m_p + at;
        return m_big ? quint16(q[0] << 8 | q[1]) : quint16(q[1] << 8 | q[0]);
    }
    quint32 u32(qint64 at) const
    {
        const uchar *q = m_p + at;
        return m_big ? quint32(q[0]) << 24 | quint32(q[1]) << 16 | quint32(q[2]) << 8 | q[3]
                     : quint32(q[3]) << 24 | quint32(q[2]) << 16 | quint32(q[1]) << 8 | q[0];
    }

private:
    const uchar *m_p;
    qsizetype m_n;
    bool m_big;
};

// Exif orientation 1..8 as the transformation Qt's reader gives for it.
QImageIOHandler::Transformations fromExif(qint64 value)
{
    switch (value) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default: // 1, and any value outside 1..8: as stored
        return QImageIOHandler::TransformationNone;
    }
}

// The orientation entry of the first image directory (the main picture's; the next one, when
// there is one, describes the embedded thumbnail).
QImageIOHandler::Transformations orientationInTiff(const uchar *p, qsizetype n)
{
    if (n < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')))
        return QImageIOHandler::TransformationNone;
    const Tiff t(p, n, p[0] == 'M');
    if (t.u16(2) != 42)
        return QImageIOHandler::TransformationNone;
    const qint64 ifd = t.u32(4);
    if (!t.has(ifd, 2))
        return QImageIOHandler::TransformationNone;
    const int entries = t.u16(ifd);
    for (int i = 0; i < entries; ++i) {
        const qint64 e = ifd + 2 + 12 * qint64(i);
        if (!t.has(e, 12))
            break;
        if (t.u16(e) != 0x0112)
            continue;
        const quint16 type = t.u16(e + 2);
        if (t.u32(e + 4) != 1)
            return QImageIOHandler::TransformationNone;
        // A single value sits in the entry itself, from its first byte.
        switch (type) {
        case 3: // SHORT
            return fromExif(t.u16(e + 8));
        case 4: // LONG
            return fromExif(t.u32(e + 8));
        case 9: // SLONG
            return fromExif(qint32(t.u32(e + 8)));
        default:
            return QImageIOHandler::TransformationNone;
        }
    }
    return QImageIOHandler::TransformationNone;
}

} // namespace

QImageIOHandler::Transformations exifOrientation(const QByteArray &jpeg)
{
    // The first Exif segment before the first scan is the one read.
    QImageIOHandler::Transformations found = QImageIOHandler::TransformationNone;
    walkJpegHeader(jpeg, [&](uchar marker, const uchar *payload, qsizetype size) {
        if (marker != 0xE1 || size < 6 || !std::equal(payload, payload + 6, "Exif\0\0"))
            return true;
        found = orientationInTiff(payload + 6, size - 6);
        return false;
    });
    return found;
}

bool exifMayTurn(const QByteArray &jpeg)
{
    if (exifOrientation(jpeg) != QImageIOHandler::TransformationNone)
        return true;
    // Qt's reading: the first APP1 segment, when it is Exif, every image directory in turn up
    // to the first orientation entry, which decides (a SHORT of 2..8 turns). What this cannot
    // follow within the segment counts as a turn.
    const uchar *p = nullptr;
    qsizetype n = 0;
    walkJpegHeader(jpeg, [&](uchar marker, const uchar *payload, qsizetype size) {
        if (marker != 0xE1)
            return true;
        if (size >= 6 && std::equal(payload, payload + 6, "Exif\0\0")) {
            p = payload + 6;
            n = size - 6;
        }
        return false;
    });
    if (!p)
        return false;
    if (n < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')))
        return false; // no directory for either reading
    const Tiff t(p, n, p[0] == 'M');
    if (t.u16(2) != 42)
        return false;
    qint64 ifd = t.u32(4);
    for (int d = 0; d < 10; ++d) {
        if (!t.has(ifd, 2))
            return true;
        const int entries = t.u16(ifd);
        if (!t.has(ifd + 2, 12 * qint64(entries) + 4))
            return true;
        for (int i = 0; i < entries; ++i) {
            const qint64 e = ifd + 2 + 12 * qint64(i);
            if (t.u16(e) != 0x0112)
                continue;
            const quint16 value = t.u16(e + 8);
            return t.u16(e + 2) == 3 && t.u32(e + 4) == 1 && value >= 2 && value <= 8;
        }
        ifd = t.u32(ifd + 2 + 12 * qint64(entries));
        if (ifd == 0)
            return false;
    }
    return true;
}

QImageIOHandler::Transformations jpegTransformation(QImageReader &reader, const QByteArray &jpeg)
{
    reader.setAutoTransform(false);
    const QImageIOHandler::Transformations qt = reader.transformation();
    return qt != QImageIOHandler::TransformationNone ? qt : exifOrientation(jpeg);
}

} // namespace tavrin::decode
