// The viewer window, driven offscreen with pictures generated at known sizes and colours; only
// the boxes, pickers, the open dialog and the wallpaper setting go through the scripted seam.

#include "support/deadline.h"
#include "viewer/frmview.h"

#include "about/frmabout.h"
#include "controls/picturebox.h"
#include "fileops/modbrowse.h"
#include "picture/picture.h"
#include "picture/placeholder.h"
#include "platform/error.h"
#include "platform/filelist.h"
#include "platform/scripteddesktop.h"
#include "platform/units.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHash>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

using namespace tavrin;

namespace {

const QString kPattern = QStringLiteral("*.CUR;*.ICO;*.BMP;*.JFIF;*.JPE;*.JPEG;*.JPG;*.GIF;*.PCX;"
                                        "*.PNG;*.TGA;*.WMF");

// Distinct colours for the fixture files a.png, b.png, ...
QColor colourOf(const QString &name)
{
    static const QHash<QChar, QColor> colours = {
        {u'a', QColor(200, 30, 30)},  {u'b', QColor(30, 200, 30)},  {u'c', QColor(30, 30, 200)},
        {u'd', QColor(200, 200, 30)}, {u'e', QColor(200, 30, 200)}, {u'f', QColor(30, 200, 200)},
        {u'x', QColor(90, 60, 20)},   {u'y', QColor(20, 90, 60)},   {u'z', QColor(60, 20, 90)},
    };
    return colours.value(name.at(0), QColor(128, 128, 128));
}

QString writePicture(const QString &folder, const QString &name, QSize size, QColor colour)
{
    return fixtures::writePicture(folder + QLatin1Char('/') + name, size, colour);
}

// A picture whose every pixel differs from its neighbours, so that an offset or a missed row or
// column shows.
QImage patternImage(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y,
                         qRgb((x * 37 + 11) % 256, (y * 53 + 7) % 256, (x * 11 + y * 5) % 256));
    return img;
}

QString writeGarbage(const QString &folder, const QString &name)
{
    return fixtures::writeBytes(
        folder + QLatin1Char('/') + name,
        "this is no picture, just some text in a file with a picture's name\n");
}

QRgb inverted(QRgb c)
{
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

} // namespace

class TestFrmView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opening();
    void openingCentredOnOwner();
    void formLoadThrowsForUndecodable_data();
    void formLoadThrowsForUndecodable();
    void minimumSize_data();
    void minimumSize();
    void minimizedLaysNothingOut();
    void layoutFollowsWindow_data();
    void layoutFollowsWindow();
    void scrollRanges_data();
    void scrollRanges();
    void scrollBarsMovePicture();
    void wheelScrollsThroughTheBars_data();
    void wheelScrollsThroughTheBars();
    void navigation_data();
    void navigation();
    void stepOntoUnreadable();
    void decodeAheadFollowsDirection();
    void decodeAheadNotUsedWhenFileChanged_data();
    void decodeAheadNotUsedWhenFileChanged();
    void slideShowCycle();
    void slideShowSkipsTicksWhileBoxOpen();
    void slideShowInNegativeView();
    void escClosesDuringSlideShow_data();
    void escClosesDuringSlideShow();
    void closeBoxRunsTerminate();
    void keyboard();
    void enterPressesTheDefaultButton_data();
    void enterPressesTheDefaultButton();
    void openCancelled();
    void openAnotherFolder();
    void openStartsWhereThePictureIs_data();
    void openStartsWhereThePictureIs();
    void openUndecodable();
    void negative();
    void wallpaperInNegativeView();
    void wallpaperFailure();
    void wallpaperClosedDuringYield();
    void copy();
    void copyShowsItsProgressInTheCaption();
    void deleteFile_data();
    void deleteFile();
    void deleteOnlyTheFileShown_data();
    void deleteOnlyTheFileShown();
    void about();

private:
    // A viewer opened on folder/name with the browser's pattern, shown and exposed.
    std::unique_ptr<frmView> openViewer(const QString &folder, const QString &name,
                                        QWidget *owner = nullptr);
    QStringList makeList(const QStringList &names, QSize size = QSize(40, 30));

    ScriptedDesktop *m_desk = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QSize m_viewport; // picBorder's outer size once a viewer has been laid out
    int m_minW = 0; // minimum window size, pixels
    int m_minH = 0;
};

void TestFrmView::initTestCase()
{
    static const QByteArray argv0 = QCoreApplication::applicationFilePath().toLocal8Bit();
    initPictureServices(argv0.constData());

    const int scrW = screenWidthTwips() / twipsPerPixelX();
    const int scrH = screenHeightTwips() / twipsPerPixelY();
    m_minW = R(scrW / 1.8);
    m_minH = R(scrH / 1.8);

    // The viewport's size after the first layout, which the scroll cases are built around.
    installScriptedDesktop();
    QTemporaryDir dir;
    writePicture(dir.path(), QStringLiteral("probe.png"), QSize(10, 10), Qt::gray);
    frmView probe;
    probe.Form_Load(dir.path() + QStringLiteral("/probe.png"), dir.path(), kPattern);
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe, kDeadlineMs));
    m_viewport = probe.picBorder->size();
    QVERIFY(m_viewport.width() > 100 && m_viewport.height() > 100);
}

void TestFrmView::init()
{
    m_desk = &installScriptedDesktop();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFrmView::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<frmView> TestFrmView::openViewer(const QString &folder, const QString &name,
                                                 QWidget *owner)
{
    auto v = std::make_unique<frmView>(owner);
    v->Form_Load(folder + QLatin1Char('/') + name, folder, kPattern);
    v->show();
    if (!QTest::qWaitForWindowExposed(v.get(), kDeadlineMs))
        qWarning("viewer not exposed");
    return v;
}

QStringList TestFrmView::makeList(const QStringList &names, QSize size)
{
    QStringList paths;
    for (const QString &n : names) {
        if (n.startsWith(QLatin1Char('!')))
            paths << writeGarbage(m_dir->path(), n.mid(1));
        else
            paths << writePicture(m_dir->path(), n, size, colourOf(n));
    }
    return paths;
}

void TestFrmView::opening()
{
    // Opening shows the file at natural size, one past the list's end, with >> disabled, no
    // tooltip, and the window's fixed texts, icon, default button and accessible names; the
    // slide show's clock, stopped, is a precise one of 5000 ms.
    makeList({"a.png", "b.png", "c.png"});
    writePicture(m_dir->path(), QStringLiteral("pic.png"), QSize(57, 41), QColor(10, 20, 30));
    auto v = openViewer(m_dir->path(), QStringLiteral("pic.png"));

    QCOMPARE(v->windowTitle(), QStringLiteral("Tavrin Image Editor"));
    QVERIFY(!v->windowIcon().isNull());
    QCOMPARE(v->fileIndex, 4);
    QCOMPARE(v->fileThumb->ListCount(), 4);
    QCOMPARE(v->fileThumb->Path(), m_dir->path());
    QCOMPARE(v->fileThumb->Pattern(), kPattern);
    QCOMPARE(v->viewFile, m_dir->path() + QStringLiteral("/pic.png"));
    QCOMPARE(v->picView->picture().size(), QSize(57, 41));
    QCOMPARE(v->picView->ScaleWidth(), 57);
    QCOMPARE(v->picView->ScaleHeight(), 41);
    QCOMPARE(v->picView->pos(), QPoint(0, 0));
    QCOMPARE(v->picNegate->Width(), v->picView->Width() + 1);
    QCOMPARE(v->picNegate->Height(), v->picView->Height() + 1);
    QVERIFY(v->picView->toolTipText().isEmpty());
    QVERIFY(!v->deleted);
    QVERIFY(!v->slideBack);
    QCOMPARE(v->cmdSlide->text(), QStringLiteral("Slide show"));
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Negate"));
    QVERIFY(!v->timeSlide->isActive());
    QCOMPARE(v->timeSlide->interval(), 5000);
    QCOMPARE(v->timeSlide->timerType(), Qt::PreciseTimer);

    QVERIFY(!v->cmdNext->isEnabled());
    for (QPushButton *b : {v->cmdPre, v->cmdWall, v->cmdNegate, v->cmdCopy, v->cmdDelete,
                           v->cmdSlide, v->cmdOpen, v->cmdClose, v->cmdAbout})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

    const char *names[] = {"picBorder", "picView", "picNegate", "imgOrigin", "HS",
                           "VS",        "fraView", "cmdPre",    "cmdNext",   "cmdWall",
                           "cmdNegate", "cmdCopy", "cmdDelete", "cmdSlide",  "cmdOpen",
                           "cmdClose",  "cmdAbout"};
    for (const char *n : names) {
        auto *w = v->findChild<QWidget *>(QLatin1String(n));
        QVERIFY2(w, n);
        QVERIFY2(!w->accessibleName().isEmpty(), n);
    }
    QVERIFY(v->findChild<FileList *>(QStringLiteral("fileThumb")));
    QVERIFY(v->findChild<QTimer *>(QStringLiteral("timeSlide")));
    QVERIFY(m_desk->boxes.isEmpty());
}

void TestFrmView::openingCentredOnOwner()
{
    // The viewer opens centred on the browser window that owns it.
    makeList({"a.png"});
    QWidget owner;
    owner.setGeometry(60, 50, 700, 520);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner, kDeadlineMs));
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"), &owner);
    const QPoint d = v->frameGeometry().center() - owner.frameGeometry().center();
    QVERIFY2(d.manhattanLength() <= 4,
             qPrintable(QStringLiteral("off by %1,%2").arg(d.x()).arg(d.y())));
    v->close();
}

