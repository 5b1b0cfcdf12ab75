#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <new>

namespace tavrin {

// File names need not be valid UTF-8. The program keeps paths as QString; bytes that are not
// valid UTF-8 are carried as the lone surrogates U+DC80..U+DCFF (one per byte), so that every
// name read from the file system converts back to its exact bytes. All file access goes
// through these functions, never through QFile with such a string.
QByteArray toNative(const QString &path);
QString fromNative(const QByteArray &bytes);
// The process's current folder (the file system's bytes); "/" when it cannot be told.
QString currentFolder();
// The form to show a person: carried bytes appear as U+FFFD.
QString displayText(const QString &path);

// An existing directory (following links).
bool folderExists(const QString &path);
// An existing regular file (following links).
bool fileExists(const QString &path);

// Which file a path names, as far as telling a file from another that later takes its name:
// the device and inode it lives on, its size, and its modification and status change times to
// the nanosecond. A file rewritten in place changes its size or times; one put in its place has
// another inode. Read through symbolic links, as opening the path for reading is, with one
// stat. Not valid for a path that names no regular file.
//
// Equal identities are the same file with the same contents: the change time is left out of
// the comparison, because a rename, a new link or a change of mode sets it too, and a file
// moved away and back is still the file a person chose. Whoever keeps something made from the
// contents for later (the thumbnail cache) compares it as well, with sameVersion: only a
// rewrite within one tick of a coarse clock, to the same size, then passes unseen.
struct FileIdentity
{
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0; // modification time, nanoseconds since the epoch
    qint64 ctimeNs = 0; // status change time, nanoseconds since the epoch

