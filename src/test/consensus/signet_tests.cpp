// Signet block solutions: extraction from the coinbase's witness commitment,
// the committed merkle root, and the check against a challenge.

#include <chainparams.h>
#include <consensus/merkle.h>
#include <signet.h>
#include <test/consensus/consensus_test_util.h>
#include <test/log_capture.h>
#include <util/system.h>

#include <gtest/gtest.h>

using namespace consensus_test;

namespace {

const std::vector<unsigned char> HEADER{0xec, 0xc7, 0xda, 0xa2};

// The witness commitment output script, with `extra` pushes after it.
CScript CommitmentScript(const std::vector<std::vector<unsigned char>>& extra = {})
{
    CScript script;
    const std::vector<unsigned char> body{0xaa, 0x21, 0xa9, 0xed};
    std::vector<unsigned char> push = body;
    push.resize(36, 0x00);
    script << OP_RETURN << push;
    for (const auto& e : extra) script << e;
    return script;
}

// A solution section: an input script and a witness stack.
std::vector<unsigned char> Solution(const CScript& script_sig, const std::vector<std::vector<unsigned char>>& stack,
                                    const std::vector<unsigned char>& trailing = {})
{
    std::vector<unsigned char> bytes = HEADER;
    const std::vector<unsigned char> ser = Ser(script_sig, INIT_PROTO_VERSION);
    bytes.insert(bytes.end(), ser.begin(), ser.end());
    const std::vector<unsigned char> ws = Ser(stack, INIT_PROTO_VERSION);
    bytes.insert(bytes.end(), ws.begin(), ws.end());
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    return bytes;
}

CBlock BlockWithCoinbaseOutputs(std::vector<CScript> scripts)
{
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].scriptSig = CScript() << 1 << OP_0;
    for (const CScript& s : scripts) coinbase.vout.emplace_back(0, s);
    CBlock block;
    block.nVersion = 0x20000000;
    block.nTime = 1700000000;
    block.hashPrevBlock = uint256(0x77);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    CMutableTransaction other;
    other.vin.push_back(MakeTxIn(3));
    other.vout.push_back(MakeTxOut(1));
    block.vtx.push_back(MakeTransactionRef(std::move(other)));
    block.hashMerkleRoot = BlockMerkleRoot(block);
    return block;
}

// The merkle root committed in to_spend's input script: bytes 2+4 .. 2+36+32
// (after OP_0, the push length and the version and previous hash).
uint256 CommittedRoot(const SignetTxs& txs)
{
    const CScript& sig = txs.m_to_spend.vin[0].scriptSig;
    uint256 root;
    std::copy(sig.begin() + 2 + 4 + 32, sig.begin() + 2 + 4 + 32 + 32, root.begin());
    return root;
}

Consensus::Params WithChallenge(const CScript& challenge)
{
    static ArgsManager args;
    Consensus::Params params = CreateChainParams(args, "regtest")->GetConsensus();
    params.signet_blocks = true;
    params.signet_challenge.assign(challenge.begin(), challenge.end());
    return params;
}

}  // namespace