void TestFrmView::formLoadThrowsForUndecodable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text with a picture name") << "garbage";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("truncated png") << "truncated";
    QTest::newRow("png header, then garbage") << "corrupt";
}

void TestFrmView::formLoadThrowsForUndecodable()
{
    // A picture that cannot be shown at opening goes to the caller as a PlatformError.
    QFETCH(QString, kind);
    const QString path = m_dir->path() + QStringLiteral("/bad.png");
    if (kind == QLatin1String("garbage"))
        writeGarbage(m_dir->path(), QStringLiteral("bad.png"));
    else if (kind == QLatin1String("empty"))
        fixtures::writeEmpty(path);
    else if (kind == QLatin1String("truncated"))
        fixtures::writeTruncated(path, QSize(300, 300), Qt::red, 60);
    else if (kind == QLatin1String("corrupt"))
        fixtures::writeCorrupt(path, QSize(300, 300), Qt::red);
    frmView v;
    QVERIFY_THROWS_EXCEPTION(PlatformError, v.Form_Load(path, m_dir->path(), kPattern));
    QVERIFY(m_desk->boxes.isEmpty());
}

void TestFrmView::minimumSize_data()
{
    QTest::addColumn<int>("width"); // asked for, pixels
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("widthSnaps");
    QTest::addColumn<bool>("heightSnaps");
    QTest::newRow("both too small") << 100 << 80 << true << true;
    QTest::newRow("too narrow") << 150 << m_minH + 100 << true << false;
    QTest::newRow("too short") << m_minW + 120 << 60 << false << true;
    QTest::newRow("big enough") << m_minW + 50 << m_minH + 40 << false << false;
}

