#include "frmview.h"

#include "prefetch.h"

#include "picture/rowdecode.h"

#include "about/frmabout.h"
#include "controls/picturebox.h"
#include "fileops/modbrowse.h"
#include "picture/picture.h"
#include "picture/placeholder.h"
#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/filelist.h"
#include "platform/fs.h"
#include "platform/units.h"
#include "platform/xdg.h"

#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tavrin {

namespace {

const QString kCaption = QStringLiteral("Tavrin Image Editor");
const QString kSlideShow = QStringLiteral("Slide show");
const QString kStop = QStringLiteral("Stop");
const QString kNegate = QStringLiteral("&Negate");
const QString kOriginalColor = QStringLiteral("&Original color");
const QString kOpenTitle = QStringLiteral("Browse Picture File(s)");

// Pairs of description and pattern, blanks as the program has always given them; the dialog
// trims them when it builds its name filters.
const QString kOpenFilter = QStringLiteral(
    "Cursor |*.CUR| Icon |*.ICO| Bitmap |*.BMP| JFIF |*.JFIF| JPEG |*.JPEG| JPG |*.JPG| GIF "
    "|*.GIF| PCX |*.PCX| PNG |*.PNG| TGA |*.TGA | WMF |*.WMF");

// Design size of the window, outer, in twips.
constexpr int kDesignWidthTwips = 4875;
constexpr int kDesignHeightTwips = 4530;

// The scroll bars count in 16 bits.
constexpr int kScrollLimit = 32767;

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption,
                        const QString &accessible, const QRect &geometry)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // The focus alone does not make a button take Enter: see frmView::focusMoved.
    b->setAutoDefault(false);
    b->setAccessibleName(accessible);
    b->setGeometry(geometry);
    return b;
}

QScrollBar *makeScrollBar(QWidget *parent, Qt::Orientation orientation, const char *name,
                          const QString &accessible, const QRect &geometry)
{
    auto *s = new QScrollBar(orientation, parent);
    s->setObjectName(QLatin1String(name));
    s->setAccessibleName(accessible);
    s->setGeometry(geometry);
    s->setRange(0, 1);
    s->setSingleStep(1);
    s->setPageStep(200);
    s->setFocusPolicy(Qt::StrongFocus);
    return s;
}

// A small picture-frame icon for when the application has none of its own.
QIcon drawnIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(2, 4, 28, 24, vbColor(0x00808000));
    p.setPen(QPen(Qt::white, 2));
    p.drawRect(3, 5, 26, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 0));
    p.drawEllipse(QPoint(10, 12), 3, 3);
    p.setBrush(QColor(0, 90, 60));
    const QPoint hills[] = {{4, 26}, {13, 15}, {19, 21}, {23, 17}, {28, 26}};
    p.drawPolygon(hills, 5);
    p.end();
    return QIcon(pm);
}

// mkdir -p on the path's own bytes.
void makeFolders(const QString &folder)
{
    const QByteArray bytes = toNative(folder);
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes.at(i) != '/')
            continue;
        const QByteArray prefix = bytes.left(i);
        if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST)
            throw PlatformError(QStringLiteral("Cannot create folder %1").arg(displayText(folder)),
                                errno);
    }
    if (!folderExists(folder))
        throw PlatformError(QStringLiteral("Not a folder: %1").arg(displayText(folder)), ENOTDIR);
}

} // namespace

frmView::frmView(QWidget *owner)
    : QDialog(owner)
    , m_ahead(std::make_unique<Prefetch>())
{
    setObjectName(QStringLiteral("frmView"));
    setWindowTitle(kCaption);
    setAccessibleDescription(QStringLiteral("Picture viewer"));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setSizeGripEnabled(false);
    setWindowIcon(QApplication::windowIcon().isNull() ? drawnIcon() : QApplication::windowIcon());
    QFont f = font();
    f.setPointSizeF(8.25);
    setFont(f);

    createControls();
    setWindowWidthTwips(this, kDesignWidthTwips);
    setWindowHeightTwips(this, kDesignHeightTwips);
}

frmView::~frmView() = default;

