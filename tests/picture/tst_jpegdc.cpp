// A progressive JPEG's 1/8 picture from its DC scans: against libjpeg's own 1/8 decode of the
// whole file, for the shapes of file encoders write (sampling, restart intervals, colour
// spaces, refinement scans), and every file it does not follow left to libjpeg.

#include "picture/decode.h"
#include "picture/picture.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <jpeglib.h>

using namespace tavrin;

namespace {

// Detail at every scale, so that every scan carries data and the colour varies within blocks.
QImage detailed(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(size.width() * 31 + size.height()));
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(rng.bounded(48));
            line[x] = qRgb((x * 255 / size.width() + n) & 255,
                           (y * 255 / size.height() + n / 2) & 255, ((x / 7) ^ (y / 5)) & 255);
        }
    }
    return image;
}

// libjpeg's own 1/8 decode of the whole file, with the settings Qt's reader uses (it asks
// for 1/8 only where a picture is reduced by 8 or more, so its own reader is no reference for
// sides that are not a multiple of 8).
QImage libjpegEighth(const QByteArray &bytes)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.num_components == 1;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height),
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return grey ? image : image.convertToFormat(QImage::Format_RGB32);
}

// The largest difference of one channel, and the mean difference over all channels.
struct Difference
{
    int largest = 0;
    double mean = 0;
};
Difference difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    Difference d;
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (int shift : {0, 8, 16}) {
                const int v = std::abs(int((p[col] >> shift) & 255) - int((q[col] >> shift) & 255));
                d.largest = std::max(d.largest, v);
                sum += v;
            }
        }
    }
    d.mean = double(sum) / (3.0 * x.width() * x.height());
    return d;
}

} // namespace

class TestJpegDc : public QObject
{
    Q_OBJECT

private slots:
    void eighthIsLibjpegs_data();
    void eighthIsLibjpegs();
    void thumbnailThroughTheFrontEnd_data();
    void thumbnailThroughTheFrontEnd();
    void otherDataIsLeftToLibjpeg_data();
    void otherDataIsLeftToLibjpeg();
};

void TestJpegDc::eighthIsLibjpegs_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("lumaH");
    QTest::addColumn<int>("lumaV");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<bool>("rgb");
    QTest::addColumn<int>("restart");
    // Components at full resolution give libjpeg's pixels exactly; reduced colour comes within
    // a few levels on average (libjpeg's larger inverse DCT or upsampling uses what the DC
    // alone does not tell).
    QTest::addColumn<bool>("exact");

    QTest::newRow("grey") << QSize(803, 601) << 1 << 1 << true << false << 0 << true;
    QTest::newRow("grey, restart every 7 blocks")
        << QSize(640, 480) << 1 << 1 << true << false << 7 << true;
    QTest::newRow("YCbCr 4:4:4") << QSize(800, 600) << 1 << 1 << false << false << 0 << true;
    QTest::newRow("YCbCr 4:4:4, restart every MCU")
        << QSize(333, 250) << 1 << 1 << false << false << 1 << true;
    QTest::newRow("RGB (Adobe, transform 0)")
        << QSize(640, 480) << 1 << 1 << false << true << 0 << true;
    QTest::newRow("YCbCr 4:2:0") << QSize(1024, 768) << 2 << 2 << false << false << 0 << false;
    QTest::newRow("YCbCr 4:2:0, odd sides, restart every 5 MCUs")
        << QSize(1001, 755) << 2 << 2 << false << false << 5 << false;
    QTest::newRow("YCbCr 4:2:2") << QSize(800, 600) << 2 << 1 << false << false << 0 << false;
    QTest::newRow("YCbCr 4:1:1") << QSize(800, 600) << 4 << 1 << false << false << 0 << false;
    QTest::newRow("smaller than one block") << QSize(5, 3) << 1 << 1 << false << false << 0 << true;
}

void TestJpegDc::eighthIsLibjpegs()
{
    QFETCH(QSize, size);
    QFETCH(int, lumaH);
    QFETCH(int, lumaV);
    QFETCH(bool, grey);
    QFETCH(bool, rgb);
    QFETCH(int, restart);
    QFETCH(bool, exact);
    fixtures::LibjpegEncoding e;
    e.progressive = true;
    e.lumaH = lumaH;
    e.lumaV = lumaV;
    e.grey = grey;
    e.rgb = rgb;
    e.restartInterval = restart;
    const QByteArray bytes = fixtures::libjpegBytes(detailed(size), e);
    QVERIFY(decode::jpegInfo(bytes).progressive);
    if (restart != 0)
        QVERIFY(bytes.contains(QByteArray("\xFF\xD0", 2)));

    const QImage reference = libjpegEighth(bytes);
    const QImage dc = decode::jpegEighthFromDc(bytes);
    QVERIFY(!reference.isNull());
    QVERIFY(!dc.isNull());
    QCOMPARE(dc.size(), reference.size());
    QCOMPARE(dc.format(), reference.format());
    const Difference d = difference(dc, reference);
    if (exact) {
        QCOMPARE(d.largest, 0);
    } else {
        QVERIFY2(d.mean < 3.0, qPrintable(QString::number(d.mean)));
        // The brightness is the full-resolution DC values: the error is in colour, and small
        // against the picture's own range.
        QVERIFY2(d.largest < 96, qPrintable(QString::number(d.largest)));
    }
}

