#include <index/blockfilterindex.h>
#include <index/blockfilterindex_internal.h>

#include <clientversion.h>
#include <dbwrapper.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <serialize.h>
#include <streams.h>
#include <undo.h>
#include <util/system.h>

#include <cassert>
#include <cstdio>
#include <exception>
#include <ios>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

using blockfilterindex_internal::DB_BLOCK_HASH;
using blockfilterindex_internal::DB_BLOCK_HEIGHT;
using blockfilterindex_internal::DB_FILTER_POS;
using blockfilterindex_internal::DBHashKey;
using blockfilterindex_internal::DBHeightKey;
using blockfilterindex_internal::DBVal;

//! Checkpoint headers cached at most (2000 covers two million heights).
constexpr size_t CF_HEADERS_CACHE_MAX_SZ{2000};

std::map<BlockFilterType, BlockFilterIndex> g_filter_indexes;

//! Copies the height entries from `start_height` to `stop_height` (both
//! included) to hash entries in `batch`, so that the filters of blocks
//! leaving the index's chain stay reachable once new blocks take over their
//! heights.
bool CopyHeightIndexToHashIndex(CDBIterator& db_it, CDBBatch& batch, const std::string& index_name,
                                int start_height, int stop_height)
{
    DBHeightKey key(start_height);
    db_it.Seek(key);

    for (int height = start_height; height <= stop_height; ++height) {
        if (!db_it.Valid() || !db_it.GetKey(key) || key.height != height) {
            return error("%s: unexpected key in %s: expected (%c, %d)", __func__, index_name, DB_BLOCK_HEIGHT,
                         height);
        }

        std::pair<uint256, DBVal> value;
        if (!db_it.GetValue(value)) {
            return error("%s: unable to read value in %s at key (%c, %d)", __func__, index_name, DB_BLOCK_HEIGHT,
                         height);
        }

        batch.Write(DBHashKey(value.first), std::move(value.second));

        db_it.Next();
    }
    return true;
}

//! The entry of one block: the height entry when it names the block, else
//! the block's hash entry.
bool LookupOne(const CDBWrapper& db, const CBlockIndex* block_index, DBVal& result)
{
    std::pair<uint256, DBVal> read_out;
    if (!db.Read(DBHeightKey(block_index->nHeight), read_out)) {
        return false;
    }
    if (read_out.first == block_index->GetBlockHash()) {
        result = std::move(read_out.second);
        return true;
    }
    return db.Read(DBHashKey(block_index->GetBlockHash()), result);
}

//! The entries of the blocks from `start_height` up to `stop_index` on its
//! chain, in height order: one pass over consecutive height keys, then the
//! hash entries of the blocks that are not the ones at their heights.
bool LookupRange(const CDBWrapper& db, const std::string& index_name, int start_height,
                 const CBlockIndex* stop_index, std::vector<DBVal>& results)
{
    if (start_height < 0) {
        return error("%s: start height (%d) is negative", __func__, start_height);
    }
    if (start_height > stop_index->nHeight) {
        return error("%s: start height (%d) is greater than stop height (%d)", __func__, start_height,
                     stop_index->nHeight);
    }

    const size_t results_size = static_cast<size_t>(stop_index->nHeight - start_height + 1);
    std::vector<std::pair<uint256, DBVal>> values(results_size);

    DBHeightKey key(start_height);
    std::unique_ptr<CDBIterator> db_it(db.NewIterator());
    db_it->Seek(DBHeightKey(start_height));
    for (int height = start_height; height <= stop_index->nHeight; ++height) {
        if (!db_it->Valid() || !db_it->GetKey(key) || key.height != height) {
            return false;
        }

        const size_t i = static_cast<size_t>(height - start_height);
        if (!db_it->GetValue(values[i])) {
            return error("%s: unable to read value in %s at key (%c, %d)", __func__, index_name, DB_BLOCK_HEIGHT,
                         height);
        }

        db_it->Next();
    }

    results.resize(results_size);

    // Walk down from the stop block, so that each entry is checked against
    // the block actually on the requested chain.
    for (const CBlockIndex* block_index = stop_index; block_index && block_index->nHeight >= start_height;
         block_index = block_index->pprev) {
        const uint256 block_hash = block_index->GetBlockHash();

        const size_t i = static_cast<size_t>(block_index->nHeight - start_height);
        if (block_hash == values[i].first) {
            results[i] = std::move(values[i].second);
            continue;
        }

        if (!db.Read(DBHashKey(block_hash), results[i])) {
            return error("%s: unable to read value in %s at key (%c, %s)", __func__, index_name, DB_BLOCK_HASH,
                         block_hash.ToString());
        }
    }

    return true;
}

}  // namespace

