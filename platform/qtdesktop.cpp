#include "qtdesktop.h"

#include "error.h"
#include "fs.h"
#include "screenprofile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr int kBoxIconLargest = 64;

// The style's picture for a box's icon, as the box asks for it.
QStyle::StandardPixmap standardPixmap(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information:
        return QStyle::SP_MessageBoxInformation;
    case MsgIcon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MsgIcon::Question:
        return QStyle::SP_MessageBoxQuestion;
    case MsgIcon::None:
        break;
    }
    return QStyle::SP_CustomBase;
}

// The title bar's icon of a box, and the window switcher's: the application's pictures up to
// 64 pixels. A title bar draws a window's icon at its own height, and openbox's window list
// (Alt+Tab) at about 40 pixels, from the nearest size it is given; the application's
// 128- and 256-pixel pictures, which a box would otherwise inherit, are nine tenths of the
// property (about 360 KB) that the window manager reads and converts before it maps the box.
QIcon boxWindowIcon(const QWidget *parent)
{
    const QIcon whole = parent ? parent->windowIcon() : QApplication::windowIcon();
    QIcon small;
    for (const QSize &size : whole.availableSizes()) {
        if (size.width() <= kBoxIconLargest && size.height() <= kBoxIconLargest)
            small.addPixmap(whole.pixmap(size, 1.0)); // the picture itself, at any scale
    }
    return small.isNull() ? whole : small;
}

QMessageBox::Icon boxIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Qt's file dialogs keep their history, last folder and layout in the user's QtProject.conf
// (~/.config), written whenever one closes, and offer no switch for it. The program keeps no
// state of its own but the registry stand-in, so Qt's settings of the user scope are sent to
// a folder that cannot exist (a path under /dev/null): they read as empty and are never
// written. A dialog still remembers its folders for as long as the program runs.
void keepNoDialogSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/unwritable"));
}

// Ends a local loop when the dialog it waits for goes away by any road: finished, or hidden
// without finishing (the windows hidden when the program ends).
class HideWatcher : public QObject
{
public:
    HideWatcher(QWidget *watched, QEventLoop *loop)
        : m_loop(loop)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            m_loop->quit();
        return false;
    }

private:
    QEventLoop *m_loop;
};

// Keeps a window that is not modal usable under the program's modal windows. Qt lets no input
// reach a window that a modal window blocks unless the modal window is among its (transient)
// parents, so the watched window is made a transient child of the modal window on top, before
// it is shown and again whenever a modal window shown later blocks it. Nothing is owned: the
// window's own parent stays as it was.
class ModalFollower : public QObject
{
public:
    explicit ModalFollower(QWidget *watched)
        : m_watched(watched)
    {
        watched->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowBlocked)
            follow();
        return false;
    }

private:
    void follow()
    {
        QWindow *modal = QGuiApplication::modalWindow();
        if (!modal)
            return;
        m_watched->winId(); // the window's handle exists from here on
        QWindow *window = m_watched->windowHandle();
        // A box the window itself opened (the folder dialog's own warnings) blocks it rightly.
        if (!window || modal == window || window->isAncestorOf(modal, QWindow::IncludeTransients)
            || modal->isAncestorOf(window, QWindow::IncludeTransients))
            return;
        window->setTransientParent(modal);
    }

    QWidget *m_watched;
};

// A file URI from the path's own bytes, so that every name reaches the desktop exactly.
QString fileUri(const QString &path)
{
    return QStringLiteral("file://") + QString::fromLatin1(toNative(path).toPercentEncoding("/"));
}

QString runXfceListing()
{
    QProcess query;
    query.start(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-l")});
    // A short bound: the wallpaper must never hold the program up for long.
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return QString();
    }
    return QString::fromLocal8Bit(query.readAllStandardOutput());
}

// Starts a program that outlives this one (a grandchild, so no zombie is left to reap) and
// tells whether it could be run. The program ignores SIGXFSZ so that its own writes past a
// file-size limit fail with EFBIG; an ignored signal stays ignored across exec, so the started
// program gets it back at its default, as it would have from the desktop; the signal mask too
// (QProcess::startDetached of this Qt runs no code in the child to do that).
bool startDetached(const QString &program, const QStringList &arguments)
{
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    // Everything the child needs is made before the fork: after it only calls that are safe in
    // the child of a threaded process are made.
    const QByteArray file = toNative(path);
    QByteArrayList bytes {toNative(program)};
    for (const QString &a : arguments)
        bytes << toNative(a);
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);

    // The exec's failure comes back through the pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::sigaction(SIGXFSZ, &byDefault, nullptr);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(file.constData(), argv.data());
        }
        const int error = errno;
        if (grandchild != 0 && grandchild != -1)
            ::_exit(0);
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