void TestFrmView::minimumSize()
{
    // The window keeps at least a 1.8th of the screen in each dimension, correcting the width
    // first and then the height in the resize that correction causes.
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, widthSnaps);
    QFETCH(bool, heightSnaps);
    makeList({"a.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    const int tx = twipsPerPixelX();
    const int ty = twipsPerPixelY();
    // Opening from the design size already corrected both.
    QVERIFY(windowWidthTwips(v.get()) >= m_minW * tx);
    QVERIFY(windowHeightTwips(v.get()) >= m_minH * ty);

    v->resize(width, height);
    if (widthSnaps)
        QTRY_COMPARE_WITH_TIMEOUT(windowWidthTwips(v.get()), m_minW * tx, kDeadlineMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(v->width(), width, kDeadlineMs);
    if (heightSnaps)
        QTRY_COMPARE_WITH_TIMEOUT(windowHeightTwips(v.get()), m_minH * ty, kDeadlineMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(v->height(), height, kDeadlineMs);
    // The controls follow the corrected size.
    QCOMPARE(v->picBorder->Width(), v->width() - 118);
    QCOMPARE(v->picBorder->Height(), v->height() - 28);
}

void TestFrmView::minimizedLaysNothingOut()
{
    // A minimized window lays nothing out; restoring it lays out again.
    makeList({"a.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    const QSize before = v->picBorder->size();
    v->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(v->windowState() & Qt::WindowMinimized, kDeadlineMs);
    v->resize(v->width() + 80, v->height() + 60);
    QCOMPARE(v->picBorder->size(), before);
    v->showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(!(v->windowState() & Qt::WindowMinimized), kDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(v->picBorder->Width(), v->width() - 118, kDeadlineMs);
    QCOMPARE(v->picBorder->Height(), v->height() - 28);
}

void TestFrmView::layoutFollowsWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("minimum") << QSize(m_minW, m_minH);
    QTest::newRow("wide") << QSize(m_minW + 300, m_minH + 10);
    QTest::newRow("tall") << QSize(m_minW + 5, m_minH + 250);
}

void TestFrmView::layoutFollowsWindow()
{
    // Viewport, scroll bars and the button column follow the window's inner size.
    QFETCH(QSize, size);
    makeList({"a.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    v->resize(size.expandedTo(v->size()));
    QTRY_COMPARE_WITH_TIMEOUT(v->picBorder->Width(), v->width() - 118, kDeadlineMs);
    const int w = v->width();
    const int h = v->height();
    QCOMPARE(v->picBorder->geometry(), QRect(8, 8, w - 118, h - 28));
    QCOMPARE(v->picView->pos(), QPoint(0, 0));
    QCOMPARE(v->VS->geometry(), QRect(w - 118 + 8, 8, 17, h - 28));
    QCOMPARE(v->HS->geometry(), QRect(8, h - 28 + 8, w - 118, 17));
    QCOMPARE(v->fraView->geometry(), QRect(w - 118 + 30, 3, 81, 49));
    const QList<QPair<QPushButton *, int>> column = {
        {v->cmdWall, 56},   {v->cmdNegate, 80}, {v->cmdCopy, 110},  {v->cmdDelete, 135},
        {v->cmdSlide, 168}, {v->cmdOpen, 197},  {v->cmdClose, 222}, {v->cmdAbout, 256}};
    for (const auto &[b, top] : column)
        QCOMPARE(b->geometry(), QRect(w - 118 + 30, top, 81, 25));
    QCOMPARE(v->cmdPre->geometry(), QRect(8, 16, 33, 25));
    QCOMPARE(v->cmdNext->geometry(), QRect(40, 16, 33, 25));
    // The column ends 7 pixels from the inner right edge, the horizontal bar 3 above the bottom.
    QCOMPARE(w - v->cmdWall->geometry().right() - 1, 7);
    QCOMPARE(h - v->HS->geometry().bottom() - 1, 3);
}

void TestFrmView::scrollRanges_data()
{
    QTest::addColumn<int>("dw"); // picture size minus the viewport's outer size
    QTest::addColumn<int>("dh");
    QTest::addColumn<bool>("hsOn");
    QTest::addColumn<int>("hsMax");
    QTest::addColumn<bool>("vsOn");
    QTest::addColumn<int>("vsMax");

    QTest::newRow("smaller both ways") << -20 << -20 << false << 1 << false << 1;
    QTest::newRow("outer size equals the viewport") << -2 << -2 << false << 1 << false << 1;
    QTest::newRow("taller by 50") << -30 << 50 << false << 1 << true << 52;
    QTest::newRow("wider by 31") << 31 << -40 << true << 33 << false << 1;
    QTest::newRow("inner size equals the viewport") << 0 << 0 << true << 2 << true << 2;
    QTest::newRow("larger both ways") << 400 << 300 << true << 402 << true << 302;
    QTest::newRow("taller than 16 bits, clamped")
        << 8 - m_viewport.width() << 40000 << false << 1 << true << 32767;
}

void TestFrmView::scrollRanges()
{
    // The bars range over the picture's overhang plus 2 and sit at 1, so the picture lies one
    // pixel off the origin; a picture that fits disables its bar and leaves the range alone.
    QFETCH(int, dw);
    QFETCH(int, dh);
    QFETCH(bool, hsOn);
    QFETCH(int, hsMax);
    QFETCH(bool, vsOn);
    QFETCH(int, vsMax);
    const QSize size(m_viewport.width() + dw, m_viewport.height() + dh);
    writePicture(m_dir->path(), QStringLiteral("p.png"), size, Qt::darkRed);
    auto v = openViewer(m_dir->path(), QStringLiteral("p.png"));
    QCOMPARE(v->picBorder->size(), m_viewport);
    QCOMPARE(v->picView->ScaleWidth(), size.width());
    QCOMPARE(v->picView->ScaleHeight(), size.height());

    QCOMPARE(v->HS->isEnabled(), hsOn);
    QCOMPARE(v->VS->isEnabled(), vsOn);
    QCOMPARE(v->HS->minimum(), 0);
    QCOMPARE(v->VS->minimum(), 0);
    // A bar that is not needed keeps whatever range it had.
    if (hsOn)
        QCOMPARE(v->HS->maximum(), hsMax);
    if (vsOn)
        QCOMPARE(v->VS->maximum(), vsMax);
    if (hsOn)
        QCOMPARE(v->HS->value(), 1);
    if (vsOn)
        QCOMPARE(v->VS->value(), 1);
    QCOMPARE(v->picView->pos(), QPoint(hsOn ? -1 : 0, vsOn ? -1 : 0));
    QCOMPARE(v->HS->pageStep(), 200);
    QCOMPARE(v->VS->pageStep(), 200);
    QCOMPARE(v->HS->singleStep(), 1);
    QCOMPARE(v->VS->singleStep(), 1);
}

void TestFrmView::scrollBarsMovePicture()
{
    // Changing or dragging a bar moves the picture to minus the bar's value; a new layout puts
    // the picture back at the origin and the bars at 1.
    writePicture(m_dir->path(), QStringLiteral("p.png"), m_viewport + QSize(500, 600),
                 Qt::darkGreen);
    auto v = openViewer(m_dir->path(), QStringLiteral("p.png"));
    v->VS->setValue(37);
    QCOMPARE(v->picView->pos(), QPoint(-1, -37));
    v->HS->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(v->HS->value(), 201);
    QCOMPARE(v->picView->pos(), QPoint(-201, -37));
    v->HS->setSliderDown(true);
    v->HS->setSliderPosition(120);
    QCOMPARE(v->picView->Left(), -120);
    v->HS->setSliderDown(false);
    v->VS->setValue(v->VS->maximum());
    QCOMPARE(v->picView->Top(), -602);

    v->resize(v->width() + 40, v->height() + 30);
    QTRY_COMPARE_WITH_TIMEOUT(v->picBorder->Width(), v->width() - 118, kDeadlineMs);
    QCOMPARE(v->HS->value(), 1);
    QCOMPARE(v->VS->value(), 1);
    QCOMPARE(v->picView->pos(), QPoint(-1, -1));
    QCOMPARE(v->VS->maximum(), v->picView->ScaleHeight() - v->picBorder->Height() + 2);
}

void TestFrmView::wheelScrollsThroughTheBars_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("angle"); // of one turn
    QTest::addColumn<bool>("sideways"); // the horizontal bar moves
    QTest::newRow("down over the picture") << "picView" << 0 << QPoint(0, -120) << false;
    QTest::newRow("down over the viewport") << "picBorder" << 0 << QPoint(0, -120) << false;
    QTest::newRow("Shift, down over the picture")
        << "picView" << int(Qt::ShiftModifier) << QPoint(0, -120) << true;
    QTest::newRow("Shift, turned sideways by the desktop")
        << "picView" << int(Qt::ShiftModifier) << QPoint(-120, 0) << true;
    QTest::newRow("a sideways wheel") << "picView" << 0 << QPoint(-120, 0) << true;
}

void TestFrmView::wheelScrollsThroughTheBars()
{
    // The wheel over the picture scrolls the vertical bar, with Shift the horizontal one, by
    // the desktop's wheel lines of 20 pixels a notch; the picture follows the bar's value and a
    // turn back returns, and the bar stops at its ends.
    QFETCH(QString, over);
    QFETCH(int, modifiers);
    QFETCH(QPoint, angle);
    QFETCH(bool, sideways);
    writePicture(m_dir->path(), QStringLiteral("p.png"), m_viewport + QSize(500, 600),
                 Qt::darkGreen);
    auto v = openViewer(m_dir->path(), QStringLiteral("p.png"));
    QWidget *target = over == QLatin1String("picView") ? static_cast<QWidget *>(v->picView)
                                                       : static_cast<QWidget *>(v->picBorder);
    QScrollBar *moved = sideways ? v->HS : v->VS;
    QScrollBar *still = sideways ? v->VS : v->HS;
    auto turn = [&](QPoint delta) {
        QWheelEvent e(QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), QPoint(), delta,
                      Qt::NoButton, Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    const int notch = QApplication::wheelScrollLines() * 20;
    QCOMPARE(moved->value(), 1);
    turn(angle);
    turn(angle);
    QCOMPARE(moved->value(), 1 + 2 * notch);
    QCOMPARE(still->value(), 1);
    QCOMPARE(v->picView->pos(), sideways ? QPoint(-1 - 2 * notch, -1) : QPoint(-1, -1 - 2 * notch));
    turn(-angle);
    QCOMPARE(moved->value(), 1 + notch);
    QCOMPARE(v->picView->pos(), sideways ? QPoint(-1 - notch, -1) : QPoint(-1, -1 - notch));
    for (int i = 0; i < 40; ++i)
        turn(angle);
    QCOMPARE(moved->value(), moved->maximum());
    for (int i = 0; i < 80; ++i)
        turn(-angle);
    QCOMPARE(moved->value(), 0);
    QCOMPARE(v->picView->pos(), QPoint(sideways ? 0 : -1, sideways ? -1 : 0));
}

void TestFrmView::navigation_data()
{
    QTest::addColumn<QStringList>("files"); // in list order; "!" marks a file that won't decode
    QTest::addColumn<QString>("openOn");
    // Each step: the action (< or > clicks the button, which does nothing while it is disabled;
    // p or n runs the step directly, as the slide show does), then fileIndex, viewFile, the
    // picture shown, << and >> enabled, slideBack, and what came of it (- a load and no box, .
    // nothing at all, F the first file box, L the last file box).
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("one entry") << QStringList {"a.png"} << "a.png"
                               << QStringList {"< 1 a a 00 0 F", "> 1 a a 00 0 .", "n 1 a a 00 1 L",
                                               "p 1 a a 00 0 F"};
    QTest::newRow("two entries") << QStringList {"a.png", "b.png"} << "a.png"
                                 << QStringList {"< 1 b b 11 0 -", "< 1 b b 01 0 F",
                                                 "> 1 b b 00 1 L", "< 1 b b 00 1 .",
                                                 "p 1 b b 00 0 F"};
    QTest::newRow(">> disabled at opening")
        << QStringList {"a.png", "b.png"} << "b.png"
        << QStringList {"> 2 b b 10 0 .", "n 2 b b 10 1 L", "< 1 b b 11 1 -", "> 1 b b 10 1 L"};
    QTest::newRow("several, opened in the middle")
        << QStringList {"a.png", "b.png", "c.png", "d.png"} << "b.png"
        << QStringList {"< 3 d d 11 0 -", "< 2 c c 11 0 -", "< 1 b b 11 0 -", "< 1 b b 01 0 F",
                        "> 2 c c 11 0 -", "> 3 d d 11 0 -", "> 3 d d 10 1 L", "< 2 c c 11 1 -"};
    QTest::newRow("entry 0 is never stepped onto")
        << QStringList {"a.png", "b.png", "c.png"} << "a.png"
        << QStringList {"< 2 c c 11 0 -", "< 1 b b 11 0 -", "< 1 b b 01 0 F", "< 1 b b 01 0 .",
                        "p 1 b b 01 0 F"};
    QTest::newRow("undecodable entry shows the unreadable picture")
        << QStringList {"a.png", "b.png", "!c.png", "d.png"} << "a.png"
        << QStringList {"< 3 d d 11 0 -", "< 2 c ! 11 0 -", "< 1 b b 11 0 -", "> 2 c ! 11 0 -",
                        "> 3 d d 11 0 -"};
}

void TestFrmView::navigation()
{
    // << and >> step one entry, never onto entry 0, with their end-of-list boxes shown before
    // the index and direction are updated; a file that won't decode moves the index silently
    // and shows the unreadable picture ("!" in the picture column), never the previous one.
    QFETCH(QStringList, files);
    QFETCH(QString, openOn);
    QFETCH(QStringList, steps);
    makeList(files);
    auto v = openViewer(m_dir->path(), openOn);
    const int count = int(files.size());
    QCOMPARE(v->fileIndex, count);

    int indexAtBox = -100;
    bool directionAtBox = false;
    m_desk->onBox = [&](const ScriptedDesktop::Box &) {
        indexAtBox = v->fileIndex;
        directionAtBox = v->slideBack;
    };
    bool loadedAny = false;
    for (const QString &step : steps) {
        const QStringList f = step.split(QLatin1Char(' '));
        QCOMPARE(f.size(), 7);
        const qsizetype boxesBefore = m_desk->boxes.size();
        const bool backBefore = v->slideBack;
        if (f[0] == QLatin1String("p"))
            v->previousStep();
        else if (f[0] == QLatin1String("n"))
            v->nextStep();
        else
            QTest::mouseClick(f[0] == QLatin1String("<") ? v->cmdPre : v->cmdNext, Qt::LeftButton);
        const QString view = m_dir->path() + QLatin1Char('/') + f[2] + QStringLiteral(".png");
        QCOMPARE(v->fileIndex, f[1].toInt());
        QCOMPARE(v->viewFile, view);
        if (f[3] == QLatin1String("!"))
            QCOMPARE(v->picView->picture().image(), unreadablePicture().image());
        else
            QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(f[3]));
        QCOMPARE(v->cmdPre->isEnabled(), f[4].at(0) == u'1');
        QCOMPARE(v->cmdNext->isEnabled(), f[4].at(1) == u'1');
        QCOMPARE(v->slideBack, f[5] == QLatin1String("1"));
        if (f[6] == QLatin1String("-") || f[6] == QLatin1String(".")) {
            QCOMPARE(m_desk->boxes.size(), boxesBefore);
            loadedAny = loadedAny || f[6] == QLatin1String("-");
        } else {
            QCOMPARE(m_desk->boxes.size(), boxesBefore + 1);
            const auto &box = m_desk->boxes.last();
            const bool first = f[6] == QLatin1String("F");
            QCOMPARE(box.text,
                     first ? QStringLiteral("First image file detected...")
                           : QStringLiteral("Last image file detected..."));
            QCOMPARE(box.title, first ? QStringLiteral("First file") : QStringLiteral("Last file"));
            QCOMPARE(box.icon, MsgIcon::Information);
            QCOMPARE(box.buttons, MsgButtons::Ok);
            QCOMPARE(indexAtBox, first ? f[1].toInt() - 1 : f[1].toInt() + 1);
            QCOMPARE(directionAtBox, backBefore);
        }
        QCOMPARE(v->picView->toolTipText(), loadedAny ? view : QString());
    }
    m_desk->onBox = nullptr;
}

void TestFrmView::stepOntoUnreadable()
{
    // A step onto a file that does not decode shows the unreadable picture at its own size with
    // the bars set for it, so the picture on screen is always the file the commands act on:
    // Wallpaper and Negate refuse it, Delete deletes that file.
    const QString big =
        writePicture(m_dir->path(), QStringLiteral("a.png"), m_viewport + QSize(80, 90), Qt::red);
    const QString broken = writeGarbage(m_dir->path(), QStringLiteral("b.png"));
    writePicture(m_dir->path(), QStringLiteral("c.png"), m_viewport + QSize(80, 90), Qt::green);
    auto v = openViewer(m_dir->path(), QStringLiteral("c.png"));
    QVERIFY(v->HS->isEnabled() && v->VS->isEnabled());
    QTest::mouseClick(v->cmdPre, Qt::LeftButton); // c.png again, through the list
    QTest::mouseClick(v->cmdPre, Qt::LeftButton); // b.png
    QCOMPARE(v->viewFile, broken);

    const QImage placeholder = unreadablePicture().image();
    QCOMPARE(placeholder.size(), QSize(66, 66));
    QCOMPARE(v->picView->picture().image(), placeholder);
    QCOMPARE(v->picView->ScaleWidth(), 66);
    QCOMPARE(v->picView->ScaleHeight(), 66);
    QCOMPARE(v->picView->pos(), QPoint(0, 0));
    QCOMPARE(v->picView->canvas().pixelColor(33, 20), placeholder.pixelColor(33, 20));
    QVERIFY(!v->HS->isEnabled());
    QVERIFY(!v->VS->isEnabled());
    QCOMPARE(v->picView->toolTipText(), broken);
    QCOMPARE(v->picView->accessibleName(), QStringLiteral("Picture (cannot be read)"));
    QVERIFY(m_desk->boxes.isEmpty()); // silently

    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldHome); });
    QTest::mouseClick(v->cmdWall, Qt::LeftButton);
    QCOMPARE(m_desk->boxes.size(), 1);
    QCOMPARE(m_desk->boxes.last().text, QStringLiteral("Error! Can't create wallpaper!"));
    QVERIFY(m_desk->wallpapers.isEmpty());
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/backgrounds/TavrinWallpaper.bmp")));

    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QCOMPARE(m_desk->boxes.size(), 2);
    QCOMPARE(m_desk->boxes.last().text, QStringLiteral("Error! This image file can't negate!"));
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Negate"));

    // The next readable picture is shown as itself again.
    QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    QCOMPARE(m_desk->boxes.size(), 3); // "First image file detected...": a.png is entry 0
    QTest::mouseClick(v->cmdNext, Qt::LeftButton); // c.png
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), QColor(Qt::green));
    QCOMPARE(v->picView->accessibleName(), QStringLiteral("Picture"));
    QVERIFY(v->HS->isEnabled() && v->VS->isEnabled());
    QTest::mouseClick(v->cmdPre, Qt::LeftButton); // b.png, the broken one, shown as such

    m_desk->answers.enqueue(MsgAnswer::Yes);
    QTest::mouseClick(v->cmdDelete, Qt::LeftButton);
    QVERIFY(v->deleted);
    QVERIFY(!QFile::exists(broken));
    QVERIFY(QFile::exists(big));
}

void TestFrmView::decodeAheadFollowsDirection()
{
    // The entry the next step in the current direction will show is decoded ahead, never
    // entry 0 or one past either end, and a turn drops the one the user moved away from.
    const QStringList paths = makeList({"a.png", "b.png", "c.png", "d.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    const QList<QPair<QString, int>> steps = {
        // action, then the entry decoded ahead (-1 none)
        {"open", 3}, {"<", 2},  {"<", 1}, {"<", -1}, {"<", 2},
        {">", 3},    {">", -1}, {">", 2}, {"<", 1},  {"O", 2},
    };
    for (const auto &[action, ahead] : steps) {
        if (action == QLatin1String("<"))
            QTest::mouseClick(v->cmdPre, Qt::LeftButton);
        else if (action == QLatin1String(">"))
            QTest::mouseClick(v->cmdNext, Qt::LeftButton);
        else if (action == QLatin1String("O")) {
            m_desk->openFiles.enqueue(paths[0]);
            QTest::mouseClick(v->cmdOpen, Qt::LeftButton);
            QCOMPARE(v->fileIndex, 4);
            // One past the end again: << comes next, onto the last entry.
            QCOMPARE(v->decodingAheadForTests(), paths[3]);
            continue;
        }
        QCOMPARE(v->decodingAheadForTests(), ahead < 0 ? QString() : paths[ahead]);
    }
    QTest::mouseClick(v->cmdClose, Qt::LeftButton);
    QVERIFY(v->decodingAheadForTests().isEmpty());
}

void TestFrmView::decodeAheadNotUsedWhenFileChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rewritten with other pixels") << "rewritten";
    QTest::newRow("replaced by one that won't decode") << "garbage";
    QTest::newRow("deleted") << "deleted";
}

void TestFrmView::decodeAheadNotUsedWhenFileChanged()
{
    // A picture decoded ahead is shown only while its file is unchanged; otherwise the step
    // reads the file as it is now, and a failure is as silent as ever, showing the unreadable
    // picture rather than the one decoded ahead.
    QFETCH(QString, change);
    const QStringList paths = makeList({"a.png", "b.png", "c.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QCOMPARE(v->decodingAheadForTests(), paths[2]);
    QTRY_VERIFY_WITH_TIMEOUT(v->decodedAheadForTests(), kDeadlineMs);
    QVERIFY(QFile::remove(paths[2]));
    if (change == QLatin1String("rewritten"))
        writePicture(m_dir->path(), QStringLiteral("c.png"), QSize(61, 17), QColor(1, 2, 3));
    else if (change == QLatin1String("garbage"))
        writeGarbage(m_dir->path(), QStringLiteral("c.png"));

    QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    QCOMPARE(v->fileIndex, 2);
    QCOMPARE(v->viewFile, paths[2]);
    QVERIFY(m_desk->boxes.isEmpty());
    if (change == QLatin1String("rewritten")) {
        QCOMPARE(v->picView->picture().size(), QSize(61, 17));
        QCOMPARE(v->picView->picture().image().pixelColor(0, 0), QColor(1, 2, 3));
    } else {
        QCOMPARE(v->picView->picture().image(), unreadablePicture().image());
    }
}

void TestFrmView::slideShowCycle()
{
    // The show disables the file commands, steps backwards first, turns at each end with its
    // box, and stopping gives the commands back; restarting goes backwards from where the
    // position stands, hand steps included.
    makeList({"a.png", "b.png", "c.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    v->setSlideIntervalForTests(15);

    QStringList seen; // after each tick: index, file shown, boxes so far
    connect(v->timeSlide, &QTimer::timeout, v.get(), [&] {
        seen << QStringLiteral("%1 %2 %3")
                    .arg(v->fileIndex)
                    .arg(QFileInfo(v->viewFile).baseName())
                    .arg(m_desk->boxes.size());
        // The show frozen at its sixth tick, however many more a slow wait would let by; its
        // button still says "Stop".
        if (seen.size() == 6)
            v->timeSlide->stop();
    });

    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QCOMPARE(v->cmdSlide->text(), QStringLiteral("Stop"));
    QVERIFY(v->timeSlide->isActive());
    QVERIFY(v->slideBack);
    for (QPushButton *b : {v->cmdOpen, v->cmdWall, v->cmdDelete, v->cmdNegate, v->cmdCopy})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    for (QPushButton *b : {v->cmdPre, v->cmdClose, v->cmdAbout, v->cmdSlide})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 6, 10000);
    QVERIFY(!v->timeSlide->isActive());
    const QStringList expected = {"2 c 0", "1 b 0", "1 b 1", "2 c 1", "2 c 2", "1 b 2"};
    QCOMPARE(seen.mid(0, 6), expected);
    QCOMPARE(m_desk->boxes[0].title, QStringLiteral("First file"));
    QCOMPARE(m_desk->boxes[1].title, QStringLiteral("Last file"));

    // Stopping sets the direction backwards too, even right after a forward turn.
    while (v->slideBack && m_desk->boxes.size() < 20)
        QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    QVERIFY(!v->slideBack);
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QCOMPARE(v->cmdSlide->text(), QStringLiteral("Slide show"));
    QVERIFY(!v->timeSlide->isActive());
    QVERIFY(v->slideBack);
    for (QPushButton *b : {v->cmdOpen, v->cmdWall, v->cmdDelete, v->cmdNegate, v->cmdCopy})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

    // Restarted and stepped forward by hand, the next tick goes backwards from there.
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    v->timeSlide->stop();
    QVERIFY(v->slideBack);
    QCOMPARE(v->fileIndex, 1);
    QTest::mouseClick(v->cmdNext, Qt::LeftButton);
    QCOMPARE(v->fileIndex, 2);
    const qsizetype boxes = m_desk->boxes.size();
    seen.clear();
    v->timeSlide->start();
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
    QCOMPARE(seen.first(), QStringLiteral("1 b %1").arg(boxes));
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QVERIFY(!v->timeSlide->isActive());
}

void TestFrmView::slideShowSkipsTicksWhileBoxOpen()
{
    // While an end-of-list box waits, the show's ticks pile up no second box and do not move
    // the index.
    makeList({"a.png", "b.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    v->setSlideIntervalForTests(600000);
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QTest::mouseClick(v->cmdPre, Qt::LeftButton); // entry 1, by hand
    QCOMPARE(v->fileIndex, 1);

    int depth = 0;
    int maxDepth = 0;
    qsizetype ticks = 0;
    int indexBefore = -100;
    int indexAfter = -100;
    m_desk->onBox = [&](const ScriptedDesktop::Box &) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (depth == 1 && ticks == 0) {
            indexBefore = v->fileIndex;
            v->setSlideIntervalForTests(10);
            QSignalSpy spy(v->timeSlide, &QTimer::timeout);
            while (spy.size() < 3 && spy.wait(5000)) { }
            ticks = spy.size();
            indexAfter = v->fileIndex;
            v->setSlideIntervalForTests(600000);
        }
        --depth;
    };
    QTest::mouseClick(v->cmdPre, Qt::LeftButton); // the "first file" box, by hand
    m_desk->onBox = nullptr;
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QCOMPARE(ticks, 3);
    QCOMPARE(maxDepth, 1);
    QCOMPARE(m_desk->boxes.size(), 1);
    QCOMPARE(indexBefore, 0);
    QCOMPARE(indexAfter, 0);
    QCOMPARE(v->fileIndex, 1);
    QVERIFY(!v->cmdPre->isEnabled());
}

void TestFrmView::slideShowInNegativeView()
{
    // A show started in the negative view leaves Negate's caption and loads other pictures;
    // afterwards Negate shows the picture of the file now shown, not the one negated before.
    makeList({"a.png", "b.png", "c.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    v->setSlideIntervalForTests(10);
    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Original color"));
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QVERIFY(!v->cmdNegate->isEnabled());
    // Stopped right after the first tick: polling for the index could miss it on a slow
    // machine, where the quick ticks walk on and bounce back from the end of the list.
    QSignalSpy ticks(v->timeSlide, &QTimer::timeout);
    QVERIFY(ticks.wait(10000));
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QCOMPARE(v->fileIndex, 2);
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Original color"));
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(QStringLiteral("c")));
    QVERIFY(v->cmdNext->isEnabled());
    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Negate"));
    QCOMPARE(v->viewFile, m_dir->path() + QStringLiteral("/c.png"));
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(QStringLiteral("c")));
    QCOMPARE(v->picView->canvas().pixelColor(3, 3), colourOf(QStringLiteral("c")));
}

void TestFrmView::escClosesDuringSlideShow_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("on the slide show button") << "cmdSlide";
    QTest::newRow("on <<") << "cmdPre";
    QTest::newRow("on << held down with Space") << "cmdPre held";
    QTest::newRow("on the vertical bar") << "VS";
    QTest::newRow("on the window") << "";
}

void TestFrmView::escClosesDuringSlideShow()
{
    // Esc closes the window whichever control has the focus, and the show's timer stops.
    QFETCH(QString, focus);
    writePicture(m_dir->path(), QStringLiteral("tall.png"), m_viewport + QSize(-20, 90), Qt::blue);
    makeList({"a.png", "b.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("tall.png"));
    v->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(v.get(), kDeadlineMs));
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QVERIFY(v->timeSlide->isActive());
    QWidget *target = v.get();
    const bool held = focus.endsWith(QLatin1String(" held"));
    if (held)
        focus.chop(5);
    if (!focus.isEmpty()) {
        target = v->findChild<QWidget *>(focus);
        QVERIFY(target && target->isEnabled());
        target->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), target, kDeadlineMs);
    }
    if (held) {
        // A button held down takes Esc for itself; the window sees the key first.
        QTest::keyPress(target, Qt::Key_Space);
        QVERIFY(static_cast<QPushButton *>(target)->isDown());
    }
    QSignalSpy finished(v.get(), &QDialog::finished);
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!v->isVisible());
    QCOMPARE(finished.size(), 1);
    QVERIFY(!v->timeSlide->isActive());
    QVERIFY(v->picView->picture().isNull());
    QVERIFY(v->imgOrigin->picture().isNull());
    QVERIFY(v->picNegate->picture().isNull());
    QVERIFY(!v->deleted);
}

void TestFrmView::closeBoxRunsTerminate()
{
    // The title bar's close box and &Exit both run the closing steps.
    makeList({"a.png", "b.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QTest::mouseClick(v->cmdSlide, Qt::LeftButton);
    QVERIFY(v->close());
    QVERIFY(!v->isVisible());
    QVERIFY(!v->timeSlide->isActive());
    QVERIFY(v->picView->picture().isNull());

    auto w = openViewer(m_dir->path(), QStringLiteral("b.png"));
    QSignalSpy finished(w.get(), &QDialog::finished);
    QTest::mouseClick(w->cmdClose, Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QCOMPARE(finished.size(), 1);
    QVERIFY(w->picView->picture().isNull());
}

void TestFrmView::keyboard()
{
    // Mnemonics reach their commands, Enter presses Slide show when no button has the focus,
    // and Tab walks down the button column to the scroll bar.
    writePicture(m_dir->path(), QStringLiteral("tall.png"), m_viewport + QSize(-20, 90), Qt::blue);
    makeList({"a.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("tall.png"));
    v->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(v.get(), kDeadlineMs));

    QTest::keyClick(v.get(), Qt::Key_N, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(v->cmdNegate->text(), QStringLiteral("&Original color"), kDeadlineMs);
    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Negate"));
    QTest::keyClick(v.get(), Qt::Key_O, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(m_desk->openTitles.size(), 1, kDeadlineMs);

    v->VS->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), v->VS, kDeadlineMs);
    QTest::keyClick(v->VS, Qt::Key_Return);
    QCOMPARE(v->cmdSlide->text(), QStringLiteral("Stop"));
    QTest::keyClick(v->VS, Qt::Key_Return);
    QCOMPARE(v->cmdSlide->text(), QStringLiteral("Slide show"));

    v->cmdPre->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), v->cmdPre, kDeadlineMs);
    const QList<QWidget *> order = {v->cmdNext,   v->cmdWall,  v->cmdNegate, v->cmdCopy,
                                    v->cmdDelete, v->cmdSlide, v->cmdOpen,   v->cmdClose,
                                    v->cmdAbout,  v->VS};
    for (QWidget *expected : order) {
        if (!expected->isEnabled())
            continue;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    v->close();
}

void TestFrmView::enterPressesTheDefaultButton_data()
{
    // moves: what the person does before pressing Enter, in order: "tab" and "backtab" (keys on
    // the focused control), "click<" (a click on <<), "altN" (the mnemonic of &Negate, which
    // turns the view negative). The fourth click on << reaches the list's first entry, which
    // disables <<, so the focus passes on.
    // taker: the button that then shows itself as the default and takes Enter.
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<QString>("taker");
    QTest::newRow("the focus as the window opened, on <<") << QStringList() << "cmdSlide";
    QTest::newRow("tabbed on and back to <<") << QStringList {"tab", "backtab"} << "cmdPre";
    QTest::newRow("tabbed back to the scroll bar") << QStringList {"backtab"} << "cmdSlide";
    QTest::newRow("tabbed to <<, then on to the scroll bar")
        << QStringList {"tab", "backtab", "backtab"} << "cmdSlide";
    QTest::newRow("clicked <<") << QStringList {"click<"} << "cmdPre";
    QTest::newRow("clicked << until it was disabled")
        << QStringList {"click<", "click<", "click<", "click<"} << "cmdSlide";
    // A mnemonic presses its button and leaves the focus where it was.
    QTest::newRow("the mnemonic of Negate") << QStringList {"altN"} << "cmdSlide";
    QTest::newRow("tabbed on to Negate") << QStringList {"tab", "tab"} << "cmdNegate";
}

void TestFrmView::enterPressesTheDefaultButton()
{
    // Enter presses Slide show wherever the focus is, also on the button the window gave the
    // focus to at opening; a push button the person moved the focus to (Tab, a click) takes
    // Enter instead, and shows itself as the default, until the focus moves on.
    QFETCH(QStringList, moves);
    QFETCH(QString, taker);
    makeList({"a.png", "b.png", "c.png"});
    writePicture(m_dir->path(), QStringLiteral("tall.png"), m_viewport + QSize(-20, 90), Qt::blue);
    auto v = openViewer(m_dir->path(), QStringLiteral("tall.png"));
    v->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(v.get(), kDeadlineMs));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), v->cmdPre, kDeadlineMs);
    QVERIFY(v->VS->isEnabled());

    for (const QString &move : std::as_const(moves)) {
        if (move == QLatin1String("tab"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        else if (move == QLatin1String("backtab"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        else if (move == QLatin1String("click<"))
            QTest::mouseClick(v->cmdPre, Qt::LeftButton);
        else if (move == QLatin1String("altN")) {
            QTest::keyClick(v.get(), Qt::Key_N, Qt::AltModifier);
            QTRY_COMPARE_WITH_TIMEOUT(v->cmdNegate->text(), QStringLiteral("&Original color"),
                                      kDeadlineMs);
        } else
            QFAIL(qPrintable(move));
    }
    const auto buttons = v->findChildren<QPushButton *>();
    QStringList defaults;
    for (const QPushButton *b : buttons) {
        if (b->isDefault())
            defaults << b->objectName();
    }
    QCOMPARE(defaults, QStringList {taker});

    // What each button's press changes: the slide show's caption, the list position, the view.
    const int index = v->fileIndex;
    const QString negate = v->cmdNegate->text();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(v->cmdSlide->text(),
             taker == QLatin1String("cmdSlide") ? QStringLiteral("Stop")
                                                : QStringLiteral("Slide show"));
    QCOMPARE(v->fileIndex, taker == QLatin1String("cmdPre") ? index - 1 : index);
    QCOMPARE(v->cmdNegate->text() != negate, taker == QLatin1String("cmdNegate"));
    // Enter on the keypad is Enter too.
    if (taker == QLatin1String("cmdSlide")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(v->cmdSlide->text(), QStringLiteral("Slide show"));
    }
    v->close();
}

void TestFrmView::openCancelled()
{
    // A cancelled open dialog keeps picture, list and index, but leaves no file to act on.
    makeList({"a.png", "b.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    QCOMPARE(v->fileIndex, 1);
    QTest::mouseClick(v->cmdOpen, Qt::LeftButton);

    QCOMPARE(m_desk->openTitles, QStringList {QStringLiteral("Browse Picture File(s)")});
    QCOMPARE(m_desk->openFilters.size(), 1);
    const QList<FileFilter> &filters = m_desk->openFilters.first();
    const QStringList expected = {"Cursor ", "*.CUR",  " Icon ", "*.ICO",  " Bitmap ", "*.BMP",
                                  " JFIF ",  "*.JFIF", " JPEG ", "*.JPEG", " JPG ",    "*.JPG",
                                  " GIF ",   "*.GIF",  " PCX ",  "*.PCX",  " PNG ",    "*.PNG",
                                  " TGA ",   "*.TGA ", " WMF ",  "*.WMF"};
    QCOMPARE(filters.size(), 11);
    for (qsizetype i = 0; i < filters.size(); ++i) {
        QCOMPARE(filters[i].description, expected[2 * i]);
        QCOMPARE(filters[i].pattern, expected[2 * i + 1]);
    }

    QVERIFY(v->viewFile.isEmpty());
    QCOMPARE(v->fileIndex, 1);
    QCOMPARE(v->fileThumb->Path(), m_dir->path());
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(QStringLiteral("b")));
    QVERIFY(m_desk->boxes.isEmpty());
}

void TestFrmView::openAnotherFolder()
{
    // A file chosen in another folder is shown, the list moves to that folder with the
    // browser's pattern, the index is one past the end, and a negative view ends.
    makeList({"a.png", "b.png"});
    QTemporaryDir other;
    for (const QString n : {"x.png", "y.png", "z.png"})
        writePicture(other.path(), n, QSize(50, 20), colourOf(n));
    writeGarbage(other.path(), QStringLiteral("notes.txt"));
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QTest::mouseClick(v->cmdNegate, Qt::LeftButton); // disables << and >>
    v->picView->setToolTipText(QStringLiteral("kept"));

    const QString chosen = other.path() + QStringLiteral("/y.png");
    m_desk->openFiles.enqueue(chosen);
    QTest::mouseClick(v->cmdOpen, Qt::LeftButton);
    QVERIFY(m_desk->boxes.isEmpty());
    QCOMPARE(v->viewFile, chosen);
    QCOMPARE(v->fileThumb->Path(), other.path());
    QCOMPARE(v->fileThumb->Pattern(), kPattern);
    QCOMPARE(v->fileThumb->ListCount(), 3);
    QCOMPARE(v->fileIndex, 3);
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(QStringLiteral("y")));
    QCOMPARE(v->picView->canvas().pixelColor(2, 2), colourOf(QStringLiteral("y")));
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Negate"));
    QVERIFY(v->imgOrigin->picture().isNull());
    QVERIFY(!v->cmdNext->isEnabled());
    QVERIFY(!v->cmdPre->isEnabled()); // as the negative view left it
    for (QPushButton *b : {v->cmdWall, v->cmdNegate, v->cmdDelete, v->cmdCopy})
        QVERIFY(b->isEnabled());
    QCOMPARE(v->picView->toolTipText(), QStringLiteral("kept"));

    // The first << shows the last file of the new folder.
    v->previousStep();
    QCOMPARE(v->viewFile, other.path() + QStringLiteral("/z.png"));
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(QStringLiteral("z")));
}

void TestFrmView::openStartsWhereThePictureIs_data()
{
    QTest::addColumn<QString>("shown"); // the file the viewer opens on
    QTest::newRow("a PNG") << "a.png";
    QTest::newRow("a JPG, any case") << "Photo.Jpg";
    QTest::newRow("a TGA (the pattern with a blank)") << "t.tga";
    QTest::newRow("a kind without a filter of its own") << "b.jpe";
    QTest::newRow("no extension") << "noext";
}

void TestFrmView::openStartsWhereThePictureIs()
{
    // The open dialog starts in the folder of the picture shown, whatever its kind, on the first
    // of the filters ("Cursor"), in their order; after a cancelled Open and after a step it
    // still follows the picture shown, and still starts on the first filter.
    QFETCH(QString, shown);
    const QString folder = m_dir->filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(folder));
    fixtures::writePicture(folder + QLatin1Char('/') + shown, QSize(20, 10), Qt::red,
                           QStringLiteral("png"));
    writePicture(folder, QStringLiteral("y.png"), QSize(20, 10), Qt::green);
    writePicture(folder, QStringLiteral("z.png"), QSize(20, 10), Qt::blue);
    auto v = openViewer(folder, shown);

    QTest::mouseClick(v->cmdOpen, Qt::LeftButton); // cancelled
    QTest::mouseClick(v->cmdOpen, Qt::LeftButton);
    // Stepped onto z.png, the last entry: the same folder, the first filter again.
    QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    QCOMPARE(v->viewFile, folder + QStringLiteral("/z.png"));
    QTest::mouseClick(v->cmdOpen, Qt::LeftButton);

    QCOMPARE(m_desk->openFolders, (QStringList {folder, folder, folder}));
    QCOMPARE(m_desk->openSelected, (QList<int> {0, 0, 0}));
    const QList<FileFilter> filters = frmView::openFilters();
    for (const QList<FileFilter> &offered : std::as_const(m_desk->openFilters)) {
        QCOMPARE(offered.size(), filters.size());
        QCOMPARE(offered.first().description.trimmed(), QStringLiteral("Cursor"));
        QCOMPARE(offered.first().pattern, QStringLiteral("*.CUR"));
    }
}

void TestFrmView::openUndecodable()
{
    // A chosen file that is no picture is reported and changes nothing in the window.
    makeList({"a.png", "b.png"});
    QTemporaryDir other;
    const QString bad = writeGarbage(other.path(), QStringLiteral("fake.png"));
    writePicture(other.path(), QStringLiteral("x.png"), QSize(5, 5), Qt::red);
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    m_desk->openFiles.enqueue(bad);
    QTest::mouseClick(v->cmdOpen, Qt::LeftButton);

    QCOMPARE(m_desk->boxes.size(), 1);
    QCOMPARE(m_desk->boxes[0].text,
             QStringLiteral("This file can't be opened as a picture:\n") + bad);
    QCOMPARE(m_desk->boxes[0].title, QStringLiteral("Error!"));
    QCOMPARE(m_desk->boxes[0].icon, MsgIcon::Warning);
    QCOMPARE(v->viewFile, m_dir->path() + QStringLiteral("/a.png"));
    QCOMPARE(v->fileThumb->Path(), m_dir->path());
    QCOMPARE(v->fileIndex, 2);
    QCOMPARE(v->picView->picture().image().pixelColor(0, 0), colourOf(QStringLiteral("a")));
    QVERIFY(!v->cmdNext->isEnabled());
}

void TestFrmView::negative()
{
    // Negate paints the inverted picture over the whole box while the picture object stays
    // unaltered in imgOrigin; toggling back shows the real colours with << and >> enabled.
    const QImage pattern = patternImage(QSize(47, 33));
    fixtures::writeImage(m_dir->path() + QStringLiteral("/p.png"), pattern);
    makeList({"a.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("p.png"));
    const qint64 key = v->picView->picture().image().cacheKey();

    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QVERIFY(m_desk->boxes.isEmpty());
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Original color"));
    QVERIFY(!v->cmdPre->isEnabled());
    QVERIFY(!v->cmdNext->isEnabled());
    QCOMPARE(v->picNegate->Width(), v->picView->Width() + 1);
    QCOMPARE(v->picNegate->Height(), v->picView->Height() + 1);
    QCOMPARE(v->imgOrigin->picture().image().cacheKey(), key);
    QCOMPARE(v->picView->picture().image().cacheKey(), key);
    QCOMPARE(v->picView->picture().image().pixel(46, 32), pattern.pixel(46, 32));

    // Every pixel of the drawing, the last row and column included, is the inverted one.
    const QImage canvas = v->picView->canvas().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(canvas.size(), pattern.size());
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            if (canvas.pixel(x, y) != inverted(pattern.pixel(x, y)))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 not inverted").arg(x).arg(y)));
    // And that is what the window shows.
    const QImage shown = v->picView->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int border = (v->picView->Width() - v->picView->ScaleWidth()) / 2;
    for (const QPoint p :
         {QPoint(0, 0), QPoint(46, 0), QPoint(0, 32), QPoint(46, 32), QPoint(20, 17)})
        QCOMPARE(shown.pixel(p + QPoint(border, border)), inverted(pattern.pixel(p)));

    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Negate"));
    QVERIFY(v->cmdPre->isEnabled());
    QVERIFY(v->cmdNext->isEnabled()); // even though it was disabled at opening
    const QImage back = v->picView->canvas().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(0, 0), QPoint(46, 32), QPoint(13, 29)})
        QCOMPARE(back.pixel(p), pattern.pixel(p));
    QVERIFY(m_desk->boxes.isEmpty());
}

void TestFrmView::wallpaperInNegativeView()
{
    // Wallpaper saves the unaltered picture as a bitmap in the data home's backgrounds folder
    // (made when missing), sets it, reports it, and gives all eight buttons back.
    const QImage pattern = patternImage(QSize(31, 23));
    fixtures::writeImage(m_dir->path() + QStringLiteral("/p.png"), pattern);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldHome); });
    const QString target = home.path() + QStringLiteral("/data/backgrounds/TavrinWallpaper.bmp");
    QCOMPARE(frmView::wallpaperPath(), target);

    auto v = openViewer(m_dir->path(), QStringLiteral("p.png"));
    QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    QVERIFY(!v->cmdNext->isEnabled());

    QList<bool> enabledAtBox;
    bool fileAtBox = false;
    QStringList wallpapersAtBox;
    m_desk->onBox = [&](const ScriptedDesktop::Box &) {
        for (QPushButton *b : {v->cmdPre, v->cmdNext, v->cmdNegate, v->cmdCopy, v->cmdDelete,
                               v->cmdSlide, v->cmdOpen, v->cmdClose, v->cmdWall, v->cmdAbout})
            enabledAtBox << b->isEnabled();
        fileAtBox = QFile::exists(target);
        wallpapersAtBox = m_desk->wallpapers;
    };
    QTest::mouseClick(v->cmdWall, Qt::LeftButton);
    m_desk->onBox = nullptr;

    QCOMPARE(m_desk->boxes.size(), 1);
    QCOMPARE(m_desk->boxes[0].text, QStringLiteral("Wallpaper created!"));
    QCOMPARE(m_desk->boxes[0].title, QStringLiteral("Done!"));
    QCOMPARE(m_desk->boxes[0].icon, MsgIcon::Information);
    QCOMPARE(enabledAtBox,
             (QList<bool> {false, false, false, false, false, false, false, false, true, true}));
    QVERIFY(fileAtBox);
    QCOMPARE(wallpapersAtBox, QStringList {target});
    QCOMPARE(m_desk->wallpapers, QStringList {target});

    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(2), QByteArray("BM"));
    f.close();
    QImage saved(target, "BMP");
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), pattern.size());
    saved = saved.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            if (saved.pixel(x, y) != pattern.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
    // No temporary file is left beside it.
    QCOMPARE(QDir(home.path() + QStringLiteral("/data/backgrounds")).entryList(QDir::Files),
             QStringList {QStringLiteral("TavrinWallpaper.bmp")});

    for (QPushButton *b : {v->cmdPre, v->cmdNext, v->cmdNegate, v->cmdCopy, v->cmdDelete,
                           v->cmdSlide, v->cmdOpen, v->cmdClose, v->cmdWall, v->cmdAbout})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Original color"));
}

