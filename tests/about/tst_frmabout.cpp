// The About box as a real dialog; the registry is an in-memory one and the desktop seam
// records the links opened, the programs started and the boxes shown.

#include "about/artwork.h"
#include "about/frmabout.h"
#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/scripteddesktop.h"
#include "platform/version.h"
#include "support/deadline.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace tavrin;

namespace {

// The launcher's first lookup reads the value PATH under this key; its second reads MSINFO under
// kLocationKey.
const QString kSysInfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kLocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kUnavailable = QStringLiteral("System Information Is Unavailable At This Time");

// Reads the colour from the palette rather than from drawn pixels, so a link's change from blue to
// red can be checked without showing or grabbing the box.
QColor textColor(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}

// findChild matches the type as well as the object name, so a control of another class comes back
// null too. The warning then names the control that was looked for.
template<typename T = QWidget> T *child(const QWidget &box, const char *name)
{
    T *w = box.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no child %s", name);
    return w;
}

} // namespace

// Qt Test calls init and cleanup around each test function, and around each row where a function
// has a _data companion. A row therefore starts with its own scripted desktop and builds its own
// box.
class tst_frmabout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void texts();
    void layout_data();
    void layout();
    void window();
    void everyControlHasAnAccessibleName();
    void linkLooks();
    void linkClick_data();
    void linkClick();
    void linkKeyboard_data();
    void linkKeyboard();
    void linkTagReplacement_data();
    void linkTagReplacement();
    void closeKeys_data();
    void closeKeys();
    void showModalLoadsAfresh();
    void getKeyValue_data();
    void getKeyValue();
    void getKeyValue_emptyValueThrows();
    void getKeyValue_readAccessOnly();
    void startSysInfo_data();
    void startSysInfo();
    void sysInfoButton();

private:
    // Set by init and valid until cleanup. The test does not own it: nothing here deletes it.
    ScriptedDesktop *m_desktop = nullptr;
};

// The tests compare whole records, such as urls holding exactly one address, so they depend on a
// desktop installed anew before each row. A desktop carried over from the row before would bring
// its links and boxes along.
void tst_frmabout::init()
{
    m_desktop = &installScriptedDesktop();
}

void tst_frmabout::cleanup()
{
    m_desktop = nullptr;
}

void tst_frmabout::texts()
{
    // The box names the program and its version from the build, and carries the fixed texts.
    frmAbout box;
    // The title is held to a literal first, because the labels and the message box are compared
    // with that same literal and not with the constant.
    QCOMPARE(QString::fromLatin1(kAppTitle), QStringLiteral("Tavrin Pictor View"));
    QCOMPARE(box.windowTitle(), QStringLiteral("About Tavrin Pictor View"));
    QCOMPARE(child<QLabel>(box, "lblTitle")->text(), QStringLiteral("Tavrin Pictor View"));
    QCOMPARE(child<QLabel>(box, "lblVersion")->text(),
             QStringLiteral("Version %1.%2.%3")
                 .arg(kVersionMajor)
                 .arg(kVersionMinor)
                 .arg(kVersionRevision));
    // The check above follows the build's constants, while this one fixes the number itself. A
    // change of version passes the first and fails here until the literal is changed too.
    QCOMPARE(child<QLabel>(box, "lblVersion")->text(), QStringLiteral("Version 1.0.0"));
    QCOMPARE(child<QLabel>(box, "lblDescription")->text(),
             QStringLiteral("App Description: This is a simple image viewing program where "
                            "written by Tavrin corp. It may COPY, DELETE, NEGATE or set "
                            "WALLPAPER"));
    QVERIFY(child<QLabel>(box, "lblDescription")->wordWrap());
    QVERIFY(child<QLabel>(box, "lblDisclaimer")->text().contains(QStringLiteral("Tavrin corp.")));
    // The parent matters for the layout: the geometry expected of lblDisclaimer in layout_data is
    // counted from the corner of Picture2.
    QCOMPARE(child<QLabel>(box, "lblDisclaimer")->parentWidget(), child(box, "Picture2"));

    auto *mail = child<QLabel>(box, "lblMail");
    auto *home = child<QLabel>(box, "lblHome");
    QCOMPARE(mail->text(), QStringLiteral("tavrin@example.com"));
    // The Tag holds the address to open and the text is what the user sees. They differ for the
    // mail link, whose Tag adds the scheme, and are equal for the home page.
    QCOMPARE(mail->property("Tag").toString(), QStringLiteral("mailto:tavrin@example.com"));
    QCOMPARE(home->text(), QStringLiteral("https://www.example.com/tavrin"));
    QCOMPARE(home->property("Tag").toString(), home->text());
    QCOMPARE(child<QPushButton>(box, "cmdOK")->text(), QStringLiteral("OK"));
    QCOMPARE(child<QPushButton>(box, "cmdSysInfo")->text(), QStringLiteral("&System Info..."));
    for (const char *name : {"lblTitle", "lblDescription", "lblDisclaimer"})
        QCOMPARE(textColor(child(box, name)), QColor(Qt::black));
}

