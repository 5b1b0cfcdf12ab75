#include "browser/frmthumb.h"

#include "about/frmabout.h"
#include "browser/givenpath.h"
#include "browser/thumbload.h"
#include "controls/optionbutton.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "fileops/modbrowse.h"
#include "picture/placeholder.h"
#include "picture/screencolours.h"
#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/filelist.h"
#include "platform/fs.h"
#include "platform/paintpacer.h"
#include "platform/pointerpause.h"
#include "platform/units.h"
#include "thumbnails/thumbcache.h"
#include "thumbnails/thumbdrawing.h"
#include "thumbnails/thumbpipeline.h"
#include "viewer/frmview.h"
#include "viewer/prefetch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>
#include <QWindowStateChangeEvent>

#include <unordered_set>

namespace tavrin {

namespace {

// The least size the window takes on a screen, as the resize handling holds it: the screen's
// size in pixels over 1.8.
QSize leastSize(const QScreen *s)
{
    const QSize screen = s ? s->geometry().size() : QSize();
    return QSize(R(double(screen.width()) / 1.8), R(double(screen.height()) / 1.8));
}

const QString kCaption = QStringLiteral("Tavrin Thumb");
const QString kPattern =
    QStringLiteral("*.CUR;*.ICO;*.BMP;*.JFIF;*.JPE;*.JPEG;*.JPG;*.GIF;*.PCX;*.PNG;*.TGA;*.WMF");

// Colours in the program's &H00BBGGRR& form.
constexpr quint32 kTeal = 0x00808000;
constexpr quint32 kRed = 0x000000FF;
constexpr quint32 kMenuBack = 0x80000004;
constexpr quint32 kWindowBack = 0x80000005;
constexpr quint32 kWindowText = 0x80000008;
constexpr quint32 kButtonFace = 0x8000000F;

// The thumbnail box: outer size; the drawing area inside its border is 2 pixels smaller.

// Thrown by a yield that finds the program ended: it unwinds the routine that yielded up to
// the event handler that started it, which then returns quietly.
struct Stopped
{
};

int pxX(int twips)
{
    return R(double(twips) / double(twipsPerPixelX()));
}

int pxY(int twips)
{
    return R(double(twips) / double(twipsPerPixelY()));
}

// The application's busy pointer for as long as this lives, unless released earlier; or, for
// a load behind the viewer, which takes input meanwhile, that of the one window that is busy.
class BusyPointer
{
public:
    void set(QWidget *window = nullptr)
    {
        if (m_set)
            return;
        m_window = window;
        m_windowOnly = window != nullptr;
        if (window)
            window->setCursor(Qt::WaitCursor);
        else
            QApplication::setOverrideCursor(Qt::WaitCursor);
        m_set = true;
    }
    void restore()
    {
        if (!m_set)
            return;
        if (!m_windowOnly)
            QApplication::restoreOverrideCursor();
        else if (m_window)
            m_window->unsetCursor();
        m_set = false;
    }
    ~BusyPointer() { restore(); }

private:
    bool m_set = false;
    bool m_windowOnly = false;
    QPointer<QWidget> m_window;
};

// The load bar as assistive technology sees it: a progress bar, in percent, read from how far
// the fill has grown inside its frame.
class LoadBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    LoadBarAccessible(Shape *frame, const Shape *fill)
        : QAccessibleWidget(frame, QAccessible::ProgressBar)
        , m_fill(fill)
    { }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override
    {
        // The fill starts 1 pixel wide and is full at the frame's width less 1.
        const int range = widget()->width() - 2;
        if (!m_fill || range <= 0)
            return 0;
        return qBound(0, R(100.0 * double(m_fill->width() - 1) / double(range)), 100);
    }
    void setCurrentValue(const QVariant &) override { }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    QPointer<const Shape> m_fill;
};

} // namespace

// What the browser asks of the file system.
struct frmThumb::FileSystemObject
{
    bool FolderExists(const QString &path) const { return folderExists(path); }
};

frmThumb::frmThumb(QScreen *screen, QWidget *parent)
    : QMainWindow(parent)
    , m_imgLstIcon(ImageList::toolImages())
{
    setObjectName(QStringLiteral("frmThumb"));
    if (screen)
        setScreen(screen);
    setWindowTitle(kCaption);
    // Told by its title, as the window list shows it.
    setAccessibleDescription(QStringLiteral("Thumbnail browser"));
    // The application's icon where the program set one, else a 32 x 32 one of our own drawing.
    setWindowIcon(QApplication::windowIcon().isNull() ? QIcon(windowIconPixmap())
                                                      : QApplication::windowIcon());

    createControls();
    createMenus();
    createToolbar();
    // A load's yields would otherwise paint the window at every step of the load bar.
    new PaintPacer(this);
    // A folder or a picture dropped on the window opens as the command line's PATH does.
    setAcceptDrops(true);

    // Key preview: the window sees a key before whichever of its controls has the focus.
    qApp->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                           [this](QWidget *, QWidget *now) { bringIntoView(now); });

    Form_Load();

    // The window manager answers which frame it will give the window while the last of the
    // window is made (the fonts loaded to measure it); the first showing then reads the
    // answer without waiting for it.
    askFrameAhead(this, leastSize(this->screen()));
    resize(designSize());
}

frmThumb::~frmThumb()
{
    // The controls go away after this body, and focus moves as they do.
    disconnect(m_focusWatch);
    qApp->removeEventFilter(this);
    // The decodes still running belong to no one now; their results are dropped.
    m_pipeline.reset();
    LoadAhead::drop();
}

