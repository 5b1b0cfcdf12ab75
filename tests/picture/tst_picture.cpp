/*
 * Checks the loading and saving of pictures end to end: each test writes files into a temporary
 * folder, loads them at natural size or reduced for a box, and compares the reported size and
 * sampled pixels with what was written. Bad files have to raise PlatformError instead, and saved
 * bitmaps are loaded back. Qt Test starts the picture services once, then gives every data row a
 * new folder and removes it afterwards, so rows may reuse file names and compare whole folder
 * listings. A data slot fills the table that the slot of the same name fetches row by row. Colours
 * are compared exactly for lossless kinds and with a tolerance for JPEG.
 */
#include "picture/picture.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace tavrin;
namespace fx = tavrin::fixtures;

namespace {

const QColor kColor(200, 40, 90); // distinct channels, so a swap of red and blue shows

// JPEG is lossy, so even a plain colour may come back a few steps off; other kinds must match
// exactly. Only file extensions are recognised: a writer's kind such as "jpg-progressive" gets 0,
// so callers pass the kind taken from the file name where the two differ.
int toleranceFor(const QString &kind)
{
    const QString k = kind.toLower();
    return (k == "jpg" || k == "jpeg" || k == "jpe" || k == "jfif") ? 8 : 0;
}

// Coordinates count the pixels held, not the natural size: for a reduced picture they must stay
// within p.image().size(), which is smaller than p.size().
QColor pixel(const Picture &p, int x, int y)
{
    return p.image().pixelColor(x, y);
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table: the register starts at
// all ones and is inverted at the end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be
        // sign-extended and flip the upper 24 bits of the register too.
        crc ^= quint8(ch);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when a 1 is shifted out: 2 becomes 1, while 1 becomes
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that is only a header announcing a picture of w x h pixels.
QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    // The chunk type is part of this array because the checksum covers type and data together, but
    // not the length in front of them.
    QByteArray ihdr("IHDR");
    char raw[4];
    qToBigEndian(w, raw);
    ihdr.append(raw, 4);
    qToBigEndian(h, raw);
    ihdr.append(raw, 4);
    // Eight bits per channel, colour with alpha, and the standard compression, filter and no
    // interlacing. The explicit count of 5 is needed because the literal holds zero bytes, at
    // which a plain append would stop.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    // The length counts the data alone: 4 bytes of width, 4 of height and the 5 above make 13,
    // without the type or the checksum.
    qToBigEndian<quint32>(13, raw);
    out.append(raw, 4);
    out += ihdr;
    qToBigEndian(crc32(ihdr), raw);
    out.append(raw, 4);
    // A complete empty end chunk: zero length, type and its fixed checksum. The count of 12 keeps
    // the leading zero bytes.
    out.append(QByteArray("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    return out;
}

// A TGA header for w x h 24-bit pixels, with no pixels after it.
QByteArray tgaHeaderOnly(quint16 w, quint16 h)
{
    // The header is 18 bytes and its unset fields stay zero: no identification text, no colour
    // map, origin at 0, 0.
    QByteArray out(18, '\0');
    // Type 2 is uncompressed true colour. Width and height follow as little-endian 16-bit fields
    // at offsets 12 and 14, so neither side can exceed 65535, and the bits per pixel sit at offset
    // 16.
    out[2] = 2;
    qToLittleEndian(w, out.data() + 12);
    qToLittleEndian(h, out.data() + 14);
    out[16] = 24;
    return out;
}

} // namespace

// The private slots are run by Qt Test in the order declared; init and cleanup surround each data
// row, not just each test, and m_dir exists only between them.
class tst_picture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void decodesEveryKind_data();
    void decodesEveryKind();
    void decodesByContent_data();
    void decodesByContent();
    void keepsOrientation_data();
    void keepsOrientation();
    void drawsMetafileShapesAndText_data();
    void drawsMetafileShapesAndText();
    void showsFirstFrameOfAnimatedGif();
    void appliesJpegOrientation_data();
    void appliesJpegOrientation();
    void reducedDecodeKeepsNaturalSize_data();
    void reducedDecodeKeepsNaturalSize();
    void decodesBeyondQtDefaultLimit();
    void badInputThrows_data();
    void badInputThrows();
    void decodesOnSeveralThreads();
    void savesTwentyFourBitBitmap_data();
    void savesTwentyFourBitBitmap();
    void saveReplacesExistingFile();
    void saveFailureLeavesNothing_data();
    void saveFailureLeavesNothing();
    void patternNamesTheTwelveKinds();

private:
    // Takes relative names only: QTemporaryDir::filePath gives an empty string for an absolute
    // one, which is why badInputThrows handles "/dev/zero" separately.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_picture::initTestCase()
{
    initPictureServices(nullptr);
}

void tst_picture::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Destroying the QTemporaryDir deletes the folder with its contents. Qt Test calls this after a
// failed row as well, so one row's leftovers can't reach the next.
void tst_picture::cleanup()
{
    m_dir.reset();
}

void tst_picture::decodesEveryKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    for (const QString &ext : fx::pictureExtensions())
        QTest::newRow(qPrintable(ext)) << ("picture." + ext) << QSize(41, 29);
    QTest::newRow("upper-case extension") << "PHOTO.JPG" << QSize(41, 29);
    QTest::newRow("mixed-case extension") << "Image.Tga" << QSize(41, 29);
    QTest::newRow("one pixel png") << "dot.png" << QSize(1, 1);
    // An icon's directory keeps each side in one byte, where 256 is written as 0, so this size
    // tests the wrap-around.
    QTest::newRow("largest icon") << "big.ico" << QSize(256, 256);
    QTest::newRow("rle tga") << "rle.tga" << QSize(41, 29);
    QTest::newRow("progressive jpeg") << "progressive.jpg" << QSize(41, 29);
}

void tst_picture::decodesEveryKind()
{
    // Every listed kind decodes at its natural size with its colours.
    QFETCH(QString, name);
    QFETCH(QSize, size);
    // The start of the name picks the variant to write, since the extension can't tell run-length
    // TGA or progressive JPEG from the ordinary ones. A new row whose name begins with "rle" or
    // "progressive" gets that variant too.
    const QString kind = name.startsWith("rle") ? QStringLiteral("tga-rle")
        : name.startsWith("progressive")        ? QStringLiteral("jpg-progressive")
                                                : fx::kindOf(name);
    fx::writePicture(path(name), size, kColor, kind);
    const Picture p = LoadPicture(path(name));
    QCOMPARE(p.size(), size);
    QCOMPARE(p.image().size(), size);
    QVERIFY(!p.isReduced());
    const int tol = toleranceFor(fx::kindOf(name));
    // GraphicsMagick renders a metafile's first row and column half covered (its clip starts
    // half a pixel in), so there the first corner is one pixel further in.
    const int first = fx::kindOf(name) == "wmf" ? 1 : 0;
    // First corner, last corner and centre: (0, 0), (40, 28) and (20, 14) for a 41 x 29 picture.
    // For the single pixel all three fall on (0, 0), so the check holds without a special case.
    for (const QPoint &at : {QPoint(first, first), QPoint(size.width() - 1, size.height() - 1),
                             QPoint(size.width() / 2, size.height() / 2)})
        QVERIFY2(fx::sameColor(pixel(p, at.x(), at.y()), kColor, tol),
                 qPrintable(pixel(p, at.x(), at.y()).name()));
}

// The name column is the misleading one and the kind column says what is really written. TGA has
// no signature at its start, which makes its rows the hardest to tell by content.
void tst_picture::decodesByContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("png named .jpg") << "a.jpg"
                                    << "png";
    QTest::newRow("jpeg named .png") << "a.png"
                                     << "jpg";
    QTest::newRow("tga named .ico") << "a.ico"
                                    << "tga";
    QTest::newRow("tga named .png") << "a.png"
                                    << "tga";
    QTest::newRow("rle tga named .cur") << "a.cur"
                                        << "tga-rle";
    QTest::newRow("ico named .cur") << "a.cur"
                                    << "ico";
    QTest::newRow("cur named .ico") << "a.ico"
                                    << "cur";
    QTest::newRow("bmp named .gif") << "a.gif"
                                    << "bmp";
    QTest::newRow("gif named .bmp") << "a.bmp"
                                    << "gif";
    QTest::newRow("pcx named .tga") << "a.tga"
                                    << "pcx";
    QTest::newRow("wmf named .bmp") << "a.bmp"
                                    << "wmf";
    QTest::newRow("png named .wmf") << "a.wmf"
                                    << "png";
    QTest::newRow("bmp named .pcx") << "a.pcx"
                                    << "bmp";
    QTest::newRow("jpeg without extension") << "photo"
                                            << "jpg";
    QTest::newRow("tga named .txt") << "notes.txt"
                                    << "tga";
}