// Each rectangle is relative to the control's parent. lblDisclaimer at (0, 32) inside Picture2 at
// (8, 168) thus appears at (8, 200) in the box. The two links are left out because their size
// follows the font; window() checks them instead.
void tst_frmabout::layout_data()
{
    // Places and sizes in pixels: the design's twips divided by 15.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("picIcon") << "picIcon" << QRect(16, 16, 50, 50);
    QTest::newRow("lblTitle") << "lblTitle" << QRect(70, 16, 299, 24);
    QTest::newRow("lblVersion") << "lblVersion" << QRect(70, 48, 259, 15);
    QTest::newRow("lblDescription") << "lblDescription" << QRect(70, 72, 259, 46);
    // The two lines touch: this one fills pixel row 163, and the next, two pixels high, fills rows
    // 164 and 165. window() samples those three rows.
    QTest::newRow("Line1_1") << "Line1_1" << QRect(6, 163, 372, 1);
    QTest::newRow("Line1_0") << "Line1_0" << QRect(7, 164, 371, 2);
    QTest::newRow("Picture2") << "Picture2" << QRect(8, 168, 369, 65);
    QTest::newRow("lblDisclaimer") << "lblDisclaimer" << QRect(0, 32, 258, 31);
    QTest::newRow("cmdOK") << "cmdOK" << QRect(283, 175, 84, 23);
    QTest::newRow("cmdSysInfo") << "cmdSysInfo" << QRect(284, 205, 83, 23);
}

void tst_frmabout::layout()
{
    // Every control sits where the design puts it.
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    frmAbout box;
    QWidget *w = box.findChild<QWidget *>(name);
    QVERIFY(w);
    // The box is not shown before this check, so the controls must already have their places when
    // the constructor returns.
    QCOMPARE(w->geometry(), geometry);
    // A wrapped text is never cut off at the bottom of its box, whatever the desktop's font.
    if (auto *label = qobject_cast<QLabel *>(w); label && label->wordWrap())
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(QString::number(label->heightForWidth(label->width()))));
}

