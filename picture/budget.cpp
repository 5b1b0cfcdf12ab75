// The memory budget that decodes on worker threads share, so that a folder of huge pictures
// decoded on every core at once holds at most about kConcurrentDecodeBytes (plus one decode's
// worth on the user-interface thread), whatever the number of cores.

#include "decode.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tavrin::decode {

namespace {

struct Budget
{
    std::mutex mutex;
    std::condition_variable freed;
    qint64 held = 0;
    quint64 nextTicket = 1;
    std::multiset<quint64> live; // tickets of the outermost holds that hold something now
};

Budget &budget()
{
    // Never destroyed: decodes that still run on worker threads while the program's statics
    // are torn down (a thread pool waiting for them in its destructor) must find it intact.
    static Budget *const b = new Budget;
    return *b;
}

thread_local BudgetHold *t_innermost = nullptr;

bool onUserInterfaceThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

BudgetHold::BudgetHold(qint64 bytes, bool mayWait)
    : m_bytes(std::max<qint64>(0, bytes))
    , m_ticket(0)
    , m_outer(t_innermost)
    , m_mayWait(m_outer ? m_outer->m_mayWait : mayWait && !onUserInterfaceThread())
{
    Budget &b = budget();
    std::unique_lock lock(b.mutex);
    const bool nested = m_outer != nullptr;
    m_ticket = nested ? m_outer->m_ticket : b.nextTicket++;
    if (m_mayWait) {
        // A nested hold already holds its outer one's bytes; the oldest of all goes on, so
        // two decodes waiting for each other's bytes cannot both wait.
        b.freed.wait(lock, [&] {
            return b.held == 0 || b.held + m_bytes <= kConcurrentDecodeBytes
                || (nested && !b.live.empty() && *b.live.begin() == m_ticket);
        });
    }
    b.held += m_bytes;
    if (!nested)
        b.live.insert(m_ticket);
    t_innermost = this;
}

BudgetHold::~BudgetHold()
{
    Budget &b = budget();
    {
        std::lock_guard lock(b.mutex);
        b.held -= m_bytes;
        if (!m_outer)
            b.live.erase(b.live.find(m_ticket));
    }
    t_innermost = m_outer;
    b.freed.notify_all();
}

qint64 BudgetHold::heldBytes()
{
    Budget &b = budget();
    std::lock_guard lock(b.mutex);
    return b.held;
}

} // namespace tavrin::decode
