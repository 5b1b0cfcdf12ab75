#include "thumbnails/thumbcache.h"

#include "thumbnails/keptthumbs.h"
#include "thumbnails/thumbentry.h"
#include "thumbnails/thumbfolders.h"
#include "thumbnails/thumbwriter.h"

#include "picture/drawing.h"
#include "picture/fit.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/units.h"
#include "platform/version.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>

#include <atomic>
#include <cstdlib>

namespace tavrin {

namespace {

// ---- The standard's names and fields

constexpr int kNormalSide = ThumbFolders::kNormalSide;
constexpr int kLargeSide = ThumbFolders::kLargeSide;
// How much of a picture file is read to learn its size from its header, when a thumbnail made
// by another program does not say it.
constexpr qsizetype kHeaderBytes = 256 << 10;
// What a write waiting for the writer holds beyond its pixels: the names, the fields, the job.
constexpr qint64 kJobOverheadBytes = 1024;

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

// What an entry gave: the pixels for the box, written with it by ourselves, or else the whole
// entry as an image with its text fields.
struct EntryRead
{
    std::optional<QImage> box;
    std::optional<QImage> whole;
};

// A cache entry's file, its head first: when that carries the pixels for this box and accept
// takes them, the rest is never read; else the whole entry is.
template<typename Accept>
EntryRead readEntry(const QByteArray &path, int maxSide, QSize fit, Accept accept)
{
    EntryRead read;
    // Read only when it is a small regular file of ours (never through a link, never blocking
    // on a FIFO). On a first visit no entry is there for any picture: that is the ordinary
    // case, told without an exception.
    FileReader file(path, kMaxThumbEntryBytes, {.followLinks = false, .ownOnly = true},
                    std::nothrow);
    if (!file.opened())
        return read;
    try {
        QByteArray data;
        file.append(data, qsizetype(qMin<qint64>(file.size(), kThumbEntryHeadBytes)));
        ThumbEntryHead head = parseThumbEntryHead(data, file.size(), fit, maxSide);
        if (head.need > data.size()) {
            file.append(data, head.need - data.size());
            head = parseThumbEntryHead(data, file.size(), fit, maxSide);
        }
        if (head.box && accept(*head.box)) {
            read.box = std::move(head.box);
            return read;
        }
        file.appendRest(data);
        read.whole = parseThumbEntry(data, maxSide);
    } catch (const PlatformError &) { }
    return read;
}

// A cache entry's file as an image with its text fields.
std::optional<QImage> readEntry(const QByteArray &path, int maxSide)
{
    return readEntry(path, maxSide, QSize(), [](const QImage &) { return false; }).whole;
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

} // namespace

struct ThumbCache::Private
{
    KeptThumbs memory {kMemoryBytes};
    ThumbFolders folders;

    std::atomic<int> memoryHits {0}, diskHits {0}, boxHits {0}, failHits {0}, decodes {0},
        written {0}, failWritten {0};
    // Last, so that it ends (and with it every write still using the members above) first.
    ThumbWriter writer {kWriteBehindBytes};

