// Thumbnails of large baseline JPEGs decoded while the file is read in pieces: the picture the
// whole file's decode makes, whatever the sampling, scale, orientation or what follows the
// scan; any file that is not such a JPEG, or is damaged, left to the whole-file decode.

#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;

namespace {

const QSize kBox(66, 66);

// Grain at every pixel, so that even a small picture makes a file larger than the head.
QImage grainy(QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    QRandomGenerator rng(quint32(size.width() * 7 + size.height()));
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(rng.bounded(96));
            line[3 * x] = uchar((x * 255 / size.width() + n) & 255);
            line[3 * x + 1] = uchar((y * 255 / size.height() + n) & 255);
            line[3 * x + 2] = uchar(((x / 9) ^ (y / 5)) * 16 + n / 2);
        }
    }
    return image;
}

// Comment segments of `total` bytes put between the scan and the end marker: libjpeg skips them
// after the picture, across as many pieces as they take.
QByteArray withTrailingComments(QByteArray jpeg, qsizetype total)
{
    QByteArray comments;
    while (total > 0) {
        const int length = int(std::min<qsizetype>(total, 65000));
        comments += QByteArray("\xFF\xFE", 2);
        comments += char((length + 2) >> 8);
        comments += char((length + 2) & 0xFF);
        comments += QByteArray(length, 'c');
        total -= length;
    }
    jpeg.insert(jpeg.size() - 2, comments);
    return jpeg;
}

// The streamed decode alone, as the thumbnail load calls it.
std::optional<Picture> streamed(const QString &path, bool *restTouched)
{
    FileReader file(path, kMaxBoxFileBytes);
    QByteArray head;
    file.append(head, decode::kJpegHeadBytes);
    return decode::jpegThumbnailStreaming(head, file, kBox, restTouched);
}

} // namespace

class TestJpegStream : public QObject
{
    Q_OBJECT

private slots:
    void thumbnailIsTheWholeFiles_data();
    void thumbnailIsTheWholeFiles();
    void otherFilesAreReadWhole_data();
    void otherFilesAreReadWhole();
    void cutOffFileFailsAsBefore();
    void progressiveAsFromTheWholeFile_data();
    void progressiveAsFromTheWholeFile();

private:
    QTemporaryDir m_dir;
};

void TestJpegStream::thumbnailIsTheWholeFiles_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("lumaH");
    QTest::addColumn<int>("lumaV");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<int>("restart");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("trailing"); // bytes of comments between the scan and the end

    // Reduced by 8 or more, and by less (libjpeg's scale 1/2 and 1, then one smooth scaling).
    QTest::newRow("4:2:0, reduced by 8") << QSize(1200, 900) << 2 << 2 << false << 0 << 0 << 0;
    QTest::newRow("4:4:4, odd sides") << QSize(1001, 757) << 1 << 1 << false << 0 << 0 << 0;
    QTest::newRow("4:2:2, restart every 3 MCUs")
        << QSize(1100, 700) << 2 << 1 << false << 3 << 0 << 0;
    QTest::newRow("grey") << QSize(1600, 1000) << 1 << 1 << true << 0 << 0 << 0;
    QTest::newRow("reduced by about 4") << QSize(270, 260) << 1 << 1 << false << 0 << 0 << 300000;
    QTest::newRow("reduced by less than 2")
        << QSize(100, 90) << 1 << 1 << false << 0 << 0 << 300000;
    QTest::newRow("turned by its orientation tag")
        << QSize(1200, 800) << 2 << 2 << false << 0 << 6 << 0;
    QTest::newRow("mirrored and turned") << QSize(1200, 800) << 2 << 2 << false << 0 << 7 << 0;
    QTest::newRow("long comments after the scan")
        << QSize(900, 700) << 2 << 2 << false << 0 << 0 << 700000;
}

