#include "support/jpegfixtures.h"

#include "picture/decode.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tavrin::fixtures {

QByteArray libjpegBytes(const QImage &source, const LibjpegEncoding &e)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    if (e.grey)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    else if (e.rgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    cinfo.comp_info[0].h_samp_factor = e.lumaH;
    cinfo.comp_info[0].v_samp_factor = e.lumaV;
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.restart_interval = unsigned(e.restartInterval);
    if (e.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(outSize));
    std::free(out);
    return bytes;
}

QByteArray withOrientationTag(QByteArray jpeg, qint64 orientation, OrientationTag tag)
{
    const QByteArray tagged =
        jpegWithOrientation(QImage(8, 8, QImage::Format_RGB32), orientation, tag);
    const qsizetype app1 = tagged.indexOf(QByteArray("\xFF\xE1", 2));
    const int length = (uchar(tagged[app1 + 2]) << 8) | uchar(tagged[app1 + 3]);
    jpeg.insert(2, tagged.mid(app1, 2 + length));
    return jpeg;
}

QImage qtJpegThumbnail(const QByteArray &jpeg, QSize box)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? stored.transposed() : stored;
    const QSize target = decode::reducedSize(natural, box);
    if (target != natural)
        reader.setScaledSize(turned ? target.transposed() : target);
    return reader.read();
}

namespace {

// libjpeg's decode of the whole file at 1/denom with the settings of Qt's reader, stored
// orientation.
QImage libjpegDecoded(const QByteArray &jpeg, int denom)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.num_components == 1;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denom);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height),
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

} // namespace

QImage jpegThumbnailReference(const QByteArray &jpeg, QSize box)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    const QSize stored = reader.size();
    const QImageIOHandler::Transformations t = reader.transformation();
    const bool turned = t & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? stored.transposed() : stored;
    const QSize target = decode::reducedSize(natural, box);
    const QSize scaled = turned ? target.transposed() : target;
    auto reducedBy = [&](int k) {
        return stored.width() >= k * scaled.width() && stored.height() >= k * scaled.height();
    };
    if (target == natural || reducedBy(8))
        return qtJpegThumbnail(jpeg, box);
    const QImage decoded = libjpegDecoded(jpeg, reducedBy(4) ? 2 : 1);
    QImage image = decoded.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (t & QImageIOHandler::TransformationMirror)
        image = image.mirrored(true, false);
    if (t & QImageIOHandler::TransformationFlip)
        image = image.mirrored(false, true);
    if (turned)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace tavrin::fixtures
