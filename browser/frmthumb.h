#pragma once

#include "browser/imagelist.h"
#include "picture/picture.h"
#include "platform/fs.h"
#include "platform/units.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QEventLoop;
class QKeyEvent;
class QMenu;
class QScreen;
class QScrollBar;
class QToolBar;

namespace tavrin {

class ScreenColours;

class FileList;
class OptionArray;
class OptionButton;
class PictureBox;
class Shape;
class ThumbPipeline;
class frmView;

// The thumbnail browser, the program's start-up and main window: every picture file of one
// folder as a thumbnail button in a scrolled grid, a load bar under it, and the commands on
// the selected file. The program ends only through this window's shut-down.
//
// Everything here runs on the user-interface thread. Long routines yield to the event loop
// (DoEvents) where the program's design says so; other handlers (a resize, Esc, the toolbar)
// may run inside those yields. After every yield the routines check programEnded() and stop at
// once, so that nothing of a command runs after the shut-down, also with a seam whose End()
// returns. Child positions and sizes are pixels; the window's own Width/Height are twips.
class frmThumb : public QMainWindow
{
    Q_OBJECT
public:
    // screen: where the window opens and whose size sets the minimum window size (the primary
    // screen when null).
    explicit frmThumb(QScreen *screen = nullptr, QWidget *parent = nullptr);
    ~frmThumb() override;

    // Before the first showing, asks the window manager which frame it will give the window,
    // so that the window appears once, at its size and place measured on that frame.
    void setVisible(bool visible) override;

    // Read by the viewer when the browser opens it, written by the other windows.
    QString filePath; // the selected thumbnail's full path; "" when nothing is selected
    QString preFilePath; // the last folder chosen in the picker, with a trailing "/"

    // ---- Event handlers. Each runs to its end or stops quietly when the program has ended.
    void mnuOpen_Click(); // the Browse command
    void mnuSave_Click() { } // "&Save" and Ctrl+S do nothing
    void mnuExit_Click();
    void mnuCopy_Click();
    void mnuDelete_Click();
    void mnuEd_Click();
    void mnuProperty_Click();
    void mnuAbt_Click();
    void toolIcon_ButtonClick(QAction *button);
    void optThumb_Click(int index);
    void optThumb_DblClick(int index);
    void optThumb_MouseDown(int index, Qt::MouseButton button, const QPoint &globalPos);
    void VS_Change(int value);
    void VS_Scroll(int value);
    void Form_Resize();
    void Form_Activate();
    void Form_Terminate(); // the shut-down: ends the program

    // What the desktop hands the program: the command line's PATH, an item dropped on the
    // window. A folder is listed as the Browse command lists the folder chosen in the picker. A
    // picture file has its folder listed, and the viewer is opened on it as soon as the list is
    // read and the picture decoded (its stand-in when it does not decode); the thumbnails load
    // behind the viewer, with no "Done!", and end with the picture's thumbnail selected and in
    // view. Returns once the viewer has closed. A file:// URI stands for its local path.
    // Anything else that cannot be opened is reported in a box and changes nothing. Ignored
    // while a load runs, as a second Browse is.
    void openPath(const QString &pathOrUri);
    // The full name of the picture openPath(pathOrUri) would show in the viewer, as the list
    // names it; "" when it names no such file. Safe on any thread, before QApplication exists:
    // the program starts decoding that picture with it.
    static QString givenPicture(const QString &pathOrUri);
    // When pathOrUri names a folder that openPath will list, lists it and starts decoding its
    // thumbnails now, on other threads, for a window on a screen of scale device pixels per
    // pixel (the primary screen's when not given); the load that openPath runs takes that
    // work over when the list it reads, its box and its look are the same, and drops it
    // otherwise. Called once QApplication exists (Qt's readers need it), before the window is
    // made. Nothing for a picture (its decode keeps the cores) or a path that cannot be opened.
    static void loadAhead(const QString &pathOrUri, std::optional<qreal> scale = std::nullopt);