BlockFilterIndex::BlockFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory, bool f_wipe)
    : m_filter_type(filter_type)
{
    const std::string& filter_name = BlockFilterTypeName(filter_type);
    if (filter_name.empty()) throw std::invalid_argument("unknown filter_type");

    const fs::path path = GetDataDir() / "indexes" / "blockfilter" / filter_name;
    fs::create_directories(path);

    m_name = filter_name + " block filter index";
    m_db = std::make_unique<BaseIndex::DB>(path / "db", n_cache_size, f_memory, f_wipe);
    m_filter_fileseq = std::make_unique<FlatFileSeq>(path, "fltr", FLTR_FILE_CHUNK_SIZE);
}

BlockFilterIndex::~BlockFilterIndex() = default;

bool BlockFilterIndex::Init()
{
    if (!m_db->Read(DB_FILTER_POS, m_next_filter_pos)) {
        // Only a missing record means a new index: a record that does not
        // parse means corruption, and writing on would make it worse.
        if (m_db->Exists(DB_FILTER_POS)) {
            return error("%s: Cannot read current %s state; index may be corrupted", __func__, GetName());
        }
        m_next_filter_pos.nFile = 0;
        m_next_filter_pos.nPos = 0;
    }
    return BaseIndex::Init();
}

bool BlockFilterIndex::CommitInternal(CDBBatch& batch)
{
    const FlatFilePos& pos = m_next_filter_pos;

    // The filter file reaches the disk before the records that point into it.
    FILE* file = m_filter_fileseq->Open(pos);
    if (!file) {
        return error("%s: Failed to open filter file %d", __func__, pos.nFile);
    }
    FlatFileOps& ops = GetFlatFileOps();
    const bool committed = ops.Commit(file);
    ops.Close(file);
    if (!committed) {
        return error("%s: Failed to commit filter file %d", __func__, pos.nFile);
    }

    batch.Write(DB_FILTER_POS, pos);
    return BaseIndex::CommitInternal(batch);
}

bool BlockFilterIndex::ReadFilterFromDisk(const FlatFilePos& pos, BlockFilter& filter) const
{
    CAutoFile filein(m_filter_fileseq->Open(pos, true), SER_DISK, CLIENT_VERSION);
    if (filein.IsNull()) {
        return false;
    }

    uint256 block_hash;
    std::vector<uint8_t> encoded_filter;
    try {
        filein >> block_hash >> encoded_filter;
        filter = BlockFilter(GetFilterType(), block_hash, std::move(encoded_filter));
    } catch (const std::exception& e) {
        return error("%s: Failed to deserialize block filter from disk: %s", __func__, e.what());
    }

    return true;
}

size_t BlockFilterIndex::WriteFilterToDisk(FlatFilePos& pos, const BlockFilter& filter)
{
    assert(filter.GetFilterType() == GetFilterType());

    // The whole record, so that one write puts it into the file.
    CDataStream record(SER_DISK, CLIENT_VERSION);
    record << filter.GetBlockHash() << filter.GetEncodedFilter();
    const size_t data_size = record.size();

    FlatFileOps& ops = GetFlatFileOps();

    // A filter that would pass the file's limit starts the next file; the
    // current one is cut to its used length and synced first.
    if (pos.nPos + data_size > MAX_FLTR_FILE_SIZE) {
        FILE* last_file = m_filter_fileseq->Open(pos);
        if (!last_file) {
            LogPrintf("%s: Failed to open filter file %d\n", __func__, pos.nFile);
            return 0;
        }
        if (!ops.Truncate(last_file, pos.nPos)) {
            ops.Close(last_file);
            LogPrintf("%s: Failed to truncate filter file %d\n", __func__, pos.nFile);
            return 0;
        }
        const bool committed = ops.Commit(last_file);
        ops.Close(last_file);
        if (!committed) {
            LogPrintf("%s: Failed to commit filter file %d\n", __func__, pos.nFile);
            return 0;
        }

        pos.nFile++;
        pos.nPos = 0;
    }

    bool out_of_space;
    m_filter_fileseq->Allocate(pos, data_size, out_of_space);
    if (out_of_space) {
        LogPrintf("%s: out of disk space\n", __func__);
        return 0;
    }

    FILE* fileout = m_filter_fileseq->Open(pos);
    if (!fileout) {
        LogPrintf("%s: Failed to open filter file %d\n", __func__, pos.nFile);
        return 0;
    }
    // Both the write and the close must succeed: buffered bytes that fail to
    // reach the file on close are a failed write too.
    const bool written = ops.Write(fileout, record.data(), data_size) == data_size;
    const bool closed = ops.Close(fileout) == 0;
    if (!written || !closed) {
        LogPrintf("%s: Failed to write filter file %d\n", __func__, pos.nFile);
        return 0;
    }

    return data_size;
}

