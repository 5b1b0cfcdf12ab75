// The executable: picture services, the real desktop seam, and the browser window.

#include "browser/frmthumb.h"
#include "browser/imagelist.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/qtdesktop.h"
#include "platform/version.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <memory>

namespace {

// Without a display Qt would abort with a long message about platform plugins; one line that
// says what to do serves a person better.
bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/icons/tavrin-pictor-view-%1.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    if (icon.isNull())
        icon.addPixmap(tavrin::windowIconPixmap());
    return icon;
}

} // namespace

int main(int argc, char **argv)
{
    if (!haveDisplay()) {
        std::fputs("tavrin-pictor-view: no display found (set DISPLAY or run under a desktop "
                   "session)\n",
                   stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tavrin::kAppTitle));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(tavrin::kVersionMajor)
                                            .arg(tavrin::kVersionMinor)
                                            .arg(tavrin::kVersionRevision));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrin-pictor-view"));
    QApplication::setWindowIcon(applicationIcon());

    tavrin::initPictureServices(argv[0]);
    tavrin::installDesktop(std::make_unique<tavrin::QtDesktop>());

    tavrin::frmThumb browser;
    browser.show(); // centres itself on its first showing
    return app.exec();
}