void tst_picture::decodesByContent()
{
    // A file whose content is another listed kind than its name says still decodes.
    QFETCH(QString, name);
    QFETCH(QString, kind);
    const QSize size(37, 23);
    fx::writePicture(path(name), size, kColor, kind);
    const Picture p = LoadPicture(path(name));
    QCOMPARE(p.size(), size);
    // The tolerance follows the content, not the name: "a.png" holding a JPEG needs 8, while
    // "a.jpg" holding a PNG must match exactly. The point (18, 11) is the centre of 37 x 23.
    QVERIFY2(fx::sameColor(pixel(p, 18, 11), kColor, toleranceFor(kind)),
             qPrintable(pixel(p, 18, 11).name()));
}

void tst_picture::keepsOrientation_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *k : {"bmp", "png", "gif", "jpg", "ico", "cur", "pcx", "tga", "tga-rle"})
        QTest::newRow(k) << QString::fromLatin1(k);
}

void tst_picture::keepsOrientation()
{
    // Pictures come out the right way up and round (top-down TGA, bottom-up BMP alike).
    QFETCH(QString, kind);
    const QSize size(40, 30);
    const QImage quads = fx::quadrantImage(size, Qt::red, Qt::green, Qt::blue, Qt::yellow);
    // The extension names no picture kind, so only the content can lead to the right decoder.
    fx::writeImage(path("q.bin"), quads, kind);
    const Picture p = LoadPicture(path("q.bin"));
    QCOMPARE(p.size(), size);
    // Doubled for the strong colours meeting in this JPEG, 16 instead of 8; for the lossless kinds
    // it stays 0. The points below lie well inside their 20 x 15 quadrants.
    const int tol = toleranceFor(kind) * 2;
    QVERIFY(fx::sameColor(pixel(p, 5, 5), Qt::red, tol));
    QVERIFY(fx::sameColor(pixel(p, 34, 5), Qt::green, tol));
    QVERIFY(fx::sameColor(pixel(p, 5, 24), Qt::blue, tol));
    QVERIFY(fx::sameColor(pixel(p, 34, 24), Qt::yellow, tol));
}

