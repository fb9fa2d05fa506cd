// Probabilistic set filters: the connection filter a light client loads into
// its connection (the node then relays only matching transactions, and
// extends the filter with the outputs that matched), and the node's own
// rolling filter of recently seen items, which forgets the oldest items
// generation by generation.
//
// Thread safety: no locks of their own; each filter is guarded by its owner.
#ifndef QRV_BLOOM_H_
#define QRV_BLOOM_H_

#include <serialize.h>
#include <span.h>

#include <cstdint>
#include <vector>

class COutPoint;
class CTransaction;
class uint256;

/** Limits of a peer's filter: bytes of bit array and hash functions. */
static const unsigned int MAX_BLOOM_FILTER_SIZE = 36000;
static const unsigned int MAX_HASH_FUNCS = 50;

/** The low two bits of nFlags choose what IsRelevantAndUpdate adds to the
 *  filter; a value of 3 adds nothing. */
enum bloomflags
{
    BLOOM_UPDATE_NONE = 0,
    BLOOM_UPDATE_ALL = 1,
    // Adds matched outpoints only for pay-to-public-key and bare multisig outputs.
    BLOOM_UPDATE_P2PUBKEY_ONLY = 2,
    BLOOM_UPDATE_MASK = 3,
};

/** The connection filter of a light client (the "filterload" payload):
 *  a bit array, a number of hash functions, a tweak chosen by the client and
 *  the update flags. An empty bit array matches everything. */
class CBloomFilter
{
private:
    std::vector<unsigned char> vData;
    unsigned int nHashFuncs;
    unsigned int nTweak;
    unsigned char nFlags;

    unsigned int Hash(unsigned int nHashNum, Span<const unsigned char> vDataToHash) const;

public:
    /** Sizes the filter for `nElements` entries at false-positive rate
     *  `nFPRate`, within the protocol limits. */
    CBloomFilter(const unsigned int nElements, const double nFPRate, const unsigned int nTweak, unsigned char nFlagsIn);
    CBloomFilter() : nHashFuncs(0), nTweak(0), nFlags(0) {}

    SERIALIZE_METHODS(CBloomFilter, obj) { READWRITE(obj.vData, obj.nHashFuncs, obj.nTweak, obj.nFlags); }

    void insert(Span<const unsigned char> vKey);
    void insert(const COutPoint& outpoint);
    void insert(const uint256& hash);

    bool contains(Span<const unsigned char> vKey) const;
    bool contains(const COutPoint& outpoint) const;
    bool contains(const uint256& hash) const;

    //! Whether a filter read from a peer stays within the protocol limits.
    bool IsWithinSizeConstraints() const;

    //! Whether `tx` matches; by the update flags, also adds the outpoints of
    //! matching outputs so that transactions spending them match too.
    bool IsRelevantAndUpdate(const CTransaction& tx);

    /** Test hooks. */
    size_t TEST_size() const { return vData.size(); }
    unsigned int TEST_hash_funcs() const { return nHashFuncs; }
};

/** A filter of recently seen items with a fixed false-positive rate. It
 *  holds at least the last nElements inserted items (and at most half as
 *  many again): items are kept in three generations of (nElements + 1) / 2,
 *  and opening a new generation forgets the oldest. reset() forgets
 *  everything and draws a new random tweak. */
class CRollingBloomFilter
{
public:
    CRollingBloomFilter(const unsigned int nElements, const double nFPRate);

    void insert(Span<const unsigned char> vKey);
    void insert(const uint256& hash);
    bool contains(Span<const unsigned char> vKey) const;
    bool contains(const uint256& hash) const;

    void reset();

    /** Test hooks. */
    int TEST_hash_funcs() const { return nHashFuncs; }
    int TEST_generation() const { return nGeneration; }

private:
    int nEntriesPerGeneration;
    int nEntriesThisGeneration;
    int nGeneration;
    std::vector<uint64_t> data;
    unsigned int nTweak;
    int nHashFuncs;
};

#endif  // QRV_BLOOM_H_