bool BlockFilterIndex::WriteBlock(const CBlock& block, const CBlockIndex* pindex)
{
    CBlockUndo block_undo;
    uint256 prev_header;

    if (pindex->nHeight > 0) {
        if (!UndoReadFromDisk(block_undo, pindex)) {
            return false;
        }

        std::pair<uint256, DBVal> read_out;
        if (!m_db->Read(DBHeightKey(pindex->nHeight - 1), read_out)) {
            return false;
        }

        const uint256 expected_block_hash = pindex->pprev->GetBlockHash();
        if (read_out.first != expected_block_hash) {
            return error("%s: previous block header belongs to unexpected block %s; expected %s", __func__,
                         read_out.first.ToString(), expected_block_hash.ToString());
        }

        prev_header = read_out.second.header;
    }

    const BlockFilter filter(m_filter_type, block, block_undo);

    const size_t bytes_written = WriteFilterToDisk(m_next_filter_pos, filter);
    if (bytes_written == 0) return false;

    std::pair<uint256, DBVal> value;
    value.first = pindex->GetBlockHash();
    value.second.hash = filter.GetHash();
    value.second.header = filter.ComputeHeader(prev_header);
    value.second.pos = m_next_filter_pos;

    if (!m_db->Write(DBHeightKey(pindex->nHeight), value)) {
        return false;
    }

    m_next_filter_pos.nPos += bytes_written;
    return true;
}

bool BlockFilterIndex::Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
{
    assert(current_tip->GetAncestor(new_tip->nHeight) == new_tip);

    CDBBatch batch(*m_db);
    std::unique_ptr<CDBIterator> db_it(m_db->NewIterator());

    if (!CopyHeightIndexToHashIndex(*db_it, batch, m_name, new_tip->nHeight, current_tip->nHeight)) {
        return false;
    }

    // The new hash entries point into the filter files up to the current
    // position: it is written with them, in case the commit below fails.
    batch.Write(DB_FILTER_POS, m_next_filter_pos);
    if (!m_db->WriteBatch(batch)) return false;

    return BaseIndex::Rewind(current_tip, new_tip);
}

bool BlockFilterIndex::LookupFilter(const CBlockIndex* block_index, BlockFilter& filter_out) const
{
    DBVal entry;
    if (!LookupOne(*m_db, block_index, entry)) {
        return false;
    }

    return ReadFilterFromDisk(entry.pos, filter_out);
}

bool BlockFilterIndex::LookupFilterHeader(const CBlockIndex* block_index, uint256& header_out)
{
    LOCK(m_cs_headers_cache);

    const bool is_checkpoint{block_index->nHeight % CFCHECKPT_INTERVAL == 0};

    if (is_checkpoint) {
        // Try to find the block in the headers cache if this is a checkpoint height.
        const auto header = m_headers_cache.find(block_index->GetBlockHash());
        if (header != m_headers_cache.end()) {
            header_out = header->second;
            return true;
        }
    }

    DBVal entry;
    if (!LookupOne(*m_db, block_index, entry)) {
        return false;
    }

    if (is_checkpoint && m_headers_cache.size() < CF_HEADERS_CACHE_MAX_SZ) {
        // Add to the headers cache if this is a checkpoint height.
        m_headers_cache.emplace(block_index->GetBlockHash(), entry.header);
    }

    header_out = entry.header;
    return true;
}

bool BlockFilterIndex::LookupFilterRange(int start_height, const CBlockIndex* stop_index,
                                         std::vector<BlockFilter>& filters_out) const
{
    std::vector<DBVal> entries;
    if (!LookupRange(*m_db, m_name, start_height, stop_index, entries)) {
        return false;
    }

    filters_out.resize(entries.size());
    auto filter_pos_it = filters_out.begin();
    for (const auto& entry : entries) {
        if (!ReadFilterFromDisk(entry.pos, *filter_pos_it)) {
            return false;
        }
        ++filter_pos_it;
    }

    return true;
}

bool BlockFilterIndex::LookupFilterHashRange(int start_height, const CBlockIndex* stop_index,
                                             std::vector<uint256>& hashes_out) const
{
    std::vector<DBVal> entries;
    if (!LookupRange(*m_db, m_name, start_height, stop_index, entries)) {
        return false;
    }

    hashes_out.clear();
    hashes_out.reserve(entries.size());
    for (const auto& entry : entries) {
        hashes_out.push_back(entry.hash);
    }
    return true;
}

BlockFilterIndex* GetBlockFilterIndex(BlockFilterType filter_type)
{
    auto it = g_filter_indexes.find(filter_type);
    return it != g_filter_indexes.end() ? &it->second : nullptr;
}

void ForEachBlockFilterIndex(std::function<void(BlockFilterIndex&)> fn)
{
    for (auto& entry : g_filter_indexes) fn(entry.second);
}

bool InitBlockFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory, bool f_wipe)
{
    // A second index of one type would open the same database and files
    // (and with `f_wipe` destroy them under the first): refuse it before
    // anything is opened.
    if (g_filter_indexes.count(filter_type) != 0) return false;
    g_filter_indexes.emplace(std::piecewise_construct, std::forward_as_tuple(filter_type),
                             std::forward_as_tuple(filter_type, n_cache_size, f_memory, f_wipe));
    return true;
}

bool DestroyBlockFilterIndex(BlockFilterType filter_type)
{
    return g_filter_indexes.erase(filter_type) > 0;
}

void DestroyAllBlockFilterIndexes()
{
    g_filter_indexes.clear();
}
