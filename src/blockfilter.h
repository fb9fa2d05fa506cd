// Compact block filters (BIP158): a Golomb-coded set of the output scripts a
// block creates and spends, small enough to hand to light clients, which test
// it for their own scripts before fetching the block.
//
//   GCSFilter    the Golomb-coded set: N elements hashed into [0, N * M) with
//                SipHash-2-4, sorted, and written as Golomb-Rice coded deltas.
//                Membership tests have false positives at a rate of about
//                1/M and never false negatives.
//   BlockFilter  the filter of one block under one filter type, its hash and
//                its header, which chains it to every filter before it.
//
// The extension block contributes nothing to a filter: only the transparent
// outputs a block creates and the transparent coins it spends are elements.
//
// Thread safety: filters are values; once built they may be read from any
// thread. The filter-type functions are safe from any thread.
#ifndef QRV_BLOCKFILTER_H_
#define QRV_BLOCKFILTER_H_

#include <random.h>
#include <serialize.h>
#include <span.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class CBlock;
class CBlockUndo;

/** Golomb-Rice parameter of the basic filter: low bits written verbatim. */
constexpr uint8_t BASIC_FILTER_P = 19;
/** Inverse false-positive rate of the basic filter. */
constexpr uint32_t BASIC_FILTER_M = 784931;

/** The stream type and version that encoded filters are read and written
 *  with. */
constexpr int GCS_SER_TYPE = SER_NETWORK;
constexpr int GCS_SER_VERSION = 0;

/** A Golomb-coded set. The encoded form is a CompactSize of N followed by
 *  the Golomb-Rice bit stream of the N sorted hashed values as deltas, bits
 *  filling each byte from the most significant down, the last byte padded
 *  with zero bits. An empty filter is the single byte 0x00. */
class GCSFilter
{
public:
    using Element = std::vector<unsigned char>;
    /** An element occurs once in a set however often a block holds it. */
    using ElementSet = std::unordered_set<Element, ByteVectorHash>;

    struct Params {
        uint64_t m_siphash_k0;
        uint64_t m_siphash_k1;
        uint8_t m_P;   //!< Golomb-Rice parameter: low bits written verbatim
        uint32_t m_M;  //!< inverse false-positive rate

        Params(uint64_t siphash_k0 = 0, uint64_t siphash_k1 = 0, uint8_t P = 0, uint32_t M = 1)
            : m_siphash_k0(siphash_k0), m_siphash_k1(siphash_k1), m_P(P), m_M(M)
        {
        }
    };

    /** The empty filter: N and F are 0, the encoded bytes are 0x00. */
    explicit GCSFilter(const Params& params = Params());

    /** Adopts encoded bytes after decoding every value once. Throws
     *  std::ios_base::failure when they do not hold exactly N values: "N must
     *  be <2^32", "encoded_filter contains excess data", the stream's end of
     *  data, or the CompactSize reader's own failures. */
    GCSFilter(const Params& params, std::vector<unsigned char> encoded_filter);

    /** Builds the filter of a set. Throws std::invalid_argument("N must be
     *  <2^32") for 2^32 or more elements. */
    GCSFilter(const Params& params, const ElementSet& elements);

    uint32_t GetN() const { return m_N; }
    const Params& GetParams() const { return m_params; }
    const std::vector<unsigned char>& GetEncoded() const { return m_encoded; }

    /** Whether the element may be in the set: never false for an element
     *  that is. */
    bool Match(const Element& element) const;

    /** Whether any element of the set may be in the filter. One pass over
     *  the filter, whatever the number of queries; false for an empty set. */
    bool MatchAny(const ElementSet& elements) const;

private:
    friend class BlockFilter;

    Params m_params;
    uint32_t m_N;  //!< number of elements
    uint64_t m_F;  //!< hash range: m_N * m_params.m_M, computed in 64 bits
    std::vector<unsigned char> m_encoded;

    /** Builds the filter of byte strings that may repeat, each distinct one
     *  counting once, without copying them into a set: a block's scripts are
     *  filtered in place. The bytes need only live through the call. */
    GCSFilter(const Params& params, Span<const Span<const unsigned char>> elements);

    /** SipHash-2-4 of the element mapped uniformly into [0, m_F). */
    uint64_t HashToRange(const Element& element) const;

    /** Every element hashed into the range, sorted ascending. */
    std::vector<uint64_t> BuildHashedSet(const ElementSet& elements) const;

    /** Whether any of `size` ascending hashes is a value of the filter. */
    bool MatchInternal(const uint64_t* element_hashes, size_t size) const;
};

/** The filter types. The values are those of the BIP157 messages. */
enum class BlockFilterType : uint8_t {
    BASIC = 0,
    INVALID = 255,
};

/** The name of a filter type ("basic"), or an empty string for a type that
 *  has none. */
const std::string& BlockFilterTypeName(BlockFilterType filter_type);

/** Finds a filter type by its exact (case-sensitive) name. Sets
 *  `filter_type` and returns true on a match; otherwise returns false and
 *  leaves `filter_type` untouched. */
bool BlockFilterTypeByName(const std::string& name, BlockFilterType& filter_type);

/** Every filter type that has a name, ordered by value. */
const std::set<BlockFilterType>& AllBlockFilterTypes();

/** The names of all filter types, in order, joined by ", ". */
const std::string& ListBlockFilterTypes();

/** The compact filter of one block under one filter type. */
class BlockFilter
{
public:
    /** A filter of type INVALID for the zero block hash, with the empty
     *  filter. */
    BlockFilter() = default;

    /** A filter read back from storage or the network. Throws
     *  std::invalid_argument("unknown filter_type") for a type without
     *  parameters, and the failures of decoding the bytes. */
    BlockFilter(BlockFilterType filter_type, const uint256& block_hash, std::vector<unsigned char> filter);

    /** The filter of a block, given the coins its transactions spent. Throws
     *  std::invalid_argument("unknown filter_type") for a type without
     *  parameters. */
    BlockFilter(BlockFilterType filter_type, const CBlock& block, const CBlockUndo& block_undo);

    BlockFilterType GetFilterType() const { return m_filter_type; }
    const uint256& GetBlockHash() const { return m_block_hash; }
    const GCSFilter& GetFilter() const { return m_filter; }
    const std::vector<unsigned char>& GetEncodedFilter() const { return m_filter.GetEncoded(); }

    /** Fills the parameters of this filter's type (the SipHash keys come
     *  from the block hash); false for a type that has none. */
    bool BuildParams(GCSFilter::Params& params) const;

    /** The double SHA-256 of the encoded filter. */
    uint256 GetHash() const;

    /** The double SHA-256 of this filter's hash followed by the previous
     *  block's filter header (zero before the genesis block). */
    uint256 ComputeHeader(const uint256& prev_header) const;

private:
    BlockFilterType m_filter_type{BlockFilterType::INVALID};
    uint256 m_block_hash;
    GCSFilter m_filter;
};

#endif  // QRV_BLOCKFILTER_H_
