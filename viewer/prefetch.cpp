#include "prefetch.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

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

// decodeFirst's result, until it is taken or dropped.
struct First
{
    std::mutex lock;
    std::future<Prefetch::Result> result;
};

First &first()
{
    static First f;
    return f;
}

} // namespace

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
    auto work = [which = std::move(which)] {
        const QString path = which();
        return path.isEmpty() ? Result() : decode(path);
    };
    First &f = first();
    const std::lock_guard<std::mutex> hold(f.lock);
    // Deferred when no thread can be made (a tight limit on threads or memory): the work is
    // then done where the result is asked for, which is where the viewer would decode anyway.
    f.result = std::async(std::launch::async | std::launch::deferred, std::move(work));
}

Picture Prefetch::takeFirst(const QString &path)
{
    std::future<Result> pending;
    {
        First &f = first();
        const std::lock_guard<std::mutex> hold(f.lock);
        pending = std::move(f.result);
    }
    if (!pending.valid() || path.isEmpty())
        return Picture();
    const Result r = pending.get();
    if (!r.ok || r.path != path || FileIdentity::of(path) != r.stamp) {
        releaseElsewhere(r.picture);
        return Picture();
    }
    return r.picture;
}

bool Prefetch::firstIsFinished()
{
    First &f = first();
    const std::lock_guard<std::mutex> hold(f.lock);
    return !f.result.valid()
        || f.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void Prefetch::dropFirst()
{
    auto pending = std::make_shared<std::future<Result>>();
    {
        First &f = first();
        const std::lock_guard<std::mutex> hold(f.lock);
        *pending = std::move(f.result);
    }
    if (!pending->valid())
        return;
    // One that never ran (no thread) is left undone. One still decoding would hold up the
    // caller until it ends: it ends on a worker instead, whose pool the application waits for.
    if (pending->wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
        return;
    QThreadPool::globalInstance()->start([pending] { *pending = std::future<Result>(); });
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
    QThreadPool::globalInstance()->start(
        [held = std::move(picture)]() mutable { held = Picture(); });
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
