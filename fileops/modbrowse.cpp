#include "fileops/modbrowse.h"

#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/fs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace tavrin::modBrowse {

namespace {

const QString kCopyFailed = QStringLiteral("Can't copy selected file, please check!");
const QString kDeleteFailed =
    QStringLiteral("Error while deleting...the selected file may be in use by other or window!");
const QString kErrorTitle = QStringLiteral("Error!");

// Whether anything at all still has this name, a dangling symbolic link included: after a
// delete only "nothing" counts as gone.
bool nameExists(const QString &path)
{
    struct stat st;
    return ::lstat(toNative(path).constData(), &st) == 0;
}

// Read-only exactly as the properties box reports it (attribute 1): such a file is neither
// replaced by a copy nor deleted, whoever runs the program, root included. A name that is no
// readable file is not read-only; the copy or delete itself then says what is wrong with it.
bool readOnlyFile(const QString &path)
{
    try {
        return getFile(path).attributes & 1;
    } catch (const PlatformError &) {
        return false;
    }
}

// Keeps value as it was when the read fails: every property is read on its own, so one that
// cannot be read leaves the others alone.
template<typename Read> void readProperty(QString &value, Read read) noexcept
{
    try {
        value = read();
    } catch (...) { }
}

// While a copy runs on its worker the windows keep painting and answering the window manager,
// but the program's commands wait: input to the program is dropped. Esc and a window's close
// box are held instead, ask the copy to stop, and are given back once it has stopped, so that
// they then do what they always do.
class CopyInputGuard : public QObject
{
public:
    explicit CopyInputGuard(std::function<void()> stop)
        : m_stop(std::move(stop))
    {
        qApp->installEventFilter(this);
    }
    ~CopyInputGuard() override { qApp->removeEventFilter(this); }

    bool endAsked() const { return m_asked; }

    // Hands the held Esc or close back to the event loop, to be handled once the command that
    // copied has returned.
    void giveBack()
    {
        if (m_escTo)
            QCoreApplication::postEvent(m_escTo,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape,
                                                      Qt::NoModifier, QStringLiteral("\x1b")));
        else if (m_closeTo)
            QMetaObject::invokeMethod(m_closeTo.data(), "close", Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                ask(watched, nullptr);
            return true;
        case QEvent::ShortcutOverride:
            // Taken as the widget's own key, so that no shortcut runs a command.
            event->accept();
            return true;
        case QEvent::Close: {
            // A window's, not a tooltip's or a menu's, which close themselves.
            const Qt::WindowType type = static_cast<QWidget *>(watched)->windowType();
            if (type != Qt::Window && type != Qt::Dialog)
                return false;
            event->ignore();
            ask(nullptr, static_cast<QWidget *>(watched));
            return true;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
        }
    }

private:
    void ask(QObject *escTo, QWidget *closeTo)
    {
        if (m_asked)
            return;
        m_asked = true;
        m_escTo = escTo;
        m_closeTo = closeTo;
        m_stop();
    }

