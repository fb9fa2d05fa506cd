// Compact blocks: the payloads of "cmpctblock", "getblocktxn" and "blocktxn",
// and the rebuilding of a block from its compact form.
//
// A compact block announces a block by its 80-byte header, a random nonce,
// a 48-bit short id per ordinary transaction and a few transactions sent
// whole ("prefilled": always the coinbase and, when the block carries an
// extension block, the integrating transaction). The extension block rides
// whole inside the compact block, after the prefilled transactions, unless
// the stream leaves extension data out (SERIALIZE_NO_ZODE); it never travels
// in "getblocktxn" or "blocktxn". The receiver rebuilds the block from its
// memory pool and a ring of extra transactions and asks for what it lacks.
//
// Short ids are SipHash-2-4 of a transaction's id (or witness id) under keys
// taken from one SHA-256 of the header and the nonce, so a sender cannot
// choose collisions against a receiver and every compact block has its own
// keys.
//
// Positions in prefilled transactions and in block transaction requests are
// written differentially: the first as is, each later one as the distance
// to the previous minus one.
//
// Thread safety: the payload types are values; a built compact block is
// shared between threads only behind a pointer to const. A
// PartiallyDownloadedBlock belongs to one thread at a time; InitData takes
// the memory pool's lock for its walk of the pool.
#ifndef QRV_BLOCKENCODINGS_H_
#define QRV_BLOCKENCODINGS_H_

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>
#include <zode/zode_models.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <utility>
#include <vector>

class CTxMemPool;

/** How transactions inside compact-block payloads are encoded: as in blocks. */
using TransactionCompression = DefaultFormatter;

/** The "getblocktxn" payload: positions of the transactions of a block that
 *  the sender lacks, strictly increasing. */
class BlockTransactionsRequest
{
public:
    uint256 blockhash;
    std::vector<uint16_t> indexes;

    SERIALIZE_METHODS(BlockTransactionsRequest, obj)
    {
        READWRITE(obj.blockhash, Using<VectorFormatter<DifferenceFormatter>>(obj.indexes));
    }
};

/** The "blocktxn" payload: the transactions a BlockTransactionsRequest
 *  asked for, in its order. */
class BlockTransactions
{
public:
    uint256 blockhash;
    std::vector<CTransactionRef> txn;

    BlockTransactions() = default;
    /** An answer to `req`: its hash and one empty slot per position. */
    explicit BlockTransactions(const BlockTransactionsRequest& req) : blockhash(req.blockhash), txn(req.indexes.size())
    {
    }

    SERIALIZE_METHODS(BlockTransactions, obj)
    {
        READWRITE(obj.blockhash, Using<VectorFormatter<TransactionCompression>>(obj.txn));
    }
};

/** A transaction sent whole inside a compact block, at a differentially
 *  encoded position. */
struct PrefilledTransaction {
    // A position is at most 65535 so that a whole block's positions fit the
    // 16-bit indexes of BlockTransactionsRequest.
    uint16_t index;
    CTransactionRef tx;

    SERIALIZE_METHODS(PrefilledTransaction, obj)
    {
        READWRITE(COMPACTSIZE(obj.index), Using<TransactionCompression>(obj.tx));
    }
};

/** Outcome of reading a compact block or rebuilding a block from it. */
typedef enum ReadStatus_t {
    READ_STATUS_OK,
    /** The peer sent something invalid. */
    READ_STATUS_INVALID,
    /** Rebuilding failed, for instance through a short-id collision: fetch
     *  the whole block. */
    READ_STATUS_FAILED,
    /** The rebuilt block failed the context-free block checks for another
     *  reason; validation judges it. */
    READ_STATUS_CHECKBLOCK_FAILED,
} ReadStatus;

/** The "cmpctblock" payload. */
class CBlockHeaderAndShortTxIDs
{
private:
    mutable uint64_t shorttxidk0, shorttxidk1;
    uint64_t nonce;

    void FillShortTxIDSelector() const;

    friend class PartiallyDownloadedBlock;

protected:
    std::vector<uint64_t> shorttxids;
    std::vector<PrefilledTransaction> prefilledtxn;

public:
    static constexpr int SHORTTXIDS_LENGTH = 6;

    CBlockHeader header;
    /** The block's extension block; empty when it carries none. */
    ZODE::Block zode_block;

    /** An empty compact block, to be read into. */
    CBlockHeaderAndShortTxIDs() = default;

    /** The compact form of a complete block, with a fresh random nonce:
     *  short ids of the witness ids when `fUseWTXID`, else of the ids. */
    CBlockHeaderAndShortTxIDs(const CBlock& block, bool fUseWTXID);

    /** The 48-bit short id of a transaction id or witness id. */
    uint64_t GetShortID(const uint256& txhash) const;

    /** Transactions of the block: short ids plus prefilled ones. */
    size_t BlockTxCount() const { return shorttxids.size() + prefilledtxn.size(); }

    SERIALIZE_METHODS(CBlockHeaderAndShortTxIDs, obj)
    {
        READWRITE(obj.header, obj.nonce,
                  Using<VectorFormatter<CustomUintFormatter<SHORTTXIDS_LENGTH>>>(obj.shorttxids), obj.prefilledtxn);
        if (!(s.GetVersion() & SERIALIZE_NO_ZODE)) {
            // One presence byte, then the extension block when it is 1.
            READWRITE(obj.zode_block);
        }
        if (ser_action.ForRead()) {
            if (obj.BlockTxCount() > std::numeric_limits<uint16_t>::max()) {
                throw std::ios_base::failure("indexes overflowed 16 bits");
            }
            obj.FillShortTxIDSelector();
        }
    }
};

/** One block being rebuilt from a compact block: created empty, given one
 *  InitData, asked which slots are still missing, then given one FillBlock.
 *  Afterwards it holds nothing and cannot be filled again. */
class PartiallyDownloadedBlock
{
protected:
    /** One slot per transaction of the block; an empty slot is missing. */
    std::vector<CTransactionRef> txn_available;
    size_t prefilled_count = 0, mempool_count = 0, extra_count = 0;
    const CTxMemPool* pool;

public:
    /** Null until InitData and again after FillBlock. */
    CBlockHeader header;
    ZODE::Block zode_block;

    PartiallyDownloadedBlock(const CTxMemPool* poolIn, const ZODE::Block& zode_block_in)
        : pool(poolIn), zode_block(zode_block_in)
    {
    }

    /** Places the prefilled transactions and fills the other slots from the
     *  memory pool, then from `extra_txn` (pairs of witness id and
     *  transaction; entries may be empty). A slot two different candidates
     *  match stays empty, to be requested. Pool and extra transactions enter
     *  the block without their extension-block part, which a block carries
     *  in its extension block and never on the transaction.
     *  REQUIRES: called once, on a fresh object; `pool` not null. */
    ReadStatus InitData(const CBlockHeaderAndShortTxIDs& cmpctblock,
                        const std::vector<std::pair<uint256, CTransactionRef>>& extra_txn);

    /** Whether slot `index` is filled.
     *  REQUIRES: InitData succeeded and index < the block's transaction count. */
    bool IsTxAvailable(size_t index) const;

    /** Makes `block` the rebuilt block: the filled slots in order, each empty
     *  one taking the next of `vtx_missing`, and the extension block of the
     *  compact block; then runs the context-free block checks.
     *  REQUIRES: InitData succeeded and FillBlock was not called before. */
    ReadStatus FillBlock(CBlock& block, const std::vector<CTransactionRef>& vtx_missing);
};

#endif  // QRV_BLOCKENCODINGS_H_
