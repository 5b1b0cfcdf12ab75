// The desktop seam: the scripted seam's answers and records, the Qt seam's real dialogs and
// message boxes driven offscreen, and the wallpaper commands for each desktop.

#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/qtdesktop.h"
#include "platform/scripteddesktop.h"
#include "support/deadline.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>

#include <csignal>

using namespace tavrin;
using namespace Qt::StringLiterals;

// Exercises one interface through two implementations: a scripted seam that records requests and
// answers from queues, and the Qt seam with its dialogs really shown. A real dialog blocks its
// caller in a nested event loop, so those tests build a Driver first, make the blocking call, and
// afterwards check what the driver's steps stored in local variables. A fresh scripted seam is
// installed before each test, while the Qt tests call a QtDesktop object of their own. The
// enumerations are declared as metatypes here because test data columns carry their values inside
// QVariant.
Q_DECLARE_METATYPE(tavrin::MsgIcon)
Q_DECLARE_METATYPE(tavrin::MsgButtons)
Q_DECLARE_METATYPE(tavrin::MsgAnswer)

namespace {

// Expected in place of an empty title; the row without a title in scriptedRecordsBoxes_data relies
// on it.
const QString kAppTitle = u"Tavrin Pictor View"_s;

// A window whose own close handling counts how often it ran.
class CountingWindow : public QWidget
{
public:
    // Stays 0 when a window is merely hidden; closing it with close() would deliver a close event
    // and raise the count.
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

// Finds a shown top-level window of type T or of a class derived from it, or returns null. Qt's
// list also holds hidden windows, hence the visibility check. The order of that list is not
// defined, so a caller should expect at most one match. Null lets a driver step report "not yet"
// and be tried again.
template<class T> T *visibleWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

// Plays steps from a timer while a dialog's own loop runs: each step is tried on every tick
// until it reports done. Bounded: when the steps do not finish, every dialog is rejected so
// that the call under test returns and the test fails instead of hanging.
class Driver : public QObject
{
public:
    using Step = std::function<bool()>;
    // The timer starts here, but its ticks are delivered only while an event loop runs. The driver
    // must therefore exist before the blocking call: the dialog's own loop then delivers the
    // ticks, and the steps run while the call under test is still waiting.
    explicit Driver(QList<Step> steps)
        : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(10);
    }
    // Tests check this after the blocking call has returned, to tell a dialog answered by the
    // steps from one rejected because time ran out.
    bool finished() const { return m_index == m_steps.size(); }
    // Index of the step still being tried, or the number of steps when they are through. Put into
    // a failure message, it shows where a dialog test got stuck.
    int stepReached() const { return int(m_index); }

private:
    // Runs at most one step per tick, so that whatever a step queued, such as a click or an
    // accept, gets its turn in the event loop before the next step looks at the result.
    void tick()
    {
        if (finished()) {
            m_timer.stop();
            return;
        }
        // The count covers the whole run and not each step: 1500 ticks of 10 ms give about 15
        // seconds for the steps together. m_index stays short of the end in this case, so
        // finished() remains false and the test fails.
        if (++m_ticks > 1500) {
            m_timer.stop();
            const QWidgetList windows = QApplication::topLevelWidgets();
            // Nested dialogs return from the inside out, so rejecting just one could leave an
            // outer call waiting. The rejections are queued so that they run after this tick has
            // returned.
            for (QWidget *w : windows) {
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                    QMetaObject::invokeMethod(d, &QDialog::reject, Qt::QueuedConnection);
            }
            return;
        }
        // A step that returns false is called again from its beginning on the next tick. It must
        // therefore look for its window first and act only once it can also finish, or its actions
        // would be repeated.
        if (m_steps.at(m_index)())
            ++m_index;
    }

    // The steps capture local variables of the test by reference, so the driver has to be declared
    // after those variables and be destroyed before them.
    QList<Step> m_steps;
    qsizetype m_index = 0;
    int m_ticks = 0;
    QTimer m_timer;
};

// What a wallpaper command list looks like in a table: each command as program + arguments.
QList<QStringList> flatten(const QList<WallpaperCommand> &commands)
{
    // Plain string lists can be compared, and printed on failure, by QCOMPARE directly. A command
    // with program "feh" and arguments "--bg-fill" and a path becomes one list of three strings;
    // the order of the commands is kept.
    QList<QStringList> out;
    for (const WallpaperCommand &c : commands)
        out.append(QStringList {c.program} + c.arguments);
    return out;
}

// Sets an environment variable for the length of a scope and puts the former state back at its
// end, even when a failed check leaves the test early. Processes started in between inherit the
// value.
class EnvironmentVariable
{
public:
    // The members are initialised before the body runs, so the old state is read before qputenv
    // overwrites it.
    EnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_before(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        // qgetenv returns an empty array both for an unset variable and for an empty one. The flag
        // keeps them apart, so a variable that did not exist is removed again and not left behind
        // empty.
        if (m_had)
            qputenv(m_name, m_before);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed in
    // this test do.
    const char *m_name;
    bool m_had;
    QByteArray m_before;
};

// A file that cannot be opened yields an empty string instead of a failure, which lets a caller
// poll for a text before the file has been written.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class tst_Desktop : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // The scripted seam.
    void scriptedRecordsBoxes_data();
    void scriptedRecordsBoxes();
    void scriptedAnswersInOrder();
    void scriptedCallsOnBoxBeforeAnswering();
    void scriptedRecordsRequests();
    void scriptedEndHidesWindows();
    void installReturnsTheSeam();

    // Pure parts of the Qt seam.
    void normalizedFolder_data();
    void normalizedFolder();
    void nameFilterText_data();
    void nameFilterText();
    void wallpaperCommands_data();
    void wallpaperCommands();
    void xfceProperties();