void frmThumb::createControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setAutoFillBackground(true);
    QPalette pal = m_client->palette();
    pal.setColor(QPalette::Window, vbColor(kMenuBack));
    m_client->setPalette(pal);
    setCentralWidget(m_client);
    // Made after the client area, so that it outlives the buttons in it when the window goes.
    m_thumbArray = new OptionArray(this);
    connect(m_thumbArray, &OptionArray::clicked, this, &frmThumb::optThumb_Click);
    connect(m_thumbArray, &OptionArray::doubleClicked, this, &frmThumb::optThumb_DblClick);
    connect(m_thumbArray, &OptionArray::mouseDown, this, &frmThumb::optThumb_MouseDown);

    m_VS = new QScrollBar(Qt::Vertical, m_client);
    m_VS->setObjectName(QStringLiteral("VS"));
    m_VS->setAccessibleName(QStringLiteral("Scroll the thumbnails"));
    m_VS->setGeometry(pxX(6300), pxY(615), pxX(300), pxY(3975));
    m_VS->setRange(0, 1);
    m_VS->setSingleStep(20);
    m_VS->setPageStep(200);
    m_VS->setEnabled(false);
    // Reachable with Tab, so that the grid can be scrolled from the keyboard.
    m_VS->setFocusPolicy(Qt::StrongFocus);
    connect(m_VS, &QScrollBar::valueChanged, this, &frmThumb::VS_Change);
    connect(m_VS, &QScrollBar::sliderMoved, this, &frmThumb::VS_Scroll);

    m_picBorder = new PictureBox(m_client);
    m_picBorder->setObjectName(QStringLiteral("picBorder"));
    m_picBorder->setAccessibleName(QStringLiteral("Thumbnails"));
    m_picBorder->setBackColor(vbColor(kTeal));
    m_picBorder->setAutoRedraw(true);
    m_picBorder->Move(pxX(120), pxY(615), pxX(6165), pxY(3975));

    // Children of a bordered box live inside its border and are cut off there.
    m_frameInside = new QWidget(m_picBorder);
    m_frameInside->setObjectName(QStringLiteral("picBorderInside"));
    m_frameInside->setGeometry(1, 1, m_picBorder->ScaleWidth(), m_picBorder->ScaleHeight());

    m_picSlide = new PictureBox(m_frameInside);
    m_picSlide->setObjectName(QStringLiteral("picSlide"));
    m_picSlide->setAccessibleName(QStringLiteral("Thumbnail grid"));
    m_picSlide->setBorder(false);
    m_picSlide->setBackColor(vbColor(kTeal));
    m_picSlide->setAutoRedraw(true);
    m_picSlide->Move(0, 0, pxX(6135), pxY(3945));
    // The thumbnail buttons' colours, which every button placed on the grid inherits (set
    // here once rather than on each of thousands of buttons).
    QPalette buttons = m_picSlide->palette();
    buttons.setColor(QPalette::Button, vbColor(kMenuBack));
    buttons.setColor(QPalette::ButtonText, vbColor(kWindowText));
    m_picSlide->setPalette(buttons);

    m_picThumb = new PictureBox(m_picSlide);
    m_picThumb->setObjectName(QStringLiteral("picThumb"));
    m_picThumb->hide();
    m_picThumb->setBackColor(vbColor(kWindowBack));
    m_picThumb->setForeColor(vbColor(kWindowBack));
    m_picThumb->setAutoRedraw(true);
    m_picThumb->setAutoSize(true);

    m_picLoad = new PictureBox(m_picSlide);
    m_picLoad->setObjectName(QStringLiteral("picLoad"));
    m_picLoad->hide();
    m_picLoad->setBorder(false);
    m_picLoad->setBackColor(vbColor(kWindowBack));
    m_picLoad->setForeColor(vbColor(0x00000000));
    m_picLoad->setAutoRedraw(true);
    m_picLoad->setAutoSize(true);

    m_fileThumb = new FileList(this);
    m_fileThumb->setObjectName(QStringLiteral("fileThumb"));
    m_fileThumb->setPattern(kPattern);

    OptionButton *first = addThumb();
    first->setGeometry(0, 0, pxX(1215), pxY(1335));
    first->setAccessibleName(QStringLiteral("Empty thumbnail"));
    first->show();

    m_shpBorder = new Shape(m_client);
    m_shpBorder->setObjectName(QStringLiteral("shpBorder"));
    m_shpBorder->setAccessibleName(QStringLiteral("Load progress"));
    m_shpBorder->setOutline(true, vbColor(kWindowText));
    m_shpBorder->Move(pxX(120), pxY(4590), pxX(6480), pxY(180));

    m_shpLoad = new Shape(m_client);
    m_shpLoad->setObjectName(QStringLiteral("shpLoad"));
    m_shpLoad->setAccessibleName(QStringLiteral("Loaded part"));
    m_shpLoad->setFill(true, vbColor(kRed));
    m_shpLoad->Move(pxX(135), pxY(4545), pxX(15), pxY(165));
    // Owned by Qt's accessibility cache from here on, and dropped with the frame.
    QAccessible::registerAccessibleInterface(new LoadBarAccessible(m_shpBorder, m_shpLoad));
}

void frmThumb::createMenus()
{
    QMenuBar *bar = menuBar();

    // A top-level item without a menu: it acts on its own click.
    m_mnuAbt = bar->addAction(QStringLiteral("&About"));
    m_mnuAbt->setObjectName(QStringLiteral("mnuAbt"));
    connect(m_mnuAbt, &QAction::triggered, this, &frmThumb::mnuAbt_Click);

    auto item = [this](QMenu *menu, const char *name, const QString &caption,
                       const QKeySequence &shortcut, void (frmThumb::*slot)()) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(shortcut);
        // The window's own shortcuts, whichever of its controls has the focus.
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    auto separator = [](QMenu *menu, const char *name) {
        menu->addSeparator()->setObjectName(QString::fromLatin1(name));
    };

    m_mnuEdit = bar->addMenu(QStringLiteral("&Edit"));
    m_mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    m_mnuEdit->menuAction()->setObjectName(QStringLiteral("mnuEdit"));
    m_mnuCopy = item(m_mnuEdit, "mnuCopy", QStringLiteral("&Copy"),
                     QKeySequence(Qt::CTRL | Qt::Key_C), &frmThumb::mnuCopy_Click);
    m_mnuDelete = item(m_mnuEdit, "mnuDelete", QStringLiteral("&Delete"),
                       QKeySequence(Qt::Key_Delete), &frmThumb::mnuDelete_Click);
    separator(m_mnuEdit, "mnuSp1");
    m_mnuEd = item(m_mnuEdit, "mnuEd", QStringLiteral("E&dit"), QKeySequence(Qt::CTRL | Qt::Key_E),
                   &frmThumb::mnuEd_Click);

    m_mnuFile = bar->addMenu(QStringLiteral("&File"));
    m_mnuFile->setObjectName(QStringLiteral("mnuFile"));
    m_mnuFile->menuAction()->setObjectName(QStringLiteral("mnuFile"));
    m_mnuOpen = item(m_mnuFile, "mnuOpen", QStringLiteral("&Browse"),
                     QKeySequence(Qt::CTRL | Qt::Key_B), &frmThumb::mnuOpen_Click);
    m_mnuSave = item(m_mnuFile, "mnuSave", QStringLiteral("&Save"),
                     QKeySequence(Qt::CTRL | Qt::Key_S), &frmThumb::mnuSave_Click);
    separator(m_mnuFile, "mnuSp");
    m_mnuExit = item(m_mnuFile, "mnuExit", QStringLiteral("E&xit"), QKeySequence(),
                     &frmThumb::mnuExit_Click);

    // Never on the menu bar: shown only as a thumbnail's context menu.
    m_mnuPro = new QMenu(QStringLiteral("pro"), this);
    m_mnuPro->setObjectName(QStringLiteral("mnuPro_0"));
    m_mnuProperty = m_mnuPro->addAction(QStringLiteral("Properties"));
    m_mnuProperty->setObjectName(QStringLiteral("mnuProperty"));
    connect(m_mnuProperty, &QAction::triggered, this, &frmThumb::mnuProperty_Click);
}

