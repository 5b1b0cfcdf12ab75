#include "thumbnails/thumbpipeline.h"

#include "thumbnails/thumbcache.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace tavrin {

struct ThumbPipeline::Store
{
    Store(QStringList p, QSize f, int a, Draw d)
        : paths(std::move(p))
        , fit(f)
        , ahead(a)
        , draw(std::move(d))
    { }

    const QStringList paths;
    const QSize fit;
    const int ahead;
    const Draw draw;

    std::mutex mutex;
    std::condition_variable ready;
    std::map<int, Result> results;
    int released = 0; // entries below this are no longer wanted
    int next = 0; // the next entry a worker takes up
    int running = 0; // workers working for this load
    int wanted = -1; // the entry the window thread waits for
    bool abandoned = false; // the load that owns this store has gone

    // The end of the window: entries from here on wait until the window moves.
    int limit() const { return std::min(int(paths.size()), released + ahead); }
};

namespace {

// The workers of every load. Its own pool rather than the global one, so that a decoder that
// itself uses the global pool can never wait behind our queued work.
QThreadPool &workers()
{
    // Destroyed at exit after waiting for the decodes still running, so that no worker outlives
    // the decoders' own static state.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(QThread::idealThreadCount());
        pool.setExpiryTimeout(30000);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// How long one wait for a result lasts before the caller's event loop gets a turn: short
// enough that painting and input never wait noticeably.
constexpr std::chrono::milliseconds kSlice(4);

} // namespace

int ThumbPipeline::workerCount()
{
    return workers().maxThreadCount();
}

int ThumbPipeline::defaultAhead()
{
    return 8 * workerCount();
}

ThumbPipeline::ThumbPipeline(QStringList paths, QSize fit, int ahead, Draw draw)
    : m_count(int(paths.size()))
    , m_store(std::make_shared<Store>(std::move(paths), fit, qMax(1, ahead), std::move(draw)))
{ }

ThumbPipeline::~ThumbPipeline()
{
    std::lock_guard lock(m_store->mutex);
    m_store->abandoned = true;
    m_store->results.clear();
}

int ThumbPipeline::readyCount() const
{
    std::lock_guard lock(m_store->mutex);
    return int(m_store->results.size());
}

namespace {

ThumbPipeline::Result makeResult(const QString &path, QSize fit, const ThumbPipeline::Draw &draw)
{
    ThumbPipeline::Result r;
    // Read before the decode: what the picture shows is this file or a later one, never an
    // earlier one that a delete could then remove unseen.
    r.identity = FileIdentity::of(path);
    auto failure = [&r](auto &&step) {
        try {
            step();
            return true;
        } catch (const std::exception &e) {
            r.error = QString::fromStdString(e.what());
        } catch (...) {
            r.error = QStringLiteral("unknown failure");
        }
        return false;
    };
    if (!failure([&] { r.picture = ThumbCache::instance().loadForBox(path, fit, r.identity); }))
        r.picture = Picture();
    if (r.picture.isNull() && r.error.isEmpty())
        r.error = QStringLiteral("no picture");
    r.decoded = !r.picture.isNull();
    if (draw) {
        QString decodeError = r.error;
        if (!failure([&] { r.thumb = draw(r.picture); }) || r.thumb.isNull()) {
            r.thumb = Picture();
            if (r.error.isEmpty() || r.error == decodeError)
                r.error = QStringLiteral("the thumbnail could not be drawn");
        }
        r.picture = Picture();
    }
    return r;
}

} // namespace

void ThumbPipeline::feed()
{
    std::shared_ptr<Store> store = m_store;
    int start = 0;
    {
        std::lock_guard lock(store->mutex);
        const int waiting = store->limit() - store->next;
        start = std::min(waiting, workerCount()) - store->running;
        if (start <= 0)
            return;
        store->running += start;
    }
    // Each worker goes on with the next entry for as long as the window has one, so a worker
    // that finishes never waits for the window thread to hand it more.
    for (int w = 0; w < start; ++w) {
        workers().start([store] {
            std::unique_lock lock(store->mutex);
            while (!store->abandoned && store->next < store->limit()) {
                const int index = store->next++;
                lock.unlock();
                Result r = makeResult(store->paths.at(index), store->fit, store->draw);
                lock.lock();
                if (!store->abandoned && index >= store->released) {
                    store->results[index] = std::move(r);
                    // Only the entry waited for wakes the window thread.
                    if (index == store->wanted)
                        store->ready.notify_all();
                }
            }
            --store->running;
        });
    }
}

ThumbPipeline::Result ThumbPipeline::take(int i, const std::function<void()> &idle)
{
    if (i < 0 || i >= m_count)
        throw PlatformError(QStringLiteral("no entry %1 in the load").arg(i));
    {
        // Entries before i will not be asked for again (a load goes forward only).
        std::lock_guard lock(m_store->mutex);
        if (m_store->released < i) {
            m_store->released = i;
            m_store->next = std::max(m_store->next, i);
            m_store->results.erase(m_store->results.begin(), m_store->results.lower_bound(i));
        }
        m_submitted = m_store->limit();
    }
    feed();
    for (;;) {
        {
            std::unique_lock lock(m_store->mutex);
            m_store->wanted = i;
            if (m_store->ready.wait_for(lock, kSlice,
                                        [&] { return m_store->results.count(i) != 0; })) {
                auto node = m_store->results.extract(i);
                m_store->released = i + 1;
                m_store->next = std::max(m_store->next, i + 1);
                m_submitted = m_store->limit();
                lock.unlock();
                feed();
                return std::move(node.mapped());
            }
        }
        idle();
    }
}

} // namespace tavrin