void tst_picture::drawsMetafileShapesAndText_data()
{
    QTest::addColumn<bool>("placeable");
    QTest::addColumn<int>("backRows"); // of the window's 120; -1: all
    QTest::newRow("placeable") << true << -1;
    QTest::newRow("without the placeable header") << false << -1;
    // The drawing leaves the window's last rows blank: still drawn at the window's extent, the
    // blank rows white, not stretched over fewer rows.
    QTest::newRow("without the placeable header, last rows blank") << false << 100;
    QTest::newRow("without the placeable header, last fifth blank") << false << 96;
}

void tst_picture::drawsMetafileShapesAndText()
{
    // A metafile renders with its rectangle, ellipse and text: a placeable one at 96 units per
    // inch, one without the placeable header at its window's whole extent.
    QFETCH(bool, placeable);
    QFETCH(int, backRows);
    fx::WmfScene scene;
    scene.size = QSize(240, 120);
    scene.back = QColor(250, 10, 20);
    scene.ellipse = QColor(10, 20, 240);
    scene.text = QColor(0, 200, 0);
    scene.placeable = placeable;
    scene.backRows = backRows;
    fx::writeWmf(path("scene.wmf"), scene);
    const Picture p = LoadPicture(path("scene.wmf"));
    if (placeable)
        QCOMPARE(p.size(), scene.size);
    // Pixels per unit, from the width, which the back colour spans; the height is the window's
    // in the same units, within the rounding of the drawing's edges.
    const double k = double(p.width()) / scene.size.width();
    // An example: a picture 480 wide gives k = 2, so its height must be within 2 of 240. Taking
    // the height from only 100 drawn rows would give 200 and fail.
    QVERIFY2(std::abs(p.height() - k * scene.size.height()) <= 2.0,
             qPrintable(QString("%1 x %2").arg(p.width()).arg(p.height())));
    // Maps window units to pixels, so the checks below hold at whatever resolution the metafile
    // was drawn.
    const auto at = [&](int x, int y) {
        return pixel(p, int(k * x), int(k * y));
    };
    // With 100 rows drawn, the back colour is looked for at row 90 and white at row 110, halfway
    // down the blank part. With -1 the back reaches row 120 and is sampled at row 110.
    const int backBottom = backRows < 0 ? scene.size.height() : backRows;
    QVERIFY(fx::sameColor(at(230, backBottom - 10), scene.back, 0));
    if (backRows >= 0)
        QVERIFY2(fx::sameColor(at(230, (backRows + scene.size.height()) / 2), Qt::white, 0),
                 qPrintable(at(230, (backRows + scene.size.height()) / 2).name()));
    QVERIFY(fx::sameColor(at(120, 60), scene.ellipse, 0));
    // The text sits near the top-left corner, in the text colour.
    int textPixels = 0;
    // Pixels are counted rather than sampled at one point, because the exact place of the strokes
    // depends on the font. The tolerance of 40 lets in slightly blended edge pixels.
    for (int y = 0; y < int(k * 40); ++y)
        for (int x = 0; x < int(k * 110); ++x)
            textPixels += fx::sameColor(pixel(p, x, y), scene.text, 40);
    QVERIFY2(textPixels > 20, qPrintable(QString::number(textPixels)));
}