void tst_frmabout::window()
{
    // A fixed-size dialog centred on the screen without minimise or maximise buttons, with its
    // own 48 x 48 icon, the links at their places sized to their text, and the banner drawn in
    // its box.
    frmAbout box;
    QCOMPARE(box.size(), QSize(382, 237));
    // An equal minimum and maximum is what keeps the user from resizing the box.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QVERIFY(!(box.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(box.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(box.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!box.windowIcon().isNull());
    QVERIFY(box.windowIcon().availableSizes().contains(QSize(48, 48)));

    for (const char *name : {"lblMail", "lblHome"}) {
        auto *label = child<QLabel>(box, name);
        // The width of a link depends on the font, so it is compared with the label's own hint.
        // Only the position, checked below, is a fixed number.
        QCOMPARE(label->size(), label->sizeHint());
    }
    QCOMPARE(child(box, "lblMail")->pos(), QPoint(70, 120));
    QCOMPARE(child(box, "lblHome")->pos(), QPoint(70, 137));

    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box, kDeadlineMs));
    // The tolerance covers rounding and is the sum of both distances: an offset of (1, 2) gives 3
    // and passes, (2, 2) gives 4 and fails.
    const QPoint offCentre = box.geometry().center() - box.screen()->geometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 3,
             qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    // The etched separator: grey line above, white below.
    const QImage shot = box.grab().toImage();
    QCOMPARE(QColor(shot.pixel(100, 163)), QColor(128, 128, 128));
    QCOMPARE(QColor(shot.pixel(100, 164)), QColor(255, 255, 255));
    QCOMPARE(QColor(shot.pixel(100, 165)), QColor(255, 255, 255));
    // The icon is drawn inside the picture box's border, the banner at the top of Picture2.
    const QImage icon = child(box, "picIcon")->grab().toImage();
    QCOMPARE(icon.size(), QSize(50, 50));
    // The box is 50 pixels wide and the icon 48, which leaves a border of one pixel on each side.
    // Pixel (25, 25) of the box is therefore pixel (24, 24) of the icon.
    QCOMPARE(QColor(icon.pixel(25, 25)), QColor(aboutIcon().pixel(24, 24)));
    // Grabbing Picture2 draws it with its own children only. In the whole box both sampled points
    // lie under a button: (300, 10) here is (308, 178) there, inside cmdOK, and (300, 45) is (308,
    // 213), inside cmdSysInfo. They also lie to the right of lblDisclaimer, which ends at 258, so
    // its text cannot disturb them.
    const QImage banner = child(box, "Picture2")->grab().toImage();
    QVERIFY(QColor(banner.pixel(300, 10)).value() < 200); // the dark band
    QVERIFY(QColor(banner.pixel(300, 45)).value() > 200); // the light field under the notice
}

void tst_frmabout::everyControlHasAnAccessibleName()
{
    // A screen reader can name every control.
    frmAbout box;
    for (const char *name :
         {"picIcon", "lblTitle", "lblVersion", "lblDescription", "lblMail", "lblHome", "Line1_0",
          "Line1_1", "Picture2", "lblDisclaimer", "cmdOK", "cmdSysInfo"}) {
        QWidget *w = child(box, name);
        QVERIFY2(w, name);
        // accessibleName() returns only a name that was set explicitly. A label's visible text
        // does not fill it in, so a new control needs its name set and its entry in the list
        // above.
        QVERIFY2(!w->accessibleName().isEmpty(), name);
    }
}

void tst_frmabout::linkLooks()
{
    // Links are blue, bold, show the pointing hand and take the keyboard focus by Tab.
    frmAbout box;
    for (const char *name : {"lblMail", "lblHome"}) {
        QWidget *w = child(box, name);
        QCOMPARE(textColor(w), QColor(0, 0, 255));
        QVERIFY(w->font().bold());
        QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
        // The test is for the Tab bit, so a wider policy such as Qt::StrongFocus, which includes
        // it, passes as well.
        QVERIFY(w->focusPolicy() & Qt::TabFocus);
    }
}

// The url column holds what the desktop is asked to open, which is the link's Tag. In the mail row
// it differs from the caption by its scheme.
void tst_frmabout::linkClick_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("url");
    QTest::newRow("home") << "lblHome"
                          << "lblMail"
                          << "https://www.example.com/tavrin";
    QTest::newRow("mail") << "lblMail"
                          << "lblHome"
                          << "mailto:tavrin@example.com";
}

