#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QScreen;
class QWidget;

namespace tavrin {

class RegistryBackend;

enum class MsgIcon { None, Information, Warning, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

// One name filter of the open-file dialog: a description and its pattern, as the program gives
// them (spaces kept).
struct FileFilter
{
    QString description;
    QString pattern;
};

// Everything that waits on a person or reaches outside the process. The program installs the
// Qt implementation at start-up; tests install a scripted one.
class Desktop
{
public:
    virtual ~Desktop() = default;

    virtual MsgAnswer messageBox(QWidget *parent, const QString &text, const QString &title,
                                 MsgIcon icon, MsgButtons buttons) = 0;
    // Does ahead what the first box with this icon would do as it is made, for a caller that
    // has time to spare now and a box to show later. Shows nothing and changes no box.
    virtual void prepareMessageBox(MsgIcon icon) = 0;
    // The folder picker: returns the chosen folder ("/" for the root, otherwise no trailing
    // separator) or "" when cancelled. Not modal: the calling window stays enabled.
    virtual QString pickFolder(const QString &title) = 0;
    // The modal open-file dialog, showing folder (where it exists) with filter number
    // selectedFilter chosen: returns the chosen file's full path or "" when cancelled.
    virtual QString openFileName(QWidget *parent, const QString &title,
                                 const QList<FileFilter> &filters, const QString &folder,
                                 int selectedFilter) = 0;
    virtual void openUrl(const QString &url) = 0;
    // Starts a program detached, with an argument list (never a shell). Throws PlatformError
    // when it cannot be started.
    virtual void startProgram(const QString &program, const QStringList &arguments) = 0;
    // Sets the desktop wallpaper to the picture file at path. Never waits long; the outcome
    // is not reported.
    virtual void setWallpaper(const QString &path) = 0;
    // The ICC profile the desktop publishes for the screen (its colour manager's calibration),
    // or nothing.
    virtual QByteArray screenProfile(const QScreen *screen) = 0;
    virtual RegistryBackend &registry() = 0;
    // Ends the program at once. The Qt implementation does not return.
    virtual void endProgram() = 0;
};

// The installed seam; installDesktop takes ownership and replaces the previous one.
Desktop &desktop();
void installDesktop(std::unique_ptr<Desktop> d);

// A message box through the seam. An empty title shows the application title.
MsgAnswer MsgBox(const QString &text, MsgButtons buttons = MsgButtons::Ok,
                 MsgIcon icon = MsgIcon::None, const QString &title = QString(),
                 QWidget *parent = nullptr);

// Yield to the event loop once.
void DoEvents();

// Ends the program through the seam. After it returns (only with a scripted seam), every loop
// of the program that yields checks programEnded() and stops, so no further work of a command
// runs.
void End();
bool programEnded();
void resetProgramEnded(); // for tests that run several "programs" in one process

} // namespace tavrin