void tst_picture::showsFirstFrameOfAnimatedGif()
{
    // An animated GIF shows its first frame.
    fx::writeBytes(path("anim.gif"), fx::animatedGifBytes(QSize(30, 20), kColor, Qt::blue));
    // The second frame is blue, far from kColor, so showing it or blending the two would fail the
    // check below.
    const Picture p = LoadPicture(path("anim.gif"));
    QCOMPARE(p.size(), QSize(30, 20));
    QVERIFY2(fx::sameColor(pixel(p, 15, 10), kColor), qPrintable(pixel(p, 15, 10).name()));
}

void tst_picture::appliesJpegOrientation_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("natural");
    // Colours seen at the top-left, top-right, bottom-left and bottom-right after turning.
    QTest::addColumn<QList<QColor>>("corners");
    const QColor r = Qt::red, g = Qt::green, b = Qt::blue, y = Qt::yellow;
    // The stored image is 60 x 30: red green on top, blue yellow below.
    QTest::newRow("1 as stored") << 1 << QSize(60, 30) << QList<QColor> {r, g, b, y};
    QTest::newRow("2 mirrored") << 2 << QSize(60, 30) << QList<QColor> {g, r, y, b};
    QTest::newRow("3 half turn") << 3 << QSize(60, 30) << QList<QColor> {y, b, g, r};
    QTest::newRow("4 flipped") << 4 << QSize(60, 30) << QList<QColor> {b, y, r, g};
    // From 5 on the sides swap, and 60 x 30 becomes 30 x 60. For 6, a right turn makes the left
    // column, read upwards, the top row: blue red above yellow green.
    QTest::newRow("5 transposed") << 5 << QSize(30, 60) << QList<QColor> {r, b, g, y};
    QTest::newRow("6 turned right") << 6 << QSize(30, 60) << QList<QColor> {b, r, y, g};
    QTest::newRow("7 transversed") << 7 << QSize(30, 60) << QList<QColor> {y, g, b, r};
    QTest::newRow("8 turned left") << 8 << QSize(30, 60) << QList<QColor> {g, y, r, b};
}

