#pragma once

// Colour profiles put into picture files byte by byte: a JPEG's APP2 segments, its Exif colour
// tags and a PNG's chunks. Header-only, on QtCore alone, so that the fuzzers can build their inputs
// as the tests do.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <algorithm>

namespace tavrin::fixtures {

// The CRC of PNG's chunks (ISO 3309, as zlib's crc32).
inline quint32 pngCrc32(const QByteArray &data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// One PNG chunk: length, type, data and CRC.
inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(pngCrc32(body), crc.data());
    return out + body + crc;
}

// An iCCP chunk holding profile (zlib's stream is what qCompress gives after its four bytes of
// length).
inline QByteArray iccpChunk(const QByteArray &profile)
{
    return pngChunk("iCCP", QByteArray("profile\0\0", 9) + qCompress(profile).mid(4));
}

// The PNG with chunks put right after its header chunk (signature 8 bytes, IHDR 25).
inline QByteArray withChunksAfterHeader(const QByteArray &png, const QByteArray &chunks)
{
    return png.left(8 + 25) + chunks + png.mid(8 + 25);
}

// The JPEG with a profile in APP2 segments right after its start marker, cut into as many equal
// parts as order has, written in the order given (sequence numbers from 1); count overrides the
// count each segment states. A part holds at most 65519 bytes, what one segment can carry: pass
// an order at least profile.size() / 65519 long.
inline QByteArray withProfile(const QByteArray &jpeg, const QByteArray &profile,
                              const QList<int> &order = {1}, int count = 0)
{
    const qsizetype parts = std::max<qsizetype>(1, order.size());
    const qsizetype each = (profile.size() + parts - 1) / parts;
    QByteArray segments;
    for (int sequence : order) {
        const QByteArray part = profile.mid((sequence - 1) * each, each);
        const int length = int(2 + 14 + part.size());
        segments += QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF);
        segments += QByteArray("ICC_PROFILE\0", 12) + char(sequence) + char(count ? count : parts);
        segments += part;
    }
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// How a JPEG's Exif segment states its colour space: the Exif directory's ColorSpace (1 sRGB,
// 0xFFFF uncalibrated; 0 leaves the entry out), the interoperability directory's index ("R03",
// "R98"; empty leaves that directory out), and the offsets that lead to them, which a test may
// point anywhere (0 keeps the right one).
struct ExifColour
{
    quint16 colourSpace = 0xFFFF;
    QByteArray index = "R03";
    bool bigEndian = false;
    quint32 exifOffset = 0;
    quint32 interopOffset = 0;
};

// The APP1 segment of those tags: the first directory points to the Exif one, which points to
// the interoperability one, laid out in that order after the TIFF header.
inline QByteArray exifColourSegment(const ExifColour &c)
{
    QByteArray tiff;
    const auto put16 = [&](quint16 v) {
        char b[2];
        c.bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(b, 2);
    };
    const auto put32 = [&](quint32 v) {
        char b[4];
        c.bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(b, 4);
    };
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        put16(tag);
        put16(type);
        put32(count);
        if (type == 3) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    tiff += c.bigEndian ? "MM" : "II";
    put16(42);
    put32(8);
    const bool interop = !c.index.isEmpty();
    const int exifEntries = (c.colourSpace ? 1 : 0) + (interop ? 1 : 0);
    const quint32 exifAt = 8 + 18;
    const quint32 interopAt = exifAt + 2 + 12 * quint32(exifEntries) + 4;
    put16(1);
    entry(0x8769, 4, 1, c.exifOffset ? c.exifOffset : exifAt);
    put32(0);
    put16(quint16(exifEntries));
    if (c.colourSpace)
        entry(0xA001, 3, 1, c.colourSpace);
    if (interop)
        entry(0xA005, 4, 1, c.interopOffset ? c.interopOffset : interopAt);
    put32(0);
    if (interop) {
        put16(1);
        put16(0x0001);
        put16(2); // ASCII, its closing zero counted, in the entry itself
        put32(quint32(c.index.size() + 1));
        tiff += c.index.left(3).leftJustified(4, '\0');
        put32(0);
    }
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size() + 2);
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

// The JPEG with a segment right after its start marker.
inline QByteArray withSegment(const QByteArray &jpeg, const QByteArray &segment)
{
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace tavrin::fixtures
