#include "controls/picturebox.h"
#include "controls/shape.h"
#include "picture/picture.h"
#include "platform/error.h"
#include "platform/scripteddesktop.h"
#include "platform/units.h"
#include "support/deadline.h"
#include "support/fixtures.h"
#include "support/lutprofile.h"

#include <QColorSpace>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tavrin;
namespace fx = tavrin::fixtures;

namespace {

const QColor kColor(200, 40, 90);
const QColor kInverted(55, 215, 165);
const QColor kBack(0, 128, 128);

// The thumbnail drawing's arithmetic: scale in single precision, sizes rounded to the
// nearest (ties to even), the position centred on the 68-pixel outer size, rounded down.
struct Placement
{
    int x, y, w, h;
};

Placement thumbPlacement(int sw, int sh)
{
    const int tw = 68, th = 68;
    float s = 1.0f;
    if (!(tw - 2 >= sw && th - 2 >= sh))
        s = sw > sh ? float(tw - 2) / float(sw) : float(th - 2) / float(sh);
    // The product is taken in double precision, like the program's own drawing code.
    const int dw = R(double(sw) * double(s));
    const int dh = R(double(sh) * double(s));
    return {(tw - dw) / 2, (th - dh) / 2, dw, dh};
}

// sRGB's level v (0-255) as a linear light level of 0-255, by sRGB's own formula.
double srgbToLinear(int v)
{
    const double c = v / 255.0;
    return 255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

QImage rendered(QWidget &w, const QRect &area = QRect())
{
    const QRect r = area.isNull() ? w.rect() : area;
    QImage out(r.size(), QImage::Format_RGB32);
    out.fill(Qt::magenta);
    w.render(&out, QPoint(), QRegion(r));
    return out;
}

} // namespace

class tst_picturebox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void autoSizeTakesPictureSize_data();
    void autoSizeTakesPictureSize();
    void moveKeepsOmittedValues();
    void undrawnImageIsThePicture();
    void clsAndBackColorClearTheDrawing();
    void failureKeepsThePreviousPicture();
    void resizeKeepsTheDrawing();
    void lineDrawsInclusiveOutline_data();
    void lineDrawsInclusiveOutline();
    void thumbnailIsDrawnScaledAndOutlined_data();
    void thumbnailIsDrawnScaledAndOutlined();
    void stretchReadsReducedPictureInNaturalUnits();
    void stretchCopiesWhatWasDrawn();
    void paintPictureNotSrcCopyInverts_data();
    void paintPictureNotSrcCopyInverts();
    void paintPictureStretches();
    void paintPictureRefusesUnknownRop();
    void widgetPaintsBorderAndPicture_data();
    void widgetPaintsBorderAndPicture();
    void largeBoxPaintsOnlyTheExposedPart();
    void screenColoursConvertWhatIsShown_data();
    void screenColoursConvertWhatIsShown();
    void shapeDrawsOutlineAndFill_data();
    void shapeDrawsOutlineAndFill();
    void shapeLetsClicksThrough();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_picturebox::initTestCase()
{
    initPictureServices(nullptr);
}

void tst_picturebox::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_picturebox::cleanup()
{
    m_dir.reset();
}

void tst_picturebox::autoSizeTakesPictureSize_data()
{
    QTest::addColumn<bool>("border");
    QTest::addColumn<QSize>("outer");
    QTest::newRow("with border") << true << QSize(42, 32);
    QTest::newRow("without border") << false << QSize(40, 30);
}

void tst_picturebox::autoSizeTakesPictureSize()
{
    // With AutoSize the inner area becomes the picture's natural size; a border adds 2.
    QFETCH(bool, border);
    QFETCH(QSize, outer);
    fx::writePicture(path("a.jpg"), QSize(40, 30), kColor);
    for (const Picture &p :
         {LoadPicture(path("a.jpg")), LoadPictureForBox(path("a.jpg"), QSize(10, 10))}) {
        PictureBox box;
        box.setBorder(border);
        box.setAutoSize(true);
        box.setPicture(p);
        QCOMPARE(QSize(box.Width(), box.Height()), outer);
        QCOMPARE(QSize(box.ScaleWidth(), box.ScaleHeight()), QSize(40, 30));
    }
    PictureBox fixed;
    fixed.setBorder(border);
    fixed.resize(100, 100);
    fixed.setPicture(LoadPicture(path("a.jpg")));
    QCOMPARE(fixed.size(), QSize(100, 100));
}

void tst_picturebox::moveKeepsOmittedValues()
{
    // Move takes left, top, width, height; omitted trailing ones keep their values.
    PictureBox box;
    box.Move(1, 2, 30, 40);
    QCOMPARE(box.geometry(), QRect(1, 2, 30, 40));
    box.Move(5, 6);
    QCOMPARE(box.geometry(), QRect(5, 6, 30, 40));
    box.Move(7, 8, 50);
    QCOMPARE(box.geometry(), QRect(7, 8, 50, 40));
    QCOMPARE(box.Left(), 7);
    QCOMPARE(box.Top(), 8);
}

void tst_picturebox::undrawnImageIsThePicture()
{
    // A box holding a picture it fills, with nothing drawn, hands out the picture itself:
    // no copy, even of a large one.
    PictureBox box;
    box.setBorder(false);
    box.setAutoSize(true);
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(kColor);
    box.setPicture(Picture(big));
    QCOMPARE(box.image().image().cacheKey(), big.cacheKey());
    QVERIFY(!box.hasDrawing());
}

void tst_picturebox::clsAndBackColorClearTheDrawing()
{
    // Cls and a new back colour drop what was drawn and show the picture on the back colour.
    PictureBox box;
    box.setBorder(false);
    box.resize(20, 10);
    QImage small(5, 5, QImage::Format_RGB32);
    small.fill(kColor);
    box.setPicture(Picture(small));
    box.setBackColor(kBack);
    box.Line(0, 0, 19, 9, Qt::black);
    QCOMPARE(box.canvas().pixelColor(19, 9), QColor(Qt::black));
    box.Cls();
    QVERIFY(!box.hasDrawing());
    QCOMPARE(box.image().image().pixelColor(19, 9), kBack);
    QCOMPARE(box.image().image().pixelColor(2, 2), kColor);
    box.Line(0, 0, 19, 9, Qt::black);
    box.setBackColor(Qt::white);
    QCOMPARE(box.image().image().pixelColor(19, 9), QColor(Qt::white));
    QCOMPARE(box.image().image().size(), QSize(20, 10));
}

void tst_picturebox::failureKeepsThePreviousPicture()
{
    // A failed load raises at the call, so the holder keeps the picture it had.
    fx::writePicture(path("good.png"), QSize(30, 20), kColor);
    fx::writeCorrupt(path("bad.png"), QSize(30, 20), kColor);
    PictureBox box;
    box.setAutoSize(true);
    box.setPicture(LoadPicture(path("good.png")));
    const qint64 key = box.picture().image().cacheKey();
    QVERIFY_THROWS_EXCEPTION(PlatformError, box.setPicture(LoadPicture(path("bad.png"))));
    QCOMPARE(box.picture().image().cacheKey(), key);
    QCOMPARE(box.picture().size(), QSize(30, 20));
}

void tst_picturebox::resizeKeepsTheDrawing()
{
    // Resizing a box keeps its drawing; new area shows the back colour.
    PictureBox box;
    box.setBorder(true);
    box.setBackColor(kBack);
    box.resize(12, 12); // inner 10 x 10
    box.Line(0, 0, 9, 9, Qt::black);
    box.resize(22, 22);
    QCOMPARE(box.canvas().size(), QSize(20, 20));
    QCOMPARE(box.canvas().pixelColor(9, 9), QColor(Qt::black));
    QCOMPARE(box.canvas().pixelColor(15, 15), kBack);
}

void tst_picturebox::lineDrawsInclusiveOutline_data()
{
    QTest::addColumn<QRect>("line"); // x, y, w, h as given to Line
    QTest::addColumn<QList<QPoint>>("drawn");
    QTest::addColumn<QList<QPoint>>("untouched");
    QTest::newRow("inside") << QRect(2, 3, 4, 2) << QList<QPoint> {{2, 3}, {6, 3}, {2, 5}, {6, 5},
                                                                   {4, 3}, {2, 4}, {6, 4}}
                            << QList<QPoint> {{3, 4}, {5, 4}, {7, 3}, {2, 6}, {1, 3}, {2, 2}};
    QTest::newRow("right and bottom edges beyond the area")
        << QRect(1, 1, 10, 10) << QList<QPoint> {{1, 1}, {9, 1}, {1, 9}}
        << QList<QPoint> {{2, 2}, {9, 9}, {0, 0}};
    QTest::newRow("negative size draws the same box")
        << QRect(6, 5, -4, -2) << QList<QPoint> {{2, 3}, {6, 3}, {2, 5}, {6, 5}}
        << QList<QPoint> {{3, 4}, {7, 5}};
    QTest::newRow("zero size is one pixel")
        << QRect(4, 4, 0, 0) << QList<QPoint> {{4, 4}} << QList<QPoint> {{3, 4}, {5, 4}, {4, 5}};
}

void tst_picturebox::lineDrawsInclusiveOutline()
{
    // The box outline runs from (x, y) to (x + w, y + h), both included, and is not filled.
    QFETCH(QRect, line);
    QFETCH(QList<QPoint>, drawn);
    QFETCH(QList<QPoint>, untouched);
    PictureBox box;
    box.setBorder(false);
    box.setBackColor(Qt::white);
    box.resize(10, 10);
    box.Line(line.x(), line.y(), line.width(), line.height(), Qt::black);
    const QImage &c = box.canvas();
    for (const QPoint &p : drawn)
        QVERIFY2(c.pixelColor(p) == QColor(Qt::black),
                 qPrintable(QString("%1,%2 not drawn").arg(p.x()).arg(p.y())));
    for (const QPoint &p : untouched)
        QVERIFY2(c.pixelColor(p) == QColor(Qt::white),
                 qPrintable(QString("%1,%2 drawn").arg(p.x()).arg(p.y())));
}

void tst_picturebox::thumbnailIsDrawnScaledAndOutlined_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("32x32 unscaled") << QSize(32, 32) << QRect(18, 18, 32, 32);
    QTest::newRow("66x66 unscaled") << QSize(66, 66) << QRect(1, 1, 66, 66);
    QTest::newRow("200x100") << QSize(200, 100) << QRect(1, 17, 66, 33);
    QTest::newRow("100x200") << QSize(100, 200) << QRect(17, 1, 33, 66);
    QTest::newRow("132x99 rounds 49.5 up") << QSize(132, 99) << QRect(1, 9, 66, 50);
    QTest::newRow("132x97 rounds 48.5 down") << QSize(132, 97) << QRect(1, 10, 66, 48);
    QTest::newRow("640x480 single precision") << QSize(640, 480) << QRect(1, 9, 66, 49);
    QTest::newRow("800x600") << QSize(800, 600) << QRect(1, 9, 66, 50);
    QTest::newRow("67x10") << QSize(67, 10) << QRect(1, 29, 66, 10);
}