void TestFrmView::wallpaperFailure()
{
    // When the backgrounds folder cannot be made, Wallpaper reports it, sets nothing and gives
    // the buttons back.
    makeList({"a.png", "b.png"});
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldHome); });
    writeGarbage(home.path(), QStringLiteral("backgrounds"));

    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QTest::mouseClick(v->cmdWall, Qt::LeftButton);
    QCOMPARE(m_desk->boxes.size(), 1);
    QCOMPARE(m_desk->boxes[0].text, QStringLiteral("Error! Can't create wallpaper!"));
    QCOMPARE(m_desk->boxes[0].title, QStringLiteral("Error!"));
    QCOMPARE(m_desk->boxes[0].icon, MsgIcon::Information);
    QVERIFY(m_desk->wallpapers.isEmpty());
    QVERIFY(QFileInfo(home.path() + QStringLiteral("/backgrounds")).isFile());
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/backgrounds/TavrinWallpaper.bmp")));
    for (QPushButton *b : {v->cmdPre, v->cmdNext, v->cmdNegate, v->cmdCopy, v->cmdDelete,
                           v->cmdSlide, v->cmdOpen, v->cmdClose, v->cmdWall, v->cmdAbout})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
}

void TestFrmView::wallpaperClosedDuringYield()
{
    // Esc pressed while Wallpaper yields closes the window, and the command then saves and
    // reports nothing.
    makeList({"a.png"});
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldHome); });
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QCoreApplication::postEvent(v->cmdWall,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QTest::mouseClick(v->cmdWall, Qt::LeftButton);
    QVERIFY(!v->isVisible());
    QVERIFY(m_desk->boxes.isEmpty());
    QVERIFY(m_desk->wallpapers.isEmpty());
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/backgrounds/TavrinWallpaper.bmp")));
}