void frmView::createControls()
{
    picBorder = new PictureBox(this);
    picBorder->setObjectName(QStringLiteral("picBorder"));
    picBorder->setAccessibleName(QStringLiteral("Picture viewport"));
    picBorder->setBackColor(vbColor(0x00808000));
    picBorder->setAutoRedraw(true);
    picBorder->Move(8, 8, 209, 273);

    picView = new PictureBox(picBorder);
    picView->setObjectName(QStringLiteral("picView"));
    picView->setAccessibleName(QStringLiteral("Picture"));
    picView->setBackColor(vbColor(0x00808000));
    picView->setAutoRedraw(true);
    picView->setAutoSize(true);
    // The photo itself is shown in the screen's own colours when the desktop has calibrated it.
    picView->setScreenColours(true);
    picView->Move(0, 0, 209, 273);

    picNegate = new PictureBox(picView);
    picNegate->setObjectName(QStringLiteral("picNegate"));
    picNegate->setAccessibleName(QStringLiteral("Negative paint area"));
    picNegate->setAutoRedraw(true);
    picNegate->Move(0, 0, 89, 89);
    picNegate->hide();

    imgOrigin = new ImageControl(picView);
    imgOrigin->setObjectName(QStringLiteral("imgOrigin"));
    imgOrigin->setAccessibleName(QStringLiteral("Original picture"));
    imgOrigin->setGeometry(88, 0, 89, 89);
    imgOrigin->hide();

    HS = makeScrollBar(this, Qt::Horizontal, "HS", QStringLiteral("Horizontal scroll"),
                       QRect(8, 280, 209, 17));
    VS = makeScrollBar(this, Qt::Vertical, "VS", QStringLiteral("Vertical scroll"),
                       QRect(216, 8, 17, 273));

    fraView = new QFrame(this);
    fraView->setObjectName(QStringLiteral("fraView"));
    fraView->setAccessibleName(QStringLiteral("Previous and next picture"));
    fraView->setFrameStyle(QFrame::Box | QFrame::Sunken);
    fraView->setAutoFillBackground(true);
    QPalette pal = fraView->palette();
    pal.setColor(QPalette::Window, vbColor(0x00C0C0C0));
    fraView->setPalette(pal);
    fraView->setGeometry(240, 3, 81, 49);

    cmdPre = makeButton(fraView, "cmdPre", QStringLiteral("<<"), QStringLiteral("Previous picture"),
                        QRect(8, 16, 33, 25));
    cmdNext = makeButton(fraView, "cmdNext", QStringLiteral(">>"), QStringLiteral("Next picture"),
                         QRect(40, 16, 33, 25));
    cmdWall = makeButton(this, "cmdWall", QStringLiteral("&Wallpaper"),
                         QStringLiteral("Set as wallpaper"), QRect(240, 56, 81, 25));
    cmdNegate =
        makeButton(this, "cmdNegate", kNegate, QStringLiteral("Negate"), QRect(240, 80, 81, 25));
    cmdCopy = makeButton(this, "cmdCopy", QStringLiteral("&Copy"), QStringLiteral("Copy file"),
                         QRect(240, 110, 81, 25));
    cmdDelete = makeButton(this, "cmdDelete", QStringLiteral("&Delete"),
                           QStringLiteral("Delete file"), QRect(240, 135, 81, 25));
    cmdSlide = makeButton(this, "cmdSlide", kSlideShow, QStringLiteral("Slide show"),
                          QRect(240, 168, 81, 25));
    cmdOpen = makeButton(this, "cmdOpen", QStringLiteral("&Open"), QStringLiteral("Open file"),
                         QRect(240, 197, 81, 25));
    cmdClose = makeButton(this, "cmdClose", QStringLiteral("&Exit"), QStringLiteral("Close viewer"),
                          QRect(240, 222, 81, 25));
    cmdAbout = makeButton(this, "cmdAbout", QStringLiteral("&About"), QStringLiteral("About"),
                          QRect(240, 256, 81, 25));
    cmdSlide->setDefault(true);

    fileThumb = new FileList(this);
    fileThumb->setObjectName(QStringLiteral("fileThumb"));

    timeSlide = new QTimer(this);
    timeSlide->setObjectName(QStringLiteral("timeSlide"));
    timeSlide->setInterval(kSlideInterval);
    // A step every 5000 ms, not within the 5 % a coarse timer may add or take.
    timeSlide->setTimerType(Qt::PreciseTimer);

    // Tab order: down the button column, then the scroll bars.
    QWidget *order[] = {cmdPre,   cmdNext, cmdWall,  cmdNegate, cmdCopy, cmdDelete,
                        cmdSlide, cmdOpen, cmdClose, cmdAbout,  VS,      HS};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(cmdPre, &QPushButton::clicked, this, &frmView::cmdPre_Click);
    connect(cmdNext, &QPushButton::clicked, this, &frmView::cmdNext_Click);
    connect(cmdWall, &QPushButton::clicked, this, &frmView::cmdWall_Click);
    connect(cmdNegate, &QPushButton::clicked, this, &frmView::cmdNegate_Click);
    connect(cmdCopy, &QPushButton::clicked, this, &frmView::cmdCopy_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmView::cmdDelete_Click);
    connect(cmdSlide, &QPushButton::clicked, this, &frmView::cmdSlide_Click);
    connect(cmdOpen, &QPushButton::clicked, this, &frmView::cmdOpen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmView::cmdClose_Click);
    connect(cmdAbout, &QPushButton::clicked, this, &frmView::cmdAbout_Click);
    connect(timeSlide, &QTimer::timeout, this, &frmView::timeSlide_Timer);
    // Change and Scroll do the same.
    connect(HS, &QScrollBar::valueChanged, this, &frmView::HS_Change);
    connect(HS, &QScrollBar::sliderMoved, this, &frmView::HS_Change);
    connect(VS, &QScrollBar::valueChanged, this, &frmView::VS_Change);
    connect(VS, &QScrollBar::sliderMoved, this, &frmView::VS_Change);

    // Key preview: the window sees Esc before whichever control has the focus.
    const QList<QWidget *> children = findChildren<QWidget *>();
    for (QWidget *w : children)
        w->installEventFilter(this);
}

