#pragma once

#include "picture/picture.h"
#include "platform/fs.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace tavrin {

// Decodes the list entries the viewer will most likely show next on worker threads, so that a
// step finds its picture ready: the next two in the direction of travel, each on a worker of
// its own, so that quick clicks still find their picture decoded. Used from the user-interface
// thread only; a worker sees nothing but its own copy of a path. An entry no longer wanted is
// dropped: skipped if its decode has not started, its result discarded if it has, so at most
// the wanted pictures (and those whose decode was already running) are held besides the one
// shown.
//
// A result stands in for decoding the file only while the file is the one that was read (same
// device, inode, size and modification time) and decoded without error; in every other case
// the caller decodes anew, so failures are reported exactly as without the prefetch.
class Prefetch
{
public:
    // How many entries ahead are decoded.
    static constexpr int kAhead = 2;

    Prefetch();
    ~Prefetch();

    // Wants the pictures of paths (nearest first): those already decoded or underway are
    // kept, the others started, the rest dropped.
    void want(const QStringList &paths);
    void start(const QString &path) { want({path}); }
    void clear();
    // The picture decoded for path, waiting for the worker if it is still busy; null when path
    // was not wanted, the decode failed or the file has changed since it was read. The result
    // is handed over only once; the other wanted entries stay.
    Picture take(const QString &path);

    // The nearest wanted entry ("" for none), and whether its decode is done.
    QString path() const;
    bool isFinished() const;

    // Lets go of a picture on a worker thread: freeing the pixels of a large picture (some
    // 7 ms for 12 megapixels, most of it the system taking the pages back) then does not hold
    // up the step that replaces it. Other holders keep it as before.
    static void releaseElsewhere(Picture picture);

    struct Result
    {
        Picture picture;
        FileIdentity stamp; // the file as it was when its decode began
        bool ok = false;
    };

private:
    struct Entry
    {
        QString path;
        QFuture<Result> future;
        // Cleared when the entry is dropped; a decode that has not started then is skipped.
        std::shared_ptr<std::atomic<bool>> wanted;
    };
    static Entry launch(const QString &path);
    static void drop(Entry &entry);

    std::vector<Entry> m_entries; // nearest first
};

} // namespace tavrin
