#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/fs.h"
#include "support/fixtures.h"
#include "support/pictures.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace tavrin;
namespace fx = tavrin::fixtures;

namespace {

const QSize kBox(66, 66);

// How far a thumbnail may be from the smooth reduction of its own natural-size picture (the
// thumbnail is reduced in steps, which moves a block's edges by a fraction of a pixel): the
// same for every kind and variant, what a 24-bit picture of random pixels keeps to. Sampled
// instead of averaged, such a picture is off by up to 255 levels.
constexpr int kMaxLevels = 16;
constexpr double kMeanLevels = 2.5;

// A picture of pixels drawn at random (a fixed seed) from colours, in the format given: the
// worst case for a reduction that samples instead of averaging.
QImage dithered(QSize size, const QList<QRgb> &colors, QImage::Format format, quint32 seed = 7)
{
    QRandomGenerator random(seed);
    QImage image(size, format);
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
        image.setColorTable(colors);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int i = int(random.bounded(quint32(colors.size())));
            if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
                image.setPixel(x, y, uint(i));
            else
                image.setPixel(x, y, colors[i]);
        }
    }
    return image;
}

QList<QRgb> gamePalette()
{
    QList<QRgb> colors;
    for (int i = 0; i < 16; ++i)
        colors.append(qRgb((i * 67) % 256, (i * 151) % 256, (i * 29 + 40) % 256));
    return colors;
}

// A little-endian field of a file's bytes.
quint32 field(const QByteArray &bytes, qsizetype at, int size = 4)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | quint8(bytes.at(at + i));
    return v;
}

// The same bitmap stored top row first (a negative height).
QByteArray topDown(const QByteArray &bmp)
{
    const qint32 height = qint32(field(bmp, 22));
    const quint32 offset = field(bmp, 10);
    const qsizetype stride = (bmp.size() - offset) / height;
    QByteArray out = bmp.left(offset);
    qToLittleEndian<qint32>(-height, out.data() + 22);
    for (qint32 row = height - 1; row >= 0; --row)
        out += bmp.mid(offset + row * stride, stride);
    return out;
}

// The same bitmap with a version 5 information header (124 bytes; its colour space fields
// zero) in place of the 40-byte one.
QByteArray version5(const QByteArray &bmp)
{
    QByteArray out = bmp.left(14 + 40) + QByteArray(124 - 40, '\0') + bmp.mid(14 + 40);
    qToLittleEndian<quint32>(quint32(out.size()), out.data() + 2);
    qToLittleEndian<quint32>(field(bmp, 10) + 124 - 40, out.data() + 10);
    qToLittleEndian<quint32>(124, out.data() + 14);
    return out;
}

} // namespace

class tst_thumbnails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureServices(nullptr); }
    void init();
    void cleanup() { m_dir.reset(); }

    void thumbnailIsSmoothReductionOfPicture_data();
    void thumbnailIsSmoothReductionOfPicture();
    void storedThumbnailIsSmoothReductionOfPicture_data() { addPictures(false); }
    void storedThumbnailIsSmoothReductionOfPicture();
    void stepsCountedForTheDrawnBox();
    void jpegDecodedForTheBoxWhereCheaper_data();
    void jpegDecodedForTheBoxWhereCheaper();
    void bitmapReducedFromItsRows_data();
    void bitmapReducedFromItsRows();
    void oneColourStaysThatColour_data();
    void oneColourStaysThatColour();
    void metafileThumbnailIsReducedDrawing();

private:
    // The pictures of every kind; JPEGs that libjpeg reduces more for the box than for 128
    // pixels (decoded for the box, see jpegDecodedForTheBoxWhereCheaper) only where wanted.
    void addPictures(bool jpegsDecodedForTheBox);
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_thumbnails::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_thumbnails::thumbnailIsSmoothReductionOfPicture_data()
{
    addPictures(true);
}

