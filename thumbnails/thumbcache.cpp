#include "thumbnails/thumbcache.h"

#include "thumbnails/keptthumbs.h"
#include "thumbnails/thumbentry.h"

#include "picture/fit.h"

#include "platform/error.h"
#include "platform/fileuri.h"
#include "platform/fs.h"
#include "platform/units.h"
#include "platform/version.h"
#include "platform/xdg.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageReader>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// ---- The standard's names and fields

constexpr int kNormalSide = 128;
constexpr int kLargeSide = 256;
// How much of a picture file is read to learn its size from its header, when a thumbnail made
// by another program does not say it.
constexpr qsizetype kHeaderBytes = 256 << 10;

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

// The pixels prepared as the window's stretch copy prepares them, then scaled smoothly: a
// picture reduced here is drawn exactly as the stretch copy would have drawn the original.
QImage smoothlyScaled(const QImage &image, QSize size)
{
    QImage prepared;
    if (image.hasAlphaChannel())
        prepared = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        prepared = image.format() == QImage::Format_RGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
    return prepared.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// What the process keeps of a picture: no more pixels than the window draws.
Picture keptPicture(const Picture &picture, QSize fit)
{
    const QSize drawn = ThumbCache::drawnSize(picture.size(), fit);
    const QImage &pixels = picture.image();
    if (pixels.width() <= drawn.width() && pixels.height() <= drawn.height())
        return picture;
    return Picture(smoothlyScaled(pixels, drawn), picture.size());
}

// ---- Reading the disk cache

// A cache entry's file, read only when it is a small regular file of ours (never through a
// link, never blocking on a FIFO).
std::optional<QByteArray> readEntryBytes(const QByteArray &path)
{
    try {
        FileReader file(fromNative(path), kMaxThumbEntryBytes,
                        {.followLinks = false, .ownOnly = true});
        QByteArray data;
        file.appendRest(data);
        return data;
    } catch (const PlatformError &) {
        return std::nullopt;
    }
}

// A cache entry's file as an image with its text fields.
std::optional<QImage> readEntry(const QByteArray &path, int maxSide)
{
    const std::optional<QByteArray> data = readEntryBytes(path);
    if (!data)
        return std::nullopt;
    return parseThumbEntry(*data, maxSide);
}

// A thumbnail of thumb's size can be of a picture of natural size: no larger, and the same
// shape within the rounding of one pixel.
bool fitsNatural(QSize thumb, QSize natural)
{
    if (natural.isEmpty() || thumb.width() > natural.width() || thumb.height() > natural.height())
        return false;
    const qint64 cross =
        qint64(thumb.width()) * natural.height() - qint64(thumb.height()) * natural.width();
    return qAbs(cross) <= qMax(natural.width(), natural.height());
}

// The picture's size as the decoders report it, from its header: JPEG (turned as its
// orientation tag says), PNG and BMP only, whose headers say it plainly.
std::optional<QSize> headerSize(const QString &path)
{
    try {
        QByteArray head;
        FileReader file(path, kMaxBoxFileBytes);
        file.append(head, kHeaderBytes);
        QBuffer buffer(&head);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        const QByteArray format = reader.format();
        if (format != "jpeg" && format != "png" && format != "bmp")
            return std::nullopt;
        QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            return std::nullopt;
        if (format == "jpeg" && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            size.transpose();
        return size;
    } catch (...) {
        return std::nullopt;
    }
}

enum class Folder { Missing, Usable, Unusable };

// A cache folder may be used when it is a folder of ours that nobody else may open.
Folder inspect(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? Folder::Missing : Folder::Unusable;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return Folder::Unusable;
    return Folder::Usable;
}

// Where one file's entries are: its URI and entry name, and the cache's folders.
struct Place
{
    QByteArray uri;
    QString name;
    QByteArray root;
};

} // namespace

struct ThumbCache::Private
{
    KeptThumbs memory {kMemoryBytes};

    std::mutex diskMutex;
    bool resolved = false;
    QByteArray base; // $XDG_CACHE_HOME or ~/.cache
    QByteArray root; // base/thumbnails; empty: no disk cache
    QByteArray realRoot; // the same with its links resolved, once it exists
    std::map<QByteArray, Folder> folders; // what each folder under root was found to be
    bool writable = true;

    std::atomic<int> memoryHits {0}, diskHits {0}, failHits {0}, decodes {0}, written {0},
        failWritten {0};

    void resolve();
    std::optional<Place> placeOf(const QString &path);
    bool usable(const QByteArray &folder);
    bool makeUsable(const QByteArray &folder);
    std::optional<int> writableSide(const Place &place, QSize fit);
    bool writeEntry(const QByteArray &folder, const QString &name, const QByteArray &bytes);

    std::optional<Picture> readThumbnail(const Place &place, const QString &path,
                                         const FileIdentity &id, QSize fit);
    bool readFailure(const Place &place, const FileIdentity &id);
    void writeThumbnail(const Place &place, const FileIdentity &id, const Picture &picture,
                        QSize fit);
    void writeFailure(const Place &place, const FileIdentity &id);
};

namespace {

bool switchedOff()
{
    const QByteArray value = qgetenv(ThumbCache::kSwitchVariable).trimmed().toLower();
    return value == "off" || value == "0" || value == "no" || value == "false";
}

} // namespace

void ThumbCache::Private::resolve()
{
    if (resolved)
        return;
    resolved = true;
    base.clear();
    root.clear();
    realRoot.clear();
    folders.clear();
    writable = true;
    if (switchedOff())
        return;
    base = xdgBaseFolder(XdgBase::Cache);
    if (base.isEmpty())
        return;
    const QByteArray candidate = base + "/thumbnails";
    const Folder state = inspect(candidate);
    if (state == Folder::Unusable)
        return;
    root = candidate;
    folders[root] = state;
    if (state == Folder::Usable)
        realRoot = realPath(root);
}

bool ThumbCache::Private::usable(const QByteArray &folder)
{
    auto it = folders.find(folder);
    if (it == folders.end())
        it = folders.emplace(folder, inspect(folder)).first;
    return it->second == Folder::Usable;
}

// Creates folder (and the folders above it up to the cache's base) as the standard asks, 0700,
// and tells whether it may now be used.
bool ThumbCache::Private::makeUsable(const QByteArray &folder)
{
    if (usable(folder))
        return true;
    if (folders[folder] != Folder::Missing)
        return false;
    if (folder == root) {
        // The base itself, as XDG asks of a missing one: 0700 for each folder made.
        QByteArray made;
        for (const QByteArray &part : base.split('/')) {
            if (part.isEmpty())
                continue;
            made += '/' + part;
            if (::mkdir(made.constData(), 0700) == 0)
                ::chmod(made.constData(), 0700);
        }
    } else if (folders[root] != Folder::Usable && !makeUsable(root)) {
        return false;
    }
    if (::mkdir(folder.constData(), 0700) == 0)
        ::chmod(folder.constData(), 0700); // whatever the umask
    folders[folder] = inspect(folder);
    if (folder == root && folders[folder] == Folder::Usable)
        realRoot = realPath(root);
    return folders[folder] == Folder::Usable;
}

std::optional<Place> ThumbCache::Private::placeOf(const QString &path)
{
    QByteArray rootNow, realRootNow;
    {
        std::lock_guard lock(diskMutex);
        resolve();
        if (root.isEmpty())
            return std::nullopt;
        rootNow = root;
        realRootNow = realRoot;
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
    Place place;
    place.uri = fileUri(fromNative(absolute));
    place.name = ThumbCache::entryName(place.uri);
    place.root = rootNow;
    return place;
}

std::optional<Picture> ThumbCache::Private::readThumbnail(const Place &place, const QString &path,
                                                          const FileIdentity &id, QSize fit)
{
    const int need = qMax(fit.width(), fit.height());
    std::optional<std::optional<QSize>> probed; // the header is read at most once
    for (const auto &[folderName, side] :
         {std::pair {"/normal", kNormalSide}, std::pair {"/large", kLargeSide}}) {
        if (need > side)
            continue;
        const QByteArray folder = place.root + folderName;
        {
            std::lock_guard lock(diskMutex);
            if (!usable(place.root) || !usable(folder))
                continue;
        }
        const std::optional<QImage> entry = readEntry(folder + '/' + place.name.toLatin1(), side);
        if (!entry || !thumbEntryDescribes(*entry, place.uri, id))
            continue;
        std::optional<QSize> natural = thumbEntryPictureSize(*entry);
        if (!natural || !fitsNatural(entry->size(), *natural)) {
            if (!probed)
                probed = headerSize(path);
            natural = *probed;
            if (!natural || !fitsNatural(entry->size(), *natural))
                continue;
        }
        // A picture the box holds unscaled is small: decoding it gives its own pixels.
        if (natural->width() <= fit.width() && natural->height() <= fit.height())
            return std::nullopt;
        const QSize drawn = ThumbCache::drawnSize(*natural, fit);
        if (qMax(entry->width(), entry->height()) < qMax(drawn.width(), drawn.height()))
            continue;
        return Picture(entry->size() == drawn ? *entry : smoothlyScaled(*entry, drawn), *natural);
    }
    return std::nullopt;
}

bool ThumbCache::Private::readFailure(const Place &place, const FileIdentity &id)
{
    const QByteArray folder = place.root + "/fail/" + ThumbCache::failFolderName().toLatin1();
    {
        std::lock_guard lock(diskMutex);
        if (!usable(place.root) || !usable(place.root + "/fail") || !usable(folder))
            return false;
    }
    const std::optional<QImage> entry = readEntry(folder + '/' + place.name.toLatin1(), kLargeSide);
    return entry && thumbEntryDescribes(*entry, place.uri, id);
}

// Writes bytes as folder/name, mode 0600, never visible half-written; not flushed to the disk,
// since a lost entry is made again. A folder that cannot be written or is full now will not be
// better for the next file: no more tries until the next reset, so a load never pays for them.
// Something in the way of the name is not the folder's fault.
bool ThumbCache::Private::writeEntry(const QByteArray &folder, const QString &name,
                                     const QByteArray &bytes)
{
    const AtomicWriteResult r = tryWriteFileAtomically(fromNative(folder + '/' + name.toLatin1()),
                                                       bytes, {.mode = 0600, .sync = false});
    if (r.err != 0 && r.step != AtomicWriteStep::Name) {
        std::lock_guard lock(diskMutex);
        writable = false;
    }
    return r.err == 0;
}

// The side of the thumbnail a decode for this box would be written at (normal, or large on a
// screen whose box is larger than 128 pixels), when it may be written.
std::optional<int> ThumbCache::Private::writableSide(const Place &place, QSize fit)
{
    const bool large = qMax(fit.width(), fit.height()) > kNormalSide;
    const QByteArray folder = place.root + (large ? "/large" : "/normal");
    std::lock_guard lock(diskMutex);
    if (!writable)
        return std::nullopt;
    for (const QByteArray &f : {place.root, folder}) {
        auto it = folders.find(f);
        if (it == folders.end())
            it = folders.emplace(f, inspect(f)).first;
        if (it->second == Folder::Unusable)
            return std::nullopt;
    }
    return large ? kLargeSide : kNormalSide;
}

void ThumbCache::Private::writeThumbnail(const Place &place, const FileIdentity &id,
                                         const Picture &picture, QSize fit)
{
    const bool large = qMax(fit.width(), fit.height()) > kNormalSide;
    const int side = large ? kLargeSide : kNormalSide;
    const QImage &pixels = picture.image();
    const int longSide = qMax(pixels.width(), pixels.height());
    // From the pixels the decode has, never a second decode: too few of them, no thumbnail.
    if (longSide < side)
        return;
    const QByteArray folder = place.root + (large ? "/large" : "/normal");
    {
        std::lock_guard lock(diskMutex);
        if (!writable || !makeUsable(folder))
            return;
    }
    const QSize size = pixels.width() >= pixels.height()
        ? QSize(side, qMax(1, R(double(pixels.height()) * side / pixels.width())))
        : QSize(qMax(1, R(double(pixels.width()) * side / pixels.height())), side);
    const QImage thumb = pixels.size() == size ? pixels : smoothlyScaled(pixels, size);
    const QByteArray bytes =
        encodeThumbEntry(thumb, thumbEntryFields(place.uri, id, picture.size()));
    if (bytes.isEmpty())
        return;
    if (writeEntry(folder, place.name, bytes))
        ++written;
}

void ThumbCache::Private::writeFailure(const Place &place, const FileIdentity &id)
{
    const QByteArray fail = place.root + "/fail";
    const QByteArray folder = fail + '/' + ThumbCache::failFolderName().toLatin1();
    {
        std::lock_guard lock(diskMutex);
        if (!writable || !makeUsable(fail) || !makeUsable(folder))
            return;
    }
    QImage dot(1, 1, QImage::Format_ARGB32);
    dot.fill(Qt::transparent);
    const QByteArray bytes = encodeThumbEntry(dot, thumbEntryFields(place.uri, id));
    if (bytes.isEmpty())
        return;
    if (writeEntry(folder, place.name, bytes))
        ++failWritten;
}

// ---- ThumbCache

ThumbCache::ThumbCache()
    : d(std::make_unique<Private>())
{ }

ThumbCache::~ThumbCache() = default;

ThumbCache &ThumbCache::instance()
{
    // Never destroyed: a worker still finishing a decode while the program exits may use it
    // after static objects made later than the worker pool are gone.
    static ThumbCache *const cache = new ThumbCache;
    return *cache;
}

Picture ThumbCache::loadForBox(const QString &path, QSize fit)
{
    return loadForBox(path, fit, FileIdentity::of(path));
}

Picture ThumbCache::loadForBox(const QString &path, QSize fit, const FileIdentity &identity)
{
    if (!identity.valid) {
        // Nothing to know it by: the decode says what is wrong.
        ++d->decodes;
        return LoadPictureForBox(path, fit);
    }
    const KeptThumbs::Key key {identity, fit.width(), fit.height()};
    if (const std::optional<KeptThumbs::Kept> kept = d->memory.lookup(key)) {
        ++d->memoryHits;
        if (kept->picture.isNull())
            throw PlatformError(kept->error);
        return kept->picture;
    }

    const std::optional<Place> place = d->placeOf(path);
    if (place) {
        if (std::optional<Picture> cached = d->readThumbnail(*place, path, identity, fit)) {
            ++d->diskHits;
            d->memory.keep(key, {*cached, QString()});
            return *std::move(cached);
        }
        if (d->readFailure(*place, identity)) {
            ++d->failHits;
            const QString error = displayText(path)
                + QStringLiteral(": could not be decoded before, and has not changed since");
            d->memory.keep(key, {Picture(), error});
            throw PlatformError(error);
        }
    }

    ++d->decodes;
    // The 128-pixel decode. When a thumbnail will be written (128 pixels a side for `normal`;
    // 256 for `large`, on a screen whose box is larger than 128), the decode is asked for its
    // pixels, reducing as far as it would for the box (a photograph is reduced by 8 either way;
    // any other picture is halved as often and smoothly scaled from the same size), so it
    // costs nothing more, and the thumbnail is written from them, never from a second decode.
    // The window's drawing then comes from the same pixels now, after a re-list and in the next
    // process. A JPEG that would need a finer decode for them is decoded for the box alone, and
    // gets no thumbnail.
    const std::optional<int> side = place ? d->writableSide(*place, fit) : std::nullopt;
    Picture picture;
    try {
        picture = side ? LoadPictureForBox(path, fit.expandedTo(QSize(*side, *side)), fit)
                       : LoadPictureForBox(path, fit);
    } catch (const PlatformError &e) {
        // What the file holds cannot be decoded: not tried again while it stays so. A failure
        // of the system (no memory, no permission, an error reading) may pass, and is not
        // remembered.
        if (e.code() == 0) {
            d->memory.keep(key, {Picture(), QString::fromUtf8(e.what())});
            if (place)
                d->writeFailure(*place, identity);
        }
        throw;
    }
    if (picture.isNull())
        return picture;
    const Picture kept = keptPicture(picture, fit);
    d->memory.keep(key, {kept, QString()});
    if (!side)
        return picture; // drawn from what the decode gave, as without a disk cache always
    d->writeThumbnail(*place, identity, picture, fit);
    return kept;
}

QString ThumbCache::folder()
{
    std::lock_guard lock(d->diskMutex);
    d->resolve();
    return fromNative(d->root);
}

ThumbCache::Counts ThumbCache::counts() const
{
    Counts c;
    c.memoryHits = d->memoryHits;
    c.diskHits = d->diskHits;
    c.failHits = d->failHits;
    c.decodes = d->decodes;
    c.written = d->written;
    c.failWritten = d->failWritten;
    return c;
}

int ThumbCache::keptCount() const
{
    return d->memory.count();
}

qint64 ThumbCache::keptBytes() const
{
    return d->memory.bytes();
}

void ThumbCache::reset()
{
    d->memory.clear();
    {
        std::lock_guard lock(d->diskMutex);
        d->resolved = false;
    }
    for (std::atomic<int> *c :
         {&d->memoryHits, &d->diskHits, &d->failHits, &d->decodes, &d->written, &d->failWritten})
        *c = 0;
}

QString ThumbCache::entryName(const QByteArray &uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex())
        + QStringLiteral(".png");
}

QString ThumbCache::failFolderName()
{
    return QStringLiteral("tavrin-pictor-view-%1.%2.%3")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionRevision);
}

QSize ThumbCache::drawnSize(QSize natural, QSize fit)
{
    if (natural.isEmpty())
        return natural;
    // The drawing's own rule, on its drawing area in logical pixels.
    const int box = kDrawingSide;
    const QSize drawn = fittedSize(natural, QSize(box, box));
    const int dw = drawn.width();
    const int dh = drawn.height();
    const double scale = double(qMax(fit.width(), fit.height())) / box;
    if (scale == 1.0)
        return QSize(dw, dh);
    return (QSizeF(dw, dh) * scale).toSize();
}

} // namespace tavrin
