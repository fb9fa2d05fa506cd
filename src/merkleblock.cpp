/*
 * Builds and checks compact proofs that chosen transactions belong to a block. The CMerkleBlock
 * constructor turns a block into ids and match flags, from which CPartialMerkleTree writes flag
 * bits and hashes in a depth-first walk. ExtractMatches replays that walk to recompute the root,
 * so both walks must visit nodes in the same order: the bits and hashes carry no positions.
 * Comparing the returned root with the block header is left to the caller.
 */
#include <merkleblock.h>

#include <bloom.h>
#include <consensus/consensus.h>
#include <hash.h>

#include <cassert>

std::vector<unsigned char> BitsToBytes(const std::vector<bool>& bits)
{
    // Rounds up: 10 bits take 2 bytes. The bytes start at zero, which the OR below relies on and
    // which leaves spare high bits 0.
    std::vector<unsigned char> ret((bits.size() + 7) / 8);
    for (unsigned int p = 0; p < bits.size(); p++) {
        ret[p / 8] |= bits[p] << (p % 8);
    }
    return ret;
}

std::vector<bool> BytesToBits(const std::vector<unsigned char>& bytes)
{
    // The exact bit count is lost in packing: 10 bits come back as 16, so ExtractMatches compares
    // byte counts.
    std::vector<bool> ret(bytes.size() * 8);
    for (unsigned int p = 0; p < ret.size(); p++) {
        ret[p] = (bytes[p / 8] & (1 << (p % 8))) != 0;
    }
    return ret;
}

CMerkleBlock::CMerkleBlock(const CBlock& block, CBloomFilter* filter, const std::set<uint256>* txids)
{
    header = block.GetBlockHeader();

    std::vector<bool> vMatch;
    std::vector<uint256> vHashes;

    vMatch.reserve(block.vtx.size());
    vHashes.reserve(block.vtx.size());

    // Block order matters: a match may update the filter and so affect later transactions, and
    // positions must equal the leaf positions.
    for (unsigned int i = 0; i < block.vtx.size(); i++) {
        const uint256& hash = block.vtx[i]->GetHash();
        if (txids && txids->count(hash)) {
            vMatch.push_back(true);
        } else if (filter && filter->IsRelevantAndUpdate(*block.vtx[i])) {
            vMatch.push_back(true);
            vMatchedTxn.emplace_back(i, hash);
        } else {
            vMatch.push_back(false);
        }
        // Unmatched ids are needed too, to compute the hashes of the skipped subtrees.
        vHashes.push_back(hash);
    }

    txn = CPartialMerkleTree(vHashes, vMatch);
}

static uint256 HashPair(const uint256& left, const uint256& right)
{
    uint256 result;
    CHash256().Write(left).Write(right).Finalize(result);
    return result;
}

uint256 CPartialMerkleTree::CalcHash(int height, unsigned int pos, const std::vector<uint256>& vTxid)
{
    assert(vTxid.size() != 0);
    if (height == 0) {
        return vTxid[pos];
    }
    // With 3 transactions, node (1, 1) has only leaf 2 below it and hashes that id with itself.
    uint256 left = CalcHash(height - 1, pos * 2, vTxid), right;
    // The last node of an odd-width level pairs with itself.
    if (pos * 2 + 1 < CalcTreeWidth(height - 1)) {
        right = CalcHash(height - 1, pos * 2 + 1, vTxid);
    } else {
        right = left;
    }
    return HashPair(left, right);
}

