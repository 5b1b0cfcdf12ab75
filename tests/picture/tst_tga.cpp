// Our own TGA reader: every variant the format defines (colour-mapped with each entry depth,
// true colour of 15 to 32 bits, grey of 8 bits and grey with alpha of 16), plain and run-length
// encoded, from each of the four corners, gives the picture that was written, and the one
// GraphicsMagick gives wherever GraphicsMagick reads the variant right; damaged files fail.

#include "picture/picture.h"
#include "platform/error.h"
#include "support/fixtures.h"
#include "support/writers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
namespace fx = tavrin::fixtures;

Q_DECLARE_METATYPE(fx::Tga)

namespace {

// Nine by six pixels from a table of twelve colours, each with its own alpha (none of them
// wholly clear), with runs of one colour in the first rows, the last running on to the next
// row, for the run-length packets.
QImage scene()
{
    QImage image(9, 6, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 12; ++i)
        table.append(qRgba(20 * i + 15, 250 - 19 * i, (97 * i + 40) % 256, 30 + 20 * i));
    image.setColorTable(table);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            int index = (x * 5 + y * 7) % 12;
            if (y == 0 && x < 5)
                index = 3;
            if ((y == 1 && x >= 6) || (y == 2 && x < 2))
                index = 8;
            image.setPixel(x, y, uint(index));
        }
    }
    return image;
}

} // namespace

class TestTga : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureServices(nullptr); }

    void decodesEveryVariant_data();
    void decodesEveryVariant();
    void whollyClearAlphaIsIgnored_data();
    void whollyClearAlphaIsIgnored();
    void indexPastTheMapIsBlack();
    void lastRunEndsAtTheLastPixel();
    void reducedForABox_data();
    void reducedForABox();
    void damagedFileFails_data();
    void damagedFileFails();

private:
    QTemporaryDir m_dir;
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("t.tga"))
    {
        return fx::writeBytes(m_dir.filePath(name), bytes);
    }
};

void TestTga::decodesEveryVariant_data()
{
    QTest::addColumn<fx::Tga>("format");
    QTest::addColumn<bool>("magickReadsIt");
    struct Variant
    {
        const char *name;
        fx::Tga format;
        bool magick; // GraphicsMagick reads this variant right from the usual corners
    };
    using T = fx::Tga;
    const auto mapped = [](int mapDepth, int first = 0) {
        T f;
        f.kind = T::ColourMapped;
        f.mapDepth = mapDepth;
        f.firstEntry = first;
        return f;
    };
    const auto colour = [](int depth, int alphaBits = -1) {
        T f;
        f.depth = depth;
        f.alphaBits = alphaBits;
        return f;
    };
    const auto grey = [](int depth) {
        T f;
        f.kind = T::Grey;
        f.depth = depth;
        return f;
    };
    T withId = colour(24);
    withId.idLength = 37;
    // 40 bytes of identification make the file start as GraphicsMagick's bitmap signature.
    T withLongId = colour(24);
    withLongId.idLength = 40;
    T rowRuns = colour(24);
    rowRuns.runsAcrossRows = false;
    const Variant variants[] = {
        {"mapped 15-bit entries", mapped(15), true},
        // GraphicsMagick turns the attribute bit of 16-bit entries around, and cannot read a
        // map of 32-bit entries at all.
        {"mapped 16-bit entries", mapped(16), false},
        {"mapped 24-bit entries", mapped(24), true},
        {"mapped 32-bit entries", mapped(32), false},
        // GraphicsMagick takes the pixels' values as indices from the map's start.
        {"mapped from index 100", mapped(24, 100), false},
        {"15-bit", colour(15), true},
        {"16-bit with alpha", colour(16), true},
        {"16-bit without attribute bits", colour(16, 0), true},
        {"24-bit", colour(24), true},
        {"32-bit with alpha", colour(32), true},
        // GraphicsMagick takes the fourth byte as alpha even then.
        {"32-bit without attribute bits", colour(32, 0), false},
        {"grey", grey(8), true},
        {"grey with alpha", grey(16), false},
        {"with an image id", withId, true},
        {"with an image id of 40 bytes", withLongId, false},
        {"runs within rows", rowRuns, true},
    };
    for (const Variant &v : variants) {
        for (bool rle : {false, true}) {
            for (int corner = 0; corner < 4; ++corner) {
                fx::Tga f = v.format;
                f.rle = rle;
                f.topToBottom = corner & 1;
                f.rightToLeft = corner & 2;
                if (!rle && !f.runsAcrossRows)
                    continue;
                static const char *const corners[] = {"bottom left", "top left", "bottom right",
                                                      "top right"};
                QTest::addRow("%s%s, from the %s", v.name, rle ? ", run-length" : "",
                              corners[corner])
                    << f << (v.magick && !f.rightToLeft);
            }
        }
    }
}