    // The Qt seam for real.
    void gsettingsWallpaper();
    void realMessageBox_data();
    void realMessageBox();
    void realMessageBoxWindowIcon_data();
    void realMessageBoxWindowIcon();
    void realFolderPicker_data();
    void realFolderPicker();
    void realFolderPickerRefusesMissingFolder();
    void realFolderPickerUnderModalWindows_data();
    void realFolderPickerUnderModalWindows();
    void realOpenDialog_data();
    void realOpenDialog();
    void realStartProgramFails();
    void realStartedProgramSignals();
    void realDialogsKeepNoSettings();
};

// Qt Test calls this before each test function and also before each data row, so records, answer
// queues and the ended flag start afresh. Tests that need the scripted object install another one
// to get the reference to it.
void tst_Desktop::init()
{
    installScriptedDesktop();
}

void tst_Desktop::scriptedRecordsBoxes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<MsgIcon>("icon");
    QTest::addColumn<MsgButtons>("buttons");
    QTest::addColumn<QString>("shownTitle");
    QTest::newRow("own title") << "Copy successfully!"
                               << "Done!" << MsgIcon::Information << MsgButtons::Ok << "Done!";
    // The one row where the title given and the title shown differ: an empty title turns into the
    // application's.
    QTest::newRow("no title shows the application title")
        << "System Information Is Unavailable At This Time"
        << "" << MsgIcon::None << MsgButtons::Ok << kAppTitle;
    QTest::newRow("question with yes and no")
        << "Are you sure you want to delete this image file?"
        << "Delete?" << MsgIcon::Question << MsgButtons::YesNo << "Delete?";
    QTest::newRow("warning") << "Can't copy selected file, please check!"
                             << "Error!" << MsgIcon::Warning << MsgButtons::Ok << "Error!";
    // The scripted seam records the text untouched. Turning carriage returns into line ends is the
    // Qt seam's work, checked in realMessageBox.
    QTest::newRow("carriage returns kept") << "a\r\rb\r"
                                           << "t" << MsgIcon::Information << MsgButtons::Ok << "t";
}

void tst_Desktop::scriptedRecordsBoxes()
{
    // Every box is recorded exactly as a person would see it.
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(MsgIcon, icon);
    QFETCH(MsgButtons, buttons);
    QFETCH(QString, shownTitle);
    auto &d = installScriptedDesktop();
    // The two calls take their arguments in different orders: MsgBox has buttons, icon, title
    // after the text, while messageBox below has the parent first and then text, title, icon,
    // buttons.
    MsgBox(text, buttons, icon, title);
    QCOMPARE(d.boxes.size(), 1);
    QCOMPARE(d.boxes[0].text, text);
    QCOMPARE(d.boxes[0].title, shownTitle);
    QCOMPARE(d.boxes[0].icon, icon);
    QCOMPARE(d.boxes[0].buttons, buttons);
    // Called directly, the seam shows the same title.
    d.messageBox(nullptr, text, title, icon, buttons);
    // The second call bypassed MsgBox and added a second record. An empty title must be replaced
    // there too, so the replacement cannot live in MsgBox alone.
    QCOMPARE(d.boxes[1].title, shownTitle);
}

void tst_Desktop::scriptedAnswersInOrder()
{
    // Scripted answers come out in order; once they run out, OK and No (never Yes).
    auto &d = installScriptedDesktop();
    d.answers << MsgAnswer::Yes << MsgAnswer::No << MsgAnswer::Yes;
    QCOMPARE(MsgBox(u"1"_s, MsgButtons::YesNo), MsgAnswer::Yes);
    QCOMPARE(MsgBox(u"2"_s, MsgButtons::YesNo), MsgAnswer::No);
    QCOMPARE(MsgBox(u"3"_s, MsgButtons::YesNo), MsgAnswer::Yes);
    // The queue held three answers and is empty from here on, so the buttons decide: a Yes/No box
    // gives No, and the OK box after it gives Ok.
    QCOMPARE(MsgBox(u"4"_s, MsgButtons::YesNo), MsgAnswer::No);
    QCOMPARE(MsgBox(u"5"_s, MsgButtons::Ok), MsgAnswer::Ok);
    QCOMPARE(d.boxes.size(), 5);
    // The record must hold the same answer that the caller received, both for a queued answer and
    // for the two fallbacks.
    QCOMPARE(d.boxes[0].answer, MsgAnswer::Yes);
    QCOMPARE(d.boxes[3].answer, MsgAnswer::No);
    QCOMPARE(d.boxes[4].answer, MsgAnswer::Ok);
}

void tst_Desktop::scriptedCallsOnBoxBeforeAnswering()
{
    // A test can act while a box is "open": the callback runs before the answer returns, and
    // a box it causes is recorded after the first.
    auto &d = installScriptedDesktop();
    // One answer for two boxes: it has to reach the outer box although the inner one opens before
    // the outer call returns.
    d.answers << MsgAnswer::Yes;
    QStringList seen;
    bool returned = false;
    d.onBox = [&](const ScriptedDesktop::Box &box) {
        // The flag is set only after the outer MsgBox has returned. A callback run too late would
        // store "outer late" and break the comparison of the seen texts.
        seen.append(box.text + (returned ? u" late"_s : QString()));
        // The callback runs for the inner box as well. Without this condition each box would open
        // another, without end.
        if (box.text == u"outer")
            MsgBox(u"inner"_s);
    };
    const MsgAnswer a = MsgBox(u"outer"_s, MsgButtons::YesNo);
    returned = true;
    QCOMPARE(a, MsgAnswer::Yes);
    QCOMPARE(seen, (QStringList {u"outer"_s, u"inner"_s}));
    QCOMPARE(d.boxes.size(), 2);
    QCOMPARE(d.boxes[0].text, u"outer"_s);
    QCOMPARE(d.boxes[1].text, u"inner"_s);
}

