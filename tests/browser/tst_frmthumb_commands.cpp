// The browser window's selection and commands: the command guard on every entry point, the
// toolbar's dispatch, the thumbnails' context menu and tooltip, Copy, Delete, Edit with the
// viewer, Properties, About, and the re-list when the viewer deleted its file.

#include "browsertest.h"
#include "support/deadline.h"

#include "about/frmabout.h"
#include "browser/frmthumb.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "fileops/modbrowse.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "viewer/frmview.h"

#include <QCursor>
#include <QFileInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>

using namespace tavrin;
using namespace tavrin::browsertest;

namespace {

// The browser with its context menu answered by the test instead of a person: each popup is
// counted, and the menu's "Properties" is chosen when asked to.
class TestBrowser : public frmThumb
{
public:
    using frmThumb::frmThumb;
    int popups = 0;
    bool chooseProperties = false;

protected:
    void popupMenu(QMenu *menu, const QPoint &) override
    {
        ++popups;
        if (chooseProperties)
            menu->actions().first()->trigger();
    }
};

// Runs act at every turn of the event loop while a copy holds the hourglass pointer (the
// copy's own yields), until act returns true.
class DuringTheCopy : public QObject
{
public:
    explicit DuringTheCopy(std::function<bool()> act)
        : m_act(std::move(act))
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const QCursor *c = QApplication::overrideCursor();
            if (c && c->shape() == Qt::WaitCursor && m_act())
                m_timer.stop();
        });
        m_timer.start();
    }

private:
    std::function<bool()> m_act;
    QTimer m_timer;
};

// A file of size bytes that holds bytes only at its start (the rest is a hole where the file
// system keeps holes).
void writeSparse(const QString &path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.write("not quite a picture") > 0);
    QVERIFY(f.resize(size));
}

const QString kViewer = QStringLiteral("tavrin::frmView");
const QString kAbout = QStringLiteral("tavrin::frmAbout");

} // namespace

class tst_frmThumbCommands : public QObject
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_pictures; // five pictures p0000.png .. p0004.png, 40 x 30
    QString m_startDir;

    QString path(const QString &name) const { return m_pictures + QLatin1Char('/') + name; }

    template<typename Window = TestBrowser> std::unique_ptr<Window> loaded()
    {
        auto w = openBrowser<Window>();
        browseFolder(*w, *m_desktop, m_pictures);
        return w;
    }

    void click(frmThumb &w, int i) { QTest::mouseClick(w.optThumb(i), Qt::LeftButton); }

    // What a person's double-click sends: a click, then the second press as a double-click.
    void doubleClick(frmThumb &w, int i)
    {
        QTest::mouseClick(w.optThumb(i), Qt::LeftButton);
        QTest::mouseDClick(w.optThumb(i), Qt::LeftButton);
        QTest::mouseRelease(w.optThumb(i), Qt::LeftButton);
    }