void TestTga::decodesEveryVariant()
{
    // The picture decoded is the one written, in its own orientation, at natural size; it
    // matches GraphicsMagick's wherever that reads the variant right.
    QFETCH(fx::Tga, format);
    QFETCH(bool, magickReadsIt);
    const QImage image = scene();
    const QByteArray bytes = fx::tgaBytes(image, format);
    const QString path = write(bytes);
    const Picture p = LoadPicture(path);
    QCOMPARE(p.size(), image.size());
    const QImage want = fx::tgaPicture(image, format);
    const QString ours = fx::firstDifference(p.image(), want, 0, fx::ClearColour::Ignored);
    QVERIFY2(ours.isEmpty(), qPrintable(ours));
    if (magickReadsIt) {
        const QString theirs = fx::firstDifference(p.image(), fx::decodedByMagick(bytes, "TGA"), 1,
                                                   fx::ClearColour::Ignored);
        QVERIFY2(theirs.isEmpty(), qPrintable("against GraphicsMagick: " + theirs));
    }
}

void TestTga::whollyClearAlphaIsIgnored_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("rle");
    QTest::addColumn<bool>("opaque");
    // Colours under an alpha of zero everywhere: the picture is shown opaque, not as nothing.
    QImage colours = scene().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < colours.height(); ++y) {
        for (int x = 0; x < colours.width(); ++x) {
            QColor c = colours.pixelColor(x, y);
            c.setAlpha(0);
            colours.setPixelColor(x, y, c);
        }
    }
    QTest::newRow("colours, alpha zero") << colours << false << true;
    QTest::newRow("colours, alpha zero, run-length") << colours << true << true;
    // Nothing but zeros (a game's empty 160 x 160 sprite): clear, as the file says.
    QImage zeros(160, 160, QImage::Format_ARGB32);
    zeros.fill(0);
    QTest::newRow("all zero, 160x160") << zeros << false << false;
    QTest::newRow("all zero, 160x160, run-length") << zeros << true << false;
}

void TestTga::whollyClearAlphaIsIgnored()
{
    // A 32-bit picture whose alpha is zero everywhere counts as one without alpha, unless it
    // holds nothing but zeros.
    QFETCH(QImage, image);
    QFETCH(bool, rle);
    QFETCH(bool, opaque);
    fx::Tga f;
    f.depth = 32;
    f.rle = rle;
    const QString file = write(fx::tgaBytes(image, f));
    const Picture p = LoadPicture(file);
    QCOMPARE(p.size(), image.size());
    QCOMPARE(p.image().hasAlphaChannel(), !opaque);
    QImage want = image.convertToFormat(QImage::Format_ARGB32);
    if (opaque) {
        for (int y = 0; y < want.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(want.scanLine(y));
            for (int x = 0; x < want.width(); ++x)
                line[x] |= 0xFF000000u;
        }
        want.reinterpretAsFormat(QImage::Format_RGB32);
    }
    const QString diff = fx::firstDifference(p.image(), want, 0, fx::ClearColour::Compared);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // The thumbnail is as clear.
    const QImage thumb = LoadPictureForBox(file, QSize(66, 66)).image();
    QCOMPARE(thumb.pixelColor(thumb.width() / 2, thumb.height() / 2).alpha(), opaque ? 255 : 0);
}

