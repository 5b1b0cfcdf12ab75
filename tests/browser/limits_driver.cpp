// A small program for the process tests of limits: it starts as the program does (the same
// signal settings, the same picture services) on a scripted seam, so that a test can run it
// under a file-size or address-space limit set for it alone and watch how it ends.
//
//   limits_driver load <folder>          loads the folder as Browse does; on "Done!" prints
//                                        the buttons made and the thumbnail cache's counts
//   limits_driver copy <file> <folder>   copies the file into the folder as Copy does
//   limits_driver signals <picture>      prints whether GraphicsMagick has started and each
//                                        signal's disposition, before and after decoding
//                                        the picture
//   limits_driver module <picture>       shows the empty browser, then decodes the picture;
//                                        prints at each step whether GraphicsMagick's
//                                        library is in the process
//
// It prints one line per box shown. Exit status: 0 done, 3 nothing happened in time, 64 usage.

#include "browser/frmthumb.h"
#include "fileops/modbrowse.h"
#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/fs.h"
#include "platform/scripteddesktop.h"
#include "thumbnails/thumbcache.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

tavrin::frmThumb *g_window = nullptr;

void printDone()
{
    // As the program's end does: the entries written behind the load are all tried first.
    tavrin::ThumbCache::instance().finishWrites();
    const tavrin::ThumbCache::Counts c = tavrin::ThumbCache::instance().counts();
    std::printf("done with %d of %d buttons; decodes %d written %d failures written %d\n",
                g_window ? g_window->thumbCount() : -1,
                g_window ? g_window->fileThumb()->ListCount() : -1, c.decodes, c.written,
                c.failWritten);
    std::fflush(stdout);
}

void printSignals(const char *when)
{
    const struct
    {
        int number;
        const char *name;
    } watched[] = {{SIGQUIT, "SIGQUIT"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
                   {SIGFPE, "SIGFPE"},   {SIGSEGV, "SIGSEGV"}, {SIGXCPU, "SIGXCPU"},
                   {SIGXFSZ, "SIGXFSZ"}};
    std::printf("%s: graphicsmagick %s\n", when,
                tavrin::decode::magickStarted() ? "started" : "not started");
    for (const auto &s : watched) {
        struct sigaction action = {};
        ::sigaction(s.number, nullptr, &action);
        if (action.sa_handler == SIG_DFL)
            std::printf("%s: %s default\n", when, s.name);
        else if (action.sa_handler == SIG_IGN)
            std::printf("%s: %s ignored\n", when, s.name);
        else // a sanitizer's own handler, say: which one is told by its address
            std::printf("%s: %s handled by %p\n", when, s.name,
                        reinterpret_cast<void *>(action.sa_handler));
    }
    std::fflush(stdout);
}

// Whether GraphicsMagick's library is mapped into the process, as the kernel tells.
void printMapped(const char *when)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    const bool open = maps.open(QIODevice::ReadOnly);
    const bool mapped = open && maps.readAll().contains("libGraphicsMagick");
    std::printf("%s: libGraphicsMagick %s\n", when,
                !open ? "unknown" : (mapped ? "mapped" : "not mapped"));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // As the program's own start-up does, in the same order.
    tavrin::failWritesPastSizeLimit();
    QApplication app(argc, argv);
    const QString how = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int wanted = how == QLatin1String("copy") ? 4 : 3;
    if (argc != wanted
        || (how != QLatin1String("load") && how != QLatin1String("copy")
            && how != QLatin1String("signals") && how != QLatin1String("module"))) {
        std::fprintf(stderr,
                     "usage: %s load <folder> | copy <file> <folder> | signals <file> | "
                     "module <file>\n",
                     argv[0]);
        return 64;
    }
    tavrin::initPictureServices(argv[0]);

    if (how == QLatin1String("signals")) {
        printSignals("at start-up");
        const tavrin::Picture picture = tavrin::LoadPicture(QString::fromLocal8Bit(argv[2]));
        std::printf("decoded %d x %d\n", picture.size().width(), picture.size().height());
        printSignals("after a decode");
        return 0;
    }

    if (how == QLatin1String("module")) {
        printMapped("at start-up");
        tavrin::installDesktop(std::make_unique<tavrin::ScriptedDesktop>());
        tavrin::frmThumb w;
        w.show();
        // The empty browser drawn once: its first paint has happened when grab returns.
        const bool drawn = !w.grab().isNull();
        std::printf("empty browser %s\n", drawn ? "drawn" : "not drawn");
        printMapped("with the empty browser");
        try {
            const tavrin::Picture picture = tavrin::LoadPicture(QString::fromLocal8Bit(argv[2]));
            std::printf("decoded %d x %d\n", picture.size().width(), picture.size().height());
        } catch (const std::exception &e) {
            std::printf("not decoded: %s\n", e.what());
        }
        printMapped("after a decode");
        return 0;
    }

    auto seam = std::make_unique<tavrin::ScriptedDesktop>();
    seam->folders.enqueue(QString::fromLocal8Bit(argv[how == QLatin1String("copy") ? 3 : 2]));
    seam->onBox = [](const tavrin::ScriptedDesktop::Box &box) {
        std::printf("box: %s\n", qPrintable(box.text));
        std::fflush(stdout);
        if (box.text == QLatin1String("Done!")) {
            printDone();
            ::_exit(0);
        }
    };
    tavrin::installDesktop(std::move(seam));

    // Only a hang reaches this.
    QTimer::singleShot(300000, [] {
        std::printf("nothing happened in time\n");
        std::fflush(stdout);
        ::_exit(3);
    });

    if (how == QLatin1String("copy")) {
        QTimer::singleShot(0, [path = QString::fromLocal8Bit(argv[2])] {
            tavrin::modBrowse::copyFile(path);
            std::printf("copy ended\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        return app.exec();
    }

    tavrin::frmThumb w;
    g_window = &w;
    w.show();
    QTimer::singleShot(0, &w, [&w] { w.mnuOpen_Click(); });
    return app.exec();
}