void frmView::Form_Load(const QString &filePath, const QString &listPath,
                        const QString &listPattern, Undecodable undecodable)
{
    scrWidth = screenWidthTwips() / twipsPerPixelX();
    scrHeight = screenHeightTwips() / twipsPerPixelY();

    fileThumb->setPath(listPath);
    fileThumb->setPattern(listPattern);
    fileIndex = fileThumb->ListCount();
    viewFile = filePath;

    // The frame the window manager says it will give the window, asked before the decode: the
    // answer takes a round trip to it, which a picture decoded from the program's start is
    // still being decoded through. Where it cannot say, the window counts as its own frame
    // until it is framed; once the frame is there, sizing and centring are done again on it
    // (frameArrived), unless it is the frame said.
    const bool asked =
        askFrameBeforeShowing(this, QSize(R(double(scrWidth) / 1.8), R(double(scrHeight) / 1.8)))
            .has_value();
    m_framed = !asked && !frameMarginsOf(this).isNull();
    m_shownFrame = frameMarginsOf(this);
    m_shownSize = QSize();
    m_frameWatch.reset();

    // Read before the decode, as the picture decoded from the program's start was checked
    // against the file as it is.
    const FileIdentity shown = FileIdentity::of(viewFile);
    // Decoded by rows, it is shown once the rows a viewport on this screen can show are there
    // (the rest are decoded meanwhile; see settlePicture). Not for a picture whose failure would
    // have to be thrown: that needs the whole decode's end.
    std::shared_ptr<RowDecode> rest;
    Picture picture = Prefetch::takeFirst(viewFile, scrHeight + 2,
                                          undecodable == Undecodable::StandIn ? &rest : nullptr);
    bool unreadable = false;
    if (picture.isNull()) {
        try {
            picture = LoadPicture(viewFile);
        } catch (const PlatformError &) {
            if (undecodable == Undecodable::Fail)
                throw;
            picture = unreadablePicture();
            unreadable = true;
        }
    }
    m_rest = std::move(rest);
    showPicture(picture, unreadable);
    m_shownIdentity = shown;
    picNegate->Move(picNegate->Left(), picNegate->Top(), picView->Width() + 1,
                    picView->Height() + 1);
    scrollBarMax();
    cmdNext->setEnabled(false);
    deleted = false;
    slideBack = false;
    m_closed = false;

    // Lay out now, so that the window is centred on its owner at the size it will have,
    // measured on the frame (asked above).
    Form_Resize();
    centreOnOwner();
    decodeAhead(true);
}

void frmView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_shownSize.isValid()) {
        m_shownSize = size();
        FrameWatch::start(this, [this] {
            frameArrived();
            return m_framed || m_closed;
        });
    }
}

