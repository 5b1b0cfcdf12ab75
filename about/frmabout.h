#pragma once

#include "platform/units.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace tavrin {

class LinkLabel;
class PictureBox;
class Shape;

// The About box: title, version, description, two links and the system information launcher.
// Loaded afresh at each showing; modal. Laid out in pixels from its design in twips (15 twips
// per pixel).
class frmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit frmAbout(QWidget *parent = nullptr);

    // Shows a new About box modally over parent and returns when it has closed.
    static void showModal(QWidget *parent);

    // Reads one registry value into keyVal; see the implementation for the value forms.
    static bool GetKeyValue(quint32 keyRoot, const QString &keyName, const QString &subKeyRef,
                            QString &keyVal);
    // Starts the system information tool or says it is unavailable.
    void StartSysInfo();
    // Opens the address behind a link label.
    void link(QLabel *label);

    // The design's links: the web page and the mail address behind "mailto:".
    static inline constexpr const char *kHomeAddress = "https://www.example.com/tavrin";
    static inline constexpr const char *kMailAddress = "tavrin@example.com";

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void cmdOK_Click();
    void cmdSysInfo_Click();
    void lblHome_Click();
    void lblMail_Click();

    // controls: picIcon, lblTitle, lblVersion, lblDescription, lblMail, lblHome, Line1(0..1),
    // Picture2, lblDisclaimer, cmdOK, cmdSysInfo (objectNames as these names)
    PictureBox *m_picIcon = nullptr;
    QLabel *m_lblTitle = nullptr;
    QLabel *m_lblVersion = nullptr;
    QLabel *m_lblDescription = nullptr;
    LinkLabel *m_lblMail = nullptr;
    LinkLabel *m_lblHome = nullptr;
    Shape *m_line1[2] = {nullptr, nullptr};
    PictureBox *m_picture2 = nullptr;
    QLabel *m_lblDisclaimer = nullptr;
    QPushButton *m_cmdOK = nullptr;
    QPushButton *m_cmdSysInfo = nullptr;
    // Places the box's frame (the window manager's, where it is known) in the screen's centre.
    void centreOnScreen();

    bool m_centred = false;
    FrameWatch m_frameWatch; // for a frame not known at the showing
};

} // namespace tavrin
