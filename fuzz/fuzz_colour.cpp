// Feeds arbitrary bytes to the colour-profile path: as a JPEG's header, whose ICC segments are
// put together by their sequence numbers, and as a profile itself, read by Qt (or, for lookup
// tables or grey profiles, by Little CMS) and applied to pictures of every format a decode gives,
// and embedded in a small JPEG (in APP2 segments) and PNG (an iCCP chunk), colour and grey, and
// in a print file's CMYK JPEG, decoded at natural size and for a thumbnail. Or as a matrix profile
// made into lookup tables first, so that the path of Little CMS is reached by whole profiles as
// well as broken ones. A profile may be ignored; it must never crash, hang, read out of bounds or
// change a picture's size or format.
#include "picture/decode.h"
#include "picture/picture.h"
#include "picture/screencolours.h"
#include "platform/error.h"
#include "support/lutprofile.h"
#include "support/profilebytes.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// grey: every pixel's red, green and blue the same, as a grey picture decoded as colour gives.
QImage gradient(QImage::Format format, bool grey = false)
{
    QImage image(QSize(24, 16), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           grey ? qRgba(x * 10, x * 10, x * 10, 128 + y * 8)
                                : qRgba(x * 10, y * 15, 255 - x * 10, 128 + y * 8));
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

void convertEveryFormat(const tavrin::decode::ColourTag &space)
{
    for (bool grey : {false, true}) {
        for (QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA64,
              QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_Indexed8,
              QImage::Format_RGB888}) {
            QImage image = gradient(format, grey);
            tavrin::decode::convertToSrgb(image, space);
            if (image.format() != format || image.size() != QSize(24, 16))
                __builtin_trap();
        }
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

// A print file's JPEG of the gradient's bytes as CMYK samples, YCCK behind Adobe's marker as
// Photoshop writes it (Qt writes no CMYK).
QByteArray cmykJpeg()
{
    const QImage samples = gradient(QImage::Format_ARGB32);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(samples.width());
    c.image_height = JDIMENSION(samples.height());
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// The last part first: every order must be put right.
QByteArray jpegWith(const QByteArray &profile, int kind)
{
    static const QByteArray colour = encoded(gradient(QImage::Format_RGB32), "jpeg");
    static const QByteArray greys = encoded(gradient(QImage::Format_Grayscale8, true), "jpeg");
    static const QByteArray cmyk = cmykJpeg();
    const QByteArray &plain = kind == 2 ? cmyk : kind == 1 ? greys : colour;
    const int count = int((profile.size() + 65518) / 65519);
    if (count < 1 || count > 255)
        return {};
    QList<int> order;
    for (int sequence = count; sequence >= 1; --sequence)
        order.append(sequence);
    return tavrin::fixtures::withProfile(plain, profile, order);
}

QByteArray pngWith(const QByteArray &profile, bool grey)
{
    static const QByteArray colour = encoded(gradient(QImage::Format_ARGB32), "png");
    static const QByteArray greys = encoded(gradient(QImage::Format_Grayscale8, true), "png");
    const QByteArray &plain = grey ? greys : colour;
    return tavrin::fixtures::withChunksAfterHeader(plain, tavrin::fixtures::iccpChunk(profile));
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
    // The first byte: 0 the rest is a JPEG's header, 2 a profile to make lookup tables of (a
    // small grid, so that each input stays quick), 3 a grey profile's gamma and bytes laid over
    // it, 4 bytes laid over a CMYK profile, else the rest is a profile.
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] == 2 && (bytes = tavrin::fixtures::lutProfile(bytes, 9)).isEmpty())
        return 0;
    if (data[0] == 3) {
        // A grey profile of the gamma the next byte gives, the rest laid over it from its tag
        // table on.
        if (bytes.isEmpty())
            return 0;
        QByteArray grey = tavrin::fixtures::greyProfile(0.3 + uchar(bytes[0]) / 40.0);
        for (qsizetype i = 1; i < bytes.size() && 127 + i < grey.size(); ++i)
            grey[127 + i] = bytes[i];
        bytes = grey;
    }
    if (data[0] == 4) {
        // A CMYK profile of a small grid, the rest laid over it from its tag table on.
        QByteArray cmyk = tavrin::fixtures::cmykProfile(3);
        for (qsizetype i = 0; i < bytes.size() && 128 + i < cmyk.size(); ++i)
            cmyk[128 + i] = bytes[i];
        bytes = cmyk;
    }
    if (data[0] == 0) {
        const QByteArray profile = tavrin::decode::jpegIccProfile(bytes);
        if (!profile.isEmpty())
            convertEveryFormat(tavrin::decode::iccColourTag(profile));
        (void)tavrin::decode::jpegColourTag(bytes);
        return 0;
    }
    convertEveryFormat(tavrin::decode::iccColourTag(bytes));
    // The same bytes as a screen's profile, as any program on the display may publish one.
    if (const auto screen = tavrin::ScreenColours::fromProfile(bytes)) {
        QImage shown(17, 3, QImage::Format_RGB32);
        shown.fill(qRgb(200, 40, 90));
        screen->convert(shown);
    }
    // Colour, grey, and CMYK for a JPEG.
    for (int kind : {0, 1, 2}) {
        if (const QByteArray jpeg = jpegWith(bytes, kind); !jpeg.isEmpty())
            decodeBoth(jpeg, "f.jpg");
        if (kind < 2)
            decodeBoth(pngWith(bytes, kind == 1), "f.png");
    }
    return 0;
}