void TestTga::indexPastTheMapIsBlack()
{
    // A colour-mapped pixel whose index lies outside the map is black; the rest decodes.
    const QImage image = scene();
    fx::Tga f;
    f.kind = fx::Tga::ColourMapped;
    QByteArray bytes = fx::tgaBytes(image, f);
    // The last pixel of the stream is the top row's last: index 200 of a map of 12.
    bytes[bytes.size() - 1] = char(200);
    const Picture p = LoadPicture(write(bytes));
    QCOMPARE(p.image().pixelColor(8, 0), QColor(Qt::black));
    QCOMPARE(p.image().pixel(7, 0), image.color(image.pixelIndex(7, 0)) | 0xFF000000u);
}

void TestTga::lastRunEndsAtTheLastPixel()
{
    // A run-length packet that reaches past the last pixel ends there.
    QByteArray bytes(18, '\0');
    bytes[2] = 10; // run-length true colour
    bytes[12] = 3;
    bytes[14] = 2;
    bytes[16] = 24;
    bytes[17] = 0x20; // from the top
    bytes += QByteArray("\x01\x10\x20\x30\x40\x50\x60", 7); // two literal pixels
    bytes += QByteArray("\xFF\x00\x00\xFF", 4); // a run of 128 for the four pixels left
    const Picture p = LoadPicture(write(bytes));
    QCOMPARE(p.size(), QSize(3, 2));
    QCOMPARE(p.image().pixel(0, 0), qRgb(0x30, 0x20, 0x10));
    QCOMPARE(p.image().pixel(1, 0), qRgb(0x60, 0x50, 0x40));
    QCOMPARE(p.image().pixel(2, 1), qRgb(0xFF, 0, 0));
}

void TestTga::reducedForABox_data()
{
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("from the left") << false;
    QTest::newRow("from the right") << true;
}

void TestTga::reducedForABox()
{
    // A thumbnail keeps the natural size and shows the halves on their own sides.
    QFETCH(bool, rightToLeft);
    const QImage image =
        fx::quadrantImage(QSize(300, 200), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    fx::Tga f;
    f.rle = true;
    f.rightToLeft = rightToLeft;
    const Picture p = LoadPictureForBox(write(fx::tgaBytes(image, f)), QSize(30, 30));
    QCOMPARE(p.size(), QSize(300, 200));
    QCOMPARE(p.image().size(), QSize(30, 20));
    QVERIFY(fx::sameColor(p.image().pixelColor(3, 3), Qt::red, 2));
    QVERIFY(fx::sameColor(p.image().pixelColor(26, 16), Qt::yellow, 2));
}

void TestTga::damagedFileFails_data()
{
    QTest::addColumn<fx::Tga>("format");
    QTest::addColumn<int>("keep"); // bytes kept; negative: all but that many
    fx::Tga plain;
    fx::Tga rle;
    rle.rle = true;
    fx::Tga mapped;
    mapped.kind = fx::Tga::ColourMapped;
    QTest::newRow("header only") << plain << 18;
    QTest::newRow("plain, a pixel short") << plain << -1;
    QTest::newRow("plain, half") << plain << -80;
    QTest::newRow("run-length, cut in a packet") << rle << -2;
    QTest::newRow("run-length, half") << rle << -60;
    QTest::newRow("colour map cut off") << mapped << 18 + 10;
}

void TestTga::damagedFileFails()
{
    // A cut-off TGA fails like any cut-off picture, at natural size and for a box.
    QFETCH(fx::Tga, format);
    QFETCH(int, keep);
    QByteArray bytes = fx::tgaBytes(scene(), format);
    bytes = keep >= 0 ? bytes.left(keep) : bytes.left(bytes.size() + keep);
    const QString path = write(bytes);
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPicture(path));
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPictureForBox(path, QSize(4, 4)));
}

QTEST_GUILESS_MAIN(TestTga)
#include "tst_tga.moc"
