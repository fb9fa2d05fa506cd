// Fuzz target: the stored records of the indexes read from arbitrary bytes,
// as a damaged database would hand them over: the best-block locator, the
// filter position, the transaction position, the filter index's height and
// hash keys and entries, and the filter file record. Bad bytes end in
// std::ios_base::failure and nothing else; a record that reads writes back
// as exactly the bytes it consumed, since every encoding involved is
// canonical (a locator writes the writer's version in place of the one it
// read).
//
// Input: one byte chooses the record, the rest are its bytes.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <index/blockfilterindex_internal.h>
#include <index/disktxpos.h>

#include <blockfilter.h>
#include <clientversion.h>
#include <flatfile.h>
#include <primitives/block.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <utility>
#include <vector>

namespace {

using namespace blockfilterindex_internal;

//! Reads a T from `bytes`; when it reads, writing it back must give the
//! bytes it consumed, except for the first `skip` ones.
template <typename T>
void RoundTrip(const std::vector<uint8_t>& bytes, size_t skip = 0)
{
    CDataStream in(bytes, SER_DISK, CLIENT_VERSION);
    T value;
    try {
        in >> value;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const size_t consumed = bytes.size() - in.size();
    CDataStream out(SER_DISK, CLIENT_VERSION);
    out << value;
    if (out.size() != consumed || !std::equal(out.begin() + skip, out.end(), bytes.begin() + skip)) std::abort();
}

//! The filter file record: block hash, length-prefixed filter bytes.
void FilterRecord(const std::vector<uint8_t>& bytes)
{
    CDataStream in(bytes, SER_DISK, CLIENT_VERSION);
    uint256 block_hash;
    std::vector<uint8_t> encoded;
    try {
        in >> block_hash >> encoded;
    } catch (const std::ios_base::failure&) {
        return;
    }
    try {
        const BlockFilter filter(BlockFilterType::BASIC, block_hash, encoded);
        if (filter.GetEncodedFilter() != encoded || filter.GetBlockHash() != block_hash) std::abort();
        // Any element can be asked for.
        (void)filter.GetFilter().Match(GCSFilter::Element(bytes.begin(), bytes.begin() + std::min<size_t>(8, bytes.size())));
    } catch (const std::ios_base::failure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    switch (data[0] % 8) {
    case 0:
        RoundTrip<CBlockLocator>(bytes, /*skip=*/4);
        break;
    case 1:
        RoundTrip<FlatFilePos>(bytes);
        break;
    case 2:
        RoundTrip<CDiskTxPos>(bytes);
        break;
    case 3:
        RoundTrip<std::pair<uint256, DBVal>>(bytes);
        break;
    case 4:
        RoundTrip<DBVal>(bytes);
        break;
    case 5:
        RoundTrip<DBHeightKey>(bytes);
        break;
    case 6:
        RoundTrip<DBHashKey>(bytes);
        break;
    case 7:
        FilterRecord(bytes);
        break;
    }
    return 0;
}
