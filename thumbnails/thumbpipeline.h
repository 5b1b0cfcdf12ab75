#pragma once

#include "picture/picture.h"
#include "platform/fs.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tavrin {

// Decodes the pictures of one folder load ahead of the user-interface thread, on worker
// threads, reduced to what a thumbnail box needs, and draws each one's thumbnail there too
// when given a drawing (a pure function of the picture). The browser still takes the results
// one by one in list order and does everything visible itself; this only makes each one ready
// before it is asked for.
//
// Threads: used from one thread at a time (the user-interface thread; it may be made on another
// and handed over, as long as the hand-over orders the two). Workers touch only the shared
// result store, never a widget; only Picture (a QImage) crosses. Every worker takes the next
// entry not yet started as soon as it is free, so no worker waits while a slow entry holds up
// the one the window asks for, up to the `ahead` window.
// Wakes: a worker that reaches the window's end stops, and idle workers are set going again
// only once a batch of entries is waiting beyond it (a quarter of the window), or the list's
// last entries are all inside it, or the entry asked for has not been started. Where the
// workers are quicker than the window (thumbnails from the cache), a load then costs a handful
// of wakes rather than one a file, each of which took the window thread's core.
// Memory: at most `ahead` results wait at any time, so memory stays bounded by that window
// whatever the folder's size; what running decodes hold is bounded by the worker count. Each
// load has its own store, so when a load is abandoned (the object destroyed) the results that
// workers still deliver land in a store nobody reads and are freed with it; work not yet
// started is skipped.
class ThumbPipeline
{
public:
    struct Result
    {
        // Null when the file could not be decoded; with a drawing, let go on the worker once
        // the drawing is made, so the results waiting hold only what the window shows.
        Picture picture;
        QString error; // why, when the file could not be decoded or drawn
        // With a drawing: its result for the picture, or for a null picture when the file could
        // not be decoded; null when the drawing itself failed.
        Picture thumb;
        bool decoded = false; // the file gave a picture
        FileIdentity identity; // the file as it was when its decode began
    };
    // Runs on the workers: no widget, no shared state. An exception leaves thumb null.
    using Draw = std::function<Picture(const Picture &picture)>;

    // paths: the full names in list order. fit: the box the pictures will be drawn into.
    // draw: what to make of each picture beside decoding it (nothing when empty). workers: at
    // most this many work for the load at once (fewer where the machine has fewer); with none,
    // take() decodes on the caller's thread.
    ThumbPipeline(QStringList paths, QSize fit, int ahead = defaultAhead(), Draw draw = {},
                  int workers = workerCount());
    ~ThumbPipeline();
    ThumbPipeline(const ThumbPipeline &) = delete;
    ThumbPipeline &operator=(const ThumbPipeline &) = delete;

    int count() const { return m_count; }
    const QStringList &paths() const;
    QSize fit() const;
    int ahead() const;
    // How many entries wait beyond the window's end before idle workers are set going again.
    int batch() const;
    // How many decoded pictures wait to be taken (never more than `ahead`), how many entries
    // have been handed to the workers so far (the window's end), how many workers are working
    // for the load now, and how many times a worker has been set going for it.
    int readyCount() const;
    int submitted() const { return m_submitted; }
    int busyWorkers() const;
    int starts() const;

    // Sets the workers going on the first entries before any is asked for (take() does so
    // otherwise).
    void start();
    // Lets at most this many workers work for the load from now on (more are set going at
    // once when there is work for them).
    void setWorkers(int workers);

    // The picture of entry i. While it is not ready, waits in short slices and calls idle()
    // between them, so the caller's event loop keeps running; an exception from idle() passes
    // out of take() with nothing left locked. Entries are taken in increasing order; taking an
    // entry releases every earlier one.
    Result take(int i, const std::function<void()> &idle);

    // Eight results a worker: enough that every worker stays busy while one slow file at the
    // head of the line keeps the window waiting. A waiting result is small (a reduced picture
    // and its thumbnail); what a decode holds while it runs is bounded by the worker count.
    static int defaultAhead();
    // The window for results that hold only a drawing of drawn pixels (32-bit): as many as fit
    // in kWaitingBytes (about 880 drawings of 68 x 68, 220 at a scale of 2), never fewer than
    // defaultAhead(). A folder seen before is then mostly read before the window asks for it.
    static int aheadForDrawings(QSize drawn);
    static constexpr qint64 kWaitingBytes = qint64(16) << 20;
    static int batchFor(int ahead) { return ahead >= 4 ? ahead / 4 : 1; }
    static int workerCount();

private:
    struct Store;

    // Starts as many workers as there is work for within the window, when it is due: a batch
    // waiting, the list's end inside the window, or entry wanted not yet started.
    void feed(int wanted);

    int m_count;
    int m_submitted = 0; // entries [0, m_submitted) have been taken up by the workers
    std::shared_ptr<Store> m_store;
};

} // namespace tavrin
