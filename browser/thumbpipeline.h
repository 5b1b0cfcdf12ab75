#pragma once

#include "platform/fs.h"
#include "platform/picture.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tavrin {

// Decodes the pictures of one folder load ahead of the user-interface thread, on worker
// threads, reduced to what a thumbnail box needs. The browser still takes the pictures one by
// one in list order and does everything visible itself; this only makes each picture ready
// before it is asked for.
//
// Threads: constructed, used and destroyed on one thread (the user-interface thread). Workers
// touch only the shared result store, never a widget; only Picture (a QImage) crosses.
// Memory: at most `ahead` decoded pictures wait at any time, so memory stays bounded by that
// window whatever the folder's size. Each load has its own store, so when a load is abandoned
// (the object destroyed) the results that workers still deliver land in a store nobody reads
// and are freed with it; work not yet started is skipped.
class ThumbPipeline
{
public:
    struct Result
    {
        Picture picture; // null when the file could not be decoded
        QString error; // why, when picture is null
        FileIdentity identity; // the file as it was when its decode began
    };

    // paths: the full names in list order. fit: the box the pictures will be drawn into.
    ThumbPipeline(QStringList paths, QSize fit, int ahead = defaultAhead());
    ~ThumbPipeline();
    ThumbPipeline(const ThumbPipeline &) = delete;
    ThumbPipeline &operator=(const ThumbPipeline &) = delete;

    int count() const { return int(m_paths.size()); }
    // How many decoded pictures wait to be taken (never more than `ahead`), and how many
    // entries have been handed to the workers so far.
    int readyCount() const;
    int submitted() const { return m_submitted; }

    // The picture of entry i. While it is not ready, waits in short slices and calls idle()
    // between them, so the caller's event loop keeps running; an exception from idle() passes
    // out of take() with nothing left locked. Entries are taken in increasing order; taking an
    // entry releases every earlier one.
    Result take(int i, const std::function<void()> &idle);

    // Twice the worker count: enough to keep every worker busy while the user-interface
    // thread consumes one result at a time.
    static int defaultAhead();
    static int workerCount();

private:
    struct Store;

    void submitUpTo(int last);

    QStringList m_paths;
    QSize m_fit;
    int m_ahead;
    int m_submitted = 0; // entries [0, m_submitted) have been handed to the workers
    std::shared_ptr<Store> m_store;
};

} // namespace tavrin
