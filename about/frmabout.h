#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace tavrin {

// The About box: title, version, description, two links and the system information launcher.
// Loaded afresh at each showing; modal.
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

private:
    void Form_Load();
    // controls: picIcon, lblTitle, lblVersion, lblDescription, lblMail, lblHome, Line1(0..1),
    // Picture2, lblDisclaimer, cmdOK, cmdSysInfo (objectNames as these names)
};

} // namespace tavrin