void tst_frmabout::linkClick()
{
    // A click turns that link red and opens its address, every time; the other link stays blue.
    QFETCH(QString, clicked);
    QFETCH(QString, other);
    QFETCH(QString, url);
    frmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box, kDeadlineMs));
    QWidget *label = box.findChild<QWidget *>(clicked);
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(textColor(label), QColor(255, 0, 0));
    QCOMPARE(m_desktop->urls, QStringList {url});
    // The second click shows that a link already red still works: the colour stays and the same
    // address is recorded again, making two entries.
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(textColor(label), QColor(255, 0, 0));
    QCOMPARE(m_desktop->urls, (QStringList {url, url}));
    QCOMPARE(textColor(box.findChild<QWidget *>(other)), QColor(0, 0, 255));
    QVERIFY(box.isVisible());
    // Opening a link must neither close the box nor bring up a message.
    QVERIFY(m_desktop->boxes.isEmpty());
}

void tst_frmabout::linkKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void tst_frmabout::linkKeyboard()
{
    // The links are reached with Tab after the buttons and open with Enter or Space, without
    // closing the box.
    QFETCH(int, key);
    frmAbout box;
    box.show();
    // Waits for the window to be active, not merely exposed as in linkClick, because keyboard
    // focus is given only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&box, kDeadlineMs));
    // The focus can arrive shortly after the activation, so it is polled. Starting from cmdOK
    // fixes the point from which the Tab steps below are counted.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), child(box, "cmdOK"), kDeadlineMs);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child(box, "cmdSysInfo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child(box, "lblMail"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *home = child(box, "lblHome");
    QCOMPARE(QApplication::focusWidget(), home);
    // Enter is also the key of the default button. The link has to take it for itself, or cmdOK
    // would be pressed and the box closed, which the visibility check at the end would show.
    QTest::keyClick(home, Qt::Key(key));
    QCOMPARE(m_desktop->urls, QStringList {QStringLiteral("https://www.example.com/tavrin")});
    QCOMPARE(textColor(home), QColor(255, 0, 0));
    QVERIFY(box.isVisible());
}

void tst_frmabout::linkTagReplacement_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("url");
    QTest::newRow("plain address") << "x"
                                   << "https://www.example.com/tavrin"
                                   << "https://www.example.com/tavrin";
    // Shows why the order counts. "%APP% now" first becomes "My App now" and then
    // "My%20App%20now". With the spaces replaced first, the one brought in by the caption would
    // stay. Both placeholders are replaced, not just the first.
    QTest::newRow("caption first, then every space")
        << "My App"
        << "https://www.example.com/?q=%APP% now&again=%APP%"
        << "https://www.example.com/?q=My%20App%20now&again=My%20App";
    QTest::newRow("placeholder is case-sensitive") << "My App"
                                                   << "mailto:a@example.com?subject=%app%"
                                                   << "mailto:a@example.com?subject=%app%";
    // The desktop is still asked to open the empty address: the record is expected to hold one
    // empty entry, not to be empty.
    QTest::newRow("no tag opens nothing useful but is not an error") << "x"
                                                                     << ""
                                                                     << "";
}

void tst_frmabout::linkTagReplacement()
{
    // The address is the label's Tag with "%APP%" turned into its caption and spaces into %20.
    QFETCH(QString, caption);
    QFETCH(QString, tag);
    QFETCH(QString, url);
    frmAbout box;
    QLabel label(caption);
    label.setProperty("Tag", tag);
    // link() works on whichever label it is given, so a free-standing one can carry captions and
    // tags that the box itself does not have. The box need not be shown for this.
    box.link(&label);
    QCOMPARE(m_desktop->urls, QStringList {url});
    QCOMPARE(label.text(), caption);
    // The Tag is a template that the next click reads again, so the finished address must not be
    // written back into it.
    QCOMPARE(label.property("Tag").toString(), tag);
}

