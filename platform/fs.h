#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>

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
// the device and inode it lives on, its size and its modification time to the nanosecond. A
// file rewritten in place changes its size or time; one put in its place has another inode.
// Read through symbolic links, as opening the path for reading is. Not valid for a path that
// names no regular file; two identities are equal when all their members are.
struct FileIdentity
{
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;

    static FileIdentity of(const QString &path);
    bool operator==(const FileIdentity &) const = default;
};

// Reads a whole regular file without ever blocking on a FIFO or a device; throws PlatformError
// for anything else, or when the file is larger than limit bytes.
QByteArray readFileBytes(const QString &path, qint64 limit);
// The same into a buffer of the caller's, whose memory is reused when it is large enough and
// not shared: a thread that reads one file after another then allocates nothing for each.
void readFileBytes(const QString &path, qint64 limit, QByteArray &into);

// A regular file read in pieces, opened and checked as readFileBytes does: a FIFO or a device
// is refused without blocking, so is a file larger than limit, and reading past limit (a file
// that grew) throws. Throws PlatformError.
class FileReader
{
public:
    FileReader(const QString &path, qint64 limit);
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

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
};

// Writes data to a temporary file beside path and renames it over path, so that a failure
// never leaves a half-written file and never destroys the file already there. Throws
// PlatformError.
void writeFileAtomically(const QString &path, const QByteArray &data);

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