void tst_picturebox::thumbnailIsDrawnScaledAndOutlined()
{
    // The thumbnail drawing: the picture stretched to its place in the 66 x 66 drawing of a
    // bordered 68 x 68 box, outlined from (x, y) to (x + w, y + h), the rest button face;
    // the same from a natural-size and from a reduced decode.
    QFETCH(QSize, source);
    QFETCH(QRect, placed);
    const Placement at = thumbPlacement(source.width(), source.height());
    QCOMPARE(QRect(at.x, at.y, at.w, at.h), placed);

    fx::writePicture(path("p.png"), source, kColor);
    const QColor face = vbColor(0x8000000F);
    for (const bool reduced : {false, true}) {
        PictureBox load;
        load.setBorder(false);
        load.setAutoSize(true);
        load.Cls();
        load.setPicture(reduced ? LoadPictureForBox(path("p.png"), QSize(66, 66))
                                : LoadPicture(path("p.png")));
        QCOMPARE(QSize(load.Width(), load.Height()), source);

        PictureBox thumb;
        thumb.Move(0, 0, 68, 68);
        thumb.setBackColor(face);
        thumb.setAutoRedraw(true);
        thumb.Cls();
        StretchBlt(thumb, at.x, at.y, at.w, at.h, load, 0, 0, load.Width(), load.Height(), SRCCOPY);
        thumb.Line(at.x, at.y, at.w, at.h, QColor(0, 0, 0));
        const QImage img = thumb.image().image();
        QCOMPARE(img.size(), QSize(66, 66));
        const QColor black(Qt::black);
        auto check = [&](int x, int y, const QColor &want, int tol) {
            if (x < 0 || y < 0 || x >= 66 || y >= 66)
                return;
            QVERIFY2(fx::sameColor(img.pixelColor(x, y), want, tol),
                     qPrintable(QString("%1 at %2,%3 (reduced %4)")
                                    .arg(img.pixelColor(x, y).name())
                                    .arg(x)
                                    .arg(y)
                                    .arg(reduced)));
        };
        const int x2 = at.x + at.w, y2 = at.y + at.h;
        check(at.x, at.y, black, 0); // outline corner
        check(at.x, y2, black, 0); // bottom row, below the picture
        check(x2, at.y + 1, black, 0); // right column, beside the picture
        check((at.x + x2) / 2, at.y, black, 0);
        check(at.x + 1, at.y + 1, kColor, 2); // picture just inside the outline
        check(x2 - 1, y2 - 1, kColor, 2); // its last pixel
        check((at.x + x2) / 2, (at.y + y2) / 2, kColor, 2);
        check(at.x - 1, at.y - 1, face, 0); // outside
        check(x2 + 1, y2 + 1, face, 0);
        check(0, 65, face, at.x > 0 && y2 < 65 ? 0 : 255);
    }
}

