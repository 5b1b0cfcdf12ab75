#pragma once

#include "picture/picture.h"
#include "platform/fs.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tavrin {

// The thumbnails a folder load has made before, so that a later load of an unchanged file does
// not decode it again. Two levels:
//
// - In the process: every box-fit picture made is kept, reduced to the pixels the window draws
//   (66 x 66 at most, at the screen's scale), keyed by the file's identity and the box, for the
//   life of the program; at most kMemoryBytes together, the least recently used going first.
//   A file that could not be decoded is remembered too, so it is not tried again unchanged.
// - On disk, shared with the desktop's other programs: the thumbnail cache of the freedesktop.org
//   Thumbnail Managing Standard ($XDG_CACHE_HOME/thumbnails). Before a file is decoded its `normal`
//   (128 px) or `large` (256 px) thumbnail is looked for, whoever made it; when none is found, the
//   decode gives the pixels of one as well (loadForBox says when and why) and the thumbnail is
//   written from them, behind the load (finishWrites), with the pixels kept for the box beside
//   them, which a next visit with the same box takes from the entry's head as they are (no scaling;
//   other programs pass them over). A file that cannot be decoded gets an entry under
//   `fail/tavrin-pictor-view-<version>/`. Nothing there is trusted: an entry that is not a
//   well-formed small PNG with the right fields, or a folder another user owns or others may open,
//   is passed over and the picture decoded as usual; a folder that cannot be written means no
//   writing, silently. TAVRIN_THUMBNAIL_CACHE=off in the environment leaves the disk alone.
//
// Threads: loadForBox runs on the browser's workers, any number at once; everything here is
// safe to call from any thread.
class ThumbCache
{
public:
    static ThumbCache &instance();
    ~ThumbCache();
    ThumbCache(const ThumbCache &) = delete;
    ThumbCache &operator=(const ThumbCache &) = delete;

    // The picture of path for a box of fit pixels (the box of 66 x 66 at the screen's scale),
    // as LoadPictureForBox gives it: the natural size in size(), at least the pixels the
    // window draws. From the kept thumbnails or the disk cache when they hold the file as it is
    // now, else decoded and kept. Throws PlatformError as LoadPictureForBox does.
    Picture loadForBox(const QString &path, QSize fit);
    // The same for the file as identity says it was when looked at just before (one stat a
    // thumbnail, shared with the caller's own record of the file).
    Picture loadForBox(const QString &path, QSize fit, const FileIdentity &identity);

    // The thumbnails folder in use, $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails when the
    // variable is unset, empty or relative); empty when the disk cache is off or not usable.
    QString folder();

    // What the loads since the last reset() did, per file.
    struct Counts
    {
        int memoryHits = 0; // from the kept thumbnails (failures included)
        int diskHits = 0; // from a thumbnail in the disk cache
        int boxHits = 0; // of those, from the pixels for the box stored with it (no scaling)
        int failHits = 0; // a failure entry in the disk cache said it cannot be decoded
        int decodes = 0; // decoded
        int written = 0; // thumbnails written to the disk cache (so far: see finishWrites)
        int failWritten = 0; // failure entries written (so far)
    };
    Counts counts() const;
    // How many thumbnails are kept, and the bytes they take (their pixels and a little each).
    int keptCount() const;
    qint64 keptBytes() const;

    // Entries are written behind the loads, on a thread at nice 19 (thumbwriter.h):
    // at most kWriteBehindBytes of pixels wait together, and a decode that would pass the bound
    // writes its entry itself, as it would without the writer. finishWrites() has every entry
    // handed over so far written when it returns (this thread writes those still waiting
    // itself); past the time given, those not begun are dropped, which only leaves them
    // unwritten, and it says false. A program that ends otherwise drops them.
    bool finishWrites(std::chrono::steady_clock::duration within = std::chrono::hours(24));
    // Entries handed over and not yet written.
    int waitingWrites() const;
    // Another bound; 0 writes every entry on the decode's own thread.
    void setWriteBehindBytes(qint64 bytes);
    // About 1300 entries of 128 x 96, as much as the kept thumbnails: a folder of a thousand
    // photographs whole, when the writer got no core at all during its load.
    static constexpr qint64 kWriteBehindBytes = qint64(64) << 20;
    // How long the program's end waits for them: the bound's worth takes about a tenth of a
    // second; this is for a slow disk.
    static constexpr std::chrono::seconds kEndWritesWithin {2};

    // Forgets the kept thumbnails, the counts and the folder found: the next load looks at the
    // environment and the disk again. The writes handed over are finished first.
    void reset();

    // The bound of the kept thumbnails' pixels: about 3800 thumbnails at scale 1.
    static constexpr qint64 kMemoryBytes = qint64(64) << 20;
    // The disk cache is left alone when this variable says off, 0, no or false.
    static constexpr const char *kSwitchVariable = "TAVRIN_THUMBNAIL_CACHE";

    // The standard's name of a file's entry: the MD5 of its URI (platform/fileuri.h) in hex,
    // ".png".
    static QString entryName(const QByteArray &uri);
    // The folder under fail/ that this program's failure entries go into.
    static QString failFolderName();
    // The pixels the window draws a picture of natural size with, for a box of fit pixels
    // (kDrawingSide logical pixels at the scale fit / kDrawingSide): in logical pixels the
    // natural size when it fits, else its larger side scaled to the box in single precision and
    // each side rounded ties to even, never below 1; then times the scale, rounded.
    static QSize drawnSize(QSize natural, QSize fit);
    static constexpr int kDrawingSide = 66;

private:
    ThumbCache();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavrin
