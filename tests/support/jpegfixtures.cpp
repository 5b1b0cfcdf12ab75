/*
 * Builds JPEG files in memory and reduces JPEGs to thumbnails in two ways. libjpegBytes encodes an
 * image; withOrientationTag and withCameraBlocks insert metadata segments right after the two-byte
 * start marker of a finished JPEG and leave its picture data as it was. qtJpegThumbnail leaves
 * decoding, scaling and turning to Qt. jpegThumbnailReference aims at the same size, taken from
 * decode::reducedSize, but for moderate reductions decodes with libjpeg, scales smoothly and turns
 * the result itself; in the other cases it returns what qtJpegThumbnail gives.
 */
#include "support/jpegfixtures.h"

#include "picture/decode.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace tavrin::fixtures {

QByteArray libjpegBytes(const QImage &source, const LibjpegEncoding &e)
{
    // For CMYK the four bytes of each RGB32 pixel are handed over as they lie, as the four
    // samples; no colour conversion happens here.
    const QImage image =
        source.convertToFormat(e.cmyk ? QImage::Format_RGB32 : QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    // With out null, libjpeg allocates the buffer; its final address and size are known only after
    // jpeg_finish_compress, and freeing it is left to this function.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = e.cmyk ? 4 : 3;
    cinfo.in_color_space = e.cmyk ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space, so that comes first. It also resets colour space and sampling, as
    // jpeg_set_colorspace does for sampling, so the overrides must follow in this order.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    if (e.cmyk)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    else if (e.grey)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    else if (e.rgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    cinfo.comp_info[0].h_samp_factor = e.lumaH;
    cinfo.comp_info[0].v_samp_factor = e.lumaV;
    // With the other components at 1 x 1, lumaH and lumaV alone decide the subsampling: 2 and 2
    // halve the others both ways, the K of YCCK included.
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.restart_interval = unsigned(e.restartInterval);
    // The scan script depends on the component count and colour space, which must be settled by
    // now.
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
    // Only the APP1 segment of this small picture is used, so its unset pixels do not matter.
    const QByteArray tagged =
        jpegWithOrientation(QImage(8, 8, QImage::Format_RGB32), orientation, tag);
    const qsizetype app1 = tagged.indexOf(QByteArray("\xFF\xE1", 2));
    // The big-endian length counts its own two bytes but not the marker, hence 2 + length below:
    // bytes 00 22 mean 34, and 36 are copied.
    const int length = (uchar(tagged[app1 + 2]) << 8) | uchar(tagged[app1 + 3]);
    jpeg.insert(2, tagged.mid(app1, 2 + length));
    return jpeg;
}

QByteArray withCameraBlocks(QByteArray jpeg, int orientation, int thumbnailOrientation)
{
    struct Entry
    {
        quint16 tag;
        quint16 type;
        quint32 count;
        quint32 value; // the value itself, or where it is from the TIFF header
    };
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto put16 = [](QByteArray &to, quint16 v) {
        to += char(v & 0xFF);
        to += char(v >> 8);
    };
    const auto put32 = [&](QByteArray &to, quint32 v) {
        put16(to, quint16(v & 0xFFFF));
        put16(to, quint16(v >> 16));
    };
    // Each directory is written where tiff ends, its values following it.
    const auto directory = [&](std::vector<Entry> entries, const QList<QByteArray> &values,
                               bool last) {
        const quint32 at = quint32(tiff.size());
        // A directory is a two-byte count, 12 bytes per entry and a four-byte link to the next
        // one. Four entries at offset 8 put the first value at 8 + 2 + 48 + 4 = 62; a 14-byte
        // value there puts the next at 76.
        quint32 valueAt = at + 2 + 12 * quint32(entries.size()) + 4;
        QByteArray after;
        int v = 0;
        for (Entry &e : entries) {
            if (e.value == 0xFFFFFFFFu) { // stands for the next of values, stored after
                e.value = valueAt + quint32(after.size());
                after += values[v++];
            }
        }
        put16(tiff, quint16(entries.size()));
        for (const Entry &e : entries) {
            put16(tiff, e.tag);
            put16(tiff, e.type);
            put32(tiff, e.count);
            // In little-endian order a 16-bit value such as an orientation of 6 becomes 06 00 00
            // 00, which is where a reader of that type looks for it.
            put32(tiff, e.value);
        }
        // The link names the place where tiff will end, so a directory that is not last must be
        // followed at once by the call that writes its successor.
        put32(tiff, last ? 0 : valueAt + quint32(after.size()));
        tiff += after;
        return at;
    };
    // Must equal the number that directory compares with. Each use consumes one element of values,
    // in order, so the two lists have to agree.
    constexpr quint32 kAfter = 0xFFFFFFFFu;
    const QByteArray make("Tavrin Optics\0", 14);
    const QByteArray model("TX-100\0", 7);
    std::vector<Entry> main {{0x010F, 2, quint32(make.size()), kAfter},
                             {0x0110, 2, quint32(model.size()), kAfter}};
    // An orientation of 0 leaves the tag out altogether. Entries are added in ascending tag order,
    // as TIFF requires.
    if (orientation)
        main.push_back({0x0112, 3, 1, quint32(orientation)});
    // Where the value of the entry below will be.
    const qsizetype exifPointer = tiff.size() + 2 + 12 * qsizetype(main.size()) + 8;
    // Must directly follow the computation of exifPointer, which counts the entries before this
    // one. With an orientation there are three, so the value lies at 8 + 2 + 36 + 8 = 54.
    main.push_back({0x8769, 4, 1, 0}); // the Exif directory, placed after the thumbnail's
    directory(main, {make, model}, false);
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(qRgb(90, 140, 200));
    const QByteArray thumbnail = libjpegBytes(small, LibjpegEncoding());
    std::vector<Entry> second {{0x0103, 3, 1, 6}}; // compression: JPEG
    if (thumbnailOrientation)
        second.push_back({0x0112, 3, 1, quint32(thumbnailOrientation)});
    second.push_back({0x0201, 4, 1, kAfter});
    second.push_back({0x0202, 4, 1, quint32(thumbnail.size())});
    directory(second, {thumbnail}, true);
    const QByteArray taken("2026:12:24 10:30:00\0", 20);
    const quint32 exifAt = directory({{0x9003, 2, quint32(taken.size()), kAfter}}, {taken}, true);
    // Point the main directory's Exif entry at it.
    tiff[exifPointer] = char(exifAt & 0xFF);
    tiff[exifPointer + 1] = char((exifAt >> 8) & 0xFF);
    tiff[exifPointer + 2] = char((exifAt >> 16) & 0xFF);
    tiff[exifPointer + 3] = char(exifAt >> 24);
    const auto segment = [](const QByteArray &payload) {
        // The length includes its own two bytes and has 16 bits, so a payload may hold at most
        // 65533 bytes.
        const int length = int(payload.size()) + 2;
        return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    };
    const QByteArray xmp = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)
        + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    jpeg.insert(2, segment(QByteArray("Exif\0\0", 6) + tiff) + segment(xmp));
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
    // Qt scales before it turns, so the size goes back to the stored orientation: a target of 75 x
    // 100 for a turned picture is requested as 100 x 75.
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
    // The four-byte layout matches RGB32 in little-endian memory, so rows decode straight into the
    // image. These settings must follow jpeg_read_header, which fills in defaults.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denom);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    // The output size is known only after jpeg_start_decompress; it is rounded up, so a width of
    // 401 at 1/2 gives 201.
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
    // Halving is used only from a fourfold reduction, so the decoded picture stays at least twice
    // the wanted size. Stored 4000 x 3000 for 800 x 600 decodes at 2000 x 1500; for 1600 x 1200 it
    // decodes in full.
    const QImage decoded = libjpegDecoded(jpeg, reducedBy(4) ? 2 : 1);
    QImage image = decoded.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Mirror and flip come before the quarter turn, as Qt defines the combined transformations.
    // All three together make 180 + 90 = 270 degrees; turning first would swap the effects of a
    // lone mirror and a lone flip.
    if (t & QImageIOHandler::TransformationMirror)
        image = image.mirrored(true, false);
    if (t & QImageIOHandler::TransformationFlip)
        image = image.mirrored(false, true);
    if (turned)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace tavrin::fixtures