void TestFrmView::copy()
{
    // Copy hands the file shown to the shared copy, which asks for the folder.
    makeList({"a.png", "b.png"});
    QTemporaryDir target;
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QTest::mouseClick(v->cmdPre, Qt::LeftButton); // now b.png
    m_desk->folders.enqueue(target.path());
    QTest::mouseClick(v->cmdCopy, Qt::LeftButton);
    QCOMPARE(m_desk->folderTitles.size(), 1);
    QFile copied(target.path() + QStringLiteral("/b.png"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QFile source(m_dir->path() + QStringLiteral("/b.png"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), source.readAll());
    QVERIFY(v->isVisible());
    QVERIFY(!v->deleted);
}

void TestFrmView::copyShowsItsProgressInTheCaption()
{
    // A copy of a file over the progress size shows how far it got in the viewer's caption,
    // which gets its text back once the copy has ended.
    makeList({"a.png", "b.png"});
    // Larger than any picture is read, so the step onto it fails at once, and sparse, so the
    // copy is quick where the file system keeps holes.
    const QString big = m_dir->path() + QStringLiteral("/c.png");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("not a picture") > 0);
        QVERIFY(f.resize(qint64(600) << 20));
    }
    QTemporaryDir target;
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    QCOMPARE(v->viewFile, big);
    const QString caption = v->windowTitle();
    QStringList captions; // at each yield of the copy
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, this, [&] {
        const QCursor *c = QApplication::overrideCursor();
        if (c && c->shape() == Qt::WaitCursor)
            captions.append(v->windowTitle());
    });
    watch.start();
    m_desk->folders.enqueue(target.path());
    QTest::mouseClick(v->cmdCopy, Qt::LeftButton);
    watch.stop();
    QCOMPARE(m_desk->boxes.last().text, QStringLiteral("Copy successfully!"));
    QCOMPARE(QFileInfo(target.path() + QStringLiteral("/c.png")).size(), qint64(600) << 20);
    QVERIFY(!captions.isEmpty());
    QCOMPARE(captions.first(), caption + QStringLiteral(" - copying 0%"));
    QCOMPARE(captions.last(), caption + QStringLiteral(" - copying 100%"));
    QCOMPARE(v->windowTitle(), caption);
}

