// Partial merkle trees: building, extracting, and refusing malformed proofs.
#include <bloom.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <merkleblock.h>
#include <primitives/block.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <version.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Builds partial merkle trees from id lists and match flags, passes them through serialization as
// a peer would, and checks the root, the matched ids and their positions that extraction gives
// back. The expected roots come from ComputeMerkleRoot or are hashed by hand, so building and
// extracting are not checked only against each other. Malformed trees are made by deforming the
// bits or hashes of a good one, and refusal shows as a null root. The block tests at the end run
// the same path from whole blocks, selecting by an id set or a Bloom filter.
uint256 Id(unsigned char b)
{
    // Byte 31 is fixed and nonzero, so no id is null, and two ids differ whenever their first byte
    // does.
    uint256 h;
    *h.begin() = b;
    *(h.begin() + 31) = 0x5a;
    return h;
}

// An inner node is the double SHA-256 of its children's 64 bytes, left child first; swapping the
// arguments gives another node.
uint256 H(const uint256& a, const uint256& b)
{
    uint256 r;
    CHash256().Write(a).Write(b).Finalize(r);
    return r;
}

/** Exposes the bits and hashes so tests can shape malformed proofs. */
class TestTree : public CPartialMerkleTree
{
public:
    using CPartialMerkleTree::CPartialMerkleTree;
    std::vector<bool>& Bits() { return vBits; }
    std::vector<uint256>& Hashes() { return vHash; }
};

/** A copy of the tree as a peer would receive it. */
TestTree Roundtrip(const CPartialMerkleTree& tree)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    // Serialization packs the bits into whole bytes, so the copy's bit count is rounded up to a
    // multiple of eight: four bits come back as eight.
    ss << tree;
    TestTree back;
    ss >> back;
    EXPECT_TRUE(ss.empty());
    return back;
}

