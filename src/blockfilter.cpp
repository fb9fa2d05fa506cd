#include <blockfilter.h>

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

// The elements of the basic filter: every output script the block creates,
// except empty ones and those that start with OP_RETURN (they can never be
// spent), and every script of a coin the block spends, except empty ones.
// The extension block and its undo record add nothing; the integrating
// transaction is an ordinary member of vtx, so its outputs and the coins it
// spends count like any other.
GCSFilter::ElementSet BasicFilterElements(const CBlock& block, const CBlockUndo& block_undo)
{
    GCSFilter::ElementSet elements;

    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& txout : tx->vout) {
            const CScript& script = txout.scriptPubKey;
            if (script.empty() || script[0] == OP_RETURN) continue;
            elements.emplace(script.begin(), script.end());
        }
    }

    for (const CTxUndo& tx_undo : block_undo.vtxundo) {
        for (const Coin& prevout : tx_undo.vprevout) {
            const CScript& script = prevout.out.scriptPubKey;
            if (script.empty()) continue;
            elements.emplace(script.begin(), script.end());
        }
    }

    return elements;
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

GCSFilter::GCSFilter(const Params& params, const ElementSet& elements) : m_params(params)
{
    const size_t N = elements.size();
    m_N = static_cast<uint32_t>(N);
    if (m_N != N) {
        throw std::invalid_argument("N must be <2^32");
    }
    m_F = static_cast<uint64_t>(m_N) * m_params.m_M;

    CVectorWriter stream(GCS_SER_TYPE, GCS_SER_VERSION, m_encoded, 0);
    WriteCompactSize(stream, m_N);
    if (elements.empty()) {
        return;
    }

    BitStreamWriter<CVectorWriter> bitwriter(stream);
    uint64_t last_value = 0;
    for (const uint64_t value : BuildHashedSet(elements)) {
        GolombRiceEncode(bitwriter, m_params.m_P, value - last_value);
        last_value = value;
    }
    bitwriter.Flush();
}

uint64_t GCSFilter::HashToRange(const Element& element) const
{
    const uint64_t hash = CSipHasher(m_params.m_siphash_k0, m_params.m_siphash_k1)
                              .Write(element.data(), element.size())
                              .Finalize();
    return MapIntoRange(hash, m_F);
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
    m_filter = GCSFilter(params, BasicFilterElements(block, block_undo));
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
