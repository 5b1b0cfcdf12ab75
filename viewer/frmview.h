#pragma once

#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/units.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QFrame;
class QPushButton;
class QScrollBar;
class QTimer;
class QWheelEvent;

namespace tavrin {

class FileList;
class ImageControl;
class PictureBox;
class Picture;
class Prefetch;
class RowDecode;

// The picture viewer: one picture at its natural size in a scrollable viewport, stepping
// through the folder list it was opened with. Opened modally by the browser, which reads
// `deleted` back from this object after the window has closed.
//
// Children are placed in pixels; the window's own size and the screen size are in twips.
class frmView : public QDialog
{
    Q_OBJECT
public:
    explicit frmView(QWidget *owner = nullptr);
    ~frmView() override;

    // What opening does with a file that cannot be decoded.
    enum class Undecodable {
        Fail, // throw, as the Edit command expects
        StandIn, // show the stand-in of a file that cannot be read, as a step onto it does
    };
    // Opening: what the viewer takes from the browser is handed to it here: the selected file's
    // full path and the folder and pattern of the browser's file list. Throws PlatformError when
    // the file cannot be shown (with StandIn, only when the folder's list cannot be read); the
    // window is then not shown and stays unusable.
    void Form_Load(const QString &filePath, const QString &listPath, const QString &listPattern,
                   Undecodable undecodable = Undecodable::Fail);

    // Set by Delete when the file is gone; keeps its value after the window has closed. The
    // browser reads and clears it.
    bool deleted = false;

    // Loads list entry fileIndex; any failure ends it silently, keeping what was done so far.
    void loadPicProcess();
    // Sets both scroll bars for the current picture. A range past the bars' 16 bits is clamped
    // to 32767 (the rest of such a picture cannot be scrolled to).
    void scrollBarMax();
    // Closes the window: releases the pictures, stops the slide show, hides the window (which
    // ends the browser's exec()). Also bound to the title bar's close box.
    void Form_Terminate();
    // A picture decoded from the program's start may be shown while its lower rows are still
    // being decoded: this waits for them (and where that decode failed, shows the file as
    // decoding it whole does). Done before anything a person does reaches the window, before
    // the viewport moves or grows past the rows there, and by the browser once the picture has
    // been painted; nothing when the picture is whole.
    void settlePicture();

    // The steps of << and >>, also driven by the slide show timer (which therefore runs on
    // even while those buttons are disabled).
    void previousStep();
    void nextStep();

    // For tests: the slide show's tick interval (5000 ms otherwise).
    void setSlideIntervalForTests(int ms);
    // For tests: the file being decoded ahead ("" for none), and whether that decode is done.
    QString decodingAheadForTests() const;
    bool decodedAheadForTests() const;
    // For tests: whether the picture shown still waits for rows (settlePicture has not run).
    bool unsettledForTests() const;

    // The open dialog's name filters, descriptions and patterns as the program gives them.
    static QList<FileFilter> openFilters();
    // Where the wallpaper bitmap goes: $XDG_DATA_HOME/backgrounds/TavrinWallpaper.bmp.
    static QString wallpaperPath();

    static constexpr int kSlideInterval = 5000; // ms

    // State of the window. fileIndex stays within 16 bits because the list holds at most
    // 32767 entries.
    bool slideBack = false; // the slide show steps backwards
    int scrWidth = 0; // screen size in pixels, taken at opening
    int scrHeight = 0;
    int fileIndex = 0; // list position the steps work from; the count right after opening
    QString viewFile; // full path of the file shown; Copy and Delete act on it

    // Controls (objectNames as these names).
    PictureBox *picBorder = nullptr;
    PictureBox *picView = nullptr;
    PictureBox *picNegate = nullptr;
    ImageControl *imgOrigin = nullptr;
    QScrollBar *HS = nullptr;
    QScrollBar *VS = nullptr;
    QFrame *fraView = nullptr;
    QPushButton *cmdPre = nullptr;
    QPushButton *cmdNext = nullptr;
    QPushButton *cmdWall = nullptr;
    QPushButton *cmdNegate = nullptr;
    QPushButton *cmdCopy = nullptr;
    QPushButton *cmdDelete = nullptr;
    QPushButton *cmdSlide = nullptr;
    QPushButton *cmdOpen = nullptr;
    QPushButton *cmdClose = nullptr;
    QPushButton *cmdAbout = nullptr;
    FileList *fileThumb = nullptr;
    QTimer *timeSlide = nullptr;

public slots:
    void cmdPre_Click();
    void cmdNext_Click();
    void cmdWall_Click();
    void cmdNegate_Click();
    void cmdCopy_Click();
    void cmdDelete_Click();
    void cmdSlide_Click();
    void cmdOpen_Click();
    void cmdClose_Click();
    void cmdAbout_Click();
    void timeSlide_Timer();
    void HS_Change(int value);
    void VS_Change(int value);

    // Esc and the title bar's close box both end up here.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void Form_Resize();
    void centreOnOwner();
    void frameArrived();
    // Where a frame of that outer size goes: centred on the owner's frame, on its screen.
    QRect frameOnOwner(const QSize &outer) const;
    void wheelOverPicture(const QWheelEvent &wheel);
    // Which button Enter presses, as the focus moves to a control by the given reason.
    void focusMoved(QObject *focused, Qt::FocusReason reason);
    // Starts decoding the entries the next steps in this direction would show.
    void decodeAhead(bool backwards);
    // Settles the picture unless the viewport shows decoded rows only.
    void coverViewport();
    // Returns true when it closed the window.
    bool Form_KeyPress(int keyAscii);
    void setCaption(QPushButton *button, const QString &caption);
    // Puts picture into picView; unreadable when it stands for a file that cannot be read.
    void showPicture(const Picture &picture, bool unreadable);
    MsgAnswer endOfListBox(const QString &text, const QString &title);

    QString m_shownFile; // the file whose picture is shown; viewFile may be "" after Open
    bool m_unreadable = false; // picView shows the stand-in of a file that cannot be read
    qint64 m_wheelRemainder = 0; // wheel turns not yet a whole pixel, in 1/120 pixel
    bool m_tabKey = false; // a Tab key press is moving the focus
    bool m_framed = false; // sized and centred on the window manager's frame
    QSize m_shownSize; // the size the window was shown at, invalid until then
    QMargins m_shownFrame; // the frame it was sized and centred on then, none if unknown
    FrameWatch m_frameWatch;
    bool m_closed = false; // the Terminate handler ran since the last opening
    bool m_boxOpen = false; // an end-of-list box is open: slide show ticks are skipped
    int m_resizePasses = 0; // layout passes run, to tell whether a resize ran one inside it
    int m_resizeDepth = 0;
    std::unique_ptr<Prefetch> m_ahead;
    std::shared_ptr<RowDecode> m_rest; // the rows of the picture shown still being decoded
    FileIdentity m_shownIdentity; // the file the picture shown was read from, as it was then
};

} // namespace tavrin
