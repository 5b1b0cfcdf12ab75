// The browser on a screen with a scale factor of 2: the layout keeps its sizes in logical
// pixels, and thumbnails and icons are drawn at the screen's own resolution, not drawn at half
// of it and blown up.

#include "browsertest.h"
#include "support/deadline.h"

#include "about/frmabout.h"
#include "browser/frmthumb.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "platform/units.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tavrin;
using namespace tavrin::browsertest;

namespace {

constexpr qreal kScale = 2.0;

// Vertical stripes two pixels wide, black and white in turn. Fitted into the 66-pixel drawing
// area of a thumbnail (a quarter), they average to grey at 66 pixels; at the screen's 132
// pixels each drawn pixel covers one stripe, so black and white columns alternate.
QImage stripes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = (x / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// The widget as the screen shows it, in device pixels.
QImage devicePixels(QWidget *w)
{
    const QPixmap grabbed = w->grab();
    return grabbed.toImage().convertToFormat(QImage::Format_RGB32);
}

// Within the device-pixel rectangle area: the largest difference in grey between neighbouring
// pixels of a row. A picture enlarged from half the resolution changes at most every second
// pixel and, scaled down before it, has no fine detail left at all.
int finestContrast(const QImage &image, const QRect &area)
{
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x < area.right(); ++x)
            best = qMax(best, qAbs(qGray(image.pixel(x, y)) - qGray(image.pixel(x + 1, y))));
    }
    return best;
}

// How many aligned 2 x 2 blocks of device pixels inside area are not of one colour. A drawing
// made at half the resolution and doubled has none.
int mixedBlocks(const QImage &image, const QRect &area)
{
    int mixed = 0;
    for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
            const QRgb p = image.pixel(x, y);
            if (image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p
                || image.pixel(x + 1, y + 1) != p)
                ++mixed;
        }
    }
    return mixed;
}

} // namespace

class tst_hiDpi : public QObject
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        // Everything below is only meaningful when the scale factor really applies.
        QCOMPARE(qApp->devicePixelRatio(), kScale);
    }

    void init()
    {
        m_desktop = &installScriptedDesktop();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        m_dir.reset();
        m_desktop = nullptr;
    }

    void layoutKeepsLogicalPixels()
    {
        // Sizes given in twips and pixels mean logical pixels whatever the scale factor, so the
        // window and its controls have the same size as on an ordinary screen.
        QCOMPARE(twipsPerPixelX(), 15);
        QCOMPARE(twipsPerPixelY(), 15);
        auto w = openBrowser(QStringLiteral("hidpi"));
        QCOMPARE(w->devicePixelRatioF(), kScale);
        QCOMPARE(w->scrWidth(), 1024);
        QCOMPARE(w->scrHeight(), 768);
        QCOMPARE(w->optThumb(0)->size(), QSize(81, 89));
        QCOMPARE(w->VS()->width(), 20);
        QCOMPARE(w->toolIcon()->iconSize(), QSize(16, 16));
        // The minimum size, outer: the screen's 1024 x 768 logical pixels / 1.8.
        const QSize outer = w->frameGeometry().size();
        QVERIFY2(outer.width() >= 569 && outer.height() >= 427,
                 qPrintable(QStringLiteral("%1 x %2").arg(outer.width()).arg(outer.height())));
        QVERIFY(outer.width() < 1024 && outer.height() < 768);

        const QString dir = m_dir->filePath(QStringLiteral("pictures"));
        writePictures(dir, 3, QSize(640, 480));
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->optThumb(i)->size(), QSize(81, 89));
        QCOMPARE(w->optThumb(1)->pos(), QPoint(81, 0));
        // The load bar, full after the load, spans its frame in logical pixels.
        QCOMPARE(w->shpLoad()->width(), w->shpBorder()->width() - 1);
    }

    void thumbnailsAreDrawnAtDeviceResolution()
    {
        // A thumbnail shows the detail that the screen's pixels can show: a picture of fine
        // stripes stays striped instead of turning into a grey square.
        auto w = openBrowser(QStringLiteral("hidpi"));
        const QString dir = m_dir->filePath(QStringLiteral("stripes"));
        QDir().mkpath(dir);
        QVERIFY(stripes(264).save(dir + QStringLiteral("/stripes.png")));
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 1);

        OptionButton *b = w->optThumb(0);
        const QImage shown = devicePixels(b);
        QCOMPARE(shown.size(), b->size() * 2);
        // The middle of the 66 x 66 picture, clear of its outline, in device pixels.
        const QPoint centre(b->width(), b->height());
        const QRect middle(centre - QPoint(40, 40), QSize(80, 80));
        const int contrast = finestContrast(shown, middle);
        QVERIFY2(contrast > 128,
                 qPrintable(QStringLiteral("neighbouring device pixels differ by at most %1 of "
                                           "255: the thumbnail was drawn at logical resolution")
                                .arg(contrast)));
    }

    void toolbarIcons_data()
    {
        QTest::addColumn<QString>("key");
        for (const char *key : {"browse", "copy", "delete", "edit", "exit", "about"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    void toolbarIcons()
    {
        // Each toolbar button's icon has a picture with the screen's pixels for its 16 x 16
        // logical pixels, rather than a 16-pixel one that the screen doubles.
        QFETCH(QString, key);
        auto w = openBrowser(QStringLiteral("hidpi"));
        QAction *a = toolButton(*w, key);
        QVERIFY(a);
        const QSize logical = w->toolIcon()->iconSize();
        const QPixmap pm = a->icon().pixmap(logical, kScale);
        QCOMPARE(pm.size(), logical * 2);
        QCOMPARE(pm.devicePixelRatio(), kScale);

        // And the button shows it so: not every 2 x 2 block of its device pixels is of one
        // colour (its face is flat, so what is not is the icon).
        auto *button = qobject_cast<QToolButton *>(w->toolIcon()->widgetForAction(a));
        QVERIFY(button);
        const QImage shown = devicePixels(button);
        QVERIFY2(mixedBlocks(shown, shown.rect().adjusted(2, 2, -2, -2)) > 0,
                 "the icon is a 16-pixel picture doubled");
    }

    void aboutBoxIconIsSharp()
    {
        // The About box's program icon is drawn at the screen's resolution too.
        frmAbout box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box, kDeadlineMs));
        auto *icon = box.findChild<PictureBox *>(QStringLiteral("picIcon"));
        QVERIFY(icon);
        const QImage shown = devicePixels(icon);
        QCOMPARE(shown.size(), icon->size() * 2);
        const QRect inside(4, 4, shown.width() - 8, shown.height() - 8);
        QVERIFY2(mixedBlocks(shown, inside) > 0,
                 "the icon is a picture of half the resolution, "
                 "doubled");
    }
};

int main(int argc, char **argv)
{
    // One screen of 2048 x 1536 device pixels at 96 logical dots per inch, scaled by 2: a
    // 1024 x 768 screen in logical pixels. Set before the application reads them.
    static QTemporaryFile config(QDir::tempPath() + QStringLiteral("/tpv-hidpi-XXXXXX.json"));
    if (!config.open())
        qFatal("cannot write the screen configuration");
    config.write(R"({"screens": [
        {"name": "hidpi", "x": 0, "y": 0, "width": 2048, "height": 1536, "logicalDpi": 96}
    ]})");
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    qputenv("QT_SCALE_FACTOR", "2");
    qunsetenv("QT_ENABLE_HIGHDPI_SCALING");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    tst_hiDpi tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_hidpi.moc"