QString normalizedFolder(const QString &path)
{
    QString out = path;
    while (out.size() > 1 && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

QString nameFilterText(const FileFilter &filter)
{
    const QStringList patterns =
        filter.pattern.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
    // Qt's dialog drops the blanks around a description itself; doing it here keeps the
    // filter the same text as the one the dialog reports back.
    return filter.description.trimmed() + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

QStringList xfceImageProperties(const QString &listing)
{
    QStringList out;
    const QStringList lines = listing.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString property = line.trimmed();
        if (property.startsWith(u'/') && property.endsWith(QStringLiteral("/last-image")))
            out.append(property);
    }
    return out;
}

QList<WallpaperCommand> wallpaperCommands(const QString &xdgCurrentDesktop, const QString &path,
                                          const std::function<bool(const QString &)> &hasProgram,
                                          const std::function<QString()> &xfceListing)
{
    const QString uri = fileUri(path);
    const auto gsettings = [](const QString &schema, const QString &key, const QString &value) {
        return WallpaperCommand {QStringLiteral("gsettings"),
                                 {QStringLiteral("set"), schema, key, value}};
    };
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first.
    const QStringList names = xdgCurrentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString &raw : names) {
        const QString name = raw.trimmed().toLower();
        if (name == u"gnome" || name == u"unity" || name == u"budgie" || name == u"ubuntu"
            || name == u"gnome-classic" || name == u"gnome-flashback" || name == u"pop") {
            const QString schema = QStringLiteral("org.gnome.desktop.background");
            return {gsettings(schema, QStringLiteral("picture-uri"), uri),
                    gsettings(schema, QStringLiteral("picture-uri-dark"), uri)};
        }
        if (name == u"x-cinnamon" || name == u"cinnamon")
            return {gsettings(QStringLiteral("org.cinnamon.desktop.background"),
                              QStringLiteral("picture-uri"), uri)};
        if (name == u"mate")
            return {gsettings(QStringLiteral("org.mate.background"),
                              QStringLiteral("picture-filename"), path)};
        if (name == u"kde")
            return {{QStringLiteral("plasma-apply-wallpaperimage"), {path}}};
        if (name == u"xfce") {
            QStringList properties = xfceImageProperties(xfceListing ? xfceListing() : QString());
            QList<WallpaperCommand> out;
            const QString program = QStringLiteral("xfconf-query");
            if (properties.isEmpty()) {
                // No monitor has a picture yet: create the first one's.
                out.append(
                    {program,
                     {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p"),
                      QStringLiteral("/backdrop/screen0/monitor0/workspace0/last-image"),
                      QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"),
                      QStringLiteral("-s"), path}});
            }
            for (const QString &property : std::as_const(properties))
                out.append({program,
                            {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"),
                             QStringLiteral("-p"), property, QStringLiteral("-s"), path}});
            return out;
        }
        if (name == u"lxqt")
            return {{QStringLiteral("pcmanfm-qt"), {QStringLiteral("--set-wallpaper"), path}}};
    }
    if (hasProgram && hasProgram(QStringLiteral("feh")))
        return {{QStringLiteral("feh"), {QStringLiteral("--bg-fill"), path}}};
    if (hasProgram && hasProgram(QStringLiteral("xwallpaper")))
        return {{QStringLiteral("xwallpaper"), {QStringLiteral("--zoom"), path}}};
    return {};
}

QList<WallpaperCommand> wallpaperCommands(const QString &xdgCurrentDesktop, const QString &path,
                                          const std::function<bool(const QString &)> &hasProgram)
{
    return wallpaperCommands(xdgCurrentDesktop, path, hasProgram, runXfceListing);
}

MsgAnswer QtDesktop::messageBox(QWidget *parent, const QString &text, const QString &title,
                                MsgIcon icon, MsgButtons buttons)
{
    const bool question = buttons == MsgButtons::YesNo;
    try {
        QMessageBox box(boxIcon(icon), title, QString(),
                        question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
        // The program's messages are plain text; a lone carriage return ends a line as it
        // does in the program's own texts.
        box.setTextFormat(Qt::PlainText);
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        shown.replace(u'\r', u'\n');
        box.setText(shown);
        box.setDefaultButton(question ? QMessageBox::Yes : QMessageBox::Ok);
        box.setWindowIcon(boxWindowIcon(parent));
        box.exec();
        QAbstractButton *clicked = box.clickedButton();
        if (!question)
            return MsgAnswer::Ok;
        return clicked == box.button(QMessageBox::Yes) ? MsgAnswer::Yes : MsgAnswer::No;
    } catch (const std::bad_alloc &) {
        // No memory for the box (a tight address-space limit): the message goes to the
        // standard error where it can, and a question is answered No, which changes nothing.
        try {
            std::fprintf(stderr, "tavrin-pictor-view: %s: %s\n", title.toLocal8Bit().constData(),
                         text.toLocal8Bit().constData());
        } catch (const std::bad_alloc &) {
            std::fputs("tavrin-pictor-view: out of memory for a message box\n", stderr);
        }
        return question ? MsgAnswer::No : MsgAnswer::Ok;
    }
}

void QtDesktop::prepareMessageBox(MsgIcon icon)
{
    // The box's icon is the style's standard one, which Qt looks up in the icon theme first:
    // the first look-up of a process reads and parses the theme's index (about 5 ms), later
    // ones are answered from Qt's caches. Asking for the same pixmap here does that reading
    // now; the box made later asks again and gets the same pixmap, sooner.
    if (icon == MsgIcon::None)
        return;
    try {
        QApplication::style()->standardIcon(standardPixmap(icon));
    } catch (const std::bad_alloc &) {
        // Nothing is lost: the box does the look-up itself.
    }
}

QString QtDesktop::pickFolder(const QString &title)
{
    // No owner and not modal: the window that asked stays usable while the picker is open,
    // and the picker stays usable whatever modal window of the program (the viewer, a message
    // box) is open, asked for it or opens later.
    keepNoDialogSettings();
    auto *dialog = new QFileDialog(nullptr, title, QStringLiteral("/"));
    const QPointer<QFileDialog> alive(dialog);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setObjectName(QStringLiteral("folderPicker"));

    QEventLoop loop;
    bool accepted = false;
    QString chosen;
    QObject::connect(dialog, &QDialog::finished, &loop, [&, dialog](int result) {
        accepted = result == QDialog::Accepted;
        if (accepted)
            chosen = dialog->selectedFiles().value(0);
        // Gone at once, with any popup of its own (the name completer's, which would go on
        // taking every key): a modal window opened while the picker waited may keep this call
        // from returning for a while yet.
        dialog->hide();
        dialog->deleteLater();
        loop.quit();
    });
    HideWatcher watcher(dialog, &loop);
    ModalFollower follower(dialog);
    dialog->show(); // not open(): that would make the dialog window-modal
    dialog->raise();
    dialog->activateWindow();
    loop.exec();

    delete alive.data(); // ended without finishing: hidden when the program ends
    return accepted ? normalizedFolder(chosen) : QString();
}

QString QtDesktop::openFileName(QWidget *parent, const QString &title,
                                const QList<FileFilter> &filters, const QString &folder,
                                int selectedFilter)
{
    keepNoDialogSettings();
    QFileDialog dialog(parent, title);
    if (!folder.isEmpty() && folderExists(folder))
        dialog.setDirectory(folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    QStringList nameFilters;
    for (const FileFilter &f : filters)
        nameFilters.append(nameFilterText(f));
    dialog.setNameFilters(nameFilters);
    // Qt's own dialog matches name filters case-sensitively when the filter says so; make sure
    // it does not, so that photo.jpg shows under "*.JPG".
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (!nameFilters.isEmpty())
        dialog.selectNameFilter(nameFilters.value(selectedFilter, nameFilters.first()));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void QtDesktop::openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void QtDesktop::startProgram(const QString &program, const QStringList &arguments)
{
    if (!startDetached(program, arguments))
        throw PlatformError(QStringLiteral("Cannot start %1").arg(displayText(program)));
}

void QtDesktop::setWallpaper(const QString &path)
{
    const QList<WallpaperCommand> commands = wallpaperCommands(
        qEnvironmentVariable("XDG_CURRENT_DESKTOP"), path,
        [](const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
    for (const WallpaperCommand &c : commands)
        startDetached(c.program, c.arguments);
}

QtDesktop::QtDesktop()
{
    x11AskScreenProfileAhead();
}

QByteArray QtDesktop::screenProfile(const QScreen *screen)
{
    // The colour managers number the screens as the server lists them, the first being the
    // primary one, as Qt lists them too.
    const qsizetype n = QGuiApplication::screens().indexOf(const_cast<QScreen *>(screen));
    return n < 0 ? QByteArray() : x11ScreenProfile(int(n));
}

void QtDesktop::endProgram()
{
    // The windows go away at once; their own close handling has already run or must not run.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            w->hide();
    }
    // The standard streams of C++ write through C's (they are synchronised with them), so
    // flushing C's covers both; the program includes no <iostream>, whose initialisation of the
    // eight standard stream objects would run before main in every start.
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of the program may run after this: no event, no destructor, no atexit handler.
    ::_exit(0);
}

} // namespace tavrin