void tst_Desktop::scriptedRecordsRequests()
{
    // Pickers answer from their queues ("" when empty); links, programs and wallpapers are
    // recorded; a failing start throws.
    auto &d = installScriptedDesktop();
    d.folders << u"/pictures"_s;
    d.openFiles << u"/pictures/a.jpg"_s;
    QCOMPARE(desktop().pickFolder(u"Pick"_s), u"/pictures"_s);
    QCOMPARE(desktop().pickFolder(u"Again"_s), QString());
    QCOMPARE(d.folderTitles, (QStringList {u"Pick"_s, u"Again"_s}));

    const QList<FileFilter> filters {{u"Cursor "_s, u"*.CUR"_s}, {u" TGA "_s, u"*.TGA "_s}};
    QCOMPARE(desktop().openFileName(nullptr, u"Open"_s, filters, u"/pictures"_s, 1),
             u"/pictures/a.jpg"_s);
    QCOMPARE(desktop().openFileName(nullptr, u"Open"_s, {}, QString(), 0), QString());
    QCOMPARE(d.openFolders, (QStringList {u"/pictures"_s, QString()}));
    QCOMPARE(d.openSelected, (QList<int> {1, 0}));
    QCOMPARE(d.openTitles, (QStringList {u"Open"_s, u"Open"_s}));
    QCOMPARE(d.openFilters.size(), 2);
    QCOMPARE(d.openFilters[0].size(), 2);
    QCOMPARE(d.openFilters[0][1].description, u" TGA "_s);
    QCOMPARE(d.openFilters[0][1].pattern, u"*.TGA "_s);

    desktop().openUrl(u"mailto:someone@example.com"_s);
    QCOMPARE(d.urls, QStringList {u"mailto:someone@example.com"_s});

    desktop().startProgram(u"/usr/bin/tool"_s, {u"-x"_s});
    d.failStart = true;
    QVERIFY_THROWS_EXCEPTION(PlatformError, desktop().startProgram(u"/nothing"_s, {}));
    QCOMPARE(d.started.size(), 2);
    QCOMPARE(d.started[0].program, u"/usr/bin/tool"_s);
    QCOMPARE(d.started[0].arguments, QStringList {u"-x"_s});

    desktop().setWallpaper(u"/w.bmp"_s);
    QCOMPARE(d.wallpapers, QStringList {u"/w.bmp"_s});

    // A prepared box is recorded with the boxes shown before it, and shows no box.
    desktop().prepareMessageBox(MsgIcon::Information);
    MsgBox(u"Done!"_s, MsgButtons::Ok, MsgIcon::Information);
    desktop().prepareMessageBox(MsgIcon::Warning);
    QCOMPARE(d.boxes.size(), 1);
    QCOMPARE(d.prepared.size(), 2);
    QCOMPARE(d.prepared[0].icon, MsgIcon::Information);
    QCOMPARE(d.prepared[0].boxesBefore, 0);
    QCOMPARE(d.prepared[1].icon, MsgIcon::Warning);
    QCOMPARE(d.prepared[1].boxesBefore, 1);
}

void tst_Desktop::scriptedEndHidesWindows()
{
    // End through the scripted seam counts, sets the ended flag and hides every window
    // without running its close handling again.
    auto &d = installScriptedDesktop();
    CountingWindow a, b;
    a.show();
    b.show();
    QVERIFY(!programEnded());
    End();
    // Reached because the scripted End() returns to its caller, which lets a test go on and look
    // at the windows afterwards.
    QCOMPARE(d.endCount, 1);
    QVERIFY(programEnded());
    QVERIFY(!a.isVisible());
    QVERIFY(!b.isVisible());
    // Closing the windows would have given one count each; zero shows that they were hidden
    // without a close event.
    QCOMPARE(a.closes + b.closes, 0);
    // Clears the flag but not the seam's counter, which is why the next End() brings endCount to
    // 2.
    resetProgramEnded();
    QVERIFY(!programEnded());
    End();
    QCOMPARE(d.endCount, 2);
    installScriptedDesktop();
    QVERIFY(!programEnded()); // a fresh seam starts a fresh program
}

void tst_Desktop::installReturnsTheSeam()
{
    // installScriptedDesktop returns the object that desktop() hands out.
    ScriptedDesktop &d = installScriptedDesktop();
    // Compares addresses and not contents, through the base class that desktop() returns.
    QCOMPARE(static_cast<Desktop *>(&d), &desktop());
    // The registry handed out must be the member of this very seam, so that a test can inspect
    // through d what was written through desktop().
    QCOMPARE(&desktop().registry(), static_cast<RegistryBackend *>(&d.memoryRegistry));
}

void tst_Desktop::normalizedFolder_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    // Removing every trailing separator would turn the root into an empty string, and that is the
    // value for a cancelled picker.
    QTest::newRow("root stays root") << "/"
                                     << "/";
    QTest::newRow("doubled root") << "//"
                                  << "/";
    QTest::newRow("trailing separator") << "/a/b/"
                                        << "/a/b";
    QTest::newRow("several trailing separators") << "/a/b///"
                                                 << "/a/b";
    QTest::newRow("plain folder") << "/a/b"
                                  << "/a/b";
    QTest::newRow("cancelled") << ""
                               << "";
}

void tst_Desktop::normalizedFolder()
{
    // The picker's result has no trailing separator except the root's.
    QFETCH(QString, given);
    QFETCH(QString, expected);
    // The qualification is needed: inside the class the plain name finds the test slot, which
    // hides the free function. The same holds for nameFilterText and wallpaperCommands below.
    QCOMPARE(tavrin::normalizedFolder(given), expected);
}

void tst_Desktop::nameFilterText_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::newRow("description padded on the right") << "Cursor "
                                                     << "*.CUR"
                                                     << "Cursor (*.CUR)";
    QTest::newRow("padded on both sides") << " Icon "
                                          << "*.ICO"
                                          << "Icon (*.ICO)";
    // A blank after the pattern has to go as well, not just those around the description.
    QTest::newRow("pattern with a trailing blank") << " TGA "
                                                   << "*.TGA "
                                                   << "TGA (*.TGA)";
    // The pairs separate patterns with semicolons, while a Qt name filter expects blanks between
    // them inside the parentheses.
    QTest::newRow("several patterns") << "Pictures"
                                      << "*.JPG;*.JPEG"
                                      << "Pictures (*.JPG *.JPEG)";
}

void tst_Desktop::nameFilterText()
{
    // Each description and pattern pair becomes one name filter of Qt's dialog.
    QFETCH(QString, description);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(tavrin::nameFilterText({description, pattern}), expected);
}