private slots:
    void init()
    {
        m_desktop = &installScriptedDesktop();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_pictures = m_dir->filePath(QStringLiteral("pictures"));
        writePictures(m_pictures, 5, QSize(40, 30));
        m_startDir = QDir::currentPath();
    }

    void cleanup()
    {
        QDir::setCurrent(m_startDir);
        m_dir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void selection()
    {
        // A click records the thumbnail's full path and enables the commands on it; the arrow
        // keys move the selection like clicks.
        auto w = loaded();
        click(*w, 1);
        QCOMPARE(w->filePath, path(QStringLiteral("p0001.png")));
        QVERIFY(w->picSelected());
        QVERIFY(w->optThumb(1)->value());
        QVERIFY(w->mnuEdit()->menuAction()->isEnabled());
        for (const char *key : {"copy", "delete", "edit"})
            QVERIFY2(toolButton(*w, QString::fromLatin1(key))->isEnabled(), key);

        click(*w, 3);
        QCOMPARE(w->filePath, path(QStringLiteral("p0003.png")));
        QVERIFY(!w->optThumb(1)->value());
        QTest::keyClick(w->optThumb(3), Qt::Key_Right);
        QCOMPARE(w->filePath, path(QStringLiteral("p0004.png")));
        QVERIFY(m_desktop->boxes.size() == 1); // the load's "Done!"
    }

    void layoutClearsTheButtonsButNotTheSelection()
    {
        // A layout after a resize shows no button pressed, yet the commands still act on the
        // last clicked file.
        auto w = loaded();
        click(*w, 2);
        setClientSize(*w, QSize(470, 330));
        setClientSize(*w, QSize(700, 330));
        for (int i = 0; i < w->thumbCount(); ++i)
            QVERIFY(!w->optThumb(i)->value());
        QCOMPARE(w->filePath, path(QStringLiteral("p0002.png")));
        m_desktop->answers.enqueue(MsgAnswer::No);
        action(*w, "mnuDelete")->trigger();
        QCOMPARE(m_desktop->boxes.last().title, QStringLiteral("Delete?"));
    }

    void guard_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("entry");
        const QStringList states = {"before the first Browse", "a folder loaded, nothing selected",
                                    "an empty folder listed after a selection",
                                    "the empty first button clicked after an empty folder"};
        const QStringList entries = {
            "Copy menu",      "Ctrl+C",    "toolbar copy", "Delete menu",  "Del",
            "toolbar delete", "Edit menu", "Ctrl+E",       "toolbar edit", "double-click"};
        for (const QString &state : states) {
            for (const QString &entry : entries) {
                // A double-click selects before it edits, so it passes the guard wherever
                // files are listed.
                if (entry == QLatin1String("double-click") && state == states[1])
                    continue;
                QTest::addRow("%s, %s", qPrintable(state), qPrintable(entry)) << state << entry;
            }
        }
    }

    void guard()
    {
        // Copy, Delete and Edit do nothing and show nothing unless a listed thumbnail is
        // selected, whichever way they are invoked.
        QFETCH(QString, state);
        QFETCH(QString, entry);
        const QString empty = m_dir->filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        std::unique_ptr<TestBrowser> w;
        if (state == QLatin1String("before the first Browse")) {
            QDir::setCurrent(empty); // the list starts on the working folder
            w = openBrowser<TestBrowser>();
        } else {
            w = loaded();
        }
        if (state.startsWith(QLatin1String("an empty"))
            || state.startsWith(QLatin1String("the empty"))) {
            click(*w, 1);
            browseFolder(*w, *m_desktop, empty);
            QVERIFY(w->mnuEdit()->menuAction()->isEnabled());
        }
        if (state.startsWith(QLatin1String("the empty"))) {
            click(*w, 0);
            QCOMPARE(w->filePath, empty + QLatin1Char('/'));
            QVERIFY(w->picSelected());
            QVERIFY(toolButton(*w, QStringLiteral("delete"))->isEnabled());
        }
        const qsizetype boxes = m_desktop->boxes.size();
        const qsizetype pickers = m_desktop->folderTitles.size();
        const int buttons = w->thumbCount();
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        m_desktop->folders.enqueue(m_dir->filePath(QStringLiteral("target")));
        ModalWatcher watcher;

        if (entry == QLatin1String("Copy menu"))
            action(*w, "mnuCopy")->trigger();
        else if (entry == QLatin1String("Ctrl+C"))
            QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
        else if (entry == QLatin1String("toolbar copy"))
            toolButton(*w, QStringLiteral("copy"))->trigger();
        else if (entry == QLatin1String("Delete menu"))
            action(*w, "mnuDelete")->trigger();
        else if (entry == QLatin1String("Del"))
            QTest::keyClick(w.get(), Qt::Key_Delete);
        else if (entry == QLatin1String("toolbar delete"))
            toolButton(*w, QStringLiteral("delete"))->trigger();
        else if (entry == QLatin1String("Edit menu"))
            action(*w, "mnuEd")->trigger();
        else if (entry == QLatin1String("Ctrl+E"))
            QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        else if (entry == QLatin1String("toolbar edit"))
            toolButton(*w, QStringLiteral("edit"))->trigger();
        else
            doubleClick(*w, 0);

        QCOMPARE(m_desktop->boxes.size(), boxes);
        QCOMPARE(m_desktop->folderTitles.size(), pickers);
        QVERIFY(!w->view());
        QVERIFY(watcher.shown.isEmpty());
        QCOMPARE(w->thumbCount(), buttons);
        QCOMPARE(QDir(m_pictures).entryList(QDir::Files).size(), 5);
        QCOMPARE(m_desktop->endCount, 0);
    }

    void toolbarDispatch_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("realButton");
        QTest::newRow("browse") << "browse" << true;
        QTest::newRow("copy") << "copy" << true;
        QTest::newRow("delete") << "delete" << true;
        QTest::newRow("edit") << "edit" << true;
        QTest::newRow("exit") << "exit" << true;
        QTest::newRow("about") << "about" << true;
        QTest::newRow("a separator") << "sp2" << true;
        QTest::newRow("keys are compared with their case") << "Browse" << false;
    }

    void toolbarDispatch()
    {
        // Each of the six keys runs its one command, a separator or another spelling nothing.
        QFETCH(QString, key);
        QFETCH(bool, realButton);
        auto w = loaded();
        click(*w, 1);
        const QString other = m_dir->filePath(QStringLiteral("other"));
        writePictures(other, 2);
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QDir().mkpath(target);
        m_desktop->folders.enqueue(key == QLatin1String("browse") ? other : target);
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        m_desktop->boxes.clear();
        ModalWatcher watcher;

        QAction fake;
        fake.setData(key);
        QAction *button = realButton ? toolButton(*w, key) : &fake;
        QVERIFY(button);
        if (button->isSeparator() || !realButton)
            w->toolIcon_ButtonClick(button);
        else
            button->trigger();

        QStringList texts;
        for (const ScriptedDesktop::Box &b : std::as_const(m_desktop->boxes))
            texts.append(b.text);
        const bool browsed = w->fileThumb()->Path() == other;
        const bool copied = QFile::exists(target + QStringLiteral("/p0001.png"));
        const bool deleted = !QFile::exists(path(QStringLiteral("p0001.png")));
        const bool edited = watcher.shown.contains(kViewer);
        const bool about = watcher.shown.contains(kAbout);
        const bool ended = m_desktop->endCount > 0;
        QCOMPARE(browsed, key == QLatin1String("browse"));
        QCOMPARE(copied, key == QLatin1String("copy"));
        QCOMPARE(deleted, key == QLatin1String("delete"));
        QCOMPARE(edited, key == QLatin1String("edit"));
        QCOMPARE(about, key == QLatin1String("about"));
        QCOMPARE(ended, key == QLatin1String("exit"));
        if (key == QLatin1String("browse"))
            QCOMPARE(texts, QStringList {QStringLiteral("Done!")});
        else if (key == QLatin1String("copy"))
            QCOMPARE(texts, QStringList {QStringLiteral("Copy successfully!")});
        else if (key == QLatin1String("delete"))
            QCOMPARE(texts,
                     (QStringList {
                         QStringLiteral("Are you sure you want to delete this image file?"),
                         QStringLiteral("Selected image file deleted!"), QStringLiteral("Done!")}));
        else
            QCOMPARE(texts, QStringList());
        QCOMPARE(watcher.shown.size(), int(edited) + int(about));
    }

    void mouseDown_data()
    {
        QTest::addColumn<int>("selectFirst"); // -1: nothing selected
        QTest::addColumn<int>("pressed");
        QTest::addColumn<bool>("rightButton");
        QTest::addColumn<bool>("emptyListing");
        QTest::addColumn<bool>("menu");
        QTest::addColumn<bool>("tooltip");
        QTest::newRow("left press on the selected thumbnail")
            << 1 << 1 << false << false << false << true;
        QTest::newRow("right press on the selected thumbnail")
            << 1 << 1 << true << false << true << true;
        QTest::newRow("right press on another thumbnail")
            << 1 << 2 << true << false << false << false;
        QTest::newRow("first right press on an unselected thumbnail")
            << -1 << 2 << true << false << false << false;
        QTest::newRow("left press on an unselected thumbnail")
            << -1 << 2 << false << false << false << false;
        QTest::newRow("right press on the selected first button of an empty listing")
            << 0 << 0 << true << true << false << false;
    }

    void mouseDown()
    {
        // Only a press on the thumbnail that was already selected shows the context menu (right
        // button) and sets the thumbnail's tooltip to its file name (any button).
        QFETCH(int, selectFirst);
        QFETCH(int, pressed);
        QFETCH(bool, rightButton);
        QFETCH(bool, emptyListing);
        auto w = loaded();
        if (emptyListing) {
            const QString empty = m_dir->filePath(QStringLiteral("empty"));
            QDir().mkpath(empty);
            browseFolder(*w, *m_desktop, empty);
        }
        if (selectFirst >= 0)
            click(*w, selectFirst);
        OptionButton *b = w->optThumb(pressed);
        QVERIFY(b->toolTip().isEmpty());
        const Qt::MouseButton button = rightButton ? Qt::RightButton : Qt::LeftButton;
        QTest::mousePress(b, button);
        QTEST(w->popups == 1, "menu");
        QTest::mouseRelease(b, button);
        QFETCH(bool, tooltip);
        QCOMPARE(b->toolTip(),
                 tooltip ? QStringLiteral("p%1.png").arg(pressed, 4, 10, QLatin1Char('0'))
                         : QString());
        if (rightButton && selectFirst < 0)
            QVERIFY(!w->picSelected()); // a right click selects nothing
    }

    void contextMenuKey()
    {
        // From the keyboard, the menu key on the selected thumbnail opens its context menu.
        auto w = loaded();
        click(*w, 2);
        w->optThumb(2)->setFocus();
        QTest::keyClick(w->optThumb(2), Qt::Key_Menu);
        QCOMPARE(w->popups, 1);
        QCOMPARE(w->optThumb(2)->toolTip(), QStringLiteral("p0002.png"));
        QTest::keyClick(w->optThumb(3), Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(w->popups, 1);
    }

    void propertiesThenCopy()
    {
        // Properties, chosen from the context menu, leaves the selection alone: a Copy after it
        // copies the same file.
        auto w = loaded();
        w->chooseProperties = true;
        click(*w, 3);
        QTest::mousePress(w->optThumb(3), Qt::RightButton);
        QTest::mouseRelease(w->optThumb(3), Qt::RightButton);
        QCOMPARE(w->popups, 1);
        QCOMPARE(m_desktop->boxes.last().title, QStringLiteral("Property of selected image"));
        QVERIFY(m_desktop->boxes.last().text.contains(QStringLiteral("p0003.png")));
        QCOMPARE(w->filePath, path(QStringLiteral("p0003.png")));

        const QString target = m_dir->filePath(QStringLiteral("target"));
        QDir().mkpath(target);
        m_desktop->folders.enqueue(target);
        QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QFile::exists(target + QStringLiteral("/p0003.png")));
        QCOMPARE(m_desktop->boxes.last().text, QStringLiteral("Copy successfully!"));
    }

    void deleteAnswer_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("answered No") << false;
        QTest::newRow("answered Yes") << true;
    }

    void deleteAnswer()
    {
        // Delete confirmed lists the folder again without the picker and leaves nothing
        // selected; answered No it changes nothing.
        QFETCH(bool, yes);
        auto w = loaded();
        click(*w, 2);
        m_desktop->answers.enqueue(yes ? MsgAnswer::Yes : MsgAnswer::No);
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        QTest::keyClick(w.get(), Qt::Key_Delete);
        QCOMPARE(m_desktop->folderTitles.size(), 1); // only the first Browse asked
        QCOMPARE(QFile::exists(path(QStringLiteral("p0002.png"))), !yes);
        if (!yes) {
            QCOMPARE(titles.count(), 0);
            QCOMPARE(w->thumbCount(), 5);
            QCOMPARE(w->filePath, path(QStringLiteral("p0002.png")));
            QVERIFY(w->picSelected());
            QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
            return;
        }
        QCOMPARE(titles.first().first().toString(), QStringLiteral("Tavrin Thumb - Browsing "));
        QCOMPARE(w->thumbCount(), 4);
        QCOMPARE(w->fileThumb()->Path(), m_pictures);
        QVERIFY(w->filePath.isEmpty());
        QVERIFY(!w->picSelected());
        QVERIFY(!w->refreshList());
        QVERIFY(!toolButton(*w, QStringLiteral("delete"))->isEnabled());
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2);
        // The next Browse asks for a folder again.
        w->mnuOpen_Click();
        QCOMPARE(m_desktop->folderTitles.size(), 2);
    }

    void deleteRefusesAFileChangedSinceItsThumbnail_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("whileAsked");
        QTest::newRow("another file put in its place") << "replace" << false;
        QTest::newRow("rewritten in place") << "rewrite" << false;
        QTest::newRow("replaced while the question is open") << "replace" << true;
    }

    void deleteRefusesAFileChangedSinceItsThumbnail()
    {
        // Delete removes only the file whose thumbnail the user saw: once another program has
        // put a different file at that path, or rewritten it, Delete shows the delete warning
        // and the file there stays, the selection and the grid as they were.
        QFETCH(QString, how);
        QFETCH(bool, whileAsked);
        auto w = loaded();
        click(*w, 2);
        const QString target = path(QStringLiteral("p0002.png"));
        qint64 size = -1; // of the file put there
        auto change = [&] {
            if (how == QLatin1String("replace")) {
                const QString other = m_dir->filePath(QStringLiteral("other.png"));
                fixtures::writePicture(other, QSize(50, 50), Qt::green);
                QVERIFY(QFile::remove(target));
                QVERIFY(QFile::rename(other, target));
            } else {
                QFile f(target);
                QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Append));
                QVERIFY(f.write("more") == 4);
                f.close();
            }
            size = QFileInfo(target).size();
        };
        if (whileAsked) {
            m_desktop->onBox = [&](const ScriptedDesktop::Box &box) {
                if (box.title == QLatin1String("Delete?"))
                    change();
            };
        } else {
            change();
        }
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        QTest::keyClick(w.get(), Qt::Key_Delete);
        m_desktop->onBox = nullptr;
        QVERIFY(size > 0);

        QCOMPARE(m_desktop->boxes.size(), 3); // "Done!", the question, the warning
        const ScriptedDesktop::Box &warning = m_desktop->boxes.last();
        QCOMPARE(warning.text,
                 QStringLiteral("Error while deleting...the selected file may be in "
                                "use by other or window!"));
        QCOMPARE(warning.title, QStringLiteral("Error!"));
        QCOMPARE(warning.icon, MsgIcon::Warning);
        QVERIFY(QFile::exists(target));
        QCOMPARE(QFileInfo(target).size(), size);
        QCOMPARE(w->thumbCount(), 5);
        QCOMPARE(w->filePath, target);
        QVERIFY(w->picSelected());

        // Browsed again, the new file's thumbnail is what Delete then removes.
        browseFolder(*w, *m_desktop, m_pictures);
        click(*w, 2);
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        QTest::keyClick(w.get(), Qt::Key_Delete);
        QVERIFY(!QFile::exists(target));
        QCOMPARE(w->thumbCount(), 4);
    }

    void copyShowsItsProgressOnTheLoadBar_data()
    {
        QTest::addColumn<qint64>("size"); // 0: one of the small pictures
        QTest::addColumn<bool>("shown");
        QTest::newRow("a small file") << qint64(0) << false;
        QTest::newRow("a file just over the progress size")
            << modBrowse::kCopyProgressFrom + (qint64(1) << 20) << true;
    }

    void copyShowsItsProgressOnTheLoadBar()
    {
        // While a copy runs the window keeps turning its event loop with the hourglass pointer;
        // a file over the progress size shows how far the copy got on the load bar, which gets
        // its fill back when the copy has ended.
        QFETCH(qint64, size);
        QFETCH(bool, shown);
        if (size > 0)
            writeSparse(path(QStringLiteral("p0005.png")), size);
        auto w = loaded();
        const int index = size > 0 ? 5 : 2;
        click(*w, index);
        const int full = w->shpBorder()->Width() - 1;
        QCOMPARE(w->shpLoad()->Width(), full);
        const QString dest = m_dir->filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        QList<int> widths; // at each yield of the copy
        DuringTheCopy watch([&] {
            widths.append(w->shpLoad()->Width());
            return false;
        });
        m_desktop->folders.enqueue(dest);
        QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);

        QVERIFY(!widths.isEmpty());
        QCOMPARE(m_desktop->boxes.last().text, QStringLiteral("Copy successfully!"));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(w->shpLoad()->Width(), full);
        const QString name = w->fileThumb()->List(index);
        QCOMPARE(QFileInfo(dest + QLatin1Char('/') + name).size(), QFileInfo(path(name)).size());
        if (!shown) {
            QVERIFY(std::all_of(widths.begin(), widths.end(), [&](int x) { return x == full; }));
            return;
        }
        QVERIFY2(std::any_of(widths.begin(), widths.end(), [&](int x) { return x < full; }),
                 "the bar never showed the copy's progress");
        QCOMPARE(widths.last(), full);
        QVERIFY(std::is_sorted(widths.begin(), widths.end()));
    }

    void commandsWaitDuringACopy()
    {
        // While the bytes are copied, a click on another thumbnail, Delete, Ctrl+B and the
        // toolbar's "about" do nothing: the copy ends first and the selection is the one it was
        // started from.
        auto w = loaded();
        click(*w, 2);
        const QString dest = m_dir->filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        bool tried = false;
        DuringTheCopy watch([&] {
            tried = true;
            QTest::mouseClick(w->optThumb(3), Qt::LeftButton);
            QTest::keyClick(w.get(), Qt::Key_Delete);
            QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
            QTest::mouseClick(
                w->toolIcon()->widgetForAction(toolButton(*w, QStringLiteral("about"))),
                Qt::LeftButton);
            return true;
        });
        m_desktop->folders.enqueue(dest);
        QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(tried);
        QCOMPARE(w->filePath, path(QStringLiteral("p0002.png")));
        QVERIFY(w->optThumb(2)->value());
        QVERIFY(!w->optThumb(3)->value());
        QCOMPARE(m_desktop->folderTitles.size(), 2); // the first Browse and the copy
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Delete?")), 0);
        QCOMPARE(m_desktop->boxes.last().text, QStringLiteral("Copy successfully!"));
        QVERIFY(QFile::exists(dest + QStringLiteral("/p0002.png")));
    }

    void endingDuringACopy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close";
    }

    void endingDuringACopy()
    {
        // Esc or the close box during a copy ends the program as usual, but only once the
        // copy has stopped: the old target is then whole (or the new one complete, when the
        // copy was done first), nothing half-written is left, and no copy message is shown.
        QFETCH(QString, how);
        const QByteArray bytes(32 << 20, 'c');
        QFile big(path(QStringLiteral("p0005.png")));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.write(bytes) == bytes.size());
        big.close();
        auto w = loaded();
        click(*w, 5);
        const QString dest = m_dir->filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        const QString target = dest + QStringLiteral("/p0005.png");
        fixtures::writeBytes(target, "old target");
        int endsDuringTheCopy = -1;
        DuringTheCopy watch([&] {
            if (how == QLatin1String("Esc"))
                QTest::keyClick(w.get(), Qt::Key_Escape);
            else
                w->close();
            endsDuringTheCopy = m_desktop->endCount;
            return true;
        });
        const qsizetype boxes = m_desktop->boxes.size();
        m_desktop->folders.enqueue(dest);
        QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(endsDuringTheCopy, 0);
        QCOMPARE(m_desktop->boxes.size(), boxes);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        const QStringList left =
            QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left, QStringList {QStringLiteral("p0005.png")});
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        const QByteArray now = copied.readAll();
        QVERIFY2(now == "old target" || now == bytes, "the target is half-written");
        // The held Esc or close runs once the copy command has returned.
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop->endCount, 1, kDeadlineMs);
        QCOMPARE(m_desktop->boxes.size(), boxes);
    }

    void everyThumbnailsEventsReachItsOwnIndex_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("buttons made by the load") << "";
        // Delete lists the folder again: the buttons of p0002 to p0004 are taken up again by
        // the re-list at the indexes before theirs.
        QTest::newRow("buttons taken up again by a re-list after a Delete") << "delete";
        QTest::newRow("buttons taken up again by a load of a smaller folder") << "smaller";
        QTest::newRow("buttons taken up again by a load of a larger folder") << "larger";
    }

    void everyThumbnailsEventsReachItsOwnIndex()
    {
        // A click selects the thumbnail's own file, a right-button press on it then opens its
        // context menu and names its file in its tooltip, and a double-click opens the viewer
        // on its file: button i answers as entry i of the list now shown, however it was made.
        QFETCH(QString, before);
        auto w = loaded();
        QString shown = m_pictures;
        if (before == QLatin1String("delete")) {
            click(*w, 1);
            m_desktop->answers.enqueue(MsgAnswer::Yes);
            QTest::keyClick(w.get(), Qt::Key_Delete);
            QVERIFY(!QFile::exists(path(QStringLiteral("p0001.png"))));
        } else if (!before.isEmpty()) {
            shown = m_dir->filePath(before);
            writePictures(shown, before == QLatin1String("smaller") ? 3 : 8, QSize(20, 10));
            browseFolder(*w, *m_desktop, shown);
        }
        const QStringList names = QDir(shown).entryList(QDir::Files, QDir::Name);
        QCOMPARE(w->thumbCount(), names.size());
        QCOMPARE(w->picSlide()->findChildren<OptionButton *>().size(), names.size());
        QString viewed;
        ModalWatcher watcher([&](QWidget *m) {
            if (auto *view = qobject_cast<frmView *>(m))
                viewed = view->viewFile;
            QMetaObject::invokeMethod(m, "reject");
        });
        for (int i = 0; i < names.size(); ++i) {
            const QString file = shown + QLatin1Char('/') + names[i];
            QCOMPARE(w->optThumb(i)->objectName(), QStringLiteral("optThumb_%1").arg(i));
            click(*w, i);
            QCOMPARE(w->filePath, file);
            const int popups = w->popups;
            QTest::mousePress(w->optThumb(i), Qt::RightButton);
            QTest::mouseRelease(w->optThumb(i), Qt::RightButton);
            QCOMPARE(w->popups, popups + 1);
            QCOMPARE(w->optThumb(i)->toolTip(), names[i]);
            viewed.clear();
            doubleClick(*w, i);
            QCOMPARE(viewed, file);
        }
    }

    void editOpensTheViewer_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("Ctrl+E") << "Ctrl+E";
        QTest::newRow("menu") << "menu";
        QTest::newRow("toolbar") << "toolbar";
        QTest::newRow("double-click on an unselected thumbnail") << "double-click";
    }

    void editOpensTheViewer()
    {
        // Edit shows the viewer modally on the selected file and the browser's folder; the
        // command returns when it has closed.
        QFETCH(QString, entry);
        auto w = loaded();
        if (entry != QLatin1String("double-click"))
            click(*w, 1);
        QString shownFile, shownFolder;
        bool modal = false;
        ModalWatcher watcher([&](QWidget *m) {
            auto *view = qobject_cast<frmView *>(m);
            if (view) {
                shownFile = view->viewFile;
                shownFolder = view->fileThumb->Path();
                modal = view->isModal();
            }
            QMetaObject::invokeMethod(m, "reject");
        });
        if (entry == QLatin1String("Ctrl+E"))
            QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        else if (entry == QLatin1String("menu"))
            action(*w, "mnuEd")->trigger();
        else if (entry == QLatin1String("toolbar"))
            toolButton(*w, QStringLiteral("edit"))->trigger();
        else
            doubleClick(*w, 3);
        const QString expected =
            path(entry == QLatin1String("double-click") ? QStringLiteral("p0003.png")
                                                        : QStringLiteral("p0001.png"));
        QCOMPARE(watcher.shown, QStringList {kViewer});
        QVERIFY(modal);
        QCOMPARE(shownFile, expected);
        QCOMPARE(shownFolder, m_pictures);
        QVERIFY(w->view());
        QVERIFY(!w->view()->isVisible());
        QCOMPARE(w->filePath, expected);
    }

    void editFailureIsReported()
    {
        // A selected file that can no longer be shown is reported in a box; the browser goes
        // on with the same selection.
        auto w = loaded();
        click(*w, 4);
        fixtures::writeCorrupt(path(QStringLiteral("p0004.png")), QSize(40, 30), Qt::red);
        ModalWatcher watcher;
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QVERIFY(watcher.shown.isEmpty());
        const ScriptedDesktop::Box &box = m_desktop->boxes.last();
        QCOMPARE(box.text,
                 QStringLiteral("This image file can't be opened: ")
                     + path(QStringLiteral("p0004.png")));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, MsgIcon::Warning);
        QCOMPARE(box.buttons, MsgButtons::Ok);
        QCOMPARE(w->filePath, path(QStringLiteral("p0004.png")));
        QVERIFY(w->picSelected());
        QCOMPARE(m_desktop->endCount, 0);
        QVERIFY(w->isVisible());
        // The same command works again once the file can be read.
        fixtures::writePicture(path(QStringLiteral("p0004.png")), QSize(40, 30), Qt::red);
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(watcher.shown, QStringList {kViewer});
    }

    void relistAfterTheViewerDeleted()
    {
        // When the viewer deleted its file, the browser's next activation lists the folder
        // again, once, and clears the viewer's flag.
        auto w = loaded();
        click(*w, 1);
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        ModalWatcher watcher([](QWidget *m) {
            if (auto *view = qobject_cast<frmView *>(m))
                view->findChild<QPushButton *>(QStringLiteral("cmdDelete"))->click();
            else
                QMetaObject::invokeMethod(m, "reject");
        });
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(watcher.shown, QStringList {kViewer});
        QVERIFY(!QFile::exists(path(QStringLiteral("p0001.png"))));
        w->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2,
                                  kDeadlineMs);
        QCOMPARE(w->thumbCount(), 4);
        QVERIFY(w->view());
        QVERIFY(!w->view()->deleted);
        QCOMPARE(m_desktop->folderTitles.size(), 1);

        // A later activation, after the About box, lists nothing again.
        action(*w, "mnuAbt")->trigger();
        QCOMPARE(watcher.shown, (QStringList {kViewer, kAbout}));
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, kDeadlineMs));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get(), kDeadlineMs));
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2);
    }

    void activationWithoutADeletionListsNothing()
    {
        // Activation alone, with no viewer or a viewer that deleted nothing, runs nothing.
        auto w = loaded();
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w.get(), &activate);
        click(*w, 0);
        ModalWatcher watcher;
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(watcher.shown, QStringList {kViewer});
        QApplication::sendEvent(w.get(), &activate);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        QCOMPARE(w->filePath, path(QStringLiteral("p0000.png")));
    }

    void about_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("menu bar") << "menu";
        QTest::newRow("toolbar") << "toolbar";
    }

    void about()
    {
        // About shows the About box modally, with nothing selected too.
        QFETCH(QString, entry);
        auto w = openBrowser<TestBrowser>();
        ModalWatcher watcher;
        if (entry == QLatin1String("menu"))
            action(*w, "mnuAbt")->trigger();
        else
            QTest::mouseClick(
                w->toolIcon()->widgetForAction(toolButton(*w, QStringLiteral("about"))),
                Qt::LeftButton);
        QCOMPARE(watcher.shown, QStringList {kAbout});
    }

    void deleteDuringALoad()
    {
        // Delete from inside a load (the first thumbnail clicked meanwhile) cannot start a
        // second load over the running one; the folder is listed again once the load ended.
        const QString dir = m_dir->filePath(QStringLiteral("many"));
        writePictures(dir, 25);
        auto w = openBrowser<TestBrowser>();
        bool deleted = false;
        QTimer during;
        during.setInterval(0);
        connect(&during, &QTimer::timeout, this, [&] {
            if (!w->isLoading() || w->thumbCount() < 4)
                return;
            during.stop();
            click(*w, 0);
            m_desktop->answers.enqueue(MsgAnswer::Yes);
            toolButton(*w, QStringLiteral("delete"))->trigger();
            deleted = true;
        });
        during.start();
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(deleted);
        QVERIFY(!QFile::exists(dir + QStringLiteral("/p0000.png")));
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2);
        QCOMPARE(w->thumbCount(), 24);
        QCOMPARE(w->fileThumb()->ListCount(), 24);
        QCOMPARE(m_desktop->folderTitles.size(), 1);
        QVERIFY(!w->refreshList());
        QVERIFY(!w->isLoading());
    }

    void beforeTheFirstBrowseTheWorkingFolderIsListed()
    {
        // Before any Browse the list holds the working folder's pictures, so a click on the
        // empty first button selects its first picture and Edit opens it.
        QDir::setCurrent(m_pictures);
        auto w = openBrowser<TestBrowser>();
        click(*w, 0);
        QCOMPARE(w->filePath, path(QStringLiteral("p0000.png")));
        ModalWatcher watcher;
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(watcher.shown, QStringList {kViewer});
    }

    void arrowKeysScrollTheSelectionIntoView()
    {
        // Moving the selection with the arrow keys brings the selected thumbnail into the
        // frame, so the whole grid can be walked from the keyboard.
        const QString dir = m_dir->filePath(QStringLiteral("many"));
        writePictures(dir, 40);
        auto w = openBrowser<TestBrowser>();
        setClientSize(*w, QSize(500, 400));
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(w->VS()->isEnabled());
        w->optThumb(0)->setFocus();
        for (int i = 0; i < 39; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(w->filePath, dir + QStringLiteral("/p0039.png"));
        QWidget *frame = w->picSlide()->parentWidget();
        const QRect shown(w->optThumb(39)->mapTo(frame, QPoint(0, 0)), w->optThumb(39)->size());
        // The last row is as far in as the scroll range goes (it is measured against the
        // frame's outer height, two pixels more than the inside).
        QCOMPARE(w->VS()->value(), w->VS()->maximum());
        QVERIFY(shown.top() >= 0);
        QVERIFY(shown.bottom() <= frame->height() + 1);
        // And back to the first one.
        for (int i = 0; i < 39; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(w->VS()->value(), 0);
        QCOMPARE(w->picSlide()->y(), -w->VS()->value());
    }

    void wheelOverTheGridScrolls_data()
    {
        QTest::addColumn<QString>("over"); // what the pointer is over
        QTest::newRow("a thumbnail") << "thumbnail";
        QTest::newRow("the grid's free part") << "grid";
        QTest::newRow("the frame") << "frame";
    }

    void wheelOverTheGridScrolls()
    {
        // The wheel anywhere over the grid scrolls it as the scroll bar's own wheel does,
        // through the bar's value, so the grid and the bar agree; a turn back returns.
        QFETCH(QString, over);
        const QString dir = m_dir->filePath(QStringLiteral("many"));
        writePictures(dir, 40);
        auto w = openBrowser<TestBrowser>();
        setClientSize(*w, QSize(500, 400));
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(w->VS()->isEnabled());
        QWidget *target = over == QLatin1String("thumbnail")
            ? static_cast<QWidget *>(w->optThumb(7))
            : over == QLatin1String("grid") ? static_cast<QWidget *>(w->picSlide())
                                            : static_cast<QWidget *>(w->picBorder());
        const QPoint at(2, 2);
        auto turn = [&](int notches, QWidget *onto) {
            QWheelEvent e(QPointF(at), QPointF(onto->mapToGlobal(at)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
            QApplication::sendEvent(onto, &e);
        };
        // What one notch down does on the bar itself.
        turn(-1, w->VS());
        const int notch = w->VS()->value();
        QVERIFY(notch > 0);
        w->VS()->setValue(0);

        turn(-2, target);
        QCOMPARE(w->VS()->value(), 2 * notch);
        QCOMPARE(w->picSlide()->y(), -w->VS()->value());
        turn(1, target);
        QCOMPARE(w->VS()->value(), notch);
        QCOMPARE(w->picSlide()->y(), -notch);
        for (int i = 0; i < 20; ++i)
            turn(-1, target);
        QCOMPARE(w->VS()->value(), w->VS()->maximum());
        QCOMPARE(w->picSlide()->y(), -w->VS()->maximum());
    }

    void pageAndEndKeysOnTheGrid()
    {
        // Page Down and Page Up on the grid scroll by the bar's large change (200 pixels);
        // End and Home select the last and the first thumbnail and bring it into view.
        const QString dir = m_dir->filePath(QStringLiteral("many"));
        writePictures(dir, 80);
        auto w = openBrowser<TestBrowser>();
        setClientSize(*w, QSize(500, 400));
        browseFolder(*w, *m_desktop, dir);
        QVERIFY(w->VS()->maximum() > 400);
        QCOMPARE(w->VS()->pageStep(), 200);
        click(*w, 2);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), w->optThumb(2), kDeadlineMs);

        QTest::keyClick(w->optThumb(2), Qt::Key_PageDown);
        QCOMPARE(w->VS()->value(), 200);
        QCOMPARE(w->picSlide()->y(), -200);
        QTest::keyClick(w->optThumb(2), Qt::Key_PageDown);
        QCOMPARE(w->VS()->value(), 400);
        QTest::keyClick(w->optThumb(2), Qt::Key_PageUp);
        QCOMPARE(w->VS()->value(), 200);
        QCOMPARE(w->picSlide()->y(), -200);
        QCOMPARE(w->filePath, dir + QStringLiteral("/p0002.png")); // paging selects nothing

        QTest::keyClick(w->optThumb(2), Qt::Key_End);
        QCOMPARE(w->filePath, dir + QStringLiteral("/p0079.png"));
        QVERIFY(w->optThumb(79)->value());
        QVERIFY(!w->optThumb(2)->value());
        QCOMPARE(QApplication::focusWidget(), w->optThumb(79));
        QCOMPARE(w->VS()->value(), w->VS()->maximum());
        QCOMPARE(w->picSlide()->y(), -w->VS()->value());

        QTest::keyClick(w->optThumb(79), Qt::Key_Home);
        QCOMPARE(w->filePath, dir + QStringLiteral("/p0000.png"));
        QVERIFY(w->optThumb(0)->value());
        QCOMPARE(QApplication::focusWidget(), w->optThumb(0));
        QCOMPARE(w->VS()->value(), 0);
        QCOMPARE(w->picSlide()->y(), 0);
        QCOMPARE(w->filePath, dir + QStringLiteral("/p0000.png"));
    }

    void everyControlHasAName()
    {
        // Each control a person can reach has an accessible name (or a caption).
        auto w = loaded();
        const QList<QWidget *> widgets = w->findChildren<QWidget *>();
        for (const QWidget *c : widgets) {
            if (!c->isVisible() || c->focusPolicy() == Qt::NoFocus)
                continue;
            QString name = c->accessibleName();
            if (const auto *b = qobject_cast<const QAbstractButton *>(c); name.isEmpty() && b)
                name = b->text();
            QVERIFY2(!name.isEmpty(),
                     qPrintable(c->objectName() + QLatin1Char(' ')
                                + QString::fromLatin1(c->metaObject()->className())));
        }
        const QList<QAction *> actions = w->toolIcon()->actions();
        for (const QAction *a : actions)
            QVERIFY(a->isSeparator() || !a->text().isEmpty());
    }
};

TPV_BROWSER_TEST_MAIN(tst_frmThumbCommands)

#include "tst_frmthumb_commands.moc"