void frmThumb::createToolbar()
{
    m_toolIcon = new QToolBar(m_client);
    m_toolIcon->setObjectName(QStringLiteral("toolIcon"));
    m_toolIcon->setAccessibleName(QStringLiteral("Toolbar"));
    m_toolIcon->setMovable(false);
    m_toolIcon->setFloatable(false);
    m_toolIcon->setIconSize(m_imgLstIcon.imageSize());
    m_toolIcon->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolIcon->setGeometry(0, 0, width(), pxY(360));

    struct Button
    {
        const char *key;
        int image; // 0: a separator
        const char *name;
        const char *tooltip;
    };
    static const Button buttons[] = {
        {"browse", 2, "Browse", "browse folder for image..."},
        {"sp", 0, nullptr, nullptr},
        {"copy", 3, "Copy", "copy image..."},
        {"delete", 6, "Delete", "delete the current image file..."},
        {"sp2", 0, nullptr, nullptr},
        {"edit", 4, "Edit", "edit the selected image file..."},
        {"sp3", 0, nullptr, nullptr},
        {"exit", 7, "Exit", "exit this program..."},
        {"about", 9, "About", "about this program..."},
    };
    int index = 0;
    for (const Button &b : buttons) {
        ++index;
        const QString key = QString::fromLatin1(b.key);
        QAction *a = b.image == 0
            ? m_toolIcon->addSeparator()
            : m_toolIcon->addAction(m_imgLstIcon.icon(b.image), QString::fromLatin1(b.name));
        a->setObjectName(key);
        a->setData(key);
        a->setProperty("index", index);
        if (b.tooltip) {
            a->setToolTip(QString::fromLatin1(b.tooltip));
            // A screen reader names the button by what its tooltip says it does.
            m_toolIcon->widgetForAction(a)->setAccessibleName(a->toolTip());
        }
    }
    connect(m_toolIcon, &QToolBar::actionTriggered, this, &frmThumb::toolIcon_ButtonClick);
    m_toolIcon->raise();
}

// ---- Start-up and shut-down

void frmThumb::Form_Load()
{
    m_fso = std::make_unique<FileSystemObject>();
    setToolEnabled(QStringLiteral("copy"), false);
    setToolEnabled(QStringLiteral("delete"), false);
    setToolEnabled(QStringLiteral("edit"), false);
    setMenuEnabled(m_mnuEdit, false);
    m_showDone = false;
    m_loadDone = false;
    m_refreshList = false;
    preFilePath.clear();
    filePath.clear();
    // The screen in pixels, through its size in twips as the rest of the program measures.
    const QScreen *s = screen();
    const int widthTwips = s->geometry().width() * twipsPerPixelX();
    const int heightTwips = s->geometry().height() * twipsPerPixelY();
    m_scrWidth = R(double(widthTwips)) / R(double(twipsPerPixelX()));
    m_scrHeight = R(double(heightTwips)) / R(double(twipsPerPixelY()));
}

template<typename F> void frmThumb::handle(F &&f)
{
    // Once the program has ended no further event of it runs.
    if (programEnded())
        return;
    try {
        f();
    } catch (const Stopped &) { }
}

void frmThumb::yieldOnce()
{
    DoEvents();
    if (programEnded())
        throw Stopped();
}

void frmThumb::Form_Terminate()
{
    handle([this] { shutDown(); });
}

void frmThumb::mnuExit_Click()
{
    Form_Terminate();
}

void frmThumb::shutDown()
{
    // A second shut-down from inside the first one's yields only stops its caller.
    if (m_shuttingDown)
        throw Stopped();
    m_shuttingDown = true;
    m_reuseUnloaded = false;
    if (m_viewerWait)
        m_viewerWait->quit();
    freeOpt();
    m_fso.reset();
    m_optThumb.front()->setPicture(Picture());
    m_pipeline.reset();
    // The thumbnails still waiting to be written to the disk cache, written now (by this thread
    // too, since the writer's may get no core): a next visit finds every one. A very slow disk
    // does not hold the end up for long; what is left unwritten is only cache. The windows go
    // first, so that the program is seen to end at once.
    if (ThumbCache::instance().waitingWrites() > 0) {
        for (QWidget *w : QApplication::topLevelWidgets())
            w->hide();
    }
    ThumbCache::instance().finishWrites(ThumbCache::kEndWritesWithin);
    End();
    // With a seam whose End() returns, nothing of the caller may run on.
    throw Stopped();
}

void frmThumb::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_shuttingDown)
        return;
    Form_Terminate();
}

void frmThumb::freeOpt()
{
    while (thumbCount() > 1) {
        yieldOnce();
        // A handler inside the yield may have removed buttons already.
        if (thumbCount() > 1)
            removeLastThumb();
    }
    // A load that follows takes the removed buttons up again; otherwise they go now.
    if (!m_reuseUnloaded)
        destroyUnloaded(m_unloaded.size());
}

namespace {

// A button's object name, made for each of a folder's files: a number appended, without the
// general format's parsing of "%1".
QString thumbName(int index)
{
    return QStringLiteral("optThumb_") + QString::number(index);
}

} // namespace

OptionButton *frmThumb::addThumb()
{
    const int index = thumbCount();
    if (!m_unloaded.empty()) {
        // A button the clearing before this load removed, taken up again: made new, a button
        // costs far more than the rest of its file's load.
        const Unloaded u = m_unloaded.back();
        m_unloaded.pop_back();
        OptionButton *b = u.button;
        if (u.index != index)
            connectThumb(b, index);
        b->setObjectName(thumbName(index));
        b->setGeometry(m_optThumb.front()->geometry());
        b->setToolTip(QString());
        b->blockSignals(false);
        m_optThumb.push_back(b);
        return b;
    }
    auto *b = new OptionButton(m_picSlide);
    b->setObjectName(thumbName(index));
    if (index > 0) {
        const OptionButton *first = m_optThumb.front();
        b->setGeometry(first->geometry());
        // Hidden until the layout, also if its window is shown again meanwhile. Setting Qt's
        // own state marks instead would save hide()'s layout request to the grid (0.7 ms over
        // 1000 files) on attributes Qt keeps for itself.
        b->hide();
    }
    connectThumb(b, index);
    m_optThumb.push_back(b);
    return b;
}

void frmThumb::connectThumb(OptionButton *b, int index)
{
    // The array's events reach the handlers through one connection each, made once.
    b->setArray(m_thumbArray, index);
}

void frmThumb::removeLastThumb()
{
    // Unloaded at once as far as anyone can tell: hidden, unselected, nameless, silent and out
    // of the array. The widget itself waits in m_unloaded, still a child of the grid, for the
    // load that follows to take it up again at its index, or for destroyUnloaded to take all
    // that are left down together. Its picture goes with it then, or is replaced.
    OptionButton *b = m_optThumb.back();
    m_optThumb.pop_back();
    b->hide();
    b->setValue(false);
    b->setObjectName(QString());
    b->blockSignals(true);
    m_unloaded.push_back({b, thumbCount()});
}

