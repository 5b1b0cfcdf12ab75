#pragma once

#include "desktop.h"
#include "registry.h"

#include <QStringList>

#include <functional>

namespace tavrin {

// The real seam: Qt's message boxes and own (non-native) dialogs, QDesktopServices,
// QProcess::startDetached, the running desktop's wallpaper setting, and the Linux registry
// backend.
class QtDesktop : public Desktop
{
public:
    // Made once QApplication exists: it sends ahead the first question the screen's profile
    // needs, so that the browser's first load waits for one answer of the X server, not two.
    QtDesktop();
    MsgAnswer messageBox(QWidget *parent, const QString &text, const QString &title, MsgIcon icon,
                         MsgButtons buttons) override;
    void prepareMessageBox(MsgIcon icon) override;
    QString pickFolder(const QString &title) override;
    QString openFileName(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                         const QString &folder, int selectedFilter) override;
    void openUrl(const QString &url) override;
    void startProgram(const QString &program, const QStringList &arguments) override;
    void setWallpaper(const QString &path) override;
    QByteArray screenProfile(const QScreen *screen) override;
    RegistryBackend &registry() override { return m_registry; }
    [[noreturn]] void endProgram() override;

private:
    LinuxRegistry m_registry;
};

// The command (program and arguments) that sets the wallpaper on the desktop named by
// xdgCurrentDesktop (the value of XDG_CURRENT_DESKTOP), or an empty program when none
// applies. hasProgram tells whether a program is installed (the fall-backs feh and xwallpaper).
struct WallpaperCommand
{
    QString program;
    QStringList arguments;
};
QList<WallpaperCommand> wallpaperCommands(const QString &xdgCurrentDesktop, const QString &path,
                                          const std::function<bool(const QString &)> &hasProgram);
// The same with the listing of `xfconf-query -c xfce4-desktop -l` given by xfceListing (called
// only for XFCE); the form above runs that query, briefly.
QList<WallpaperCommand> wallpaperCommands(const QString &xdgCurrentDesktop, const QString &path,
                                          const std::function<bool(const QString &)> &hasProgram,
                                          const std::function<QString()> &xfceListing);
// The properties of each monitor's picture in such a listing ("/backdrop/.../last-image").
QStringList xfceImageProperties(const QString &listing);

// A chosen folder in the picker's result form: no trailing separator except the root "/".
QString normalizedFolder(const QString &path);
// The open-file dialog's name filter for one pair: the description and its patterns in
// parentheses, blanks around them dropped: " TGA " and "*.TGA " give "TGA (*.TGA)".
QString nameFilterText(const FileFilter &filter);

} // namespace tavrin