void tst_picturebox::stretchReadsReducedPictureInNaturalUnits()
{
    // StretchBlt's source rectangle is in the natural units of a reduced picture.
    const QImage quads =
        fx::quadrantImage(QSize(200, 100), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    fx::writeImage(path("q.png"), quads);
    PictureBox load;
    load.setBorder(false);
    load.setAutoSize(true);
    load.setPicture(LoadPictureForBox(path("q.png"), QSize(66, 66)));
    QVERIFY(load.picture().isReduced());
    PictureBox dst;
    dst.setBorder(false);
    dst.resize(40, 40);
    // The bottom-right quadrant only, in natural units.
    StretchBlt(dst, 0, 0, 40, 40, load, 100, 50, 100, 50, SRCCOPY);
    QVERIFY(fx::sameColor(dst.canvas().pixelColor(20, 20), Qt::yellow, 2));
    QVERIFY(fx::sameColor(dst.canvas().pixelColor(2, 2), Qt::yellow, 30));
    // The left half.
    StretchBlt(dst, 0, 0, 40, 40, load, 0, 0, 100, 100, SRCCOPY);
    QVERIFY(fx::sameColor(dst.canvas().pixelColor(20, 5), Qt::red, 2));
    QVERIFY(fx::sameColor(dst.canvas().pixelColor(20, 35), Qt::blue, 2));
    QVERIFY(!load.hasDrawing()); // reading never made the source a copy of its own
}

void tst_picturebox::stretchCopiesWhatWasDrawn()
{
    // StretchBlt copies the source's drawing, not just its picture.
    PictureBox src;
    src.setBorder(true);
    src.setBackColor(Qt::white);
    src.resize(22, 22);
    src.Line(0, 0, 9, 9, Qt::black);
    PictureBox dst;
    dst.setBorder(false);
    dst.setBackColor(kBack);
    dst.resize(40, 40);
    StretchBlt(dst, 0, 0, 20, 20, src, 0, 0, 20, 20, SRCCOPY);
    QCOMPARE(dst.canvas().pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(dst.canvas().pixelColor(9, 5), QColor(Qt::black));
    QCOMPARE(dst.canvas().pixelColor(5, 5), QColor(Qt::white));
    QCOMPARE(dst.canvas().pixelColor(30, 30), kBack);
    StretchBlt(dst, 20, 20, 20, 20, src, 0, 0, 20, 20, NOTSRCCOPY);
    QCOMPARE(dst.canvas().pixelColor(25, 25), QColor(Qt::black));
    QCOMPARE(dst.canvas().pixelColor(20, 20), QColor(Qt::white));
}

void tst_picturebox::paintPictureNotSrcCopyInverts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("autoSize");
    QTest::newRow("png") << "png" << true;
    QTest::newRow("gif") << "gif" << true;
    QTest::newRow("8-bit bmp") << "bmp8" << true;
    QTest::newRow("palette png") << "png8" << true;
    QTest::newRow("jpeg") << "jpg" << true;
    QTest::newRow("tga") << "tga" << true;
    QTest::newRow("box larger than the picture") << "bmp8" << false;
}

void tst_picturebox::paintPictureNotSrcCopyInverts()
{
    // The negative: PaintPicture with NOTSRCCOPY over an area one pixel larger than the box
    // paints the inverted colours into the drawing; the picture itself stays unaltered, and
    // setting it again shows it as it was.
    QFETCH(QString, kind);
    QFETCH(bool, autoSize);
    const QSize size(40, 30);
    const bool indexed = kind.endsWith('8');
    if (indexed) {
        // Colour 1 of the table: inverting the index instead of the colour would give
        // colour 254, which is black here.
        QImage image(size, QImage::Format_Indexed8);
        QList<QRgb> table(256, qRgb(0, 0, 0));
        table[1] = kColor.rgb();
        image.setColorTable(table);
        image.fill(1);
        kind.chop(1);
        fx::writeImage(path("a." + kind), image);
    } else {
        fx::writePicture(path("a." + kind), size, kColor);
    }
    const Picture picture = LoadPicture(path("a." + kind));
    if (indexed)
        QCOMPARE(picture.image().format(), QImage::Format_Indexed8);
    const int tol = kind == "jpg" ? 8 : 0;

    PictureBox view;
    view.setBackColor(kBack);
    view.setAutoRedraw(true);
    view.setAutoSize(autoSize);
    if (!autoSize)
        view.resize(62, 52);
    view.setPicture(picture);
    const int w = view.Width() + 1, h = view.Height() + 1;
    view.PaintPicture(view.picture(), 0, 0, w, h, 0, 0, w, h, NOTSRCCOPY);
    const QImage negative = view.image().image();
    QVERIFY(fx::sameColor(negative.pixelColor(0, 0), kInverted, tol));
    QVERIFY(fx::sameColor(negative.pixelColor(39, 29), kInverted, tol));
    if (!autoSize) {
        QCOMPARE(negative.pixelColor(40, 10), kBack);
        QCOMPARE(negative.pixelColor(59, 49), kBack);
    }
    QVERIFY(fx::sameColor(view.picture().image().pixelColor(5, 5), kColor, tol));
    view.setPicture(view.picture());
    QVERIFY(fx::sameColor(view.image().image().pixelColor(5, 5), kColor, tol));
}

void tst_picturebox::paintPictureStretches()
{
    // PaintPicture stretches the source rectangle onto the destination rectangle.
    const QImage quads = fx::quadrantImage(QSize(20, 20), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    PictureBox box;
    box.setBorder(false);
    box.setBackColor(Qt::white);
    box.resize(50, 50);
    box.PaintPicture(Picture(quads), 10, 10, 40, 40, 10, 0, 10, 10, SRCCOPY);
    QCOMPARE(box.canvas().pixelColor(5, 5), QColor(Qt::white));
    QCOMPARE(box.canvas().pixelColor(12, 12), QColor(Qt::green));
    QCOMPARE(box.canvas().pixelColor(48, 48), QColor(Qt::green));
}

void tst_picturebox::paintPictureRefusesUnknownRop()
{
    // An operation other than a copy or an inverted copy raises, as does no picture.
    PictureBox box;
    box.resize(10, 10);
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    QVERIFY_THROWS_EXCEPTION(PlatformError,
                             box.PaintPicture(Picture(img), 0, 0, 4, 4, 0, 0, 4, 4, 0x00EE0086));
    QVERIFY_THROWS_EXCEPTION(PlatformError,
                             box.PaintPicture(Picture(), 0, 0, 4, 4, 0, 0, 4, 4, SRCCOPY));
}

void tst_picturebox::widgetPaintsBorderAndPicture_data()
{
    QTest::addColumn<bool>("reduced");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("picture") << false << false;
    QTest::newRow("reduced picture") << true << false;
    QTest::newRow("drawing") << false << true;
}

void tst_picturebox::widgetPaintsBorderAndPicture()
{
    // On screen the box shows its flat border and, inside it, the drawing or the picture on
    // the back colour.
    QFETCH(bool, reduced);
    QFETCH(bool, drawn);
    const QImage quads = fx::quadrantImage(QSize(40, 20), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    const Picture picture =
        reduced ? Picture(quads.scaled(20, 10), QSize(80, 40)) : Picture(quads.scaled(80, 40));
    PictureBox box;
    box.setBackColor(kBack);
    box.resize(102, 62);
    box.setPicture(picture);
    if (drawn)
        box.Line(0, 0, 5, 5, Qt::black);
    const QImage shot = rendered(box);
    const QColor frame = box.palette().color(QPalette::WindowText);
    QCOMPARE(shot.pixelColor(0, 0), frame);
    QCOMPARE(shot.pixelColor(101, 61), frame);
    QCOMPARE(shot.pixelColor(50, 0), frame);
    QCOMPARE(shot.pixelColor(1 + 10, 1 + 30), QColor(Qt::blue));
    QCOMPARE(shot.pixelColor(1 + 70, 1 + 10), QColor(Qt::green));
    QCOMPARE(shot.pixelColor(1 + 90, 1 + 50), kBack);
    QCOMPARE(shot.pixelColor(1 + 3, 1), drawn ? QColor(Qt::black) : QColor(Qt::red));
}

void tst_picturebox::largeBoxPaintsOnlyTheExposedPart()
{
    // A box far larger than the part on screen paints that part from the picture itself,
    // without making a drawing of its own.
    QImage big(6000, 4000, QImage::Format_RGB32);
    big.fill(kColor);
    QPainter(&big).fillRect(5000, 3000, 10, 10, Qt::blue);
    PictureBox view;
    view.setAutoSize(true);
    view.setPicture(Picture(big));
    QCOMPARE(view.size(), QSize(6002, 4002));
    const QImage part = rendered(view, QRect(4995, 2995, 30, 30));
    QCOMPARE(part.pixelColor(0, 0), kColor);
    QCOMPARE(part.pixelColor(7, 7), QColor(Qt::blue)); // 5002,3002 is picture pixel 5001,3001
    QCOMPARE(part.pixelColor(20, 20), kColor);
    QVERIFY(!view.hasDrawing());
}

void tst_picturebox::shapeDrawsOutlineAndFill_data()
{
    QTest::addColumn<bool>("outline");
    QTest::addColumn<bool>("fill");
    QTest::newRow("outline only") << true << false;
    QTest::newRow("fill only") << false << true;
    QTest::newRow("outline and fill") << true << true;
}

void tst_picturebox::shapeDrawsOutlineAndFill()
{
    // A shape shows a one-pixel outline inside its bounds and a solid fill; elsewhere it is
    // transparent.
    QFETCH(bool, outline);
    QFETCH(bool, fill);
    QWidget parent;
    parent.resize(60, 30);
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::white);
    parent.setPalette(pal);
    Shape shape(&parent);
    shape.Move(10, 5, 40, 20);
    shape.setOutline(outline, Qt::black);
    shape.setFill(fill, Qt::red);
    const QImage shot = rendered(parent);
    const QColor edge = outline ? QColor(Qt::black) : fill ? QColor(Qt::red) : QColor(Qt::white);
    QCOMPARE(shot.pixelColor(10, 5), edge);
    QCOMPARE(shot.pixelColor(49, 24), edge);
    QCOMPARE(shot.pixelColor(30, 15), fill ? QColor(Qt::red) : QColor(Qt::white));
    QCOMPARE(shot.pixelColor(9, 5), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(50, 24), QColor(Qt::white));
    shape.setWidth(20);
    QCOMPARE(shape.geometry(), QRect(10, 5, 20, 20));
}

void tst_picturebox::shapeLetsClicksThrough()
{
    // A shape takes no mouse input: a click on it reaches the widget beneath.
    QWidget parent;
    parent.resize(50, 50);
    Shape shape(&parent);
    shape.Move(0, 0, 50, 50);
    shape.setFill(true, Qt::red);
    QVERIFY(shape.testAttribute(Qt::WA_TransparentForMouseEvents));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent, kDeadlineMs));
    QCOMPARE(parent.childAt(10, 10), nullptr);
}

