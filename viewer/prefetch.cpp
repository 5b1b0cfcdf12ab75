#include "prefetch.h"

#include "picture/rowdecode.h"
#include "platform/error.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

namespace tavrin {

namespace {

// The workers, owned by the application so that they are waited for when the program ends.
// One more than the entries wanted, so that a decode dropped while it runs does not hold up
// the ones wanted instead.
QThreadPool *aheadPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(Prefetch::kAhead + 1);
        return p;
    }();
    return pool;
}

// Where pictures and decodes are let go of, owned by the application in the same way. Not Qt's
// global pool: a wait for a decode there takes one of its threads, and Qt's raster engine
// draws large pictures with that pool's threads, so on a single core a paint would wait for
// the decode to end.
QThreadPool *releasePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// decodeFirst's work and result, until they are taken or dropped.
struct First
{
    std::mutex lock;
    // The thread, done when the decode has ended (deferred where no thread could be made).
    std::future<void> work;
    // The picture, as soon as it can be shown: at once for a decode by rows, else at its end.
    std::shared_future<Prefetch::Result> result;
    // Whether QApplication exists. A whole decode goes through Qt's image readers, whose
    // plug-ins and their search paths QApplication sets up while it is being made: the thread
    // waits for it rather than racing it. A decode by rows is libjpeg's alone and need not wait.
    std::mutex startLock;
    std::condition_variable startChanged;
    bool started = false;
};

First &first()
{
    static First f;
    return f;
}

// Lets go of a taken or dropped decode without waiting for its thread, which may still be
// writing rows: that wait, and the freeing of an unused picture, happen on a worker of the
// release pool, which the application waits for before it ends. A decode that never ran is left
// undone.
void letGo(std::future<void> work, std::shared_future<Prefetch::Result> result)
{
    if (!work.valid() || work.wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
        return;
    auto held =
        std::make_shared<std::pair<std::future<void>, std::shared_future<Prefetch::Result>>>(
            std::move(work), std::move(result));
    releasePool()->start([held] {
        held->first.wait();
        held->second = {};
    });
}

// The first decode's thread and result, taken out under the lock: whoever takes them lets
// them go.
std::pair<std::future<void>, std::shared_future<Prefetch::Result>> takeFirstWork()
{
    First &f = first();
    const std::lock_guard<std::mutex> hold(f.lock);
    return {std::move(f.work), std::move(f.result)};
}

void waitForApplication()
{
    First &f = first();
    std::unique_lock<std::mutex> hold(f.startLock);
    f.startChanged.wait(hold, [&f] { return f.started; });
}

} // namespace

void Prefetch::applicationStarted()
{
    First &f = first();
    {
        const std::lock_guard<std::mutex> hold(f.startLock);
        f.started = true;
    }
    f.startChanged.notify_all();
}

Prefetch::Prefetch() = default;

Prefetch::~Prefetch()
{
    clear();
}

Prefetch::Entry Prefetch::launch(const QString &path)
{
    Entry e;
    e.path = path;
    e.wanted = std::make_shared<std::atomic<bool>>(true);
    e.future = QtConcurrent::run(aheadPool(), [path, wanted = e.wanted] {
        if (!wanted->load())
            return Result(); // dropped while it waited
        return decode(path);
    });
    return e;
}

Prefetch::Result Prefetch::decode(const QString &path)
{
    Result r;
    r.path = path;
    r.stamp = FileIdentity::of(path);
    if (!r.stamp.valid)
        return r;
    try {
        r.picture = LoadPicture(path);
        r.ok = true;
    } catch (...) {
        // The viewer decodes the file itself and meets the failure there.
        r.picture = Picture();
    }
    return r;
}

