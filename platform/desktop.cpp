#include "desktop.h"

#include "desktop_p.h"
#include "platform/version.h"

#include <QCoreApplication>

namespace tavrin {

namespace {

std::unique_ptr<Desktop> &installed()
{
    static std::unique_ptr<Desktop> instance;
    return instance;
}

bool g_programEnded = false;

} // namespace

Desktop &desktop()
{
    std::unique_ptr<Desktop> &d = installed();
    // A box shown with no seam would wait for a person forever (or silently do nothing in a
    // test), so this is a programming error rather than something to default.
    if (!d)
        qFatal("tavrin: no desktop installed (installDesktop or installScriptedDesktop)");
    return *d;
}

void installDesktop(std::unique_ptr<Desktop> d)
{
    installed() = std::move(d);
}

MsgAnswer MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon, const QString &title,
                 QWidget *parent)
{
    const QString shown = title.isEmpty() ? QString::fromUtf8(kAppTitle) : title;
    return desktop().messageBox(parent, text, shown, icon, buttons);
}

void DoEvents()
{
    QCoreApplication::processEvents();
}

void End()
{
    markProgramEnded();
    desktop().endProgram();
}

bool programEnded()
{
    return g_programEnded;
}

void resetProgramEnded()
{
    g_programEnded = false;
}

void markProgramEnded()
{
    g_programEnded = true;
}

} // namespace tavrin