void tst_picturebox::screenColoursConvertWhatIsShown_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("converted");
    const QByteArray linear =
        QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Linear)
            .iccProfile();
    QVERIFY(!linear.isEmpty());
    QTest::newRow("a linear screen") << linear << true << true;
    QTest::newRow("a box not for photos") << linear << false << false;
    QTest::newRow("no profile") << QByteArray() << true << false;
    QTest::newRow("an sRGB screen") << QColorSpace(QColorSpace::SRgb).iccProfile() << true << false;
    QTest::newRow("cut short") << linear.left(linear.size() / 2) << true << false;
    QTest::newRow("its size a lie") << linear + QByteArray(64, '\0') << true << false;
    QTest::newRow("a grey profile") << fx::greyProfile(1.0) << true << false;
    QTest::newRow("not a profile") << QByteArray(600, 'x') << true << false;
}

void tst_picturebox::screenColoursConvertWhatIsShown()
{
    // A screen that the desktop's colour manager calibrated shows a photo's box in its own
    // colours; everything drawn and every picture keeps sRGB's pixels, and the border is
    // the window's own.
    QFETCH(QByteArray, profile);
    QFETCH(bool, on);
    QFETCH(bool, converted);
    installScriptedDesktop().screenProfileBytes = profile;
    const QColor grey(128, 128, 128);
    for (bool drawn : {false, true}) {
        QImage pixels(40, 20, QImage::Format_RGB32);
        pixels.fill(grey);
        pixels.setPixelColor(30, 10, kColor);
        PictureBox box;
        box.setBackColor(kBack);
        box.setScreenColours(on);
        box.resize(62, 42);
        box.setPicture(Picture(pixels));
        if (drawn)
            box.Line(0, 0, 5, 5, Qt::black);
        const QImage shot = rendered(box);
        QCOMPARE(shot.pixelColor(0, 0), box.palette().color(QPalette::WindowText));
        const QColor g = shot.pixelColor(1 + 10, 1 + 10);
        const QColor c = shot.pixelColor(1 + 30, 1 + 10);
        const QColor back = shot.pixelColor(1 + 50, 1 + 30);
        if (converted) {
            const double level = srgbToLinear(128);
            QVERIFY2(std::abs(g.red() - level) <= 2 && std::abs(g.blue() - level) <= 2,
                     qPrintable(g.name()));
            QVERIFY2(std::abs(c.red() - srgbToLinear(kColor.red())) <= 2
                         && std::abs(c.green() - srgbToLinear(kColor.green())) <= 2
                         && std::abs(c.blue() - srgbToLinear(kColor.blue())) <= 2,
                     qPrintable(c.name()));
            QVERIFY2(std::abs(back.green() - srgbToLinear(kBack.green())) <= 2,
                     qPrintable(back.name()));
        } else {
            QVERIFY2(std::abs(g.red() - 128) <= 1, qPrintable(g.name()));
            QVERIFY2(std::abs(c.red() - kColor.red()) <= 1
                         && std::abs(c.blue() - kColor.blue()) <= 1,
                     qPrintable(c.name()));
            QVERIFY2(std::abs(back.green() - kBack.green()) <= 1, qPrintable(back.name()));
        }
        // What the program keeps and hands on is sRGB whatever the screen.
        QCOMPARE(box.image().image().pixelColor(10, 10), grey);
        if (drawn)
            QCOMPARE(box.canvas().pixelColor(30, 10), kColor);
    }
}

QTEST_MAIN(tst_picturebox)
#include "tst_picturebox.moc"