void frmView::frameArrived()
{
    // The first layout and the centring ran before the window was shown, taking the window
    // for its frame: the minimum size went to the client area. Done again on the frame, once,
    // unless the window has changed size since it was shown.
    if (m_framed || m_closed || !isVisible() || !m_shownSize.isValid()
        || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const std::optional<QMargins> settled = m_frameWatch.settled(this);
    if (!settled)
        return; // no frame (yet)
    const QMargins frame = *settled;
    m_framed = true;
    // Shown on the frame it now has (the window manager told it before the showing): the
    // window stands at its size and place already.
    if (size() != m_shownSize || frame == m_shownFrame)
        return;
    // The size the first layout gives the design size, the minimum where that is larger, now
    // measured on the frame; and the place centred on the owner. One request for both, so
    // that the window manager, busy taking the window in, sees no half-way state; the resize
    // handling then finds the size in order.
    const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize design(R(double(kDesignWidthTwips) / twipsPerPixelX()),
                       R(double(kDesignHeightTwips) / twipsPerPixelY()));
    const QSize outer =
        design.expandedTo(QSize(R(double(scrWidth) / 1.8), R(double(scrHeight) / 1.8)));
    const QRect placed = frameOnOwner(outer);
    setGeometry(QRect(placed.topLeft() + QPoint(frame.left(), frame.top()), outer - decoration));
}

void frmView::centreOnOwner()
{
    // Before the window manager has framed this window, the owner's frame is the best guess
    // of its frame; afterwards its own frame counts.
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        return;
    const QSize own = frameRectOf(this).size() - size();
    const QSize decoration = own.isNull() ? frameRectOf(owner).size() - owner->size() : own;
    moveFrameTo(this, frameOnOwner(size() + decoration).topLeft());
}

QRect frmView::frameOnOwner(const QSize &outer) const
{
    // Centred on the owner's frame, kept on the owner's screen.
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect frame(QPoint(0, 0), outer);
    if (!owner)
        return frame.translated(frameRectOf(this).topLeft());
    frame.moveCenter(frameRectOf(owner).center());
    if (const QScreen *screen = owner->screen()) {
        const QRect avail = screen->availableGeometry();
        frame.moveLeft(
            std::max(avail.left(), std::min(frame.left(), avail.right() + 1 - outer.width())));
        frame.moveTop(
            std::max(avail.top(), std::min(frame.top(), avail.bottom() + 1 - outer.height())));
    }
    return frame;
}

// ---- Layout and scrolling

void frmView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

void frmView::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Restoring from the task bar may bring no resize of its own; lay out again anyway.
    if (event->type() == QEvent::WindowStateChange) {
        const auto *e = static_cast<QWindowStateChangeEvent *>(event);
        if ((e->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            Form_Resize();
    }
}

void frmView::Form_Resize()
{
    if (windowState() & Qt::WindowMinimized)
        return;
    ++m_resizePasses;

    const int minW = R(double(scrWidth) / 1.8);
    const int minH = R(double(scrHeight) / 1.8);
    const int tx = twipsPerPixelX();
    const int ty = twipsPerPixelY();
    // One dimension per pass, the width first. Resizing a visible window runs the next pass
    // from inside the call; a hidden one gets no event, so the pass is run here.
    auto nextPass = [this](int passesBefore) {
        if (m_resizePasses == passesBefore && m_resizeDepth < 2) {
            ++m_resizeDepth;
            Form_Resize();
            --m_resizeDepth;
        }
    };
    if (float(tx) * float(minW) > float(windowWidthTwips(this))) {
        const int before = m_resizePasses;
        setWindowWidthTwips(this, minW * tx);
        nextPass(before);
    } else if (float(ty) * float(minH) > float(windowHeightTwips(this))) {
        const int before = m_resizePasses;
        setWindowHeightTwips(this, minH * ty);
        nextPass(before);
    }

    const int w = width();
    const int h = height();
    picBorder->Move(picBorder->Left(), picBorder->Top(), std::max(0, w - 118), std::max(0, h - 28));
    picView->Move(0, 0);
    VS->setGeometry(picBorder->Width() + 8, VS->y(), VS->width(), picBorder->Height());
    HS->setGeometry(HS->x(), picBorder->Height() + 8, picBorder->Width(), HS->height());
    QWidget *column[] = {fraView,  cmdWall, cmdNegate, cmdCopy, cmdDelete,
                         cmdSlide, cmdOpen, cmdClose,  cmdAbout};
    for (QWidget *c : column)
        c->move(picBorder->Width() + 30, c->y());
    scrollBarMax();
    coverViewport();
}

void frmView::scrollBarMax()
{
    // Compared on outer sizes, ranged on picView's inner size. The picture is put where the
    // bar now stands even when the value was 1 already (no change signal then), so that after
    // a layout or a load, which move the picture to the origin, picture and bar agree.
    if (picView->Height() > picBorder->Height()) {
        VS->setMaximum(std::min(picView->ScaleHeight() - picBorder->Height() + 2, kScrollLimit));
        VS->setEnabled(true);
        VS->setValue(1);
        VS_Change(VS->value());
    } else {
        VS->setEnabled(false);
    }
    if (picView->Width() > picBorder->Width()) {
        HS->setMaximum(std::min(picView->ScaleWidth() - picBorder->Width() + 2, kScrollLimit));
        HS->setEnabled(true);
        HS->setValue(1);
        HS_Change(HS->value());
    } else {
        HS->setEnabled(false);
    }
}

void frmView::HS_Change(int value)
{
    picView->Move(-value, picView->Top());
    coverViewport();
}

void frmView::VS_Change(int value)
{
    picView->Move(picView->Left(), -value);
    coverViewport();
}

void frmView::settlePicture()
{
    if (!m_rest)
        return;
    const std::shared_ptr<RowDecode> rest = std::move(m_rest);
    m_rest.reset();
    if (rest->finish())
        return;
    // A fault past the rows shown: the file is shown as decoding it whole shows it (its
    // stand-in, when that fails too), as if it had been decoded so from the start.
    Picture picture;
    bool unreadable = false;
    try {
        picture = LoadPicture(m_shownFile);
    } catch (const PlatformError &) {
        picture = unreadablePicture();
        unreadable = true;
    }
    showPicture(picture, unreadable);
    picNegate->Move(picNegate->Left(), picNegate->Top(), picView->Width() + 1,
                    picView->Height() + 1);
    scrollBarMax();
}

void frmView::coverViewport()
{
    // Painting reads only the rows the viewport shows; those past the decoded ones must be
    // there first.
    if (m_rest && m_rest->rowsReady() < -picView->Top() + picBorder->Height() + 2)
        settlePicture();
}

// ---- Loading

void frmView::loadPicProcess()
{
    try {
        picView->Move(0, 0);
        viewFile = fileThumb->Path() + QLatin1Char('/') + fileThumb->List(fileIndex);
        // Read before the decode, as the picture ahead was checked against the file as it is.
        const FileIdentity shown = FileIdentity::of(viewFile);
        Picture picture = m_ahead->take(viewFile);
        bool unreadable = false;
        if (picture.isNull()) {
            try {
                picture = LoadPicture(viewFile);
            } catch (const PlatformError &) {
                // Silently, but never the previous picture: the commands act on viewFile from
                // here on, so the window shows that this file cannot be read.
                picture = unreadablePicture();
                unreadable = true;
            }
        }
        Picture previous = picView->picture();
        showPicture(picture, unreadable);
        m_shownIdentity = shown;
        // A step in the negative view (a slide show started in it) moves the unaltered picture
        // on too, so that "Original color" shows the file now shown.
        if (cmdNegate->text() == kOriginalColor)
            imgOrigin->setPicture(picture);
        Prefetch::releaseElsewhere(std::move(previous));
        picView->setToolTipText(displayText(viewFile));
        scrollBarMax();
    } catch (const PlatformError &) {
        // A list entry that is not there: the step ends silently.
    }
}

void frmView::showPicture(const Picture &picture, bool unreadable)
{
    m_shownFile = viewFile;
    m_unreadable = unreadable;
    picView->setPicture(picture);
    picView->setAccessibleName(unreadable ? QStringLiteral("Picture (cannot be read)")
                                          : QStringLiteral("Picture"));
}

// ---- Closing and keys

void frmView::Form_Terminate()
{
    // Rows still being decoded go on into the decode's own picture, which it holds.
    m_rest.reset();
    picNegate->setPicture(Picture());
    picView->setPicture(Picture());
    imgOrigin->setPicture(Picture());
    if (timeSlide->isActive())
        timeSlide->stop();
    m_closed = true;
    m_ahead->clear();
    QDialog::done(QDialog::Accepted);
}

void frmView::reject()
{
    Form_Terminate();
}

void frmView::cmdClose_Click()
{
    Form_Terminate();
}

bool frmView::Form_KeyPress(int keyAscii)
{
    if (keyAscii == 27) {
        Form_Terminate();
        return true;
    }
    return false;
}

bool frmView::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever a person does may show or act on the whole picture.
    if (m_rest && event->isInputEvent())
        settlePicture();
    if (event->type() == QEvent::Wheel && watched->isWidgetType()
        && picBorder->isAncestorOf(static_cast<QWidget *>(watched))) {
        wheelOverPicture(*static_cast<QWheelEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape)
            return Form_KeyPress(27);
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            m_tabKey = true;
    }
    if (event->type() == QEvent::KeyRelease)
        m_tabKey = false; // a Tab that moved nothing
    if (event->type() == QEvent::FocusIn)
        focusMoved(watched, static_cast<QFocusEvent *>(event)->reason());
    // A click on the button that has the focus already chooses it too.
    if (event->type() == QEvent::MouseButtonPress && qobject_cast<QPushButton *>(watched)
        && static_cast<QWidget *>(watched)->isEnabled())
        focusMoved(watched, Qt::MouseFocusReason);
    return QDialog::eventFilter(watched, event);
}

void frmView::focusMoved(QObject *focused, Qt::FocusReason reason)
{
    // Enter presses Slide show, the default button, wherever the focus is, but for a push
    // button the person has moved the focus to (Tab, a click): that one takes
    // Enter and shows itself as the default until the focus moves on, as a focused button
    // does on this desktop. The focus the window places itself (at opening, or passing on from
    // a button being disabled) leaves Enter to Slide show; the focus coming back with the
    // window (after a message box) leaves Enter where it was.
    const bool byTab =
        m_tabKey && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason);
    m_tabKey = false;
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    auto *button = qobject_cast<QPushButton *>(focused);
    const bool chosen =
        button && (byTab || reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason);
    (chosen ? button : cmdSlide)->setDefault(true);
}