    std::function<void()> m_stop;
    bool m_asked = false;
    QPointer<QObject> m_escTo;
    QPointer<QWidget> m_closeTo;
};

// What the copying thread and the user-interface thread share.
struct CopyJob
{
    CopyControl control;
    std::atomic<qint64> done {0};
    std::atomic<qint64> total {0}; // the source's size, as the copy last told it
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::exception_ptr error;
};

// Copies on a worker, turning the event loop until the copy has ended. Returns false when the
// copy was stopped because the program is to end (nothing is to be said then); throws what the
// copy threw otherwise.
bool copyOnWorker(const QString &source, const QString &target, const CopyProgress *progress)
{
    auto job = std::make_shared<CopyJob>();
    // Large or not is known before the first byte, so that the bar is there from the start.
    job->total = FileIdentity::of(source).size;
    job->control.progress = [j = job.get()](qint64 done, qint64 total) {
        j->total = total;
        j->done = done;
    };
    std::thread worker([job, source, target] {
        std::exception_ptr error;
        try {
            copyFileReplacing(source, target, &job->control);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(job->mutex);
        job->error = error;
        job->finished = true;
        job->finishedChanged.notify_all();
    });
    // Whatever leaves this function, the copy is stopped and waited for first: nothing of it
    // may go on behind the program's back.
    const auto joined = qScopeGuard([&] {
        job->control.stop = true;
        if (worker.joinable())
            worker.join();
    });

    CopyInputGuard guard([j = job.get()] { j->control.stop = true; });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto pointer = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    bool shown = false;
    const auto large = [&] {
        return job->total.load() > kCopyProgressFrom && progress;
    };
    const auto showProgress = [&](double done) {
        if (!shown && progress->begin)
            progress->begin();
        shown = true;
        if (progress->show)
            progress->show(done);
    };
    if (large())
        showProgress(0.0);
    for (;;) {
        DoEvents();
        if (programEnded())
            job->control.stop = true;
        if (large()) {
            const qint64 total = job->total.load();
            showProgress(total > 0 ? double(job->done.load()) / double(total) : 0.0);
        }
        std::unique_lock lock(job->mutex);
        if (job->finishedChanged.wait_for(lock, std::chrono::milliseconds(10),
                                          [&] { return job->finished; }))
            break;
    }
    worker.join();
    const bool completed = !job->error;
    if (large() && completed && !guard.endAsked() && !programEnded()) {
        // Seen complete once, however quickly it went.
        showProgress(1.0);
        DoEvents();
    }
    if (shown && progress->end)
        progress->end();
    if (guard.endAsked() || programEnded()) {
        if (!programEnded())
            guard.giveBack();
        return false;
    }
    if (job->error)
        std::rethrow_exception(job->error);
    return true;
}

} // namespace

QString browseFolder()
{
    QString folder = desktop().pickFolder(QString::fromLatin1(kPickerTitle));
    // The callers append a separator themselves; only the root keeps its own.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString scanFileName(const QString &path, bool *ended)
{
    if (ended)
        *ended = false;
    // A character outside the basic plane is one character although QString holds it as two
    // code units; each carried byte of a non-UTF-8 name is a character of its own.
    qsizetype i = path.size();
    while (i > 0) {
        qsizetype start = i - 1;
        if (start > 0 && path.at(start).isLowSurrogate() && path.at(start - 1).isHighSurrogate())
            --start;
        DoEvents();
        if (programEnded()) {
            if (ended)
                *ended = true;
            return QString();
        }
        if (path.at(start) == QLatin1Char('/'))
            return path.mid(i);
        i = start;
    }
    return QString();
}

QString copyTarget(const QString &folder, const QString &fileName)
{
    return folder + QLatin1Char('/') + fileName;
}

void copyFile(const QString &path)
{
    copyFile(path, nullptr);
}

void copyFile(const QString &path, const CopyProgress *progress)
{
    // Events handled while the picker is open or during the scan may change the caller's
    // string (another thumbnail clicked); the copy is of the file asked for at the start.
    const QString source = path;
    try {
        const QString folder = browseFolder();
        if (folder.isEmpty())
            return;
        bool ended = false;
        const QString fileName = scanFileName(source, &ended);
        if (ended)
            return;
        // "folder/" names the folder itself, never a file to write.
        if (fileName.isEmpty())
            throw PlatformError(QStringLiteral("no file name in %1").arg(displayText(source)));
        const QString target = copyTarget(folder, fileName);
        if (readOnlyFile(target))
            throw PlatformError(QStringLiteral("%1 is read-only").arg(displayText(target)));
        if (!copyOnWorker(source, target, progress))
            return;
        MsgBox(QStringLiteral("Copy successfully!"), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Done!"));
    } catch (...) {
        MsgBox(kCopyFailed, MsgButtons::Ok, MsgIcon::Warning, kErrorTitle);
    }
}

namespace {

bool deleteChecked(const QString &path, const FileIdentity *shown)
{
    const QString target = path;
    if (MsgBox(QStringLiteral("Are you sure you want to delete this image file?"),
               MsgButtons::YesNo, MsgIcon::Question, QStringLiteral("Delete?"))
        != MsgAnswer::Yes)
        return false;
    try {
        // Tested after the answer: the file may have been replaced while the box was open.
        if (shown && FileIdentity::of(target) != *shown)
            throw PlatformError(
                QStringLiteral("%1 is no longer the file shown").arg(displayText(target)));
        if (readOnlyFile(target))
            throw PlatformError(QStringLiteral("%1 is read-only").arg(displayText(target)));
        removeFile(target);
        // The callers refresh their lists on true; a name still there would be listed again.
        if (nameExists(target))
            throw PlatformError(QStringLiteral("%1 is still there").arg(displayText(target)));
        MsgBox(QStringLiteral("Selected image file deleted!"), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Deleted!"));
        return true;
    } catch (...) {
        MsgBox(kDeleteFailed, MsgButtons::Ok, MsgIcon::Warning, kErrorTitle);
        return false;
    }
}

} // namespace

bool deleteFile(const QString &path)
{
    return deleteChecked(path, nullptr);
}

bool deleteFile(const QString &path, const FileIdentity &shown)
{
    return deleteChecked(path, &shown);
}

QString propertyText(const QString &path)
{
    QString attr, created, accessed, modified, fullPath, size, type;
    QString name = displayText(path);

    // Each read asks for the file afresh, as a file that vanishes or changes between two reads
    // must still give the values that could be read.
    readProperty(attr, [&] { return QString::number(getFile(path).attributes); });
    readProperty(created, [&] { return dateText(getFile(path).created); });
    readProperty(accessed, [&] { return dateText(getFile(path).accessed); });
    readProperty(modified, [&] { return dateText(getFile(path).modified); });
    readProperty(fullPath, [&] { return displayText(getFile(path).path); });
    readProperty(size, [&] { return QString::number(getFile(path).size); });
    readProperty(type, [&] { return getFile(path).type; });
    readProperty(name, [&] { return displayText(getFile(path).name); });

    const QString lines[] = {
        QStringLiteral("Property of ") + name + QStringLiteral(":-"),
        QString(),
        QStringLiteral("Image path:- ") + fullPath,
        QStringLiteral("Image size:- ") + size,
        QStringLiteral("Image type:- ") + type,
        QString(),
        QStringLiteral("Attribute:- ") + attr,
        QStringLiteral("Date created:- ") + created,
        QStringLiteral("Date last access:- ") + accessed,
        QStringLiteral("Date last modify:- ") + modified,
    };
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\r');
    return text;
}

void showProperty(const QString &path)
{
    try {
        MsgBox(propertyText(path), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Property of selected image"));
    } catch (...) {
        // Nothing reaches the caller; a box that cannot be shown is not reported elsewhere.
    }
}

} // namespace tavrin::modBrowse
