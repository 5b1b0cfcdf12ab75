// BMP and PNG variants that Qt's readers miss, decoded as their formats define them: a bitmap
// with the 56-byte information header (its bit masks inside the header), bit fields narrower than
// a byte (white stays white, a one-bit alpha opaque), and a 16-bit RGB PNG with a transparent
// colour, which only that exact 16-bit colour makes clear.

#include "picture/picture.h"
#include "platform/error.h"
#include "support/fixtures.h"
#include "support/writers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
namespace fx = tavrin::fixtures;

namespace {

using Masks = std::array<quint32, 4>;

// Six by four pixels of distinct colours, each with its own alpha (64 and above, so that a
// premultiplied decode keeps the colours within a step).
QImage bmpScene()
{
    QImage image(6, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x)
            image.setPixelColor(
                x, y,
                QColor(40 * x + 10, 60 * y + 20, 250 - 30 * x - 10 * y, 64 + 8 * (x + 6 * y)));
    }
    return image;
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance
        && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

const QRgba64 kClear = QRgba64::fromRgba64(0x1234, 0x5678, 0x9ABC, 0xFFFF);

// 16-bit samples whose high and low bytes differ, the transparent colour in the first two
// columns, and the same colour but for one low byte in the third.
QImage pngScene(QSize size)
{
    QImage image(size, QImage::Format_RGBX64);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            QRgba64 c = QRgba64::fromRgba64(quint16(0x0101 * (20 * x + 3) + 7 * y),
                                            quint16(0x3C11 + 0x0F03 * y), quint16(0xF00F - 977 * x),
                                            0xFFFF);
            if (x < 2)
                c = kClear;
            else if (x == 2)
                c = QRgba64::fromRgba64(kClear.red(), kClear.green(), quint16(kClear.blue() + 1),
                                        0xFFFF);
            image.setPixelColor(x, y, QColor::fromRgba64(c));
        }
    }
    return image;
}

} // namespace

class TestVariants : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureServices(nullptr); }

    void bmpWithV3Header_data();
    void bmpWithV3Header();
    void png16WithTransparentColour_data();
    void png16WithTransparentColour();
    void png16WithTransparentColourReduced();
    void png16WithTransparentColourSmallThumbnail();
    void cutOffPng16WithTransparentColourFails_data();
    void cutOffPng16WithTransparentColourFails();

private:
    QTemporaryDir m_dir;
};

