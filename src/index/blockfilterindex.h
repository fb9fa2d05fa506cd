// The compact block filter index ("-blockfilterindex"): for one filter type,
// the filter of every block of the active chain, its hash and the chain of
// filter headers, looked up by block or by height range (BIP157 peers, the
// "getblockfilter" command).
//
// Files under "indexes/blockfilter/<type name>":
// - "fltr%05u.dat": filter records back to back, each the block hash (32
//   bytes), a CompactSize length and the encoded filter; a file holds at most
//   16 MiB and grows in 1 MiB chunks.
// - database "db" (not obfuscated):
//     "P"                           ->  position of the next filter
//     "t" + height (4, big-endian)  ->  block hash, DBVal: the entry of the
//                                       block at that height on the index's
//                                       chain (heights sort in key order)
//     "s" + block hash              ->  DBVal of a block rewound off it
//     "B"                           ->  best-block locator
//   DBVal: filter hash, filter header, file position of the filter.
// A rewind copies the height entries it leaves to hash entries and leaves
// the filters in their files: the filter of a block that left the chain is
// still found, and new filters are appended after the old ones.
//
// Thread safety: lookups run on any thread beside the index's writers,
// without a lock for the database and files (LevelDB serves concurrent
// readers; every read opens its own file handle). m_cs_headers_cache
// serializes LookupFilterHeader. The writers (Init, WriteBlock, Rewind,
// CommitInternal) and m_next_filter_pos follow BaseIndex's m_cs_index. The
// registry changes only at start-up and shutdown, while no lookup runs.
#ifndef QRV_INDEX_BLOCKFILTERINDEX_H_
#define QRV_INDEX_BLOCKFILTERINDEX_H_

#include <blockfilter.h>
#include <chain.h>
#include <crypto/common.h>
#include <flatfile.h>
#include <index/base.h>
#include <sync.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/** Heights whose filter headers are cached: the checkpoints that peers ask
 *  for again and again. */
static constexpr int CFCHECKPT_INTERVAL = 1000;

/** A filter file is left for the next one when a filter would pass this. */
static constexpr unsigned int MAX_FLTR_FILE_SIZE = 0x1000000;  // 16 MiB
/** Filter files grow in steps of this many bytes. */
static constexpr unsigned int FLTR_FILE_CHUNK_SIZE = 0x100000;  // 1 MiB

/** Hashes a block hash by its first 8 bytes. */
struct FilterHeaderHasher {
    size_t operator()(const uint256& hash) const { return ReadLE64(hash.begin()); }
};

class BlockFilterIndex final : public BaseIndex
{
private:
    BlockFilterType m_filter_type;
    std::string m_name;
    std::unique_ptr<BaseIndex::DB> m_db;

    /// Where the next filter goes; null until Init.
    FlatFilePos m_next_filter_pos GUARDED_BY(m_cs_index);
    std::unique_ptr<FlatFileSeq> m_filter_fileseq;

    bool ReadFilterFromDisk(const FlatFilePos& pos, BlockFilter& filter) const;
    /// Appends the record of `filter` at `pos`, first moving `pos` to the next
    /// file when the filter would not fit. The bytes written; 0 on failure.
    size_t WriteFilterToDisk(FlatFilePos& pos, const BlockFilter& filter) EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    Mutex m_cs_headers_cache;
    /// Filter headers of checkpoint blocks, by block hash; at most
    /// CF_HEADERS_CACHE_MAX_SZ entries, never removed.
    std::unordered_map<uint256, uint256, FilterHeaderHasher> m_headers_cache GUARDED_BY(m_cs_headers_cache);

protected:
    bool Init() override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    bool CommitInternal(CDBBatch& batch) override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip) override
        EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    BaseIndex::DB& GetDB() const override { return *m_db; }

    const char* GetName() const override { return m_name.c_str(); }

public:
    /** Creates the directory, opens the database and names the index "<type
     *  name> block filter index". Throws std::invalid_argument("unknown
     *  filter_type") for a type without a name, and dbwrapper_error. */
    explicit BlockFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory = false,
                              bool f_wipe = false);

    /** The owner calls Stop() first (see BaseIndex). */
    ~BlockFilterIndex() override;

    BlockFilterType GetFilterType() const { return m_filter_type; }

    /** The filter of one block. */
    bool LookupFilter(const CBlockIndex* block_index, BlockFilter& filter_out) const;

    /** The filter header of one block (cached for checkpoint heights). */
    bool LookupFilterHeader(const CBlockIndex* block_index, uint256& header_out);

    /** The filters of the blocks from `start_height` up to `stop_index`, on
     *  `stop_index`'s chain, in height order. */
    bool LookupFilterRange(int start_height, const CBlockIndex* stop_index,
                           std::vector<BlockFilter>& filters_out) const;

    /** The filter hashes of the same range. */
    bool LookupFilterHashRange(int start_height, const CBlockIndex* stop_index,
                               std::vector<uint256>& hashes_out) const;

    /** Test hook: reads the filter record at `pos` of the filter files. */
    bool TEST_ReadFilterFromDisk(const FlatFilePos& pos, BlockFilter& filter) const
    {
        return ReadFilterFromDisk(pos, filter);
    }
};

/** The index of a filter type, or null when there is none. */
BlockFilterIndex* GetBlockFilterIndex(BlockFilterType filter_type);

/** Calls `fn` for every index, in type order. */
void ForEachBlockFilterIndex(std::function<void(BlockFilterIndex&)> fn);

/** Creates the index of a type; false when one of that type exists already.
 *  Construction failures throw (see BlockFilterIndex). */
bool InitBlockFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory = false,
                          bool f_wipe = false);

/** Destroys the index of a type; true when there was one. Stop it first. */
bool DestroyBlockFilterIndex(BlockFilterType filter_type);

/** Destroys every index. Stop them first. */
void DestroyAllBlockFilterIndexes();

#endif  // QRV_INDEX_BLOCKFILTERINDEX_H_
