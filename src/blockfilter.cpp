#include <blockfilter.h>

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <undo.h>
#include <util/golombrice.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <ios>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

// The upper 64 bits of x * n: maps a uniform 64-bit x uniformly into [0, n)
// without a division.
uint64_t MapIntoRange(uint64_t x, uint64_t n)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * n) >> 64);
}

// Every filter type with its name, ordered by type: the one source of both.
// Built on first use, so callers in other units' static initialisation find
// it ready.
const std::map<BlockFilterType, std::string>& FilterTypes()
{
    static const std::map<BlockFilterType, std::string> g_filter_types{
        {BlockFilterType::BASIC, "basic"},
    };
    return g_filter_types;
}

// SipHash-2-4 of a byte string, fed to the hasher a whole little-endian word
// at a time where it can be: the same hash as feeding it byte by byte, at a
// fraction of the cost for script-sized strings.
uint64_t SipHashBytes(uint64_t k0, uint64_t k1, const unsigned char* data, size_t size)
{
    CSipHasher hasher(k0, k1);
    for (; size >= 8; data += 8, size -= 8) hasher.Write(ReadLE64(data));
    hasher.Write(data, size);
    return hasher.Finalize();
}

// Appends bits to a byte vector, most significant first, through a 64-bit
// accumulator that leaves four bytes at a time. A filter's codes are about 21
// bits each; placing them a byte at a time cost as much as hashing them.
class BitAppender
{
public:
    explicit BitAppender(std::vector<unsigned char>& out) : m_out(out) {}

    // Appends the low `nbits` (0 to 32) bits of `data`.
    void Put(uint64_t data, int nbits)
    {
        m_bits = (m_bits << nbits) | (data & ((uint64_t{1} << nbits) - 1));
        m_count += nbits;
        if (m_count >= 32) {
            m_count -= 32;
            unsigned char word[4];
            WriteBE32(word, static_cast<uint32_t>(m_bits >> m_count));
            m_out.insert(m_out.end(), word, word + 4);
        }
    }

    // Writes the pending bits, the last byte padded with zero bits.
    void Flush()
    {
        for (; m_count >= 8; m_count -= 8) m_out.push_back(static_cast<uint8_t>(m_bits >> (m_count - 8)));
        if (m_count > 0) m_out.push_back(static_cast<uint8_t>(m_bits << (8 - m_count)));
        m_count = 0;
    }

private:
    std::vector<unsigned char>& m_out;
    uint64_t m_bits{0};  // pending bits in the low m_count bits (above: spent bits)
    int m_count{0};      // 0 to 31 between calls
};

// Golomb-Rice code of x with parameter P (at most 64): the quotient x >> P
// as that many one-bits, a zero bit, then the low P bits of x.
void GolombRiceAppend(BitAppender& out, uint8_t P, uint64_t x)
{
    const uint64_t q = P < 64 ? x >> P : 0;
    if (P <= 31 && q <= uint64_t(31 - P)) {
        // The usual case: the whole code fits in one piece.
        const uint64_t ones = (uint64_t{1} << q) - 1;
        out.Put((ones << (P + 1)) | (x & ((uint64_t{1} << P) - 1)), static_cast<int>(q) + 1 + P);
        return;
    }
    uint64_t left = q;
    for (; left >= 32; left -= 32) out.Put(0xffffffff, 32);
    out.Put(((uint64_t{1} << left) - 1) << 1, static_cast<int>(left) + 1);
    if (P > 32) {
        out.Put(x >> 32, P - 32);
        out.Put(x, 32);
    } else {
        out.Put(x, P);
    }
}

// An element by reference with its 64-bit SipHash, before the hash range
// (which depends on the number of distinct elements) is known.
struct HashedElement {
    uint64_t hash;
    const unsigned char* data;
    size_t size;

    bool SameBytes(const HashedElement& other) const
    {
        return size == other.size && (size == 0 || std::memcmp(data, other.data, size) == 0);
    }

    // By hash, then by bytes, so that copies of one string end up side by
    // side even among distinct strings of the same hash.
    bool operator<(const HashedElement& other) const
    {
        if (hash != other.hash) return hash < other.hash;
        if (size != other.size) return size < other.size;
        return size != 0 && std::memcmp(data, other.data, size) < 0;
    }
};