void TestVariants::bmpWithV3Header_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<quint32>("compression");
    QTest::addColumn<Masks>("masks");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<Masks>("meaning"); // the masks the pixels are read by
    // Fields narrower than a byte widen to fill it (the largest value of each is 255), within
    // the rounding of a premultiplied decode.
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<quint32>("headerSize");
    const Masks argb {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const Masks rgba {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    const Masks xrgb {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    const Masks m565 {0xF800, 0x07E0, 0x001F, 0};
    const Masks m555 {0x7C00, 0x03E0, 0x001F, 0};
    const Masks m1555 {0x7C00, 0x03E0, 0x001F, 0x8000};
    const Masks m4444 {0x0F00, 0x00F0, 0x000F, 0xF000};
    QTest::newRow("32-bit bit fields, alpha on top")
        << 32 << 3u << argb << false << argb << 2 << 56u;
    QTest::newRow("32-bit bit fields, alpha below")
        << 32 << 3u << rgba << false << rgba << 2 << 56u;
    QTest::newRow("32-bit bit fields without alpha")
        << 32 << 3u << xrgb << false << xrgb << 0 << 56u;
    QTest::newRow("32-bit alpha bit fields") << 32 << 6u << argb << false << argb << 2 << 56u;
    QTest::newRow("32-bit bit fields, rows from the top")
        << 32 << 3u << argb << true << argb << 2 << 56u;
    QTest::newRow("16-bit bit fields 5-6-5") << 16 << 3u << m565 << false << m565 << 1 << 56u;
    QTest::newRow("16-bit bit fields 5-5-5") << 16 << 3u << m555 << false << m555 << 1 << 56u;
    QTest::newRow("16-bit bit fields 1-5-5-5") << 16 << 3u << m1555 << false << m1555 << 1 << 56u;
    QTest::newRow("16-bit bit fields 4-4-4-4") << 16 << 3u << m4444 << false << m4444 << 1 << 56u;
    // Without bit fields the masks in the header do not apply: the pixels are 0x00RRGGBB and
    // opaque, whatever the header's alpha mask says.
    QTest::newRow("32-bit without bit fields") << 32 << 0u << argb << false << xrgb << 0 << 56u;
    QTest::newRow("16-bit without bit fields") << 16 << 0u << argb << false << m555 << 1 << 56u;
    QTest::newRow("24-bit") << 24 << 0u << Masks {} << false << xrgb << 0 << 56u;
    QTest::newRow("8-bit colour table") << 8 << 0u << Masks {} << false << xrgb << 0 << 56u;
    // The usual 40-byte header with bit fields: narrow fields widen there too.
    QTest::newRow("40-byte header, 16-bit bit fields 5-6-5")
        << 16 << 3u << m565 << false << m565 << 1 << 40u;
    QTest::newRow("40-byte header, 32-bit bit fields")
        << 32 << 3u << argb << false << xrgb << 0 << 40u;
    QTest::newRow("40-byte header, 16-bit") << 16 << 0u << Masks {} << false << m555 << 1 << 40u;
}

void TestVariants::bmpWithV3Header()
{
    // A bitmap with the 56-byte information header decodes, its pixels read by the masks in
    // the header, at natural size and for a box; fields narrower than a byte fill it, in that
    // header and in the usual one.
    QFETCH(int, bits);
    QFETCH(quint32, compression);
    QFETCH(Masks, masks);
    QFETCH(bool, topDown);
    QFETCH(Masks, meaning);
    QFETCH(int, tolerance);
    QFETCH(quint32, headerSize);
    QImage scene = bmpScene();
    if (bits == 8)
        scene = scene.convertToFormat(QImage::Format_RGB32)
                    .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    fx::BmpV3 format;
    format.bits = bits;
    format.compression = compression;
    format.masks = masks;
    format.topDown = topDown;
    format.headerSize = headerSize;
    const QString path =
        fx::writeBytes(m_dir.filePath(QStringLiteral("v3.bmp")), fx::bmpV3Bytes(scene, format));

    const Picture p = LoadPicture(path);
    QCOMPARE(p.size(), scene.size());
    for (int y = 0; y < scene.height(); ++y) {
        for (int x = 0; x < scene.width(); ++x) {
            const QColor want = fx::throughMasks(scene.pixelColor(x, y), meaning);
            const QColor got = p.image().pixelColor(x, y);
            QVERIFY2(near(got, want, tolerance),
                     qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(describe(got), describe(want))));
        }
    }
    const Picture thumb = LoadPictureForBox(path, QSize(3, 3));
    QCOMPARE(thumb.size(), scene.size());
    QCOMPARE(thumb.image().size(), QSize(3, 2));
}

void TestVariants::png16WithTransparentColour_data()
{
    QTest::addColumn<bool>("interlaced");
    QTest::newRow("rows in order") << false;
    QTest::newRow("interlaced") << true;
}

void TestVariants::png16WithTransparentColour()
{
    // Every pixel keeps its 16-bit colour; exactly those of the transparent colour are clear,
    // and one that differs from it only in a low byte stays opaque.
    QFETCH(bool, interlaced);
    const QImage scene = pngScene(QSize(9, 7));
    const QString path = fx::writeBytes(m_dir.filePath(QStringLiteral("trns16.png")),
                                        fx::png16WithTransparentColour(scene, kClear, interlaced));
    const Picture p = LoadPicture(path);
    QCOMPARE(p.size(), scene.size());
    for (int y = 0; y < scene.height(); ++y) {
        for (int x = 0; x < scene.width(); ++x) {
            const QRgba64 want = scene.pixelColor(x, y).rgba64();
            const QRgba64 got = p.image().pixelColor(x, y).rgba64();
            const QString where = QStringLiteral("(%1, %2)").arg(x).arg(y);
            if (x < 2) {
                QVERIFY2(got.alpha() == 0, qPrintable(where + " is not clear"));
                continue;
            }
            QVERIFY2(got.alpha() == 0xFFFF, qPrintable(where + " is not opaque"));
            QVERIFY2(got.red() == want.red() && got.green() == want.green()
                         && got.blue() == want.blue(),
                     qPrintable(QStringLiteral("%1 is %2 %3 %4, not %5 %6 %7")
                                    .arg(where)
                                    .arg(got.red(), 4, 16)
                                    .arg(got.green(), 4, 16)
                                    .arg(got.blue(), 4, 16)
                                    .arg(want.red(), 4, 16)
                                    .arg(want.green(), 4, 16)
                                    .arg(want.blue(), 4, 16)));
        }
    }
}

void TestVariants::png16WithTransparentColourReduced()
{
    // The thumbnail decode: clear where the transparent colour is, the other colour opaque.
    QImage scene(200, 100, QImage::Format_RGBX64);
    scene.fill(QColor::fromRgba64(kClear));
    const QColor other = QColor::fromRgba64(0xC8C8, 0x2828, 0x5A5A);
    for (int y = 0; y < 100; ++y) {
        for (int x = 100; x < 200; ++x)
            scene.setPixelColor(x, y, other);
    }
    const QString path = fx::writeBytes(m_dir.filePath(QStringLiteral("trns16-big.png")),
                                        fx::png16WithTransparentColour(scene, kClear, false));
    const Picture thumb = LoadPictureForBox(path, QSize(50, 50));
    QCOMPARE(thumb.size(), QSize(200, 100));
    QCOMPARE(thumb.image().size(), QSize(50, 25));
    QCOMPARE(thumb.image().pixelColor(10, 12).alpha(), 0);
    const QColor right = thumb.image().pixelColor(40, 12);
    QVERIFY2(near(right, QColor(200, 40, 90), 1), qPrintable(describe(right)));
}

void TestVariants::png16WithTransparentColourSmallThumbnail()
{
    // A picture smaller than its box is not reduced, yet its thumbnail is 32 bits like every
    // other: what the window draws it with takes only those.
    const QImage scene = pngScene(QSize(9, 7));
    const QString path = fx::writeBytes(m_dir.filePath(QStringLiteral("trns16-small.png")),
                                        fx::png16WithTransparentColour(scene, kClear, false));
    const Picture thumb = LoadPictureForBox(path, QSize(66, 66));
    QCOMPARE(thumb.image().size(), scene.size());
    QCOMPARE(thumb.image().depth(), 32);
    QCOMPARE(thumb.image().pixelColor(0, 3).alpha(), 0);
    const QColor want = scene.pixelColor(5, 3);
    const QColor got = thumb.image().pixelColor(5, 3);
    QCOMPARE(got.alpha(), 255);
    QVERIFY2(near(got, want, 1), qPrintable(describe(got)));
}

void TestVariants::cutOffPng16WithTransparentColourFails_data()
{
    QTest::addColumn<int>("cut"); // bytes taken off the end
    QTest::newRow("without its end chunk") << 12;
    QTest::newRow("half") << -1;
}

void TestVariants::cutOffPng16WithTransparentColourFails()
{
    // A cut-off file of this kind fails like any cut-off PNG.
    QFETCH(int, cut);
    QByteArray bytes = fx::png16WithTransparentColour(pngScene(QSize(64, 64)), kClear, false);
    bytes.chop(cut < 0 ? bytes.size() / 2 : cut);
    const QString path = fx::writeBytes(m_dir.filePath(QStringLiteral("cut.png")), bytes);
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPicture(path));
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPictureForBox(path, QSize(20, 20)));
}

QTEST_GUILESS_MAIN(TestVariants)
#include "tst_variants.moc"