void frmView::wheelOverPicture(const QWheelEvent &wheel)
{
    // The vertical bar, with Shift (or a sideways wheel) the horizontal one, moved through its
    // value as every other way of scrolling moves it. A notch moves as far as the browser's
    // grid moves for one: the desktop's wheel lines of 20 pixels each.
    const bool shift = wheel.modifiers() & Qt::ShiftModifier;
    const QPoint angle = wheel.angleDelta();
    const QPoint pixels = wheel.pixelDelta();
    const bool sideways = shift || (angle.y() == 0 && angle.x() != 0);
    QScrollBar *bar = sideways ? HS : VS;
    // With Shift the desktop may already have turned the wheel sideways.
    auto along = [sideways, shift](QPoint p) {
        return sideways ? (p.x() != 0 || !shift ? p.x() : p.y()) : p.y();
    };
    int step;
    if (!pixels.isNull()) {
        step = along(pixels);
    } else {
        m_wheelRemainder += qint64(along(angle)) * QApplication::wheelScrollLines() * 20;
        step = int(m_wheelRemainder / 120);
        m_wheelRemainder %= 120;
    }
    if (wheel.inverted())
        step = -step;
    if (step != 0 && bar->isEnabled())
        bar->setValue(bar->value() - step);
}

void frmView::keyPressEvent(QKeyEvent *event)
{
    settlePicture();
    if (event->key() == Qt::Key_Escape && Form_KeyPress(27))
        return;
    QDialog::keyPressEvent(event);
}

