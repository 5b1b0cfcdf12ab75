#pragma once

// What the robustness tests point the program at: folders of hostile files and names, files
// that declare huge pictures, and real faults on disk (a full file system, a read-only one, a
// folder the program may not write, a file size limit). Names need not be valid UTF-8: every
// path here is a QString carrying the file system's own bytes (platform/fs.h). Every function
// aborts the test run (qFatal) when it cannot make what it is asked for.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavrin::hostile {

// ---- Files by their own bytes.
QString writeFile(const QString &path, const QByteArray &data, mode_t mode = 0644);
QByteArray readFile(const QString &path); // "<missing>" when it cannot be read
bool nameExists(const QString &path); // anything at all, a dangling link included
void makeFolder(const QString &path, mode_t mode = 0755);
// Removes a tree whatever its names, after unmounting anything mounted inside it.
void removeTree(const QString &path);
// The names in a folder (not "." and ".."), sorted.
QStringList entries(const QString &folder);

// A temporary folder that is removed whatever its names hold: QTemporaryDir alone cannot
// remove a name that is not UTF-8.
class Sandbox : public QTemporaryDir
{
public:
    ~Sandbox()
    {
        if (isValid())
            removeTree(path());
    }
};

// Everything under folder, not following links, keyed by the path relative to it: the kind of
// entry and, for a file, its bytes; for a link, its target. Opens nothing but regular files.
using Snapshot = QMap<QByteArray, QByteArray>;
Snapshot snapshot(const QString &folder);
// The entries that differ, one per line, "" when none does.
QString differences(const Snapshot &before, const Snapshot &after);

// ---- Hostile contents.
// A real picture of the kind named by the extension, small, of one colour.
QByteArray picture(const QString &kind, const QColor &color, QSize size = QSize(12, 9));
// Headers that declare a picture of this size followed by a little data (not enough for it).
QByteArray pngDeclaring(QSize size);
QByteArray jpegDeclaring(QSize size, bool progressive);
QByteArray gifDeclaring(QSize screen);
QByteArray bmpDeclaring(QSize size);
QByteArray tgaDeclaring(QSize size);
QByteArray pcxDeclaring(QSize size);
QByteArray wmfDeclaring(QSize units, int unitsPerInch);
// An icon whose only image is the PNG given.
QByteArray iconHolding(const QByteArray &png);
// Real pictures that decode to far more than their files: a black PNG (grey, or colour with
// QImage::Format_RGB888), and a run-length TGA of one colour.
QByteArray pngBomb(QSize size, QImage::Format format = QImage::Format_Grayscale8);
QByteArray tgaRunLengthBomb(QSize size);
// A GIF of 8 x 8 pixels with this many frames.
QByteArray gifWithFrames(int frames);

// File names that have broken programs before: spaces, every printable punctuation, shell
// metacharacters, leading dashes, control characters, other scripts, bytes that are not
// UTF-8, a name of 250 bytes. Each ends in ".png".
QStringList hostileNames();

// ---- Hostile folders, each filled with one kind of trouble.
enum class FolderKind {
    BadFiles, // empty, cut off and corrupt files of every kind, beside good ones
    LyingKinds, // pictures named as another kind, and files that are no picture at all
    Bombs, // headers declaring huge pictures, and real pictures that decode to far more
    NotFiles, // FIFOs, a socket, a device, dangling and looping links, folders named as
              // pictures, a file whose reading fails
    Names, // a picture under each of hostileNames()
    LongPaths, // nested folders to a path of kLongFolder bytes, names at and past the limit
    Thousands, // five thousand small pictures and a few bad files among them
    Frames, // animated GIFs, one of ten thousand frames
};
// The folder path of the long-path case (the system's limit for a whole path is 4095 bytes).
inline constexpr int kLongFolder = 3900;
// What a filled folder should list: the names that decode and those that do not, and the
// folder that holds them (for LongPaths a folder deep inside the one given).
struct FolderContents
{
    QString folder;
    QStringList decoding;
    QStringList unreadable;
    // Of the unreadable ones, those too large only for a thumbnail: they decode at natural size.
    QStringList naturalSizeOnly;
};
FolderContents fillFolder(FolderKind kind, const QString &folder);
// Files by a name relative to their folder, so that the full path may pass the system's limit.
void writeAt(const QString &folder, const QString &name, const QByteArray &data);
QByteArray readAt(const QString &folder, const QString &name);
void removeAt(const QString &folder, const QString &name);
// A bound socket of that name in folder.
void makeSocket(const QString &folder, const QString &name);

