#include "thumbnails/thumbwriter.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace tavrin {

namespace {

// The nicest nice value: a busy machine's cores go to the decodes first. Not SCHED_IDLE, the
// lowest priority of all: a thread of that class gets a core so rarely on a busy machine that
// a lock it holds (the allocator's, the kernel's for the address space) kept the window's
// thread waiting for up to 1.5 s during a load; at nice 19 it runs often enough to let go.
void lowestPriority()
{
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
    ::pthread_setname_np(::pthread_self(), "thumb writer");
}

} // namespace

// A write that fails in any way (no memory, say) leaves no entry: it is only cache. Its bytes
// are freed before they stop counting.
void ThumbWriter::runJob(Job &job)
{
    try {
        job.write();
    } catch (...) { }
    job.write = nullptr;
}

ThumbWriter::ThumbWriter(qint64 boundBytes)
    : m_bound(boundBytes)
{ }

ThumbWriter::~ThumbWriter()
{
    close();
    if (m_thread.joinable())
        m_thread.join();
}

void ThumbWriter::close()
{
    std::unique_lock lock(m_mutex);
    m_stop = true;
    for (const Job &job : m_jobs)
        m_bytes -= job.bytes;
    m_jobs.clear();
    m_wake.notify_all();
    m_idle.wait(lock, [this] { return m_running == 0; });
}

// Made with the first write handed over, so a program that writes nothing has no thread.
void ThumbWriter::start()
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        m_noThread = true; // a tight limit on threads: the callers write, as without a writer
    }
}

bool ThumbWriter::submit(qint64 bytes, std::function<void()> write)
{
    Job job {bytes, std::move(write)};
    {
        std::unique_lock lock(m_mutex);
        if (m_stop)
            return false; // closed: nothing more is written
        if (!m_thread.joinable() && !m_noThread && m_bound > 0)
            start();
        if (!m_noThread && m_bytes + bytes <= m_bound) {
            m_jobs.push_back(std::move(job));
            m_bytes += bytes;
            lock.unlock();
            m_wake.notify_one();
            return true;
        }
    }
    runJob(job);
    return false;
}

void ThumbWriter::run()
{
    lowestPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        runJob(job);
        lock.lock();
        --m_running;
        m_bytes -= job.bytes;
        m_idle.notify_all();
    }
}

bool ThumbWriter::finish(std::chrono::steady_clock::duration within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    bool dropped = false;
    std::unique_lock lock(m_mutex);
    while (!m_jobs.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            for (const Job &job : m_jobs)
                m_bytes -= job.bytes;
            m_jobs.clear();
            dropped = true;
            break;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        runJob(job);
        lock.lock();
        m_bytes -= job.bytes;
    }
    // The writer's present job is one entry's write: it is waited for whatever the deadline,
    // so that what a caller reads next is never missing a write that was under way.
    m_idle.wait(lock, [this] { return m_running == 0; });
    return !dropped;
}

int ThumbWriter::waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_jobs.size()) + m_running;
}

qint64 ThumbWriter::waitingBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void ThumbWriter::setBound(qint64 boundBytes)
{
    std::lock_guard lock(m_mutex);
    m_bound = boundBytes;
}

qint64 ThumbWriter::bound() const
{
    std::lock_guard lock(m_mutex);
    return m_bound;
}

} // namespace tavrin