// ---- Navigation and slide show

MsgAnswer frmView::endOfListBox(const QString &text, const QString &title)
{
    // While the box waits, the slide show's ticks are skipped rather than piling up boxes.
    m_boxOpen = true;
    const MsgAnswer a = MsgBox(text, MsgButtons::Ok, MsgIcon::Information, title, this);
    m_boxOpen = false;
    return a;
}

void frmView::nextStep()
{
    fileIndex += 1;
    if (fileIndex < fileThumb->ListCount()) {
        loadPicProcess();
        cmdPre->setEnabled(true);
        decodeAhead(false);
    } else {
        endOfListBox(QStringLiteral("Last image file detected..."), QStringLiteral("Last file"));
        fileIndex -= 1;
        slideBack = true;
        cmdNext->setEnabled(false);
        decodeAhead(true);
    }
}

void frmView::previousStep()
{
    fileIndex -= 1;
    if (fileIndex <= 0) {
        endOfListBox(QStringLiteral("First image file detected..."), QStringLiteral("First file"));
        fileIndex += 1;
        slideBack = false;
        cmdPre->setEnabled(false);
        decodeAhead(false);
    } else {
        loadPicProcess();
        cmdNext->setEnabled(true);
        decodeAhead(true);
    }
}

void frmView::decodeAhead(bool backwards)
{
    // The next entries the steps in this direction would show; entry 0 is never reached by a
    // step.
    QStringList paths;
    if (!m_closed) {
        for (int k = 1; k <= Prefetch::kAhead; ++k) {
            const int target = backwards ? fileIndex - k : fileIndex + k;
            if (target < 1 || target >= fileThumb->ListCount())
                break;
            paths.append(fileThumb->Path() + QLatin1Char('/') + fileThumb->List(target));
        }
    }
    m_ahead->want(paths);
}

