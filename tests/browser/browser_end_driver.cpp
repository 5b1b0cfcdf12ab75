// A small program for the process test of ending: it opens the browser on a scripted seam whose
// endProgram leaves the process at once with status 0, as the real one does, loads the folder
// given on the command line and ends the program in the way named there while the load runs.
//
//   browser_end_driver <esc-thumbnail|esc-scrollbar|toolbar-exit|close> <folder>
//
// It prints one line per box shown and, on ending, how many of the folder's files had a button.
// Exit status: 0 ended through the seam, 2 the load ran to its end, 3 nothing happened in time.

#include "browser/frmthumb.h"
#include "controls/optionbutton.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/scripteddesktop.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

tavrin::frmThumb *g_window = nullptr;

class EndingDesktop : public tavrin::ScriptedDesktop
{
public:
    void endProgram() override
    {
        std::printf("ended with %d of %d buttons\n", g_window ? g_window->thumbCount() : -1,
                    g_window ? g_window->fileThumb()->ListCount() : -1);
        std::fflush(stdout);
        ::_exit(0);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <how> <folder>\n", argv[0]);
        return 64;
    }
    const QString how = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);

    tavrin::initPictureServices(argv[0]);
    auto seam = std::make_unique<EndingDesktop>();
    seam->folders.enqueue(folder);
    seam->onBox = [](const tavrin::ScriptedDesktop::Box &box) {
        std::printf("box: %s\n", qPrintable(box.text));
        std::fflush(stdout);
        if (box.text == QLatin1String("Done!"))
            ::_exit(2);
    };
    tavrin::installDesktop(std::move(seam));

    tavrin::frmThumb w;
    g_window = &w;
    w.show();

    // Watches every turn of the event loop; once a few buttons exist, ends the program the way
    // asked, from inside the load's yields.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w.isLoading() || w.thumbCount() < 4)
            return;
        watch.stop();
        if (how.startsWith(QLatin1String("esc"))) {
            QWidget *target = how == QLatin1String("esc-scrollbar")
                ? static_cast<QWidget *>(w.VS())
                : static_cast<QWidget *>(w.optThumb(0));
            auto *press = new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier,
                                        QStringLiteral("\x1b"));
            QCoreApplication::postEvent(target, press);
        } else if (how == QLatin1String("toolbar-exit")) {
            const QList<QAction *> actions = w.toolIcon()->actions();
            for (QAction *a : actions) {
                if (a->data().toString() == QLatin1String("exit"))
                    a->trigger();
            }
        } else {
            w.close();
        }
    });
    watch.start();
    QTimer::singleShot(0, &w, [&w] { w.mnuOpen_Click(); });
    QTimer::singleShot(120000, [] {
        std::printf("nothing ended the program\n");
        std::fflush(stdout);
        ::_exit(3);
    });
    return app.exec();
}
