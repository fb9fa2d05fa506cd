// The node's two chain databases over CDBWrapper.
//
// CCoinsViewDB, the "chainstate" database: the unspent transparent outputs,
// the block up to which they are complete, a marker that makes an
// interrupted flush recoverable, and, through the attached extension-block
// view, the extension block's state, which joins the last batch of every
// flush so that both layers always reach the disk together.
//
// CBlockTreeDB, "blocks/index": one record per known block header with its
// validity and storage status, one per block file, the number of the file
// being filled, the reindex marker and named flags.
//
// Thread safety: neither database locks. One flush (BatchWrite) runs at a
// time, on the thread that flushes the chain state; point reads, cursors and
// size estimates may run beside it (a cursor reads the database as it was
// when the cursor was made). Block-tree writes are serialized by the caller.
#ifndef QRV_TXDB_H_
#define QRV_TXDB_H_

#include <chain.h>
#include <coins.h>
#include <dbwrapper.h>
#include <flatfile.h>
#include <fs.h>
#include <primitives/block.h>
#include <serialize.h>
#include <uint256.h>
#include <util/check.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CBlockFileInfo;

namespace Consensus {
struct Params;
}

// Cache sizes; start-up splits "-dbcache" (MiB) between the databases and
// the in-memory coin cache with these.
static const int64_t nDefaultDbCache = 450;   //!< "-dbcache" default, MiB
static const int64_t nMaxDbCache = 16384;     //!< "-dbcache" upper bound, MiB
static const int64_t nMinDbCache = 4;         //!< "-dbcache" lower bound, MiB
static const int64_t nMaxBlockDBCache = 2;    //!< block-tree database cache at most (without the transaction index), MiB
static const int64_t nMaxCoinsDBCache = 8;    //!< coins database cache at most, MiB
static const int64_t nMaxTxIndexCache = 1024; //!< transaction index cache at most, MiB
//! "-dbbatchsize" default: bytes of coin records per partial flush batch.
static const int64_t nDefaultDbBatchSize = 16 << 20;

/** The key of a coin record: 'C', the transaction id, VARINT of the output
 *  number. Reading fills the prefix byte and the outpoint. */
struct CoinEntry {
    COutPoint* outpoint;
    uint8_t key;
    explicit CoinEntry(const COutPoint* ptr) : outpoint(const_cast<COutPoint*>(ptr)), key('C') {}

    SERIALIZE_METHODS(CoinEntry, obj) { READWRITE(obj.key, obj.outpoint->hash, VARINT(obj.outpoint->n)); }
};

/** The coin set in the "chainstate" database (values scrambled). */
class CCoinsViewDB final : public CCoinsView
{
protected:
    std::unique_ptr<CDBWrapper> m_db;
    //! The attached extension-block view; empty until SetZODEView.
    mw::ICoinsView::Ptr zode_view;
    //! The database path, kept to reopen it with another cache size.
    fs::path m_ldb_path;
    bool m_is_memory;

public:
    /** Opens (or creates) the database at `ldb_path`; scrambling allowed. */
    explicit CCoinsViewDB(fs::path ldb_path, size_t nCacheSize, bool fMemory, bool fWipe);

    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override;
    /** A transparent outpoint: whether its record exists. An extension-block
     *  output id: whether the attached view holds it unspent. */
    bool HaveCoin(const OutputIndex& index) const override;
    /** The "B" record; the zero hash when there is none. */
    uint256 GetBestBlock() const override;
    /** The "H" record (new block, old block); empty when there is none. */
    std::vector<uint256> GetHeadBlocks() const override;
    /**
     * Writes the dirty entries of `mapCoins` (consuming the map), then the
     * extension-block view's changes and the new best block `hashBlock`.
     * The coin records go out in batches of about "-dbbatchsize" bytes,
     * written as they fill; until the last, the database holds "H" instead
     * of "B", so an interrupted flush is replayed at start-up. The last batch
     * carries the remaining coins, all extension-block records and "B" in
     * one atomic write, synced to disk; only after it do superseded
     * extension-block files go (Compact). Throws dbwrapper_error.
     * REQUIRES: hashBlock is not zero; after an interrupted flush, hashBlock
     * is the head block it was heading for.
     */
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock,
                    const mw::CoinsViewCache::Ptr& derivedView) override;
    std::unique_ptr<CCoinsViewCursor> Cursor() const override;
    /** Approximate bytes on disk of the coin records. */
    size_t EstimateSize() const override;
    mw::ICoinsView::Ptr GetZODEView() const override { return zode_view; }
    bool GetZODECoin(const mw::Hash& output_id, Output& output) const override;

    /** The database, for the extension block's database adapter. */
    CDBWrapper* GetDB() const { return m_db.get(); }

    /** Attaches the extension-block view, replacing any earlier one. */
    void SetZODEView(mw::ICoinsView::Ptr view) { zode_view = std::move(view); }

    /** Converts records of the older per-transaction format in place. False
     *  when a record does not parse or a shutdown cut the work short (what
     *  was converted stays; the next start resumes). */
    bool Upgrade();

    /** Reopens the database with a cache of `new_cache_size` bytes. A
     *  database kept in memory stays as it is: reopening would empty it. */
    void ResizeCache(size_t new_cache_size);
};

/** Walks the coin records in key order; ends at the first other record. */
class CCoinsViewDBCursor : public CCoinsViewCursor
{
public:
    ~CCoinsViewDBCursor() override = default;

    bool GetKey(COutPoint& key) const override;
    bool GetValue(Coin& coin) const override;
    unsigned int GetValueSize() const override;