QString frmView::decodingAheadForTests() const
{
    return m_ahead->path();
}

bool frmView::decodedAheadForTests() const
{
    return m_ahead->isFinished();
}

bool frmView::unsettledForTests() const
{
    return m_rest != nullptr;
}

void frmView::cmdNext_Click()
{
    nextStep();
}

void frmView::cmdPre_Click()
{
    previousStep();
}

void frmView::cmdSlide_Click()
{
    QPushButton *const commands[] = {cmdOpen, cmdWall, cmdDelete, cmdNegate, cmdCopy};
    if (cmdSlide->text() == kSlideShow) {
        for (QPushButton *b : commands)
            b->setEnabled(false);
        setCaption(cmdSlide, kStop);
        timeSlide->start();
    } else {
        setCaption(cmdSlide, kSlideShow);
        timeSlide->stop();
        for (QPushButton *b : commands)
            b->setEnabled(true);
    }
    slideBack = true;
}

void frmView::timeSlide_Timer()
{
    if (m_boxOpen)
        return;
    if (slideBack)
        previousStep();
    else
        nextStep();
}

void frmView::setSlideIntervalForTests(int ms)
{
    timeSlide->setInterval(ms);
}

void frmView::setCaption(QPushButton *button, const QString &caption)
{
    button->setText(caption);
    if (button == cmdSlide)
        button->setAccessibleName(caption == kStop ? QStringLiteral("Stop slide show")
                                                   : QStringLiteral("Slide show"));
    else if (button == cmdNegate)
        button->setAccessibleName(caption == kNegate ? QStringLiteral("Negate")
                                                     : QStringLiteral("Original colour"));
}

// ---- Open

QList<FileFilter> frmView::openFilters()
{
    const QStringList parts = kOpenFilter.split(QLatin1Char('|'));
    QList<FileFilter> filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters.append({parts.at(i), parts.at(i + 1)});
    return filters;
}