TEST(Signet, CreateBuildsTheTwoTransactions)
{
    const CBlock plain = BlockWithCoinbaseOutputs({CommitmentScript()});
    const auto txs = SignetTxs::Create(plain, CScript() << OP_TRUE);
    ASSERT_TRUE(txs);
    EXPECT_EQ(txs->m_to_spend.vin[0].scriptSig.size(), 74u);
    EXPECT_EQ(txs->m_to_spend.nVersion, 0);
    EXPECT_EQ(txs->m_to_spend.vin[0].nSequence, 0u);
    EXPECT_TRUE(txs->m_to_spend.vin[0].prevout.IsNull());
    EXPECT_EQ(txs->m_to_sign.vin[0].prevout, COutPoint(txs->m_to_spend.GetHash(), 0));
    EXPECT_EQ(HexStr(txs->m_to_sign.vout[0].scriptPubKey), "6a");
    EXPECT_TRUE(txs->m_to_sign.vin[0].scriptSig.empty());
    // Without a solution the committed root is the block's own.
    EXPECT_EQ(CommittedRoot(*txs), plain.hashMerkleRoot);

    // With one, the modified coinbase changes the committed root.
    const CBlock solved = BlockWithCoinbaseOutputs({CommitmentScript({Solution(CScript() << OP_1, {})})});
    const auto solved_txs = SignetTxs::Create(solved, CScript() << OP_TRUE);
    ASSERT_TRUE(solved_txs);
    EXPECT_NE(CommittedRoot(*solved_txs), solved.hashMerkleRoot);
    EXPECT_EQ(HexStr(solved_txs->m_to_sign.vin[0].scriptSig), "51");

    // Bits and nonce are not committed.
    CBlock other_pow = solved;
    other_pow.nBits = 0x1d00ffff;
    other_pow.nNonce = 12345;
    const auto same = SignetTxs::Create(other_pow, CScript() << OP_TRUE);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->m_to_spend.GetHash(), solved_txs->m_to_spend.GetHash());
    EXPECT_EQ(same->m_to_sign.GetHash(), solved_txs->m_to_sign.GetHash());
}

TEST(Signet, MalformedOrMissingSections)
{
    const CScript challenge = CScript() << OP_TRUE;
    EXPECT_FALSE(SignetTxs::Create(CBlock(), challenge));
    EXPECT_FALSE(SignetTxs::Create(BlockWithCoinbaseOutputs({CScript() << OP_TRUE}), challenge));
    EXPECT_FALSE(SignetTxs::Create(BlockWithCoinbaseOutputs({CommitmentScript({Solution(CScript() << OP_1, {}, {0x00})})}), challenge));
    // A section that ends inside the input script.
    std::vector<unsigned char> cut = Solution(CScript() << OP_1 << OP_1, {});
    cut.resize(HEADER.size() + 2);
    EXPECT_FALSE(SignetTxs::Create(BlockWithCoinbaseOutputs({CommitmentScript({cut})}), challenge));
    // Exactly the four header bytes: no solution at all.
    const auto bare = SignetTxs::Create(BlockWithCoinbaseOutputs({CommitmentScript({HEADER})}), challenge);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->m_to_sign.vin[0].scriptSig.empty());

    // Two commitment outputs: the last one is read.
    const auto last = SignetTxs::Create(
        BlockWithCoinbaseOutputs({CommitmentScript({Solution(CScript() << OP_2, {})}), CommitmentScript({Solution(CScript() << OP_3, {})})}),
        challenge);
    ASSERT_TRUE(last);
    EXPECT_EQ(HexStr(last->m_to_sign.vin[0].scriptSig), "53");
}

TEST(Signet, CheckAgainstTheChallenge)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::VALIDATION);
    // The challenge: the solution's input script must push 1.
    const Consensus::Params params = WithChallenge(CScript() << OP_1 << OP_EQUAL);
    EXPECT_TRUE(CheckSignetBlockSolution(BlockWithCoinbaseOutputs({CommitmentScript({Solution(CScript() << OP_1, {})})}), params));
    EXPECT_FALSE(CheckSignetBlockSolution(BlockWithCoinbaseOutputs({CommitmentScript({Solution(CScript() << OP_2, {})})}), params));
    EXPECT_TRUE(log.Contains("CheckSignetBlockSolution: Errors in block (block solution invalid)\n"));
    EXPECT_FALSE(CheckSignetBlockSolution(BlockWithCoinbaseOutputs({CScript() << OP_TRUE}), params));
    EXPECT_TRUE(log.Contains("CheckSignetBlockSolution: Errors in block (block solution parse failure)\n"));

    // The genesis block passes without any solution.
    static ArgsManager args;
    const auto regtest = CreateChainParams(args, "regtest");
    Consensus::Params genesis_params = params;
    genesis_params.hashGenesisBlock = regtest->GenesisBlock().GetHash();
    EXPECT_TRUE(CheckSignetBlockSolution(regtest->GenesisBlock(), genesis_params));
}
