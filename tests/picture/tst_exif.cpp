// Exif orientation tags written as a SHORT, a LONG or an SLONG, in either byte order, turn a JPEG
// alike: at natural size, in a reduced decode and in the thumbnail decodes that take a shorter
// way (a large baseline file read in pieces, a progressive one from its DC scans); a value
// outside 1..8 turns nothing, and no picture is turned twice.

#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/fs.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
namespace fx = tavrin::fixtures;

namespace {

const QSize kBox(66, 66);

const char *typeName(int type)
{
    return type == 3 ? "SHORT" : type == 4 ? "LONG" : "SLONG";
}

// Four coloured quadrants with grain at every pixel, so that a large picture makes a file
// larger than the head that the piecewise decode starts from.
QImage grainyQuadrants(QSize size)
{
    QImage image = fx::quadrantImage(size, Qt::red, Qt::green, Qt::blue, Qt::yellow)
                       .convertToFormat(QImage::Format_RGB888);
    QRandomGenerator rng(quint32(size.width() * 3 + size.height()));
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < 3 * size.width(); ++x)
            line[x] = uchar(std::clamp(int(line[x]) + int(rng.bounded(81)) - 40, 0, 255));
    }
    return image;
}

} // namespace

class TestExif : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureServices(nullptr); }

    void everyTagTypeTurnsAlike_data();
    void everyTagTypeTurnsAlike();
    void tagAfterOtherSegments();
    void thumbnailFastPathsTurnAlike_data();
    void thumbnailFastPathsTurnAlike();
    void valueOutsideTheRangeTurnsNothing_data();
    void valueOutsideTheRangeTurnsNothing();

private:
    QTemporaryDir m_dir;
    QString write(const QString &name, const QByteArray &bytes)
    {
        return fx::writeBytes(m_dir.filePath(name), bytes);
    }
};

void TestExif::everyTagTypeTurnsAlike_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bigEndian");
    for (int type : {3, 4, 9}) {
        for (bool big : {false, true}) {
            for (int o = 1; o <= 8; ++o)
                QTest::addRow("%s %s %d", typeName(type), big ? "MM" : "II", o) << o << type << big;
        }
    }
}