void tst_frmabout::closeKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void tst_frmabout::closeKeys()
{
    // OK is both the default and the cancel button: Enter and Esc press it and close the box.
    QFETCH(int, key);
    frmAbout box;
    auto *ok = child<QPushButton>(box, "cmdOK");
    QVERIFY(ok->isDefault());
    // Counting the clicks tells a key that goes through the button from one that merely closes the
    // dialog. QDialog rejects on Esc by itself, which would emit finished without a click.
    QSignalSpy pressed(ok, &QPushButton::clicked);
    QSignalSpy finished(&box, &QDialog::finished);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box, kDeadlineMs));
    // The key is sent to the dialog and not to the button, so it is the dialog's own handling of
    // default and cancel that is tested.
    QTest::keyClick(&box, Qt::Key(key));
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!box.isVisible());
}

void tst_frmabout::showModalLoadsAfresh()
{
    // Each showing is a new, modal box: a link made red in one showing is blue in the next.
    QWidget owner;
    owner.show();
    QList<QColor> colours;
    int showings = 0;
    // Runs inside the modal showing: it finds the box through QApplication, records the link's
    // colour before and after the optional click, and ends the showing with Esc. Without that last
    // key showModal would not return.
    auto act = [&](bool clickHome) {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        ++showings;
        QCOMPARE(modal->windowTitle(), QStringLiteral("About Tavrin Pictor View"));
        QVERIFY(modal->isModal());
        auto *home = modal->findChild<QLabel *>(QStringLiteral("lblHome"));
        QVERIFY(home);
        colours.append(textColor(home));
        if (clickHome)
            QTest::mouseClick(home, Qt::LeftButton);
        colours.append(textColor(home));
        QTest::keyClick(modal, Qt::Key_Escape);
    };
    // The timer has to be set before showModal, which blocks until the box is closed. It fires in
    // the box's own event loop, once the box is up.
    QTimer::singleShot(0, this, [&] { act(true); });
    frmAbout::showModal(&owner);
    QTimer::singleShot(0, this, [&] { act(false); });
    frmAbout::showModal(&owner);
    // Guards against a showModal that returns without opening a box: the timer would then not have
    // run act, and the count would be short.
    QCOMPARE(showings, 2);
    // Two colours for each showing: blue then red in the first, where the link is clicked, and
    // blue twice in the second, where it is not. The single address below comes from that one
    // click.
    QCOMPARE(colours,
             (QList<QColor> {QColor(0, 0, 255), QColor(255, 0, 0), QColor(0, 0, 255),
                             QColor(0, 0, 255)}));
    QCOMPARE(m_desktop->urls.size(), 1);
    QVERIFY(!QApplication::activeModalWidget());
}

// How getKeyValue fills the registry. Text and TextNoZero store a string with and without its
// terminating zero, Raw stores the row's bytes under the row's type, and the last two leave out
// the key or the value that is looked for.
enum ValueKind { Text, TextNoZero, Raw, NoKey, NoValue };

