#pragma once

// Colour profiles put into picture files byte by byte: a JPEG's APP2 segments and a PNG's
// chunks. Header-only, on QtCore alone, so that the fuzzers can build their inputs as the tests
// do.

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

} // namespace tavrin::fixtures