void frmThumb::destroyUnloaded(size_t count)
{
    // The count first made of them: the last ones of m_unloaded.
    count = std::min(count, m_unloaded.size());
    if (count == 0)
        return;
    std::vector<OptionButton *> gone;
    gone.reserve(count);
    for (auto it = m_unloaded.end() - qsizetype(count); it != m_unloaded.end(); ++it)
        gone.push_back(it->button);
    m_unloaded.resize(m_unloaded.size() - count);
    // Qt finds a child in its parent's list by searching from the front, and drops the first
    // one without moving the others. With the other children moved behind them first, the
    // buttons destroyed first-made first are each the first child when they go, so that a
    // removal costs the same however large the grid was. (The unloaded buttons kept lie
    // behind them already.) Where more children would have to move than buttons go, they go
    // from where they are.
    std::unordered_set<const QObject *> unloaded;
    for (const Unloaded &u : m_unloaded)
        unloaded.insert(u.button);
    const std::unordered_set<const QObject *> going(gone.begin(), gone.end());
    std::vector<QWidget *> others;
    for (QObject *o : m_picSlide->children()) {
        if (o->isWidgetType() && !going.count(o) && !unloaded.count(o))
            others.push_back(static_cast<QWidget *>(o));
    }
    if (others.size() <= gone.size()) {
        for (QWidget *w : others)
            w->raise();
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        OptionButton *b = *it;
        // One whose own handler led here goes once control is back in the event loop.
        if (b->inHandler())
            b->deleteLater();
        else
            delete b;
    }
}

OptionButton *frmThumb::optThumb(int i) const
{
    return i >= 0 && i < thumbCount() ? m_optThumb[size_t(i)] : nullptr;
}

QString frmThumb::fullName(int i) const
{
    return m_fileThumb->Path() + QLatin1Char('/') + m_fileThumb->List(i);
}

// ---- The Browse command

void frmThumb::mnuOpen_Click()
{
    handle([this] { browse(); });
}

void frmThumb::browse(const std::optional<QString> &folder, const QString &openOn)
{
    if (m_browsing) {
        // A second Browse while one runs would pull the grid from under it. A re-list asked
        // for meanwhile (a file deleted) is done once the running load has ended; a request
        // for the picker is dropped.
        if (m_refreshList || viewerDeleted())
            m_relistPending = true;
        return;
    }
    std::optional<QString> given = folder;
    QString picture = openOn;
    for (;;) {
        {
            m_browsing = true;
            const auto done = qScopeGuard([this] {
                m_browsing = false;
                m_pipeline.reset();
                // A load started ahead is for the first load only, taken or not.
                LoadAhead::drop();
            });
            try {
                browseBody(given, picture);
            } catch (const Stopped &) {
                throw;
            } catch (...) {
                MsgBox(QStringLiteral("Program encounter error which system file may not "
                                      "supported! Please contact author, thank you."),
                       MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("System Error!"), this);
                shutDown();
            }
        }
        if (!m_relistPending)
            return;
        given.reset();
        picture.clear();
        m_relistPending = false;
        m_refreshList = true;
    }
}

void frmThumb::browseBody(const std::optional<QString> &folder, const QString &openOn)
{
    // Choose the folder: the picker's choice, or the one the desktop handed over.
    QString path;
    if (!(m_refreshList || viewerDeleted())) {
        path = folder ? *folder : modBrowse::browseFolder();
        if (path.isEmpty())
            return;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        preFilePath = path;
        if (!m_fso->FolderExists(path))
            return;
    }

    setToolEnabled(QStringLiteral("copy"), false);
    setToolEnabled(QStringLiteral("delete"), false);
    setToolEnabled(QStringLiteral("edit"), false);
    m_picSelected = false;
    filePath.clear();
    m_selectedFile.reset();
    setWindowTitle(QStringLiteral("Tavrin Thumb - Browsing ") + displayText(path));

    m_fileThumb->setPath(path);
    m_fileThumb->Refresh();

    if (m_fileThumb->ListCount() <= 0) {
        freeOpt();
        m_thumbFile.clear();
        m_optThumb.front()->setPicture(Picture());
        m_optThumb.front()->setAccessibleName(QStringLiteral("Empty thumbnail"));
        m_shpLoad->setWidth(1);
        setWindowTitle(kCaption);
        m_refreshList = false;
        return;
    }

    const float quotient = float(m_shpBorder->Width()) / float(m_fileThumb->ListCount());
    m_stepCount = R16(double(quotient));
    if (m_stepCount <= 1)
        m_stepCount = 1;
    m_stepWidth = m_stepCount;

    setMenuEnabled(m_mnuFile, false);
    setMenuEnabled(m_mnuEdit, false);
    // The list just read is the list of this load: no event has been handled since it was
    // read, so reading the folder a second time here could only find a change made in the
    // last fraction of a millisecond, which nobody can tell from one made just after. (It cost
    // 0.7 ms of a thousand files' load.)

    // The entry of the picture given to the program, when there is one.
    int target = -1;
    for (int i = 0; !openOn.isEmpty() && i < m_fileThumb->ListCount(); ++i) {
        if (m_fileThumb->List(i) == openOn) {
            target = i;
            break;
        }
    }

    BusyPointer busy;
    // A load behind the viewer leaves the viewer's pointer alone: it takes input meanwhile.
    busy.set(target >= 0 ? this : nullptr);
    m_optThumb.front()->setPicture(Picture());
    // The buttons removed here are taken up again by the load below; those it does not need
    // go as soon as the count is known, and any left over when the command ends, however it
    // ends.
    m_reuseUnloaded = true;
    const auto leftOver = qScopeGuard([this] {
        m_reuseUnloaded = false;
        destroyUnloaded(m_unloaded.size());
    });
    freeOpt();
    m_thumbFile.clear();
    m_picSlide->Move(0, 0, m_picBorder->Width(), m_optThumb.front()->height());

    if (m_fileThumb->ListCount() < 1) {
        // Nothing to load after the clearing's yields: end as an empty listing does, with the
        // window usable again.
        m_shpLoad->setWidth(1);
        setWindowTitle(kCaption);
        setMenuEnabled(m_mnuFile, true);
        m_refreshList = false;
        return;
    }

    // Taken up again from the last made, so that those that go are the first made.
    const size_t wanted = size_t(m_fileThumb->ListCount() - 1);
    destroyUnloaded(m_unloaded.size() - std::min(m_unloaded.size(), wanted));

    // A picture given to the program is shown first: all it needed was the list just read
    // and its own decode, so the time to it does not grow with the folder. The thumbnails load
    // behind the viewer from here on, once its picture has been painted, and the viewer steps
    // through a list of its own of the same folder, as it does when opened from the grid.
    if (target >= 0 && target < m_fileThumb->ListCount() && m_fileThumb->List(target) == openOn
        && !openViewerOn(target))
        target = -1;
    // The picture decoded from the program's start is not held through the load when the
    // viewer did not take it (the file went from the folder meanwhile).
    Prefetch::dropFirst();

    // Workers decode ahead from here on; everything visible stays in order below. A load
    // started before the window existed is taken over when it is for this very list, box and
    // look.
    const ThumbSetup setup =
        ThumbSetup::of(devicePixelRatioF(), vbColor(kButtonFace), m_picLoad->backColor());
    const ThumbLook &look = setup.look;
    m_pipeline = LoadAhead::take(*m_fileThumb, setup);
    // The thumbnails are photos: shown in the screen's own colours when the desktop has
    // calibrated it, asked once for the load.
    m_screenColours = ScreenColours::kept(desktop().screenProfile(screen()));
    m_loadTakenOver = m_pipeline != nullptr;
    if (!m_pipeline)
        m_pipeline = makeThumbPipeline(listedPaths(*m_fileThumb), setup);
    // The "Done!" box at the end is prepared the first time this thread has to wait for the
    // workers, if it does: any earlier, the work would only come before the load's own.
    m_prepareBox = target < 0;
    // For a thumbnail that a worker had no memory to draw: drawn now, once for the load.
    m_standInThumb = Picture();
    try {
        m_standInThumb = createThumbPic(Picture(), look);
    } catch (const std::exception &) {
        // No memory even for that: such a button stays empty, and the load goes on.
    }

    createPic(0);
    m_loadDone = false;
    m_shpLoad->setWidth(1);
    for (int i = 1; i < m_fileThumb->ListCount(); ++i) {
        yieldOnce();
        addThumb();
        createPic(i);
        advanceLoadBar();
    }
    m_shpLoad->setWidth(m_shpBorder->Width() - 1);
    // A load made to show one picture says nothing when it ends: the person asked for that
    // picture, not for the folder, and the full bar and the selected thumbnail show the end.
    m_showDone = target < 0;
    m_loadDone = true;
    arrangeThumb();
    repaint();
    setMenuEnabled(m_mnuFile, true);
    m_refreshList = false;
    busy.restore();
    if (target >= 0 && target < m_fileThumb->ListCount() && m_fileThumb->List(target) == openOn)
        selectThumb(target);
}