void tst_picture::appliesJpegOrientation()
{
    // The Exif orientation is applied, at natural size and in the reduced decode alike.
    QFETCH(int, orientation);
    QFETCH(QSize, natural);
    QFETCH(QList<QColor>, corners);
    const QImage stored =
        fx::quadrantImage(QSize(60, 30), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    fx::writeBytes(path("o.jpg"), fx::jpegWithOrientation(stored, orientation));
    const Picture full = LoadPicture(path("o.jpg"));
    QCOMPARE(full.size(), natural);
    QCOMPARE(full.image().size(), natural);
    const Picture small = LoadPictureForBox(path("o.jpg"), QSize(20, 20));
    QCOMPARE(small.size(), natural);
    const QSize reduced = natural.width() > natural.height() ? QSize(20, 10) : QSize(10, 20);
    QCOMPARE(small.image().size(), reduced);
    for (const Picture &p : {full, small}) {
        const int w = p.image().width(), h = p.image().height();
        // A fifth in from each corner, in the order of the corners column. On 60 x 30 that is (12,
        // 6), and on the reduced 20 x 10 it is (4, 2), both clear of the middle, where scaling
        // blends neighbouring quadrants.
        const QPoint at[] = {{w / 5, h / 5},
                             {w - 1 - w / 5, h / 5},
                             {w / 5, h - 1 - h / 5},
                             {w - 1 - w / 5, h - 1 - h / 5}};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(
                fx::sameColor(pixel(p, at[i].x(), at[i].y()), corners[i], 40),
                qPrintable(
                    QString("corner %1 is %2").arg(i).arg(pixel(p, at[i].x(), at[i].y()).name())));
    }
}

void tst_picture::reducedDecodeKeepsNaturalSize_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<QSize>("pixels");
    // Exactly, 1200 * 66 / 1600 is 49.5, as are the heights of the 640 x 480 and 800 x 600 rows.
    // Which way each goes depends on the scale held in single precision: 66 / 640 is stored
    // slightly too small, giving 49, and the other two slightly too large, giving 50.
    QTest::newRow("jpeg wide") << "jpg" << QSize(1600, 1200) << QSize(66, 66) << QSize(66, 50);
    QTest::newRow("jpeg tall: 16.5 rounds to even 16")
        << "jpeg" << QSize(300, 1200) << QSize(66, 66) << QSize(16, 66);
    QTest::newRow("jpeg 640x480: the single-precision scale gives 49")
        << "jpg" << QSize(640, 480) << QSize(66, 66) << QSize(66, 49);
    QTest::newRow("jpeg 800x600: the single-precision scale gives 50")
        << "jpg" << QSize(800, 600) << QSize(66, 66) << QSize(66, 50);
    QTest::newRow("png") << "png" << QSize(400, 200) << QSize(66, 66) << QSize(66, 33);
    QTest::newRow("bmp: 48.5 rounds to even 48")
        << "bmp" << QSize(132, 97) << QSize(66, 66) << QSize(66, 48);
    QTest::newRow("gif") << "gif" << QSize(200, 400) << QSize(66, 66) << QSize(33, 66);
    QTest::newRow("pcx") << "pcx" << QSize(300, 150) << QSize(66, 66) << QSize(66, 33);
    QTest::newRow("tga") << "tga" << QSize(150, 300) << QSize(66, 66) << QSize(33, 66);
    QTest::newRow("wmf") << "wmf" << QSize(960, 480) << QSize(66, 66) << QSize(66, 33);
    QTest::newRow("fits already") << "jpg" << QSize(66, 40) << QSize(66, 66) << QSize(66, 40);
    // Only the width exceeds the box, but both sides are scaled: 10 * 66 / 67 is about 9.85, which
    // rounds back to 10.
    QTest::newRow("one side too long") << "png" << QSize(67, 10) << QSize(66, 66) << QSize(66, 10);
}

void tst_picture::reducedDecodeKeepsNaturalSize()
{
    // The thumbnail decode gives few pixels (the size the picture is drawn at scaled to fit, so
    // the drawing reduces it only once) but reports the natural size.
    QFETCH(QString, kind);
    QFETCH(QSize, natural);
    QFETCH(QSize, fit);
    QFETCH(QSize, pixels);
    fx::writePicture(path("big." + kind), natural, kColor, kind);
    const Picture p = LoadPictureForBox(path("big." + kind), fit);
    QCOMPARE(p.size(), natural);
    QCOMPARE(p.image().size(), pixels);
    // Only the row that already fits its box expects false, since its pixels are the natural ones.
    QCOMPARE(p.isReduced(), pixels != natural);
    QVERIFY2(fx::sameColor(pixel(p, pixels.width() / 2, pixels.height() / 2), kColor,
                           toleranceFor(kind)),
             qPrintable(pixel(p, pixels.width() / 2, pixels.height() / 2).name()));
    // The front end over bytes does the same.
    const Picture q =
        decodePicture(readFileBytes(path("big." + kind), kMaxFileBytes), "x." + kind, fit);
    QCOMPARE(q.size(), natural);
    QCOMPARE(q.image().size(), pixels);
}

