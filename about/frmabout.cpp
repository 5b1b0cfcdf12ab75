#include "about/frmabout.h"

#include "about/artwork.h"
#include "about/linklabel.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/units.h"
#include "platform/version.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtMath>

namespace tavrin {

namespace {

// The box is designed in twips at 15 twips per pixel; its controls are placed in pixels.
constexpr double kTwipsPerPixel = 15.0;
int px(int twips)
{
    return R(twips / kTwipsPerPixel);
}
QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

const QString kSysInfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kSysInfoValue = QStringLiteral("PATH");
const QString kSysInfoLocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kSysInfoLocationValue = QStringLiteral("MSINFO");

constexpr int kValueBufferSize = 1024;

const QString kDescription = QStringLiteral(
    "App Description: This is a simple image viewing program where written by Tavrin "
    "corp. It may COPY, DELETE, NEGATE or set WALLPAPER");
const QString kDisclaimer =
    QStringLiteral("Made by Tavrin corp. Provided as is, without warranty of any kind.");

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

// The design's text boxes were measured with a narrow bitmap font; the desktop's font may be
// wider. A wrapped text that would be cut off at the bottom of its box gets a slightly smaller
// font instead, so that the box keeps its place and every word stays readable.
void fitTextToBox(QLabel *label)
{
    QFont f = label->font();
    while (label->heightForWidth(label->width()) > label->height() && f.pointSizeF() > 6.0) {
        f.setPointSizeF(f.pointSizeF() - 0.25);
        label->setFont(f);
    }
}

// Starts a program the way the launcher needs: an empty path (a value of another type left
// the path empty) is a program that cannot be started, not a request for the desktop to guess.
void startSysInfoProgram(const QString &program)
{
    if (program.isEmpty())
        throw PlatformError(QStringLiteral("no system information program"));
    desktop().startProgram(program, {});
}

} // namespace

frmAbout::frmAbout(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    // Fixed dialog border: a title and a close box, no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    // 5730 x 3555 twips; the controls of the design reach down to the frame's bottom edge, so
    // the inner area takes that size.
    setFixedSize(px(5730), px(3555));

    QFont dialogFont = QApplication::font();
    dialogFont.setPointSizeF(8.25);
    setFont(dialogFont);

    const QImage icon = aboutIcon();
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    // Created in tab order: the buttons first, so OK has the focus when the box opens.
    m_cmdOK = new QPushButton(QStringLiteral("OK"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->setGeometry(twipsRect(4245, 2625, 1260, 345));
    m_cmdOK->setDefault(true);
    m_cmdOK->setAccessibleName(QStringLiteral("OK"));
    m_cmdOK->setAccessibleDescription(QStringLiteral("Closes the About box"));

    m_cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    m_cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    m_cmdSysInfo->setGeometry(twipsRect(4260, 3075, 1245, 345));
    m_cmdSysInfo->setAccessibleName(QStringLiteral("System Info"));
    m_cmdSysInfo->setAccessibleDescription(QStringLiteral("Starts the system information program"));

    m_picIcon = new PictureBox(this);
    m_picIcon->setObjectName(QStringLiteral("picIcon"));
    m_picIcon->move(px(240), px(240));
    m_picIcon->setAutoSize(true);
    // As many pixels as the screen shows the 48 x 48 icon with.
    const int scale = qMax(1, qCeil(devicePixelRatioF()));
    m_picIcon->setPicture(Picture(scale == 1 ? icon : aboutIcon(scale), QSize(48, 48)));
    m_picIcon->setAccessibleName(QStringLiteral("Program icon"));

    m_lblTitle = new QLabel(this);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    m_lblTitle->setGeometry(twipsRect(1050, 240, 4485, 360));
    setTextColor(m_lblTitle, Qt::black);

    m_lblVersion = new QLabel(this);
    m_lblVersion->setObjectName(QStringLiteral("lblVersion"));
    m_lblVersion->setGeometry(twipsRect(1050, 720, 3885, 225));

    m_lblDescription = new QLabel(kDescription, this);
    m_lblDescription->setObjectName(QStringLiteral("lblDescription"));
    m_lblDescription->setGeometry(twipsRect(1050, 1080, 3885, 690));
    m_lblDescription->setWordWrap(true);
    m_lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(m_lblDescription, Qt::black);
    fitTextToBox(m_lblDescription);
    m_lblDescription->setAccessibleName(kDescription);

    QFont linkFont = dialogFont;
    linkFont.setBold(true);
    const QString mailAddress = QString::fromLatin1(kMailAddress);
    const QString homeAddress = QString::fromLatin1(kHomeAddress);

    m_lblMail = new LinkLabel(this);
    m_lblMail->setObjectName(QStringLiteral("lblMail"));
    m_lblMail->setText(mailAddress);
    m_lblMail->setProperty("Tag", QStringLiteral("mailto:") + mailAddress);
    m_lblMail->setAccessibleName(QStringLiteral("Write a mail to ") + mailAddress);
    m_lblMail->setAccessibleDescription(QStringLiteral("Link"));

    m_lblHome = new LinkLabel(this);
    m_lblHome->setObjectName(QStringLiteral("lblHome"));
    m_lblHome->setText(homeAddress);
    m_lblHome->setProperty("Tag", homeAddress);
    m_lblHome->setAccessibleName(QStringLiteral("Open the web page ") + homeAddress);
    m_lblHome->setAccessibleDescription(QStringLiteral("Link"));

    const struct
    {
        LinkLabel *label;
        int left, top;
    } links[] = {{m_lblMail, 1050, 1800}, {m_lblHome, 1050, 2055}};
    for (const auto &l : links) {
        l.label->setFont(linkFont);
        setTextColor(l.label, QColor(0, 0, 255));
        l.label->move(px(l.left), px(l.top));
        l.label->adjustSize();
    }
    connect(m_lblMail, &LinkLabel::clicked, this, &frmAbout::lblMail_Click);
    connect(m_lblHome, &LinkLabel::clicked, this, &frmAbout::lblHome_Click);

    // An etched separator: a grey line with a white one, 2 pixels wide, just below it.
    m_line1[1] = new Shape(this);
    m_line1[1]->setObjectName(QStringLiteral("Line1_1"));
    m_line1[1]->setFill(true, QColor(128, 128, 128));
    m_line1[1]->Move(px(90), px(2445), px(5654) - px(90) + 1, 1);
    m_line1[1]->setAccessibleName(QStringLiteral("Separator"));
    m_line1[0] = new Shape(this);
    m_line1[0]->setObjectName(QStringLiteral("Line1_0"));
    m_line1[0]->setFill(true, QColor(255, 255, 255));
    m_line1[0]->Move(px(105), px(2460), px(5654) - px(105) + 1, 2);
    m_line1[0]->setAccessibleName(QStringLiteral("Separator"));

    m_picture2 = new PictureBox(this);
    m_picture2->setObjectName(QStringLiteral("Picture2"));
    m_picture2->setBorder(false);
    m_picture2->setBackColor(palette().color(QPalette::Button));
    m_picture2->setGeometry(twipsRect(120, 2520, 5535, 968));
    m_picture2->setPicture(Picture(aboutBanner()));
    m_picture2->setAccessibleName(QStringLiteral("Banner"));

    m_lblDisclaimer = new QLabel(kDisclaimer, m_picture2);
    m_lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    m_lblDisclaimer->setGeometry(twipsRect(0, 480, 3870, 465));
    m_lblDisclaimer->setWordWrap(true);
    m_lblDisclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(m_lblDisclaimer, Qt::black);
    fitTextToBox(m_lblDisclaimer);
    m_lblDisclaimer->setAccessibleName(kDisclaimer);

    // The buttons stay on top of the banner, which the design places under them.
    m_cmdOK->raise();
    m_cmdSysInfo->raise();

    setTabOrder(m_cmdOK, m_cmdSysInfo);
    setTabOrder(m_cmdSysInfo, m_lblMail);
    setTabOrder(m_lblMail, m_lblHome);

    connect(m_cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(m_cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    Form_Load();
}

void frmAbout::Form_Load()
{
    const QString title = QString::fromLatin1(kAppTitle);
    setWindowTitle(QStringLiteral("About ") + title);
    m_lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                              .arg(kVersionMajor)
                              .arg(kVersionMinor)
                              .arg(kVersionRevision));
    m_lblVersion->setAccessibleName(m_lblVersion->text());
    m_lblTitle->setText(title);
    m_lblTitle->setAccessibleName(title);
}

void frmAbout::showModal(QWidget *parent)
{
    frmAbout box(parent);
    box.exec();
}

void frmAbout::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        m_centred = true;
        // Centred on the frame the window manager says it will give the box, so that the box
        // appears once, in its place. Where it cannot say, the box is centred as its own frame,
        // and again on its frame once that is there (and so where the frame it said was not
        // the one it gave).
        askFrameBeforeShowing(this);
        const QMargins shown = frameMarginsOf(this);
        centreOnScreen();
        FrameWatch::start(this, [this, shown] {
            const std::optional<QMargins> frame =
                isVisible() ? m_frameWatch.settled(this) : std::nullopt;
            if (!frame)
                return false;
            if (*frame != shown)
                centreOnScreen();
            return true;
        });
    }
    QDialog::showEvent(event);
}

void frmAbout::centreOnScreen()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPoint centre = screen->geometry().center();
    const QMargins frame = frameMarginsOf(this);
    if (frame.isNull()) {
        move(centre - QPoint(width() / 2, height() / 2));
        return;
    }
    QRect outer = frameRectOf(this);
    outer.moveCenter(centre);
    moveFrameTo(this, outer.topLeft());
}

void frmAbout::keyPressEvent(QKeyEvent *event)
{
    // OK is the cancel button too: Esc presses it rather than merely rejecting.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_cmdOK->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmAbout::cmdOK_Click()
{
    accept();
}

void frmAbout::cmdSysInfo_Click()
{
    StartSysInfo();
}

void frmAbout::lblHome_Click()
{
    setTextColor(m_lblHome, QColor(255, 0, 0));
    link(m_lblHome);
}

void frmAbout::lblMail_Click()
{
    setTextColor(m_lblMail, QColor(255, 0, 0));
    link(m_lblMail);
}

void frmAbout::link(QLabel *label)
{
    if (!label)
        return;
    QString target = label->property("Tag").toString();
    target.replace(QStringLiteral("%APP%"), label->text(), Qt::CaseSensitive);
    target.replace(QLatin1Char(' '), QStringLiteral("%20"));
    try {
        desktop().openUrl(target);
    } catch (...) {
        // A link that does not open is not reported.
    }
}

void frmAbout::StartSysInfo()
{
    try {
        QString sysInfoPath;
        if (GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, kSysInfoValue, sysInfoPath)) {
            startSysInfoProgram(sysInfoPath);
            return;
        }
        if (GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoLocationKey, kSysInfoLocationValue,
                        sysInfoPath)) {
            const QString program = sysInfoPath + QStringLiteral("/MSINFO32.EXE");
            if (fileExists(program)) {
                startSysInfoProgram(program);
                return;
            }
        }
    } catch (...) {
        // Every failure on the way ends in the one message below.
    }
    MsgBox(QStringLiteral("System Information Is Unavailable At This Time"), MsgButtons::Ok,
           MsgIcon::None, QString(), this);
}

