// A fixed-size set of hashed keys with eight candidate slots per key, erase
// marks that readers set without exclusive access, and generational
// ("epoch") eviction. It never allocates after setup and never fails an
// insert: when the displacement chain runs out, one element is dropped.
//
// Thread safety: contains() may run concurrently with other contains()
// calls (its erase marks are atomic); insert() and setup() need exclusive
// access. The owner supplies that with a reader-writer lock.
#ifndef QRV_CUCKOOCACHE_H_
#define QRV_CUCKOOCACHE_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace CuckooCache {

/** One flag per slot, packed eight to a byte, set and cleared atomically.
 *  A set flag means the slot is free. */
class bit_packed_atomic_flags
{
    std::unique_ptr<std::atomic<uint8_t>[]> mem;

public:
    /** No flags; setup() must run before use. */
    bit_packed_atomic_flags() = default;

    /** Replaces the flags with (size + 7) / 8 fresh bytes, every flag set. */
    explicit bit_packed_atomic_flags(uint32_t size)
    {
        const uint32_t bytes = (size + 7) / 8;
        mem.reset(new std::atomic<uint8_t>[bytes]);
        for (uint32_t i = 0; i < bytes; ++i) mem[i].store(0xFF, std::memory_order_relaxed);
    }

    void setup(uint32_t b)
    {
        bit_packed_atomic_flags d(b);
        std::swap(mem, d.mem);
    }

    // Relaxed ordering suffices: the owner's lock orders everything else.
    inline void bit_set(uint32_t s) { mem[s >> 3].fetch_or(uint8_t(1 << (s & 7)), std::memory_order_relaxed); }
    inline void bit_unset(uint32_t s) { mem[s >> 3].fetch_and(uint8_t(~(1 << (s & 7))), std::memory_order_relaxed); }
    inline bool bit_is_set(uint32_t s) const { return (1 << (s & 7)) & mem[s >> 3].load(std::memory_order_relaxed); }
};

/** The cache. `Hash` is called as hash.template operator()<i>(e) for i in
 *  0..7 and returns a 32-bit word that is uniform over its range. */
template <typename Element, typename Hash>
class cache
{
private:
    std::vector<Element> table;
    uint32_t size{0};
    mutable bit_packed_atomic_flags collection_flags;
    mutable std::vector<bool> epoch_flags;
    uint32_t epoch_heuristic_counter{0};
    uint32_t epoch_size{0};
    uint8_t depth_limit{0};
    const Hash hash_function{};

    /** The eight slots of `e`: each 32-bit word of its hash mapped onto
     *  0..size-1 by multiply-and-shift, which avoids a division. */
    inline std::array<uint32_t, 8> compute_hashes(const Element& e) const
    {
        return {{(uint32_t)(((uint64_t)hash_function.template operator()<0>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<1>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<2>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<3>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<4>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<5>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<6>(e) * (uint64_t)size) >> 32),
                 (uint32_t)(((uint64_t)hash_function.template operator()<7>(e) * (uint64_t)size) >> 32)}};
    }

    /** A value that is never a slot number. */
    constexpr uint32_t invalid() const { return ~(uint32_t)0; }

    /** Marks slot n free: it may be overwritten. */
    inline void allow_erase(uint32_t n) const { collection_flags.bit_set(n); }

    /** Marks slot n live. */
    inline void please_keep(uint32_t n) const { collection_flags.bit_unset(n); }

    /** Ends the epoch once enough live elements were inserted during it:
     *  elements of the previous epoch become free, those of this one become
     *  the previous epoch. Scans are spaced by a counter so that their cost
     *  spreads over many inserts. */
    void epoch_check()
    {
        if (epoch_heuristic_counter != 0) {
            --epoch_heuristic_counter;
            return;
        }
        uint32_t epoch_unused_count = 0;
        for (uint32_t i = 0; i < size; ++i)
            epoch_unused_count += epoch_flags[i] && !collection_flags.bit_is_set(i);
        if (epoch_unused_count >= epoch_size) {
            for (uint32_t i = 0; i < size; ++i)
                if (epoch_flags[i])
                    epoch_flags[i] = false;
                else
                    allow_erase(i);
            epoch_heuristic_counter = epoch_size;
        } else {
            // The epoch cannot fill before this many more inserts.
            epoch_heuristic_counter = std::max(epoch_size / 16, epoch_size - epoch_unused_count);
        }
    }

public:
    /** An empty cache; setup() must run before any lookup. */
    cache() = default;

