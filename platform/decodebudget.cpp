// The memory budget that decodes on worker threads share, so that a folder of huge pictures
// decoded on every core at once holds at most kConcurrentDecodeBytes (plus one decode's worth
// on the user-interface thread), whatever the number of cores.

#include "decode.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tavrin::decode {

namespace {

struct Budget
{
    std::mutex mutex;
    std::condition_variable freed;
    qint64 held = 0;
};

Budget &budget()
{
    static Budget b;
    return b;
}

bool onUserInterfaceThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

BudgetHold::BudgetHold(qint64 bytes)
    : m_bytes(std::max<qint64>(0, bytes))
{
    Budget &b = budget();
    std::unique_lock lock(b.mutex);
    // A decode never waits on itself: with nothing held it runs, whatever its size (each is
    // within kMaxDecodedBytes already). A worker holds nothing else while it waits, so the
    // holders it waits for always finish.
    if (!onUserInterfaceThread())
        b.freed.wait(lock,
                     [&] { return b.held == 0 || b.held + m_bytes <= kConcurrentDecodeBytes; });
    b.held += m_bytes;
}

BudgetHold::~BudgetHold()
{
    Budget &b = budget();
    {
        std::lock_guard lock(b.mutex);
        b.held -= m_bytes;
    }
    b.freed.notify_all();
}

qint64 BudgetHold::heldBytes()
{
    Budget &b = budget();
    std::lock_guard lock(b.mutex);
    return b.held;
}

} // namespace tavrin::decode
