// A sequential JPEG's thumbnail decoded while its file is read in pieces.
//
// A thumbnail decode of a baseline JPEG holds little besides the file's bytes: libjpeg keeps one
// row of blocks and the reduced picture. Reading the whole file first made the file the largest
// thing a worker held (4 MB for a 12-megapixel photo, so a load's peak grew with the photos'
// sizes); fed piece by piece it holds one piece whatever the file's size.
//
// The decode is the whole file's thumbnail decode, step for step (the same scale, Qt's
// reader's inverse DCT and colour conversion, the final smooth scaling and orientation), so
// the thumbnail is the one the whole file gives. Anything this does not cover, or any fault, and
// the caller decodes the whole file as before: this only ever takes the place of a decode that
// would have succeeded.

#include "decode.h"
#include "jpegerrors.h"

#include "platform/fs.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <jpeglib.h>

namespace tavrin::decode {

namespace {

struct Source
{
    jpeg_source_mgr pub;
    const QByteArray *head = nullptr;
    FileReader *rest = nullptr;
    std::vector<JOCTET> piece;
    bool headGiven = false;
    bool restRead = false; // bytes past the head were asked for
    bool ranDry = false; // the file ended before libjpeg was done with it
    int scaleNum = 8; // the decode's scale, in eighths
    bool multiScan = false; // the whole file is in head, so every scan may be read
    bool cmyk = false; // four components wanted as libjpeg's CMYK samples
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) { }
void termSource(j_decompress_ptr) { }

boolean fillInput(j_decompress_ptr d)
{
    auto *s = reinterpret_cast<Source *>(d->src);
    if (!s->headGiven) {
        s->headGiven = true;
        s->pub.next_input_byte = reinterpret_cast<const JOCTET *>(s->head->constData());
        s->pub.bytes_in_buffer = size_t(s->head->size());
        return TRUE;
    }
    qsizetype n = 0;
    if (!s->ranDry && s->rest) {
        s->restRead = true;
        try {
            n = s->rest->read(reinterpret_cast<char *>(s->piece.data()),
                              qsizetype(s->piece.size()));
        } catch (const std::exception &) {
            n = 0; // a read error or a file that grew past its limit: as good as cut off
        }
    }
    if (n <= 0) {
        // libjpeg's way with a file that ends too soon: an end marker (it warns, and pads the
        // picture); noted here, so that the caller decodes the whole file and fails as before.
        s->ranDry = true;
        s->pub.next_input_byte = kEndOfImage;
        s->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    s->pub.next_input_byte = s->piece.data();
    s->pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void skipInput(j_decompress_ptr d, long count)
{
    auto *s = reinterpret_cast<Source *>(d->src);
    while (count > 0 && size_t(count) > s->pub.bytes_in_buffer) {
        count -= long(s->pub.bytes_in_buffer);
        s->pub.bytes_in_buffer = 0;
        fillInput(d);
        if (s->ranDry)
            return;
    }
    if (count > 0) {
        s->pub.next_input_byte += count;
        s->pub.bytes_in_buffer -= size_t(count);
    }
}

// Runs libjpeg over the stream; false when it gave up. Kept free of objects with destructors,
// since an error leaves it by longjmp.
bool decompress(jpeg_decompress_struct *d, JpegErrors *e, QImage *out)
{
    if (setjmp(e->jump))
        return false;
    jpeg_read_header(d, TRUE);
    const bool multiScan = reinterpret_cast<Source *>(d->src)->multiScan;
    const bool cmyk = reinterpret_cast<Source *>(d->src)->cmyk;
    if ((jpeg_has_multiple_scans(d) && !multiScan) || d->data_precision != 8
        || (cmyk ? d->num_components != 4
                    || (d->jpeg_color_space != JCS_CMYK && d->jpeg_color_space != JCS_YCCK)
                 : d->num_components != 1 && d->num_components != 3))
        return false;
    const bool grey = d->num_components == 1;
    // Straight into the 0xffRRGGBB words of a 32-bit image (CMYK's four bytes in their place).
    d->out_color_space = cmyk ? JCS_CMYK
        : grey                ? JCS_GRAYSCALE
                              : (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB);
    d->scale_num = unsigned(reinterpret_cast<Source *>(d->src)->scaleNum);
    d->scale_denom = 8;
    d->dct_method = JDCT_ISLOW;
    jpeg_start_decompress(d);
    *out = QImage(int(d->output_width), int(d->output_height),
                  grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (out->isNull())
        return false;
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = out->scanLine(int(d->output_scanline));
        if (jpeg_read_scanlines(d, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(d);
    return true;
}

void prepare(Source &source, const QByteArray *head, int scaleNum)
{
    source.head = head;
    source.scaleNum = scaleNum;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInput;
    source.pub.skip_input_data = skipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
}

bool decodeStream(Source *source, QImage *out)
{
    JpegErrors errors;
    jpeg_decompress_struct d;
    useJpegErrors(d, errors);
    // Only jpeg_create_decompress (out of memory) comes back here; decompress sets its own.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    d.src = &source->pub;
    const bool ok = decompress(&d, &errors, out);
    jpeg_destroy_decompress(&d);
    return ok;
}

int be16(const uchar *p)
{
    return (p[0] << 8) | p[1];
}

// The frame of a single-scan Huffman-coded JPEG whose headers, through its scan header, lie
// within head; an empty size for anything else.
QSize sequentialFrame(const QByteArray &head)
{
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const qsizetype n = head.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return {};
    QSize size;
    int components = 0;
    for (qsizetype i = 2;;) {
        if (i + 4 > n || p[i] != 0xFF)
            return {};
        const uchar m = p[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const int length = be16(p + i + 2);
        if (length < 2 || i + 2 + length > n)
            return {};
        const uchar *seg = p + i + 4;
        if (m == 0xC0 || m == 0xC1) {
            if (components != 0 || length < 8)
                return {};
            components = seg[5];
            size = QSize(be16(seg + 3), be16(seg + 1));
            if (seg[0] != 8 || (components != 1 && components != 3) || length != 8 + 3 * components)
                return {};
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return {}; // progressive, arithmetic or lossless
        } else if (m == 0xDA) {
            // One scan of every component: the whole picture in a single pass.
            return components != 0 && length >= 3 && seg[0] == components ? size : QSize();
        } else if (m == 0xD9 || (m >= 0xD0 && m <= 0xD8) || m == 0x01) {
            return {};
        }
        i += 2 + length;
    }
}

} // namespace

QImage applyOrientation(QImage image, QImageIOHandler::Transformations t)
{
    if (t == QImageIOHandler::TransformationNone)
        return image;
    if (t == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = std::move(image).mirrored(t & QImageIOHandler::TransformationMirror,
                                      t & QImageIOHandler::TransformationFlip);
    if (t & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

std::optional<Picture> jpegThumbnailStreaming(const QByteArray &head, FileReader &rest, QSize fit,
                                              bool *restTouched)
{
    *restTouched = false;
    const QSize frame = sequentialFrame(head);
    if (frame.isEmpty() || fit.isEmpty())
        return std::nullopt;

    // The size and the orientation as Qt's reader tells them from the headers.
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead() || reader.size() != frame)
        return std::nullopt;
    const QImageIOHandler::Transformations transformation = jpegTransformation(reader, head);
    const bool turned = transformation & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? frame.transposed() : frame;
    const QSize target = reducedSize(natural, fit);
    if (target == natural)
        return std::nullopt;
    const QSize scaledStored = turned ? target.transposed() : target;

    // The scale of the whole file's thumbnail decode.
    const int scaleNum = 8 / jpegReduction(frame, scaledStored);
    const qint64 decodedPixels =
        qint64((frame.width() * scaleNum + 7) / 8) * ((frame.height() * scaleNum + 7) / 8);
    const qint64 targetPixels = qint64(target.width()) * target.height();
    const qint64 cost = decodedPixels * 4 + targetPixels * 4
        + (transformation != QImageIOHandler::TransformationNone ? targetPixels * 4 : 0);
    checkCost(natural, cost, fit);
    const BudgetHold hold(cost);

    Source source;
    prepare(source, &head, scaleNum);
    source.rest = &rest;
    source.piece.resize(kJpegPieceBytes);

    QImage image;
    const bool ok = decodeStream(&source, &image);
    *restTouched = source.restRead;
    if (!ok || source.ranDry || image.isNull())
        return std::nullopt;
    if (image.size() != scaledStored)
        image = image.scaled(scaledStored, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    convertToSrgb(image, jpegColourTag(head));
    return Picture(applyOrientation(std::move(image), transformation), natural);
}

namespace {

QImage decodeWhole(const QByteArray &data, int reduction, bool cmyk)
{
    Source source;
    prepare(source, &data, 8 / reduction);
    source.multiScan = true;
    source.cmyk = cmyk;
    QImage image;
    if (!decodeStream(&source, &image) || source.ranDry)
        return QImage();
    return image;
}

} // namespace

QImage jpegDecodeReduced(const QByteArray &data, int reduction)
{
    return decodeWhole(data, reduction, false);
}

QImage jpegDecodeCmyk(const QByteArray &data, int reduction)
{
    return decodeWhole(data, reduction, true);
}

} // namespace tavrin::decode
