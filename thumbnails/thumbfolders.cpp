#include "thumbnails/thumbfolders.h"

#include "platform/fileuri.h"
#include "platform/fs.h"
#include "platform/xdg.h"
#include "thumbnails/thumbcache.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

QByteArray absoluteNative(const QString &path)
{
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;
    return toNative(QDir::cleanPath(absolute));
}

QByteArray realPath(const QByteArray &native)
{
    char buffer[PATH_MAX];
    if (!::realpath(native.constData(), buffer))
        return QByteArray();
    return QByteArray(buffer);
}

bool isInside(const QByteArray &path, const QByteArray &folder)
{
    return !folder.isEmpty()
        && (path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/'));
}

// A cache folder may be used when it is a folder of ours that nobody else may open.
ThumbFolders::State inspect(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? ThumbFolders::State::Missing : ThumbFolders::State::Unusable;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return ThumbFolders::State::Unusable;
    return ThumbFolders::State::Usable;
}

bool switchedOff()
{
    const QByteArray value = qgetenv(ThumbCache::kSwitchVariable).trimmed().toLower();
    return value == "off" || value == "0" || value == "no" || value == "false";
}

} // namespace

void ThumbFolders::resolveLocked()
{
    if (m_resolved)
        return;
    m_resolved = true;
    m_base.clear();
    m_root.clear();
    m_realRoot.clear();
    m_folders.clear();
    m_writable = true;
    if (switchedOff())
        return;
    m_base = xdgBaseFolder(XdgBase::Cache);
    if (m_base.isEmpty())
        return;
    const QByteArray candidate = m_base + "/thumbnails";
    const State state = inspect(candidate);
    if (state == ThumbFolders::State::Unusable)
        return;
    m_root = candidate;
    m_folders[m_root] = state;
    if (state == ThumbFolders::State::Usable)
        m_realRoot = realPath(m_root);
}

bool ThumbFolders::usableLocked(const QByteArray &folder)
{
    auto it = m_folders.find(folder);
    if (it == m_folders.end())
        it = m_folders.emplace(folder, inspect(folder)).first;
    return it->second == ThumbFolders::State::Usable;
}

// Creates folder (and the m_folders above it up to the cache's m_base) as the standard asks, 0700,
// and tells whether it may now be used.
bool ThumbFolders::makeUsableLocked(const QByteArray &folder)
{
    if (usableLocked(folder))
        return true;
    if (m_folders[folder] != ThumbFolders::State::Missing)
        return false;
    if (folder == m_root) {
        // The m_base itself, as XDG asks of a missing one: 0700 for each folder made.
        QByteArray made;
        for (const QByteArray &part : m_base.split('/')) {
            if (part.isEmpty())
                continue;
            made += '/' + part;
            if (::mkdir(made.constData(), 0700) == 0)
                ::chmod(made.constData(), 0700);
        }
    } else if (m_folders[m_root] != ThumbFolders::State::Usable && !makeUsableLocked(m_root)) {
        return false;
    }
    if (::mkdir(folder.constData(), 0700) == 0)
        ::chmod(folder.constData(), 0700); // whatever the umask
    m_folders[folder] = inspect(folder);
    if (folder == m_root && m_folders[folder] == ThumbFolders::State::Usable)
        m_realRoot = realPath(m_root);
    return m_folders[folder] == ThumbFolders::State::Usable;
}

std::optional<ThumbPlace> ThumbFolders::placeOf(const QString &path)
{
    QByteArray rootNow, realRootNow;
    {
        std::lock_guard lock(m_mutex);
        resolveLocked();
        if (m_root.isEmpty())
            return std::nullopt;
        rootNow = m_root;
        realRootNow = m_realRoot;
    }
    const QByteArray absolute = absoluteNative(path);
    // Never thumbnails of the thumbnails, however the folder is reached.
    if (isInside(absolute, rootNow) || isInside(absolute, realRootNow))
        return std::nullopt;
    const qsizetype slash = absolute.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? absolute.left(slash) : QByteArrayLiteral("/");
    thread_local QByteArray lastParent, lastRealParent;
    if (parent != lastParent) {
        lastRealParent = realPath(parent);
        lastParent = parent;
    }
    if (isInside(lastRealParent, rootNow) || isInside(lastRealParent, realRootNow))
        return std::nullopt;
    ThumbPlace place;
    place.uri = fileUri(fromNative(absolute));
    place.name = ThumbCache::entryName(place.uri);
    place.root = rootNow;
    return place;
}

bool ThumbFolders::usable(std::initializer_list<QByteArray> folders)
{
    std::lock_guard lock(m_mutex);
    for (const QByteArray &f : folders) {
        if (!usableLocked(f))
            return false;
    }
    return true;
}

bool ThumbFolders::makeWritable(const QByteArray &folder)
{
    std::lock_guard lock(m_mutex);
    return m_writable && makeUsableLocked(folder);
}

QString ThumbFolders::folder()
{
    std::lock_guard lock(m_mutex);
    resolveLocked();
    return fromNative(m_root);
}

void ThumbFolders::reset()
{
    std::lock_guard lock(m_mutex);
    m_resolved = false;
}

// Writes bytes as folder/name, mode 0600, never visible half-written; not flushed to the disk,
// since a lost entry is made again. A folder that cannot be written or is full now will not be
// better for the next file: no more tries until the next reset, so a load never pays for them.
// Something in the way of the name is not the folder's fault.
bool ThumbFolders::writeEntry(const QByteArray &folder, const QString &name,
                              const QByteArray &bytes)
{
    const AtomicWriteResult r = tryWriteFileAtomically(fromNative(folder + '/' + name.toLatin1()),
                                                       bytes, {.mode = 0600, .sync = false});
    if (r.err != 0 && r.step != AtomicWriteStep::Name) {
        std::lock_guard lock(m_mutex);
        m_writable = false;
    }
    return r.err == 0;
}

// The side of the thumbnail a decode for this box would be written at (normal, or large on a
// screen whose box is larger than 128 pixels), when it may be written.
std::optional<int> ThumbFolders::writableSide(const ThumbPlace &place, QSize fit)
{
    const bool large = qMax(fit.width(), fit.height()) > kNormalSide;
    const QByteArray folder = place.root + (large ? "/large" : "/normal");
    std::lock_guard lock(m_mutex);
    if (!m_writable)
        return std::nullopt;
    for (const QByteArray &f : {place.root, folder}) {
        auto it = m_folders.find(f);
        if (it == m_folders.end())
            it = m_folders.emplace(f, inspect(f)).first;
        if (it->second == ThumbFolders::State::Unusable)
            return std::nullopt;
    }
    return large ? kLargeSide : kNormalSide;
}

} // namespace tavrin