void TestFrmView::deleteFile_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("answered Yes") << true;
    QTest::newRow("answered No") << false;
}

void TestFrmView::deleteFile()
{
    // Delete asks through the shared delete, records whether the file went, and closes the
    // window either way.
    QFETCH(bool, yes);
    makeList({"a.png", "b.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("b.png"));
    const QString path = m_dir->path() + QStringLiteral("/b.png");
    m_desk->answers.enqueue(yes ? MsgAnswer::Yes : MsgAnswer::No);
    QSignalSpy finished(v.get(), &QDialog::finished);
    QTest::mouseClick(v->cmdDelete, Qt::LeftButton);
    QVERIFY(!m_desk->boxes.isEmpty());
    QCOMPARE(m_desk->boxes[0].buttons, MsgButtons::YesNo);
    QCOMPARE(QFile::exists(path), !yes);
    QCOMPARE(v->deleted, yes);
    QVERIFY(!v->isVisible());
    QCOMPARE(finished.size(), 1);
    QVERIFY(v->picView->picture().isNull());
    // The flag keeps its value after the window closed, until the next opening clears it.
    QCOMPARE(v->deleted, yes);
    v->Form_Load(m_dir->path() + QStringLiteral("/a.png"), m_dir->path(), kPattern);
    QVERIFY(!v->deleted);
}

void TestFrmView::deleteOnlyTheFileShown_data()
{
    QTest::addColumn<QStringList>("files"); // "!" marks a file that won't decode
    QTest::addColumn<QString>("openOn");
    QTest::addColumn<bool>("stepBack"); // one click of << before Delete
    QTest::addColumn<bool>("replace"); // another file put at viewFile before Delete
    QTest::addColumn<bool>("gone");
    QTest::newRow("the file shown")
        << QStringList {"a.png", "b.png", "c.png"} << "a.png" << true << false << true;
    QTest::newRow("replaced after it was shown")
        << QStringList {"a.png", "b.png"} << "b.png" << false << true << false;
    // The stand-in of a file that cannot be read is shown for it, so it is that file acted on.
    QTest::newRow("a step onto a file that does not decode")
        << QStringList {"a.png", "b.png", "!c.png"} << "a.png" << true << false << true;
    QTest::newRow("a file that does not decode, replaced after its stand-in was shown")
        << QStringList {"a.png", "b.png", "!c.png"} << "a.png" << true << true << false;
}

void TestFrmView::deleteOnlyTheFileShown()
{
    // Delete removes the file only when it is the one the picture shown was read from (or the
    // one whose cannot-be-read stand-in is shown): a file put in its place since is left where
    // it is, with the delete warning, and nothing is deleted.
    QFETCH(QStringList, files);
    QFETCH(QString, openOn);
    QFETCH(bool, stepBack);
    QFETCH(bool, replace);
    QFETCH(bool, gone);
    makeList(files);
    auto v = openViewer(m_dir->path(), openOn);
    if (stepBack)
        QTest::mouseClick(v->cmdPre, Qt::LeftButton);
    const QString path = v->viewFile;
    if (replace) {
        const QString other = m_dir->filePath(QStringLiteral("other.tmp"));
        QVERIFY(patternImage(QSize(30, 20)).save(other, "PNG"));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
    }
    m_desk->answers.enqueue(MsgAnswer::Yes);
    QTest::mouseClick(v->cmdDelete, Qt::LeftButton);
    QCOMPARE(QFile::exists(path), !gone);
    QCOMPARE(v->deleted, gone);
    QVERIFY(!v->isVisible());
    QCOMPARE(m_desk->boxes.size(), 2);
    QCOMPARE(m_desk->boxes[0].title, QStringLiteral("Delete?"));
    if (gone) {
        QCOMPARE(m_desk->boxes[1].text, QStringLiteral("Selected image file deleted!"));
    } else {
        QCOMPARE(m_desk->boxes[1].text,
                 QStringLiteral("Error while deleting...the selected file "
                                "may be in use by other or window!"));
        QCOMPARE(m_desk->boxes[1].title, QStringLiteral("Error!"));
        QCOMPARE(m_desk->boxes[1].icon, MsgIcon::Warning);
    }
}

void TestFrmView::about()
{
    // &About shows the About box modally over the viewer and returns when it closes.
    makeList({"a.png"});
    auto v = openViewer(m_dir->path(), QStringLiteral("a.png"));
    QWidget *parentSeen = nullptr;
    int polls = 0;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<frmAbout *>(modal)) {
            parentSeen = box->parentWidget();
            box->close();
            poll.stop();
        } else if (++polls > 250) { // never leave a box open behind a failed test
            poll.stop();
            if (modal && modal != v.get())
                modal->close();
        }
    });
    poll.start();
    QTest::mouseClick(v->cmdAbout, Qt::LeftButton);
    poll.stop();
    QCOMPARE(parentSeen, v.get());
    QVERIFY(v->isVisible());
}

QTEST_MAIN(TestFrmView)
#include "tst_frmview.moc"
