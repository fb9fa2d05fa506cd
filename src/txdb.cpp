#include <txdb.h>

#include <compressor.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <random.h>
#include <shutdown.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/translation.h>
#include <zode/zode_db.h>

#include <cassert>
#include <cstdlib>
#include <variant>

namespace {

// Record prefixes of the coins database.
constexpr uint8_t DB_COIN = 'C';
constexpr uint8_t DB_COINS = 'c';
constexpr uint8_t DB_BEST_BLOCK = 'B';
constexpr uint8_t DB_HEAD_BLOCKS = 'H';

// Record prefixes of the block-tree database.
constexpr uint8_t DB_BLOCK_FILES = 'f';
constexpr uint8_t DB_BLOCK_INDEX = 'b';
constexpr uint8_t DB_FLAG = 'F';
constexpr uint8_t DB_REINDEX_FLAG = 'R';
constexpr uint8_t DB_LAST_BLOCK = 'l';
constexpr uint8_t DB_BLOCK_COPY = 'o';

}  // namespace

// ---------------------------------------------------------------------------
// Coins database

CCoinsViewDB::CCoinsViewDB(fs::path ldb_path, size_t nCacheSize, bool fMemory, bool fWipe)
    : m_db(std::make_unique<CDBWrapper>(ldb_path, nCacheSize, fMemory, fWipe, true)),
      m_ldb_path(std::move(ldb_path)),
      m_is_memory(fMemory)
{
}

void CCoinsViewDB::ResizeCache(size_t new_cache_size)
{
    if (m_is_memory) {
        // A new in-memory database would start empty: the coin set would
        // be gone. The cache size of a test database does not matter.
        return;
    }
    // The old database must be closed first: LevelDB locks its directory.
    m_db.reset();
    m_db = std::make_unique<CDBWrapper>(m_ldb_path, new_cache_size, m_is_memory, /*fWipe=*/false, /*obfuscate=*/true);
}

bool CCoinsViewDB::GetCoin(const COutPoint& outpoint, Coin& coin) const
{
    return m_db->Read(CoinEntry(&outpoint), coin);
}

bool CCoinsViewDB::HaveCoin(const OutputIndex& index) const
{
    if (const mw::Hash* output_id = std::get_if<mw::Hash>(&index)) {
        // Extension-block outputs live in the attached view alone.
        return zode_view != nullptr && zode_view->GetUTXO(*output_id) != nullptr;
    }
    return m_db->Exists(CoinEntry(&std::get<COutPoint>(index)));
}

bool CCoinsViewDB::GetZODECoin(const mw::Hash& output_id, Output& output) const
{
    if (zode_view == nullptr) return false;
    const UTXO::CPtr utxo = zode_view->GetUTXO(output_id);
    if (utxo == nullptr) return false;
    output = utxo->GetOutput();
    return true;
}

uint256 CCoinsViewDB::GetBestBlock() const
{
    uint256 hashBestChain;
    if (!m_db->Read(DB_BEST_BLOCK, hashBestChain)) return uint256();
    return hashBestChain;
}

std::vector<uint256> CCoinsViewDB::GetHeadBlocks() const
{
    std::vector<uint256> vhashHeadBlocks;
    if (!m_db->Read(DB_HEAD_BLOCKS, vhashHeadBlocks)) {
        return std::vector<uint256>();
    }
    return vhashHeadBlocks;
}

