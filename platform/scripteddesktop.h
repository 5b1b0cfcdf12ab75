#pragma once

#include "desktop.h"
#include "registry.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavrin {

// The desktop seam for tests and benchmarks: answers boxes and pickers from queues, in order,
// and records every request exactly. An empty queue answers with the default (OK, No for a
// question, "" for a picker), so an unexpected box never blocks.
class ScriptedDesktop : public Desktop
{
public:
    struct Box
    {
        QString text;
        QString title; // as shown: the application title when none was given
        MsgIcon icon;
        MsgButtons buttons;
        MsgAnswer answer;
    };
    struct Started
    {
        QString program;
        QStringList arguments;
    };

    ScriptedDesktop();

    // Scripts.
    QQueue<MsgAnswer> answers;
    QQueue<QString> folders; // answers of pickFolder
    QQueue<QString> openFiles; // answers of openFileName
    bool failStart = false; // startProgram throws
    QByteArray screenProfileBytes; // what screenProfile gives for every screen
    // Called when a box is shown, before it is answered (a test may act "while it is open").
    std::function<void(const Box &)> onBox;

    // Records.
    QList<Box> boxes;
    // Each prepareMessageBox call, with the number of boxes shown before it.
    struct Prepared
    {
        MsgIcon icon;
        int boxesBefore;
    };
    QList<Prepared> prepared;
    QStringList folderTitles;
    QStringList openTitles;
    QList<QList<FileFilter>> openFilters;
    QStringList openFolders; // the folder each open dialog was to show
    QList<int> openSelected; // and the filter it was to have chosen
    QStringList urls;
    QList<Started> started;
    QStringList wallpapers;
    int endCount = 0;

    InMemoryRegistry memoryRegistry;

    MsgAnswer messageBox(QWidget *parent, const QString &text, const QString &title, MsgIcon icon,
                         MsgButtons buttons) override;
    void prepareMessageBox(MsgIcon icon) override;
    QString pickFolder(const QString &title) override;
    QString openFileName(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                         const QString &folder, int selectedFilter) override;
    void openUrl(const QString &url) override;
    void startProgram(const QString &program, const QStringList &arguments) override;
    void setWallpaper(const QString &path) override;
    QByteArray screenProfile(const QScreen *) override { return screenProfileBytes; }
    RegistryBackend &registry() override { return memoryRegistry; }
    void endProgram() override;
};

// Installs a fresh ScriptedDesktop and returns it (owned by the seam).
ScriptedDesktop &installScriptedDesktop();

} // namespace tavrin
