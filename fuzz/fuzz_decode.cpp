// Feeds arbitrary bytes to the decoding front end under every listed extension, at natural size
// and for a thumbnail box, and to our own structure checks directly (which the front end only
// reaches for bytes that pass a kind's signature). A decode may fail (PlatformError); it must
// never crash, hang, read out of bounds or allocate past its memory limit.
#include "picture/decode.h"
#include "picture/magickmodule.h"
#include "picture/picture.h"
#include "platform/error.h"
#include "platform/fs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

const char *const kNames[] = {"f.cur", "f.ico", "f.bmp", "f.jfif", "f.jpe", "f.jpeg",
                              "f.jpg", "f.gif", "f.pcx", "f.png",  "f.tga", "f.wmf"};

void checkStructure(const QByteArray &bytes)
{
    using namespace tavrin::decode;
    const JpegInfo jpeg = jpegInfo(bytes);
    if (jpeg.coefficientBytes < 0 || jpeg.scans < 0)
        __builtin_trap();
    const QImage eighth = jpegEighthFromDc(bytes);
    if (!eighth.isNull()
        && (jpeg.size.isEmpty() || eighth.width() != (jpeg.size.width() + 7) / 8
            || eighth.height() != (jpeg.size.height() + 7) / 8))
        __builtin_trap(); // a DC picture is always the frame's size reduced by 8
    (void)bmpIsComplete(bytes);
    if (bmpWithKnownHeader(bytes).size() < bytes.size())
        __builtin_trap(); // a rewritten header only ever grows
    (void)exifOrientation(bytes);
    (void)exifAdobeRgb(bytes);
    (void)pngNeedsOwnReader(bytes);
    // Our own readers, whatever the kind detection would say of the bytes (their own checks
    // are all that stands between a hostile header and an allocation).
    using Reader = tavrin::Picture (*)(const QByteArray &, QSize);
    for (Reader reader : {Reader(decodeTga), Reader(decodePcx)}) {
        try {
            const tavrin::Picture p = reader(bytes, QSize(66, 66));
            if (p.isNull() || p.image().width() > 67 || p.image().height() > 67)
                __builtin_trap();
        } catch (const tavrin::PlatformError &) { }
    }
    (void)gifInfo(bytes);
    (void)candidates(bytes, Kind::Unknown);
}

// The thumbnail decode that reads a JPEG in pieces, given the first half of the bytes as the
// head and the rest from a file.
void streamFromFile(const QByteArray &bytes, QSize fit)
{
    static const QString file = [] {
        static QTemporaryDir dir;
        return dir.filePath(QStringLiteral("input.jpg"));
    }();
    const QByteArray native = tavrin::toNative(file);
    FILE *out = std::fopen(native.constData(), "wb");
    if (!out)
        return;
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
    if (std::fclose(out) != 0 || !written)
        return;
    try {
        tavrin::FileReader reader(file, tavrin::kMaxBoxFileBytes);
        QByteArray head;
        reader.append(head, bytes.size() / 2);
        bool touched = false;
        const std::optional<tavrin::Picture> p =
            tavrin::decode::jpegThumbnailStreaming(head, reader, fit, &touched);
        if (p
            && (p->isNull() || p->image().width() > fit.width() + 1
                || p->image().height() > fit.height() + 1))
            __builtin_trap();
        if (!touched) {
            QByteArray scans;
            if (tavrin::decode::jpegDcScansFromFile(head, reader, scans)
                == tavrin::decode::DcScansRead::Read) {
                const tavrin::Picture q = tavrin::decode::decodeDcScansForBox(scans, fit);
                if (!q.isNull()
                    && (q.image().width() > fit.width() + 1
                        || q.image().height() > fit.height() + 1))
                    __builtin_trap();
            }
        }
    } catch (const tavrin::PlatformError &) { }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    tavrin::initPictureServices((*argv)[0]);
    return 0;
}

// The GraphicsMagick module linked in rather than loaded: this reference keeps the linker
// from dropping it.
extern const TpvMagickEntry tpvLinkedMagickModule;
const TpvMagickEntry tpvLinkedMagickModule = tpv_magick_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the name (and whether to decode for a thumbnail); the rest is the
    // file.
    const unsigned char selector = data[0];
    // Bit 7: a thumbnail box; bit 6 with it: a box of 8 x 8, small enough that pictures of a
    // few kilobytes are reduced in steps.
    const QString name = QString::fromLatin1(kNames[(selector & 0x3f) % std::size(kNames)]);
    const QSize fit = !(selector & 0x80) ? QSize()
        : (selector & 0x40)              ? QSize(8, 8)
                                         : QSize(66, 66);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    checkStructure(bytes);
    try {
        const tavrin::Picture p = tavrin::decodePicture(bytes, name, fit);
        if (!p.isNull() && (p.width() <= 0 || p.height() <= 0 || p.image().isNull()))
            __builtin_trap(); // a picture that claims to be decoded must have pixels
        // A thumbnail decode holds no more pixels than drawing it scaled to fit needs.
        if (!p.isNull() && !fit.isEmpty()
            && (p.image().width() > fit.width() + 1 || p.image().height() > fit.height() + 1))
            __builtin_trap();
        // And it is 32-bit (8-bit grey for a grey JPEG), whatever decoded it: an indexed one
        // would be scaled unsmoothed.
        if (!p.isNull() && !fit.isEmpty() && p.image().depth() != 32
            && p.image().format() != QImage::Format_Grayscale8)
            __builtin_trap();
    } catch (const tavrin::PlatformError &) { }
    if (!fit.isEmpty())
        streamFromFile(bytes, fit);
    return 0;
}
