// The executable: the command line, picture services, the real desktop seam, and the browser
// window.

#include "browser/frmthumb.h"
#include "browser/imagelist.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/fontstart.h"
#include "platform/fs.h"
#include "platform/qtdesktop.h"
#include "platform/version.h"
#include "viewer/prefetch.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char kProgram[] = "tavrin-pictor-view";

struct CommandLine
{
    bool help = false;
    bool version = false;
    QString path; // "" when none was given
    QString error; // why the command line cannot be run
};

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Browse a folder's pictures as thumbnails, view them, run a slide show "
                       "and set a wallpaper."));
    // Qt's own options are single-dash words (-platform xcb).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")},
                      QStringLiteral("Show this help and exit.")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("version")},
                      QStringLiteral("Show the program's name and version and exit.")});
    // Read by QApplication itself (-platform, -style, ...): accepted here, not listed.
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                             "session", "display", "geometry", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(
        QStringLiteral("PATH"),
        QStringLiteral("A folder to browse, or a picture to view among its folder's pictures; "
                       "a file:// URI stands for its local path."),
        QStringLiteral("[PATH]"));
}

// Arguments as the file system's bytes, so that a name that is not UTF-8 still opens.
CommandLine parseCommandLine(QCommandLineParser &parser, int argc, char **argv)
{
    CommandLine out;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(tavrin::fromNative(QByteArray(argv[i])));
    if (!parser.parse(arguments)) {
        out.error = parser.errorText();
        return out;
    }
    out.help = parser.isSet(QStringLiteral("help"));
    out.version = parser.isSet(QStringLiteral("version"));
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 1)
        out.error = QStringLiteral("One folder or picture at a time, not %1.").arg(paths.size());
    else if (!paths.isEmpty())
        out.path = paths.first();
    return out;
}

// SIGTERM (a session that ends, kill), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal
// closed) run the browser's shut-down, as Esc does, so the program ends with status 0. The
// handler itself only writes a byte into a pipe that the event loop watches.
int signalPipe[2] = {-1, -1};

extern "C" void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void endOnSignals(tavrin::frmThumb &browser)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default action
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &browser);
    QObject::connect(notifier, &QSocketNotifier::activated, &browser, [&browser] {
        char bytes[64];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
        browser.Form_Terminate();
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Without a display Qt would abort with a long message about platform plugins; one line that
// says what to do serves a person better.
bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// The icon's pictures at every size the desktop may ask for, decoded from the program's
// resources. Decoding them (the 256-pixel one most of all) took a tenth of the time to the
// first window, so it runs on a thread of its own while the window is built.
QList<QImage> applicationIconImages()
{
    QList<QImage> images;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // As PNG only: asked to guess, the reader would load every image-format plug-in to
        // ask each whether the file is its kind.
        QImageReader reader(QStringLiteral(":/icons/tavrin-pictor-view-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (image.size() == QSize(size, size))
            images.append(std::move(image));
    }
    return images;
}

QIcon applicationIcon(const QList<QImage> &images)
{
    QIcon icon;
    for (const QImage &image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    if (icon.isNull())
        icon.addPixmap(tavrin::windowIconPixmap());
    return icon;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QString::fromUtf8(tavrin::kAppTitle));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                                .arg(tavrin::kVersionMajor)
                                                .arg(tavrin::kVersionMinor)
                                                .arg(tavrin::kVersionRevision));

    // The command line is read before anything needs a display.
    QCommandLineParser parser;
    describe(parser);
    const CommandLine commandLine = parseCommandLine(parser, argc, argv);
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s Try '%s --help'.\n", kProgram,
                     commandLine.error.toLocal8Bit().constData(), kProgram);
        return 2;
    }
    if (commandLine.help) {
        QCoreApplication core(argc, argv); // names the program in the usage line
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::printf("%s %s\n", tavrin::kAppTitle,
                    QCoreApplication::applicationVersion().toLocal8Bit().constData());
        return 0;
    }

    if (!haveDisplay()) {
        std::fputs("tavrin-pictor-view: no display found (set DISPLAY or WAYLAND_DISPLAY, or run "
                   "under a desktop session)\n",
                   stderr);
        return 1;
    }

    tavrin::failWritesPastSizeLimit();
    // Before any thread decodes: the allocator's settings and the environment the decoders read.
    tavrin::initPictureServices(argv[0]);
    if (!commandLine.path.isEmpty()) {
        // A picture given (a file manager's double-click) is decoded from here on, while Qt, the
        // browser and the folder's list start up: that decode was most of the time to the
        // viewer. This thread is made Qt's main thread first; Qt takes the first thread that
        // asks for its thread data to be that, and the decode's thread asks for it too.
        QThread::currentThread();
        tavrin::Prefetch::decodeFirst(
            [path = commandLine.path] { return tavrin::frmThumb::givenPicture(path); });
    }
    // Fontconfig's own start, which the browser's first measured text would otherwise make on
    // this thread, runs meanwhile: Qt's loading and its connection to the display come first.
    tavrin::FontConfigStart fontConfig;
    fontConfig.begin();
    QApplication app(argc, argv);
    tavrin::Prefetch::applicationStarted();
    // A folder given: listed and its thumbnails read from here on, while the window is made.
    tavrin::frmThumb::loadAhead(commandLine.path);
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrin-pictor-view"));
    // Deferred when no thread can be made (a tight memory limit): decoded then where it is
    // asked for, rather than an exception that would end the program before its window.
    std::future<QList<QImage>> iconImages =
        std::async(std::launch::async | std::launch::deferred, applicationIconImages);

    tavrin::installDesktop(std::make_unique<tavrin::QtDesktop>());

    // Over before the browser measures its first text, so that Qt does not start fontconfig a
    // second time alongside.
    fontConfig.finish();
    tavrin::frmThumb browser;
    // Every window has the icon before it is first shown: the browser now, the others (made
    // later) from the application's.
    const QIcon icon = applicationIcon(iconImages.get());
    QApplication::setWindowIcon(icon);
    browser.setWindowIcon(icon);
    browser.show(); // centres itself on its first showing
    endOnSignals(browser);
    if (!commandLine.path.isEmpty()) {
        // Once the window has started up, as though the person had chosen it.
        QTimer::singleShot(0, &browser,
                           [&browser, path = commandLine.path] { browser.openPath(path); });
    }
    const int status = app.exec();
    // Ended before the viewer took it: the decode is over before Qt's plug-ins go.
    tavrin::Prefetch::dropFirst();
    return status;
}