void tst_Desktop::wallpaperCommands_data()
{
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("xfceListing");
    QTest::addColumn<QList<QStringList>>("expected");
    // The blank in the file name is intended. As a path it stays one unescaped element of the
    // argument list; in the URI form below it has to appear as %20.
    const QString path = u"/home/u/.local/share/backgrounds/Tavrin Wallpaper.bmp"_s;
    const QString uri = u"file:///home/u/.local/share/backgrounds/Tavrin%20Wallpaper.bmp"_s;
    const QString gnome = u"org.gnome.desktop.background"_s;
    // GNOME keeps separate pictures for its light and dark styles, so both keys are set to the
    // same URI.
    const QList<QStringList> gnomeCommands {
        {u"gsettings"_s, u"set"_s, gnome, u"picture-uri"_s, uri},
        {u"gsettings"_s, u"set"_s, gnome, u"picture-uri-dark"_s, uri}};
    // The rows for known desktops report both general tools as installed, which shows that a
    // desktop's own command is preferred and neither tool is run in addition.
    const QStringList all {u"feh"_s, u"xwallpaper"_s};

    QTest::newRow("GNOME") << "GNOME" << all << "" << gnomeCommands;
    QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << all << "" << gnomeCommands;
    QTest::newRow("Unity") << "Unity" << all << "" << gnomeCommands;
    QTest::newRow("Budgie") << "Budgie:GNOME" << all << "" << gnomeCommands;
    QTest::newRow("Cinnamon") << "X-Cinnamon" << all << ""
                              << QList<QStringList> {{u"gsettings"_s, u"set"_s,
                                                      u"org.cinnamon.desktop.background"_s,
                                                      u"picture-uri"_s, uri}};
    // MATE's key takes a plain file path, unlike the URI in the GNOME and Cinnamon rows.
    QTest::newRow("MATE") << "MATE" << all << ""
                          << QList<QStringList> {{u"gsettings"_s, u"set"_s,
                                                  u"org.mate.background"_s, u"picture-filename"_s,
                                                  path}};
    QTest::newRow("KDE") << "KDE" << all << ""
                         << QList<QStringList> {{u"plasma-apply-wallpaperimage"_s, path}};
    // Four properties, of which two end in last-image: one command is expected for each of these,
    // and none for the image style or the desktop icons.
    const QString listing = u"/backdrop/screen0/monitorHDMI-1/workspace0/image-style\n"
                            "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
                            "/backdrop/screen0/monitoreDP-1/workspace0/last-image\n"
                            "/desktop-icons/style\n"_s;
    QTest::newRow("XFCE, each monitor")
        << "XFCE" << all << listing
        << QList<QStringList> {
               {u"xfconf-query"_s, u"-c"_s, u"xfce4-desktop"_s, u"-p"_s,
                u"/backdrop/screen0/monitorHDMI-1/workspace0/last-image"_s, u"-s"_s, path},
               {u"xfconf-query"_s, u"-c"_s, u"xfce4-desktop"_s, u"-p"_s,
                u"/backdrop/screen0/monitoreDP-1/workspace0/last-image"_s, u"-s"_s, path}};
    // With nothing listed there is no property to change, so one is created for monitor0: -n asks
    // xfconf-query to create it, and -t gives the type a new property needs.
    QTest::newRow("XFCE, no picture set yet")
        << "XFCE" << all << ""
        << QList<QStringList> {{u"xfconf-query"_s, u"-c"_s, u"xfce4-desktop"_s, u"-p"_s,
                                u"/backdrop/screen0/monitor0/workspace0/last-image"_s, u"-n"_s,
                                u"-t"_s, u"string"_s, u"-s"_s, path}};
    QTest::newRow("LXQt") << "LXQt" << all << ""
                          << QList<QStringList> {{u"pcmanfm-qt"_s, u"--set-wallpaper"_s, path}};
    // Both tools are installed here, yet one command is expected: feh comes before xwallpaper.
    QTest::newRow("unknown desktop with feh")
        << "Openbox" << all << "" << QList<QStringList> {{u"feh"_s, u"--bg-fill"_s, path}};
    QTest::newRow("no desktop, xwallpaper only")
        << "" << QStringList {u"xwallpaper"_s} << ""
        << QList<QStringList> {{u"xwallpaper"_s, u"--zoom"_s, path}};
    QTest::newRow("nothing to set it with") << "" << QStringList() << "" << QList<QStringList>();
    // The names are tried from left to right: "Pantheon" is not known and is passed over, "kde"
    // matches despite its lower case, and "GNOME" is no longer considered.
    QTest::newRow("names without case, first known one wins")
        << "Pantheon:kde:GNOME" << all << ""
        << QList<QStringList> {{u"plasma-apply-wallpaperimage"_s, path}};
}

void tst_Desktop::wallpaperCommands()
{
    // The running desktop's own setting is changed with the right argument list.
    QFETCH(QString, xdg);
    QFETCH(QStringList, installed);
    QFETCH(QString, xfceListing);
    QFETCH(QList<QStringList>, expected);
    // Must stay the same as the path in wallpaperCommands_data, since the expected argument lists
    // there are built from it.
    const QString path = u"/home/u/.local/share/backgrounds/Tavrin Wallpaper.bmp"_s;
    bool listingAsked = false;
    const auto commands = tavrin::wallpaperCommands(
        xdg, path, [&](const QString &p) { return installed.contains(p); },
        [&] {
            // Notes that the listing was requested, so that the check at the end can demand it for
            // XFCE and forbid it for the other desktops.
            listingAsked = true;
            return xfceListing;
        });
    QCOMPARE(flatten(commands), expected);
    QCOMPARE(listingAsked, xdg == u"XFCE");
}

// Four lines give two properties: blanks around a line are trimmed, "/c/last-image-x" fails
// because the name goes on after last-image, and a bare "last-image" fails because it has no path
// in front.
void tst_Desktop::xfceProperties()
{
    // Only the monitors' last-image properties are taken from the listing.
    QCOMPARE(
        xfceImageProperties(u"/a/last-image\n  /b/last-image  \n/c/last-image-x\nlast-image\n"_s),
        (QStringList {u"/a/last-image"_s, u"/b/last-image"_s}));
}

