#include "fs.h"

#include "error.h"

#include <QDir>
#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr char16_t kCarriedFirst = 0xDC80;
constexpr char16_t kCarriedLast = 0xDCFF;

bool isCarried(char16_t unit)
{
    return unit >= kCarriedFirst && unit <= kCarriedLast;
}

void appendUtf8(QByteArray &out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence starting at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one. Stores the code
// point in *cp.
int validSequence(const unsigned char *p, qsizetype left, char32_t *cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !isContinuation(p[1]))
            return 0;
        *cp = char32_t(b0 & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
            return 0;
        if (b0 == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (b0 == 0xED && p[1] > 0x9F)
            return 0; // a surrogate
        *cp = char32_t(b0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        if (b0 == 0xF0 && p[1] < 0x90)
            return 0; // overlong
        if (b0 == 0xF4 && p[1] > 0x8F)
            return 0; // above U+10FFFF
        *cp = char32_t(b0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6
            | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void fail(const QString &what, const QString &path, int err)
{
    throw PlatformError(QStringLiteral("%1 %2: %3").arg(what, displayText(path), errorText(err)),
                        err);
}

int closeKeepingErrno(int fd)
{
    const int saved = errno;
    const int rc = ::close(fd);
    errno = saved;
    return rc;
}

// Closes the descriptor when the scope ends, unless released.
class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    { }
    ~Fd()
    {
        if (m_fd >= 0)
            closeKeepingErrno(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qint64>(size, qint64(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Reads up to limit + 1 bytes, so that a caller can tell a file that passes its limit.
bool readAll(int fd, qint64 limit, QByteArray *out, qint64 sizeHint)
{
    // Straight into the buffer, whose memory from an earlier file is reused when it is large
    // enough; one byte more than the size told, so that a file that grew is seen to.
    qsizetype used = 0;
    out->resize(qsizetype(qMin(sizeHint, limit) + 1));
    for (;;) {
        if (used == out->size()) {
            if (used > limit)
                break;
            out->resize(qsizetype(qMin<qint64>(qint64(used) * 2 + 65536, limit + 1)));
        }
        const ssize_t n = ::read(fd, out->data() + used, size_t(out->size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        used += qsizetype(n);
    }
    out->resize(used);
    return true;
}

// The folder part of a native path: what a temporary file beside it is created in.
QByteArray parentOf(const QByteArray &native)
{
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return native.left(slash);
}

QByteArray baseOf(const QByteArray &native)
{
    return native.mid(native.lastIndexOf('/') + 1);
}

mode_t currentUmask()
{
    // The kernel reports the mask without changing it; setting it to read it back would race
    // with any other thread creating a file meanwhile.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        QByteArray status;
        const bool ok = readAll(fd, 64 * 1024, &status, 4096);
        ::close(fd);
        const qsizetype at = ok ? status.indexOf("\nUmask:") : -1;
        if (at >= 0) {
            const qsizetype end = status.indexOf('\n', at + 1);
            bool parsed = false;
            const uint mask = status.mid(at + 7, end - at - 7).trimmed().toUInt(&parsed, 8);
            if (parsed)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A new hidden temporary file in folder, named after base so that a left-over tells where it
// came from. Returns the descriptor and stores the name in *name.
int createTemporary(const QByteArray &folder, const QByteArray &base, QByteArray *name)
{
    // Keep within NAME_MAX whatever the length of base.
    QByteArray templ = folder;
    if (!templ.endsWith('/'))
        templ.append('/');
    templ.append('.');
    templ.append(base.left(200));
    templ.append(".XXXXXX");
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd >= 0)
        *name = templ;
    return fd;
}

QDateTime fromTimespec(qint64 sec, qint64 nsec)
{
    return QDateTime::fromMSecsSinceEpoch(sec * 1000 + nsec / 1000000);
}

} // namespace

QByteArray toNative(const QString &path)
{
    QByteArray out;
    out.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n
            && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(u, path.at(i + 1).unicode()));
            ++i;
        } else if (isCarried(u)) {
            out.append(char(u - 0xDC00));
        } else if (QChar::isSurrogate(u)) {
            appendUtf8(out, QChar::ReplacementCharacter); // nothing a name read could hold
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

QString fromNative(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        char32_t cp = 0;
        const int len = validSequence(p + i, n - i, &cp);
        if (len == 0) {
            // Only a byte of 0x80 and above can start an invalid sequence.
            out.append(QChar(char16_t(0xDC00 + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QString currentFolder()
{
    QByteArray cwd(4096, '\0');
    while (::getcwd(cwd.data(), size_t(cwd.size())) == nullptr) {
        if (errno != ERANGE)
            return QStringLiteral("/");
        cwd.resize(cwd.size() * 2);
    }
    cwd.truncate(qsizetype(std::strlen(cwd.constData())));
    return fromNative(cwd);
}

QString displayText(const QString &path)
{
    QString out = path;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = out.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n
            && QChar::isLowSurrogate(out.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(u))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

bool folderExists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(toNative(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(toNative(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity id;
    struct stat st;
    if (path.isEmpty() || ::stat(toNative(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return id;
    id.valid = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

QByteArray readFileBytes(const QString &path, qint64 limit)
{
    QByteArray data;
    readFileBytes(path, limit, data);
    return data;
}

void readFileBytes(const QString &path, qint64 limit, QByteArray &into)
{
    FileReader file(path, limit);
    into.resize(0); // keeps the buffer's memory, unlike clear()
    file.appendRest(into);
}

namespace {

// Why a file could not be opened for reading: what to say, and the errno.
struct OpenRefusal
{
    const char *what = nullptr;
    int err = 0;
};

// Opens native for reading as FileReader does; the descriptor, or -1 with why.
int openForReading(const QByteArray &native, qint64 limit, FileReadOptions options, qint64 &size,
                   OpenRefusal &refusal)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked right after.
    Fd fd(::open(native.constData(),
                 O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY
                     | (options.followLinks ? 0 : O_NOFOLLOW)));
    if (fd.get() < 0) {
        refusal = {"Cannot open", errno};
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        refusal = {"Cannot read", errno};
    else if (!S_ISREG(st.st_mode))
        refusal = {"Not a file:", S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    else if (options.ownOnly && st.st_uid != ::geteuid())
        refusal = {"Not the user's own file:", EACCES};
    else if (st.st_size > limit)
        refusal = {"Too large:", EFBIG};
    else {
        size = st.st_size;
        return fd.release();
    }
    return -1;
}

} // namespace

FileReader::FileReader(const QString &path, qint64 limit, FileReadOptions options)
    : m_path(path)
    , m_limit(limit)
{
    OpenRefusal refusal;
    m_fd = openForReading(toNative(path), limit, options, m_size, refusal);
    if (m_fd < 0)
        fail(QString::fromLatin1(refusal.what), path, refusal.err);
}

FileReader::FileReader(const QByteArray &nativePath, qint64 limit, FileReadOptions options,
                       std::nothrow_t)
    : m_limit(limit)
{
    OpenRefusal refusal;
    m_fd = openForReading(nativePath, limit, options, m_size, refusal);
    if (m_fd >= 0)
        m_path = fromNative(nativePath);
    else
        m_openError = refusal.err;
}

FileReader::~FileReader()
{
    if (m_fd >= 0)
        closeKeepingErrno(m_fd);
}

qsizetype FileReader::read(char *to, qsizetype n)
{
    for (;;) {
        const ssize_t got = ::read(m_fd, to, size_t(n));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot read"), m_path, errno);
        }
        m_done += got;
        if (m_done > m_limit)
            fail(QStringLiteral("Too large:"), m_path, EFBIG);
        return qsizetype(got);
    }
}

void FileReader::append(QByteArray &into, qsizetype n)
{
    qsizetype used = into.size();
    into.resize(used + n);
    for (qsizetype got; n > 0 && (got = read(into.data() + used, n)) > 0; n -= got)
        used += got;
    into.resize(used);
}

void FileReader::appendRest(QByteArray &into)
{
    // Straight into the buffer: one byte more than the size told, so that a file that grew is
    // read to its end too (and refused past the limit by read()).
    qsizetype used = into.size();
    into.resize(used + qsizetype(std::max<qint64>(0, m_size - m_done)) + 1);
    for (;;) {
        if (used == into.size()) {
            // Never more room than one byte past the limit: that byte is enough to refuse it.
            const qint64 left = m_limit - m_done + 1;
            into.resize(used + qsizetype(std::min<qint64>(std::max<qsizetype>(used, 65536), left)));
        }
        const qsizetype n = read(into.data() + used, into.size() - used);
        if (n == 0)
            break;
        used += n;
    }
    into.resize(used);
}

namespace {

// The most a copy moves between two looks at its control: a stop waits for no more than one
// piece, and progress moves in steps of at most this.
constexpr qint64 kCopyPiece = qint64(8) << 20;

// An unnamed regular file on the file system of folder, or -1 where there is none (errno set).
int createUnnamed(const QByteArray &folder)
{
    return ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

// A new file for a write that must never be seen half-done, in folder: unnamed where the file
// system allows (a process killed before the naming leaves nothing), else a hidden temporary
// named after base (its name in *temp). Returns the descriptor, or -1 with errno set.
int createNewFile(const QByteArray &folder, const QByteArray &base, QByteArray *temp, bool *unnamed)
{
    temp->clear();
    const int fd = createUnnamed(folder);
    *unnamed = fd >= 0;
    return *unnamed ? fd : createTemporary(folder, base, temp);
}

// Gives the unnamed file open at fd the name name, which must not exist. False with errno set
// (EEXIST when something has that name).
bool nameUnnamed(int fd, const QByteArray &name)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Without /proc a process allowed to (CAP_DAC_READ_SEARCH) names it by its descriptor.
    const int saved = errno;
    if (::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != EEXIST)
        errno = saved;
    return false;
}

// A hidden name beside the target that nothing has yet, as createTemporary makes them.
QByteArray hiddenNameFor(const QByteArray &folder, const QByteArray &base)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = folder;
    if (!name.endsWith('/'))
        name.append('/');
    name.append('.');
    name.append(base.left(200));
    name.append('.');
    for (int i = 0; i < 6; ++i)
        name.append(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
    return name;
}

// Links the whole unnamed file open at fd into place as to. A target not there yet is named at
// once, which changes the folder once; one that is there is named by a hidden name (in *temp)
// that the caller renames over it after closing, the one moment a kill could leave that name
// behind. Returns 0 or the errno; *named tells that a name of the file now exists.
int linkUnnamed(int fd, const QByteArray &folder, const QByteArray &base, const QByteArray &to,
                QByteArray *temp, bool *named)
{
    if (nameUnnamed(fd, to)) {
        temp->clear();
        *named = true;
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    for (int tries = 0; tries < 100; ++tries) {
        *temp = hiddenNameFor(folder, base);
        if (nameUnnamed(fd, *temp)) {
            *named = true;
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    return errno ? errno : EEXIST;
}

bool writeAt(int fd, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= put;
        offset += put;
    }
    return true;
}

// What went wrong in copyData, and on which side.
struct CopyFault
{
    int err = 0;
    bool source = false;
};

// The bytes of in, total of them, into out at the same offsets. Only the source's data is
// copied: its holes are left unwritten and the size set at the end, so that a sparse file
// stays sparse. Within the kernel where it can (copy_file_range, which may also share the
// blocks), else through a buffer.
CopyFault copyData(int in, int out, qint64 total, CopyControl *control)
{
    const auto stopped = [control] {
        return control && control->stop.load();
    };
    const auto report = [control, &total](qint64 done) {
        if (control && control->progress)
            control->progress(done, total);
    };
    report(0);
    bool seekData = true;
    bool inKernel = true;
    QByteArray buffer;
    qint64 pos = 0;
    while (pos < total) {
        qint64 dataStart = pos;
        qint64 dataEnd = total;
        if (seekData) {
            const off_t d = ::lseek(in, off_t(pos), SEEK_DATA);
            if (d >= 0) {
                dataStart = qint64(d);
                const off_t h = ::lseek(in, d, SEEK_HOLE);
                dataEnd = h < 0 ? total : qMin<qint64>(qint64(h), total);
            } else if (errno == ENXIO) {
                break; // a hole to the end
            } else {
                seekData = false; // not told here: all of it is data
            }
        }
        for (qint64 at = dataStart; at < dataEnd;) {
            if (stopped())
                return {ECANCELED, false};
            const qint64 n = qMin(dataEnd - at, kCopyPiece);
            ssize_t got;
            if (inKernel) {
                loff_t from = loff_t(at);
                loff_t to = loff_t(at);
                got = ::copy_file_range(in, &from, out, &to, size_t(n), 0);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                        || errno == EBADF) {
                        inKernel = false;
                        continue;
                    }
                    return {errno, false};
                }
            } else {
                if (buffer.isEmpty())
                    buffer.resize(1 << 20);
                got = ::pread(in, buffer.data(), size_t(qMin<qint64>(n, buffer.size())), off_t(at));
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    return {errno, true};
                }
                if (!writeAt(out, buffer.constData(), got, at))
                    return {errno, false};
            }
            if (got == 0) {
                // The source is shorter now than when it was opened: the copy ends there.
                total = at;
                dataEnd = at;
                break;
            }
            at += got;
            report(at);
        }
        pos = dataEnd;
    }
    // Read on to the end as it is now: a file that grew, or one whose size says nothing (the
    // kernel's own files tell 0), is copied as far as it reads, and one that cannot be read
    // fails here.
    for (;;) {
        if (stopped())
            return {ECANCELED, false};
        if (buffer.isEmpty())
            buffer.resize(1 << 20);
        const ssize_t got = ::pread(in, buffer.data(), size_t(buffer.size()), off_t(total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {errno, true};
        }
        if (got == 0)
            break;
        if (!writeAt(out, buffer.constData(), got, total))
            return {errno, false};
        total += got;
        report(total);
    }
    if (::ftruncate(out, off_t(total)) != 0)
        return {errno, false};
    report(total);
    return {};
}

} // namespace

AtomicWriteResult tryWriteFileAtomically(const QString &path, const QByteArray &data,
                                         const AtomicWriteOptions &options)
{
    const QByteArray native = toNative(path);
    const QByteArray base = baseOf(native);
    if (base.isEmpty())
        return {EISDIR, AtomicWriteStep::Create};
    const QByteArray folder = parentOf(native);
    QByteArray temp;
    bool unnamed = false;
    const int raw = createNewFile(folder, base, &temp, &unnamed);
    if (raw < 0)
        return {errno ? errno : EIO, AtomicWriteStep::Create};
    Fd fd(raw);

    // The new file takes the old one's permissions, or the usual ones for a new file, unless
    // the caller says which.
    mode_t mode = options.mode >= 0 ? mode_t(options.mode) : 0666 & ~currentUmask();
    struct stat old;
    if (options.mode < 0 && ::stat(native.constData(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 0777;

    AtomicWriteResult r;
    if (!writeAll(fd.get(), data.constData(), data.size()) || ::fchmod(fd.get(), mode) != 0
        || (options.sync && ::fsync(fd.get()) != 0))
        r = {errno ? errno : EIO, AtomicWriteStep::Write};
    bool named = !unnamed; // whether temp (or the target itself) names the new file
    if (r.err == 0 && unnamed) {
        if (const int err = linkUnnamed(fd.get(), folder, base, native, &temp, &named))
            r = {err, AtomicWriteStep::Name};
    }
    if (::close(fd.release()) != 0 && r.err == 0)
        r = {errno, AtomicWriteStep::Write};
    if (r.err == 0 && !temp.isEmpty() && ::rename(temp.constData(), native.constData()) != 0)
        r = {errno, AtomicWriteStep::Name};
    if (r.err != 0 && named)
        ::unlink(temp.isEmpty() ? native.constData() : temp.constData());
    return r;
}

void writeFileAtomically(const QString &path, const QByteArray &data,
                         const AtomicWriteOptions &options)
{
    const AtomicWriteResult r = tryWriteFileAtomically(path, data, options);
    if (r.err != 0)
        fail(QStringLiteral("Cannot write"), path, r.err);
}

void copyFileReplacing(const QString &source, const QString &target, CopyControl *control)
{
    const QByteArray from = toNative(source);
    const QByteArray to = toNative(target);
    if (from == to)
        fail(QStringLiteral("Cannot copy a file onto itself:"), source, EINVAL);

    Fd in(::open(from.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        fail(QStringLiteral("Cannot open"), source, errno);
    struct stat src;
    if (::fstat(in.get(), &src) != 0)
        fail(QStringLiteral("Cannot read"), source, errno);
    if (!S_ISREG(src.st_mode))
        fail(QStringLiteral("Not a file:"), source, S_ISDIR(src.st_mode) ? EISDIR : EINVAL);

    struct stat dst;
    if (::stat(to.constData(), &dst) == 0) {
        if (S_ISDIR(dst.st_mode))
            fail(QStringLiteral("Cannot replace a folder:"), target, EISDIR);
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
            fail(QStringLiteral("Cannot copy a file onto itself:"), source, EINVAL);
    }
    const QByteArray base = baseOf(to);
    if (base.isEmpty())
        fail(QStringLiteral("Cannot write"), target, EISDIR);
    const QByteArray folder = parentOf(to);

    QByteArray temp;
    bool unnamed = false;
    const int raw = createNewFile(folder, base, &temp, &unnamed);
    if (raw < 0)
        fail(QStringLiteral("Cannot write"), target, errno);
    Fd out(raw);

    const CopyFault fault = copyData(in.get(), out.get(), qint64(src.st_size), control);
    int err = fault.err;
    if (err == 0) {
        // The copy gets the source's permission bits as a new file would (never set-id
        // bits) and keeps the source's modification time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
        if (::fchmod(out.get(), (src.st_mode & 0777) & ~currentUmask()) != 0
            || ::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0)
            err = errno;
    }
    if (err == 0 && control && control->stop.load())
        err = ECANCELED;
    bool named = !unnamed; // whether temp (or the target itself) names the new file
    if (err == 0 && unnamed)
        err = linkUnnamed(out.get(), folder, base, to, &temp, &named);
    if (::close(out.release()) != 0 && err == 0)
        err = errno;
    if (err == 0 && !temp.isEmpty() && ::rename(temp.constData(), to.constData()) != 0)
        err = errno;
    if (err != 0) {
        if (named)
            ::unlink(temp.isEmpty() ? to.constData() : temp.constData());
        fail(err == ECANCELED ? QStringLiteral("Stopped copying to")
                              : QStringLiteral("Cannot copy to"),
             fault.source ? source : target, err);
    }
}

void removeFile(const QString &path)
{
    const QByteArray native = toNative(path);
    struct stat st;
    if (native.isEmpty() || ::lstat(native.constData(), &st) != 0)
        fail(QStringLiteral("Cannot delete"), path, native.isEmpty() ? ENOENT : errno);
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("Cannot delete a folder:"), path, EISDIR);
    if (::unlink(native.constData()) != 0)
        fail(QStringLiteral("Cannot delete"), path, errno);
    if (::lstat(native.constData(), &st) == 0)
        fail(QStringLiteral("Still there after deleting:"), path, EEXIST);
}

FileDetails getFile(const QString &path)
{
    const QByteArray native = toNative(path);
    struct statx stx;
    if (native.isEmpty()
        || ::statx(AT_FDCWD, native.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        fail(QStringLiteral("No such file:"), path, native.isEmpty() ? ENOENT : errno);
    if (!S_ISREG(stx.stx_mode))
        fail(QStringLiteral("Not a file:"), path, S_ISDIR(stx.stx_mode) ? EISDIR : EINVAL);

    FileDetails d;
    const QByteArray base = baseOf(native);
    d.name = fromNative(base);

    // Read-only means the owner's write bit is off (the system's own notion, whoever asks:
    // access() would say yes to root for every file), or the file system is mounted read-only.
    struct statvfs vfs;
    if (!(stx.stx_mode & S_IWUSR)
        || (::statvfs(native.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)))
        d.attributes |= 1;
    if (base.startsWith('.'))
        d.attributes |= 2;
    bool compressed = false;
    if (stx.stx_attributes_mask & STATX_ATTR_COMPRESSED) {
        compressed = stx.stx_attributes & STATX_ATTR_COMPRESSED;
    } else {
        Fd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        int flags = 0;
        if (fd.get() >= 0 && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0)
            compressed = flags & FS_COMPR_FL;
    }
    if (compressed)
        d.attributes |= 2048;

    if (stx.stx_mask & STATX_BTIME)
        d.created = fromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    else
        d.created = fromTimespec(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
    d.accessed = fromTimespec(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    d.modified = fromTimespec(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    d.size = qint64(stx.stx_size);

    if (path.startsWith(u'/')) {
        d.path = path;
    } else {
        QByteArray cwd(4096, '\0');
        while (::getcwd(cwd.data(), size_t(cwd.size())) == nullptr && errno == ERANGE)
            cwd.resize(cwd.size() * 2);
        cwd.truncate(qsizetype(std::strlen(cwd.constData())));
        d.path = fromNative(cwd) + (cwd.endsWith('/') ? QString() : QStringLiteral("/")) + path;
    }

    // The type is read from the name and the first bytes, read the same way as every file.
    QByteArray head;
    {
        Fd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() >= 0) {
            char chunk[32 * 1024];
            ssize_t n;
            do {
                n = ::read(fd.get(), chunk, sizeof chunk);
            } while (n < 0 && errno == EINTR);
            if (n > 0)
                head = QByteArray(chunk, qsizetype(n));
        }
    }
    d.type = QMimeDatabase().mimeTypeForFileNameAndData(displayText(d.name), head).comment();
    return d;
}

QString dateText(const QDateTime &t)
{
    return QLocale().toString(t, QLocale::ShortFormat);
}

void failWritesPastSizeLimit()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace tavrin
