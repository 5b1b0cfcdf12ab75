#include "thumbnails/thumbpipeline.h"

#include "thumbnails/thumbcache.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrin {

struct ThumbPipeline::Store
{
    Store(QStringList p, QSize f, int a, Draw d, int w)
        : paths(std::move(p))
        , fit(f)
        , ahead(a)
        , batch(batchFor(a))
        , workers(w)
        , draw(std::move(d))
        , done(size_t(paths.size()))
    { }

    const QStringList paths;
    const QSize fit;
    const int ahead;
    const int batch; // entries waiting beyond the window's end that set idle workers going
    int workers; // at most this many at once for this load
    const Draw draw;

    // One place per entry, made here once: a result is moved in by its worker and out by the
    // window, so nothing is allocated on one thread and freed on another for each file (the
    // window thread's frees of the workers' map nodes had it wait for their allocator's locks
    // while they ran).
    std::vector<std::optional<Result>> done;
    int waiting = 0; // results there, not yet taken

    bool has(int i) const { return done[size_t(i)].has_value(); }
    // Lets go of the results of entries [from, to).
    void release(int from, int to)
    {
        for (int k = from; k < to; ++k) {
            if (done[size_t(k)]) {
                done[size_t(k)].reset();
                --waiting;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable ready;
    int released = 0; // entries below this are no longer wanted
    int next = 0; // the next entry a worker takes up
    int running = 0; // workers working for this load
    int wanted = -1; // the entry the window thread waits for
    int starts = 0; // workers set going for this load, in all
    bool abandoned = false; // the load that owns this store has gone

    // The end of the window: entries from here on wait until the window moves.
    int limit() const { return std::min(int(paths.size()), released + ahead); }
};

namespace {

// The workers of every load: threads of their own, at most one per core, kept for a while
// once idle. Not a QThreadPool: a pool that cannot make a thread (a tight address-space or
// process limit) loses the work it was given and goes on counting the thread as busy, so a
// load would wait for ever. Here a thread that cannot be made lowers the number of workers for
// good, and work goes to the threads there are; with none at all, the caller does it itself.
class Workers
{
public:
    Workers()
        : m_max(std::max(1, QThread::idealThreadCount()))
    { }

    // Waits for the work still queued or running, so that no worker outlives the decoders'
    // own static state at exit.
    ~Workers()
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        m_gone.wait(lock, [this] { return m_threads == 0; });
    }

    int maxCount()
    {
        std::lock_guard lock(m_mutex);
        return m_max;
    }

    // Queues job for a worker; false, leaving it undone, when there is no worker to run it.
    bool start(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        if (qsizetype(m_jobs.size()) >= m_idle && m_threads < m_max) {
            try {
                std::thread([this] { run(); }).detach();
                ++m_threads;
                ++m_idle; // counted as waiting until it takes its first job
            } catch (const std::system_error &) {
                m_max = std::max(1, m_threads);
            }
        }
        if (m_threads == 0)
            return false;
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
        return true;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const bool woken = m_wake.wait_for(lock, std::chrono::seconds(30),
                                               [this] { return !m_jobs.empty() || m_stopping; });
            if (m_jobs.empty() && (m_stopping || !woken))
                break;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            --m_idle;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            ++m_idle;
        }
        --m_idle;
        --m_threads;
        m_gone.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_gone;
    std::deque<std::function<void()>> m_jobs;
    int m_max;
    int m_threads = 0;
    int m_idle = 0;
    bool m_stopping = false;
};

Workers &workers()
{
    static Workers pool;
    return pool;
}

// How long one wait for a result lasts before the caller's event loop gets a turn: short
// enough that painting and input never wait noticeably.
constexpr std::chrono::milliseconds kSlice(4);

} // namespace

int ThumbPipeline::workerCount()
{
    return workers().maxCount();
}

int ThumbPipeline::defaultAhead()
{
    return 8 * workerCount();
}

int ThumbPipeline::aheadForDrawings(QSize drawn)
{
    // A waiting result beside its pixels: the map's node, the result, the picture's header.
    constexpr qint64 kOverhead = 512;
    const qint64 bytes = qint64(qMax(1, drawn.width())) * qMax(1, drawn.height()) * 4 + kOverhead;
    return int(std::max<qint64>(defaultAhead(), kWaitingBytes / bytes));
}

ThumbPipeline::ThumbPipeline(QStringList paths, QSize fit, int ahead, Draw draw, int workers)
    : m_count(int(paths.size()))
    , m_store(std::make_shared<Store>(std::move(paths), fit, qMax(1, ahead), std::move(draw),
                                      std::clamp(workers, 0, workerCount())))
{ }

ThumbPipeline::~ThumbPipeline()
{
    std::lock_guard lock(m_store->mutex);
    m_store->abandoned = true;
    m_store->release(m_store->released, m_store->next);
}

const QStringList &ThumbPipeline::paths() const
{
    return m_store->paths;
}

QSize ThumbPipeline::fit() const
{
    return m_store->fit;
}

int ThumbPipeline::ahead() const
{
    return m_store->ahead;
}

int ThumbPipeline::batch() const
{
    return m_store->batch;
}

int ThumbPipeline::readyCount() const
{
    std::lock_guard lock(m_store->mutex);
    return m_store->waiting;
}

int ThumbPipeline::busyWorkers() const
{
    std::lock_guard lock(m_store->mutex);
    return m_store->running;
}

int ThumbPipeline::starts() const
{
    std::lock_guard lock(m_store->mutex);
    return m_store->starts;
}

void ThumbPipeline::setWorkers(int workers)
{
    {
        std::lock_guard lock(m_store->mutex);
        m_store->workers = std::clamp(workers, 0, workerCount());
    }
    feed(-1);
}

void ThumbPipeline::start()
{
    {
        std::lock_guard lock(m_store->mutex);
        m_submitted = m_store->limit();
    }
    feed(0);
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

void ThumbPipeline::feed(int wanted)
{
    std::shared_ptr<Store> store = m_store;
    int start = 0;
    {
        std::lock_guard lock(store->mutex);
        const int limit = store->limit();
        const int waiting = limit - store->next;
        // Not for every entry the window's end moves by: a wake for each took the window
        // thread's core from it once a file. The list's last entries need not make a batch, and
        // the entry the window waits for is never left unstarted.
        const bool due = waiting >= store->batch || limit == int(store->paths.size())
            || (wanted >= store->next && wanted < limit);
        if (waiting <= 0 || !due)
            return;
        start = std::min(waiting, store->workers) - store->running;
        if (start <= 0)
            return;
        store->running += start;
        store->starts += start;
    }
    // Each worker goes on with the next entry for as long as the window has one, so a worker
    // that finishes never waits for the window thread to hand it more.
    int unstarted = 0;
    for (int w = 0; w < start; ++w) {
        const bool started = workers().start([store] {
            std::unique_lock lock(store->mutex);
            while (!store->abandoned && store->next < store->limit()) {
                const int index = store->next++;
                lock.unlock();
                Result r = makeResult(store->paths.at(index), store->fit, store->draw);
                lock.lock();
                if (!store->abandoned && index >= store->released) {
                    store->done[size_t(index)].emplace(std::move(r));
                    ++store->waiting;
                    // Only the entry waited for wakes the window thread.
                    if (index == store->wanted)
                        store->ready.notify_all();
                }
            }
            --store->running;
        });
        if (!started)
            ++unstarted;
    }
    if (unstarted > 0) {
        std::lock_guard lock(store->mutex);
        store->running -= unstarted;
        store->starts -= unstarted;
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
            m_store->release(m_store->released, std::min(i, m_store->next));
            m_store->released = i;
            m_store->next = std::max(m_store->next, i);
        }
        m_submitted = m_store->limit();
    }
    feed(i);
    for (;;) {
        {
            std::unique_lock lock(m_store->mutex);
            m_store->wanted = i;
            if (!m_store->has(i) && m_store->running == 0) {
                // No worker could be made: the window's thread decodes the entry itself.
                m_store->released = i + 1;
                m_store->next = std::max(m_store->next, i + 1);
                m_submitted = m_store->limit();
                lock.unlock();
                return makeResult(m_store->paths.at(i), m_store->fit, m_store->draw);
            }
            if (m_store->ready.wait_for(lock, kSlice, [&] { return m_store->has(i); })) {
                Result r = *std::move(m_store->done[size_t(i)]);
                m_store->done[size_t(i)].reset();
                --m_store->waiting;
                m_store->released = i + 1;
                m_store->next = std::max(m_store->next, i + 1);
                m_submitted = m_store->limit();
                lock.unlock();
                feed(-1);
                return r;
            }
        }
        idle();
    }
}

} // namespace tavrin
