// The browser window: start-up, the Browse command with its thumbnails, load bar and grid, the
// window's sizing and scrolling, and the shut-down.

#include "browsertest.h"
#include "support/deadline.h"

#include "browser/frmthumb.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "fileops/modbrowse.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/units.h"
#include "thumbnails/thumbcache.h"
#include "thumbnails/thumbdrawing.h"

#include <QColorSpace>
#include <QCursor>
#include <QMenuBar>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <functional>

using namespace tavrin;
using namespace tavrin::browsertest;

namespace {

const QColor kPictureColor(200, 40, 60);
const QColor kBlack(0, 0, 0);

// Runs check at every turn of the event loop until it returns true (or the timer is gone).
class EveryYield : public QObject
{
public:
    explicit EveryYield(std::function<bool()> check)
        : m_check(std::move(check))
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_check())
                m_timer.stop();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
    std::function<bool()> m_check;
};

} // namespace

namespace {

// Calls back for every event of one type that any object of the application is given.
class EventCounter : public QObject
{
public:
    EventCounter(QEvent::Type type, std::function<void(const QObject *)> seen)
        : m_type(type)
        , m_seen(std::move(seen))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == m_type)
            m_seen(watched);
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void(const QObject *)> m_seen;
};

} // namespace

class tst_frmThumb : public QObject
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString folder(const QString &name) const { return m_dir->filePath(name); }