void TestJpegStream::thumbnailIsTheWholeFiles()
{
    QFETCH(QSize, size);
    QFETCH(int, lumaH);
    QFETCH(int, lumaV);
    QFETCH(bool, grey);
    QFETCH(int, restart);
    QFETCH(int, orientation);
    QFETCH(int, trailing);
    fixtures::LibjpegEncoding e;
    e.quality = 98;
    e.lumaH = lumaH;
    e.lumaV = lumaV;
    e.grey = grey;
    e.restartInterval = restart;
    QByteArray bytes = fixtures::libjpegBytes(grainy(size), e);
    if (trailing != 0)
        bytes = withTrailingComments(bytes, trailing);
    if (orientation != 0)
        bytes = fixtures::withOrientationTag(bytes, orientation);
    // Larger than the head, with pieces to come.
    QVERIFY2(bytes.size() > decode::kJpegHeadBytes + 1000,
             qPrintable(QString::number(bytes.size())));
    const QString path = fixtures::writeBytes(m_dir.filePath(QStringLiteral("big.jpg")), bytes);

    const QImage reference = fixtures::jpegThumbnailReference(bytes, kBox);
    QVERIFY(!reference.isNull());
    bool restTouched = false;
    const std::optional<Picture> direct = streamed(path, &restTouched);
    QVERIFY(direct.has_value());
    QVERIFY(restTouched);
    const Picture thumb = LoadPictureForBox(path, kBox);
    const bool turned = orientation >= 5;
    QCOMPARE(thumb.size(), turned ? size.transposed() : size);
    QCOMPARE(direct->size(), thumb.size());
    QCOMPARE(thumb.image().size(), reference.size());
    QCOMPARE(thumb.image().format(), reference.format());
    QVERIFY(thumb.image() == reference);
    QVERIFY(direct->image() == reference);
}

void TestJpegStream::otherFilesAreReadWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decodes"); // the whole-file decode makes a thumbnail of it

    const QImage image = grainy(QSize(1000, 800));
    QTest::newRow("PNG") << fixtures::encodePicture(image, QStringLiteral("png")) << true;
    {
        QByteArray progressive;
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(98);
        writer.setProgressiveScanWrite(true);
        QVERIFY(writer.write(image));
        QTest::newRow("progressive JPEG") << progressive << true;
    }
    {
        // Headers larger than the head: comments before the frame.
        QByteArray b = fixtures::libjpegBytes(image, fixtures::LibjpegEncoding());
        QByteArray comments;
        for (int k = 0; k < 5; ++k)
            comments += QByteArray("\xFF\xFE\xFD\xE8", 4) + QByteArray(65000 - 2, 'c');
        b.insert(2, comments);
        QTest::newRow("headers past the head") << b << true;
    }
}

void TestJpegStream::otherFilesAreReadWhole()
{
    // Files that are not single-scan JPEGs with their headers in the head get no streamed
    // decode, nothing past the head is read, and the thumbnail load still makes their thumbnail.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decodes);
    QVERIFY(bytes.size() > decode::kJpegHeadBytes);
    const QString path = fixtures::writeBytes(m_dir.filePath(QStringLiteral("other.jpg")), bytes);
    bool restTouched = true;
    QVERIFY(!streamed(path, &restTouched).has_value());
    QVERIFY(!restTouched);
    bool decoded = false;
    try {
        decoded = !LoadPictureForBox(path, kBox).isNull();
    } catch (const PlatformError &) { }
    QCOMPARE(decoded, decodes);
}

void TestJpegStream::cutOffFileFailsAsBefore()
{
    // A baseline JPEG cut off in its scan: the streamed decode notices the end and gives way,
    // and the whole-file decode refuses it as cut off, as it always has.
    const QByteArray whole =
        fixtures::libjpegBytes(grainy(QSize(1200, 900)), fixtures::LibjpegEncoding());
    const QByteArray cut = whole.left(whole.size() * 2 / 3);
    QVERIFY(cut.size() > decode::kJpegHeadBytes);
    const QString path = fixtures::writeBytes(m_dir.filePath(QStringLiteral("cut.jpg")), cut);
    bool restTouched = false;
    QVERIFY(!streamed(path, &restTouched).has_value());
    QVERIFY(restTouched);
    QString error;
    try {
        LoadPictureForBox(path, kBox);
    } catch (const PlatformError &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains(QStringLiteral("cut off")), qPrintable(error));
}