// Working space for building filters, kept per thread and reused. An index
// builds a filter for every block; fresh buffers of a few hundred kilobytes
// each time made the allocator return the memory to the system after each
// block and fault it back in for the next, which cost more than the filter.
struct BuildBuffers {
    std::vector<Span<const unsigned char>> elements;
    std::vector<HashedElement> hashed;
    std::vector<HashedElement> sorted;
    std::vector<uint32_t> bucket_start;
    std::vector<uint32_t> bucket_next;
};

BuildBuffers& ThreadBuildBuffers()
{
    thread_local BuildBuffers buffers;
    return buffers;
}

// Sorts by hash (then bytes) in one bucket pass on the top bits of the hash
// and small sorts within the buckets. SipHash spreads the hashes evenly, so a
// bucket per element leaves about one element per bucket: much cheaper than
// a comparison sort of the whole block. Copies of one string share a bucket,
// and a crowded bucket falls back to a comparison sort, so no input costs
// more than that.
void SortByHash(std::vector<HashedElement>& elements, BuildBuffers& buffers)
{
    const size_t n = elements.size();
    if (n < 64) {
        std::sort(elements.begin(), elements.end());
        return;
    }
    int bucket_bits = 1;
    while (bucket_bits < 16 && (size_t{1} << bucket_bits) < n) ++bucket_bits;
    const int shift = 64 - bucket_bits;
    const size_t buckets = size_t{1} << bucket_bits;

    std::vector<uint32_t>& start = buffers.bucket_start;
    start.assign(buckets + 1, 0);
    for (const HashedElement& e : elements) ++start[(e.hash >> shift) + 1];
    for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];

    std::vector<HashedElement>& sorted = buffers.sorted;
    sorted.resize(n);
    std::vector<uint32_t>& next = buffers.bucket_next;
    next.assign(start.begin(), start.end() - 1);
    for (const HashedElement& e : elements) sorted[next[e.hash >> shift]++] = e;

    for (size_t b = 0; b < buckets; ++b) {
        const auto first = sorted.begin() + start[b];
        const auto last = sorted.begin() + start[b + 1];
        if (last - first < 2) continue;
        if (last - first > 16) {
            std::sort(first, last);
            continue;
        }
        for (auto it = first + 1; it != last; ++it) {
            const HashedElement e = *it;
            auto hole = it;
            for (; hole != first && e < *(hole - 1); --hole) *hole = *(hole - 1);
            *hole = e;
        }
    }
    elements.swap(sorted);
}

// The elements of the basic filter: every output script the block creates,
// except empty ones and those that start with OP_RETURN (they can never be
// spent), and every script of a coin the block spends, except empty ones.
// The extension block and its undo record add nothing; the integrating
// transaction is an ordinary member of vtx, so its outputs and the coins it
// spends count like any other. The scripts are not copied: a script that
// occurs more than once is counted once when the filter is built.
void BasicFilterElements(const CBlock& block, const CBlockUndo& block_undo,
                         std::vector<Span<const unsigned char>>& elements)
{
    size_t count = 0;
    for (const CTransactionRef& tx : block.vtx) count += tx->vout.size();
    for (const CTxUndo& tx_undo : block_undo.vtxundo) count += tx_undo.vprevout.size();

    elements.clear();
    elements.reserve(count);

    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& txout : tx->vout) {
            const CScript& script = txout.scriptPubKey;
            if (script.empty() || script[0] == OP_RETURN) continue;
            elements.emplace_back(script.data(), script.size());
        }
    }

    for (const CTxUndo& tx_undo : block_undo.vtxundo) {
        for (const Coin& prevout : tx_undo.vprevout) {
            const CScript& script = prevout.out.scriptPubKey;
            if (script.empty()) continue;
            elements.emplace_back(script.data(), script.size());
        }
    }
}