void tst_Desktop::gsettingsWallpaper()
{
    // On GNOME the wallpaper reaches the desktop's settings: the commands, run by the real
    // gsettings against a settings file, store the picture's URI in both keys; and the seam
    // itself starts them.
    const QString gsettings = QStandardPaths::findExecutable(u"gsettings"_s);
    if (gsettings.isEmpty())
        QSKIP("gsettings is not installed (Debian package libglib2.0-bin)");
    // The settings go to a temporary folder, so the settings of the person running the test are
    // not changed. It is declared before the variables that point to it and therefore outlives
    // them.
    QTemporaryDir config;
    // Makes GSettings write to a plain text file below XDG_CONFIG_HOME, which the test can read
    // back.
    EnvironmentVariable backend("GSETTINGS_BACKEND", "keyfile");
    EnvironmentVariable home("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The seam's setWallpaper at the end takes no desktop name, so the environment has to say
    // which desktop is running.
    EnvironmentVariable current("XDG_CURRENT_DESKTOP", "GNOME");
    QProcess probe;
    // The program can be installed without the GNOME schemas. Listing the keys first turns that
    // case into a skipped test and not a failed one.
    probe.start(gsettings, {u"list-keys"_s, u"org.gnome.desktop.background"_s});
    QVERIFY(probe.waitForFinished(30000));
    if (!probe.readAllStandardOutput().contains("picture-uri"))
        QSKIP("the GNOME desktop schemas are not installed (gsettings-desktop-schemas)");

    const QString keyfile = config.path() + u"/glib-2.0/settings/keyfile"_s;
    // The blank in the folder name must arrive as %20 in the stored URI. The question about
    // installed programs is passed empty in the call below, as GNOME's commands have to do without
    // it.
    const QString first = u"/tmp/My Pictures/first.bmp"_s;
    // One after another: two writers of one settings file could lose each other's key.
    for (const WallpaperCommand &c : tavrin::wallpaperCommands(u"GNOME"_s, first, {})) {
        QProcess p;
        p.start(c.program, c.arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
    }
    const QString text = readText(keyfile);
    // The key file names a group after the schema's path, with slashes where the schema's name has
    // dots, and stores strings in single quotes.
    QVERIFY2(text.contains(u"[org/gnome/desktop/background]"_s), qPrintable(text));
    QVERIFY2(text.contains(u"picture-uri='file:///tmp/My%20Pictures/first.bmp'"_s),
             qPrintable(text));
    QVERIFY2(text.contains(u"picture-uri-dark='file:///tmp/My%20Pictures/first.bmp'"_s),
             qPrintable(text));

    // A different file name from the first part, so that the URIs already stored cannot satisfy
    // the check. The file is polled because the commands may still be running when the call
    // returns; finding the URI under either key is enough.
    QtDesktop().setWallpaper(u"/tmp/second.bmp"_s);
    QTRY_VERIFY_WITH_TIMEOUT(readText(keyfile).contains(u"file:///tmp/second.bmp"_s), 30000);
}

void tst_Desktop::realMessageBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<MsgIcon>("icon");
    QTest::addColumn<MsgButtons>("buttons");
    QTest::addColumn<QString>("press");
    QTest::addColumn<MsgAnswer>("answer");
    QTest::addColumn<int>("qtIcon");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<MsgIcon>("prepared"); // prepareMessageBox before the box (None: not)
    QTest::newRow("information, OK")
        << "Copy successfully!" << MsgIcon::Information << MsgButtons::Ok << "ok" << MsgAnswer::Ok
        << int(QMessageBox::Information) << "Copy successfully!" << MsgIcon::None;
    QTest::newRow("information, prepared")
        << "Done!" << MsgIcon::Information << MsgButtons::Ok << "ok" << MsgAnswer::Ok
        << int(QMessageBox::Information) << "Done!" << MsgIcon::Information;
    QTest::newRow("question answered Yes")
        << "Are you sure?" << MsgIcon::Question << MsgButtons::YesNo << "yes" << MsgAnswer::Yes
        << int(QMessageBox::Question) << "Are you sure?" << MsgIcon::None;
    QTest::newRow("question answered No")
        << "Are you sure?" << MsgIcon::Question << MsgButtons::YesNo << "no" << MsgAnswer::No
        << int(QMessageBox::Question) << "Are you sure?" << MsgIcon::None;
    QTest::newRow("question closed with Esc")
        << "Are you sure?" << MsgIcon::Question << MsgButtons::YesNo << "esc" << MsgAnswer::No
        << int(QMessageBox::Question) << "Are you sure?" << MsgIcon::None;
    QTest::newRow("warning") << "Error <b>x</b>" << MsgIcon::Warning << MsgButtons::Ok << "ok"
                             << MsgAnswer::Ok << int(QMessageBox::Warning) << "Error <b>x</b>"
                             << MsgIcon::None;
    QTest::newRow("warning, prepared for another icon")
        << "Error" << MsgIcon::Warning << MsgButtons::Ok << "ok" << MsgAnswer::Ok
        << int(QMessageBox::Warning) << "Error" << MsgIcon::Information;
    QTest::newRow("no icon") << "Unavailable" << MsgIcon::None << MsgButtons::Ok << "ok"
                             << MsgAnswer::Ok << int(QMessageBox::NoIcon) << "Unavailable"
                             << MsgIcon::None;
    QTest::newRow("no icon, prepared")
        << "Unavailable" << MsgIcon::None << MsgButtons::Ok << "ok" << MsgAnswer::Ok
        << int(QMessageBox::NoIcon) << "Unavailable" << MsgIcon::Question;
    QTest::newRow("carriage returns end lines")
        << "Property of a:-\r\rImage path:- /a\r" << MsgIcon::Information << MsgButtons::Ok << "ok"
        << MsgAnswer::Ok << int(QMessageBox::Information) << "Property of a:-\n\nImage path:- /a\n"
        << MsgIcon::None;
}

void tst_Desktop::realMessageBox()
{
    // The Qt seam shows a message box with the exact text, title, icon and buttons and
    // returns the button pressed.
    QFETCH(QString, text);
    QFETCH(MsgIcon, icon);
    QFETCH(MsgButtons, buttons);
    QFETCH(QString, press);
    QFETCH(MsgAnswer, answer);
    QFETCH(int, qtIcon);
    QFETCH(QString, shownText);
    QFETCH(MsgIcon, prepared);

    QString seenText, seenTitle;
    int seenIcon = -1;
    QImage seenPixmap;
    qreal seenRatio = 1;
    QMessageBox::StandardButtons seenButtons;
    Qt::TextFormat seenFormat = Qt::AutoText;
    Driver driver({[&] {
        auto *box = visibleWindow<QMessageBox>();
        if (!box)
            return false;
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = int(box->icon());
        seenPixmap = box->iconPixmap().toImage();
        seenRatio = box->devicePixelRatio();
        seenButtons = box->standardButtons();
        seenFormat = box->textFormat();
        if (press == u"esc") {
            QTest::keyClick(box, Qt::Key_Escape);
            return true;
        }
        const auto which = press == u"yes" ? QMessageBox::Yes
            : press == u"no"               ? QMessageBox::No
                                           : QMessageBox::Ok;
        QMetaObject::invokeMethod(box->button(which), &QAbstractButton::click,
                                  Qt::QueuedConnection);
        return true;
    }});
    QtDesktop seam;
    // Preparing shows nothing and leaves the box as it would be.
    if (prepared != MsgIcon::None) {
        seam.prepareMessageBox(prepared);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!visibleWindow<QMessageBox>());
    }
    const MsgAnswer got = seam.messageBox(nullptr, text, u"The Title"_s, icon, buttons);
    QVERIFY(driver.finished());
    QCOMPARE(got, answer);
    QCOMPARE(seenText, shownText);
    QCOMPARE(seenTitle, u"The Title"_s);
    QCOMPARE(seenIcon, qtIcon);
    // The style's standard picture for that icon, at the box's icon size (none for no icon).
    const auto standard = [&]() -> QImage {
        QStyle *style = QApplication::style();
        const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
        const QStyle::StandardPixmap which = icon == MsgIcon::Information
            ? QStyle::SP_MessageBoxInformation
            : icon == MsgIcon::Warning ? QStyle::SP_MessageBoxWarning
                                       : QStyle::SP_MessageBoxQuestion;
        if (icon == MsgIcon::None)
            return QImage();
        return style->standardIcon(which).pixmap(QSize(side, side), seenRatio).toImage();
    };
    QVERIFY(icon == MsgIcon::None || !seenPixmap.isNull());
    QCOMPARE(seenPixmap, standard());
    QCOMPARE(seenFormat, Qt::PlainText);
    QCOMPARE(seenButtons,
             buttons == MsgButtons::Ok
                 ? QMessageBox::StandardButtons(QMessageBox::Ok)
                 : QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
}

void tst_Desktop::realMessageBoxWindowIcon_data()
{
    QTest::addColumn<QList<int>>("sizes"); // of the icon the box would inherit
    QTest::addColumn<bool>("onParent"); // that icon the parent's (else the application's)
    QTest::addColumn<QList<int>>("expected"); // of the box's own title bar icon
    const QList<int> all {16, 22, 24, 32, 48, 64, 128, 256};
    const QList<int> small {16, 22, 24, 32, 48, 64};
    QTest::newRow("parent's eight sizes") << all << true << small;
    QTest::newRow("the application's eight sizes") << all << false << small;
    QTest::newRow("only large sizes: kept whole")
        << QList<int> {128, 256} << true << QList<int> {128, 256};
    QTest::newRow("small sizes only") << QList<int> {16, 32} << true << QList<int> {16, 32};
    QTest::newRow("no icon") << QList<int> {} << false << QList<int> {};
}

void tst_Desktop::realMessageBoxWindowIcon()
{
    // A box's title bar carries the icon it would inherit from its parent or the application,
    // picture for picture, without the sizes past 64 pixels that no title bar or window list
    // draws.
    QFETCH(QList<int>, sizes);
    QFETCH(bool, onParent);
    QFETCH(QList<int>, expected);
    QIcon inherited;
    for (int side : sizes) {
        // A different picture per size, so that a size taken from another shows.
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromHsv(side % 360, 200, 200));
        inherited.addPixmap(QPixmap::fromImage(image));
    }
    const QIcon applicationIcon = QApplication::windowIcon();
    const auto restore = qScopeGuard([&] { QApplication::setWindowIcon(applicationIcon); });
    QWidget parent;
    if (onParent) {
        parent.setWindowIcon(inherited);
        QApplication::setWindowIcon(QIcon());
    } else {
        QApplication::setWindowIcon(inherited);
    }
    parent.show();

    QList<int> seen;
    QList<QImage> seenPictures;
    bool seenNull = false;
    Driver driver({[&] {
        auto *box = visibleWindow<QMessageBox>();
        if (!box)
            return false;
        const QIcon icon = box->windowIcon();
        seenNull = icon.isNull();
        for (const QSize &size : icon.availableSizes()) {
            seen.append(size.width());
            // The picture itself, whatever the screen's scale.
            seenPictures.append(icon.pixmap(size, 1.0).toImage());
        }
        QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QAbstractButton::click,
                                  Qt::QueuedConnection);
        return true;
    }});
    QtDesktop().messageBox(&parent, u"Done!"_s, u"Done!"_s, MsgIcon::Information, MsgButtons::Ok);
    QVERIFY(driver.finished());
    std::sort(seen.begin(), seen.end());
    QCOMPARE(seen, expected);
    QCOMPARE(seenNull, expected.isEmpty());
    for (const QImage &picture : std::as_const(seenPictures)) {
        QCOMPARE(picture.width(), picture.height());
        QCOMPARE(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 inherited.pixmap(picture.size(), 1.0)
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

void tst_Desktop::realFolderPicker_data()
{
    QTest::addColumn<QString>("directory"); // "@" is the sandbox
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder shown") << "@/sub"
                                  << "" << true << "@/sub";
    QTest::newRow("folder name typed") << "@"
                                       << "sub" << true << "@/sub";
    // The root has to come back as "/" and not as an empty string, which would read as cancelled.
    QTest::newRow("root") << "/"
                          << "" << true << "/";
    QTest::newRow("cancel") << "@/sub"
                            << "" << false << "";
}

void tst_Desktop::realFolderPicker()
{
    // The Qt seam's folder picker is Qt's own folder dialog with the given title, starting at
    // the root, folders only, and not modal: the calling window stays usable while it is open.
    QFETCH(QString, directory);
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QString, expected);
    QTemporaryDir sandbox;
    const QString root = QDir(sandbox.path()).canonicalPath();
    QVERIFY(QDir(root).mkdir(u"sub"_s));
    directory.replace(u'@', root);
    expected.replace(u'@', root);

    QWidget caller;
    caller.setWindowTitle(u"caller"_s);
    auto *button = new QPushButton(u"Menu"_s, &caller);
    caller.show();
    QVERIFY(QTest::qWaitForWindowExposed(&caller, kDeadlineMs));
    QSignalSpy clicks(button, &QPushButton::clicked);

    const QString title = u"Select For Destination Directory To Save (copy to):"_s;
    QString seenTitle, startDir;
    bool callerEnabled = false, noModal = false, directoriesOnly = false;
    Qt::WindowModality modality = Qt::ApplicationModal;
    Driver driver({[&] {
        auto *dialog = visibleWindow<QFileDialog>();
        if (!dialog)
            return false;
        seenTitle = dialog->windowTitle();
        startDir = dialog->directory().absolutePath();
        modality = dialog->windowModality();
        directoriesOnly = dialog->fileMode() == QFileDialog::Directory
            && dialog->testOption(QFileDialog::ShowDirsOnly)
            && dialog->testOption(QFileDialog::DontUseNativeDialog);
        noModal = QApplication::activeModalWidget() == nullptr;
        callerEnabled = caller.isEnabled();
        // The caller answers a real click while the picker is open.
        QTest::mouseClick(button, Qt::LeftButton);
        dialog->setDirectory(directory);
        if (!typed.isEmpty())
            dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(typed);
        QMetaObject::invokeMethod(dialog, accept ? &QDialog::accept : &QDialog::reject,
                                  Qt::QueuedConnection);
        return true;
    }});
    const QString result = QtDesktop().pickFolder(title);
    QVERIFY(driver.finished());
    QCOMPARE(seenTitle, title);
    QCOMPARE(startDir, u"/"_s);
    QVERIFY(directoriesOnly);
    QCOMPARE(modality, Qt::NonModal);
    QVERIFY(noModal);
    QVERIFY(callerEnabled);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(result, expected);
    QVERIFY(!visibleWindow<QFileDialog>());
}

void tst_Desktop::realFolderPickerRefusesMissingFolder()
{
    // A folder that does not exist cannot be confirmed: the picker says so and stays open.
    QTemporaryDir sandbox;
    bool warned = false, stillOpen = false;
    // Kept from the first step to the last, since the same dialog has to survive the warning;
    // looking it up again could not show that.
    QFileDialog *picker = nullptr;
    Driver driver({[&] {
                       picker = visibleWindow<QFileDialog>();
                       if (!picker)
                           return false;
                       picker->setDirectory(sandbox.path());
                       // The name does not exist in the sandbox, so accepting should bring up a
                       // message box and not end the picker.
                       picker->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(u"missing"_s);
                       QMetaObject::invokeMethod(picker, &QDialog::accept, Qt::QueuedConnection);
                       return true;
                   },
                   [&] {
                       auto *box = visibleWindow<QMessageBox>();
                       if (!box)
                           return false;
                       warned = true;
                       QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
                       return true;
                   },
                   [&] {
                       // Waits until the warning has gone, because only then does the picker's
                       // visibility tell whether it stayed open. The reject that follows is what
                       // lets pickFolder return, with an empty result.
                       if (visibleWindow<QMessageBox>())
                           return false;
                       stillOpen = picker->isVisible();
                       QMetaObject::invokeMethod(picker, &QDialog::reject, Qt::QueuedConnection);
                       return true;
                   }});
    const QString result = QtDesktop().pickFolder(u"Pick"_s);
    // The step number tells the failures apart: 0 means no picker appeared, 1 that no warning
    // came, 2 that the warning did not go away.
    QVERIFY2(driver.finished(), qPrintable(QString::number(driver.stepReached())));
    QVERIFY(warned);
    QVERIFY(stillOpen);
    QCOMPARE(result, QString());
}

void tst_Desktop::realFolderPickerUnderModalWindows_data()
{
    QTest::addColumn<bool>("boxOpensMeanwhile");
    QTest::newRow("asked for from a modal window") << false;
    QTest::newRow("a modal box opens while it waits") << true;
}

void tst_Desktop::realFolderPickerUnderModalWindows()
{
    // No modal window of the program blocks the picker: asked for from one (the viewer is
    // one), or with a modal box opened while it waits, a real click on its button still
    // answers it, and it goes away at once though the box stays open.
    QFETCH(bool, boxOpensMeanwhile);
    QTemporaryDir sandbox;
    const QString root = QDir(sandbox.path()).canonicalPath();
    QVERIFY(QDir(root).mkdir(u"sub"_s));

    QDialog modal;
    modal.setWindowTitle(u"modal caller"_s);
    QDialog box(&modal);
    box.setWindowTitle(u"box"_s);
    QString result;
    bool returned = false;
    // The timer fires once modal.exec() below runs its loop, so the picker is requested while a
    // modal window is active. pickFolder blocks inside this lambda, and the flag turns true only
    // when it has come back.
    QTimer::singleShot(0, &modal, [&] {
        result = QtDesktop().pickFolder(u"Pick"_s);
        returned = true;
    });
    bool goneWhileBoxOpen = false;
    QFileDialog *picker = nullptr;
    QList<Driver::Step> steps {
        [&] {
            picker = visibleWindow<QFileDialog>();
            if (!picker)
                return false;
            // Opened from a timer: calling exec() within the step would hold that step until the
            // box closed, and the steps meant to act while the box is open would never run.
            if (boxOpensMeanwhile)
                QTimer::singleShot(0, &box, [&] { box.exec(); });
            return true;
        },
        [&] {
            // The click must not come before the box is up, or it would prove nothing about a
            // picker under a modal window.
            if (boxOpensMeanwhile && !box.isVisible())
                return false;
            picker->setDirectory(root + u"/sub"_s);
            auto *buttons = picker->findChild<QDialogButtonBox *>(u"buttonBox"_s);
            // On the window, as the platform delivers a click: a blocked window never gets it.
            QPushButton *choose = buttons->button(QDialogButtonBox::Open);
            // The event goes to the window, so the centre of the button is converted from the
            // button's coordinates to the picker's.
            QTest::mouseClick(picker->windowHandle(), Qt::LeftButton, {},
                              choose->mapTo(picker, choose->rect().center()));
            return true;
        }};
    if (boxOpensMeanwhile) {
        // The picker's call cannot return before the box closes: the picker must be gone
        // already while the box is open.
        steps.append([&] {
            if (visibleWindow<QFileDialog>())
                return false;
            // Noted before the box is accepted. Closing the box ends its nested loop, which lets
            // the waiting pickFolder call unwind and return.
            goneWhileBoxOpen = box.isVisible();
            box.accept();
            return true;
        });
    }
    // Only an answered picker lets the caller go on (an unanswered one is rejected when the
    // steps time out).
    steps.append([&] {
        if (!returned)
            return false;
        // Ends modal.exec(), on which the test function itself is waiting.
        modal.accept();
        return true;
    });
    // The driver takes its own copy of the list, so steps must be appended before this line. There
    // are three of them without the box and four with it.
    Driver driver(steps);
    modal.exec();
    QVERIFY2(driver.finished(), qPrintable(QString::number(driver.stepReached())));
    QVERIFY(returned);
    QCOMPARE(result, root + u"/sub"_s);
    // Without the box the step that sets this flag was never added, so false is the right value
    // there and one comparison serves both rows.
    QCOMPARE(goneWhileBoxOpen, boxOpensMeanwhile);
}

void tst_Desktop::realOpenDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("folder"); // "@" stands for the sandbox
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("selectedFilter");
    QTest::newRow("file chosen") << true << "" << 0 << "Cursor (*.CUR)";
    QTest::newRow("cancel") << false << "" << 0 << "Cursor (*.CUR)";
    QTest::newRow("in the given folder, the given filter chosen")
        << true << "@" << 1 << "JPG (*.JPG)";
    // There are three filters, so index 7 selects none of them and the first is expected. The
    // missing folder must not become the starting folder.
    QTest::newRow("a folder that is not there, a filter out of range")
        << true << "@/missing" << 7 << "Cursor (*.CUR)";
}