void tst_picture::decodesBeyondQtDefaultLimit()
{
    // A picture larger than Qt's default allocation limit (128 MB) still decodes at natural
    // size for the viewer.
    const QSize size(6000, 6000); // 144 MB at 32 bits
    // 6000 * 6000 * 4 is 144,000,000 bytes, above the limit even when it is counted as 128 * 1024
    // * 1024 = 134,217,728.
    fx::writePicture(path("huge.png"), size, kColor);
    const Picture p = LoadPicture(path("huge.png"));
    QCOMPARE(p.size(), size);
    // The very last pixel is read, so a decode that stopped part way down would show.
    QVERIFY(fx::sameColor(pixel(p, 5999, 5999), kColor));
}

// Each word in the make column selects a branch of badInputThrows. "nothing" matches none of them,
// which leaves the path just as it is.
void tst_picture::badInputThrows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make"); // how the bad file is made
    QTest::newRow("missing file") << "missing.png"
                                  << "nothing";
    QTest::newRow("folder") << "folder.jpg"
                            << "folder";
    QTest::newRow("fifo") << "x.png"
                          << "fifo";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "nothing";
    QTest::newRow("dangling symlink") << "link.bmp"
                                      << "dangling";
    QTest::newRow("unreadable") << "secret.png"
                                << "unreadable";
    QTest::newRow("larger than the file limit") << "vast.bmp"
                                                << "sparse";
    QTest::newRow("text named .jpg") << "text.jpg"
                                     << "text";
    QTest::newRow("png header of a gigantic picture") << "giant.png"
                                                      << "giant-png";
    QTest::newRow("tga header of a gigantic picture") << "giant.tga"
                                                      << "giant-tga";
    for (const QString &ext : fx::pictureExtensions()) {
        QTest::newRow(qPrintable("empty " + ext)) << ("empty." + ext) << "empty";
        QTest::newRow(qPrintable("truncated " + ext)) << ("cut." + ext) << "truncated";
        QTest::newRow(qPrintable("corrupt " + ext)) << ("bad." + ext) << "corrupt";
    }
    QTest::newRow("jpeg without its last byte") << "last.jpg"
                                                << "minus-one";
    QTest::newRow("png without its end chunk") << "end.png"
                                               << "minus-iend";
    QTest::newRow("progressive jpeg without its last scan") << "progressive.jpg"
                                                            << "progressive-cut";
}

