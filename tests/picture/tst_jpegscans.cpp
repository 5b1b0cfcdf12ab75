// A progressive JPEG cut down to the scans a 1/8 decode uses (what libjpeg is given when the
// DC-scan reading declines a file): the same pixels as Qt's reader gives from the whole file,
// for every shape of file, and any other data left to the whole decode.

#include "picture/decode.h"
#include "picture/picture.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>

using namespace tavrin;

namespace {

const QSize kBox(66, 66);

// A picture with detail at every scale, so that every scan of the file carries data.
QImage detailed(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(size.width() * 31 + size.height());
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(rng.bounded(48));
            line[x] = qRgb((x * 255 / size.width() + n) & 255,
                           (y * 255 / size.height() + n / 2) & 255, ((x / 7) ^ (y / 5)) & 255);
        }
    }
    return image.convertToFormat(format);
}

QByteArray progressiveJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

class TestJpegScans : public QObject
{
    Q_OBJECT

private slots:
    void thumbnailIsTheWholeFiles_data();
    void thumbnailIsTheWholeFiles();
    void otherDataIsLeftWhole_data();
    void otherDataIsLeftWhole();
};

void TestJpegScans::thumbnailIsTheWholeFiles_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<int>("orientation"); // 0: no orientation tag
    QTest::addColumn<bool>("reduced"); // only some scans are decoded

    QTest::newRow("colour, reduced by more than 8") << QSize(1600, 1200) << false << 0 << true;
    QTest::newRow("grey, every component full size") << QSize(1200, 900) << true << 0 << true;
    QTest::newRow("sides not a multiple of 16") << QSize(1001, 755) << false << 0 << true;
    QTest::newRow("exactly 8 times the box") << QSize(528, 400) << false << 0 << true;
    QTest::newRow("turned by its orientation tag") << QSize(1200, 800) << false << 6 << true;
    QTest::newRow("reduced by less than 8: whole file") << QSize(300, 200) << false << 0 << false;
}

void TestJpegScans::thumbnailIsTheWholeFiles()
{
    // A progressive JPEG's thumbnail, decoded from the kept scans where the picture is reduced
    // by 8 or more, has exactly the pixels that the whole file gives.
    QFETCH(QSize, size);
    QFETCH(bool, grey);
    QFETCH(int, orientation);
    QFETCH(bool, reduced);
    const QImage image = detailed(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    QByteArray bytes = progressiveJpeg(image);
    if (orientation != 0)
        bytes = fixtures::withOrientationTag(bytes, orientation);
    QVERIFY(decode::jpegInfo(bytes).progressive);

    const QByteArray kept = decode::jpegScansForEighth(bytes);
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.size() < bytes.size());
    QVERIFY(decode::jpegInfo(kept).complete);

    const QImage reference = fixtures::qtJpegThumbnail(bytes, kBox);
    QVERIFY(!reference.isNull());
    const Picture thumb = decodePicture(bytes, QStringLiteral("photo.jpg"), kBox);
    QCOMPARE(thumb.size(), orientation == 6 ? size.transposed() : size);
    QCOMPARE(thumb.image().size(), reference.size());
    // The thumbnail decode reads a reduced 4:2:0 picture's colour from its DC scans alone
    // (close to, not the same as, libjpeg's; see tst_jpegdc); where all is at full resolution
    // or not reduced by 8 it is the whole file's exactly.
    if (grey || !reduced)
        QVERIFY(thumb.image()
                == fixtures::jpegThumbnailReference(bytes, kBox)
                       .convertToFormat(thumb.image().format()));
    // The kept scans alone, through Qt's reader, give the same when the picture is reduced by
    // 8; the rows below 8 prove that the comparison sees a difference where there is one.
    const QImage fromKept = fixtures::qtJpegThumbnail(kept, kBox);
    QCOMPARE(fromKept == reference, reduced);
}

void TestJpegScans::otherDataIsLeftWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QImage image = detailed(QSize(640, 480), QImage::Format_RGB32);
    const QByteArray progressive = progressiveJpeg(image);
    QTest::newRow("baseline JPEG") << fixtures::encodePicture(image, QStringLiteral("jpg"));
    QTest::newRow("PNG") << fixtures::encodePicture(image, QStringLiteral("png"));
    QTest::newRow("progressive, cut off in a scan") << progressive.left(progressive.size() / 2);
    // The luminance's first AC scan (the second scan) ends past coefficient 63: the whole
    // decode refuses it, so the scans are not selected either.
    QByteArray badScan = progressive;
    qsizetype sos = badScan.indexOf(QByteArray("\xFF\xDA", 2));
    sos = badScan.indexOf(QByteArray("\xFF\xDA", 2), sos + 2);
    const int ns = uchar(badScan[sos + 4]);
    QCOMPARE(uchar(badScan[sos + 5 + 2 * ns]), uchar(1)); // from coefficient 1 on
    badScan[sos + 6 + 2 * ns] = char(64);
    QTest::newRow("progressive, an AC scan past coefficient 63") << badScan;
    QTest::newRow("progressive, cut off in its header") << progressive.left(40);
    QTest::newRow("start-of-image only") << QByteArray("\xFF\xD8", 2);
    QTest::newRow("empty") << QByteArray();
}

void TestJpegScans::otherDataIsLeftWhole()
{
    // Data that is not a whole progressive Huffman-coded JPEG gets no scan selection, so the
    // decode meets the file as it is (and its faults as before).
    QFETCH(QByteArray, bytes);
    QVERIFY(decode::jpegScansForEighth(bytes).isEmpty());
}

QTEST_GUILESS_MAIN(TestJpegScans)
#include "tst_jpegscans.moc"