void tst_frmabout::getKeyValue_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("keyVal");

    // What the caller's variable holds before the call. Rows that find nothing expect it emptied,
    // while a value of an unhandled type counts as found and leaves it alone.
    const QString before = QStringLiteral("as before");
    QTest::newRow("text with its terminating zero")
        << int(Text) << uint(REG_SZ) << QByteArray("/usr/bin/kinfocenter") << true
        << "/usr/bin/kinfocenter";
    QTest::newRow("text without terminating zero keeps every character")
        << int(TextNoZero) << uint(REG_SZ) << QByteArray("/usr/bin/kinfocenter") << true
        << "/usr/bin/kinfocenter";
    // Of the four bytes only the last is dropped, so three characters remain and the third is a
    // zero character.
    QTest::newRow("only one zero is dropped") << int(Raw) << uint(REG_SZ) << QByteArray("ab\0\0", 4)
                                              << true << QString(QStringLiteral("ab") + QChar(0));
    // Seven bytes: five of plain text, the byte 0xff and the terminating zero. The expected text
    // goes through fromNative, so that the odd byte is compared in the form the program gives to
    // native bytes.
    QTest::newRow("text whose bytes are not UTF-8")
        << int(Raw) << uint(REG_SZ) << QByteArray("/opt/\xff\0", 7) << true
        << fromNative("/opt/\xff");
    // This row and the next mark the limit from both sides. They are stored without a terminating
    // zero, so the size of the data is exactly the number given: 1024 is read, 1025 is refused and
    // empties the text.
    QTest::newRow("text of exactly 1024 bytes")
        << int(TextNoZero) << uint(REG_SZ) << QByteArray(1024, 'x') << true
        << QString(1024, QLatin1Char('x'));
    QTest::newRow("text over 1024 bytes")
        << int(TextNoZero) << uint(REG_SZ) << QByteArray(1025, 'x') << false << QString();
    // The bytes are stored lowest first and written out from the last to the first: 78 56 34 12
    // becomes 12345678.
    QTest::newRow("number: most significant byte first")
        << int(Raw) << uint(REG_DWORD) << QByteArray("\x78\x56\x34\x12", 4) << true << "&h12345678";
    // Only the top byte is left out when it is zero. The bytes below it keep two digits each, so
    // 01 stays "01" and the result has six digits.
    QTest::newRow("number: a zero top byte adds no digits")
        << int(Raw) << uint(REG_DWORD) << QByteArray("\xb3\xa2\x01\x00", 4) << true << "&h01A2B3";
    // The same rule for four zero bytes: the top one vanishes and the other three give six zeros.
    QTest::newRow("number zero") << int(Raw) << uint(REG_DWORD) << QByteArray(4, '\0') << true
                                 << "&h000000";
    QTest::newRow("another type leaves the text as it was")
        << int(Raw) << uint(REG_BINARY) << QByteArray("\x01\x02", 2) << true << before;
    QTest::newRow("missing value")
        << int(NoValue) << uint(REG_SZ) << QByteArray() << false << QString();
    QTest::newRow("missing key") << int(NoKey) << uint(REG_SZ) << QByteArray() << false
                                 << QString();
}

void tst_frmabout::getKeyValue()
{
    // Every form a value can take gives the text, the unchanged text or nothing, as the
    // launcher expects; the key is closed again on every path that opened it.
    QFETCH(int, kind);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, found);
    QFETCH(QString, keyVal);
    InMemoryRegistry &reg = m_desktop->memoryRegistry;
    switch (kind) {
    case Text:
        reg.setString(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"),
                      QString::fromLatin1(data), true);
        break;
    case TextNoZero:
        reg.setString(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"),
                      QString::fromLatin1(data), false);
        break;
    case Raw:
        reg.setValue(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"), type, data);
        break;
    // The key exists but holds a different value, so opening succeeds and the query is what fails.
    // The key must still be closed.
    case NoValue:
        reg.setString(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("Other"),
                      QStringLiteral("x"));
        break;
    // A value of the right name is put under a different key, so a lookup that did not go by the
    // key would wrongly find it.
    case NoKey:
        reg.setString(HKEY_LOCAL_MACHINE, kLocationKey, QStringLiteral("PATH"),
                      QStringLiteral("x"));
        break;
    }
    // Only the calls made by GetKeyValue itself are to be judged below, not those of the setup.
    reg.calls.clear();

    QString value = QStringLiteral("as before");
    // Named copies are passed so that a change made to either argument would show in the checks
    // after the call.
    const QString keyName = kSysInfoKey;
    const QString valueName = QStringLiteral("PATH");
    QCOMPARE(frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, keyName, valueName, value), found);
    QCOMPARE(value, keyVal);
    QCOMPARE(keyName, kSysInfoKey);
    QCOMPARE(valueName, QStringLiteral("PATH"));
    // Without the key nothing was opened, so no close is expected. In the other cases it must be
    // the last call, after the work with the key is done.
    if (kind != NoKey) {
        QVERIFY2(!reg.calls.isEmpty() && reg.calls.last() == QStringLiteral("close"),
                 qPrintable(reg.calls.join(QStringLiteral(", "))));
    }
}