void TestExif::everyTagTypeTurnsAlike()
{
    // A tag of any integer type turns the picture as the same value written as a SHORT does,
    // at natural size and reduced (Qt's reading of the SHORT, little-endian, is the reference).
    QFETCH(int, orientation);
    QFETCH(int, type);
    QFETCH(bool, bigEndian);
    const QImage stored =
        fx::quadrantImage(QSize(60, 30), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    const QString reference = write("short.jpg", fx::jpegWithOrientation(stored, orientation));
    const QString tagged =
        write("tagged.jpg", fx::jpegWithOrientation(stored, orientation, {type, bigEndian}));
    const QSize natural = orientation >= 5 ? QSize(30, 60) : QSize(60, 30);

    const Picture full = LoadPicture(tagged);
    QCOMPARE(full.size(), natural);
    QVERIFY(full.image() == LoadPicture(reference).image());
    const Picture small = LoadPictureForBox(tagged, QSize(20, 20));
    QCOMPARE(small.size(), natural);
    QVERIFY(small.image() == LoadPictureForBox(reference, QSize(20, 20)).image());
    // The turn itself: the red quadrant, top-left as stored, ends where the value puts it.
    const QImage &image = full.image();
    const int w = image.width(), h = image.height();
    const QPoint redAt[] = {{},
                            {w / 5, h / 5},
                            {w - 1 - w / 5, h / 5},
                            {w - 1 - w / 5, h - 1 - h / 5},
                            {w / 5, h - 1 - h / 5},
                            {w / 5, h / 5},
                            {w - 1 - w / 5, h / 5},
                            {w - 1 - w / 5, h - 1 - h / 5},
                            {w / 5, h - 1 - h / 5}};
    const QColor c = image.pixelColor(redAt[orientation]);
    QVERIFY2(fx::sameColor(c, Qt::red, 40), qPrintable(c.name()));
}

void TestExif::tagAfterOtherSegments()
{
    // The Exif segment is found after a JFIF segment and a comment, as many tools write them.
    const QImage stored =
        fx::quadrantImage(QSize(60, 30), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    QByteArray tagged = fx::jpegWithOrientation(stored, 6, {4, true});
    const int app1Length = (uchar(tagged[4]) << 8) | uchar(tagged[5]);
    const QByteArray app1 = tagged.mid(2, 2 + app1Length);
    tagged.remove(2, 2 + app1Length);
    QCOMPARE(uchar(tagged[3]), uchar(0xE0)); // the JFIF segment Qt writes first
    const int app0Length = (uchar(tagged[4]) << 8) | uchar(tagged[5]);
    tagged.insert(2 + 2 + app0Length,
                  QByteArray("\xFF\xFE\x00\x05"
                             "abc",
                             7)
                      + app1);
    const Picture p = LoadPicture(write("after.jpg", tagged));
    QCOMPARE(p.size(), QSize(30, 60));
    QVERIFY(p.image()
            == LoadPicture(write("short.jpg", fx::jpegWithOrientation(stored, 6))).image());
}

void TestExif::thumbnailFastPathsTurnAlike_data()
{
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bigEndian");
    for (bool progressive : {false, true}) {
        for (int o : {3, 6, 7}) {
            for (auto [type, big] :
                 {std::pair {4, false}, std::pair {4, true}, std::pair {9, true}})
                QTest::addRow("%s %s %s %d", progressive ? "progressive" : "baseline",
                              typeName(type), big ? "MM" : "II", o)
                    << progressive << o << type << big;
        }
    }
}

void TestExif::thumbnailFastPathsTurnAlike()
{
    // A large baseline JPEG's thumbnail, decoded while its file is read in pieces, and a
    // progressive one's, decoded from its DC scans, turn by a LONG or SLONG tag as by a SHORT.
    QFETCH(bool, progressive);
    QFETCH(int, orientation);
    QFETCH(int, type);
    QFETCH(bool, bigEndian);
    fx::LibjpegEncoding e;
    e.quality = 95;
    e.progressive = progressive;
    const QSize size(1200, 800);
    const QByteArray plain = fx::libjpegBytes(grainyQuadrants(size), e);
    const QByteArray shortTagged = fx::withOrientationTag(plain, orientation);
    const QByteArray tagged = fx::withOrientationTag(plain, orientation, {type, bigEndian});
    QVERIFY(tagged.size() > decode::kJpegHeadBytes + 1000);
    const QString referencePath = write("short.jpg", shortTagged);
    const QString path = write("tagged.jpg", tagged);

    const QImage reference = fx::qtJpegThumbnail(shortTagged, kBox);
    const QSize natural = orientation >= 5 ? size.transposed() : size;
    const Picture thumb = LoadPictureForBox(path, kBox);
    QCOMPARE(thumb.size(), natural);
    QCOMPARE(thumb.image().size(), reference.size());
    QVERIFY(thumb.image() == LoadPictureForBox(referencePath, kBox).image());
    // From the bytes in memory (the DC reading inside the decoder for a progressive file).
    QVERIFY(decodePicture(tagged, "x.jpg", kBox).image() == thumb.image());
    if (!progressive) {
        // The piecewise decode itself, as the thumbnail load calls it.
        FileReader file(path, kMaxBoxFileBytes);
        QByteArray head;
        file.append(head, decode::kJpegHeadBytes);
        bool restTouched = false;
        const std::optional<Picture> direct =
            decode::jpegThumbnailStreaming(head, file, kBox, &restTouched);
        QVERIFY(direct.has_value());
        QCOMPARE(direct->size(), natural);
        QVERIFY(direct->image() == reference);
    }
    // And at natural size.
    const Picture full = LoadPicture(path);
    QCOMPARE(full.size(), natural);
    QVERIFY(full.image() == LoadPicture(referencePath).image());
}

void TestExif::valueOutsideTheRangeTurnsNothing_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bigEndian");
    QTest::newRow("SHORT 0") << qint64(0) << 3 << false;
    QTest::newRow("SHORT 9") << qint64(9) << 3 << true;
    QTest::newRow("LONG 0") << qint64(0) << 4 << false;
    QTest::newRow("LONG 9") << qint64(9) << 4 << true;
    // 6 in the half a 16-bit reading would take, in either byte order.
    QTest::newRow("LONG 65542 II") << qint64(0x10006) << 4 << false;
    QTest::newRow("LONG 393216 MM") << qint64(0x60000) << 4 << true;
    QTest::newRow("SLONG -1") << qint64(-1) << 9 << false;
    QTest::newRow("SLONG -6 MM") << qint64(-6) << 9 << true;
}

void TestExif::valueOutsideTheRangeTurnsNothing()
{
    // An orientation value outside 1..8 leaves the picture as stored, at natural size, reduced,
    // and in the piecewise thumbnail decode of a large file.
    QFETCH(qint64, value);
    QFETCH(int, type);
    QFETCH(bool, bigEndian);
    const QImage stored =
        fx::quadrantImage(QSize(60, 30), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    const QString plain = write("plain.jpg", fx::encodePicture(stored, "jpg"));
    const QString tagged =
        write("tagged.jpg", fx::jpegWithOrientation(stored, value, {type, bigEndian}));
    QCOMPARE(LoadPicture(tagged).size(), QSize(60, 30));
    QVERIFY(LoadPicture(tagged).image() == LoadPicture(plain).image());
    QVERIFY(LoadPictureForBox(tagged, QSize(20, 20)).image()
            == LoadPictureForBox(plain, QSize(20, 20)).image());

    fx::LibjpegEncoding e;
    const QByteArray big = fx::libjpegBytes(grainyQuadrants(QSize(1000, 700)), e);
    const QString bigPlain = write("big-plain.jpg", big);
    const QString bigTagged =
        write("big-tagged.jpg", fx::withOrientationTag(big, value, {type, bigEndian}));
    const Picture thumb = LoadPictureForBox(bigTagged, kBox);
    QCOMPARE(thumb.size(), QSize(1000, 700));
    QVERIFY(thumb.image() == LoadPictureForBox(bigPlain, kBox).image());
}

QTEST_GUILESS_MAIN(TestExif)
#include "tst_exif.moc"