    // ---- State, for the other windows and for tests.
    int scrWidth() const { return m_scrWidth; }
    int scrHeight() const { return m_scrHeight; }
    int numCol() const { return m_numCol; }
    bool showDone() const { return m_showDone; }
    bool picSelected() const { return m_picSelected; }
    bool loadDone() const { return m_loadDone; }
    bool refreshList() const { return m_refreshList; }
    int stepWidth() const { return m_stepWidth; }
    bool isLoading() const { return m_browsing; }
    // Whether the last load took over the one loadAhead started.
    bool loadTakenOver() const { return m_loadTakenOver; }

    // ---- Controls (objectNames as these names; the buttons are "optThumb_<i>").
    int thumbCount() const { return int(m_optThumb.size()); }
    OptionButton *optThumb(int i) const;
    FileList *fileThumb() const { return m_fileThumb; }
    PictureBox *picBorder() const { return m_picBorder; }
    PictureBox *picSlide() const { return m_picSlide; }
    PictureBox *picThumb() const { return m_picThumb; }
    PictureBox *picLoad() const { return m_picLoad; }
    QScrollBar *VS() const { return m_VS; }
    Shape *shpBorder() const { return m_shpBorder; }
    Shape *shpLoad() const { return m_shpLoad; }
    QToolBar *toolIcon() const { return m_toolIcon; }
    const ImageList &imgLstIcon() const { return m_imgLstIcon; }
    QMenu *mnuEdit() const { return m_mnuEdit; }
    QMenu *mnuFile() const { return m_mnuFile; }
    QMenu *mnuPro() const { return m_mnuPro; }
    frmView *view() const { return m_view.get(); } // the last viewer opened, if any

    // The full name of entry i of the file list: its folder, "/", the name.
    QString fullName(int i) const;

    // The thumbnail of a file that could not be read: a grey box with a red cross.
    static Picture unreadablePicture();

protected:
    // Shows the context menu of a thumbnail at the mouse position and returns when it has
    // closed. A test may answer the menu itself instead of a person.
    virtual void popupMenu(QMenu *menu, const QPoint &globalPos);

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createControls();
    void createMenus();
    void createToolbar();
    void Form_Load();

    // The routines of the commands. They throw Stopped when the program has ended under them.
    void yieldOnce();
    // folder: listed in place of the picker's choice (no trailing "/" but the root's). openOn:
    // the name of a picture of that folder to open the viewer on before the thumbnails load.
    void browse(const std::optional<QString> &folder = std::nullopt,
                const QString &openOn = QString());
    void browseBody(const std::optional<QString> &folder, const QString &openOn);
    // Opens the viewer (modal, not waited for) on entry i of the list just read, and returns
    // once its picture has been painted; false when it could not open (said in a box).
    bool openViewerOn(int i);
    // Turns the event loop until the viewer has closed (or, with untilPainted, until it has
    // painted its picture or closed).
    void waitForViewer(bool untilPainted);
    // Entry i's thumbnail selected as a click selects it, in view as the keyboard brings it.
    void selectThumb(int i);
    bool acceptsDrop(QDropEvent *event) const;
    void shutDown();
    void freeOpt();
    void removeLastThumb();
    // Destroys the count first made of the unloaded buttons.
    void destroyUnloaded(size_t count);
    // Button b's clicks, double-clicks and presses go to the handlers as those of index.
    void connectThumb(OptionButton *b, int index);
    OptionButton *addThumb();
    void createPic(int i);
    // What this thread does while the thumbnail it takes next is not ready.
    void waitForWorkers();
    void advanceLoadBar();
    void arrangeThumb();
    void layoutControls();
    QSize designSize() const;
    void centreOnScreen();
    void frameArrived();
    void watchForFrame();
    void copyCommand();
    void deleteCommand();
    void editCommand();
    void aboutCommand();
    bool commandGuard() const;
    bool viewerDeleted() const;
    void setToolEnabled(const QString &key, bool on);
    static void setMenuEnabled(QMenu *menu, bool on);
    void bringIntoView(QWidget *focused);
    void scrollIntoView(const QWidget *thumb);
    // Page Up, Page Down, Home and End on a thumbnail; true when the key was one of them.
    bool gridKey(QObject *watched, const QKeyEvent *key);
    template<typename F> void handle(F &&f);

