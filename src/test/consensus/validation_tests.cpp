// Validation states and the witness-commitment locator.

#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <test/consensus/consensus_test_util.h>

#include <gtest/gtest.h>

using namespace consensus_test;

// Checks three consensus helpers by their results: the state that records why a transaction or
// block was refused, the search for the witness commitment among coinbase outputs, and the Merkle
// root. The first test takes one object through valid, invalid and error, so its steps depend on
// their order. The others compare small built inputs with fixed answers.
TEST(ValidationState, ModesAndText)
{
    TxValidationState state;
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(state.ToString(), "Valid");
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_RESULT_UNSET);

    EXPECT_FALSE(state.Invalid(TxValidationResult::TX_MISSING_INPUTS, "R", "D"));
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_EQ(state.ToString(), "R, D");

    // The last Invalid wins.
    EXPECT_FALSE(state.Invalid(TxValidationResult::TX_CONSENSUS, "R2"));
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_CONSENSUS);
    // The second call gave no debug text, so the "D" of the first must be gone too.
    EXPECT_EQ(state.ToString(), "R2");

    // Error keeps the earlier reason and is final.
    EXPECT_FALSE(state.Error("X"));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "R2");
    // After an error, Invalid still replaces the reason and debug text, but the mode stays error.
    EXPECT_FALSE(state.Invalid(TxValidationResult::TX_CONFLICT, "R3", "D3"));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.ToString(), "R3, D3");

    BlockValidationState block;
    EXPECT_FALSE(block.Error("disk"));
    EXPECT_TRUE(block.IsError());
    EXPECT_EQ(block.ToString(), "disk");
    EXPECT_EQ(block.GetResult(), BlockValidationResult::BLOCK_RESULT_UNSET);
}

TEST(ValidationState, WitnessCommitmentIndex)
{
    // `size` must be at least 6, the prefix length, or the unsigned subtraction wraps. 38 gives
    // the prefix and 32 zero bytes, which is found below; 37 leaves 31 and is not.
    auto commitment = [](size_t size) {
        CScript script;
        const std::vector<unsigned char> prefix{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
        script.insert(script.end(), prefix.begin(), prefix.end());
        const std::vector<unsigned char> rest(size - prefix.size(), 0x00);
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    };
    auto block_with = [](std::vector<CScript> scripts) {
        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        for (const CScript& s : scripts) coinbase.vout.emplace_back(0, s);
        CBlock block;
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        return block;
    };
    EXPECT_EQ(GetWitnessCommitmentIndex(CBlock()), NO_WITNESS_COMMITMENT);
    EXPECT_EQ(GetWitnessCommitmentIndex(block_with({CScript() << OP_TRUE})), -1);
    EXPECT_EQ(GetWitnessCommitmentIndex(block_with({CScript() << OP_TRUE, commitment(38)})), 1);
    EXPECT_EQ(GetWitnessCommitmentIndex(block_with({commitment(37)})), -1);
    // The first two scripts both match, since extra length is allowed, and the last match wins: 1,
    // not 0.
    EXPECT_EQ(GetWitnessCommitmentIndex(block_with({commitment(38), commitment(40), CScript()})), 1);
}

// Expected root computed with python3 hashlib: leaves uint256(1), (2), (3);
// level 1 = dSHA256(l1 || l2), dSHA256(l3 || l3); root = dSHA256 of those.
TEST(MerkleRoot, OddLevelsPairWithThemselves)
{
    EXPECT_EQ(ComputeMerkleRoot({}), uint256());
    EXPECT_EQ(ComputeMerkleRoot({uint256(7)}), uint256(7));
    // Starts true so that the false expected below proves the function writes the flag.
    bool mutated = true;
    EXPECT_EQ(ComputeMerkleRoot({uint256(1), uint256(2), uint256(3)}, &mutated).GetHex(),
              "e9ffb584c62449f157c8be88257bd1eebb2d8ef824f5c86b43c4f8fd9e800d6a");
    EXPECT_FALSE(mutated);

    // Repeating the last leaf gives the same root, which the flag reveals.
    EXPECT_EQ(ComputeMerkleRoot({uint256(1), uint256(2), uint256(3), uint256(3)}, &mutated).GetHex(),
              "e9ffb584c62449f157c8be88257bd1eebb2d8ef824f5c86b43c4f8fd9e800d6a");
    EXPECT_TRUE(mutated);

    CBlock block;
    CMutableTransaction tx;
    tx.vin.resize(1);
    block.vtx.push_back(MakeTransactionRef(tx));
    // With a single transaction its hash is the root itself; no pair is hashed.
    EXPECT_EQ(BlockMerkleRoot(block), block.vtx[0]->GetHash());
}
