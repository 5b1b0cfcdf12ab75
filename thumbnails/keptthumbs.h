#pragma once

#include "picture/picture.h"
#include "platform/fs.h"

#include <QCache>
#include <QString>

#include <mutex>
#include <optional>

namespace tavrin {

// The thumbnails kept in the process: each picture made for a box, under the file's identity
// (its version: the change time counts) and the box, with the least recently used going first
// once their pixels pass the bound. A file that could not be decoded is kept as its error.
// Safe to call from any thread.
class KeptThumbs
{
public:
    struct Key
    {
        FileIdentity id;
        int width = 0;
        int height = 0;
        friend bool operator==(const Key &a, const Key &b)
        {
            return a.id.sameVersion(b.id) && a.width == b.width && a.height == b.height;
        }
    };
    struct Kept
    {
        Picture picture; // null for a file that could not be decoded
        QString error;
    };

    explicit KeptThumbs(qint64 maxBytes);

    std::optional<Kept> lookup(const Key &key) const;
    void keep(const Key &key, Kept kept);
    void clear();
    // How many are kept, and the bytes they take (their pixels and a little each).
    int count() const;
    qint64 bytes() const;

private:
    mutable std::mutex m_mutex;
    mutable QCache<Key, Kept> m_cache; // looking up moves an entry to the front
};

size_t qHash(const KeptThumbs::Key &k, size_t seed = 0);

} // namespace tavrin