void frmThumb::createPic(int i)
{
    // The worker has loaded the picture (in place of the hidden load box, which would only
    // hold it until the next file) and drawn its thumbnail (createThumbPic) already.
    ThumbPipeline::Result r = m_pipeline->take(i, [this] { waitForWorkers(); });
    // A file that cannot be read gets a thumbnail that says so, and the load goes on; so does
    // one whose thumbnail there was no memory to draw.
    const bool unreadable = !r.decoded || r.thumb.isNull();
    if (r.thumb.isNull())
        r.thumb = m_standInThumb;
    OptionButton *b = m_optThumb.at(size_t(i));
    b->setScreenColours(m_screenColours);
    b->setPicture(r.thumb);
    m_thumbFile.resize(qMax(m_thumbFile.size(), size_t(i) + 1));
    m_thumbFile[size_t(i)] = r.identity;
    const QString name = displayText(m_fileThumb->List(i));
    b->setAccessibleName(unreadable ? name + QStringLiteral(" (cannot be read)") : name);
}

void frmThumb::waitForWorkers()
{
    yieldOnce();
    if (m_prepareBox) {
        m_prepareBox = false;
        desktop().prepareMessageBox(MsgIcon::Information);
    }
}

void frmThumb::advanceLoadBar()
{
    m_stepCount = m_stepWidth;
    if (m_stepWidth <= 1) {
        // More files than half the bar's width: a step of stepWidth - 1 would add nothing for
        // the whole load. The fill grows in proportion instead, ending full after the last
        // file: after file i of n it is 1 + (i * (W - 2)) / (n - 1) pixels wide.
        const qint64 i = thumbCount() - 1;
        const qint64 n = m_fileThumb->ListCount();
        if (i < 1 || n < 2)
            return;
        const qint64 room = qMax(0, m_shpBorder->Width() - 2);
        const int target = int(1 + qMin(i, n - 1) * room / (n - 1));
        while (m_shpLoad->Width() < target) {
            yieldOnce();
            m_shpLoad->setWidth(m_shpLoad->Width() + 1);
        }
        return;
    }
    while (m_stepCount > 1) {
        yieldOnce();
        m_shpLoad->setWidth(m_shpLoad->Width() + 1);
        --m_stepCount;
    }
}

void frmThumb::arrangeThumb()
{
    if (m_arranging > 0) {
        // A resize inside this layout's yields: the running layout starts over at the new size.
        m_arrangeAgain = true;
        return;
    }
    setWindowTitle(QStringLiteral("Arranging..."));
    {
        ++m_arranging;
        const auto done = qScopeGuard([this] { --m_arranging; });
        // Each button shown while the pointer is over the window would cost a question to the
        // display server where the pointer is.
        const PointerPause pointer(this);
        bool again = true;
        while (again) {
            again = false;
            m_arrangeAgain = false;
            const OptionButton *first = m_optThumb.front();
            const int w = first->width();
            const int h = first->height();
            // A frame narrower than one button still shows one column.
            m_numCol = qMax(1, m_picSlide->ScaleWidth() / qMax(1, w));
            m_VS->setValue(0);
            int n = thumbCount();
            for (int i = 0; i < n; ++i) {
                yieldOnce();
                if (m_arrangeAgain) {
                    again = true;
                    break;
                }
                if (i >= thumbCount()) {
                    n = thumbCount();
                    break;
                }
                // Positions in 32 bits: a grid taller than 32767 pixels stays reachable.
                OptionButton *b = m_optThumb[size_t(i)];
                b->move(R(double(w) * double(i % m_numCol)), R(double(i / m_numCol) * double(h)));
                b->setValue(false);
                b->show();
            }
            if (again)
                continue;
            const int rows = (n + m_numCol - 1) / m_numCol;
            m_picSlide->Move(0, 0, m_picBorder->Width(), rows * h);
            if (float(rows * h) > float(m_picBorder->Height())) {
                m_VS->setEnabled(true);
                m_VS->setMaximum(m_picSlide->ScaleHeight() - m_picBorder->Height());
            } else {
                m_VS->setMaximum(1);
                m_VS->setEnabled(false);
            }
        }
    }
    setWindowTitle(kCaption);
    // Cleared before the box, so that a layout while it is open does not say it again.
    const bool sayDone = m_showDone;
    m_showDone = false;
    if (sayDone)
        MsgBox(QStringLiteral("Done!"), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Done!"), this);
}

Picture frmThumb::unreadablePicture()
{
    return tavrin::unreadablePicture();
}

// ---- Sizing and scrolling

void frmThumb::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Aligned to the top, across the client area, whatever else the resize does.
    m_toolIcon->setGeometry(0, 0, m_client->width(), m_toolIcon->height());
    Form_Resize();
}