void tst_picture::badInputThrows()
{
    // Every kind of bad input fails with PlatformError, promptly (a FIFO or device never
    // blocks the caller).
    QFETCH(QString, name);
    QFETCH(QString, make);
    const QString file = name.startsWith('/') ? name : path(name);
    const QSize size(120, 80);
    if (make == "folder") {
        QVERIFY(QDir().mkdir(file));
    } else if (make == "fifo") {
        fx::makeFifo(file);
    } else if (make == "dangling") {
        fx::makeDanglingLink(file);
    } else if (make == "unreadable") {
        // Permission bits don't stop the superuser, so the load would succeed and the row would
        // fail for no fault of the loader.
        if (::geteuid() == 0)
            QSKIP("the superuser reads every file");
        fx::writePicture(file, size, kColor);
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
    } else if (make == "sparse") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("BM");
        // Growing the file by resize writes no data, so a file one byte over the limit is made at
        // once, and takes almost no disk space where the file system supports holes.
        QVERIFY(f.resize(kMaxFileBytes + 1));
    } else if (make == "text") {
        fx::writeBytes(file, "This is not a picture, only some text.\n");
    } else if (make == "giant-png") {
        // 1.6 billion pixels, or 6.4 GB at 32 bits. The header and its checksum are well formed,
        // so they give no reason of their own to refuse it.
        fx::writeBytes(file, pngHeaderOnly(40000, 40000));
    } else if (make == "giant-tga") {
        // 3.6 billion pixels: each side fits its 16-bit field, but the product no longer fits a
        // signed 32-bit integer.
        fx::writeBytes(file, tgaHeaderOnly(60000, 60000));
    } else if (make == "empty") {
        fx::writeEmpty(file);
    } else if (make == "truncated") {
        fx::writeTruncated(file, size, kColor,
                           fx::solidPictureBytes(fx::kindOf(file), size, kColor).size() / 2);
    } else if (make == "corrupt") {
        fx::writeCorrupt(file, size, kColor);
    } else if (make == "minus-one") {
        // A JPEG ends with the two-byte marker FF D9, so this leaves half a marker after complete
        // picture data.
        fx::writeTruncated(file, size, kColor, -1);
    } else if (make == "minus-iend") {
        // The end chunk is 12 bytes: 4 of length, 4 of type and 4 of checksum. All the pixel data
        // is still there.
        fx::writeTruncated(file, size, kColor, -12);
    } else if (make == "progressive-cut") {
        const QByteArray whole = fx::solidPictureBytes("jpg-progressive", size, kColor);
        fx::writeBytes(file, whole.left(whole.size() * 3 / 4));
    }

    for (const bool reduced : {false, true}) {
        // The load runs on its own thread so that one that blocks can be timed. The thread returns
        // the error's text, and an empty string means nothing was thrown; any exception other than
        // PlatformError is kept in the future and thrown again by get().
        auto attempt = std::async(std::launch::async, [&] {
            try {
                if (reduced)
                    LoadPictureForBox(file, QSize(66, 66));
                else
                    LoadPicture(file);
            } catch (const PlatformError &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        });
        // The future of std::async waits for its thread when destroyed, so leaving the test with
        // the reader still stuck would hang here instead of reporting a failure.
        if (attempt.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Release a reader stuck on the FIFO before failing, so the test can end.
            const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading, so
            // this can't block in turn. Closing the descriptor then gives a waiting reader its end
            // of file.
            if (fd >= 0)
                ::close(fd);
            QFAIL("loading blocked");
        }
        const QString message = attempt.get();
        QVERIFY2(!message.isEmpty(), "no error was raised");
    }
}

void tst_picture::decodesOnSeveralThreads()
{
    // Decoding is safe on several threads at once (the browser decodes ahead on a pool).
    const QStringList kinds = fx::pictureExtensions();
    // Each file has its own width, 50 + i, so a thread handed another file's picture would notice
    // by the size.
    for (int i = 0; i < kinds.size(); ++i)
        fx::writePicture(path(QString("f%1.%2").arg(i).arg(kinds[i])), QSize(50 + i, 40), kColor);
    // Threads only count failures: the QVERIFY and QCOMPARE macros return from the function they
    // stand in, which inside a worker would not end the test.
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < kinds.size(); ++i) {
                    // Every thread starts at a different file, thread 3 at index 3 for instance,
                    // so that different kinds are decoded at the same moment. Odd threads take the
                    // reduced decode and even ones the full one.
                    const int k = (i + t) % kinds.size();
                    // Only PlatformError is counted as a failure; any other exception leaving a
                    // thread would end the whole program.
                    try {
                        const QString file = path(QString("f%1.%2").arg(k).arg(kinds[k]));
                        const Picture p =
                            (t % 2) ? LoadPictureForBox(file, QSize(20, 20)) : LoadPicture(file);
                        const QImage &img = p.image();
                        if (p.size() != QSize(50 + k, 40)
                            || !fx::sameColor(img.pixelColor(img.width() / 2, img.height() / 2),
                                              kColor, 8))
                            ++failures;
                    } catch (const PlatformError &) {
                        ++failures;
                    }
                }
            }
        });
    }
    // Joining comes before the count is read, so that it is final, and before the vector goes,
    // since destroying a std::thread still joinable terminates the program.
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(failures.load(), 0);
}

void tst_picture::savesTwentyFourBitBitmap_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("png") << "a.png" << kColor;
    QTest::newRow("indexed gif") << "a.gif" << kColor;
    QTest::newRow("jpeg") << "a.jpg" << kColor;
    QTest::newRow("transparent png becomes white") << "clear.png" << QColor(Qt::white);
    QTest::newRow("reduced picture saved at natural size") << "small.bmp" << kColor;
}