void TestJpegStream::progressiveAsFromTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dcScans"); // its DC scans alone make the thumbnail

    const QImage image = grainy(QSize(1400, 1000));
    fixtures::LibjpegEncoding e;
    e.progressive = true;
    e.quality = 95;
    const QByteArray progressive = fixtures::libjpegBytes(image, e);
    const auto scan = [&](int n) {
        qsizetype at = -2;
        for (int k = 0; k <= n; ++k)
            at = progressive.indexOf(QByteArray("\xFF\xDA", 2), at + 2);
        return at;
    };
    QTest::newRow("4:2:0") << progressive << true;
    {
        fixtures::LibjpegEncoding f = e;
        f.lumaH = f.lumaV = 1;
        f.restartInterval = 4;
        QTest::newRow("4:4:4, restart markers, turned")
            << fixtures::withOrientationTag(fixtures::libjpegBytes(image, f), 6) << true;
    }
    QTest::newRow("cut off in an AC scan") << progressive.left(progressive.size() * 3 / 4) << false;
    {
        QByteArray b = progressive;
        const qsizetype at = scan(1);
        const int ns = uchar(b[at + 4]);
        b[at + 6 + 2 * ns] = char(64); // an AC scan past coefficient 63: libjpeg refuses it
        QTest::newRow("AC scan past coefficient 63") << b << false;
    }
    {
        // The first DC scan's data cut short: the whole decode repairs it; the DC reading
        // declines, so the repair is libjpeg's as before.
        QByteArray b = progressive;
        const qsizetype data = scan(0) + 2 + ((uchar(b[scan(0) + 2]) << 8) | uchar(b[scan(0) + 3]));
        b.remove(data + 10, scan(1) - data - 10);
        QTest::newRow("DC scan short of its blocks") << b << false;
    }
}

void TestJpegStream::progressiveAsFromTheWholeFile()
{
    // A large progressive JPEG's thumbnail, from the DC scans gathered as the file is read, is
    // what the decode of the whole file's bytes gives; a file it does not fit fails or is
    // repaired exactly as that decode does.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dcScans);
    QVERIFY(bytes.size() > decode::kJpegHeadBytes);
    const QString path = fixtures::writeBytes(m_dir.filePath(QStringLiteral("prog.jpg")), bytes);

    {
        FileReader file(path, kMaxBoxFileBytes);
        QByteArray head;
        file.append(head, decode::kJpegHeadBytes);
        bool restTouched = true;
        QVERIFY(!decode::jpegThumbnailStreaming(head, file, kBox, &restTouched).has_value());
        QVERIFY(!restTouched);
        QByteArray scans;
        const decode::DcScansRead read = decode::jpegDcScansFromFile(head, file, scans);
        QVERIFY(read != decode::DcScansRead::NotProgressive);
        if (dcScans) {
            QCOMPARE(read, decode::DcScansRead::Read);
            QVERIFY2(scans.size() < bytes.size() / 5, qPrintable(QString::number(scans.size())));
            QVERIFY(!decode::decodeDcScansForBox(scans, kBox).isNull());
        }
    }

    QString wholeError;
    Picture whole;
    try {
        whole = decodePicture(bytes, path, kBox);
    } catch (const PlatformError &e) {
        wholeError = QString::fromUtf8(e.what());
    }
    QString error;
    Picture thumb;
    try {
        thumb = LoadPictureForBox(path, kBox);
    } catch (const PlatformError &e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error.isEmpty(), wholeError.isEmpty());
    QVERIFY2(error.endsWith(wholeError), qPrintable(error + QStringLiteral(" / ") + wholeError));
    QCOMPARE(thumb.size(), whole.size());
    QVERIFY(thumb.image() == whole.image());
    if (dcScans)
        QVERIFY(!thumb.isNull());
}

QTEST_GUILESS_MAIN(TestJpegStream)
#include "tst_jpegstream.moc"