    static FileIdentity of(const QString &path);
    bool operator==(const FileIdentity &o) const
    {
        return valid == o.valid && device == o.device && inode == o.inode && size == o.size
            && mtimeNs == o.mtimeNs;
    }
    bool sameVersion(const FileIdentity &o) const { return *this == o && ctimeNs == o.ctimeNs; }
};

// Reads a whole regular file without ever blocking on a FIFO or a device; throws PlatformError
// for anything else, or when the file is larger than limit bytes.
QByteArray readFileBytes(const QString &path, qint64 limit);
// The same into a buffer of the caller's, whose memory is reused when it is large enough and
// not shared: a thread that reads one file after another then allocates nothing for each.
void readFileBytes(const QString &path, qint64 limit, QByteArray &into);

// What a reader may open besides a regular file that path names through any links.
struct FileReadOptions
{
    // false: a symbolic link as the last part of path is refused, never followed (a file in a
    // folder that others write to).
    bool followLinks = true;
    // true: a file that another user owns is refused (a cache of ours that another program
    // shares).
    bool ownOnly = false;
};

// A regular file read in pieces, opened and checked as readFileBytes does: a FIFO or a device
// is refused without blocking, so is a file larger than limit, and reading past limit (a file
// that grew) throws. Throws PlatformError.
class FileReader
{
public:
    FileReader(const QString &path, qint64 limit, FileReadOptions options = {});
    // For a file that may well not be there (a cache's entry, looked up for every picture of a
    // first visit): no exception when it cannot be opened, only opened() false, since a throw
    // costs microseconds and the unwinder's global lock on every worker at once.
    FileReader(const QByteArray &nativePath, qint64 limit, FileReadOptions options, std::nothrow_t);
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    // Whether the file was opened; false only from the nothrow constructor, with openError()
    // the errno of the refusal (EISDIR, EACCES for another user's, EFBIG past the limit...).
    bool opened() const { return m_fd >= 0; }
    int openError() const { return m_openError; }
    // The size the file had when it was opened.
    qint64 size() const { return m_size; }
    // Up to n bytes into to; 0 at the end of the file.
    qsizetype read(char *to, qsizetype n);
    // As many bytes as there are, up to n, appended to into (fewer only at the end of the file).
    void append(QByteArray &into, qsizetype n);
    // All the rest of the file appended to into, whose memory is reused when large enough.
    void appendRest(QByteArray &into);

private:
    QString m_path;
    qint64 m_limit;
    qint64 m_size = 0;
    qint64 m_done = 0;
    int m_fd = -1;
    int m_openError = 0;
};

// How writeFileAtomically writes.
struct AtomicWriteOptions
{
    // The new file's permission bits; -1: those of the file it replaces, else a new file's
    // usual ones (the umask's).
    int mode = -1;
    // On the disk before it is named, so that a crash of the system leaves the old file or the
    // new one; false for what can be made again (a cache), which then costs no wait.
    bool sync = true;
};
// The step a write failed at: making the new file, writing it, or naming it (something in the
// way of the name, which is no fault of the folder's).
enum class AtomicWriteStep { Done, Create, Write, Name };
struct AtomicWriteResult
{
    int err = 0; // 0, or the errno of the failure
    AtomicWriteStep step = AtomicWriteStep::Done;
};

// Writes data as path, never visible half-written, never destroying the file there on a
// failure, and leaving nothing behind: the bytes go into an unnamed file of path's file system,
// named path once whole (a file already there is replaced by a rename from a hidden name), so a
// process killed at any moment leaves the old file or the new one; a file system without
// unnamed files gets a hidden temporary ".<name>.XXXXXX" beside path, renamed over it. The one
// technique of every write that replaces a file (copyFileReplacing names its copies so too).
// Throws PlatformError; tryWriteFileAtomically says what failed instead.
void writeFileAtomically(const QString &path, const QByteArray &data,
                         const AtomicWriteOptions &options = {});
AtomicWriteResult tryWriteFileAtomically(const QString &path, const QByteArray &data,
                                         const AtomicWriteOptions &options = {});

// Once at start-up, before any thread: a write past the process's file-size limit
// (RLIMIT_FSIZE, as a quota or a limited login sets) fails with EFBIG like any other failing
// write, and goes the same way, instead of SIGXFSZ ending the process.
void failWritesPastSizeLimit();

// What a copy tells and asks while it runs, on the thread that runs it.
struct CopyControl
{
    // After each piece: how many bytes of the source are settled (holes count as settled) of
    // its size when opened. Called with done 0 before the first piece and with done == total
    // once the bytes are all written, before the copy is named.
    std::function<void(qint64 done, qint64 total)> progress;
    // Set from any thread to stop the copy before its next piece: it then throws PlatformError
    // (ECANCELED), leaving the target as it was and no temporary file.
    std::atomic<bool> stop {false};
};

// Copies source to target, replacing a file already there, keeping the modification time.
// Never damages the source (a copy onto itself fails) and never leaves a half-written target:
// the bytes go into an unnamed file of the target's file system, which is named only once it
// is complete and on disk and then renamed over the target, so that a process killed at any
// moment leaves the old target or the new one and nothing else (a file system without unnamed
// files gets a hidden temporary ".<name>.XXXXXX" beside the target instead, removed on every
// failure). Holes of a sparse source stay holes. Throws PlatformError.
void copyFileReplacing(const QString &source, const QString &target,
                       CopyControl *control = nullptr);

// Removes that one path permanently: a symbolic link itself, never its target; never a folder.
// Throws PlatformError.
void removeFile(const QString &path);

// What the file object reports of one file.
struct FileDetails
{
    quint32 attributes = 0; // 1 owner may not write, 2 name starts with ".", 2048 compressed
    QDateTime created; // birth time where the file system has one, else status change
    QDateTime accessed;
    QDateTime modified;
    QString path; // the full path as given, made absolute
    qint64 size = 0;
    QString type; // the MIME type's description, "JPEG image"
    QString name; // the file name with its extension
};
// Throws PlatformError for a missing path or one that is not a file.
FileDetails getFile(const QString &path);
// Dates as text: the locale's short date-and-time form.
QString dateText(const QDateTime &t);

} // namespace tavrin
