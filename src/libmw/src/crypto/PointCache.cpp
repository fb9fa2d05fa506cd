/*
 * Remembers the decoded curve points of 33-byte commitments and public keys, so that an encoding
 * met again need not be parsed. Two fixed-size tables, one per kind, are built on first use and
 * live as long as the process. A batch looks up each item, parses the misses in one call and
 * stores the results; a single item is a batch of one. SerializeKey fills the key table from the
 * other side, where the point is already known.
 */
#include <mw/crypto/PointCache.h>

#include <crypto/siphash.h>
#include <mw/crypto/Context.h>
#include <mw/exceptions/CryptoException.h>
#include <random.h>
#include <zkp/group.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr size_t ENCODING_SIZE = 33;
// Find and Put get bare pointers and touch exactly this many bytes, so both types must have this
// length.
static_assert(Commitment::SIZE == ENCODING_SIZE && PublicKey::SIZE == ENCODING_SIZE);
static_assert((PointCache::SLOTS & (PointCache::SLOTS - 1)) == 0, "slots are picked by the low bits of a hash");

// Counts encodings handed to the parser, those of a failing batch included. Hits add nothing.
std::atomic<uint64_t> PARSE_COUNT{0};

// One slot per hash of the encoding, the newest encoding in it.
class Table
{
public:
    // The trailing () zeroes the slots, so each one starts with `used` false.
    Table() : m_slots(new Slot[PointCache::SLOTS]())
    {
        // With random hash keys, the encodings that share a slot differ from table to table and
        // cannot be foretold from their bytes.
        uint64_t keys[2];
        GetRandBytes(reinterpret_cast<unsigned char*>(keys), sizeof(keys));
        m_k0 = keys[0];
        m_k1 = keys[1];
    }

    // The point of `encoding` when it is remembered.
    bool Find(const uint8_t* encoding, zkp::Ge& point)
    {
        const size_t index = Index(encoding);
        const Slot& slot = m_slots[index];
        // The locks are striped: index 70 takes lock 70 % 64 = 6, the same as index 6. The slot
        // may be read only while its lock is held.
        std::lock_guard<std::mutex> lock(m_locks[index % m_locks.size()]);
        // The hash only picks a slot, and different encodings can land in the same one, so the
        // full bytes must match.
        if (!slot.used || std::memcmp(slot.encoding, encoding, ENCODING_SIZE) != 0) return false;
        zkp::GeFromStorage(point, slot.point);
        return true;
    }

    // Remembers `point`, parsed from `encoding` (finite and normalized).
    void Put(const uint8_t* encoding, const zkp::Ge& point)
    {
        zkp::GeStorage stored;
        // Converted before locking, to keep the locked part down to plain copies.
        zkp::GeToStorage(stored, point);
        const size_t index = Index(encoding);
        Slot& slot = m_slots[index];
        std::lock_guard<std::mutex> lock(m_locks[index % m_locks.size()]);
        // Whatever the slot held is replaced. All its fields change under one lock, so a reader
        // cannot pair one encoding with another's point.
        std::memcpy(slot.encoding, encoding, ENCODING_SIZE);
        slot.point = stored;
        slot.used = true;
    }

    void Clear()
    {
        // Locks slot by slot, so a Put running meanwhile may refill a slot already passed.
        for (size_t i = 0; i < PointCache::SLOTS; ++i) {
            std::lock_guard<std::mutex> lock(m_locks[i % m_locks.size()]);
            m_slots[i].used = false;
        }
    }

private:
    struct Slot {
        uint8_t encoding[ENCODING_SIZE];
        bool used;
        zkp::GeStorage point;
    };

    size_t Index(const uint8_t* encoding) const
    {
        // The mask keeps the low bits: with 8 slots, a hash of 29 gives 29 & 7 = 5.
        return static_cast<size_t>(CSipHasher(m_k0, m_k1).Write(encoding, ENCODING_SIZE).Finalize()) &
               (PointCache::SLOTS - 1);
    }

    std::unique_ptr<Slot[]> m_slots;
    std::array<std::mutex, 64> m_locks;
    uint64_t m_k0{0};
    uint64_t m_k1{0};
};

Table& CommitmentTable()
{
    // A slot does not record which kind of encoding it holds, so commitments and keys need
    // separate tables.
    static Table table;
    return table;
}

Table& KeyTable()
{
    static Table table;
    return table;
}

// The points of `items`: the remembered ones looked up, the rest parsed
// together (their square roots at once) and remembered. The first item that
// does not parse throws as ConversionUtil's parser throws for it.
template <typename Parsed, typename Bytes, typename ParseFn>
std::vector<Parsed> Parse(Table& table, const std::vector<Bytes>& items, ParseFn parse_many, const char* what)
{
    // Results keep the order of `items`. If only the second of three is remembered, `missing` is
    // {0, 2} and parsed[1] ends up in out[2].
    std::vector<Parsed> out(items.size());
    std::vector<size_t> missing;
    std::vector<const uint8_t*> encodings;
    for (size_t i = 0; i < items.size(); ++i) {
        if (table.Find(items[i].data(), out[i].point)) continue;
        missing.push_back(i);
        encodings.push_back(items[i].data());
    }
    if (missing.empty()) return out;
    PARSE_COUNT.fetch_add(missing.size(), std::memory_order_relaxed);
    std::vector<Parsed> parsed(missing.size());
    // `good` is the number of leading items that parsed, and so also the index of the first
    // failure.
    const size_t good = parse_many(parsed.data(), encodings.data(), encodings.size());
    // Every remembered item is a point, so the first that fails here is the
    // first of them all.
    if (good < missing.size()) {
        // Parsing the bad item alone raises the parser's own exception; the throw below covers the
        // case where it returns. Nothing of this batch has been stored yet.
        ConversionUtil::ToSecp256k1(items[missing[good]]);
        throw CryptoException(what, "ToSecp256k1");
    }
    for (size_t j = 0; j < missing.size(); ++j) {
        out[missing[j]] = parsed[j];
        table.Put(encodings[j], parsed[j].point);
    }
    return out;
}

}  // namespace

std::vector<zkp::pedersen_commitment> PointCache::ParseCommitments(const std::vector<Commitment>& commitments)
{
    return Parse<zkp::pedersen_commitment>(CommitmentTable(), commitments, zkp::pedersen_commitment_parse_many,
                                           "Failed to parse commitment");
}

zkp::pedersen_commitment PointCache::ParseCommitment(const Commitment& commitment)
{
    return ParseCommitments({commitment})[0];
}

std::vector<zkp::pubkey> PointCache::ParseKeys(const std::vector<PublicKey>& keys)
{
    return Parse<zkp::pubkey>(KeyTable(), keys, zkp::ec_pubkey_parse_many, "Failed to parse pubkey");
}

zkp::pubkey PointCache::ParseKey(const PublicKey& key) { return ParseKeys({key})[0]; }

PublicKey PointCache::SerializeKey(const zkp::pubkey& key)
{
    const PublicKey out = ConversionUtil::ToPublicKey(key);
    // Stored under its own serialized bytes, so a later ParseKey can find it without parsing. The
    // point must be finite and normalized, as Put requires.
    KeyTable().Put(out.data(), key.point);
    return out;
}

void PointCache::TEST_Clear()
{
    // The parse counter is not reset, so parses have to be measured as a difference.
    CommitmentTable().Clear();
    KeyTable().Clear();
}

uint64_t PointCache::TEST_ParseCount() { return PARSE_COUNT.load(std::memory_order_relaxed); }
