// Script checks of a transaction's inputs: the two reasons a failure gives,
// and the script execution cache, keyed by the witness id and the flags.

#include <chain.h>
#include <coins.h>
#include <consensus/validation.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <script/standard.h>
#include <test/util/chain_fixture.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using test::ChainFixture;
using test::SpendableOutput;

class ScriptChecks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fixture.MineBlocks(101);
        m_coin = m_fixture.SpendableOutputs().front();
    }

    // Runs the check on a fresh view over the tip's coins.
    bool Check(const CTransaction& tx, unsigned int flags, TxValidationState& state, bool store = false,
               std::vector<CScriptCheck>* checks = nullptr, const Coin* replace = nullptr)
    {
        LOCK(cs_main);
        CCoinsViewCache view(&m_fixture.Chainstate().CoinsTip());
        if (replace) {
            view.SpendCoin(tx.vin[0].prevout);
            view.AddCoin(tx.vin[0].prevout, Coin(*replace), false);
        }
        PrecomputedTransactionData txdata;
        return CheckInputScripts(tx, state, view, flags, store, store, txdata, checks);
    }

    ChainFixture m_fixture;
    SpendableOutput m_coin;
};

TEST_F(ScriptChecks, BadSignatureIsConsensus)
{
    // A key-hash output outside a witness program: its signature is checked
    // under every set of flags.
    const CScript p2pkh = GetScriptForDestination(PKHash(m_fixture.Key().GetPubKey()));
    const CTransactionRef fund = m_fixture.Spend({m_coin}, {CTxOut(m_coin.txout.nValue, p2pkh)});
    m_fixture.Mine({fund});
    CMutableTransaction tx(*m_fixture.Spend({{COutPoint(fund->GetHash(), 0), fund->vout[0]}},
                                            {CTxOut(fund->vout[0].nValue, m_fixture.Script())}));
    // A byte inside the signature's r value: still DER, no longer valid.
    tx.vin[0].scriptSig[10] ^= 0x01;

    struct {
        unsigned int flags;
        ScriptError first_error;
    } cases[] = {
        {SCRIPT_VERIFY_P2SH, SCRIPT_ERR_EVAL_FALSE},
        {STANDARD_SCRIPT_VERIFY_FLAGS, SCRIPT_ERR_SIG_NULLFAIL},
    };
    for (const auto& c : cases) {
        TxValidationState state;
        EXPECT_FALSE(Check(CTransaction(tx), c.flags, state));
        EXPECT_EQ(state.GetResult(), TxValidationResult::TX_CONSENSUS);
        EXPECT_EQ(state.GetRejectReason(),
                  std::string("mandatory-script-verify-flag-failed (") + ScriptErrorString(c.first_error) + ")");
        EXPECT_EQ(state.GetDebugMessage(), "");
    }
}

TEST_F(ScriptChecks, PolicyOnlyFailureIsNotStandard)
{
    // An output anyone can spend, spent with a push that is not minimal.
    const CTransactionRef fund = m_fixture.Spend({m_coin}, {CTxOut(m_coin.txout.nValue, CScript() << OP_TRUE)});
    m_fixture.Mine({fund});
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.vin.emplace_back(COutPoint(fund->GetHash(), 0));
    const std::vector<unsigned char> non_minimal = {OP_PUSHDATA1, 0x01, 0x07};
    tx.vin[0].scriptSig = CScript(non_minimal.begin(), non_minimal.end());
    tx.vout.emplace_back(fund->vout[0].nValue, m_fixture.Script());

    TxValidationState state;
    EXPECT_FALSE(Check(CTransaction(tx), SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_MINIMALDATA, state));
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_NOT_STANDARD);
    EXPECT_EQ(state.GetRejectReason(),
              std::string("non-mandatory-script-verify-flag (") + ScriptErrorString(SCRIPT_ERR_MINIMALDATA) + ")");

    // Without the policy flag the same input passes.
    TxValidationState ok;
    EXPECT_TRUE(Check(CTransaction(tx), SCRIPT_VERIFY_P2SH, ok));
}

TEST_F(ScriptChecks, CacheKeyHoldsTheFlags)
{
    const CTransactionRef tx = m_fixture.Spend({m_coin}, {CTxOut(m_coin.txout.nValue, m_fixture.Script())});
    const unsigned int flags = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    // A coin the signature does not fit: only a cache hit can pass with it.
    const Coin wrong(CTxOut(m_coin.txout.nValue, CScript() << OP_FALSE), 1, false);

    TxValidationState state;
    ASSERT_TRUE(Check(*tx, flags, state, /*store=*/true));
    EXPECT_TRUE(Check(*tx, flags, state, false, nullptr, &wrong)) << "a stored pass is found again";
    EXPECT_FALSE(Check(*tx, flags | SCRIPT_VERIFY_DERSIG, state, false, nullptr, &wrong)) << "other flags, other key";
}

TEST_F(ScriptChecks, DeferredChecksAreNeverCached)
{
    const CTransactionRef tx = m_fixture.Spend({m_coin}, {CTxOut(m_coin.txout.nValue, m_fixture.Script())});
    const unsigned int flags = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_NULLFAIL;
    const Coin wrong(CTxOut(m_coin.txout.nValue, CScript() << OP_FALSE), 1, false);

    TxValidationState state;
    std::vector<CScriptCheck> checks;
    {
        LOCK(cs_main);
        CCoinsViewCache view(&m_fixture.Chainstate().CoinsTip());
        PrecomputedTransactionData txdata;
        ASSERT_TRUE(CheckInputScripts(*tx, state, view, flags, true, true, txdata, &checks));
        ASSERT_EQ(checks.size(), 1U);
        EXPECT_TRUE(checks[0]());
    }
    EXPECT_FALSE(Check(*tx, flags, state, false, nullptr, &wrong));
}

TEST_F(ScriptChecks, CoinbasePassesUntouched)
{
    const CBlock block = m_fixture.MakeBlock();
    LOCK(cs_main);
    CCoinsView empty;
    CCoinsViewCache view(&empty);
    PrecomputedTransactionData txdata;
    TxValidationState state;
    EXPECT_TRUE(CheckInputScripts(*block.vtx[0], state, view, SCRIPT_VERIFY_P2SH, true, true, txdata));
    EXPECT_EQ(view.GetCacheSize(), 0U);
}

}  // namespace