bool CCoinsViewDB::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const mw::CoinsViewCache::Ptr& derivedView)
{
    // Shared with the extension-block batch adapter, which adds its records
    // to the last batch.
    auto batch = std::make_shared<CDBBatch>(*m_db);
    size_t count = 0;
    size_t changed = 0;
    const size_t batch_size = static_cast<size_t>(gArgs.GetArg("-dbbatchsize", nDefaultDbBatchSize));
    const int crash_simulate = static_cast<int>(gArgs.GetArg("-dbcrashratio", 0));
    assert(!hashBlock.IsNull());

    uint256 old_tip = GetBestBlock();
    if (old_tip.IsNull()) {
        // No "B": the database is new, or an earlier flush was cut short.
        std::vector<uint256> old_heads = GetHeadBlocks();
        if (old_heads.size() == 2) {
            // The replay at start-up brought the view to where that flush
            // was heading.
            assert(old_heads[0] == hashBlock);
            old_tip = old_heads[1];
        }
    }

    // Until the last batch is written, "H" says the coin records lie between
    // the old and the new best block.
    batch->Erase(DB_BEST_BLOCK);
    batch->Write(DB_HEAD_BLOCKS, std::vector<uint256>{hashBlock, old_tip});

    for (CCoinsMap::iterator it = mapCoins.begin(); it != mapCoins.end();) {
        if (it->second.flags & CCoinsCacheEntry::DIRTY) {
            CoinEntry entry(&it->first);
            if (it->second.coin.IsSpent()) {
                batch->Erase(entry);
            } else {
                batch->Write(entry, it->second.coin);
            }
            changed++;
        }
        count++;
        it = mapCoins.erase(it);
        if (batch->SizeEstimate() > batch_size) {
            LogPrint(BCLog::COINDB, "Writing partial batch of %.2f MiB\n", batch->SizeEstimate() * (1.0 / 1048576.0));
            m_db->WriteBatch(*batch);
            batch->Clear();
            if (crash_simulate) {
                static FastRandomContext rng;
                if (rng.randrange(crash_simulate) == 0) {
                    LogPrintf("Simulating a crash. Goodbye.\n");
                    std::_Exit(0);
                }
            }
        }
    }

    if (derivedView) {
        // The extension-block records join the last batch, so they commit
        // atomically with "B". The adapter must not commit it itself.
        std::unique_ptr<mw::DBBatch> zode_batch = std::make_unique<ZODE::DBBatch>(m_db.get(), batch);
        derivedView->Flush(std::move(zode_batch));
    }

    batch->Erase(DB_HEAD_BLOCKS);
    batch->Write(DB_BEST_BLOCK, hashBlock);

    LogPrint(BCLog::COINDB, "Writing final batch of %.2f MiB\n", batch->SizeEstimate() * (1.0 / 1048576.0));
    // Synced: the extension-block flush may have written new accumulator
    // files that this batch makes current, and Compact below deletes the
    // files the previous "B" relies on. Without the sync a power loss could
    // leave a database naming deleted files. A full flush is rare, so one
    // sync costs nothing noticeable.
    const bool ret = m_db->WriteBatch(*batch, /*fSync=*/true);

    if (derivedView) derivedView->Compact();

    LogPrint(BCLog::COINDB, "Committed %u changed transaction outputs (out of %u) to coin database...\n",
             (unsigned int)changed, (unsigned int)count);
    return ret;
}

size_t CCoinsViewDB::EstimateSize() const
{
    return m_db->EstimateSize(DB_COIN, static_cast<uint8_t>(DB_COIN + 1));
}

std::unique_ptr<CCoinsViewCursor> CCoinsViewDB::Cursor() const
{
    std::unique_ptr<CCoinsViewDBCursor> i(new CCoinsViewDBCursor(m_db->NewIterator(), GetBestBlock()));
    // The coin records are contiguous: seek to the first and read on until
    // a key of another kind.
    i->pcursor->Seek(DB_COIN);
    if (i->pcursor->Valid()) {
        CoinEntry entry(&i->keyTmp.second);
        i->pcursor->GetKey(entry);
        i->keyTmp.first = entry.key;
    } else {
        i->keyTmp.first = 0;
    }
    return i;
}

bool CCoinsViewDBCursor::GetKey(COutPoint& key) const
{
    if (keyTmp.first == DB_COIN) {
        key = keyTmp.second;
        return true;
    }
    return false;
}

bool CCoinsViewDBCursor::GetValue(Coin& coin) const { return pcursor->GetValue(coin); }

unsigned int CCoinsViewDBCursor::GetValueSize() const { return pcursor->GetValueSize(); }

bool CCoinsViewDBCursor::Valid() const { return keyTmp.first == DB_COIN; }

void CCoinsViewDBCursor::Next()
{
    pcursor->Next();
    CoinEntry entry(&keyTmp.second);
    if (!pcursor->Valid() || !pcursor->GetKey(entry)) {
        keyTmp.first = 0;  // past the coin records
    } else {
        keyTmp.first = entry.key;
    }
}

// ---------------------------------------------------------------------------
// Conversion of the older per-transaction records

namespace {

/** The older record of all unspent outputs of one transaction. Only read,
 *  to convert it into coin records. */
class CCoins
{
public:
    bool fCoinBase{false};
    std::vector<CTxOut> vout;
    int nHeight{0};

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        unsigned int nCode = 0;
        unsigned int nVersionDummy;  // read and ignored
        ::Unserialize(s, VARINT(nVersionDummy));
        ::Unserialize(s, VARINT(nCode));
        fCoinBase = nCode & 1;
        std::vector<bool> vAvail(2, false);
        vAvail[0] = (nCode & 2) != 0;
        vAvail[1] = (nCode & 4) != 0;
        unsigned int nMaskCode = (nCode / 8) + ((nCode & 6) != 0 ? 0 : 1);
        // Availability bytes for outputs 2 and up, eight outputs a byte;
        // zero bytes count for their outputs but not towards the mask count.
        while (nMaskCode > 0) {
            unsigned char chAvail = 0;
            ::Unserialize(s, chAvail);
            for (unsigned int p = 0; p < 8; p++) {
                bool f = (chAvail & (1 << p)) != 0;
                vAvail.push_back(f);
            }
            if (chAvail != 0) nMaskCode--;
        }
        vout.assign(vAvail.size(), CTxOut());
        for (size_t i = 0; i < vAvail.size(); i++) {
            if (vAvail[i]) ::Unserialize(s, Using<TxOutCompression>(vout[i]));
        }
        ::Unserialize(s, VARINT_MODE(nHeight, VarIntMode::NONNEGATIVE_SIGNED));
    }
};

}  // namespace

