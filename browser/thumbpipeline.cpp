#include "browser/thumbpipeline.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace tavrin {

struct ThumbPipeline::Store
{
    std::mutex mutex;
    std::condition_variable ready;
    std::map<int, Result> results;
    int released = 0; // entries below this are no longer wanted
    bool abandoned = false; // the load that owns this store has gone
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
    return 2 * workerCount();
}

ThumbPipeline::ThumbPipeline(QStringList paths, QSize fit, int ahead)
    : m_paths(std::move(paths))
    , m_fit(fit)
    , m_ahead(qMax(1, ahead))
    , m_store(std::make_shared<Store>())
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

void ThumbPipeline::submitUpTo(int last)
{
    last = qMin(last, int(m_paths.size()) - 1);
    for (; m_submitted <= last; ++m_submitted) {
        const int index = m_submitted;
        const QString path = m_paths.at(index);
        const QSize fit = m_fit;
        std::shared_ptr<Store> store = m_store;
        workers().start([store, index, path, fit] {
            {
                std::lock_guard lock(store->mutex);
                if (store->abandoned || index < store->released)
                    return;
            }
            Result r;
            // Read before the decode: what the picture shows is this file or a later one,
            // never an earlier one that a delete could then remove unseen.
            r.identity = FileIdentity::of(path);
            try {
                r.picture = LoadPictureForBox(path, fit);
            } catch (const std::exception &e) {
                r.picture = Picture();
                r.error = QString::fromStdString(e.what());
            } catch (...) {
                r.picture = Picture();
                r.error = QStringLiteral("unknown failure");
            }
            if (r.picture.isNull() && r.error.isEmpty())
                r.error = QStringLiteral("no picture");
            std::lock_guard lock(store->mutex);
            if (store->abandoned || index < store->released)
                return;
            store->results[index] = std::move(r);
            store->ready.notify_all();
        });
    }
}

ThumbPipeline::Result ThumbPipeline::take(int i, const std::function<void()> &idle)
{
    if (i < 0 || i >= m_paths.size())
        throw PlatformError(QStringLiteral("no entry %1 in the load").arg(i));
    // Entries before i will not be asked for again (a load goes forward only).
    m_submitted = qMax(m_submitted, i);
    submitUpTo(i + m_ahead - 1);
    for (;;) {
        {
            std::unique_lock lock(m_store->mutex);
            m_store->released = i;
            m_store->results.erase(m_store->results.begin(), m_store->results.lower_bound(i));
            if (m_store->ready.wait_for(lock, kSlice,
                                        [&] { return m_store->results.count(i) != 0; })) {
                auto node = m_store->results.extract(i);
                m_store->released = i + 1;
                lock.unlock();
                submitUpTo(i + m_ahead);
                return std::move(node.mapped());
            }
        }
        idle();
    }
}

} // namespace tavrin