void TestJpegDc::thumbnailThroughTheFrontEnd_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("orientation"); // 0: no orientation tag
    QTest::newRow("landscape") << QSize(1600, 1200) << 0;
    QTest::newRow("exactly 8 times the box") << QSize(528, 400) << 0;
    QTest::newRow("turned by its orientation tag") << QSize(1200, 800) << 6;
    QTest::newRow("mirrored by its orientation tag") << QSize(1200, 800) << 2;
    QTest::newRow("turned the other way") << QSize(800, 1200) << 8;
}

void TestJpegDc::thumbnailThroughTheFrontEnd()
{
    // The thumbnail decode of a 4:4:4 progressive file (exact at 1/8) is the picture Qt's reader
    // makes from the whole file, reduced and turned the same way.
    QFETCH(QSize, size);
    QFETCH(int, orientation);
    fixtures::LibjpegEncoding e;
    e.progressive = true;
    e.lumaH = e.lumaV = 1;
    QByteArray bytes = fixtures::libjpegBytes(detailed(size), e);
    if (orientation != 0)
        bytes = fixtures::withOrientationTag(bytes, orientation);
    QVERIFY(!decode::jpegEighthFromDc(bytes).isNull());

    const QSize box(66, 66);
    const bool turned = orientation >= 5;
    const QSize natural = turned ? size.transposed() : size;
    const QSize target = decode::reducedSize(natural, box);
    const QImage reference = fixtures::qtJpegThumbnail(bytes, box);
    QVERIFY(!reference.isNull());

    const Picture thumb = decodePicture(bytes, QStringLiteral("photo.jpg"), box);
    QCOMPARE(thumb.size(), natural);
    QCOMPARE(thumb.image().size(), target);
    QVERIFY(thumb.image() == reference.convertToFormat(thumb.image().format()));
}

void TestJpegDc::otherDataIsLeftToLibjpeg_data()
{
    QTest::addColumn<QByteArray>("bytes");
    fixtures::LibjpegEncoding e;
    e.progressive = true;
    const QByteArray progressive = fixtures::libjpegBytes(detailed(QSize(320, 240)), e);
    const auto scan = [&](int n) {
        qsizetype at = -2;
        for (int k = 0; k <= n; ++k)
            at = progressive.indexOf(QByteArray("\xFF\xDA", 2), at + 2);
        return at;
    };

    QTest::newRow("baseline") << fixtures::encodePicture(detailed(QSize(320, 240)),
                                                         QStringLiteral("jpg"));
    QTest::newRow("PNG") << fixtures::encodePicture(detailed(QSize(32, 24)), QStringLiteral("png"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("start-of-image only") << QByteArray("\xFF\xD8", 2);
    QTest::newRow("cut off in the DC scan") << progressive.left(scan(0) + 40);
    QTest::newRow("cut off after the DC scans") << progressive.left(scan(2));
    {
        // The data of the first DC scan ends early: its blocks run into the next marker.
        QByteArray b = progressive;
        const qsizetype data = scan(0) + 2 + ((uchar(b[scan(0) + 2]) << 8) | uchar(b[scan(0) + 3]));
        b.remove(data + 10, scan(1) - data - 10);
        QTest::newRow("DC scan short of its blocks") << b;
    }
    {
        // An AC scan ending past coefficient 63: libjpeg refuses the file.
        QByteArray b = progressive;
        const qsizetype at = scan(1);
        const int ns = uchar(b[at + 4]);
        QCOMPARE(uchar(b[at + 5 + 2 * ns]), uchar(1));
        b[at + 6 + 2 * ns] = char(64);
        QTest::newRow("AC scan past coefficient 63") << b;
    }
    {
        // The DC refinement scan (Ah 1, Al 0) turned into a second first scan.
        QByteArray b = progressive;
        qsizetype at = -1;
        for (int k = 0; k < 12 && at < 0; ++k) {
            const qsizetype s = scan(k);
            if (s < 0)
                break;
            const int ns = uchar(b[s + 4]);
            if (uchar(b[s + 5 + 2 * ns]) == 0 && (uchar(b[s + 7 + 2 * ns]) >> 4) != 0)
                at = s + 7 + 2 * ns;
        }
        QVERIFY(at > 0);
        b[at] = char(0x01);
        QTest::newRow("DC first scan twice") << b;
    }
    {
        // Twelve-bit precision in the frame header.
        QByteArray b = progressive;
        const qsizetype sof = b.indexOf(QByteArray("\xFF\xC2", 2));
        b[sof + 4] = char(12);
        QTest::newRow("12-bit samples") << b;
    }
    {
        // Three codes of one bit in a DC Huffman table (the later lengths give up as many, so
        // that the segment keeps its size): no prefix code, which libjpeg refuses.
        QByteArray b = progressive;
        const qsizetype dht = b.indexOf(QByteArray("\xFF\xC4", 2));
        QCOMPARE(uchar(b[dht + 4]) >> 4, 0); // a DC table
        int more = 3 - uchar(b[dht + 5]);
        b[dht + 5] = char(3);
        for (int k = 1; k < 16 && more > 0; ++k) {
            const int take = std::min<int>(more, uchar(b[dht + 5 + k]));
            b[dht + 5 + k] = char(uchar(b[dht + 5 + k]) - take);
            more -= take;
        }
        QCOMPARE(more, 0);
        QTest::newRow("Huffman table not a prefix code") << b;
    }
}

void TestJpegDc::otherDataIsLeftToLibjpeg()
{
    // Data that is not a whole, well-formed progressive file gets no DC picture, so the decode
    // meets it with libjpeg as it would any file.
    QFETCH(QByteArray, bytes);
    QVERIFY(decode::jpegEighthFromDc(bytes).isNull());
}

QTEST_GUILESS_MAIN(TestJpegDc)
#include "tst_jpegdc.moc"