// The value forms: text (REG_SZ) becomes keyVal with one terminating zero dropped; a 32-bit
// number (REG_DWORD) becomes "&h" and its significant bytes as hexadecimal digits, most
// significant first, kept as that text; any other type leaves keyVal as it was and still
// answers true. A missing key or value, or a value longer than 1024 bytes, answers false with
// keyVal empty. A value of no bytes at all throws PlatformError.
bool frmAbout::GetKeyValue(quint32 keyRoot, const QString &keyName, const QString &subKeyRef,
                           QString &keyVal)
{
    RegistryBackend &registry = desktop().registry();
    RegKey key = 0;
    // Read access only: the system's keys grant no more to an ordinary user, and asking for
    // more would make the look-up fail there.
    if (registry.openKey(keyRoot, keyName, KEY_READ, &key) != ERROR_SUCCESS) {
        keyVal.clear();
        return false;
    }

    QByteArray buffer(kValueBufferSize, '\0');
    quint32 type = REG_NONE;
    quint32 written = 0;
    if (registry.queryValue(key, subKeyRef, &type, &buffer, &written) != ERROR_SUCCESS) {
        keyVal.clear();
        registry.closeKey(key);
        return false;
    }

    if (written == 0 || written > quint32(buffer.size())) {
        registry.closeKey(key);
        throw PlatformError(QStringLiteral("registry value %1 has no data").arg(subKeyRef));
    }
    QByteArray value = buffer.left(written);
    if (value.endsWith('\0'))
        value.chop(1);

    switch (type) {
    case REG_SZ:
        // Keeps the value's own bytes, which name a file on this system.
        keyVal = fromNative(value);
        break;
    case REG_DWORD: {
        QString digits;
        for (qsizetype i = value.size() - 1; i >= 0; --i)
            digits += QStringLiteral("%1")
                          .arg(uint(quint8(value.at(i))), 2, 16, QLatin1Char('0'))
                          .toUpper();
        keyVal = QStringLiteral("&h") + digits;
        break;
    }
    default:
        break;
    }
    registry.closeKey(key);
    return true;
}

} // namespace tavrin