void frmThumb::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const auto *e = static_cast<QWindowStateChangeEvent *>(event);
        // A restore from the minimised state is a resize of its own.
        if ((e->oldState() & Qt::WindowMinimized) && !isMinimized())
            Form_Resize();
    }
}

void frmThumb::Form_Resize()
{
    handle([this] {
        if (isMinimized())
            return;

        // The minimum size, one dimension per pass, the width first. Setting a size resizes
        // the window at once, which runs this handler again (nested) before the call returns.
        const int minW = R(double(m_scrWidth) / 1.8);
        const int minH = R(double(m_scrHeight) / 1.8);
        const float wantW = float(twipsPerPixelX()) * float(minW);
        const float wantH = float(twipsPerPixelY()) * float(minH);
        bool corrected = false;
        if (wantW > float(windowWidthTwips(this))) {
            setWindowWidthTwips(this, int(wantW));
            corrected = true;
        } else if (wantH > float(windowHeightTwips(this))) {
            setWindowHeightTwips(this, int(wantH));
            corrected = true;
        }
        // The first pass runs as the window is about to be shown, when a new size raises no
        // resize event of its own: the nested pass is run here.
        if (corrected && !isVisible()) {
            Form_Resize();
            if (programEnded())
                throw Stopped();
        }

        layoutControls();

        // Laid out again when fewer than n * n button areas fit into the visible area.
        const int W = m_picSlide->width();
        const int H = m_picSlide->height();
        const OptionButton *first = m_optThumb.front();
        const int n = thumbCount();
        const float q = float(double(W) * double(H)
                              / (double(first->width()) * double(first->height()) * double(n)));
        if (q < float(n))
            arrangeThumb();
    });
}

void frmThumb::layoutControls()
{
    // Before the window is shown its layout follows a new size only when asked to.
    if (!isVisible()) {
        layout()->invalidate();
        layout()->activate();
    }
    const int CW = m_client->width();
    const int CH = m_client->height();
    const int SW = m_VS->width();
    m_picBorder->Move(8, 30, qMax(0, CW - SW - 15), qMax(0, CH - 48));
    m_frameInside->setGeometry(1, 1, m_picBorder->ScaleWidth(), m_picBorder->ScaleHeight());
    m_picSlide->Move(0, 0, qMax(0, m_picBorder->Width() - 2), qMax(0, m_picBorder->Height() - 2));
    m_VS->setGeometry(m_picBorder->Width() + 9, 30, m_VS->width(), m_picBorder->Height());
    m_shpBorder->Move(8, m_picBorder->Height() + 30, SW + m_picBorder->Width() + 1,
                      m_shpBorder->Height());
    m_shpLoad->Move(9, m_shpBorder->Top() + 1,
                    m_loadDone && !m_copyOnBar ? m_shpBorder->Width() - 1 : m_shpLoad->Width(),
                    m_shpLoad->Height());
}

void frmThumb::VS_Change(int value)
{
    m_picSlide->Move(m_picSlide->Left(), -value);
}

void frmThumb::VS_Scroll(int value)
{
    m_picSlide->Move(m_picSlide->Left(), -value);
}

void frmThumb::bringIntoView(QWidget *focused)
{
    // Keyboard only: a thumbnail reached with the arrow keys is scrolled into the frame. A
    // click (a mouse button is down) leaves the scroll position alone.
    auto *b = qobject_cast<OptionButton *>(focused);
    if (!b || b->parentWidget() != m_picSlide || QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    scrollIntoView(b);
}

void frmThumb::scrollIntoView(const QWidget *b)
{
    if (!m_VS->isEnabled())
        return;
    const int visible = m_frameInside->height();
    const int top = b->y() + m_picSlide->y();
    if (top < 0)
        m_VS->setValue(b->y());
    else if (top + b->height() > visible)
        m_VS->setValue(b->y() + b->height() - visible);
}

QSize frmThumb::designSize() const
{
    // The client area's design size, 445 x 320 pixels (6675 x 4800 twips), and the menu bar.
    return QSize(pxX(6675), pxY(4800) + menuBar()->sizeHint().height());
}

void frmThumb::centreOnScreen()
{
    QRect frame = frameRectOf(this);
    frame.moveCenter(screen()->geometry().center());
    moveFrameTo(this, frame.topLeft());
}

bool frmThumb::gridKey(QObject *watched, const QKeyEvent *key)
{
    auto *b = qobject_cast<OptionButton *>(watched);
    if (!b || b->parentWidget() != m_picSlide
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // By the bar's large change, through its value.
        if (m_VS->isEnabled())
            m_VS->triggerAction(key->key() == Qt::Key_PageDown
                                    ? QAbstractSlider::SliderPageStepAdd
                                    : QAbstractSlider::SliderPageStepSub);
        return true;
    case Qt::Key_Home:
    case Qt::Key_End: {
        // The first or the last thumbnail shown, selected as the arrow keys select one.
        OptionButton *target = nullptr;
        for (OptionButton *t : m_optThumb) {
            if (!t->isVisibleTo(m_picSlide) || !t->isEnabled())
                continue;
            target = t;
            if (key->key() == Qt::Key_Home)
                break;
        }
        if (target) {
            const QPointer<OptionButton> guard(target);
            target->setFocus(Qt::TabFocusReason);
            if (guard)
                target->click();
            if (guard)
                bringIntoView(target);
        }
        return true;
    }
    default:
        return false;
    }
}

void frmThumb::setVisible(bool visible)
{
    // The first resize pass, which runs as the window is shown, then measures the minimum
    // size on that frame, and the showing centres the frame.
    if (visible && !m_centred && !isVisible())
        askFrameBeforeShowing(this,
                              QSize(R(double(m_scrWidth) / 1.8), R(double(m_scrHeight) / 1.8)));
    QMainWindow::setVisible(visible);
}

void frmThumb::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        // Centred at the size the first resize pass gave it. (Resizing here as well as moving
        // would leave the window unmapped on X11.)
        centreOnScreen();
        m_shownSize = size();
        m_shownFrame = frameMarginsOf(this);
        watchForFrame();
    }
}

void frmThumb::watchForFrame()
{
    FrameWatch::start(this, [this] {
        frameArrived();
        return m_framed;
    });
}