void tst_picture::savesTwentyFourBitBitmap()
{
    // The saved file is a 24-bit bitmap of the picture at its natural size.
    QFETCH(QString, source);
    QFETCH(QColor, expected);
    const QSize size(45, 35);
    if (source == "clear.png") {
        QImage clear(size, QImage::Format_ARGB32);
        // Qt::transparent is black with no opacity, so merely dropping the alpha channel on saving
        // would give black, not the white the row expects.
        clear.fill(Qt::transparent);
        fx::writeImage(path(source), clear);
    } else {
        fx::writePicture(path(source), size, kColor);
    }
    // The "small" row holds only about 10 x 8 pixels of its 45 x 35 picture, yet the size check on
    // the saved file still asks for 45 x 35.
    const Picture p = source.startsWith("small") ? LoadPictureForBox(path(source), QSize(10, 10))
                                                 : LoadPicture(path(source));
    SavePicture(p, path("out.bmp"));
    const QByteArray bytes = readFileBytes(path("out.bmp"), kMaxFileBytes);
    QVERIFY(bytes.startsWith("BM"));
    // The bits per pixel stand at offset 28: 14 bytes of file header, then 14 into the info
    // header.
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 28), quint16(24));
    const Picture back = LoadPicture(path("out.bmp"));
    QCOMPARE(back.size(), size);
    // The bitmap itself loses nothing, but a JPEG source was already a little off when loaded, so
    // the source's tolerance applies.
    QVERIFY2(fx::sameColor(pixel(back, 22, 17), expected, toleranceFor(fx::kindOf(source))),
             qPrintable(pixel(back, 22, 17).name()));
}

void tst_picture::saveReplacesExistingFile()
{
    // Saving replaces a file already there and leaves no temporary file beside it.
    fx::writeBytes(path("wall.bmp"), QByteArray(10000, 'x'));
    fx::writePicture(path("a.png"), QSize(20, 10), Qt::blue);
    // The new bitmap needs 600 bytes of pixels plus its headers, far less than the 10000 bytes it
    // replaces. The second save below puts a larger picture over a smaller one.
    SavePicture(LoadPicture(path("a.png")), path("wall.bmp"));
    QCOMPARE(LoadPicture(path("wall.bmp")).size(), QSize(20, 10));
    fx::writePicture(path("b.png"), QSize(30, 15), Qt::green);
    SavePicture(LoadPicture(path("b.png")), path("wall.bmp"));
    const Picture again = LoadPicture(path("wall.bmp"));
    QCOMPARE(again.size(), QSize(30, 15));
    QVERIFY(fx::sameColor(pixel(again, 3, 3), Qt::green));
    // Hidden and system entries are listed too, so a temporary file with a leading dot would show.
    // The listing is sorted by name, hence the order expected here.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({"a.png", "b.png", "wall.bmp"}));
}

void tst_picture::saveFailureLeavesNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("withPicture");
    QTest::newRow("missing folder") << "no/such/folder/wall.bmp" << true;
    QTest::newRow("a folder in the way") << "taken" << true;
    QTest::newRow("no picture") << "wall.bmp" << false;
}

void tst_picture::saveFailureLeavesNothing()
{
    // A save that cannot be done raises and leaves no half-written file.
    QFETCH(QString, target);
    QFETCH(bool, withPicture);
    // Made for every row, though only one saves onto it, so that the same listing is expected at
    // the end of each.
    QVERIFY(QDir().mkdir(path("taken")));
    fx::writePicture(path("a.png"), QSize(20, 10), Qt::blue);
    const Picture p = withPicture ? LoadPicture(path("a.png")) : Picture();
    QVERIFY_THROWS_EXCEPTION(PlatformError, SavePicture(p, path(target)));
    // Folders are listed as well as files, so creating part of the missing "no/such/folder" path
    // would also be caught.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"a.png", "taken"}));
    // The folder in the way must still be there and empty: neither replaced by the picture nor
    // used to hold it.
    QVERIFY(QDir(path("taken")).isEmpty());
}

void tst_picture::patternNamesTheTwelveKinds()
{
    // The listed kinds are the twelve the program offers.
    QStringList expected;
    for (const QString &ext : fx::pictureExtensions())
        expected << "*." + ext.toUpper();
    // Lists are compared, so the order of the kinds and their upper case count, as does a stray
    // semicolon, which would add an empty entry.
    QCOMPARE(picturePattern().split(';'), expected);
}

// Provides main with an application object, created before the tests run. The moc output is
// included after it because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(tst_picture)
#include "tst_picture.moc"