private slots:
    void init()
    {
        m_desktop = &installScriptedDesktop();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        m_dir.reset();
        // Removed thumbnail buttons are destroyed once the event loop gets them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void startUpState()
    {
        // Right after start-up the browser shows one empty thumbnail, centred on the screen,
        // with only the commands that need no selection available.
        auto w = openBrowser(QStringLiteral("1024x768"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Thumb"));
        QCOMPARE(w->scrWidth(), 1024);
        QCOMPARE(w->scrHeight(), 768);

        QCOMPARE(w->thumbCount(), 1);
        auto *first = w->findChild<OptionButton *>(QStringLiteral("optThumb_0"));
        QVERIFY(first);
        QCOMPARE(first, w->optThumb(0));
        QCOMPARE(first->parentWidget(), w->picSlide());
        QVERIFY(first->isVisible());
        QCOMPARE(first->geometry(), QRect(0, 0, 81, 89));
        QVERIFY(first->picture().isNull());
        QVERIFY(!first->value());
        QCOMPARE(w->picSlide()->pos(), QPoint(0, 0));

        QVERIFY(!w->mnuEdit()->menuAction()->isEnabled());
        QVERIFY(w->mnuFile()->menuAction()->isEnabled());
        for (const char *key : {"copy", "delete", "edit"})
            QVERIFY2(!toolButton(*w, QString::fromLatin1(key))->isEnabled(), key);
        for (const char *key : {"browse", "exit", "about"})
            QVERIFY2(toolButton(*w, QString::fromLatin1(key))->isEnabled(), key);

        QVERIFY(!w->VS()->isEnabled());
        QCOMPARE(w->VS()->maximum(), 1);
        QCOMPARE(w->VS()->singleStep(), 20);
        QCOMPARE(w->VS()->pageStep(), 200);
        QCOMPARE(w->shpLoad()->Width(), 1);

        QVERIFY(w->filePath.isEmpty());
        QVERIFY(w->preFilePath.isEmpty());
        QVERIFY(!w->picSelected());
        QVERIFY(!w->loadDone());
        QVERIFY(!w->showDone());
        QVERIFY(!w->refreshList());
        QCOMPARE(w->fileThumb()->Pattern(),
                 QStringLiteral("*.CUR;*.ICO;*.BMP;*.JFIF;*.JPE;*.JPEG;*.JPG;*.GIF;*.PCX;*.PNG;"
                                "*.TGA;*.WMF"));
        QCOMPARE(w->fileThumb()->Path(), QDir::currentPath());

        // The minimum size was applied when the window first appeared, the controls laid out
        // in the client area it then had, and the window centred.
        QCOMPARE(w->frameGeometry().size(), QSize(569, 427));
        const QSize client = w->centralWidget()->size();
        QCOMPARE(w->picBorder()->geometry(),
                 QRect(8, 30, client.width() - 35, client.height() - 48));
        QCOMPARE(w->shpBorder()->geometry(),
                 QRect(8, client.height() - 18, client.width() - 14, 12));
        QCOMPARE(w->VS()->geometry(), QRect(client.width() - 26, 30, 20, client.height() - 48));
        const QPoint offset = w->frameGeometry().center() - w->screen()->geometry().center();
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, "not centred");
        QVERIFY(m_desktop->boxes.isEmpty());
    }

    void menusAndToolbar()
    {
        // The menus, shortcuts, toolbar keys, images and tooltips are the window's design.
        auto w = openBrowser();
        const QList<QAction *> top = w->menuBar()->actions();
        QCOMPARE(top.size(), 3);
        QCOMPARE(top[0]->text(), QStringLiteral("&About"));
        QCOMPARE(top[0]->objectName(), QStringLiteral("mnuAbt"));
        QVERIFY(!top[0]->menu());
        QCOMPARE(top[1]->menu(), w->mnuEdit());
        QCOMPARE(top[1]->text(), QStringLiteral("&Edit"));
        QCOMPARE(top[2]->menu(), w->mnuFile());
        QCOMPARE(top[2]->text(), QStringLiteral("&File"));

        struct Item
        {
            const char *name;
            const char *caption;
            QKeySequence shortcut;
        };
        const QList<Item> edit = {{"mnuCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
                                  {"mnuDelete", "&Delete", QKeySequence(Qt::Key_Delete)},
                                  {"mnuSp1", "", QKeySequence()},
                                  {"mnuEd", "E&dit", QKeySequence(Qt::CTRL | Qt::Key_E)}};
        const QList<Item> file = {{"mnuOpen", "&Browse", QKeySequence(Qt::CTRL | Qt::Key_B)},
                                  {"mnuSave", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S)},
                                  {"mnuSp", "", QKeySequence()},
                                  {"mnuExit", "E&xit", QKeySequence()}};
        for (const auto &[menu, items] :
             {std::pair(w->mnuEdit(), edit), std::pair(w->mnuFile(), file)}) {
            const QList<QAction *> actions = menu->actions();
            QCOMPARE(actions.size(), items.size());
            for (qsizetype i = 0; i < items.size(); ++i) {
                QCOMPARE(actions[i]->objectName(), QString::fromLatin1(items[i].name));
                QCOMPARE(actions[i]->isSeparator(), *items[i].caption == '\0');
                if (!actions[i]->isSeparator())
                    QCOMPARE(actions[i]->text(), QString::fromLatin1(items[i].caption));
                QCOMPARE(actions[i]->shortcut(), items[i].shortcut);
            }
        }
        QCOMPARE(w->mnuPro()->objectName(), QStringLiteral("mnuPro_0"));
        QCOMPARE(w->mnuPro()->title(), QStringLiteral("pro"));
        QVERIFY(!top.contains(w->mnuPro()->menuAction()));
        QCOMPARE(w->mnuPro()->actions().size(), 1);
        QCOMPARE(w->mnuPro()->actions()[0]->objectName(), QStringLiteral("mnuProperty"));
        QCOMPARE(w->mnuPro()->actions()[0]->text(), QStringLiteral("Properties"));

        struct Button
        {
            const char *key;
            int image;
            const char *tooltip;
        };
        const QList<Button> buttons = {{"browse", 2, "browse folder for image..."},
                                       {"sp", 0, ""},
                                       {"copy", 3, "copy image..."},
                                       {"delete", 6, "delete the current image file..."},
                                       {"sp2", 0, ""},
                                       {"edit", 4, "edit the selected image file..."},
                                       {"sp3", 0, ""},
                                       {"exit", 7, "exit this program..."},
                                       {"about", 9, "about this program..."}};
        const QList<QAction *> actions = w->toolIcon()->actions();
        QCOMPARE(actions.size(), buttons.size());
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const QString key = QString::fromLatin1(buttons[i].key);
            QCOMPARE(actions[i]->data().toString(), key);
            QCOMPARE(actions[i]->objectName(), key);
            QCOMPARE(actions[i]->isSeparator(), buttons[i].image == 0);
            if (buttons[i].image == 0)
                continue;
            QCOMPARE(actions[i]->toolTip(), QString::fromLatin1(buttons[i].tooltip));
            const QImage shown = actions[i]->icon().pixmap(16, 16).toImage();
            const QImage listed = w->imgLstIcon().image(buttons[i].image).toImage();
            QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
                     listed.convertToFormat(QImage::Format_ARGB32));
        }
        QCOMPARE(w->toolIcon()->geometry(), QRect(0, 0, w->centralWidget()->width(), 24));

        const ImageList &list = w->imgLstIcon();
        QCOMPARE(list.count(), 9);
        QCOMPARE(list.imageSize(), QSize(16, 16));
        QCOMPARE(list.maskColor(), QColor(0xC0, 0xC0, 0xC0));
        const QStringList keys = {"Browse", "Browse2", "Copy",    "Edit", "Edit2",
                                  "Delete", "Exit",    "Refresh", ""};
        for (int i = 1; i <= 9; ++i) {
            QCOMPARE(list.key(i), keys[i - 1]);
            const QImage image = list.image(i).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), QSize(16, 16));
            // The mask colour is see-through, and every image draws something.
            int opaque = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() != 0) {
                        ++opaque;
                        QVERIFY(c.rgb() != QColor(0xC0, 0xC0, 0xC0).rgb());
                    }
                }
            }
            QVERIFY(opaque > 10 && opaque < 256);
        }
    }

    void minimumSize_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1024x768 screen, below both")
            << "1024x768" << QSize(300, 200) << QSize(569, 427);
        QTest::newRow("800x600 screen, below both")
            << "800x600" << QSize(300, 200) << QSize(444, 333);
        QTest::newRow("exactly the minimum is kept")
            << "1024x768" << QSize(569, 427) << QSize(569, 427);
        QTest::newRow("only the height below") << "1024x768" << QSize(700, 300) << QSize(700, 427);
        QTest::newRow("only the width below") << "800x600" << QSize(400, 500) << QSize(444, 500);
        QTest::newRow("one pixel above the minimum")
            << "800x600" << QSize(445, 334) << QSize(445, 334);
    }

    void minimumSize()
    {
        // The window is kept at least the screen size / 1.8 in each direction.
        QFETCH(QString, screen);
        QFETCH(QSize, outer);
        QFETCH(QSize, expected);
        auto w = openBrowser(screen);
        setOuterSize(*w, QSize(900, 700));
        setOuterSize(*w, outer);
        QCOMPARE(w->frameGeometry().size(), expected);
    }

    void widthIsCorrectedFirst()
    {
        // Below the minimum in both directions, one pass corrects the width and the nested
        // pass that this causes corrects the height.
        auto w = openBrowser(QStringLiteral("1024x768"));
        const QSize frame = frameMargins(*w);
        ResizeRecorder recorder(w.get());
        setOuterSize(*w, QSize(300, 200));
        QList<QSize> outer;
        for (const QSize &s : std::as_const(recorder.sizes))
            outer.append(s + frame);
        QCOMPARE(outer, (QList<QSize> {QSize(300, 200), QSize(569, 200), QSize(569, 427)}));
    }

    void minimisedWindowIsLeftAlone()
    {
        // Nothing is corrected while the window is minimised; restoring runs a full pass.
        auto w = openBrowser();
        w->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(w->isMinimized(), kDeadlineMs);
        setOuterSize(*w, QSize(300, 200));
        QCOMPARE(w->frameGeometry().size(), QSize(300, 200));
        w->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isMinimized(), kDeadlineMs);
        QCOMPARE(w->frameGeometry().size(), QSize(444, 333));
        QCOMPARE(w->picBorder()->geometry(),
                 QRect(8, 30, w->centralWidget()->width() - 35, w->centralWidget()->height() - 48));
    }

    void layout_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QRect>("picBorder");
        QTest::addColumn<QRect>("picSlide");
        QTest::addColumn<QRect>("VS");
        QTest::addColumn<QRect>("shpBorder");
        QTest::addColumn<QRect>("shpLoad");
        QTest::newRow("design size 445 x 320")
            << "640x480" << QSize(445, 320) << QRect(8, 30, 410, 272) << QRect(0, 0, 408, 270)
            << QRect(419, 30, 20, 272) << QRect(8, 302, 431, 12) << QRect(9, 303, 1, 11);
        QTest::newRow("wide 900 x 500")
            << "1024x768" << QSize(900, 500) << QRect(8, 30, 865, 452) << QRect(0, 0, 863, 450)
            << QRect(874, 30, 20, 452) << QRect(8, 482, 886, 12) << QRect(9, 483, 1, 11);
        QTest::newRow("narrow and tall 470 x 420")
            << "640x480" << QSize(470, 420) << QRect(8, 30, 435, 372) << QRect(0, 0, 433, 370)
            << QRect(444, 30, 20, 372) << QRect(8, 402, 456, 12) << QRect(9, 403, 1, 11);
    }

    void layout()
    {
        // Frame, scroll bar and load bar follow the client area; the grid surface goes back to
        // the top and the fill of an unfinished load keeps its width.
        QFETCH(QString, screen);
        QFETCH(QSize, client);
        auto w = openBrowser(screen);
        setClientSize(*w, client + QSize(30, 20));
        w->picSlide()->Move(0, -40);
        setClientSize(*w, client);
        QCOMPARE(w->centralWidget()->size(), client);
        QTEST(w->picBorder()->geometry(), "picBorder");
        QTEST(w->picSlide()->geometry(), "picSlide");
        QTEST(w->VS()->geometry(), "VS");
        QTEST(w->shpBorder()->geometry(), "shpBorder");
        QTEST(w->shpLoad()->geometry(), "shpLoad");
        // The surface is cut off at the frame's inner edge.
        QCOMPARE(w->picSlide()->parentWidget()->geometry(),
                 QRect(1, 1, w->picBorder()->ScaleWidth(), w->picBorder()->ScaleHeight()));
        QCOMPARE(w->toolIcon()->geometry(), QRect(0, 0, client.width(), 24));
    }

    void thePointerOverTheGridEntersTheThumbnailLaidOutUnderIt()
    {
        // The layout shows its buttons without Qt's check, for each, of whether it appeared
        // under the pointer; the thumbnail that ends up under the pointer is still entered,
        // once, and no other is.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("pointer"));
        writePictures(dir, 12);
        const int bw = w->optThumb(0)->width();
        const int bh = w->optThumb(0)->height();
        QVERIFY(w->picSlide()->ScaleWidth() >= 2 * bw);
        QCursor::setPos(w->picSlide()->mapToGlobal(QPoint(bw + bw / 2, bh / 2)));
        QTRY_VERIFY_WITH_TIMEOUT(w->underMouse(), kDeadlineMs);
        QHash<const QObject *, int> enters;
        EventCounter counter(QEvent::Enter, [&](const QObject *o) { ++enters[o]; });
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 12);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        QVERIFY(w->optThumb(1)->underMouse());
        QCOMPARE(enters.value(w->optThumb(1)), 1);
        for (int i = 0; i < w->thumbCount(); ++i) {
            if (i != 1)
                QVERIFY2(!w->optThumb(i)->underMouse(), qPrintable(QString::number(i)));
        }
    }

    void fillFollowsTheFrameAfterALoad()
    {
        // After a finished load the red fill spans the load bar, also when the window widens.
        auto w = openBrowser();
        writePictures(folder(QStringLiteral("three")), 3);
        browseFolder(*w, *m_desktop, folder(QStringLiteral("three")));
        QCOMPARE(w->shpLoad()->Width(), w->shpBorder()->Width() - 1);
        setClientSize(*w, w->centralWidget()->size() + QSize(120, 40));
        QCOMPARE(w->shpLoad()->geometry(),
                 QRect(9, w->shpBorder()->Top() + 1, w->shpBorder()->Width() - 1, 11));
    }

    void thumbnail_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("drawn");
        QTest::newRow("32x32 unscaled in the middle") << QSize(32, 32) << QRect(18, 18, 32, 32);
        QTest::newRow("66x66 unscaled fills the box") << QSize(66, 66) << QRect(1, 1, 66, 66);
        QTest::newRow("200x100 wide") << QSize(200, 100) << QRect(1, 17, 66, 33);
        QTest::newRow("100x200 tall") << QSize(100, 200) << QRect(17, 1, 33, 66);
        QTest::newRow("132x99: 49.5 rounds to even 50") << QSize(132, 99) << QRect(1, 9, 66, 50);
        QTest::newRow("132x97: 48.5 rounds to even 48") << QSize(132, 97) << QRect(1, 10, 66, 48);
        QTest::newRow("640x480: the single-precision scale gives 49")
            << QSize(640, 480) << QRect(1, 9, 66, 49);
        QTest::newRow("800x600: the single-precision scale gives 50")
            << QSize(800, 600) << QRect(1, 9, 66, 50);
        QTest::newRow("67x10: one pixel too wide") << QSize(67, 10) << QRect(1, 29, 66, 10);
    }

    void thumbnail()
    {
        // A picture is drawn scaled to fit the 68 x 68 box, centred on the outer size, with a
        // one-pixel black outline from (x, y) to (x + w, y + h) on the button face colour.
        QFETCH(QSize, picture);
        QFETCH(QRect, drawn);
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("one"));
        writePictures(dir, 1, picture, kPictureColor);
        browseFolder(*w, *m_desktop, dir);

        const QImage image = w->optThumb(0)->picture().image();
        QCOMPARE(image.size(), QSize(66, 66));
        const QColor face = vbColor(0x8000000F);
        auto at = [&](int x, int y) {
            return image.pixelColor(x, y);
        };
        auto inside = [](int v) {
            return v >= 0 && v < 66;
        };
        const int x = drawn.x(), y = drawn.y(), dw = drawn.width(), dh = drawn.height();
        const int midX = x + dw / 2, midY = y + dh / 2;

        // The outline: left and top edges, and the right and bottom ones where they are seen.
        QCOMPARE(at(x, y), kBlack);
        QCOMPARE(at(x, midY), kBlack);
        QCOMPARE(at(midX, y), kBlack);
        if (inside(x + dw))
            QCOMPARE(at(x + dw, midY), kBlack);
        if (inside(y + dh))
            QCOMPARE(at(midX, y + dh), kBlack);
        // The picture inside the outline, up to its last row and column.
        QVERIFY(fixtures::sameColor(at(x + 1, y + 1), kPictureColor, 2));
        QVERIFY(fixtures::sameColor(at(midX, midY), kPictureColor, 2));
        QVERIFY(
            fixtures::sameColor(at(qMin(x + dw - 1, 65), qMin(y + dh - 1, 65)), kPictureColor, 2));
        // The face around it.
        if (x > 0)
            QCOMPARE(at(x - 1, midY), face);
        if (y > 0)
            QCOMPARE(at(midX, y - 1), face);
        if (inside(x + dw + 1))
            QCOMPARE(at(x + dw + 1, midY), face);
        if (inside(y + dh + 1))
            QCOMPARE(at(midX, y + dh + 1), face);
        QCOMPARE(at(0, 0), face);
    }

    void extremeShapeIsDrawnNotUnreadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("drawn");
        // The short side scaled to the box rounds to nothing: drawn one pixel wide.
        const QRect wide(1, 33, 66, 1), tall(33, 1, 1, 66);
        QTest::newRow("png 6600x10") << "png" << QSize(6600, 10) << wide;
        QTest::newRow("png 40000x10") << "png" << QSize(40000, 10) << wide;
        QTest::newRow("png 33000x50") << "png" << QSize(33000, 50) << wide;
        QTest::newRow("png 10x40000") << "png" << QSize(10, 40000) << tall;
        QTest::newRow("jpg 6600x10") << "jpg" << QSize(6600, 10) << wide;
        QTest::newRow("bmp 40000x10") << "bmp" << QSize(40000, 10) << wide;
        QTest::newRow("gif 10x40000") << "gif" << QSize(10, 40000) << tall;
        QTest::newRow("tga 33000x50") << "tga" << QSize(33000, 50) << wide;
        QTest::newRow("pcx 10x6600") << "pcx" << QSize(10, 6600) << tall;
        QTest::newRow("wmf 6600x10") << "wmf" << QSize(6600, 10) << wide;
        // Rounds to one pixel already.
        QTest::newRow("png 1000x10") << "png" << QSize(1000, 10) << wide;
    }

    void extremeShapeIsDrawnNotUnreadable()
    {
        // A picture far wider than high (or the other way) is its outline around a line one
        // pixel wide, never the box of a file that cannot be read, whatever its kind.
        QFETCH(QString, kind);
        QFETCH(QSize, picture);
        QFETCH(QRect, drawn);
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("extreme"));
        QDir().mkpath(dir);
        fixtures::writePicture(dir + QStringLiteral("/line.") + kind, picture, kPictureColor);
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 1);
        QCOMPARE(w->optThumb(0)->accessibleName(), QStringLiteral("line.") + kind);
        const QImage image = w->optThumb(0)->picture().image();
        QCOMPARE(image.size(), QSize(66, 66));
        const QColor face = vbColor(0x8000000F);
        const bool isWide = drawn.width() > drawn.height();
        // The outline's near edges, along the line and across it, and the face beside them.
        QCOMPARE(image.pixelColor(drawn.topLeft()), kBlack);
        QCOMPARE(image.pixelColor(33, 33), kBlack);
        QCOMPARE(image.pixelColor(isWide ? 10 : 33, isWide ? 33 : 10), kBlack);
        QCOMPARE(image.pixelColor(isWide ? 33 : 30, isWide ? 30 : 33), face);
        QCOMPARE(image.pixelColor(isWide ? 33 : 36, isWide ? 36 : 33), face);
    }

    void loadBar_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("stepWidth");
        QTest::addColumn<int>("lastBeforeFull");
        QTest::newRow("10 files: 43.2 rounds to 43, 42 pixels a file") << 10 << 43 << 379;
        QTest::newRow("96 files: 4.5 rounds to even 4, 3 pixels a file") << 96 << 4 << 286;
        QTest::newRow("1000 files: 0.432 rounds to 0, made 1, grows in proportion")
            << 1000 << 1 << 431;
    }

    void loadBar()
    {
        // The fill grows one pixel per yield, by stepWidth - 1 for every file after the first
        // (in proportion to the files loaded where that would be nothing), then is set full.
        QFETCH(int, files);
        QFETCH(int, stepWidth);
        QFETCH(int, lastBeforeFull);
        auto w = openBrowser();
        setClientSize(*w, QSize(446, 360));
        QCOMPARE(w->shpBorder()->Width(), 432);
        const QString dir = folder(QStringLiteral("bar"));
        writePictures(dir, files, QSize(2, 2));
        ResizeRecorder recorder(w->shpLoad());
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->stepWidth(), stepWidth);

        QList<int> widths;
        for (const QSize &s : std::as_const(recorder.sizes))
            widths.append(s.width());
        QList<int> expected;
        for (int width = 2; width <= lastBeforeFull; ++width)
            expected.append(width);
        if (lastBeforeFull < 431)
            expected.append(431);
        QCOMPARE(widths, expected);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
    }

    void loadBar_afterEachFile_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("stepWidth");
        QTest::newRow("10 files: 42 pixels a file") << 10 << 43;
        QTest::newRow("216 files: 432 / 216 = 2, 1 pixel a file") << 216 << 2;
        QTest::newRow("288 files: 1.5 rounds to even 2, 1 pixel a file") << 288 << 2;
        QTest::newRow("289 files: 1.49 rounds to 1, in proportion") << 289 << 1;
        QTest::newRow("433 files: 0.998 rounds to 1, in proportion") << 433 << 1;
        QTest::newRow("1000 files: in proportion") << 1000 << 1;
    }

    void loadBar_afterEachFile()
    {
        // What the fill shows after each file: stepWidth - 1 more pixels a file where that is
        // something, else 1 + floor(i * (W - 2) / (n - 1)) after file i of n, so that a large
        // folder's bar moves all along and reaches full with the last file.
        QFETCH(int, files);
        QFETCH(int, stepWidth);
        auto w = openBrowser();
        setClientSize(*w, QSize(446, 360));
        const int W = w->shpBorder()->Width();
        QCOMPARE(W, 432);
        const QString dir = folder(QStringLiteral("bar"));
        writePictures(dir, files, QSize(2, 2));
        // The last width seen while i + 1 buttons exist is the width after file i; the last
        // file's is not seen apart from the bar being set full right after it.
        QList<int> after(files, -1);
        EveryYield watch([&] {
            const int i = w->thumbCount() - 1;
            if (w->isLoading() && !w->loadDone() && i >= 0 && i < files)
                after[i] = w->shpLoad()->Width();
            return false;
        });
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->stepWidth(), stepWidth);

        QList<int> expected;
        for (qint64 i = 1; i < files - 1; ++i)
            expected.append(stepWidth >= 2 ? int(1 + i * (stepWidth - 1))
                                           : int(1 + i * (W - 2) / (files - 1)));
        QCOMPARE(after.mid(1, files - 2), expected);
        QCOMPARE(w->shpLoad()->Width(), W - 1);
    }

    void grid_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("numCol");
        QTest::addColumn<QPoint>("button7");
        QTest::addColumn<int>("slideHeight");
        QTest::addColumn<bool>("scrolls");
        QTest::addColumn<int>("max");
        // picSlide is as wide as the frame (432) when the load lays the grid out.
        QTest::newRow("432 wide, frame 250 high: scrolls by 17")
            << "640x480" << QSize(467, 298) << 12 << 5 << QPoint(162, 89) << 267 << true << 17;
        QTest::newRow("432 wide, frame 300 high: no scrolling")
            << "640x480" << QSize(467, 348) << 12 << 5 << QPoint(162, 89) << 267 << false << 1;
        QTest::newRow("810 wide: ten columns, two rows")
            << "1024x768" << QSize(845, 400) << 12 << 10 << QPoint(567, 0) << 178 << false << 1;
    }

    void grid()
    {
        // The buttons are laid out in rows of numCol, the surface is as high as the rows, and
        // the scroll range is measured against the frame's outer height.
        QFETCH(QString, screen);
        QFETCH(QSize, client);
        QFETCH(int, buttons);
        auto w = openBrowser(screen);
        setClientSize(*w, client);
        const QString dir = folder(QStringLiteral("grid"));
        writePictures(dir, buttons);
        browseFolder(*w, *m_desktop, dir);

        QCOMPARE(w->thumbCount(), buttons);
        QTEST(w->numCol(), "numCol");
        QTEST(w->optThumb(7)->pos(), "button7");
        const int numCol = w->numCol();
        for (int i = 0; i < buttons; ++i) {
            const OptionButton *b = w->optThumb(i);
            QCOMPARE(b->pos(), QPoint(81 * (i % numCol), 89 * (i / numCol)));
            QCOMPARE(b->size(), QSize(81, 89));
            QVERIFY(b->isVisible());
            QVERIFY(!b->value());
        }
        QCOMPARE(w->picSlide()->geometry(),
                 QRect(0, 0, w->picBorder()->Width(), w->picSlide()->height()));
        QTEST(w->picSlide()->height(), "slideHeight");
        QTEST(w->VS()->isEnabled(), "scrolls");
        QTEST(w->VS()->maximum(), "max");
        QCOMPARE(w->VS()->value(), 0);
    }

    void rearrangement_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<bool>("laidOut");
        // 4 buttons of 81 x 89: laid out again when the surface holds fewer than 16 of them.
        QTest::newRow("4 buttons, exactly 16 fit: kept")
            << "640x480" << 4 << QSize(469, 317) << false;
        QTest::newRow("4 buttons, one pixel less: laid out")
            << "640x480" << 4 << QSize(469, 316) << true;
        QTest::newRow("only the first button: kept") << "640x480" << 0 << QSize(469, 300) << false;
        QTest::newRow("2 buttons in a big window: kept")
            << "1024x768" << 2 << QSize(900, 600) << false;
        QTest::newRow("40 buttons in a big window: laid out")
            << "1024x768" << 40 << QSize(900, 600) << true;
    }

    void rearrangement()
    {
        // A resize lays the grid out again exactly when fewer than n * n button areas fit into
        // the visible surface.
        QFETCH(QString, screen);
        QFETCH(int, buttons);
        QFETCH(QSize, client);
        QFETCH(bool, laidOut);
        auto w = openBrowser(screen);
        setClientSize(*w, QSize(520, 420));
        if (buttons > 0) {
            const QString dir = folder(QStringLiteral("n"));
            writePictures(dir, buttons);
            browseFolder(*w, *m_desktop, dir);
        }
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        setClientSize(*w, client);
        QCOMPARE(titles.count() > 0, laidOut);
        if (laidOut)
            QCOMPARE(titles.first().first().toString(), QStringLiteral("Arranging..."));
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Thumb"));
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), buttons > 0 ? 1 : 0);
    }

    void browseFromEveryEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("menu") << "menu";
        QTest::newRow("Ctrl+B") << "Ctrl+B";
        QTest::newRow("toolbar") << "toolbar";
    }

    void browseFromEveryEntry()
    {
        // The menu, its shortcut and the toolbar button all ask for a folder with the picker.
        QFETCH(QString, entry);
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("pics"));
        writePictures(dir, 2);
        m_desktop->folders.enqueue(dir);
        if (entry == QLatin1String("menu"))
            action(*w, "mnuOpen")->trigger();
        else if (entry == QLatin1String("Ctrl+B"))
            QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
        else
            toolButton(*w, QStringLiteral("browse"))->trigger();
        QCOMPARE(m_desktop->folderTitles,
                 QStringList {QString::fromLatin1(modBrowse::kPickerTitle)});
        QCOMPARE(w->thumbCount(), 2);
        QCOMPARE(w->preFilePath, dir + QLatin1Char('/'));
        QCOMPARE(w->fileThumb()->Path(), dir);
    }

    void cancelChangesNothing()
    {
        // Cancelling the picker leaves caption, grid and file list as they were.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("pics"));
        writePictures(dir, 2);
        browseFolder(*w, *m_desktop, dir);
        const Picture before = w->optThumb(1)->picture();
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        w->mnuOpen_Click(); // nothing scripted: the picker is cancelled
        QCOMPARE(m_desktop->folderTitles.size(), 2);
        QCOMPARE(titles.count(), 0);
        QCOMPARE(w->thumbCount(), 2);
        QCOMPARE(w->optThumb(1)->picture().image(), before.image());
        QCOMPARE(w->fileThumb()->Path(), dir);
        QCOMPARE(w->preFilePath, dir + QLatin1Char('/'));
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
    }

    void missingFolderOnlyRecordsTheChoice()
    {
        // A chosen folder that does not exist changes nothing but preFilePath.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("pics"));
        writePictures(dir, 2);
        browseFolder(*w, *m_desktop, dir);
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        browseFolder(*w, *m_desktop, dir + QStringLiteral("/gone"));
        QCOMPARE(w->preFilePath, dir + QStringLiteral("/gone/"));
        QCOMPARE(titles.count(), 0);
        QCOMPARE(w->thumbCount(), 2);
        QCOMPARE(w->fileThumb()->Path(), dir);
        QVERIFY(w->loadDone());
        QCOMPARE(m_desktop->boxes.size(), 1);
    }

    void emptyFolder()
    {
        // A folder without pictures leaves only the empty first button and a one-pixel fill,
        // keeps the previous scroll range, says no "Done!", and the next Browse asks again.
        auto w = openBrowser();
        setClientSize(*w, QSize(470, 310));
        const QString dir = folder(QStringLiteral("pics"));
        writePictures(dir, 12);
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(w->VS()->isEnabled());
        const int max = w->VS()->maximum();
        const QRect slide = w->picSlide()->geometry();

        const QString empty = folder(QStringLiteral("empty"));
        QDir().mkpath(empty);
        fixtures::writeBytes(empty + QStringLiteral("/notes.txt"), "not a picture");
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        browseFolder(*w, *m_desktop, empty);
        QCOMPARE(w->thumbCount(), 1);
        QVERIFY(w->optThumb(0)->picture().isNull());
        QVERIFY(w->optThumb(0)->isVisible());
        QCOMPARE(w->shpLoad()->Width(), 1);
        QCOMPARE(w->fileThumb()->ListCount(), 0);
        QCOMPARE(titles.count(), 2);
        QCOMPARE(titles.at(0).at(0).toString(),
                 QStringLiteral("Tavrin Thumb - Browsing ") + empty + QLatin1Char('/'));
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Thumb"));
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        QVERIFY(w->VS()->isEnabled());
        QCOMPARE(w->VS()->maximum(), max);
        QCOMPARE(w->picSlide()->geometry(), slide);
        QVERIFY(!w->refreshList());

        w->mnuOpen_Click();
        QCOMPARE(m_desktop->folderTitles.size(), 3);
    }

    void onePicture()
    {
        // With one picture only the first button is made; the fill is set full without
        // growing, and the window is usable again afterwards.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("one"));
        writePictures(dir, 1, QSize(40, 30));
        ResizeRecorder recorder(w->shpLoad());
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 1);
        QVERIFY(!w->optThumb(0)->picture().isNull());
        QCOMPARE(recorder.sizes.size(), 1);
        QCOMPARE(recorder.sizes.first().width(), w->shpBorder()->Width() - 1);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        const ScriptedDesktop::Box &done = m_desktop->boxes.first();
        QCOMPARE(done.title, QStringLiteral("Done!"));
        QCOMPARE(done.icon, MsgIcon::Information);
        QCOMPARE(done.buttons, MsgButtons::Ok);
        QVERIFY(w->loadDone());
        QVERIFY(w->mnuFile()->menuAction()->isEnabled());
        QVERIFY(!w->mnuEdit()->menuAction()->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!w->isLoading());
    }

    void doneBoxIsPreparedWhileTheLoadWaits()
    {
        // A first file that takes long to decode leaves the window's thread waiting for the
        // workers: the "Done!" box is prepared then, once, before it is shown.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("slow"));
        writePictures(dir, 3);
        // First in the listing's order: a large picture of noise, which no decoder makes short
        // work of.
        QImage noise(2400, 2400, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = random.generate();
        }
        QVERIFY(noise.save(dir + QStringLiteral("/a-noise.png")));
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->fileThumb()->List(0), QStringLiteral("a-noise.png"));
        QCOMPARE(w->thumbCount(), 4);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        QCOMPARE(m_desktop->prepared.size(), 1);
        QCOMPARE(m_desktop->prepared.first().icon, MsgIcon::Information);
        QCOMPARE(m_desktop->prepared.first().boxesBefore, 0);
    }

    void manyPictures()
    {
        // While a folder loads, the commands that could interfere are off, the pointer is busy,
        // only the first button shows; at the end every button is in the grid.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("many"));
        const QStringList names = writePictures(dir, 40);
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        bool sawLoading = false;
        EveryYield watch([&] {
            if (!w->isLoading() || w->thumbCount() < 3)
                return false;
            sawLoading = true;
            [&] {
                QVERIFY(!w->mnuFile()->menuAction()->isEnabled());
                QVERIFY(!w->mnuEdit()->menuAction()->isEnabled());
                QVERIFY(!toolButton(*w, QStringLiteral("copy"))->isEnabled());
                QVERIFY(toolButton(*w, QStringLiteral("browse"))->isEnabled());
                QVERIFY(toolButton(*w, QStringLiteral("exit"))->isEnabled());
                QVERIFY(QApplication::overrideCursor());
                QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
                QVERIFY(w->optThumb(0)->isVisible());
                QVERIFY(!w->optThumb(0)->picture().isNull());
                QVERIFY(!w->optThumb(2)->isVisible());
                QVERIFY(!w->loadDone());
                QCOMPARE(w->windowTitle(),
                         QStringLiteral("Tavrin Thumb - Browsing ") + dir + QLatin1Char('/'));
            }();
            return true;
        });
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(sawLoading);
        QCOMPARE(w->thumbCount(), 40);
        for (int i = 0; i < 40; ++i) {
            QVERIFY(w->optThumb(i)->isVisible());
            QVERIFY(!w->optThumb(i)->picture().isNull());
            QCOMPARE(w->optThumb(i)->objectName(), QStringLiteral("optThumb_%1").arg(i));
            QCOMPARE(w->optThumb(i)->accessibleName(), names[i]);
        }
        QCOMPARE(titles.first().first().toString(),
                 QStringLiteral("Tavrin Thumb - Browsing ") + dir + QLatin1Char('/'));
        QCOMPARE(titles.at(1).first().toString(), QStringLiteral("Arranging..."));
        QCOMPARE(titles.last().first().toString(), QStringLiteral("Tavrin Thumb"));
        QCOMPARE(m_desktop->boxes.size(), 1);
        QCOMPARE(m_desktop->boxes.first().text, QStringLiteral("Done!"));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(w->mnuFile()->menuAction()->isEnabled());
    }

    void buttonsStayHiddenUntilTheLayout()
    {
        // The buttons a load makes show only with the layout at its end, also when the window
        // is hidden while they are made and shown again before the layout.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("hidden"));
        writePictures(dir, 12);
        int hiddenAt = -1;
        int shownAt = -1;
        QList<int> visibleDuringTheLoad;
        EveryYield watch([&] {
            if (!w->isLoading() || w->loadDone())
                return false;
            const int n = w->thumbCount();
            for (int i = 1; i < n; ++i) {
                if (w->optThumb(i)->isVisible() && !visibleDuringTheLoad.contains(i))
                    visibleDuringTheLoad.append(i);
            }
            if (hiddenAt < 0 && n >= 3) {
                hiddenAt = n;
                w->hide();
            } else if (hiddenAt >= 0 && shownAt < 0 && n >= hiddenAt + 3) {
                shownAt = n;
                w->show();
            }
            return false;
        });
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(hiddenAt >= 3);
        QVERIFY(shownAt >= hiddenAt + 3);
        QCOMPARE(visibleDuringTheLoad, QList<int>());
        QCOMPARE(w->thumbCount(), 12);
        for (int i = 0; i < 12; ++i)
            QVERIFY(w->optThumb(i)->isVisible());
    }

    void thumbnailsAreShownInTheScreensColours()
    {
        // On a screen the desktop calibrated, the thumbnails are painted in its colours, as the
        // viewer's picture is; the buttons' pictures keep sRGB's pixels. A load after the
        // profile went shows them as they are again.
        const QByteArray linear =
            QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Linear)
                .iccProfile();
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("grey"));
        const QColor grey(128, 128, 128);
        writePictures(dir, 3, QSize(40, 30), grey);
        // sRGB's 128 as linear light.
        const int linearGrey = int(std::lround(255 * std::pow((128 / 255.0 + 0.055) / 1.055, 2.4)));
        for (const bool calibrated : {true, false}) {
            m_desktop->screenProfileBytes = calibrated ? linear : QByteArray();
            browseFolder(*w, *m_desktop, dir);
            for (int i = 0; i < w->thumbCount(); ++i) {
                OptionButton *b = w->optThumb(i);
                const QImage shown = b->grab().toImage();
                const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
                QVERIFY2(std::abs(centre.green() - (calibrated ? linearGrey : 128)) <= 2,
                         qPrintable(centre.name()));
                QVERIFY(fixtures::sameColor(b->picture().image().pixelColor(33, 33), grey, 1));
            }
        }
    }

    void relistAfterALoadOfAnotherFolder()
    {
        // Browsing a second folder replaces the first one's buttons by the second one's.
        auto w = openBrowser();
        const QString a = folder(QStringLiteral("a"));
        const QString b = folder(QStringLiteral("b"));
        writePictures(a, 7, QSize(10, 10), Qt::blue);
        writePictures(b, 3, QSize(10, 10), Qt::green);
        browseFolder(*w, *m_desktop, a);
        QCOMPARE(w->thumbCount(), 7);
        browseFolder(*w, *m_desktop, b);
        QCOMPARE(w->thumbCount(), 3);
        QCOMPARE(w->picSlide()->findChildren<OptionButton *>().size(), 3);
        const QImage image = w->optThumb(2)->picture().image();
        QVERIFY(fixtures::sameColor(image.pixelColor(33, 33), Qt::green, 2));
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2);
    }

    void theListReadAsTheBrowseBeginsIsTheOneLoaded()
    {
        // The folder is read as the command begins. A file that arrives once events are
        // handled again (here in the first yield, while the old grid is cleared) belongs to the
        // next load: this one's buttons, names and load bar are those of the list read.
        auto w = openBrowser();
        const QString a = folder(QStringLiteral("a"));
        const QString b = folder(QStringLiteral("b"));
        writePictures(a, 4, QSize(10, 10), Qt::blue);
        const QStringList names = writePictures(b, 3, QSize(10, 10), Qt::green);
        browseFolder(*w, *m_desktop, a);
        QCOMPARE(w->thumbCount(), 4);
        bool arrived = false;
        QTimer::singleShot(0, w.get(), [&] {
            fixtures::writePicture(b + QStringLiteral("/a-late.png"), QSize(10, 10), Qt::red);
            arrived = true;
        });
        browseFolder(*w, *m_desktop, b);
        QVERIFY(arrived);
        QCOMPARE(w->fileThumb()->ListCount(), 3);
        QCOMPARE(w->thumbCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w->fileThumb()->List(i), names.at(i));
            QCOMPARE(w->optThumb(i)->accessibleName(), names.at(i));
        }
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2);

        // The next load reads it anew.
        browseFolder(*w, *m_desktop, b);
        QCOMPARE(w->thumbCount(), 4);
        QCOMPARE(w->optThumb(0)->accessibleName(), QStringLiteral("a-late.png"));
    }

    void thumbnailDrawingIsThePictureBoxesOwn_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("32x32 unscaled") << QSize(32, 32) << false << 1.0;
        QTest::newRow("66x50 as it is drawn") << QSize(66, 50) << false << 1.0;
        QTest::newRow("66x66, the whole box") << QSize(66, 66) << false << 1.0;
        QTest::newRow("one pixel") << QSize(1, 1) << false << 1.0;
        QTest::newRow("640x480 scaled") << QSize(640, 480) << false << 1.0;
        QTest::newRow("100x200 tall") << QSize(100, 200) << false << 1.0;
        QTest::newRow("67x10 with transparency") << QSize(67, 10) << true << 1.0;
        QTest::newRow("200x100 with transparency") << QSize(200, 100) << true << 1.0;
        QTest::newRow("132x97 at two device pixels a pixel") << QSize(132, 97) << false << 2.0;
        QTest::newRow("32x32 at two device pixels a pixel") << QSize(32, 32) << true << 2.0;
    }

    void thumbnailDrawingIsThePictureBoxesOwn()
    {
        // The thumbnail the workers draw is, pixel for pixel, the one the hidden picture boxes
        // draw: the picture on the load box (its back colour behind transparent parts), copied
        // scaled into the 68 x 68 box on the button face, and its outline.
        QFETCH(QSize, picture);
        QFETCH(bool, alpha);
        QFETCH(qreal, scale);
        QImage source(picture, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y,
                                qRgba((x * 7) % 256, (y * 5) % 256, (x + y) % 256,
                                      alpha ? (x * 11 + y * 3) % 256 : 255));
        }
        const Picture pic(source);
        const QColor face = vbColor(0x8000000F);
        const QColor loadBack = vbColor(0x80000005);

        PictureBox load;
        load.setBorder(false);
        load.setBackColor(loadBack);
        load.setAutoRedraw(true);
        load.setAutoSize(true);
        load.setPicture(pic);
        PictureBox thumb;
        thumb.setAutoRedraw(true);
        thumb.setAutoSize(true);
        thumb.Move(0, 0, 68, 68);
        thumb.setCanvasScale(scale);
        thumb.setBackColor(face);
        thumb.Cls();
        const QRect drawn = [&] {
            const int sw = picture.width(), sh = picture.height();
            float s = 1.0f;
            if (66 < sw || 66 < sh)
                s = sw > sh ? 66.0f / float(sw) : 66.0f / float(sh);
            const int dw = R(double(sw) * double(s)), dh = R(double(sh) * double(s));
            return QRect((68 - dw) / 2, (68 - dh) / 2, dw, dh);
        }();
        StretchBlt(thumb, drawn.x(), drawn.y(), drawn.width(), drawn.height(), load, 0, 0,
                   picture.width(), picture.height(), SRCCOPY);
        thumb.Line(drawn.x(), drawn.y(), drawn.width(), drawn.height(), QColor(0, 0, 0));
        const QImage expected = thumb.image().image();

        const Picture made = createThumbPic(pic, {face, loadBack, scale});
        QCOMPARE(made.size(), QSize(66, 66));
        QCOMPARE(made.image().size(), expected.size());
        QCOMPARE(made.image().convertToFormat(QImage::Format_RGB32),
                 expected.convertToFormat(QImage::Format_RGB32));
    }

    void thumbnailButtonsHaveTheGridColours()
    {
        // Every thumbnail button, the first one and those added by a load, shows its face in
        // the menu background colour with the window text colour (a desktop palette where they
        // differ from the button colours shows it).
        const QPalette before = QApplication::palette();
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        QPalette desktop = before;
        desktop.setColor(QPalette::Window, QColor(250, 230, 200));
        desktop.setColor(QPalette::WindowText, QColor(20, 20, 120));
        desktop.setColor(QPalette::Button, QColor(128, 128, 128));
        desktop.setColor(QPalette::ButtonText, QColor(255, 255, 255));
        QApplication::setPalette(desktop);
        QVERIFY(vbColor(0x80000004) != desktop.color(QPalette::Button));
        QVERIFY(vbColor(0x80000008) != desktop.color(QPalette::ButtonText));
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("three"));
        writePictures(dir, 3, QSize(20, 20), kPictureColor);
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w->optThumb(i)->palette().color(QPalette::Button), vbColor(0x80000004));
            QCOMPARE(w->optThumb(i)->palette().color(QPalette::ButtonText), vbColor(0x80000008));
        }
    }

    void thumbnailIsOneSmoothReduction_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("drawn");
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("tolerance");
        // Sizes whose drawn side is a pixel below the side rounded up, where a second
        // resampling would show. JPEG is reduced by its decoder's own scale (8 x 8 block means)
        // first, so its detail is coarser than a block and its coding costs it a few levels.
        QTest::newRow("png 640x480 drawn 66 x 49")
            << "png" << QSize(640, 480) << QRect(1, 9, 66, 49) << 5 << 2;
        QTest::newRow("bmp 132x97 drawn 66 x 48")
            << "bmp" << QSize(132, 97) << QRect(1, 10, 66, 48) << 2 << 2;
        QTest::newRow("png 97x132 drawn 48 x 66")
            << "png" << QSize(97, 132) << QRect(10, 1, 48, 66) << 3 << 2;
        QTest::newRow("jpeg 640x480 drawn 66 x 49")
            << "jpg" << QSize(640, 480) << QRect(1, 9, 66, 49) << 24 << 12;
    }

    void thumbnailIsOneSmoothReduction()
    {
        // A thumbnail is as sharp as one smooth reduction of the picture to its drawn size: the
        // drawing inside the outline matches that reduction, never a reduction resampled again.
        QFETCH(QString, kind);
        QFETCH(QSize, picture);
        QFETCH(QRect, drawn);
        QFETCH(int, period);
        QFETCH(int, tolerance);
        // Fine detail in both directions, so that resampling twice blurs it measurably.
        QImage natural(picture, QImage::Format_RGB32);
        for (int y = 0; y < natural.height(); ++y) {
            for (int x = 0; x < natural.width(); ++x) {
                // Hard stripes, or for JPEG soft waves of the same period.
                const int r = kind == QLatin1String("jpg")
                    ? 125 + int(100 * std::sin(x * 3.14159 / period))
                    : ((x / period) % 2) ? 230
                                         : 20;
                const int g = kind == QLatin1String("jpg")
                    ? 125 + int(100 * std::sin(y * 3.14159 / (period + 2)))
                    : ((y / (period + 2)) % 2) ? 210
                                               : 40;
                const int b = kind == QLatin1String("jpg")
                    ? 125 + int(100 * std::cos((x + y) * 3.14159 / (2 * period)))
                    : (x * 3 + y * 2) % 256;
                natural.setPixel(x, y, qRgb(r, g, b));
            }
        }
        // With the disk cache on, a picture of 128 pixels or more is drawn from the 128-pixel
        // thumbnail written for it, the same pixels in every later visit (tst_thumbcache); this
        // is the decode's own reduction.
        qputenv(ThumbCache::kSwitchVariable, "off");
        ThumbCache::instance().reset();
        const auto cacheBack = qScopeGuard([] {
            qunsetenv(ThumbCache::kSwitchVariable);
            ThumbCache::instance().reset();
        });
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("sharp"));
        QDir().mkpath(dir);
        const QString file =
            fixtures::writeImage(dir + QStringLiteral("/detail.") + kind, natural, kind);
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 1);

        // The reference: the picture as the file holds it, reduced once, smoothly.
        const QImage stored = LoadPicture(file).image().convertToFormat(QImage::Format_RGB32);
        const QImage once =
            stored.scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage shown = w->optThumb(0)->picture().image();
        QCOMPARE(shown.size(), QSize(66, 66));
        int worst = 0;
        // Inside the outline, clear of it on every side.
        for (int y = 1; y < drawn.height() - 1; ++y) {
            for (int x = 1; x < drawn.width() - 1; ++x) {
                if (drawn.x() + x >= 66 || drawn.y() + y >= 66)
                    continue;
                const QRgb a = shown.pixel(drawn.x() + x, drawn.y() + y);
                const QRgb e = once.pixel(x, y);
                worst = qMax(worst,
                             qMax(qAbs(qRed(a) - qRed(e)),
                                  qMax(qAbs(qGreen(a) - qGreen(e)), qAbs(qBlue(a) - qBlue(e)))));
            }
        }
        QVERIFY2(worst <= tolerance,
                 qPrintable(
                     QStringLiteral("a pixel differs by %1 from one smooth reduction").arg(worst)));
    }

    void unreadableFileAmongGoodOnes()
    {
        // A file that does not decode gets a thumbnail that says so, and the load goes on to
        // its end instead of ending the program.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("mixed"));
        QDir().mkpath(dir);
        fixtures::writePicture(dir + QStringLiteral("/a.png"), QSize(30, 30), kPictureColor);
        fixtures::writeCorrupt(dir + QStringLiteral("/b.png"), QSize(30, 30), kPictureColor);
        fixtures::writePicture(dir + QStringLiteral("/c.png"), QSize(30, 30), kPictureColor);
        fixtures::writeEmpty(dir + QStringLiteral("/d.jpg"));
        browseFolder(*w, *m_desktop, dir);

        QCOMPARE(w->thumbCount(), 4);
        QCOMPARE(m_desktop->boxes.size(), 1);
        QCOMPARE(m_desktop->boxes.first().text, QStringLiteral("Done!"));
        QCOMPARE(m_desktop->endCount, 0);
        const QImage unreadable = frmThumb::unreadablePicture().image();
        for (int i : {1, 3}) {
            const QImage image = w->optThumb(i)->picture().image();
            // Drawn like a 66 x 66 picture: at (1, 1) with the outline.
            QCOMPARE(image.pixelColor(1, 1), kBlack);
            QCOMPARE(image.pixelColor(33, 33), unreadable.pixelColor(32, 32));
            QVERIFY(image.pixelColor(33, 33).red() > 150 && image.pixelColor(33, 33).green() < 60);
            QVERIFY(w->optThumb(i)->accessibleName().contains(QStringLiteral("cannot be read")));
        }
        for (int i : {0, 2})
            QVERIFY(fixtures::sameColor(w->optThumb(i)->picture().image().pixelColor(33, 33),
                                        kPictureColor, 2));
        QVERIFY(w->loadDone());
    }

    void everyListedKindLoadsInParallel()
    {
        // Files of all twelve listed kinds, decoded on several workers at once, all become
        // thumbnails of their picture.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("kinds"));
        QDir().mkpath(dir);
        const QStringList kinds = fixtures::pictureExtensions();
        QCOMPARE(kinds.size(), 12);
        for (int copy = 0; copy < 3; ++copy) {
            for (const QString &kind : kinds)
                fixtures::writePicture(
                    dir + QStringLiteral("/%1-%2.%3").arg(kind).arg(copy).arg(kind), QSize(30, 20),
                    kPictureColor);
        }
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 36);
        QCOMPARE(m_desktop->boxes.size(), 1);
        for (int i = 0; i < 36; ++i) {
            const QImage image = w->optThumb(i)->picture().image();
            QVERIFY2(fixtures::sameColor(image.pixelColor(33, 33), kPictureColor, 8),
                     qPrintable(w->fileThumb()->List(i)));
        }
    }

    void resizeDuringALoad()
    {
        // A resize in the middle of a load lays out the buttons made so far without "Done!";
        // later buttons stay hidden until the load's own layout, which says "Done!" once.
        auto w = openBrowser();
        setClientSize(*w, QSize(500, 400));
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 30);
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        int resizedAt = 0;
        int fillBefore = 0;
        bool checkedLater = false;
        EveryYield watch([&] {
            if (!w->isLoading())
                return false;
            if (resizedAt == 0 && w->thumbCount() >= 8) {
                resizedAt = w->thumbCount();
                fillBefore = w->shpLoad()->Width();
                setClientSize(*w, QSize(600, 460));
                return false;
            }
            if (resizedAt > 0 && w->thumbCount() >= resizedAt + 3) {
                [&] {
                    for (int i = 0; i < resizedAt; ++i)
                        QVERIFY(w->optThumb(i)->isVisible());
                    QVERIFY(!w->optThumb(w->thumbCount() - 1)->isVisible());
                }();
                checkedLater = true;
                return true;
            }
            return false;
        });
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(resizedAt > 0);
        QVERIFY(checkedLater);
        // During the load the fill only moved with the load bar.
        QVERIFY(fillBefore > 1);
        QStringList seen;
        for (const QList<QVariant> &t : std::as_const(titles))
            seen.append(t.first().toString());
        QCOMPARE(seen.count(QStringLiteral("Arranging...")), 2);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        QCOMPARE(w->thumbCount(), 30);
        for (int i = 0; i < 30; ++i)
            QVERIFY(w->optThumb(i)->isVisible());
        QCOMPARE(w->shpLoad()->Width(), w->shpBorder()->Width() - 1);
    }

    void fillKeepsItsWidthWhenResizedDuringALoad()
    {
        // During a load a resize moves the fill with the load bar but keeps its width.
        auto w = openBrowser();
        setClientSize(*w, QSize(500, 400));
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 20);
        QRect before, after;
        EveryYield watch([&] {
            if (!w->isLoading() || w->thumbCount() < 5)
                return false;
            before = w->shpLoad()->geometry();
            setClientSize(*w, QSize(560, 450));
            after = w->shpLoad()->geometry();
            return true;
        });
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(before.width() > 1);
        QCOMPARE(after.width(), before.width());
        QCOMPARE(after.top(), before.top() + 50);
    }

    void secondBrowseDuringALoadIsIgnored()
    {
        // The toolbar's Browse during a load does not start a second load over the first.
        auto w = openBrowser();
        const QString a = folder(QStringLiteral("a"));
        const QString b = folder(QStringLiteral("b"));
        writePictures(a, 25);
        writePictures(b, 3);
        bool clicked = false;
        EveryYield watch([&] {
            if (!w->isLoading() || w->thumbCount() < 4)
                return false;
            m_desktop->folders.enqueue(b);
            toolButton(*w, QStringLiteral("browse"))->trigger();
            clicked = true;
            return true;
        });
        browseFolder(*w, *m_desktop, a);
        QVERIFY(clicked);
        QCOMPARE(m_desktop->folderTitles.size(), 1);
        QCOMPARE(w->thumbCount(), 25);
        QCOMPARE(w->fileThumb()->Path(), a);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        // Once the load has ended, Browse works again.
        w->mnuOpen_Click();
        QCOMPARE(w->thumbCount(), 3);
    }

    void scrolling()
    {
        // The grid follows the scroll bar's value on every Change and every Scroll.
        auto w = openBrowser();
        setClientSize(*w, QSize(500, 400));
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 40);
        browseFolder(*w, *m_desktop, dir);
        QScrollBar *vs = w->VS();
        QVERIFY(vs->isEnabled());
        QCOMPARE(vs->maximum(), 8 * 89 - w->picBorder()->Height());

        vs->setValue(20);
        QCOMPARE(w->picSlide()->y(), -20);
        vs->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(vs->value(), 40);
        QCOMPARE(w->picSlide()->y(), -40);
        vs->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(vs->value(), 240);
        QCOMPARE(w->picSlide()->y(), -240);

        // Dragging the thumb: Scroll events while it moves.
        QSignalSpy moved(vs, &QAbstractSlider::sliderMoved);
        vs->setSliderDown(true);
        vs->setSliderPosition(100);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(w->picSlide()->y(), -100);
        vs->setSliderDown(false);

        vs->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(w->picSlide()->y(), -vs->maximum());
        QCOMPARE(w->picSlide()->x(), 0);
    }

    void largeFolderStaysReachable()
    {
        // A grid taller than 32767 pixels loads and scrolls to its last row.
        auto w = openBrowser();
        setOuterSize(*w, QSize(444, 333));
        const int count = 2000;
        const QString dir = folder(QStringLiteral("large"));
        writePictures(dir, count, QSize(1, 1));
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), count);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        const int numCol = w->numCol();
        const int rows = (count + numCol - 1) / numCol;
        QVERIFY(rows * 89 > 32767);
        QCOMPARE(w->picSlide()->height(), rows * 89);
        QCOMPARE(w->VS()->maximum(), rows * 89 - w->picBorder()->Height());
        const OptionButton *last = w->optThumb(count - 1);
        QCOMPARE(last->y(), (rows - 1) * 89);

        w->VS()->setValue(w->VS()->maximum());
        QWidget *frame = w->picSlide()->parentWidget();
        const QPoint top = last->mapTo(frame, QPoint(0, 0));
        QVERIFY(top.y() >= 0);
        QVERIFY(top.y() < frame->height());
    }

    void thumbnailsLaidOutOfViewAppearWhenScrolledTo()
    {
        // Thumbnails laid out below the visible part of the grid are on the screen once the
        // grid is scrolled to them, and those laid out in view from the start.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 60, QSize(40, 40), Qt::blue);
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(w->VS()->isEnabled());
        auto onScreen = [&](int i) {
            const OptionButton *b = w->optThumb(i);
            const QPoint at = b->mapTo(w.get(), b->rect().center());
            const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
            return fixtures::sameColor(shot.pixelColor(at), Qt::blue, 2);
        };
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(0), kDeadlineMs);
        w->VS()->setValue(w->VS()->maximum());
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(59), kDeadlineMs);
    }

    void shutDownRemovesButtonsOneByOne()
    {
        // The shut-down yields before removing each button, then removes the first one's
        // picture and ends the program.
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 300, QSize(1, 1));
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), 300);
        QList<int> counts;
        EveryYield watch([&] {
            counts.append(w->thumbCount());
            return false;
        });
        action(*w, "mnuExit")->trigger();
        QCOMPARE(m_desktop->endCount, 1);
        QCOMPARE(w->thumbCount(), 1);
        QVERIFY(w->optThumb(0)->picture().isNull());
        QVERIFY(!w->isVisible());
        QCOMPARE(counts.size(), 299);
        for (qsizetype i = 0; i < counts.size(); ++i)
            QCOMPARE(counts[i], 300 - int(i));
    }

    void clearingCostsTheSameForEveryButton_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("next"); // pictures of the folder browsed next
        QTest::newRow("a small grid, then an empty folder") << 30 << 0;
        QTest::newRow("a grid ten times larger, then an empty folder") << 300 << 0;
        QTest::newRow("a large grid, then a few pictures") << 300 << 12;
        QTest::newRow("a large grid, then as many again") << 300 << 300;
        QTest::newRow("a small grid, then more") << 30 << 60;
    }

    void clearingCostsTheSameForEveryButton()
    {
        // Clearing the grid does the same work for each button whatever the grid's size: no
        // removed button outlives the command rather than being left piling up for the event
        // loop, each one destroyed leaves its parent's child list from the front, where Qt
        // finds it at once, rather than from the end of a search through every other button,
        // and the grid loaded next is whole: every button named, bound to its own entry and
        // showing its own picture.
        QFETCH(int, count);
        QFETCH(int, next);
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, count, QSize(1, 1), Qt::blue);
        const QString other = folder(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        writePictures(other, next, QSize(10, 10), Qt::green);
        browseFolder(*w, *m_desktop, dir);
        QCOMPARE(w->thumbCount(), count);
        w->optThumb(count - 1)->setToolTip(QStringLiteral("from before"));

        QWidget *grid = w->picSlide();
        QList<QPointer<OptionButton>> removed;
        for (int i = 1; i < count; ++i)
            removed.append(w->optThumb(i));
        // Where each child was in the grid's list when it left it, read from the list as it
        // stood just before: every change of its order is seen as it happens.
        struct ListWatch : QObject
        {
            QWidget *grid;
            QObjectList last;
            QList<qsizetype> positions;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (o == grid && e->type() == QEvent::ChildRemoved)
                    positions.append(last.indexOf(static_cast<QChildEvent *>(e)->child()));
                if (o == grid || o->parent() == grid)
                    last = grid->children();
                return false;
            }
        } watch;
        watch.grid = grid;
        watch.last = grid->children();
        qApp->installEventFilter(&watch);
        browseFolder(*w, *m_desktop, other);
        qApp->removeEventFilter(&watch);

        const int shown = qMax(1, next);
        QCOMPARE(w->thumbCount(), shown);
        QCOMPARE(grid->findChildren<OptionButton *>().size(), shown);
        QList<OptionButton *> now;
        for (int i = 0; i < shown; ++i)
            now.append(w->optThumb(i));
        for (const QPointer<OptionButton> &b : std::as_const(removed))
            QVERIFY2(b.isNull() || now.contains(b.data()), "a removed button outlived the load");
        QVERIFY(!watch.positions.isEmpty() || count <= next);
        for (qsizetype at : std::as_const(watch.positions))
            QCOMPARE(at, qsizetype(0));
        for (int i = 0; i < next; ++i) {
            OptionButton *b = w->optThumb(i);
            QCOMPARE(b->objectName(), QStringLiteral("optThumb_%1").arg(i));
            QVERIFY(b->isVisible());
            QVERIFY(!b->value());
            QVERIFY(b->toolTip().isEmpty());
            QCOMPARE(b->accessibleName(), w->fileThumb()->List(i));
            QVERIFY(fixtures::sameColor(b->picture().image().pixelColor(33, 33), Qt::green, 2));
        }
        if (next > 1) {
            QTest::mouseClick(w->optThumb(next - 1), Qt::LeftButton);
            QCOMPARE(w->filePath, w->fullName(next - 1));
            QTest::mouseClick(w->optThumb(1), Qt::LeftButton);
            QCOMPARE(w->filePath, w->fullName(1));
            QVERIFY(!w->optThumb(next - 1)->value());
        }
    }

    void escEndsTheProgram_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("a thumbnail has the focus") << "optThumb_0";
        QTest::newRow("the scroll bar has the focus") << "VS";
        QTest::newRow("the toolbar") << "toolIcon";
        QTest::newRow("the window itself") << "frmThumb";
    }

    void escEndsTheProgram()
    {
        // Esc ends the program whichever of the window's controls gets the key.
        QFETCH(QString, target);
        auto w = openBrowser();
        setClientSize(*w, QSize(500, 400));
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 40);
        browseFolder(*w, *m_desktop, dir);
        QWidget *receiver =
            target == QLatin1String("frmThumb") ? w.get() : w->findChild<QWidget *>(target);
        QVERIFY(receiver);
        receiver->setFocus();
        QTest::keyClick(receiver, Qt::Key_Escape);
        QCOMPARE(m_desktop->endCount, 1);
        QCOMPARE(w->thumbCount(), 1);
        QVERIFY(!w->isVisible());
    }

    void endingDuringALoad_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("toolbar exit") << "exit";
        QTest::newRow("E&xit menu") << "menu";
        QTest::newRow("close box") << "close";
    }

    void endingDuringALoad()
    {
        // Ending the program from inside a load stops the load for good: no further file, no
        // layout, no "Done!".
        QFETCH(QString, how);
        auto w = openBrowser();
        const QString dir = folder(QStringLiteral("many"));
        writePictures(dir, 60);
        int endedAt = 0;
        EveryYield watch([&] {
            if (!w->isLoading() || w->thumbCount() < 5)
                return false;
            endedAt = w->thumbCount();
            if (how == QLatin1String("Esc"))
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.get(),
                                Qt::Key_Escape);
            else if (how == QLatin1String("exit"))
                toolButton(*w, QStringLiteral("exit"))->trigger();
            else if (how == QLatin1String("menu"))
                action(*w, "mnuExit")->trigger();
            else
                w->close();
            return true;
        });
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(endedAt >= 5);
        QCOMPARE(m_desktop->endCount, 1);
        QVERIFY(!w->isLoading());
        QCOMPARE(w->thumbCount(), 1);
        QCOMPARE(m_desktop->boxes.size(), 0);
        // Nothing of the load comes back.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(w->thumbCount(), 1);
        QVERIFY(!w->loadDone());
    }

    void saveDoesNothing()
    {
        // "&Save" and Ctrl+S do nothing at all.
        auto w = openBrowser();
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        action(*w, "mnuSave")->trigger();
        QTest::keyClick(w.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(m_desktop->boxes.size(), 0);
        QCOMPARE(m_desktop->folderTitles.size(), 0);
        QCOMPARE(m_desktop->endCount, 0);
        QCOMPARE(titles.count(), 0);
    }
};

TPV_BROWSER_TEST_MAIN(tst_frmThumb)

#include "tst_frmthumb.moc"