    bool Valid() const override;
    void Next() override;

private:
    CCoinsViewDBCursor(std::unique_ptr<CDBIterator> pcursorIn, const uint256& hashBlockIn)
        : CCoinsViewCursor(hashBlockIn), pcursor(std::move(pcursorIn))
    {
    }
    std::unique_ptr<CDBIterator> pcursor;
    //! The current key; prefix 0 when the cursor stands on no coin record.
    std::pair<char, COutPoint> keyTmp;

    friend class CCoinsViewDB;
};

/**
 * A block index entry as the block-tree database stores it: the entry's
 * height, status, transaction count, file positions (when the data or undo
 * is stored), the extension-block header, HogEx id and amount (when
 * BLOCK_HAVE_ZODE), then the 80-byte header with the parent's hash. The
 * record's key is that header's hash. Chain work, sequence ids and the skip
 * pointer are not stored; loading computes them.
 */
class CDiskBlockIndex : public CBlockIndex
{
public:
    uint256 hashPrev;

    CDiskBlockIndex() = default;

    explicit CDiskBlockIndex(const CBlockIndex* pindex) : CBlockIndex(*pindex)
    {
        hashPrev = (pprev ? pprev->GetBlockHash() : uint256());
    }

    SERIALIZE_METHODS(CDiskBlockIndex, obj)
    {
        // The writer's version; hashing streams leave it out.
        int _nVersion = s.GetVersion();
        if (!(s.GetType() & SER_GETHASH)) READWRITE(VARINT_MODE(_nVersion, VarIntMode::NONNEGATIVE_SIGNED));

        READWRITE(VARINT_MODE(obj.nHeight, VarIntMode::NONNEGATIVE_SIGNED));
        READWRITE(VARINT(obj.nStatus));
        READWRITE(VARINT(obj.nTx));
        if (obj.nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO)) READWRITE(VARINT_MODE(obj.nFile, VarIntMode::NONNEGATIVE_SIGNED));
        if (obj.nStatus & BLOCK_HAVE_DATA) READWRITE(VARINT(obj.nDataPos));
        if (obj.nStatus & BLOCK_HAVE_UNDO) READWRITE(VARINT(obj.nUndoPos));
        if (obj.nStatus & BLOCK_HAVE_ZODE) {
            // A record that could not be read back must not be written.
            SER_WRITE(obj, CHECK_NONFATAL(obj.zode_header != nullptr));
            READWRITE(obj.zode_header);
            READWRITE(obj.hogex_hash);
            READWRITE(VARINT_MODE(obj.zode_amount, VarIntMode::NONNEGATIVE_SIGNED));
        }

        // block header
        READWRITE(obj.nVersion);
        READWRITE(obj.hashPrev);
        READWRITE(obj.hashMerkleRoot);
        READWRITE(obj.nTime);
        READWRITE(obj.nBits);
        READWRITE(obj.nNonce);
    }

    /** The hash of the stored header: the block's id. */
    uint256 GetBlockHash() const
    {
        CBlockHeader block;
        block.nVersion = nVersion;
        block.hashPrevBlock = hashPrev;
        block.hashMerkleRoot = hashMerkleRoot;
        block.nTime = nTime;
        block.nBits = nBits;
        block.nNonce = nNonce;
        return block.GetHash();
    }
};

/** Stored copies of blocks, as (block hash, position in the block files). */
using BlockCopyList = std::vector<std::pair<uint256, FlatFilePos>>;

/** The block tree in "blocks/index" (values not scrambled). Besides the
 *  index entries, the file records, the last file number, the reindex marker
 *  and named flags, it keeps the further stored copies of blocks the import
 *  noted (BlockCopies): one record each, keyed by the block hash and the
 *  copy's position, with the one byte "1" as its value. A database written
 *  before such records existed simply has none. */
class CBlockTreeDB : public CDBWrapper
{
public:
    explicit CBlockTreeDB(size_t nCacheSize, bool fMemory = false, bool fWipe = false);

    /** Writes the given file records, the last file number, the given index
     *  entries and the changes to the noted block copies in one batch, synced
     *  to disk. */
    bool WriteBatchSync(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                        const std::vector<const CBlockIndex*>& blockinfo, const BlockCopyList& copies_noted = {},
                        const BlockCopyList& copies_forgotten = {});
    /** Every noted block copy, in key order (block hash first). */
    BlockCopyList ReadBlockCopies();
    bool ReadBlockFileInfo(int nFile, CBlockFileInfo& info);
    /** Every file record, by file number, whatever numbers lie between. */
    std::map<int, CBlockFileInfo> ReadBlockFileInfos();
    bool ReadLastBlockFile(int& nFile);
    /** Sets ("R" written) or clears ("R" erased) the reindex marker, synced
     *  to disk either way. */
    bool WriteReindexing(bool fReindexing);
    void ReadReindexing(bool& fReindexing);
    bool WriteFlag(const std::string& name, bool fValue);
    /** False, leaving `fValue` untouched, when the flag was never written. */
    bool ReadFlag(const std::string& name, bool& fValue);
    /**
     * Builds the in-memory tree from the index records: `insertBlockIndex`
     * returns the entry of a hash, creating it when new. Each record must
     * parse and be keyed by its header's hash (no proof of work is checked).
     * False when a shutdown is requested or a record is damaged; throws
     * dbwrapper_error when LevelDB could not read every record.
     */
    bool LoadBlockIndexGuts(const Consensus::Params& consensusParams,
                            std::function<CBlockIndex*(const uint256&)> insertBlockIndex);
};

#endif  // QRV_TXDB_H_