Span<const Span<const unsigned char>> ElementSpans(const GCSFilter::ElementSet& elements)
{
    std::vector<Span<const unsigned char>>& spans = ThreadBuildBuffers().elements;
    spans.clear();
    spans.reserve(elements.size());
    for (const GCSFilter::Element& element : elements) spans.emplace_back(element.data(), element.size());
    return spans;
}

} // namespace

// ---------------------------------------------------------------------------
// GCSFilter

GCSFilter::GCSFilter(const Params& params) : m_params(params), m_N(0), m_F(0), m_encoded{0} {}

GCSFilter::GCSFilter(const Params& params, std::vector<unsigned char> encoded_filter)
    : m_params(params), m_encoded(std::move(encoded_filter))
{
    VectorReader stream(GCS_SER_TYPE, GCS_SER_VERSION, m_encoded, 0);

    const uint64_t N = ReadCompactSize(stream);
    m_N = static_cast<uint32_t>(N);
    if (m_N != N) {
        throw std::ios_base::failure("N must be <2^32");
    }
    m_F = static_cast<uint64_t>(m_N) * m_params.m_M;

    // Decode every value once, so that matching later never meets a short
    // or overlong stream: the values must end in the last byte.
    BitStreamReader<VectorReader> bitreader(stream);
    for (uint64_t i = 0; i < m_N; ++i) {
        GolombRiceDecode(bitreader, m_params.m_P);
    }
    if (!stream.empty()) {
        throw std::ios_base::failure("encoded_filter contains excess data");
    }
}

GCSFilter::GCSFilter(const Params& params, const ElementSet& elements) : GCSFilter(params, ElementSpans(elements)) {}

GCSFilter::GCSFilter(const Params& params, Span<const Span<const unsigned char>> elements) : m_params(params)
{
    // Hash first and count the distinct strings after: the sort by hash
    // brings copies of a string together, and the hash range needs the count.
    BuildBuffers& buffers = ThreadBuildBuffers();
    std::vector<HashedElement>& hashed = buffers.hashed;
    hashed.clear();
    hashed.reserve(elements.size());
    for (const Span<const unsigned char> element : elements) {
        hashed.push_back({SipHashBytes(m_params.m_siphash_k0, m_params.m_siphash_k1, element.data(), element.size()),
                          element.data(), element.size()});
    }
    SortByHash(hashed, buffers);
    hashed.erase(std::unique(hashed.begin(), hashed.end(),
                             [](const HashedElement& a, const HashedElement& b) { return a.SameBytes(b); }),
                 hashed.end());

    const size_t N = hashed.size();
    m_N = static_cast<uint32_t>(N);
    if (m_N != N) {
        throw std::invalid_argument("N must be <2^32");
    }
    m_F = static_cast<uint64_t>(m_N) * m_params.m_M;

    CVectorWriter stream(GCS_SER_TYPE, GCS_SER_VERSION, m_encoded, 0);
    WriteCompactSize(stream, m_N);
    if (hashed.empty()) {
        return;
    }
    if (m_params.m_P > 64) {
        throw std::out_of_range("nbits must be between 0 and 64");
    }

    // Mapping into the range keeps the order of the 64-bit hashes, so the
    // values come out sorted.
    m_encoded.reserve(m_encoded.size() + N * (m_params.m_P + 2) / 8 + 8);
    BitAppender bits(m_encoded);
    uint64_t last_value = 0;
    for (const HashedElement& element : hashed) {
        const uint64_t value = MapIntoRange(element.hash, m_F);
        GolombRiceAppend(bits, m_params.m_P, value - last_value);
        last_value = value;
    }
    bits.Flush();
}

uint64_t GCSFilter::HashToRange(const Element& element) const
{
    return MapIntoRange(SipHashBytes(m_params.m_siphash_k0, m_params.m_siphash_k1, element.data(), element.size()), m_F);
}

std::vector<uint64_t> GCSFilter::BuildHashedSet(const ElementSet& elements) const
{
    std::vector<uint64_t> hashed;
    hashed.reserve(elements.size());
    for (const Element& element : elements) {
        hashed.push_back(HashToRange(element));
    }
    std::sort(hashed.begin(), hashed.end());
    return hashed;
}

