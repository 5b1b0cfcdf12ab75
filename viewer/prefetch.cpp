#include "prefetch.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace tavrin {

namespace {

Prefetch::Stamp stampOf(const QString &path)
{
    Prefetch::Stamp s;
    struct stat st
    {
    };
    if (::stat(toNative(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.valid = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeSec = qint64(st.st_mtim.tv_sec);
    s.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    return s;
}

// One worker, owned by the application so that it is waited for when the program ends.
QThreadPool *aheadPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

} // namespace

Prefetch::Prefetch()
    : m_generation(std::make_shared<std::atomic<quint64>>(0))
{ }

Prefetch::~Prefetch()
{
    clear();
}

void Prefetch::start(const QString &path)
{
    const quint64 mine = ++*m_generation;
    m_path = path;
    m_future = QtConcurrent::run(aheadPool(), [path, mine, generation = m_generation] {
        Result r;
        if (generation->load() != mine)
            return r; // superseded while it waited
        r.stamp = stampOf(path);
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
}

void Prefetch::clear()
{
    ++*m_generation;
    m_path.clear();
    m_future = QFuture<Result>();
}

bool Prefetch::isFinished() const
{
    return !m_future.isValid() || m_future.isFinished();
}

Picture Prefetch::take(const QString &path)
{
    if (path.isEmpty() || path != m_path || !m_future.isValid())
        return Picture();
    const Result r = m_future.result();
    clear();
    if (!r.ok || stampOf(path) != r.stamp)
        return Picture();
    return r.picture;
}

} // namespace tavrin
