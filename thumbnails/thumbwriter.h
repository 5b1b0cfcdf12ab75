#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

// Writes the disk cache's entries behind the folder load, on a thread of its own at the nicest
// nice value (19), so that on a busy machine the cores go to the decodes first and the decodes
// never wait for the file system:
// on ext4 making a file of a 47 KB entry (its inode, its pages, its name in a folder of
// thousands) took more processor time than the entry's whole making in the program.
//
// Each write is handed over whole, with the bytes of memory it holds until it has run; the
// writes waiting together hold at most the bound given, and one that would pass it runs at once
// on the caller's own thread, so memory stays bounded whatever the folder's size. A write runs
// exactly once, on one thread or the other, unless finish() drops it. Safe to call from any
// thread.
class ThumbWriter
{
public:
    explicit ThumbWriter(qint64 boundBytes);
    // Closes, and ends the thread.
    ~ThumbWriter();
    ThumbWriter(const ThumbWriter &) = delete;
    ThumbWriter &operator=(const ThumbWriter &) = delete;

    // Runs write later on the writer's thread, or now on this one when bytes more would pass
    // the bound (or no thread can be made). True when it was handed over. An exception from
    // write only means the entry is not written.
    bool submit(qint64 bytes, std::function<void()> write);

    // Every write handed over so far done before it returns: this thread runs those still
    // waiting itself (the writer's own thread may get no core for a while), then waits for the
    // one being run. Past the deadline those not begun are dropped. True when none was.
    bool finish(std::chrono::steady_clock::duration within = std::chrono::hours(24));

    // Drops what is still waiting (it is only cache), waits for the write being run, and
    // writes nothing more: a write handed over later is dropped too. For a process that is
    // ending, before the things the writes use go.
    void close();

    // Writes handed over and not yet done, and the bytes they hold.
    int waiting() const;
    qint64 waitingBytes() const;

    // The bound; a bound of 0 runs every write on its caller's thread.
    void setBound(qint64 boundBytes);
    qint64 bound() const;

private:
    struct Job
    {
        qint64 bytes = 0;
        std::function<void()> write;
    };
    void run();
    void start();
    static void runJob(Job &job);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a job came, or the end
    std::condition_variable m_idle; // the writer's thread finished a job
    std::deque<Job> m_jobs;
    qint64 m_bound = 0;
    qint64 m_bytes = 0; // of the jobs waiting and the one being run
    int m_running = 0; // jobs the writer's thread has taken and not finished (0 or 1)
    bool m_stop = false;
    bool m_noThread = false; // the thread could not be made: every write runs inline
    std::thread m_thread;
};

} // namespace tavrin