void tst_Desktop::realOpenDialog()
{
    // The open-file dialog is Qt's own, modal to its window, with one name filter per pair,
    // the given one selected (else the first), matching without regard to letter case, in the
    // given folder where it exists; it returns the full path.
    QFETCH(bool, accept);
    QFETCH(QString, folder);
    QFETCH(int, selected);
    QFETCH(QString, selectedFilter);
    QTemporaryDir sandbox;
    const QString root = QDir(sandbox.path()).canonicalPath();
    folder.replace(u'@', root);
    for (const char *name : {"photo.jpg", "UPPER.JPG", "Mixed.Jpg", "other.png", "x.jpeg"}) {
        QFile f(root + u'/' + QLatin1StringView(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QList<FileFilter> filters {
        {u"Cursor "_s, u"*.CUR"_s}, {u" JPG "_s, u"*.JPG"_s}, {u" TGA "_s, u"*.TGA "_s}};
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));

    QStringList seenFilters, listedJpg;
    QString firstSelected, seenTitle, startDir;
    bool modalToWindow = false;
    QFileDialog *dialog = nullptr;
    const auto visibleNames = [&] {
        auto *view = dialog->findChild<QListView *>(u"listView"_s);
        QStringList names;
        for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
            names.append(view->model()->index(i, 0, view->rootIndex()).data().toString());
        names.sort();
        return names;
    };
    Driver driver(
        {[&] {
             dialog = visibleWindow<QFileDialog>();
             if (!dialog)
                 return false;
             seenTitle = dialog->windowTitle();
             seenFilters = dialog->nameFilters();
             firstSelected = dialog->selectedNameFilter();
             startDir = dialog->directory().absolutePath();
             modalToWindow = dialog->parentWidget() == &window && dialog->isModal();
             dialog->setDirectory(root);
             dialog->selectNameFilter(seenFilters.value(1));
             return true;
         },
         [&] {
             // The folder is read in the background: wait for its entries.
             listedJpg = visibleNames();
             if (listedJpg.size() < 3)
                 return false;
             // Typed as a person would; the name's case differs from the filter's.
             if (accept)
                 dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(u"Mixed.Jpg"_s);
             QMetaObject::invokeMethod(dialog, accept ? &QDialog::accept : &QDialog::reject,
                                       Qt::QueuedConnection);
             return true;
         }});
    const QString result = QtDesktop().openFileName(&window, u"Open"_s, filters, folder, selected);
    QVERIFY(driver.finished());
    QCOMPARE(seenTitle, u"Open"_s);
    QCOMPARE(seenFilters, (QStringList {u"Cursor (*.CUR)"_s, u"JPG (*.JPG)"_s, u"TGA (*.TGA)"_s}));
    QCOMPARE(firstSelected, selectedFilter);
    if (folder == root)
        QCOMPARE(startDir, root);
    else
        QVERIFY(startDir != folder);
    QVERIFY(modalToWindow);
    QCOMPARE(listedJpg, (QStringList {u"Mixed.Jpg"_s, u"UPPER.JPG"_s, u"photo.jpg"_s}));
    QCOMPARE(result, accept ? root + u"/Mixed.Jpg"_s : QString());
}

// The real seam must throw the same exception type that the scripted one throws with failStart
// set, so code tested against the script meets the same error in use.
void tst_Desktop::realStartProgramFails()
{
    // A program that cannot be started is an error at the call.
    QVERIFY_THROWS_EXCEPTION(PlatformError,
                             QtDesktop().startProgram(u"/nonexistent/tavrin-tool"_s, {}));
}

void tst_Desktop::realStartedProgramSignals()
{
    // The program ignores SIGXFSZ for its own writes; a program it starts (an editor, the
    // wallpaper command) gets it at its default, and no signal blocked, as the desktop gives.
    // The started program is a shell reporting its own signal state; it outlives the call, so
    // its report is awaited.
    struct sigaction before = {};
    ::sigaction(SIGXFSZ, nullptr, &before);
    const auto restore = qScopeGuard([&] { ::sigaction(SIGXFSZ, &before, nullptr); });
    tavrin::failWritesPastSizeLimit();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString report = dir.filePath(u"status"_s);
    QtDesktop().startProgram(
        u"sh"_s,
        {u"-c"_s,
         u"grep -E '^Sig(Ign|Blk):' /proc/self/status >\"$0.part\" && mv \"$0.part\" \"$0\""_s,
         report});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), kDeadlineMs);
    QMap<QString, quint64> masks;
    for (const QString &line : readText(report).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u':');
        QCOMPARE(parts.size(), 2);
        bool ok = false;
        masks[parts[0]] = parts[1].trimmed().toULongLong(&ok, 16);
        QVERIFY(ok);
    }
    QCOMPARE(masks.size(), 2);
    const quint64 xfsz = quint64(1) << (SIGXFSZ - 1);
    QVERIFY2(!(masks[u"SigIgn"_s] & xfsz), "the started program has SIGXFSZ ignored");
    QCOMPARE(masks[u"SigBlk"_s], quint64(0));
}