void frmView::cmdOpen_Click()
{
    // The dialog opens where the picture shown lies, on its first filter, as a dialog given no
    // filter index does.
    const qsizetype slash = m_shownFile.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? fileThumb->Path()
        : slash == 0                 ? QStringLiteral("/")
                                     : m_shownFile.left(slash);
    const QString chosen = desktop().openFileName(this, kOpenTitle, openFilters(), folder, 0);
    if (chosen.isEmpty()) {
        viewFile.clear();
        return;
    }
    // Decode before changing anything, so that a file that is no picture leaves the window
    // as it was.
    Picture picture;
    const FileIdentity shown = FileIdentity::of(chosen);
    try {
        picture = LoadPicture(chosen);
    } catch (const PlatformError &) {
        MsgBox(QStringLiteral("This file can't be opened as a picture:\n") + displayText(chosen),
               MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Error!"), this);
        return;
    }
    viewFile = chosen;
    m_shownIdentity = shown;
    const qsizetype p = viewFile.lastIndexOf(QLatin1Char('/'));
    if (p >= 0) {
        fileThumb->setPath(p == 0 ? QStringLiteral("/") : viewFile.left(p));
        fileIndex = fileThumb->ListCount();
    }
    showPicture(picture, false);
    scrollBarMax();
    setCaption(cmdNegate, kNegate);
    imgOrigin->setPicture(Picture());
    cmdNext->setEnabled(false);
    for (QPushButton *b : {cmdWall, cmdNegate, cmdDelete, cmdCopy})
        b->setEnabled(true);
    decodeAhead(true);
}

// ---- Image commands

void frmView::cmdNegate_Click()
{
    try {
        if (cmdNegate->text() == kNegate) {
            // The stand-in of a file that cannot be read is no picture of it to negate.
            if (m_unreadable)
                throw PlatformError(QStringLiteral("%1 cannot be read").arg(displayText(viewFile)));
            picNegate->Move(picNegate->Left(), picNegate->Top(), picView->Width() + 1,
                            picView->Height() + 1);
            imgOrigin->setPicture(picView->picture());
            const int w = picNegate->Width();
            const int h = picNegate->Height();
            picView->PaintPicture(picView->picture(), 0, 0, w, h, 0, 0, w, h, NOTSRCCOPY);
            cmdNext->setEnabled(false);
            cmdPre->setEnabled(false);
            setCaption(cmdNegate, kOriginalColor);
        } else {
            setCaption(cmdNegate, kNegate);
            picView->setPicture(imgOrigin->picture());
            cmdNext->setEnabled(true);
            cmdPre->setEnabled(true);
        }
    } catch (const PlatformError &) {
        MsgBox(QStringLiteral("Error! This image file can't negate!"), MsgButtons::Ok,
               MsgIcon::Information, QStringLiteral("Error!"), this);
    }
}

QString frmView::wallpaperPath()
{
    QString base = fromNative(xdgBaseFolder(XdgBase::Data));
    if (base.isEmpty()) // no absolute home in the environment: Qt's idea of it
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/backgrounds/TavrinWallpaper.bmp");
}

void frmView::cmdWall_Click()
{
    QPushButton *const busy[] = {cmdPre,    cmdNext,  cmdNegate, cmdCopy,
                                 cmdDelete, cmdSlide, cmdOpen,   cmdClose};
    for (QPushButton *b : busy)
        b->setEnabled(false);
    DoEvents();
    // Esc stays usable during the yield; a window closed there has nothing left to save.
    if (m_closed) {
        for (QPushButton *b : busy)
            b->setEnabled(true);
        return;
    }
    try {
        // The stand-in of a file that cannot be read never becomes the desktop's wallpaper.
        if (m_unreadable)
            throw PlatformError(QStringLiteral("%1 cannot be read").arg(displayText(viewFile)));
        const QString path = wallpaperPath();
        makeFolders(path.left(path.lastIndexOf(QLatin1Char('/'))));
        // The picture object, not the drawing: the negative view still saves the real colours.
        SavePicture(picView->picture(), path);
        desktop().setWallpaper(path);
        MsgBox(QStringLiteral("Wallpaper created!"), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Done!"), this);
    } catch (const PlatformError &) {
        MsgBox(QStringLiteral("Error! Can't create wallpaper!"), MsgButtons::Ok,
               MsgIcon::Information, QStringLiteral("Error!"), this);
    }
    for (QPushButton *b : busy)
        b->setEnabled(true);
}

void frmView::cmdCopy_Click()
{
    // A large copy shows how far it got in the caption, which then gets its text back.
    QString kept;
    modBrowse::CopyProgress caption;
    caption.begin = [this, &kept] {
        kept = windowTitle();
    };
    caption.show = [this, &kept](double done) {
        setWindowTitle(kept
                       + QStringLiteral(" - copying %1%").arg(R(100.0 * qBound(0.0, done, 1.0))));
    };
    caption.end = [this, &kept] {
        setWindowTitle(kept);
    };
    modBrowse::copyFile(viewFile, &caption);
}

void frmView::cmdDelete_Click()
{
    // Only the file as it was when its picture (or the stand-in of one that cannot be read)
    // was shown: a file replaced since was never seen.
    if (modBrowse::deleteFile(viewFile, m_shownIdentity))
        deleted = true;
    Form_Terminate();
}

void frmView::cmdAbout_Click()
{
    frmAbout::showModal(this);
}

} // namespace tavrin
