#include "prefetch.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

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
        Result r;
        if (!wanted->load())
            return r; // dropped while it waited
        r.stamp = FileIdentity::of(path);
        if (!r.stamp.valid)
            return r;
        try {
            r.picture = LoadPicture(path);
            r.ok = true;
        } catch (...) {
            // The step decodes the file itself and meets the failure there.
            r.picture = Picture();
        }
        return r;
    });
    return e;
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