bool CCoinsViewDB::Upgrade()
{
    std::unique_ptr<CDBIterator> pcursor(m_db->NewIterator());
    pcursor->Seek(std::make_pair(DB_COINS, uint256()));
    if (!pcursor->Valid()) {
        return true;
    }

    int64_t count = 0;
    LogPrintf("Upgrading utxo-set database...\n");
    LogPrintf("[0%%]...");  // Continued on the same line.
    uiInterface.ShowProgress(_("Upgrading UTXO database").translated, 0, true);
    const size_t batch_size = 1 << 24;
    CDBBatch batch(*m_db);
    int reportDone = 0;
    std::pair<unsigned char, uint256> key;
    std::pair<unsigned char, uint256> prev_key = {DB_COINS, uint256()};
    while (pcursor->Valid()) {
        if (ShutdownRequested()) {
            break;
        }
        if (pcursor->GetKey(key) && key.first == DB_COINS) {
            if (count++ % 256 == 0) {
                uint32_t high = 0x100 * *key.second.begin() + *(key.second.begin() + 1);
                int percentageDone = (int)(high * 100.0 / 65536.0 + 0.5);
                uiInterface.ShowProgress(_("Upgrading UTXO database").translated, percentageDone, true);
                if (reportDone < percentageDone / 10) {
                    // One log mark for every tenth of the way.
                    LogPrintf("[%d%%]...", percentageDone);  // Continued on the same line.
                    reportDone = percentageDone / 10;
                }
            }
            CCoins old_coins;
            if (!pcursor->GetValue(old_coins)) {
                return error("%s: cannot parse CCoins record", __func__);
            }
            COutPoint outpoint(key.second, 0);
            for (size_t i = 0; i < old_coins.vout.size(); ++i) {
                if (!old_coins.vout[i].IsNull() && !old_coins.vout[i].scriptPubKey.IsUnspendable()) {
                    Coin newcoin(std::move(old_coins.vout[i]), old_coins.nHeight, old_coins.fCoinBase);
                    outpoint.n = i;
                    CoinEntry entry(&outpoint);
                    batch.Write(entry, newcoin);
                }
            }
            batch.Erase(key);
            if (batch.SizeEstimate() > batch_size) {
                m_db->WriteBatch(batch);
                batch.Clear();
                // Reclaim the space of the converted records as we go.
                m_db->CompactRange(prev_key, key);
                prev_key = key;
            }
            pcursor->Next();
        } else {
            break;
        }
    }
    m_db->WriteBatch(batch);
    m_db->CompactRange({DB_COINS, uint256()}, key);
    uiInterface.ShowProgress("", 100, false);
    LogPrintf("[%s].\n", ShutdownRequested() ? "CANCELLED" : "DONE");
    return !ShutdownRequested();
}

// ---------------------------------------------------------------------------
// Block-tree database

CBlockTreeDB::CBlockTreeDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : CDBWrapper(GetDataDir() / "blocks" / "index", nCacheSize, fMemory, fWipe)
{
}

bool CBlockTreeDB::ReadBlockFileInfo(int nFile, CBlockFileInfo& info)
{
    return Read(std::make_pair(DB_BLOCK_FILES, nFile), info);
}

std::map<int, CBlockFileInfo> CBlockTreeDB::ReadBlockFileInfos()
{
    std::map<int, CBlockFileInfo> infos;
    std::unique_ptr<CDBIterator> cursor(NewIterator());
    for (cursor->Seek(std::make_pair(DB_BLOCK_FILES, int{0})); cursor->Valid(); cursor->Next()) {
        std::pair<uint8_t, int> key;
        if (!cursor->GetKey(key) || key.first != DB_BLOCK_FILES) break;
        CBlockFileInfo info;
        if (!cursor->GetValue(info)) throw std::runtime_error(strprintf("the record of block file %d does not parse", key.second));
        infos.emplace(key.second, info);
    }
    cursor->CheckStatus();
    return infos;
}

bool CBlockTreeDB::WriteReindexing(bool fReindexing)
{
    // Synced: the marker must be on disk before the index it guards is
    // wiped, and gone only after the rebuilt index is.
    if (fReindexing) {
        return Write(DB_REINDEX_FLAG, uint8_t{'1'}, /*fSync=*/true);
    } else {
        return Erase(DB_REINDEX_FLAG, /*fSync=*/true);
    }
}

