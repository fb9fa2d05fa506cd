// Partial merkle trees and merkle blocks: a block header with just enough
// hashes and flag bits to prove that some transactions belong to the block
// (the peer message of bloom-filtered clients and transaction-inclusion
// proofs).
//
// Thread safety: plain values; building a merkle block from a filter updates
// that filter, which the caller owns.
#ifndef QRV_MERKLEBLOCK_H_
#define QRV_MERKLEBLOCK_H_

#include <primitives/block.h>
#include <serialize.h>
#include <uint256.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class CBloomFilter;

/** Packs bits least significant bit first, 8 to a byte. */
std::vector<unsigned char> BitsToBytes(const std::vector<bool>& bits);
/** The inverse: 8 bits per byte. */
std::vector<bool> BytesToBits(const std::vector<unsigned char>& bytes);

/** The part of a block's merkle tree that proves a set of transactions:
 *  one flag per visited node (depth first) and the hashes of the subtrees
 *  not descended into. */
class CPartialMerkleTree
{
protected:
    /** Transactions in the block: the leaves of the full tree. */
    unsigned int nTransactions;

    /** Per visited node: whether it is or holds a matched leaf. */
    std::vector<bool> vBits;

    /** Ids and inner hashes of the subtrees not descended into. */
    std::vector<uint256> vHash;

    /** Set when a traversal met malformed data; never cleared. */
    bool fBad;

    /** Number of nodes at the given height (leaves are height 0). */
    unsigned int CalcTreeWidth(int height) const { return (nTransactions + (1 << height) - 1) >> height; }

    /** The hash of the node at (height, pos). REQUIRES: vTxid not empty. */
    uint256 CalcHash(int height, unsigned int pos, const std::vector<uint256>& vTxid);

    void TraverseAndBuild(int height, unsigned int pos, const std::vector<uint256>& vTxid,
                          const std::vector<bool>& vMatch);

    uint256 TraverseAndExtract(int height, unsigned int pos, unsigned int& nBitsUsed, unsigned int& nHashUsed,
                               std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

public:
    SERIALIZE_METHODS(CPartialMerkleTree, obj)
    {
        READWRITE(obj.nTransactions, obj.vHash);
        std::vector<unsigned char> bytes;
        SER_WRITE(obj, bytes = BitsToBytes(obj.vBits));
        READWRITE(bytes);
        SER_READ(obj, obj.vBits = BytesToBits(bytes));
        SER_READ(obj, obj.fBad = false);
    }

    /** Builds the tree for the ids of a block and a match flag per id.
     *  REQUIRES: vTxid not empty and vMatch of the same length. */
    CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);

    /** An unusable tree until one is read into it. */
    CPartialMerkleTree();

    /** The merkle root the tree proves, with the matched ids in vMatch and
     *  their positions appended to vnIndex; the all-zero hash when the tree
     *  is malformed (then the matches must not be trusted). */
    uint256 ExtractMatches(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

    unsigned int GetNumTransactions() const { return nTransactions; };
};

/** A block header with a partial merkle tree of the transactions that a
 *  bloom filter or a set of ids selects. */
class CMerkleBlock
{
public:
    CBlockHeader header;
    CPartialMerkleTree txn;

    /** Index into vtx and id of each transaction the filter matched; kept
     *  in memory for the sender, never serialized. */
    std::vector<std::pair<unsigned int, uint256>> vMatchedTxn;

    /** Matches through the filter (which it may update). */
    CMerkleBlock(const CBlock& block, CBloomFilter& filter) : CMerkleBlock(block, &filter, nullptr) {}

    /** Matches the given ids. */
    CMerkleBlock(const CBlock& block, const std::set<uint256>& txids) : CMerkleBlock(block, nullptr, &txids) {}

    CMerkleBlock() {}

    SERIALIZE_METHODS(CMerkleBlock, obj) { READWRITE(obj.header, obj.txn); }

private:
    CMerkleBlock(const CBlock& block, CBloomFilter* filter, const std::set<uint256>* txids);
};

#endif  // QRV_MERKLEBLOCK_H_