void frmThumb::frameArrived()
{
    // The first layout and the centring ran before the window was shown, when a window
    // manager's frame is not known yet and the window counts as its own frame: the minimum size
    // went to the client area, and the client area was centred. Once the frame is there both
    // are done again, on the frame, unless the window has changed size since it was shown.
    if (m_framed || !m_centred || !isVisible()
        || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const std::optional<QMargins> settled = m_frameWatch.settled(this);
    if (!settled)
        return; // no frame (yet): what was done at the showing stands
    const QMargins frame = *settled;
    m_framed = true;
    // Shown on the frame it now has (the window manager told it before the showing): the
    // window stands at its size and place already.
    if (size() != m_shownSize || frame == m_shownFrame)
        return;
    // The size the first layout gives the design size, the minimum where that is larger, now
    // measured on the frame; and the place centred on the screen. One request for both, so
    // that the window manager, busy taking the window in, sees no half-way state; the resize
    // handling then finds the size in order.
    const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize outer =
        (designSize() + decoration)
            .expandedTo(QSize(R(double(m_scrWidth) / 1.8), R(double(m_scrHeight) / 1.8)));
    QRect placed(QPoint(0, 0), outer);
    placed.moveCenter(screen()->geometry().center());
    setGeometry(QRect(placed.topLeft() + QPoint(frame.left(), frame.top()), outer - decoration));
}

// ---- Keys and activation

bool frmThumb::eventFilter(QObject *watched, QEvent *event)
{
    if (m_awaitingPaint && event->type() == QEvent::Paint && m_view && watched == m_view->picView
        && m_viewerWait) {
        // Ends the wait once this painting, and the flush to the screen after it, are done.
        m_awaitingPaint = false;
        m_viewerWait->quit();
    }
    if (watched == m_shpLoad && event->type() == QEvent::Resize && QAccessible::isActive()) {
        // The load bar grew: a screen reader may say the new progress.
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(m_shpBorder);
        if (bar && bar->valueInterface()) {
            QAccessibleValueChangeEvent change(m_shpBorder, bar->valueInterface()->currentValue());
            QAccessible::updateAccessibility(&change);
        }
    }
    if (event->type() == QEvent::Wheel && watched->isWidgetType()
        && m_picBorder->isAncestorOf(static_cast<QWidget *>(watched))) {
        // The wheel anywhere over the grid turns the scroll bar's own wheel, so the grid moves
        // through the bar's value as with every other way of scrolling it.
        const auto *wheel = static_cast<QWheelEvent *>(event);
        QWheelEvent forwarded(m_VS->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                              wheel->modifiers(), wheel->phase(), wheel->inverted(),
                              wheel->source());
        if (m_VS->isEnabled())
            QCoreApplication::sendEvent(m_VS, &forwarded);
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            Form_Terminate();
            return true;
        }
        if (gridKey(watched, key))
            return true;
        // The context menu key on the selected thumbnail does what a right-button press does.
        const bool menuKey = key->key() == Qt::Key_Menu
            || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (menuKey) {
            for (int i = 0; i < thumbCount(); ++i) {
                if (m_optThumb[size_t(i)] == watched) {
                    const QWidget *b = m_optThumb[size_t(i)];
                    optThumb_MouseDown(i, Qt::RightButton, b->mapToGlobal(b->rect().center()));
                    return true;
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool frmThumb::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    return result;
}

// ---- Enabled states

void frmThumb::setToolEnabled(const QString &key, bool on)
{
    const QList<QAction *> actions = m_toolIcon->actions();
    for (QAction *a : actions) {
        if (a->data().toString() == key)
            a->setEnabled(on);
    }
}

void frmThumb::setMenuEnabled(QMenu *menu, bool on)
{
    menu->setEnabled(on);
    menu->menuAction()->setEnabled(on);
}

// ---- Selection and commands

bool frmThumb::viewerDeleted() const
{
    return m_view && m_view->deleted;
}

void frmThumb::popupMenu(QMenu *menu, const QPoint &globalPos)
{
    menu->exec(globalPos);
}

void frmThumb::optThumb_Click(int index)
{
    handle([this, index] {
        // Exactly one "/" between folder and name; with nothing listed the name is empty.
        const QString name =
            index < m_fileThumb->ListCount() ? m_fileThumb->List(index) : QString();
        filePath = m_fileThumb->Path() + QLatin1Char('/') + name;
        m_picSelected = true;
        // What Delete may remove: the file its thumbnail was made from, when one was made.
        if (index >= 0 && size_t(index) < m_thumbFile.size())
            m_selectedFile = m_thumbFile[size_t(index)];
        else
            m_selectedFile.reset();
        setMenuEnabled(m_mnuEdit, true);
        setToolEnabled(QStringLiteral("copy"), true);
        setToolEnabled(QStringLiteral("delete"), true);
        setToolEnabled(QStringLiteral("edit"), true);
    });
}

void frmThumb::optThumb_DblClick(int index)
{
    Q_UNUSED(index); // its Click came first and selected it
    handle([this] { editCommand(); });
}

void frmThumb::optThumb_MouseDown(int index, Qt::MouseButton button, const QPoint &globalPos)
{
    handle([this, index, button, globalPos] {
        const QPointer<OptionButton> b = optThumb(index);
        if (!b)
            return;
        // A press comes before its Click, so only an already selected thumbnail answers.
        const bool v = b->value();
        const int n = m_fileThumb->ListCount();
        if (filePath.isEmpty() || n <= 0 || !v)
            return;
        if (button == Qt::RightButton) {
            popupMenu(m_mnuPro, globalPos);
            if (!b || programEnded())
                return;
        }
        const int count = m_fileThumb->ListCount();
        b->setToolTip(index < count ? displayText(m_fileThumb->List(index)) : QString());
    });
}

void frmThumb::mnuCopy_Click()
{
    handle([this] { copyCommand(); });
}

void frmThumb::mnuDelete_Click()
{
    handle([this] { deleteCommand(); });
}

void frmThumb::mnuEd_Click()
{
    handle([this] { editCommand(); });
}

void frmThumb::mnuProperty_Click()
{
    // Reached only through the context menu, which the press on the selected thumbnail shows.
    handle([this] { modBrowse::showProperty(filePath); });
}

void frmThumb::mnuAbt_Click()
{
    handle([this] { aboutCommand(); });
}

void frmThumb::toolIcon_ButtonClick(QAction *button)
{
    handle([this, button] {
        // Six separate tests, always all six and in this order; the key is read again before
        // each, as the command before may have run for a long time.
        const QPointer<QAction> clicked(button);
        auto key = [&clicked] {
            return clicked ? clicked->data().toString() : QString();
        };
        if (key() == QLatin1String("browse"))
            browse();
        if (key() == QLatin1String("copy"))
            copyCommand();
        if (key() == QLatin1String("delete"))
            deleteCommand();
        if (key() == QLatin1String("edit"))
            editCommand();
        if (key() == QLatin1String("exit"))
            shutDown();
        if (key() == QLatin1String("about"))
            aboutCommand();
    });
}

void frmThumb::Form_Activate()
{
    handle([this] {
        // The viewer deleted its file: list the folder again. The flag is cleared only after
        // the Browse command, which reads it, has returned.
        if (viewerDeleted())
            browse();
        if (m_view)
            m_view->deleted = false;
    });
}

// ---- What the desktop hands over: the command line's PATH, a drop

QString frmThumb::givenPicture(const QString &pathOrUri)
{
    const GivenPath given = resolveGivenPath(pathOrUri, kPattern);
    return given.kind == GivenPath::Kind::File ? given.folder + QLatin1Char('/') + given.name
                                               : QString();
}

void frmThumb::loadAhead(const QString &pathOrUri, std::optional<qreal> scale)
{
    if (pathOrUri.isEmpty())
        return; // the program started on no folder
    const QScreen *primary = QGuiApplication::primaryScreen();
    const qreal ratio = scale ? *scale : primary ? primary->devicePixelRatio() : 1.0;
    // The colours as the window's load box and buttons will have them.
    const ThumbSetup setup = ThumbSetup::of(ratio, vbColor(kButtonFace), vbColor(kWindowBack));
    LoadAhead::start(
        [pathOrUri] {
            // As openPath and browseBody list it.
            const GivenPath given = resolveGivenPath(pathOrUri, kPattern);
            if (given.kind != GivenPath::Kind::Folder)
                return QStringList();
            QString path = given.folder;
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            FileList list;
            list.setPattern(kPattern);
            list.setPath(path);
            return listedPaths(list);
        },
        setup);
}

void frmThumb::openPath(const QString &pathOrUri)
{
    handle([this, pathOrUri] {
        if (m_browsing)
            return; // as a second Browse during a load is
        const GivenPath given = resolveGivenPath(pathOrUri, m_fileThumb->Pattern());
        // A load started ahead is for a folder given as such.
        if (given.kind != GivenPath::Kind::Folder)
            LoadAhead::drop();
        // No viewer to take the picture decoded from the program's start (the file went
        // meanwhile): it is not held through a box or a load.
        if (given.kind != GivenPath::Kind::File)
            Prefetch::dropFirst();
        if (given.kind == GivenPath::Kind::Unusable) {
            MsgBox(QStringLiteral("This file or folder can't be opened: ")
                       + displayText(given.shown),
                   MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Error!"), this);
            return;
        }
        if (given.kind != GivenPath::Kind::File) {
            browse(given.folder);
            return;
        }
        browse(given.folder, given.name);
        // The load may have ended with the viewer still open over the browser.
        waitForViewer(false);
    });
}

bool frmThumb::openViewerOn(int i)
{
    m_view = std::make_unique<frmView>(this);
    try {
        // A picture that does not decode shows the stand-in a step onto it would show.
        m_view->Form_Load(fullName(i), m_fileThumb->Path(), m_fileThumb->Pattern(),
                          frmView::Undecodable::StandIn);
        Prefetch::dropFirst(); // the viewer has taken it, or it was for another file
    } catch (const std::exception &) {
        Prefetch::dropFirst();
        m_view.reset();
        MsgBox(QStringLiteral("This image file can't be opened: ") + displayText(fullName(i)),
               MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Error!"), this);
        if (programEnded())
            throw Stopped();
        return false;
    }
    // Modal as from the Edit command, but not waited for here: the load goes on behind it,
    // and its yields serve the viewer's events.
    m_view->setModal(true);
    m_view->show();
    // The decodes of the thumbnails start once the picture is on the screen, so that they do
    // not compete with its first painting, nor with the rest of its rows.
    waitForViewer(true);
    if (m_view)
        m_view->settlePicture();
    return true;
}

void frmThumb::waitForViewer(bool untilPainted)
{
    if (m_view && m_view->isVisible()) {
        QEventLoop loop;
        m_viewerWait = &loop;
        m_awaitingPaint = untilPainted;
        const auto done = qScopeGuard([this] {
            m_viewerWait = nullptr;
            m_awaitingPaint = false;
        });
        connect(m_view.get(), &QDialog::finished, &loop, &QEventLoop::quit);
        // A window that is never exposed (no window manager answering) holds nothing up for
        // long: the load begins anyway.
        if (untilPainted)
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (programEnded())
        throw Stopped();
}

void frmThumb::selectThumb(int i)
{
    OptionButton *b = optThumb(i);
    if (!b)
        return;
    b->setValue(true);
    b->setFocus();
    scrollIntoView(b);
    optThumb_Click(i);
}

bool frmThumb::acceptsDrop(QDropEvent *event) const
{
    // Refused during a load, as a second Browse is, and under an open modal window. Never taken
    // as a move: the source would delete what it handed over.
    return !m_browsing && !m_shuttingDown && !QApplication::activeModalWidget()
        && event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))
        && (event->possibleActions() & (Qt::CopyAction | Qt::LinkAction));
}

void frmThumb::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void frmThumb::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDrop(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(event->possibleActions() & Qt::CopyAction ? Qt::CopyAction
                                                                   : Qt::LinkAction);
    event->accept();
}

void frmThumb::dropEvent(QDropEvent *event)
{
    const QStringList uris = acceptsDrop(event)
        ? urisOfUriList(event->mimeData()->data(QStringLiteral("text/uri-list")))
        : QStringList();
    if (uris.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(event->possibleActions() & Qt::CopyAction ? Qt::CopyAction
                                                                   : Qt::LinkAction);
    event->accept();
    // Only one folder is shown at a time: the first item dropped. It opens once the source has
    // its answer, since the load and the viewer run event loops of their own.
    QTimer::singleShot(0, this, [this, first = uris.first()] { openPath(first); });
}

bool frmThumb::commandGuard() const
{
    return !filePath.isEmpty() && m_picSelected && m_fileThumb->ListCount() > 0;
}

void frmThumb::copyCommand()
{
    if (!commandGuard())
        return;
    // A large copy shows how far it got on the load bar, which then gets its fill back.
    int kept = 0;
    modBrowse::CopyProgress bar;
    bar.begin = [this, &kept] {
        kept = m_shpLoad->Width();
        m_copyOnBar = true;
        m_shpLoad->setWidth(1);
    };
    bar.show = [this](double done) {
        m_shpLoad->setWidth(1 + R(double(m_shpBorder->Width() - 2) * qBound(0.0, done, 1.0)));
    };
    bar.end = [this, &kept] {
        m_copyOnBar = false;
        m_shpLoad->setWidth(m_loadDone ? m_shpBorder->Width() - 1 : kept);
    };
    modBrowse::copyFile(filePath, &bar);
}

void frmThumb::deleteCommand()
{
    if (!commandGuard())
        return;
    const bool gone = m_selectedFile ? modBrowse::deleteFile(filePath, *m_selectedFile)
                                     : modBrowse::deleteFile(filePath);
    if (!gone)
        return;
    // Set first: the Browse command reads it on entry.
    m_refreshList = true;
    browse();
}

void frmThumb::editCommand()
{
    if (!commandGuard())
        return;
    m_view = std::make_unique<frmView>(this);
    try {
        m_view->Form_Load(filePath, m_fileThumb->Path(), m_fileThumb->Pattern());
    } catch (const std::exception &) {
        // The browser stays as it was, with the same selection.
        m_view.reset();
        MsgBox(QStringLiteral("This image file can't be opened: ") + displayText(filePath),
               MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Error!"), this);
        return;
    }
    m_view->exec();
    if (programEnded())
        throw Stopped();
}

void frmThumb::aboutCommand()
{
    frmAbout::showModal(this);
    if (programEnded())
        throw Stopped();
}

} // namespace tavrin