void CBlockTreeDB::ReadReindexing(bool& fReindexing) { fReindexing = Exists(DB_REINDEX_FLAG); }

bool CBlockTreeDB::ReadLastBlockFile(int& nFile) { return Read(DB_LAST_BLOCK, nFile); }

bool CBlockTreeDB::WriteBatchSync(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                                  const std::vector<const CBlockIndex*>& blockinfo, const BlockCopyList& copies_noted,
                                  const BlockCopyList& copies_forgotten)
{
    CDBBatch batch(*this);
    for (const auto& [file, info] : fileInfo) {
        batch.Write(std::make_pair(DB_BLOCK_FILES, file), *info);
    }
    batch.Write(DB_LAST_BLOCK, nLastFile);
    for (const CBlockIndex* bi : blockinfo) {
        batch.Write(std::make_pair(DB_BLOCK_INDEX, bi->GetBlockHash()), CDiskBlockIndex(bi));
    }
    for (const auto& [hash, pos] : copies_forgotten) {
        batch.Erase(std::make_pair(DB_BLOCK_COPY, std::make_pair(hash, pos)));
    }
    for (const auto& [hash, pos] : copies_noted) {
        batch.Write(std::make_pair(DB_BLOCK_COPY, std::make_pair(hash, pos)), uint8_t{'1'});
    }
    return WriteBatch(batch, true);
}

BlockCopyList CBlockTreeDB::ReadBlockCopies()
{
    BlockCopyList copies;
    std::unique_ptr<CDBIterator> cursor(NewIterator());
    for (cursor->Seek(std::make_pair(DB_BLOCK_COPY, uint256())); cursor->Valid(); cursor->Next()) {
        std::pair<uint8_t, std::pair<uint256, FlatFilePos>> key;
        if (!cursor->GetKey(key) || key.first != DB_BLOCK_COPY) break;
        copies.push_back(key.second);
    }
    cursor->CheckStatus();
    return copies;
}

bool CBlockTreeDB::WriteFlag(const std::string& name, bool fValue)
{
    return Write(std::make_pair(DB_FLAG, name), fValue ? uint8_t{'1'} : uint8_t{'0'});
}

bool CBlockTreeDB::ReadFlag(const std::string& name, bool& fValue)
{
    uint8_t ch;
    if (!Read(std::make_pair(DB_FLAG, name), ch)) return false;
    fValue = ch == uint8_t{'1'};
    return true;
}

bool CBlockTreeDB::LoadBlockIndexGuts(const Consensus::Params& consensusParams,
                                      std::function<CBlockIndex*(const uint256&)> insertBlockIndex)
{
    std::unique_ptr<CDBIterator> pcursor(NewIterator());

    pcursor->Seek(std::make_pair(DB_BLOCK_INDEX, uint256()));

    // The headers' proof of work is not checked again: it was checked when
    // they were accepted, and re-hashing every header with scrypt would make
    // each start take minutes. A damaged database is caught by LevelDB's
    // checksums and by the record's key, which must be its header's hash.
    while (pcursor->Valid()) {
        if (ShutdownRequested()) return false;
        std::pair<uint8_t, uint256> key;
        if (!pcursor->GetKey(key) || key.first != DB_BLOCK_INDEX) break;

        CDiskBlockIndex diskindex;
        if (!pcursor->GetValue(diskindex)) {
            return error("%s: failed to read value", __func__);
        }

        const uint256 hash = diskindex.GetBlockHash();
        if (hash != key.second) {
            return error("%s: the record of block %s holds the header of block %s", __func__, key.second.ToString(),
                         hash.ToString());
        }
        CBlockIndex* pindexNew = insertBlockIndex(hash);
        pindexNew->pprev = insertBlockIndex(diskindex.hashPrev);
        pindexNew->nHeight = diskindex.nHeight;
        pindexNew->nFile = diskindex.nFile;
        pindexNew->nDataPos = diskindex.nDataPos;
        pindexNew->nUndoPos = diskindex.nUndoPos;
        pindexNew->nVersion = diskindex.nVersion;
        pindexNew->hashMerkleRoot = diskindex.hashMerkleRoot;
        pindexNew->nTime = diskindex.nTime;
        pindexNew->nBits = diskindex.nBits;
        pindexNew->nNonce = diskindex.nNonce;
        pindexNew->nStatus = diskindex.nStatus;
        pindexNew->nTx = diskindex.nTx;
        pindexNew->zode_header = diskindex.zode_header;
        pindexNew->hogex_hash = diskindex.hogex_hash;
        pindexNew->zode_amount = diskindex.zode_amount;

        pcursor->Next();
    }
    // Records in a block that failed its checksum were skipped: fail rather
    // than build a tree with holes.
    pcursor->CheckStatus();
    return true;
}