void tst_thumbnails::addPictures(bool jpegsDecodedForTheBox)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QImage>("image");
    const QList<QRgb> bw = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    const QList<QRgb> game = gamePalette();
    const QList<QRgb> half = {qRgba(255, 0, 0, 128), qRgb(0, 0, 255), qRgba(0, 255, 0, 0)};
    const QSize big(600, 300), odd(431, 287), small(200, 100);
    QTest::newRow("png 24-bit") << "png" << dithered(big, game, QImage::Format_RGB32);
    QTest::newRow("png 32-bit alpha") << "png" << dithered(big, half, QImage::Format_ARGB32);
    QTest::newRow("png 24-bit black and white") << "png" << dithered(big, bw, QImage::Format_RGB32);
    QTest::newRow("png 1-bit") << "png" << dithered(big, bw, QImage::Format_Mono);
    QTest::newRow("png 16-bit") << "png" << dithered(big, game, QImage::Format_RGBX64);
    QTest::newRow("png 16-bit alpha") << "png" << dithered(big, half, QImage::Format_RGBA64);
    QTest::newRow("png 8-bit game screen") << "png" << dithered(big, game, QImage::Format_Indexed8);
    QTest::newRow("png 8-bit odd size") << "png" << dithered(odd, game, QImage::Format_Indexed8);
    QTest::newRow("png 8-bit, sides no multiple of four")
        << "png" << dithered(QSize(1203, 601), game, QImage::Format_Indexed8);
    QTest::newRow("png 8-bit, less than four times the box")
        << "png" << dithered(small, game, QImage::Format_Indexed8);
    QTest::newRow("png palette half transparent")
        << "png" << dithered(big, half, QImage::Format_Indexed8);
    QTest::newRow("bmp 24-bit") << "bmp" << dithered(big, game, QImage::Format_RGB32);
    QTest::newRow("bmp 8-bit game screen") << "bmp" << dithered(big, game, QImage::Format_Indexed8);
    QTest::newRow("bmp 1-bit") << "bmp" << dithered(odd, bw, QImage::Format_Mono);
    QTest::newRow("bmp 4-bit") << "bmp-magick" << dithered(big, game, QImage::Format_Indexed8);
    QTest::newRow("gif palette") << "gif" << dithered(big, game, QImage::Format_Indexed8);
    const QList<QRgb> clear = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgba(0, 255, 0, 0)};
    QTest::newRow("gif with a transparent colour")
        << "gif" << dithered(big, clear, QImage::Format_ARGB32);
    QTest::newRow("pcx palette") << "pcx" << dithered(big, game, QImage::Format_Indexed8);
    QTest::newRow("tga palette") << "tga" << dithered(big, game, QImage::Format_Indexed8);
    QTest::newRow("tga 24-bit") << "tga" << dithered(odd, game, QImage::Format_RGB32);
    QTest::newRow("tga 32-bit alpha") << "tga" << dithered(big, half, QImage::Format_ARGB32);
    // JPEGs reduced by less than 8: decoded whole or at half size by libjpeg (a power of two
    // that leaves at least twice the box), then reduced once smoothly.
    QTest::newRow("jpg sprite, reduced by 1.2")
        << "jpg" << dithered(QSize(80, 71), game, QImage::Format_RGB32);
    QTest::newRow("jpg reduced by 3") << "jpg" << fx::tiledPhoto(small);
    if (jpegsDecodedForTheBox) {
        QTest::newRow("jpg reduced by 6.5") << "jpg" << fx::tiledPhoto(odd);
        QTest::newRow("jpg progressive, reduced by 5")
            << "jpg-progressive" << fx::tiledPhoto(QSize(330, 250));
    }
}