void tst_frmabout::getKeyValue_emptyValueThrows()
{
    // A value of no bytes at all is an error for the caller to catch, and the key is not left
    // open.
    InMemoryRegistry &reg = m_desktop->memoryRegistry;
    reg.setValue(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"), REG_SZ, QByteArray());
    reg.calls.clear();
    QString value = QStringLiteral("as before");
    QVERIFY_THROWS_EXCEPTION(
        PlatformError,
        frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"), value));
    // Unlike the failures that return false, which empty the text, the exception leaves the
    // caller's text as it was.
    QCOMPARE(value, QStringLiteral("as before"));
    QVERIFY(!reg.calls.isEmpty());
    QCOMPARE(reg.calls.last(), QStringLiteral("close"));
}

void tst_frmabout::getKeyValue_readAccessOnly()
{
    // Keys that grant an ordinary user read access only can be read: the key is opened for
    // reading and nothing more.
    InMemoryRegistry &reg = m_desktop->memoryRegistry;
    // States the condition the test rests on: the registry is in its read-only mode while the key
    // is opened.
    QVERIFY(!reg.writable);
    reg.setString(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"),
                  QStringLiteral("/usr/bin/tool"));
    reg.calls.clear();
    QString value;
    QVERIFY(frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"), value));
    QCOMPARE(value, QStringLiteral("/usr/bin/tool"));
    QVERIFY(!reg.calls.isEmpty());
    // The record of an open starts with the key and ends with the access asked for. The space
    // before the number makes the whole number count, so asking for one more right would fail the
    // test.
    const QString open = reg.calls.first();
    QVERIFY2(open.startsWith(QStringLiteral("open ") + kSysInfoKey), qPrintable(open));
    QVERIFY2(open.endsWith(QStringLiteral(" 0x20019")), qPrintable(open));
}

// Bits that are combined into a row's setup. Lookup1, Lookup1Empty and Lookup1OtherType write the
// same registry value, so a row uses at most one of them: the later write would replace the
// earlier.
enum SysInfoSetup {
    Nothing = 0,
    Lookup1 = 1,
    Lookup2 = 2,
    ToolInFolder = 4,
    FailStart = 8,
    Lookup1Empty = 16,
    Lookup1OtherType = 32,
};

void tst_frmabout::startSysInfo_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("started"); // "<dir>" the temporary folder; "" none
    // Whether the second lookup is expected to be tried at all, judged by its key turning up in
    // the recorded calls.
    QTest::addColumn<bool>("lookup2Read");

    // Both lookups could succeed here, and the first wins. Its path is started as it stands: the
    // test creates no such file.
    QTest::newRow("lookup 1 present")
        << int(Lookup1 | Lookup2 | ToolInFolder) << "/usr/bin/sysinfo-tool" << false;
    QTest::newRow("lookup 2 folder with the tool")
        << int(Lookup2 | ToolInFolder) << "<dir>/MSINFO32.EXE" << true;
    // The folder is known but holds no MSINFO32.EXE, so nothing may be started and only the
    // message appears.
    QTest::newRow("lookup 2 folder without the tool") << int(Lookup2) << "" << true;
    QTest::newRow("nothing in the registry") << int(Nothing) << "" << true;
    QTest::newRow("the tool does not start") << int(Lookup1 | FailStart) << "" << false;
    QTest::newRow("lookup 2 tool does not start")
        << int(Lookup2 | ToolInFolder | FailStart) << "" << true;
    // GetKeyValue throws on an empty value, which takes the launcher past the second lookup,
    // although that one would have found the tool.
    QTest::newRow("lookup 1 of no bytes goes straight to the message")
        << int(Lookup1Empty | Lookup2 | ToolInFolder) << "" << false;
    // GetKeyValue reports success here but leaves the text empty. The lookup counts as done, the
    // second is not tried, and the empty path leads to the message.
    QTest::newRow("lookup 1 of another type leaves an empty path")
        << int(Lookup1OtherType | Lookup2 | ToolInFolder) << "" << false;
}

void tst_frmabout::startSysInfo()
{
    // The launcher tries the tool's path, then its folder, and says it is unavailable on every
    // failure, in that order and no further.
    QFETCH(int, setup);
    QFETCH(QString, started);
    QFETCH(bool, lookup2Read);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The rows are written before the temporary folder exists, so its path is put in here.
    started.replace(QStringLiteral("<dir>"), dir.path());

    InMemoryRegistry &reg = m_desktop->memoryRegistry;
    if (setup & Lookup1)
        reg.setString(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"),
                      QStringLiteral("/usr/bin/sysinfo-tool"));
    if (setup & Lookup1Empty)
        reg.setValue(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"), REG_SZ, QByteArray());
    if (setup & Lookup1OtherType)
        reg.setValue(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"), REG_BINARY,
                     QByteArray("\x01", 1));
    if (setup & Lookup2)
        reg.setString(HKEY_LOCAL_MACHINE, kLocationKey, QStringLiteral("MSINFO"), dir.path());
    if (setup & ToolInFolder) {
        // An empty file is enough: what counts is that it exists under this name. It is closed
        // when the block ends, before the launcher runs.
        QFile tool(dir.filePath(QStringLiteral("MSINFO32.EXE")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
    }
    m_desktop->failStart = setup & FailStart;
    reg.calls.clear();

    frmAbout box;
    box.StartSysInfo();

    if (started.isEmpty()) {
        QCOMPARE(m_desktop->boxes.size(), 1);
        const auto &msg = m_desktop->boxes.at(0);
        QCOMPARE(msg.text, kUnavailable);
        QCOMPARE(msg.title, QStringLiteral("Tavrin Pictor View"));
        QCOMPARE(msg.icon, MsgIcon::None);
        QCOMPARE(msg.buttons, MsgButtons::Ok);
        // With FailStart the launcher does get as far as trying to start the tool, so the record
        // is not required to be empty. In the other failures no start may have been tried.
        if (!(setup & FailStart))
            QVERIFY(m_desktop->started.isEmpty());
    } else {
        QVERIFY(m_desktop->boxes.isEmpty());
        QCOMPARE(m_desktop->started.size(), 1);
        QCOMPARE(m_desktop->started.at(0).program, started);
        QCOMPARE(m_desktop->started.at(0).arguments, QStringList());
    }
    const QString calls = reg.calls.join(QLatin1Char('\n'));
    QVERIFY2(calls.startsWith(QStringLiteral("open ") + kSysInfoKey), qPrintable(calls));
    QCOMPARE(calls.contains(kLocationKey), lookup2Read);
    // Closes and queries have to balance over both lookups. A key left open after its query would
    // make the first count smaller, also on the path where the empty value throws.
    QCOMPARE(reg.calls.count(QStringLiteral("close")),
             int(reg.calls.filter(QStringLiteral("query ")).size()));
}

void tst_frmabout::sysInfoButton()
{
    // "&System Info..." runs the launcher, also from its Alt+S shortcut.
    m_desktop->memoryRegistry.setString(HKEY_LOCAL_MACHINE, kSysInfoKey, QStringLiteral("PATH"),
                                        QStringLiteral("/usr/bin/sysinfo-tool"));
    frmAbout box;
    box.show();
    // The shortcut below needs an active window, so being exposed would not be enough.
    QVERIFY(QTest::qWaitForWindowActive(&box, kDeadlineMs));
    QTest::mouseClick(child(box, "cmdSysInfo"), Qt::LeftButton);
    QCOMPARE(m_desktop->started.size(), 1);
    QTest::keyClick(&box, Qt::Key_S, Qt::AltModifier);
    // A shortcut presses the button visibly, so the click comes a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->started.size(), 2, kDeadlineMs);
    QVERIFY(box.isVisible());
}

// Creates the QApplication that the widgets need before it runs the tests. The moc output is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(tst_frmabout)
#include "tst_frmabout.moc"
