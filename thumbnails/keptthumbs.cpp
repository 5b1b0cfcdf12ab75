/*
 * Keeps decoded thumbnails and decode errors in a cache bounded by bytes, one mutex guarding
 * lookups, inserts, clearing and totals.
 */
#include "thumbnails/keptthumbs.h"

namespace tavrin {

size_t qHash(const KeptThumbs::Key &k, size_t seed)
{
    return qHashMulti(seed, k.id.device, k.id.inode, k.id.size, k.id.mtimeNs, k.id.ctimeNs, k.width,
                      k.height);
}

KeptThumbs::KeptThumbs(qint64 maxBytes)
    : m_cache(qsizetype(maxBytes))
{ }

std::optional<KeptThumbs::Kept> KeptThumbs::lookup(const Key &key) const
{
    std::lock_guard lock(m_mutex);
    // The cache owns what this points to and a later insert may delete it, so the entry is copied
    // out under the lock.
    if (const Kept *kept = m_cache.object(key))
        return *kept;
    return std::nullopt;
}

void KeptThumbs::keep(const Key &key, Kept kept)
{
    // The pixels, and what the entry and its error text take besides.
    const qint64 cost = kept.picture.image().sizeInBytes() + 256 + kept.error.size() * 2;
    std::lock_guard lock(m_mutex);
    // A 40-character error without pixels costs 0 + 256 + 80 = 336; an entry costing more than the
    // whole bound is deleted at once.
    m_cache.insert(key, new Kept(std::move(kept)), qsizetype(cost));
}

void KeptThumbs::clear()
{
    std::lock_guard lock(m_mutex);
    m_cache.clear();
}

int KeptThumbs::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_cache.count());
}

qint64 KeptThumbs::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_cache.totalCost();
}

} // namespace tavrin
