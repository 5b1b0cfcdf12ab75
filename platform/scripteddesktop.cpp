#include "scripteddesktop.h"

#include "desktop_p.h"
#include "error.h"
#include "platform/version.h"

#include <QApplication>
#include <QWidget>

namespace tavrin {

ScriptedDesktop::ScriptedDesktop() = default;

MsgAnswer ScriptedDesktop::messageBox(QWidget *, const QString &text, const QString &title,
                                      MsgIcon icon, MsgButtons buttons)
{
    MsgAnswer answer = buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    if (!answers.isEmpty())
        answer = answers.dequeue();
    const Box box {text, title.isEmpty() ? QString::fromUtf8(kAppTitle) : title, icon, buttons,
                   answer};
    // Recorded first, so that a box the callback causes comes after this one.
    boxes.append(box);
    if (onBox)
        onBox(box);
    return answer;
}

void ScriptedDesktop::prepareMessageBox(MsgIcon icon)
{
    prepared.append({icon, int(boxes.size())});
}

QString ScriptedDesktop::pickFolder(const QString &title)
{
    folderTitles.append(title);
    return folders.isEmpty() ? QString() : folders.dequeue();
}

QString ScriptedDesktop::openFileName(QWidget *, const QString &title,
                                      const QList<FileFilter> &filters, const QString &folder,
                                      int selectedFilter)
{
    openTitles.append(title);
    openFilters.append(filters);
    openFolders.append(folder);
    openSelected.append(selectedFilter);
    return openFiles.isEmpty() ? QString() : openFiles.dequeue();
}

void ScriptedDesktop::openUrl(const QString &url)
{
    urls.append(url);
}

void ScriptedDesktop::startProgram(const QString &program, const QStringList &arguments)
{
    started.append({program, arguments});
    if (failStart)
        throw PlatformError(QStringLiteral("Cannot start %1").arg(program));
}

void ScriptedDesktop::setWallpaper(const QString &path)
{
    wallpapers.append(path);
}

void ScriptedDesktop::endProgram()
{
    ++endCount;
    markProgramEnded();
    // As the real seam does, the windows go away without their own close handling.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            w->hide();
    }
}

ScriptedDesktop &installScriptedDesktop()
{
    // A fresh seam starts a fresh "program": a test that ended the previous one does not leave
    // every loop of the next test stopped.
    resetProgramEnded();
    auto d = std::make_unique<ScriptedDesktop>();
    ScriptedDesktop &ref = *d;
    installDesktop(std::move(d));
    return ref;
}

} // namespace tavrin
