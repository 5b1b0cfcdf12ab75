#pragma once

#include <QDialog>
#include <QString>

namespace tavrin {

// The picture viewer: one picture at its natural size in a scrollable viewport, stepping
// through the folder list it was opened with. Opened modally by the browser.
class frmView : public QDialog
{
    Q_OBJECT
public:
    explicit frmView(QWidget *owner = nullptr);
    ~frmView() override;

    // Opening: what the viewer takes from the browser is handed to it here: the selected file's
    // full path and the folder and pattern of the browser's file list. Throws PlatformError when
    // the file cannot be shown; the window is then not shown and stays unusable.
    void Form_Load(const QString &filePath, const QString &listPath, const QString &listPattern);

    // Set by Delete when the file is gone; keeps its value after the window has closed. The
    // browser reads and clears it.
    bool deleted = false;
};

} // namespace tavrin
