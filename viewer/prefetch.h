#pragma once

#include "picture/picture.h"
#include "platform/fs.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

class RowDecode;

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
    // Waits (at most msecs) until every picture and decode let go of so far is gone; false on
    // the deadline.
    static bool waitForReleases(int msecs);

    // The picture the program was started on, decoded from the first moments of the process
    // on a thread of its own, while Qt, the browser and the folder's list start up: that decode
    // was most of the time to the viewer's first paint. which() runs on that thread and names
    // the file ("" for none: nothing is decoded). A picture whose rows come from the top down
    // (RowDecode) is handed over once the rows a viewport shows are there, the rest following;
    // any other is decoded whole. The result stands in for the viewer's own decode on the same
    // terms as a picture decoded ahead. Where no thread can be made, which() and the decode run
    // when the result is first asked for, as the viewer would decode it anyway. Called before
    // QApplication exists (no Qt object is needed until the result is taken or dropped), once,
    // after the picture services' set-up.
    static void decodeFirst(std::function<QString()> which);
    // QApplication has been made: a whole decode started by decodeFirst before it existed may
    // now use Qt's readers. Called once, right after it is made (decodeFirst called with an
    // application already there needs no call).
    static void applicationStarted();
    // The picture decoded for path by decodeFirst, waiting for it if it is still busy; null when
    // it was for another file, failed, or the file has changed since. Handed over once. With
    // rest, a picture decoded by rows is handed over once its first rowsNeeded rows are there,
    // and *rest is then the decode still writing the others (null when it has ended); without,
    // only once it is whole.
    static Picture takeFirst(const QString &path, int rowsNeeded = 0,
                             std::shared_ptr<RowDecode> *rest = nullptr);
    // Lets go of decodeFirst's result if it was not taken, without waiting for its decode (its
    // memory is then freed when it ends).
    static void dropFirst();
    // Whether decodeFirst's decode has ended, or none is waiting; false while it runs, and when
    // it was deferred.
    static bool firstIsFinished();

    struct Result
    {
        QString path; // decodeFirst's only: the file decoded, "" for none
        Picture picture;
        std::shared_ptr<RowDecode> rows; // decodeFirst's only: the decode still writing it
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
    static Result decode(const QString &path);
    static void drop(Entry &entry);

    std::vector<Entry> m_entries; // nearest first
};

} // namespace tavrin