    // Controls.
    QWidget *m_client = nullptr; // the client area
    QToolBar *m_toolIcon = nullptr; // aligned to the top of the client area
    ImageList m_imgLstIcon;
    PictureBox *m_picBorder = nullptr;
    QWidget *m_frameInside = nullptr; // picBorder's inner area, which clips picSlide
    PictureBox *m_picSlide = nullptr;
    PictureBox *m_picThumb = nullptr;
    PictureBox *m_picLoad = nullptr;
    FileList *m_fileThumb = nullptr;
    QScrollBar *m_VS = nullptr;
    Shape *m_shpBorder = nullptr;
    Shape *m_shpLoad = nullptr;
    std::vector<OptionButton *> m_optThumb; // element 0 always exists
    OptionArray *m_thumbArray = nullptr; // the buttons' events, told with their indexes
    struct Unloaded
    {
        OptionButton *button;
        int index; // the one it had, which its handlers are bound to
    };
    std::vector<Unloaded> m_unloaded; // removed from the grid, last made first
    bool m_reuseUnloaded = false; // a load runs that takes removed buttons up again
    std::vector<FileIdentity> m_thumbFile; // per button: the file its thumbnail was made from
    std::optional<FileIdentity> m_selectedFile; // that of the selected thumbnail, if made
    QMenu *m_mnuEdit = nullptr;
    QMenu *m_mnuFile = nullptr;
    QMenu *m_mnuPro = nullptr;
    QAction *m_mnuAbt = nullptr;
    QAction *m_mnuCopy = nullptr;
    QAction *m_mnuDelete = nullptr;
    QAction *m_mnuEd = nullptr;
    QAction *m_mnuOpen = nullptr;
    QAction *m_mnuSave = nullptr;
    QAction *m_mnuExit = nullptr;
    QAction *m_mnuProperty = nullptr;
    std::unique_ptr<frmView> m_view;

    // State.
    struct FileSystemObject;
    std::unique_ptr<FileSystemObject> m_fso;
    int m_scrWidth = 0;
    int m_scrHeight = 0;
    int m_numCol = 0;
    bool m_showDone = false;
    bool m_picSelected = false;
    bool m_loadDone = false;
    bool m_refreshList = false;
    std::int16_t m_stepCount = 0;
    std::int16_t m_stepWidth = 0;

    // Re-entrancy: what runs inside another handler's yields.
    bool m_browsing = false; // a Browse command runs; a second one is not started
    bool m_relistPending = false; // a re-list asked for while a load ran
    int m_arranging = 0; // nesting of arrangeThumb
    bool m_arrangeAgain = false; // a layout asked for while one ran
    bool m_shuttingDown = false;
    bool m_copyOnBar = false; // the load bar shows a copy's progress
    bool m_centred = false;
    bool m_framed = false; // sized and centred again on the window manager's frame
    QSize m_shownSize; // the size the window was shown at
    QMargins m_shownFrame; // the frame it was sized and centred on then, none if unknown
    FrameWatch m_frameWatch;
    std::unique_ptr<ThumbPipeline> m_pipeline; // the running load's decodes
    bool m_loadTakenOver = false;
    Picture m_standInThumb; // the running load's thumbnail for one it could not draw
    // The colours of the screen the grid is on, asked once a load (null: none to convert to).
    std::shared_ptr<const ScreenColours> m_screenColours;
    bool m_prepareBox = false; // the running load's "Done!" box is not prepared yet
    QEventLoop *m_viewerWait = nullptr; // the loop waiting for the viewer, if one waits
    bool m_awaitingPaint = false; // that loop ends on the viewer's first painting
    QMetaObject::Connection m_focusWatch;
};

} // namespace tavrin