TEST(PartialMerkleTreeTest, SmallTrees)
{
    const uint256 t1 = Id(1), t2 = Id(2), t3 = Id(3);

    for (bool match : {true, false}) {
        TestTree one({t1}, {match});
        // With one id the root is the leaf itself. Its hash is stored whether it matches or not,
        // so the root can be rebuilt even when nothing is found.
        EXPECT_EQ(one.Bits(), std::vector<bool>{match});
        EXPECT_EQ(one.Hashes(), std::vector<uint256>{t1});
        std::vector<uint256> found;
        std::vector<unsigned int> idx;
        EXPECT_EQ(one.ExtractMatches(found, idx), t1);
        EXPECT_EQ(found.size(), match ? 1u : 0u);
    }

    // Three ids with only the third matching.
    TestTree three({t1, t2, t3}, {false, false, true});
    // The bits follow a depth-first walk: root true, left pair false, right node true, leaf t3
    // true. The false node is not entered, so H(t1, t2) stands in for both leaves, followed by t3.
    EXPECT_EQ(three.Bits(), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(three.Hashes(), (std::vector<uint256>{H(t1, t2), t3}));
    TestTree received = Roundtrip(three);
    std::vector<uint256> found;
    std::vector<unsigned int> idx{99};  // positions are appended, not replaced
    // The third leaf has no sibling and is hashed with itself.
    EXPECT_EQ(received.ExtractMatches(found, idx), H(H(t1, t2), H(t3, t3)));
    EXPECT_EQ(found, std::vector<uint256>{t3});
    EXPECT_EQ(idx, (std::vector<unsigned int>{99, 2}));
    EXPECT_EQ(H(H(t1, t2), H(t3, t3)), ComputeMerkleRoot({t1, t2, t3}));
}

TEST(PartialMerkleTreeTest, ExtractsEverySubsetOfLargerTrees)
{
    // All sizes but 2 have a level with an odd node count, where the last node is paired with
    // itself: 5 leaves give 3, then 2, then 1.
    for (unsigned int n : {2u, 5u, 9u, 31u, 100u}) {
        std::vector<uint256> ids;
        // The ids must be distinct, since equal siblings are refused; more than 256 of them would
        // repeat the byte.
        for (unsigned int i = 0; i < n; ++i) ids.push_back(Id(static_cast<unsigned char>(i + 1)));
        const uint256 root = ComputeMerkleRoot(ids);
        for (unsigned int step : {1u, 2u, 3u, 7u}) {
            std::vector<bool> match(n);
            std::vector<uint256> want;
            std::vector<unsigned int> want_idx;
            for (unsigned int i = 0; i < n; i += step) {
                match[i] = true;
                want.push_back(ids[i]);
                want_idx.push_back(i);
            }
            TestTree tree = Roundtrip(CPartialMerkleTree(ids, match));
            std::vector<uint256> found;
            std::vector<unsigned int> idx;
            EXPECT_EQ(tree.ExtractMatches(found, idx), root) << n << "/" << step;
            EXPECT_EQ(found, want);
            EXPECT_EQ(idx, want_idx);
        }
    }
}

TEST(PartialMerkleTreeTest, MalformedProofsGiveZero)
{
    const std::vector<uint256> ids{Id(1), Id(2), Id(3)};
    std::vector<uint256> found;
    std::vector<unsigned int> idx;

    EXPECT_TRUE(TestTree().ExtractMatches(found, idx).IsNull());

    // Four bits used of one flag byte: fine. A second, unread byte: refused.
    TestTree ok = Roundtrip(CPartialMerkleTree(ids, {false, false, true}));
    EXPECT_FALSE(ok.ExtractMatches(found, idx).IsNull());
    TestTree extra = ok;
    extra.Bits().resize(16, false);
    EXPECT_TRUE(extra.ExtractMatches(found, idx).IsNull());

    TestTree short_bits = ok;
    // Two bits cover the root and the left pair; the walk then has no bit for the right node.
    short_bits.Bits().resize(2);
    EXPECT_TRUE(short_bits.ExtractMatches(found, idx).IsNull());

    TestTree spare_hash = ok;
    // The walk needs two hashes, so a third is left unread.
    spare_hash.Hashes().push_back(Id(9));
    EXPECT_TRUE(spare_hash.ExtractMatches(found, idx).IsNull());

    TestTree missing_hash = ok;
    missing_hash.Hashes().pop_back();
    EXPECT_TRUE(missing_hash.ExtractMatches(found, idx).IsNull());

    // Two equal sibling subtrees: the root would match a duplicated list.
    const std::vector<uint256> dup{Id(1), Id(2), Id(1), Id(2)};
    // All four leaves are flagged so that the walk rebuilds both pairs and finds H(Id(1), Id(2))
    // on each side.
    TestTree siblings = Roundtrip(CPartialMerkleTree(dup, {true, true, true, true}));
    EXPECT_TRUE(siblings.ExtractMatches(found, idx).IsNull());
}

TEST(PartialMerkleTreeTest, BitPacking)
{
    // The lowest bit of a byte comes first: bit 8 lands in the second byte as 0x01, and the unused
    // high bits stay zero.
    EXPECT_EQ(BitsToBytes({true, false, false, false, false, false, false, false, true}),
              (std::vector<unsigned char>{0x01, 0x01}));
    EXPECT_EQ(BytesToBits({0x81}), (std::vector<bool>{true, false, false, false, false, false, false, true}));
    EXPECT_TRUE(BitsToBytes({}).empty());
}

TEST(MerkleBlockTest, MatchesByIdSet)
{
    CBlock block;
    for (int i = 0; i < 4; ++i) {
        CMutableTransaction tx;
        // The varying output index gives the transactions different ids.
        tx.vin.emplace_back(COutPoint(uint256::ONE, i));
        tx.vout.emplace_back(i, CScript());
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    // The root is part of the header, so it must be set before the merkle block is built and the
    // header hashes are compared.
    block.hashMerkleRoot = BlockMerkleRoot(block);
    const std::set<uint256> want{block.vtx[1]->GetHash(), block.vtx[3]->GetHash()};
    CMerkleBlock mb(block, want);
    EXPECT_TRUE(mb.vMatchedTxn.empty());  // id matches are not listed

    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << mb;
    CMerkleBlock back;
    ss >> back;
    EXPECT_EQ(back.header.GetHash(), block.GetHash());
    std::vector<uint256> found;
    std::vector<unsigned int> idx;
    EXPECT_EQ(back.txn.ExtractMatches(found, idx), block.hashMerkleRoot);
    // The ids are found in block order but the set sorts by hash, so both sides are compared as
    // sets.
    EXPECT_EQ(std::set<uint256>(found.begin(), found.end()), want);
    EXPECT_EQ(idx, (std::vector<unsigned int>{1, 3}));
}

TEST(MerkleBlockTest, MatchesThroughFilterAndIdSet)
{
    CBlock block;
    for (int i = 0; i < 5; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256::ONE, 10 + i));
        tx.vout.emplace_back(i, CScript() << OP_TRUE);
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    block.hashMerkleRoot = BlockMerkleRoot(block);

    // The tiny false-positive rate and the constant tweak keep the other four transactions from
    // matching by chance, and do so on each run.
    CBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_NONE);
    filter.insert(block.vtx[2]->GetHash());
    CMerkleBlock by_filter(block, filter);
    ASSERT_EQ(by_filter.vMatchedTxn.size(), 1u);
    EXPECT_EQ(by_filter.vMatchedTxn[0].first, 2u);
    EXPECT_EQ(by_filter.vMatchedTxn[0].second, block.vtx[2]->GetHash());
    std::vector<uint256> found;
    std::vector<unsigned int> idx;
    EXPECT_EQ(by_filter.txn.ExtractMatches(found, idx), block.hashMerkleRoot);
    EXPECT_EQ(idx, std::vector<unsigned int>{2});
    // The total counts the leaves of the block, not the single match.
    EXPECT_EQ(by_filter.txn.GetNumTransactions(), 5u);
}

}  // namespace
