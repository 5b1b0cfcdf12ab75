// Feeds arbitrary bytes to the colour-profile path: as a JPEG's header, whose ICC segments are
// put together by their sequence numbers, and as a profile itself, read by Qt and applied to
// pictures of every format a decode gives, and embedded in a small JPEG (in APP2 segments) and
// PNG (an iCCP chunk) decoded at natural size and for a thumbnail. A profile may be ignored; it
// must never crash, hang, read out of bounds or change a picture's size or format.
#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/error.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

namespace {

QImage gradient(QImage::Format format)
{
    QImage image(QSize(24, 16), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 10, y * 15, 255 - x * 10, 128 + y * 8));
    }
    return format == QImage::Format_Indexed8 ? image.convertToFormat(format, Qt::ThresholdDither)
                                             : image.convertToFormat(format);
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

void convertEveryFormat(const QColorSpace &space)
{
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA64,
          QImage::Format_Grayscale8, QImage::Format_Indexed8, QImage::Format_RGB888}) {
        QImage image = gradient(format);
        tavrin::decode::convertToSrgb(image, space);
        if (image.format() != format || image.size() != QSize(24, 16))
            __builtin_trap();
    }
}

void decodeBoth(const QByteArray &bytes, const char *name)
{
    for (QSize fit : {QSize(), QSize(8, 8)}) {
        try {
            const tavrin::Picture p = tavrin::decodePicture(bytes, QString::fromLatin1(name), fit);
            if (p.isNull() || p.size() != QSize(24, 16))
                __builtin_trap(); // the profile never makes a good picture fail
        } catch (const tavrin::PlatformError &) {
            __builtin_trap();
        }
    }
}

QByteArray jpegWith(const QByteArray &profile)
{
    static const QByteArray plain = encoded(gradient(QImage::Format_RGB32), "jpeg");
    QByteArray segments;
    constexpr qsizetype kPart = 65519;
    const int count = int((profile.size() + kPart - 1) / kPart);
    if (count < 1 || count > 255)
        return {};
    for (int i = 0; i < count; ++i) {
        const QByteArray part = profile.mid(i * kPart, kPart);
        const int length = int(2 + 14 + part.size());
        segments += QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF);
        segments += QByteArray("ICC_PROFILE\0", 12) + char(count - i) + char(count);
        segments += part;
    }
    // The last part first: every order must be put right.
    return plain.left(2) + segments + plain.mid(2);
}

quint32 crc32(const QByteArray &data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

QByteArray pngWith(const QByteArray &profile)
{
    static const QByteArray plain = encoded(gradient(QImage::Format_ARGB32), "png");
    const QByteArray body =
        QByteArray("iCCP", 4) + QByteArray("p\0\0", 3) + qCompress(profile).mid(4);
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(body.size() - 4), chunk.data());
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    // After the header chunk (signature 8, IHDR 25).
    return plain.left(33) + chunk + body + crc + plain.mid(33);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    tavrin::initPictureServices((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte: 0 the rest is a JPEG's header, else the rest is a profile.
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] == 0) {
        const QByteArray profile = tavrin::decode::jpegIccProfile(bytes);
        if (!profile.isEmpty())
            convertEveryFormat(tavrin::decode::iccColourSpace(profile));
        (void)tavrin::decode::jpegColourSpace(bytes);
        return 0;
    }
    convertEveryFormat(tavrin::decode::iccColourSpace(bytes));
    if (const QByteArray jpeg = jpegWith(bytes); !jpeg.isEmpty())
        decodeBoth(jpeg, "f.jpg");
    decodeBoth(pngWith(bytes), "f.png");
    return 0;
}
