// Transactions from peers whose copies differ from the transaction their
// ids name where neither id looks: the extension-block slot, which holds a
// transaction's extension part or the HogEx mark. What the node learns of
// such a copy must not keep the genuine transaction out.
#include <test/peers/peers_test_util.h>

#include <mw/crypto/Hasher.h>
#include <mw/models/tx/Transaction.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <txorphanage.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace peers_test {
namespace {

// Past extension-block activation: the first extension block on the tip.
class TxCopiesTest : public PeersFixture
{
protected:
    TxCopiesTest() : m_keys(std::vector<unsigned char>(32, 0x42))
    {
        m_defer_start = true;
        m_chain_options = test::BeforeActivation().Copy();
    }

    void SetUp() override
    {
        PeersFixture::SetUp();
        StartNode();
        Chain().Mine({PegIn().tx});
        SetTime(WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockTime()));
    }

    void TearDown() override
    {
        WITH_LOCK(g_cs_orphans, ClearOrphans());
        PeersFixture::TearDown();
    }

    // A peg-in of one coin from the largest transparent coin.
    zode_test::ZodeTx PegIn()
    {
        std::vector<test::SpendableOutput> coins = Chain().SpendableOutputs();
        const test::SpendableOutput coin = *std::max_element(
            coins.begin(), coins.end(), [](const auto& a, const auto& b) { return a.txout.nValue < b.txout.nValue; });
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                               Chain().Key()};
        return zode_test::MakePegIn({input}, COIN, 100000, m_keys, Chain().Script());
    }

    CNode* Peer()
    {
        CNode* peer = AddPeer(ConnectionType::INBOUND);
        Handshake(peer);
        return peer;
    }

    bool InPool(const CTransactionRef& tx) { return Chain().Mempool().exists(GenTxid(true, tx->GetWitnessHash())); }

    zode_test::SeedKeychain m_keys;
};

// `tx` with one more extension-block input, of the kind anyone can make: it
// names an output no one has (the hash of its key's public key) and is
// signed by that key. The kernels stay, so the copy keeps to the relay
// rules up to its inputs: it waits as an orphan for a parent that never
// comes.
CTransactionRef WithInputOfNoOutput(const CTransactionRef& tx)
{
    const SecretKey key(std::vector<uint8_t>(32, 0x77));
    const mw::Transaction& zode = *tx->zode_tx.m_transaction;
    std::vector<Input> inputs = zode.GetInputs();
    inputs.push_back(Input::Create(Hasher().Append(PublicKey::From(key)).hash(),
                                   Commitment::Blinded(BlindingFactor(key), 0), key, key));
    std::sort(inputs.begin(), inputs.end(), InputSort);
    CMutableTransaction mtx(*tx);
    mtx.zode_tx = ZODE::Tx(mw::Transaction::Create(zode.GetKernelOffset(), zode.GetStealthOffset(), std::move(inputs),
                                                   zode.GetOutputs(), zode.GetKernels()));
    return MakeTransactionRef(std::move(mtx));
}

// A copy whose own extension part makes it an orphan is kept as one, yet
// counts as had for nobody: the genuine transaction, from another peer, is
// still taken, and the copy's sender, which may have been fooled itself,
// pays nothing.
TEST_F(TxCopiesTest, OrphanCopyDoesNotKeepTheGenuineOut)
{
    const CTransactionRef genuine = PegIn().tx;
    const CTransactionRef copy = WithInputOfNoOutput(genuine);
    ASSERT_EQ(copy->GetHash(), genuine->GetHash());
    ASSERT_EQ(copy->GetWitnessHash(), genuine->GetWitnessHash());

    CNode* sender = Peer();
    Receive(sender, NetMsgType::TX, Payload(0, *copy));
    ASSERT_NE(GetOrphanTx(WholeTxHash(*copy)), nullptr);
    EXPECT_FALSE(InPool(genuine));
    EXPECT_EQ(Score(sender), 0);

    CNode* honest = Peer();
    Receive(honest, NetMsgType::TX, Payload(0, *genuine));
    EXPECT_TRUE(InPool(genuine));
    EXPECT_EQ(Score(honest), 0);
}

}  // namespace
}  // namespace peers_test
