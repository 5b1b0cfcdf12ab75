// Our own PCX reader: every layout of planes and bits the format defines (colour in three or
// four planes of eight bits, 256 colours from the palette at the end or grey without one, 4 to
// 16 colours from the header in packed or planar bits, black and white), run-length encoded or
// plain, gives the picture that was written and the one GraphicsMagick gives; damaged files
// fail.

#include "picture/picture.h"
#include "platform/error.h"
#include "support/fixtures.h"
#include "support/writers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
namespace fx = tavrin::fixtures;

Q_DECLARE_METATYPE(fx::Pcx)

namespace {

// Thirteen by seven pixels (an odd width, so that rows are padded), with runs in the first
// rows: of colours with their own alpha for the colour planes, of indices into a table of
// `colours` colours for the others.
QImage scene(const fx::Pcx &f)
{
    const QSize size(13, 7);
    const auto at = [](int x, int y) {
        if (y == 0 && x < 9)
            return 3;
        if ((y == 1 && x >= 10) || (y == 2 && x < 3))
            return 6;
        return x * 3 + y * 5;
    };
    if (f.bits == 8 && f.planes >= 3) {
        QImage image(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const int v = at(x, y);
                image.setPixelColor(x, y,
                                    QColor((v * 37) % 256, (v * 91 + 17) % 256,
                                           (v * 233 + 255) % 256, 40 + (v * 13) % 216));
            }
        }
        return image;
    }
    const int colours = std::min(256, 1 << (f.bits * f.planes));
    QImage image(size, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table.append(qRgb((i * 71 + 5) % 256, (i * 29 + 200) % 256, (i * 113 + 60) % 256));
    image.setColorTable(table);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, uint(at(x, y) % colours));
    }
    return image;
}

} // namespace

class TestPcx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureServices(nullptr); }

    void decodesEveryVariant_data();
    void decodesEveryVariant();
    void reducedForABox();
    void damagedFileFails_data();
    void damagedFileFails();

private:
    QTemporaryDir m_dir;
    QString write(const QByteArray &bytes)
    {
        return fx::writeBytes(m_dir.filePath(QStringLiteral("p.pcx")), bytes);
    }
};

void TestPcx::decodesEveryVariant_data()
{
    QTest::addColumn<fx::Pcx>("format");
    QTest::addColumn<bool>("magickReadsIt");
    struct Variant
    {
        const char *name;
        int bits;
        int planes;
        bool magick; // GraphicsMagick reads this variant right
    };
    const Variant variants[] = {
        {"24-bit colour", 8, 3, true},
        {"32-bit colour with alpha", 8, 4, true},
        {"256 colours", 8, 1, true},
        {"16 colours in one plane", 4, 1, true},
        {"16 colours in four planes", 1, 4, true},
        {"8 colours in three planes", 1, 3, true},
        {"4 colours in two planes", 1, 2, true},
        {"4 colours in one plane", 2, 1, true},
        // Black and white, whatever colours the header holds.
        {"2 colours", 1, 1, true},
    };
    for (const Variant &v : variants) {
        for (bool rle : {true, false}) {
            fx::Pcx f;
            f.bits = v.bits;
            f.planes = v.planes;
            f.rle = rle;
            QTest::addRow("%s%s", v.name, rle ? ", run-length" : "") << f << v.magick;
        }
    }
    fx::Pcx grey;
    grey.bits = 8;
    grey.planes = 1;
    grey.vgaPalette = false;
    QTest::newRow("256 greys without a palette") << grey << false;
    fx::Pcx mono;
    mono.bits = 1;
    mono.planes = 1;
    mono.blackAndWhite = true;
    QTest::newRow("2 colours without header colours") << mono << true;
    fx::Pcx padded;
    padded.padding = 6;
    QTest::newRow("rows padded past their length") << padded << true;
    fx::Pcx across;
    across.runsAcrossRows = true;
    QTest::newRow("runs across rows") << across << true;
    fx::Pcx acrossMapped = across;
    acrossMapped.bits = 8;
    acrossMapped.planes = 1;
    QTest::newRow("runs across rows, 256 colours") << acrossMapped << true;
}

void TestPcx::decodesEveryVariant()
{
    // The picture decoded is the one written, and GraphicsMagick's where it reads the variant.
    QFETCH(fx::Pcx, format);
    QFETCH(bool, magickReadsIt);
    const QImage image = scene(format);
    const QByteArray bytes = fx::pcxBytes(image, format);
    const Picture p = LoadPicture(write(bytes));
    QCOMPARE(p.size(), image.size());
    const QString ours = fx::firstDifference(p.image(), fx::pcxPicture(image, format), 0);
    QVERIFY2(ours.isEmpty(), qPrintable(ours));
    if (magickReadsIt) {
        const QString theirs = fx::firstDifference(p.image(), fx::decodedByMagick(bytes, "PCX"), 0);
        QVERIFY2(theirs.isEmpty(), qPrintable("against GraphicsMagick: " + theirs));
    }
}

void TestPcx::reducedForABox()
{
    // A thumbnail keeps the natural size and shows each quadrant on its own side.
    const QImage image =
        fx::quadrantImage(QSize(300, 200), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    const Picture p = LoadPictureForBox(write(fx::pcxBytes(image, fx::Pcx())), QSize(30, 30));
    QCOMPARE(p.size(), QSize(300, 200));
    QCOMPARE(p.image().size(), QSize(30, 20));
    QVERIFY(fx::sameColor(p.image().pixelColor(3, 3), Qt::red, 2));
    QVERIFY(fx::sameColor(p.image().pixelColor(26, 16), Qt::yellow, 2));
}

void TestPcx::damagedFileFails_data()
{
    QTest::addColumn<fx::Pcx>("format");
    QTest::addColumn<int>("keep"); // bytes kept; negative: all but that many
    fx::Pcx rle;
    fx::Pcx plain;
    plain.rle = false;
    fx::Pcx mapped;
    mapped.planes = 1;
    QTest::newRow("header only") << rle << 128;
    QTest::newRow("run-length, cut in a run") << rle << -1;
    QTest::newRow("run-length, half") << rle << -150;
    QTest::newRow("plain, a byte short") << plain << -1;
    QTest::newRow("256 colours without the palette's end") << mapped << -100;
    QTest::newRow("256 colours without the palette") << mapped << -769;
}

void TestPcx::damagedFileFails()
{
    // A cut-off PCX fails like any cut-off picture, at natural size and for a box.
    QFETCH(fx::Pcx, format);
    QFETCH(int, keep);
    QByteArray bytes = fx::pcxBytes(scene(format), format);
    bytes = keep >= 0 ? bytes.left(keep) : bytes.left(bytes.size() + keep);
    const QString path = write(bytes);
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPicture(path));
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPictureForBox(path, QSize(4, 4)));
}

QTEST_GUILESS_MAIN(TestPcx)
#include "tst_pcx.moc"