void Prefetch::decodeFirst(std::function<QString()> which)
{
    if (QCoreApplication::instance())
        applicationStarted();
    auto promise = std::make_shared<std::promise<Result>>();
    auto work = [which = std::move(which), promise] {
        Result r;
        bool told = false;
        try {
            r.path = which();
            if (!r.path.isEmpty())
                r.stamp = FileIdentity::of(r.path);
            if (r.stamp.valid) {
                // A picture whose rows come from the top down is shown once the rows the
                // viewer needs are there; the rest are decoded meanwhile.
                if (std::shared_ptr<RowDecode> rows = RowDecode::open(r.path)) {
                    r.rows = rows;
                    r.picture = rows->picture();
                    r.ok = true;
                    promise->set_value(r);
                    told = true;
                    rows->run();
                    return;
                }
                waitForApplication();
                r = decode(r.path);
            }
        } catch (...) {
            // Nothing to hand over: the viewer decodes the file itself and meets the failure.
            r = Result();
        }
        if (!told)
            promise->set_value(std::move(r));
    };
    First &f = first();
    const std::lock_guard<std::mutex> hold(f.lock);
    f.result = promise->get_future().share();
    // Deferred when no thread can be made (a tight limit on threads or memory): the work is
    // then done where the result is asked for, which is where the viewer would decode anyway.
    f.work = std::async(std::launch::async | std::launch::deferred, std::move(work));
}

Picture Prefetch::takeFirst(const QString &path, int rowsNeeded, std::shared_ptr<RowDecode> *rest)
{
    if (rest)
        rest->reset();
    auto [work, result] = takeFirstWork();
    if (!result.valid() || path.isEmpty()) {
        letGo(std::move(work), std::move(result));
        return Picture();
    }
    if (work.wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
        work.wait(); // no thread: the whole decode runs here, now
    const Result r = result.get();
    bool ok = r.ok && r.path == path;
    bool whole = true;
    if (ok && r.rows) {
        const int height = r.picture.height();
        const int ready = rest ? r.rows->waitForRows(std::min(rowsNeeded, height)) : height;
        // Ended short of the rows asked for, or all there: the decode's end decides.
        whole = !rest || ready >= height || ready < std::min(rowsNeeded, height);
        if (whole)
            ok = r.rows->finish();
    }
    ok = ok && FileIdentity::of(path) == r.stamp;
    Picture picture = ok ? r.picture : Picture();
    if (ok && !whole)
        *rest = r.rows;
    letGo(std::move(work), std::move(result));
    return picture;
}

bool Prefetch::firstIsFinished()
{
    First &f = first();
    const std::lock_guard<std::mutex> hold(f.lock);
    return !f.work.valid() || f.work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void Prefetch::dropFirst()
{
    auto [work, result] = takeFirstWork();
    letGo(std::move(work), std::move(result));
}

void Prefetch::drop(Entry &entry)
{
    entry.wanted->store(false);
    // A finished picture would otherwise be freed here, with the future that holds it.
    if (entry.future.isValid() && entry.future.isFinished())
        releaseElsewhere(entry.future.result().picture);
    entry.future = QFuture<Result>();
}

void Prefetch::want(const QStringList &paths)
{
    std::vector<Entry> next;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [&](const Entry &e) { return e.path == path; });
        if (found != m_entries.end()) {
            next.push_back(std::move(*found));
            m_entries.erase(found);
        } else {
            next.push_back(launch(path));
        }
    }
    for (Entry &e : m_entries)
        drop(e);
    m_entries = std::move(next);
}

void Prefetch::clear()
{
    want({});
}

QString Prefetch::path() const
{
    return m_entries.empty() ? QString() : m_entries.front().path;
}

bool Prefetch::isFinished() const
{
    return m_entries.empty() || m_entries.front().future.isFinished();
}

void Prefetch::releaseElsewhere(Picture picture)
{
    if (picture.isNull())
        return;
    releasePool()->start([held = std::move(picture)]() mutable { held = Picture(); });
}

bool Prefetch::waitForReleases(int msecs)
{
    return releasePool()->waitForDone(msecs);
}

Picture Prefetch::take(const QString &path)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry &e) { return e.path == path; });
    if (path.isEmpty() || found == m_entries.end())
        return Picture();
    const Result r = found->future.result();
    m_entries.erase(found);
    if (!r.ok || FileIdentity::of(path) != r.stamp) {
        releaseElsewhere(r.picture);
        return Picture();
    }
    return r.picture;
}

} // namespace tavrin
