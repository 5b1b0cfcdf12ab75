// A JPEG's Exif tags the decoders act on: the orientation, read whatever integer type it was
// written as, and the colour space a camera shot it in.
//
// Qt's JPEG reader takes the orientation only as a SHORT, the type the Exif standard names; some
// cameras and tools write it as a LONG or SLONG, and Qt then leaves such photos sideways. The
// decoders ask Qt first and this reading where Qt finds no turn, and apply the turn themselves,
// with Qt's own turning off: a picture is turned once, by one of the two.
//
// A camera set to Adobe RGB embeds no profile: it marks its colour space "uncalibrated" and the
// interoperability directory's index "R03", the camera file system's name for its Adobe RGB
// option (some write ColorSpace 2 there instead, which no standard defines).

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

    // The offset of the 12-byte entry for tag in the directory at ifd, -1 when there is none
    // or the directory runs past the data.
    qint64 entry(qint64 ifd, quint16 tag) const
    {
        if (!has(ifd, 2))
            return -1;
        const int entries = u16(ifd);
        for (int i = 0; i < entries; ++i) {
            const qint64 e = ifd + 2 + 12 * qint64(i);
            if (!has(e, 12))
                return -1;
            if (u16(e) == tag)
                return e;
        }
        return -1;
    }
    // The value of a single SHORT or LONG entry (a directory's offset is written as either),
    // -1 for any other.
    qint64 unsignedValue(qint64 e) const
    {
        if (e < 0 || u32(e + 4) != 1)
            return -1;
        const quint16 type = u16(e + 2);
        return type == 3 ? qint64(u16(e + 8)) : type == 4 ? qint64(u32(e + 8)) : -1;
    }

private:
    const uchar *m_p;
    qsizetype m_n;
    bool m_big;
};

// The TIFF structure of the first Exif segment before the first scan (the one read, as Qt's
// reader reads it); false when there is none, or it has no byte order mark.
bool firstExifTiff(const QByteArray &jpeg, const uchar **p, qsizetype *n)
{
    bool found = false;
    walkJpegHeader(jpeg, [&](uchar marker, const uchar *payload, qsizetype size) {
        if (marker != 0xE1 || size < 6 || !std::equal(payload, payload + 6, "Exif\0\0"))
            return true;
        *p = payload + 6;
        *n = size - 6;
        found = *n >= 8
            && ((payload[6] == 'I' && payload[7] == 'I')
                || (payload[6] == 'M' && payload[7] == 'M'));
        return false;
    });
    return found;
}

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
    const qint64 e = t.entry(t.u32(4), 0x0112);
    if (e < 0 || t.u32(e + 4) != 1)
        return QImageIOHandler::TransformationNone;
    // A single value sits in the entry itself, from its first byte.
    switch (t.u16(e + 2)) {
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

} // namespace

QImageIOHandler::Transformations exifOrientation(const QByteArray &jpeg)
{
    const uchar *p = nullptr;
    qsizetype n = 0;
    return firstExifTiff(jpeg, &p, &n) ? orientationInTiff(p, n)
                                       : QImageIOHandler::TransformationNone;
}

bool exifAdobeRgb(const QByteArray &jpeg)
{
    const uchar *p = nullptr;
    qsizetype n = 0;
    if (!firstExifTiff(jpeg, &p, &n))
        return false;
    const Tiff t(p, n, p[0] == 'M');
    if (t.u16(2) != 42)
        return false;
    // The first directory points to the Exif one, which points to the interoperability one:
    // each is looked up once, so that no offset can lead the reading round in a loop.
    const qint64 exif = t.unsignedValue(t.entry(t.u32(4), 0x8769));
    if (exif < 0)
        return false;
    // 1 is sRGB; 0xFFFF (uncalibrated) and 2 leave it to the index.
    const qint64 colourSpace = t.unsignedValue(t.entry(exif, 0xA001));
    if (colourSpace != 0xFFFF && colourSpace != 2)
        return false;
    const qint64 interop = t.unsignedValue(t.entry(exif, 0xA005));
    if (interop < 0)
        return false;
    // An ASCII entry of three letters, with or without its closing zero, held in the entry.
    const qint64 index = t.entry(interop, 0x0001);
    if (index < 0 || t.u16(index + 2) != 2 || (t.u32(index + 4) != 3 && t.u32(index + 4) != 4))
        return false;
    return std::equal(p + index + 8, p + index + 11, "R03");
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