    /** Makes room for `new_size` slots (at least 2), all free. Returns the
     *  number of slots made. */
    uint32_t setup(uint32_t new_size)
    {
        // depth_limit must be at least one otherwise errors can occur.
        depth_limit = static_cast<uint8_t>(std::log2(static_cast<float>(std::max((uint32_t)2, new_size))));
        size = std::max<uint32_t>(2, new_size);
        table.resize(size);
        collection_flags.setup(size);
        epoch_flags.resize(size);
        // Set to 45% as described above
        epoch_size = std::max((uint32_t)1, (uint32_t)((uint64_t)45 * size / 100));
        // Initially set to wait for a whole epoch
        epoch_heuristic_counter = epoch_size;
        return size;
    }

    /** setup() for as many slots as `bytes` holds elements. */
    uint32_t setup_bytes(size_t bytes)
    {
        const size_t elements = bytes / sizeof(Element);
        return setup(static_cast<uint32_t>(std::min<size_t>(elements, UINT32_MAX)));
    }

    /** Adds `e`. An element already present is made live and current again
     *  in place. Otherwise it takes the first free candidate slot, or evicts
     *  a candidate which then looks for a slot of its own, at most
     *  depth_limit times; the element in hand at the end is dropped. */
    inline void insert(Element e)
    {
        epoch_check();
        uint32_t last_loc = invalid();
        bool last_epoch = true;
        std::array<uint32_t, 8> locs = compute_hashes(e);
        // Make sure we have not already inserted this element
        // If we have, make sure that it does not get deleted
        for (const uint32_t loc : locs)
            if (table[loc] == e) {
                please_keep(loc);
                epoch_flags[loc] = last_epoch;
                return;
            }
        for (uint8_t depth = 0; depth < depth_limit; ++depth) {
            // First try to insert to an empty slot, if one exists
            for (const uint32_t loc : locs) {
                if (!collection_flags.bit_is_set(loc))
                    continue;
                table[loc] = std::move(e);
                please_keep(loc);
                epoch_flags[loc] = last_epoch;
                return;
            }
            // Evict the slot after the one just filled, so that an element
            // is not pushed straight back where it came from.
            last_loc = locs[(1 + (std::find(locs.begin(), locs.end(), last_loc) - locs.begin())) & 7];
            std::swap(table[last_loc], e);
            // Can't std::swap a std::vector<bool>::reference and a bool&.
            bool epoch = last_epoch;
            last_epoch = epoch_flags[last_loc];
            epoch_flags[last_loc] = epoch;

            // Recompute the locs -- unfortunately happens one too many times!
            locs = compute_hashes(e);
        }
    }

    /** Whether `e` sits in one of its slots; with `erase` the slot is also
     *  marked free (the value stays until the slot is reused, so it is still
     *  found). Safe to call concurrently with other contains() calls. */
    inline bool contains(const Element& e, const bool erase) const
    {
        std::array<uint32_t, 8> locs = compute_hashes(e);
        for (const uint32_t loc : locs)
            if (table[loc] == e) {
                if (erase)
                    allow_erase(loc);
                return true;
            }
        return false;
    }

    /** Test hooks: the sizing that setup() chose. */
    uint32_t TEST_depth_limit() const { return depth_limit; }
    uint32_t TEST_epoch_size() const { return epoch_size; }
};
}  // namespace CuckooCache

#endif  // QRV_CUCKOOCACHE_H_