void tst_thumbnails::thumbnailIsSmoothReductionOfPicture()
{
    // A thumbnail is the smooth reduction of the picture itself, however it is stored:
    // palette and 1-bit pictures are averaged, not point-sampled (no sparkle), and a
    // half-transparent palette colour stays half transparent.
    QFETCH(QString, kind);
    QFETCH(QImage, image);
    const QString file = fx::writeImage(path("p." + kind.section('-', 0, 0)), image, kind);
    if (kind == "bmp-magick") // the bits per pixel of the bitmap's header
        QCOMPARE(int(readFileBytes(file, 1 << 20).at(28)), 4);
    const Picture natural = LoadPicture(file);
    QCOMPARE(natural.size(), image.size());
    const Picture thumb = LoadPictureForBox(file, kBox);
    QCOMPARE(thumb.size(), image.size());
    const QSize pixels = thumb.image().size();
    QVERIFY(pixels.width() <= kBox.width() && pixels.height() <= kBox.height());
    QVERIFY(pixels.width() == kBox.width() || pixels.height() == kBox.height());
    const QImage expected = natural.image()
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const fx::Difference d = fx::difference(thumb.image(), expected);
    QVERIFY2(d.max <= kMaxLevels && d.mean <= kMeanLevels,
             qPrintable(QString("max %1, mean %2").arg(d.max).arg(d.mean, 0, 'f', 3)));
    // Whoever scales it next gets a 32-bit picture, never an indexed one.
    QCOMPARE(thumb.image().depth(), 32);
}

void tst_thumbnails::storedThumbnailIsSmoothReductionOfPicture()
{
    // The 128 pixels of a thumbnail the disk cache stores, decoded with the steps of the box
    // the window draws them in, so that they cost no more than the box's own: their last smooth
    // step is a factor of only two to four, which on these worst-case pictures of random pixels
    // leaves them some levels off a single smooth reduction (a sampled one is off by up to 255),
    // and the window's drawing of them is as close to the picture as the drawing of a
    // thumbnail made in a single smooth step.
    QFETCH(QString, kind);
    QFETCH(QImage, image);
    const QString file = fx::writeImage(path("p." + kind.section('-', 0, 0)), image, kind);
    const QSize stored(128, 128);
    const Picture natural = LoadPicture(file);
    const Picture thumb = LoadPictureForBox(file, stored, kBox);
    QCOMPARE(thumb.size(), image.size());
    QCOMPARE(thumb.image().size(), decode::reducedSize(image.size(), stored));
    QCOMPARE(thumb.image().depth(), 32);
    const QImage premultiplied =
        natural.image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const fx::Difference d =
        fx::difference(thumb.image(),
                       premultiplied.scaled(thumb.image().size(), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation));
    QVERIFY2(d.max <= 48 && d.mean <= 6.0,
             qPrintable(QString("max %1, mean %2").arg(d.max).arg(d.mean, 0, 'f', 3)));

    const QSize box = decode::reducedSize(image.size(), kBox);
    auto drawn = [&](const QImage &pixels) {
        return pixels.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage ideal = premultiplied.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const fx::Difference ours = fx::difference(drawn(thumb.image()), ideal);
    const fx::Difference oneStep =
        fx::difference(drawn(LoadPictureForBox(file, stored).image()), ideal);
    QVERIFY2(ours.max <= oneStep.max + 4 && ours.mean <= oneStep.mean + 0.25,
             qPrintable(QString("drawn: max %1, mean %2; from one smooth step: max %3, mean %4")
                            .arg(ours.max)
                            .arg(ours.mean, 0, 'f', 3)
                            .arg(oneStep.max)
                            .arg(oneStep.mean, 0, 'f', 3)));
}

void tst_thumbnails::stepsCountedForTheDrawnBox()
{
    // 600 x 300 for 128 x 64 pixels: less than eight times as large, so one smooth step;
    // halved first when they are to be drawn at 66 x 33, as a decode for the box is, and only
    // while the decode asking for that lasts.
    const QSize size(600, 300), target(128, 64);
    QVERIFY(!decode::reducesInSteps(size, target));
    {
        const decode::StepsAsFor drawnInBox(kBox);
        QVERIFY(decode::reducesInSteps(size, target));
        // A box larger than the target changes nothing.
        const decode::StepsAsFor larger(QSize(256, 256));
        QVERIFY(!decode::reducesInSteps(size, target));
    }
    QVERIFY(!decode::reducesInSteps(size, target));
    // A decode for a box with the steps of a smaller one is what the reduction gives in that
    // decode's place, and not what it gives outside it.
    const QImage image = dithered(size, gamePalette(), QImage::Format_RGB32);
    const QString file = fx::writeImage(path("s.bmp"), image, "bmp");
    QImage expected;
    {
        const decode::StepsAsFor drawnInBox(kBox);
        expected = decode::reduceForBox(image, target);
    }
    QVERIFY(LoadPictureForBox(file, QSize(128, 128), kBox).image() == expected);
    QVERIFY(LoadPictureForBox(file, QSize(128, 128)).image() != expected);
}

void tst_thumbnails::jpegDecodedForTheBoxWhereCheaper_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("pixels");
    // Reduced by 8 for the box and for 128 pixels alike.
    QTest::newRow("JPEG 1600x1200") << "jpg" << QSize(1600, 1200) << QSize(128, 96);
    QTest::newRow("JPEG 768x1024") << "jpg" << QSize(768, 1024) << QSize(96, 128);
    QTest::newRow("progressive JPEG 2400x1800")
        << "jpg-progressive" << QSize(2400, 1800) << QSize(128, 96);
    // By 8 for the box, by 2 for 128 pixels: decoded for the box.
    QTest::newRow("JPEG 800x600") << "jpg" << QSize(800, 600) << QSize(66, 50);
    QTest::newRow("JPEG 1016x762") << "jpg" << QSize(1016, 762) << QSize(66, 49);
    QTest::newRow("progressive JPEG 800x600")
        << "jpg-progressive" << QSize(800, 600) << QSize(66, 50);
    // Files larger than the head read first, which are decoded as they are read.
    QTest::newRow("JPEG 1600x1200 of random pixels")
        << "jpg-random" << QSize(1600, 1200) << QSize(128, 96);
    QTest::newRow("JPEG 1000x750 of random pixels")
        << "jpg-random" << QSize(1000, 750) << QSize(66, 49);
    // By 2 for the box, whole for 128 pixels: decoded for the box.
    QTest::newRow("JPEG 431x287") << "jpg" << QSize(431, 287) << QSize(66, 44);
    // Whole either way.
    QTest::newRow("JPEG 260x200") << "jpg" << QSize(260, 200) << QSize(128, 98);
    // Any other kind costs the same for either.
    QTest::newRow("PNG 800x600") << "png" << QSize(800, 600) << QSize(128, 96);
}