bool GCSFilter::MatchInternal(const uint64_t* element_hashes, size_t size) const
{
    VectorReader stream(GCS_SER_TYPE, GCS_SER_VERSION, m_encoded, 0);

    // The constructors checked the bytes, so nothing below can run short.
    [[maybe_unused]] const uint64_t N = ReadCompactSize(stream);
    assert(N == m_N);

    // Walk the filter's values and the sorted queries side by side.
    BitStreamReader<VectorReader> bitreader(stream);
    uint64_t value = 0;
    size_t query = 0;
    for (uint32_t i = 0; i < m_N; ++i) {
        value += GolombRiceDecode(bitreader, m_params.m_P);

        while (true) {
            if (query == size) {
                return false;
            } else if (element_hashes[query] == value) {
                return true;
            } else if (element_hashes[query] > value) {
                break;  // next filter value
            }
            ++query;
        }
    }
    return false;
}

bool GCSFilter::Match(const Element& element) const
{
    const uint64_t query = HashToRange(element);
    return MatchInternal(&query, 1);
}

bool GCSFilter::MatchAny(const ElementSet& elements) const
{
    const std::vector<uint64_t> queries = BuildHashedSet(elements);
    return MatchInternal(queries.data(), queries.size());
}

// ---------------------------------------------------------------------------
// Filter types

const std::string& BlockFilterTypeName(BlockFilterType filter_type)
{
    static const std::string unknown;
    const auto& types = FilterTypes();
    const auto it = types.find(filter_type);
    return it != types.end() ? it->second : unknown;
}

bool BlockFilterTypeByName(const std::string& name, BlockFilterType& filter_type)
{
    for (const auto& [type, type_name] : FilterTypes()) {
        if (type_name == name) {
            filter_type = type;
            return true;
        }
    }
    return false;
}

const std::set<BlockFilterType>& AllBlockFilterTypes()
{
    // Function-local statics are built once, under the compiler's own
    // once-flag, by the first caller.
    static const std::set<BlockFilterType> types = [] {
        std::set<BlockFilterType> all;
        for (const auto& entry : FilterTypes()) all.insert(entry.first);
        return all;
    }();
    return types;
}

const std::string& ListBlockFilterTypes()
{
    static const std::string list = [] {
        std::string joined;
        for (const auto& entry : FilterTypes()) {
            if (!joined.empty()) joined += ", ";
            joined += entry.second;
        }
        return joined;
    }();
    return list;
}

// ---------------------------------------------------------------------------
// BlockFilter

BlockFilter::BlockFilter(BlockFilterType filter_type, const uint256& block_hash, std::vector<unsigned char> filter)
    : m_filter_type(filter_type), m_block_hash(block_hash)
{
    GCSFilter::Params params;
    if (!BuildParams(params)) {
        throw std::invalid_argument("unknown filter_type");
    }
    m_filter = GCSFilter(params, std::move(filter));
}

BlockFilter::BlockFilter(BlockFilterType filter_type, const CBlock& block, const CBlockUndo& block_undo)
    : m_filter_type(filter_type), m_block_hash(block.GetHash())
{
    GCSFilter::Params params;
    if (!BuildParams(params)) {
        throw std::invalid_argument("unknown filter_type");
    }
    std::vector<Span<const unsigned char>>& elements = ThreadBuildBuffers().elements;
    BasicFilterElements(block, block_undo, elements);
    m_filter = GCSFilter(params, elements);
}

bool BlockFilter::BuildParams(GCSFilter::Params& params) const
{
    switch (m_filter_type) {
    case BlockFilterType::BASIC:
        // The keys are the block hash's first 16 bytes, in its stored order,
        // read as two little-endian numbers.
        params.m_siphash_k0 = m_block_hash.GetUint64(0);
        params.m_siphash_k1 = m_block_hash.GetUint64(1);
        params.m_P = BASIC_FILTER_P;
        params.m_M = BASIC_FILTER_M;
        return true;
    case BlockFilterType::INVALID:
        return false;
    }
    return false;
}

uint256 BlockFilter::GetHash() const { return Hash(GetEncodedFilter()); }

uint256 BlockFilter::ComputeHeader(const uint256& prev_header) const { return Hash(GetHash(), prev_header); }