// ---- Faults on disk.
// Call first in main(), while the process has one thread: gives the test process a mount
// namespace of its own, so that its mounts vanish with it. False when the system does not
// allow it (no privilege); the tests that need mounts then skip.
bool enterPrivateMounts();
bool havePrivateMounts();

// A file system mounted on a folder for as long as this lives.
class Mount
{
public:
    // A small empty file system of this many bytes (rounded up to pages).
    static std::unique_ptr<Mount> tmpfs(const QString &folder, qint64 bytes);
    // The folder itself, as it is, made read-only.
    static std::unique_ptr<Mount> readOnly(const QString &folder);
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

private:
    explicit Mount(QByteArray target);
    QByteArray m_target;
};

// Fills what is left of the file system that holds folder with one file.
void fill(const QString &folder);

// File access of this thread as the unprivileged user "nobody" for as long as this lives, so
// that permission bits count even when the tests run as the superuser (a no-op otherwise).
class AsNobody
{
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;
};

// No file of this process may grow past bytes for as long as this lives: a write past it fails
// (with EFBIG) as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// The faults of the fault tables that a write into folder meets, by their names there:
// "full" (a small file system, filled), "read-only" (the folder mounted read-only), "not
// writable" (its permission bits; the write must run inside a WriteFaultScope), "size limit"
// (likewise) and "folder" (a folder with a file in it where the file name would go). With
// existing, an older file of that name is put there first. Made before the window acts; the
// mount returned, if any, holds the fault until it is reset.
std::unique_ptr<Mount> stageWriteFault(const QString &fault, const QString &folder,
                                       const QString &name, bool existing, qint64 fullBytes);

// The part of a fault that belongs to the process rather than the disk, for as long as this
// lives: file access as nobody for "not writable", a 16 KiB file size limit for "size limit".
class WriteFaultScope
{
public:
    explicit WriteFaultScope(const QString &fault);

private:
    std::optional<AsNobody> m_nobody;
    std::optional<FileSizeLimit> m_limit;
};

// The faults of the delete tables on folder/name: "read-only", "not writable" (with a
// WriteFaultScope), "vanished" (the file removed) and "folder" (replaced by a folder holding a
// file). Made after the window has the file selected.
std::unique_ptr<Mount> stageDeleteFault(const QString &fault, const QString &folder,
                                        const QString &name);

// ---- Responsiveness.
// Counts the turns of the event loop while a long operation runs, against the operation's own
// progress: an event that posts itself again each time it is handled is handled once per turn
// (events posted while Qt delivers are kept for its next pass), so the progress values seen at
// the turns say between which steps of the work the window handled its events. A window that
// froze for some steps shows no turn at them, however fast or slow the machine. onTurn runs at
// every turn (a test may change a folder "while it loads" there).
class TurnMeter : public QObject
{
public:
    explicit TurnMeter(std::function<qint64()> progress, std::function<void()> onTurn = {});
    ~TurnMeter() override;

    int turns() const { return m_turns; }
    // The progress values seen at the turns, each once.
    const QList<qint64> &seen() const { return m_seen; }
    // The first of the steps first to last (inclusive) at which no turn came, or -1.
    qint64 firstStepWithoutTurn(qint64 first, qint64 last) const;

protected:
    bool event(QEvent *e) override;

private:
    void post();

    std::function<qint64()> m_progress;
    std::function<void()> m_onTurn;
    QList<qint64> m_seen;
    int m_turns = 0;
    bool m_stopped = false;
};

} // namespace tavrin::hostile