void CPartialMerkleTree::TraverseAndBuild(int height, unsigned int pos, const std::vector<uint256>& vTxid,
                                          const std::vector<bool>& vMatch)
{
    // Whether this node is, or is an ancestor of, a matched leaf.
    bool fParentOfMatch = false;
    // The leaves below this node, cut at the real count: with 5 transactions, node (2, 1) spans 4
    // to 7 but tests only 4.
    for (unsigned int p = pos << height; p < (pos + 1) << height && p < nTransactions; p++) {
        fParentOfMatch |= vMatch[p];
    }
    vBits.push_back(fParentOfMatch);
    // With 3 transactions and only leaf 2 matched, the bits are 1, 0, 1, 1 and the hashes are node
    // (1, 0) and id 2.
    if (height == 0 || !fParentOfMatch) {
        vHash.push_back(CalcHash(height, pos, vTxid));
    } else {
        TraverseAndBuild(height - 1, pos * 2, vTxid, vMatch);
        if (pos * 2 + 1 < CalcTreeWidth(height - 1)) TraverseAndBuild(height - 1, pos * 2 + 1, vTxid, vMatch);
    }
}

uint256 CPartialMerkleTree::TraverseAndExtract(int height, unsigned int pos, unsigned int& nBitsUsed,
                                               unsigned int& nHashUsed, std::vector<uint256>& vMatch,
                                               std::vector<unsigned int>& vnIndex)
{
    if (nBitsUsed >= vBits.size()) {
        // more nodes than flag bits
        fBad = true;
        return uint256();
    }
    // Both counters are shared by the whole recursion, so each call takes the next unread bit or
    // hash.
    const bool fParentOfMatch = vBits[nBitsUsed++];
    if (height == 0 || !fParentOfMatch) {
        if (nHashUsed >= vHash.size()) {
            // more nodes than hashes
            fBad = true;
            return uint256();
        }
        const uint256& hash = vHash[nHashUsed++];
        if (height == 0 && fParentOfMatch) {
            vMatch.push_back(hash);
            vnIndex.push_back(pos);
        }
        return hash;
    }
    uint256 left = TraverseAndExtract(height - 1, pos * 2, nBitsUsed, nHashUsed, vMatch, vnIndex), right;
    if (pos * 2 + 1 < CalcTreeWidth(height - 1)) {
        right = TraverseAndExtract(height - 1, pos * 2 + 1, nBitsUsed, nHashUsed, vMatch, vnIndex);
        // Equal siblings would let another transaction list give the same root.
        if (right == left) fBad = true;
    } else {
        right = left;
    }
    return HashPair(left, right);
}

CPartialMerkleTree::CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
    : nTransactions(vTxid.size()), fBad(false)
{
    vBits.clear();
    vHash.clear();

    // The lowest height with a single node: 5 transactions give widths 5, 3, 2, 1, so height 3. A
    // single transaction gives height 0, its id being the root.
    int nHeight = 0;
    while (CalcTreeWidth(nHeight) > 1) nHeight++;

    TraverseAndBuild(nHeight, 0, vTxid, vMatch);
}

CPartialMerkleTree::CPartialMerkleTree() : nTransactions(0), fBad(true) {}

uint256 CPartialMerkleTree::ExtractMatches(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    vMatch.clear();
    if (nTransactions == 0) return uint256();
    // No block holds more transactions than its weight allows.
    if (nTransactions > MAX_BLOCK_WEIGHT / MIN_TRANSACTION_WEIGHT) return uint256();
    // Every hash needs a transaction and a bit.
    if (vHash.size() > nTransactions) return uint256();
    if (vBits.size() < vHash.size()) return uint256();

    int nHeight = 0;
    while (CalcTreeWidth(nHeight) > 1) nHeight++;

    unsigned int nBitsUsed = 0, nHashUsed = 0;
    // vMatch may already hold entries when a check below fails, so callers must test the result
    // before using them.
    uint256 hashMerkleRoot = TraverseAndExtract(nHeight, 0, nBitsUsed, nHashUsed, vMatch, vnIndex);
    if (fBad) return uint256();
    // Every flag byte must be used; only the spare high bits of the last may stay unread.
    if ((nBitsUsed + 7) / 8 != (vBits.size() + 7) / 8) return uint256();
    // A leftover hash would be data that the root does not cover.
    if (nHashUsed != vHash.size()) return uint256();
    return hashMerkleRoot;
}
