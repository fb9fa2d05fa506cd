// Blocks of the transparent chain: the 80-byte header, the block with its
// transactions and optional extension block, the block locator.
//
// Thread safety: value types. A block handed to validation is shared
// read-only apart from fChecked, which validation writes.
#ifndef QRV_PRIMITIVES_BLOCK_H_
#define QRV_PRIMITIVES_BLOCK_H_

#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>
#include <zode/zode_models.h>

#include <cstdint>
#include <string>
#include <vector>

/** Nodes collect new transactions into a block, hash them into a hash tree,
 * and scan through nonce values to make the block's hash satisfy proof-of-work
 * requirements.  When they solve the proof-of-work, they broadcast the block
 * to everyone and the block is added to the block chain.  The first transaction
 * in the block is a special one that creates a new coin owned by the creator
 * of the block.
 */
class CBlockHeader
{
public:
    // header
    int32_t nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nBits;
    uint32_t nNonce;

    CBlockHeader() { SetNull(); }

    SERIALIZE_METHODS(CBlockHeader, obj)
    {
        READWRITE(obj.nVersion, obj.hashPrevBlock, obj.hashMerkleRoot, obj.nTime, obj.nBits, obj.nNonce);
    }

    void SetNull()
    {
        nVersion = 0;
        hashPrevBlock.SetNull();
        hashMerkleRoot.SetNull();
        nTime = 0;
        nBits = 0;
        nNonce = 0;
    }

    bool IsNull() const { return (nBits == 0); }

    /** Double SHA-256 of the 80 header bytes: the block id. */
    uint256 GetHash() const;

    /** Scrypt (N=1024, r=1, p=1) of the 80 header bytes: the proof of work. */
    uint256 GetPoWHash() const;

    int64_t GetBlockTime() const { return (int64_t)nTime; }
};

class CBlock : public CBlockHeader
{
public:
    // network and disk
    std::vector<CTransactionRef> vtx;

    // memory only
    mutable bool fChecked;

    // The extension block; empty when the block carries none.
    ZODE::Block zode_block;

    CBlock() { SetNull(); }

    CBlock(const CBlockHeader& header)
    {
        SetNull();
        *(static_cast<CBlockHeader*>(this)) = header;
    }

    // The extension-block slot follows the transactions only when the
    // stream keeps extension-block data and the last of at least two
    // transactions is the integrating transaction; readers decide on the
    // transactions just read, so writer and reader always agree.
    SERIALIZE_METHODS(CBlock, obj)
    {
        READWRITEAS(CBlockHeader, obj);
        READWRITE(obj.vtx);
        if (!(s.GetVersion() & SERIALIZE_NO_ZODE) && obj.vtx.size() >= 2 && obj.vtx.back()->IsHogEx()) {
            READWRITE(WrapOptionalPtr(obj.zode_block.m_block));
        }
    }

    void SetNull()
    {
        CBlockHeader::SetNull();
        vtx.clear();
        fChecked = false;
        zode_block.SetNull();
    }

    CBlockHeader GetBlockHeader() const
    {
        CBlockHeader block;
        block.nVersion = nVersion;
        block.hashPrevBlock = hashPrevBlock;
        block.hashMerkleRoot = hashMerkleRoot;
        block.nTime = nTime;
        block.nBits = nBits;
        block.nNonce = nNonce;
        return block;
    }

    /** The integrating transaction: the last of at least two transactions
     *  when it is marked; otherwise null. */
    CTransactionRef GetHogEx() const noexcept;

    std::string ToString() const;
};

/** Describes a place in the block chain to another node such that if the
 * other node doesn't have the same branch, it can find a recent common trunk.
 * The further back it is, the further before the fork it may be.
 */
struct CBlockLocator {
    std::vector<uint256> vHave;

    CBlockLocator() {}

    explicit CBlockLocator(const std::vector<uint256>& vHaveIn) : vHave(vHaveIn) {}

    SERIALIZE_METHODS(CBlockLocator, obj)
    {
        int nVersion = s.GetVersion();
        if (!(s.GetType() & SER_GETHASH)) READWRITE(nVersion);
        READWRITE(obj.vHave);
    }

    void SetNull() { vHave.clear(); }

    bool IsNull() const { return vHave.empty(); }
};

#endif  // QRV_PRIMITIVES_BLOCK_H_