void tst_Desktop::realDialogsKeepNoSettings()
{
    // Qt's file dialogs would write their history to QtProject.conf in the user's
    // configuration folder when they close; neither the folder picker nor the open dialog
    // writes anything there, nor anywhere under the home folder's configuration.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY2(!configHome.isEmpty() && QDir::isAbsolutePath(configHome),
             "the test runs with a private XDG_CONFIG_HOME");
    QDir(configHome).removeRecursively();
    QVERIFY(QDir().mkpath(configHome));
    QTemporaryDir sandbox;
    const QString root = QDir(sandbox.path()).canonicalPath();
    QVERIFY(QDir(root).mkdir(u"sub"_s));

    Driver picking({[&] {
        auto *dialog = visibleWindow<QFileDialog>();
        if (!dialog)
            return false;
        dialog->setDirectory(root + u"/sub"_s);
        QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
        return true;
    }});
    QCOMPARE(QtDesktop().pickFolder(u"Pick"_s), root + u"/sub"_s);
    QVERIFY(picking.finished());

    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    Driver opening({[&] {
        auto *dialog = visibleWindow<QFileDialog>();
        if (!dialog)
            return false;
        dialog->setDirectory(root);
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return true;
    }});
    QCOMPARE(QtDesktop().openFileName(&window, u"Open"_s, {{u"All"_s, u"*"_s}}, root, 0),
             QString());
    QVERIFY(opening.finished());
    // Dialogs are deleted late (deleteLater): their settings are written then.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!visibleWindow<QFileDialog>());

    QDirIterator it(configHome, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList written;
    while (it.hasNext())
        written.append(it.next());
    QVERIFY2(written.isEmpty(), qPrintable(written.join(u'\n')));
}

// Creates a QApplication, which the widgets and dialogs here need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