    std::optional<Picture> readThumbnail(const ThumbPlace &place, const QString &path,
                                         const FileIdentity &id, QSize fit);
    bool readFailure(const ThumbPlace &place, const FileIdentity &id);
    void writeThumbnail(const ThumbPlace &place, const FileIdentity &id, const Picture &picture,
                        const Picture &kept, QSize fit);
    void writeFailure(const ThumbPlace &place, const FileIdentity &id);
};

std::optional<Picture> ThumbCache::Private::readThumbnail(const ThumbPlace &place,
                                                          const QString &path,
                                                          const FileIdentity &id, QSize fit)
{
    const int need = qMax(fit.width(), fit.height());
    std::optional<std::optional<QSize>> probed; // the header is read at most once
    for (const auto &[folderName, side] :
         {std::pair {"/normal", kNormalSide}, std::pair {"/large", kLargeSide}}) {
        if (need > side)
            continue;
        const QByteArray folder = place.root + folderName;
        if (!folders.usable({place.root, folder}))
            continue;
        // Pixels for this very box, from a first visit that had the same box: as they were
        // drawn then, with nothing to scale. Else the standard's thumbnail, as below.
        std::optional<QSize> boxNatural;
        const EntryRead read =
            readEntry(folder + '/' + place.name.toLatin1(), side, fit, [&](const QImage &box) {
                if (!thumbEntryDescribes(box, place.uri, id))
                    return false;
                boxNatural = thumbEntryPictureSize(box);
                // (A picture the box holds unscaled is decoded, as below.)
                return boxNatural
                    && (boxNatural->width() > fit.width() || boxNatural->height() > fit.height())
                    && box.size() == ThumbCache::drawnSize(*boxNatural, fit);
            });
        if (read.box) {
            ++boxHits;
            return Picture(*read.box, *boxNatural);
        }
        const std::optional<QImage> &entry = read.whole;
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

bool ThumbCache::Private::readFailure(const ThumbPlace &place, const FileIdentity &id)
{
    const QByteArray folder = place.root + "/fail/" + ThumbCache::failFolderName().toLatin1();
    if (!folders.usable({place.root, place.root + "/fail", folder}))
        return false;
    const std::optional<QImage> entry = readEntry(folder + '/' + place.name.toLatin1(), kLargeSide);
    return entry && thumbEntryDescribes(*entry, place.uri, id);
}

// The entry is made and written on the writer's thread (thumbwriter.h), from the pixels the
// decode gave, which it holds meanwhile (shared, not copied); the folder is made there too.
void ThumbCache::Private::writeThumbnail(const ThumbPlace &place, const FileIdentity &id,
                                         const Picture &picture, const Picture &kept, QSize fit)
{
    const bool large = qMax(fit.width(), fit.height()) > kNormalSide;
    const int side = large ? kLargeSide : kNormalSide;
    const QImage &pixels = picture.image();
    const int longSide = qMax(pixels.width(), pixels.height());
    // From the pixels the decode has, never a second decode: too few of them, no thumbnail.
    if (longSide < side)
        return;
    QByteArray folder = place.root + (large ? "/large" : "/normal");
    const QSize size = pixels.width() >= pixels.height()
        ? QSize(side, qMax(1, R(double(pixels.height()) * side / pixels.width())))
        : QSize(qMax(1, R(double(pixels.width()) * side / pixels.height())), side);
    // With the pixels the window draws from now, for a next visit with the same box.
    ThumbBoxPixels box;
    if (kept.image().size() == ThumbCache::drawnSize(picture.size(), fit))
        box = {fit, kept.image()};
    // The box's pixels are the kept thumbnail's own, shared: counted with those.
    const qint64 bytes = pixels.sizeInBytes() + kJobOverheadBytes;
    writer.submit(bytes,
                  [this, folder = std::move(folder), name = place.name, uri = place.uri, id,
                   natural = picture.size(), pixels, size, box = std::move(box)] {
                      if (!folders.makeWritable(folder))
                          return;
                      const QImage thumb =
                          pixels.size() == size ? pixels : smoothlyScaled(pixels, size);
                      const QByteArray entry =
                          encodeThumbEntry(thumb, thumbEntryFields(uri, id, natural), box);
                      if (!entry.isEmpty() && folders.writeEntry(folder, name, entry))
                          ++written;
                  });
}

void ThumbCache::Private::writeFailure(const ThumbPlace &place, const FileIdentity &id)
{
    QByteArray fail = place.root + "/fail";
    QByteArray folder = fail + '/' + ThumbCache::failFolderName().toLatin1();
    writer.submit(kJobOverheadBytes,
                  [this, fail = std::move(fail), folder = std::move(folder), name = place.name,
                   uri = place.uri, id] {
                      if (!folders.makeWritable(fail) || !folders.makeWritable(folder))
                          return;
                      QImage dot(1, 1, QImage::Format_ARGB32);
                      dot.fill(Qt::transparent);
                      const QByteArray entry = encodeThumbEntry(dot, thumbEntryFields(uri, id));
                      if (!entry.isEmpty() && folders.writeEntry(folder, name, entry))
                          ++failWritten;
                  });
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
    static ThumbCache *const cache = [] {
        auto *made = new ThumbCache;
        // A program that ends by returning from main or by exit() without finishing the writes
        // drops those still waiting (they are only cache), and any handed over later by a
        // worker still decoding, before the statics they use go: registered after Qt's own
        // were made, this runs before their destructors.
        std::atexit([] { instance().d->writer.close(); });
        return made;
    }();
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

    const std::optional<ThumbPlace> place = d->folders.placeOf(path);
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
    const std::optional<int> side = place ? d->folders.writableSide(*place, fit) : std::nullopt;
    Picture picture;
    try {
        picture = side ? LoadPictureForBox(path, fit.expandedTo(QSize(*side, *side)), fit)
                       : LoadPictureForBox(path, fit);
    } catch (const PlatformError &e) {
        // What the file holds cannot be decoded: not tried again while it stays so. A failure
        // of the system (no memory, no permission, an error reading) may pass, and is not
        // remembered.
        if (e.contentFailure()) {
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
    d->writeThumbnail(*place, identity, picture, kept, fit);
    return kept;
}

QString ThumbCache::folder()
{
    return d->folders.folder();
}

ThumbCache::Counts ThumbCache::counts() const
{
    Counts c;
    c.memoryHits = d->memoryHits;
    c.diskHits = d->diskHits;
    c.boxHits = d->boxHits;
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

bool ThumbCache::finishWrites(std::chrono::steady_clock::duration within)
{
    return d->writer.finish(within);
}

int ThumbCache::waitingWrites() const
{
    return d->writer.waiting();
}

void ThumbCache::setWriteBehindBytes(qint64 bytes)
{
    d->writer.setBound(bytes);
}

void ThumbCache::reset()
{
    // Every write handed over lands before the folders are looked for again (a write that
    // failed late must not stop the next folder's).
    d->writer.finish();
    d->memory.clear();
    d->folders.reset();
    for (std::atomic<int> *c : {&d->memoryHits, &d->diskHits, &d->boxHits, &d->failHits,
                                &d->decodes, &d->written, &d->failWritten})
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
