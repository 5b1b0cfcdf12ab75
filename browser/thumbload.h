#pragma once

#include "thumbnails/thumbdrawing.h"
#include "thumbnails/thumbpipeline.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tavrin {

class FileList;

// What a folder load's thumbnails are made for: the box they are decoded into (device pixels)
// and how they are drawn. Two loads with equal setups make the very same thumbnails.
struct ThumbSetup
{
    QSize fit;
    ThumbLook look;

    // scale: device pixels per pixel; face and sourceBack as ThumbLook has them.
    static ThumbSetup of(qreal scale, const QColor &face, const QColor &sourceBack);
    bool operator==(const ThumbSetup &other) const;
};

// The full names of a list's entries, in its order, as a load decodes them.
QStringList listedPaths(const FileList &list);

// The decoding of a folder load's thumbnails, made one way for the browser's own load and for
// a load started ahead of it.
std::unique_ptr<ThumbPipeline> makeThumbPipeline(QStringList paths, const ThumbSetup &setup,
                                                 int workers = ThumbPipeline::workerCount());

// A folder load started before the browser exists: the program named a folder on its command
// line, so its listing and the decoding of its thumbnails can run while the window is made. The
// browser takes it over only when its own list, box and look are the very same; otherwise it
// is dropped (its workers' late results land in a store nobody reads) and the load goes as
// it would have without it. Until it is taken, one core is left to the window thread, which is
// building the window meanwhile (with a worker on every core it was shown 3 to 12 ms later). Used
// from the user-interface thread; the listing and the pipeline's making run on a thread of their
// own.
class LoadAhead
{
public:
    // list(): the folder's list as the browser will read it ("" paths: nothing to load, such as
    // a path that names a picture or nothing usable). Runs on the thread of its own. Replaces a
    // load started earlier and not taken.
    static void start(std::function<QStringList()> list, const ThumbSetup &setup);
    // The load started ahead when it was for exactly the full names of list's entries, in its
    // order, and setup; null otherwise. Either way nothing is held afterwards.
    static std::unique_ptr<ThumbPipeline> take(const FileList &list, const ThumbSetup &setup);
    // Lets go of a load started ahead and not taken (none wanted it).
    static void drop();
    // Whether one is held, waiting to be taken, and whether its listing and the pipeline's
    // making have ended.
    static bool held();
    static bool listed();
};

} // namespace tavrin