void tst_thumbnails::jpegDecodedForTheBoxWhereCheaper()
{
    // A decode for 128 pixels to be drawn in the box is one for the box alone where libjpeg
    // would reduce the picture less for 128 pixels; only that decode, never a plain one.
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(QSize, pixels);
    const QString file = kind == "jpg-random"
        ? fx::writeImage(path("j.jpg"), dithered(size, gamePalette(), QImage::Format_RGB32), "jpg")
        : fx::writePicture(path("j." + kind.left(3)), size, Qt::darkCyan, kind);
    if (kind == "jpg-random")
        QVERIFY(QFileInfo(file).size() > decode::kJpegHeadBytes);
    const Picture p = LoadPictureForBox(file, QSize(128, 128), kBox);
    QCOMPARE(p.size(), size);
    QCOMPARE(p.image().size(), pixels);
    QCOMPARE(LoadPictureForBox(file, QSize(128, 128)).image().size(),
             decode::reducedSize(size, QSize(128, 128)));
}

void tst_thumbnails::bitmapReducedFromItsRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QList<QRgb> game = gamePalette();
    QList<QRgb> full;
    for (int i = 0; i < 256; ++i)
        full.append(qRgb(i, (i * 97) % 256, 255 - i));
    const QImage rgb = dithered(QSize(600, 300), game, QImage::Format_RGB32);
    const QImage padded = dithered(QSize(1203, 601), game, QImage::Format_RGB32);
    const QImage indexed = dithered(QSize(800, 600), full.mid(0, 40), QImage::Format_Indexed8);
    const QImage fullIndexed = dithered(QSize(1203, 601), full, QImage::Format_Indexed8);
    QTest::newRow("24-bit") << fx::encodePicture(rgb, "bmp");
    QTest::newRow("24-bit, rows padded") << fx::encodePicture(padded, "bmp");
    QTest::newRow("24-bit, top row first") << topDown(fx::encodePicture(padded, "bmp"));
    QTest::newRow("24-bit, version 5 header") << version5(fx::encodePicture(padded, "bmp"));
    QTest::newRow("8-bit, 40 colours") << fx::encodePicture(indexed, "bmp");
    QTest::newRow("8-bit, 256 colours") << fx::encodePicture(fullIndexed, "bmp");
    QTest::newRow("8-bit, top row first") << topDown(fx::encodePicture(fullIndexed, "bmp"));
}

