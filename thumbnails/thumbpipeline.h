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
// Threads: constructed, used and destroyed on one thread (the user-interface thread). Workers
// touch only the shared result store, never a widget; only Picture (a QImage) crosses. Every
// worker takes the next entry not yet started as soon as it is free, so no worker waits while
// a slow entry holds up the one the window asks for, up to the `ahead` window.
// Memory: at most `ahead` results wait at any time, so memory stays bounded by that window
// whatever the folder's size. Each load has its own store, so when a load is abandoned (the
// object destroyed) the results that workers still deliver land in a store nobody reads and
// are freed with it; work not yet started is skipped.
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
    // draw: what to make of each picture beside decoding it (nothing when empty).
    ThumbPipeline(QStringList paths, QSize fit, int ahead = defaultAhead(), Draw draw = {});
    ~ThumbPipeline();
    ThumbPipeline(const ThumbPipeline &) = delete;
    ThumbPipeline &operator=(const ThumbPipeline &) = delete;

    int count() const { return m_count; }
    // How many decoded pictures wait to be taken (never more than `ahead`), and how many
    // entries have been handed to the workers so far.
    int readyCount() const;
    int submitted() const { return m_submitted; }

    // The picture of entry i. While it is not ready, waits in short slices and calls idle()
    // between them, so the caller's event loop keeps running; an exception from idle() passes
    // out of take() with nothing left locked. Entries are taken in increasing order; taking an
    // entry releases every earlier one.
    Result take(int i, const std::function<void()> &idle);

    // Eight results a worker: enough that every worker stays busy while one slow file at the
    // head of the line keeps the window waiting. A waiting result is small (a reduced picture
    // and its thumbnail); what a decode holds while it runs is bounded by the worker count.
    static int defaultAhead();
    static int workerCount();

private:
    struct Store;

    // Starts as many workers as there is work for within the window.
    void feed();

    int m_count;
    int m_submitted = 0; // entries [0, m_submitted) have been taken up by the workers
    std::shared_ptr<Store> m_store;
};

} // namespace tavrin
