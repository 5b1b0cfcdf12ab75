#pragma once

#include "platform/picture.h"

#include <QFuture>
#include <QString>

#include <atomic>
#include <memory>

namespace tavrin {

// Decodes the one list entry the viewer will most likely show next on a worker thread, so that
// the step finds its picture ready. Used from the user-interface thread only; the worker sees
// nothing but its own copy of the path. Workers run one at a time, and a decode that is
// superseded before it starts is skipped, so at most one picture besides the one shown is held.
//
// A result stands in for decoding the file only while the file is the one that was read (same
// device, inode, size and modification time) and decoded without error; in every other case
// the caller decodes anew, so failures are reported exactly as without the prefetch.
class Prefetch
{
public:
    Prefetch();
    ~Prefetch();

    // Starts decoding path, dropping whatever was pending.
    void start(const QString &path);
    void clear();
    // The picture decoded for path, waiting for the worker if it is still busy; null when path
    // was not the one ahead, the decode failed or the file has changed since it was read. The
    // result is handed over only once.
    Picture take(const QString &path);

    QString path() const { return m_path; }
    bool isFinished() const;

    struct Stamp
    {
        bool valid = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeSec = 0;
        qint64 mtimeNsec = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct Result
    {
        Picture picture;
        Stamp stamp;
        bool ok = false;
    };

private:
    QString m_path;
    QFuture<Result> m_future;
    // Bumped by every start and clear; a queued decode that sees a newer value is skipped.
    std::shared_ptr<std::atomic<quint64>> m_generation;
};

} // namespace tavrin