void tst_thumbnails::bitmapReducedFromItsRows()
{
    // The thumbnail of a large bitmap, reduced from the file's own rows, is exactly the
    // reduction of the picture Qt's reader decodes from it.
    QFETCH(QByteArray, bytes);
    // Uncompressed, 8 or 24 bits a pixel: the kind read from its rows.
    QCOMPARE(field(bytes, 30), 0u);
    const int bits = int(field(bytes, 28, 2));
    QVERIFY(bits == 8 || bits == 24);
    const QString file = fx::writeBytes(path("big.bmp"), bytes);
    const Picture natural = LoadPicture(file);
    const Picture thumb = LoadPictureForBox(file, kBox);
    QCOMPARE(thumb.size(), natural.size());
    const QSize target = decode::reducedSize(natural.size(), kBox);
    QVERIFY(decode::reducesInSteps(natural.size(), target));
    const QImage expected = decode::reduceForBox(natural.image(), target);
    QCOMPARE(thumb.image().size(), target);
    QCOMPARE(thumb.image().format(), expected.format());
    QVERIFY(thumb.image() == expected);
}

void tst_thumbnails::oneColourStaysThatColour_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QImage>("image");
    QImage mono(200, 100, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 0)});
    mono.fill(0);
    QImage indexed(900, 450, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 0)});
    indexed.fill(1);
    QTest::newRow("png 1-bit palette") << "png" << mono;
    QTest::newRow("png 8-bit palette") << "png" << indexed;
    QTest::newRow("bmp 1-bit") << "bmp" << mono;
    QTest::newRow("bmp 8-bit") << "bmp" << indexed;
}

void tst_thumbnails::oneColourStaysThatColour()
{
    // The thumbnail of a plain red picture is plain red, whichever colour index red has.
    QFETCH(QString, kind);
    QFETCH(QImage, image);
    const QString file = fx::writeImage(path("red." + kind), image);
    const QImage thumb = LoadPictureForBox(file, kBox).image();
    QVERIFY(thumb.width() == kBox.width());
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            if (thumb.pixel(x, y) != qRgb(255, 0, 0))
                QFAIL(qPrintable(QString("pixel %1,%2 is %3")
                                     .arg(x)
                                     .arg(y)
                                     .arg(thumb.pixelColor(x, y).name(QColor::HexArgb))));
}

void tst_thumbnails::metafileThumbnailIsReducedDrawing()
{
    // A metafile's thumbnail is its drawing reduced, as fine as the reduction of the picture
    // at its natural size: thin outlines stay thin instead of a pixel wide at the box's size.
    const QSize size(960, 480);
    const QString file = fx::writeBytes(path("grid.wmf"), fx::wmfGridBytes(size, 24));
    const Picture natural = LoadPicture(file);
    QCOMPARE(natural.size(), size);
    const Picture thumb = LoadPictureForBox(file, kBox);
    QCOMPARE(thumb.size(), size);
    QCOMPARE(thumb.image().size(), QSize(66, 33));
    const QImage expected =
        natural.image()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied)
            .scaled(thumb.image().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Drawn straight at the box's size, the lines take a whole pixel each: 130 levels off on
    // average.
    const fx::Difference d = fx::difference(thumb.image(), expected);
    QVERIFY2(d.mean <= 12,
             qPrintable(QString("max %1, mean %2").arg(d.max).arg(d.mean, 0, 'f', 3)));
}

QTEST_GUILESS_MAIN(tst_thumbnails)
#include "tst_thumbnails.moc"
