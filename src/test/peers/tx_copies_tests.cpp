// Transactions from peers whose copies differ from the transaction their
// ids name where neither id looks: the extension-block slot, which holds a
// transaction's extension part or the HogEx mark. What the node learns of
// such a copy must not keep the genuine transaction out. Nor may what one
// peer does with the genuine transaction: an orphan is kept for every peer
// that holds it, and asked of them again when the pool loses it.
#include <test/peers/peers_test_util.h>

#include <mw/crypto/Hasher.h>
#include <mw/models/tx/Transaction.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <txorphanage.h>
#include <crypto/common.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

    CNode* Peer(ConnectionType type = ConnectionType::INBOUND)
    {
        CNode* peer = AddPeer(type);
        Handshake(peer);
        return peer;
    }

    bool InPool(const CTransactionRef& tx) { return Chain().Mempool().exists(GenTxid(true, tx->GetWitnessHash())); }

    /** `n` confirmed coins of 10 coins each, from the largest coin. */
    std::vector<test::SpendableOutput> Coins(int n)
    {
        std::vector<test::SpendableOutput> coins = Chain().SpendableOutputs();
        const test::SpendableOutput coin = *std::max_element(
            coins.begin(), coins.end(), [](const auto& a, const auto& b) { return a.txout.nValue < b.txout.nValue; });
        std::vector<CTxOut> outputs(n, CTxOut(10 * COIN, Chain().Script()));
        outputs.emplace_back(coin.txout.nValue - n * 10 * COIN - 100000, Chain().Script());
        const CTransactionRef split = Chain().Spend({coin}, outputs);
        Chain().Mine({split});
        SyncEvents();
        std::vector<test::SpendableOutput> result;
        for (int i = 0; i < n; i++) result.push_back({COutPoint(split->GetHash(), i), split->vout[i]});
        return result;
    }

    /** A parent spending `coin`, not yet confirmed, and a child spending its
     *  output: a segwit send, or a peg-in when `pegin`. */
    std::pair<CTransactionRef, CTransactionRef> ParentAndChild(const test::SpendableOutput& coin, bool pegin)
    {
        const CTransactionRef parent =
            Chain().Spend({coin}, {CTxOut(coin.txout.nValue - 100000, Chain().Script())});
        const test::SpendableOutput out{COutPoint(parent->GetHash(), 0), parent->vout[0]};
        if (pegin) {
            const zode_test::TransparentCoin input{out.outpoint, out.txout.nValue, out.txout.scriptPubKey,
                                                   Chain().Key()};
            return {parent, zode_test::MakePegIn({input}, COIN, 100000, m_keys, Chain().Script()).tx};
        }
        return {parent, Chain().Spend({out}, {CTxOut(out.txout.nValue - 100000, Chain().Script())})};
    }

    /** The hashes of the transactions asked of `peer` since last looked. */
    std::vector<uint256> TxsAskedOf(CNode* peer)
    {
        std::vector<uint256> hashes;
        for (const SentMsg& m : Sent(peer)) {
            if (m.type != NetMsgType::GETDATA) continue;
            std::vector<CInv> invs;
            m.Stream() >> invs;
            for (const CInv& inv : invs) {
                if (inv.IsGenTxMsg()) hashes.push_back(inv.hash);
            }
        }
        return hashes;
    }

    static std::vector<uint8_t> WtxInv(const CTransactionRef& tx)
    {
        return Payload(0, std::vector<CInv>{CInv(MSG_WTX, tx->GetWitnessHash())});
    }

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

// The genuine bytes of an orphan from a peer that then leaves: the orphan
// stays for the honest peer that also holds it (by sending the same bytes,
// or by announcing a witness id that names them all, before or after they
// were stored), and enters the pool when its parent comes. For a peg-in the
// witness id names no orphan whole, so the honest peer is asked and sends.
TEST_F(TxCopiesTest, AnOrphanOutlivesItsSender)
{
    enum class Honest { SENDS, ANNOUNCES_AFTER, ANNOUNCED_BEFORE };
    struct Case {
        std::string name;
        bool pegin;
        Honest honest;
    };
    const std::vector<Case> cases{
        {"peg-in, the honest peer sends it", true, Honest::SENDS},
        {"peg-in, the honest peer announced it first", true, Honest::ANNOUNCED_BEFORE},
        {"segwit send, the honest peer sends it", false, Honest::SENDS},
        {"segwit send, the honest peer announces it", false, Honest::ANNOUNCES_AFTER},
        {"segwit send, the honest peer announced it first", false, Honest::ANNOUNCED_BEFORE},
    };
    const std::vector<test::SpendableOutput> coins = Coins(cases.size());
    NodeId sender_id = 7000;
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [parent, child] = ParentAndChild(coins[i], c.pegin);
        // The sender lives outside the connection manager, so that the test
        // can end it.
        auto sender = std::make_unique<CNode>(sender_id, NODE_SERVICES, 1, INVALID_SOCKET,
                                              PeerAddress(static_cast<int>(sender_id)), 0, sender_id, CAddress(), "",
                                              ConnectionType::INBOUND);
        ++sender_id;
        Peerman().InitializeNode(sender.get());
        Handshake(sender.get());
        CNode* honest = Peer();

        if (c.honest == Honest::ANNOUNCED_BEFORE) Receive(honest, NetMsgType::INV, WtxInv(child));
        Receive(sender.get(), NetMsgType::TX, Payload(0, *child));
        ASSERT_NE(GetOrphanTx(WholeTxHash(*child)), nullptr);
        if (c.honest == Honest::ANNOUNCES_AFTER) Receive(honest, NetMsgType::INV, WtxInv(child));
        if (c.honest == Honest::SENDS) Receive(honest, NetMsgType::TX, Payload(0, *child));
        if (c.pegin && c.honest == Honest::ANNOUNCED_BEFORE) {
            // Still to be asked of the honest peer: it sends it when asked.
            SetTime(GetTime() + 10);
            SendStep(honest);
            ASSERT_EQ(TxsAskedOf(honest), std::vector<uint256>{child->GetWitnessHash()});
            Receive(honest, NetMsgType::TX, Payload(0, *child));
        }

        bool update = false;
        Peerman().FinalizeNode(*sender, update);
        sender.reset();
        EXPECT_NE(GetOrphanTx(WholeTxHash(*child)), nullptr) << "kept for the honest peer";

        Receive(honest, NetMsgType::TX, Payload(0, *parent));
        ASSERT_TRUE(InPool(parent));
        EXPECT_TRUE(InPool(child));
        EXPECT_EQ(Score(honest), 0);
        honest->fDisconnect = true;
    }
}

// An orphan the pool evicts for room is asked again of the peers that
// announced it: its parent arrives later, and it is still taken. When
// another peer still has an announcement of it pending, the peer whose copy
// was lost is asked again all the same (its answered request is revived).
// Not asked again: a peer for what it sent unasked, and a peer that leaves
// as many requests unanswered as a peer may have in flight.
TEST_F(TxCopiesTest, AnEvictedOrphanIsAskedForAgain)
{
    struct Case {
        std::string name;
        bool pegin;
        bool other_announcer;
        bool busy;
    };
    const std::vector<Case> cases{
        {"segwit send", false, false, false},
        {"peg-in", true, false, false},
        {"peg-in also announced by another peer", true, true, false},
        {"segwit send, its peer leaving 100 requests unanswered", false, false, true},
    };
    // Room for one orphan, given back however the test ends.
    struct OneOrphan {
        OneOrphan() { gArgs.ForceSetArg("-maxorphantx", "1"); }
        ~OneOrphan()
        {
            gArgs.LockSettings([](util::Settings& settings) { settings.forced_settings.erase("maxorphantx"); });
        }
    } one_orphan;
    const std::vector<test::SpendableOutput> coins = Coins(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [parent, child] = ParentAndChild(coins[i], c.pegin);
        WITH_LOCK(g_cs_orphans, ClearOrphans());
        // Preferred: asked at once, before any inbound announcer.
        CNode* honest = Peer(ConnectionType::OUTBOUND_FULL_RELAY);
        CNode* flooder = Peer();

        Receive(honest, NetMsgType::INV, WtxInv(child));
        if (c.other_announcer) Receive(flooder, NetMsgType::INV, WtxInv(child));
        SendStep(honest);
        ASSERT_EQ(TxsAskedOf(honest), std::vector<uint256>{child->GetWitnessHash()});
        Receive(honest, NetMsgType::TX, Payload(0, *child));
        ASSERT_NE(GetOrphanTx(WholeTxHash(*child)), nullptr);
        if (c.busy) {
            // As many as a peer may have in flight before it counts as
            // overloaded.
            constexpr size_t IN_FLIGHT_LIMIT = 100;
            std::vector<CInv> invs;
            for (uint32_t n = 0; n < IN_FLIGHT_LIMIT; n++) {
                uint256 hash;
                *hash.begin() = 0xbb;
                WriteLE32(hash.begin() + 1, n);
                invs.emplace_back(MSG_WTX, hash);
            }
            Receive(honest, NetMsgType::INV, Payload(0, invs));
            SendStep(honest);
            ASSERT_EQ(TxsAskedOf(honest).size(), IN_FLIGHT_LIMIT);
        }

        // Unrelated orphans, sent unasked: with room for one, the child goes
        // at random; forty of them leave it a chance of 2^-40.
        std::vector<uint256> junk_hashes;
        for (uint32_t n = 0; n < 40; n++) {
            CMutableTransaction junk;
            uint256 missing;
            *missing.begin() = 0xee;
            *(missing.begin() + 1) = static_cast<uint8_t>(i);
            *(missing.begin() + 2) = static_cast<uint8_t>(n);
            junk.vin.emplace_back(COutPoint(missing, 0));
            junk.vout.emplace_back(10000, Chain().Script());
            junk_hashes.push_back(CTransaction(junk).GetWitnessHash());
            Receive(flooder, NetMsgType::TX, Payload(0, CTransaction(junk)));
        }
        ASSERT_EQ(GetOrphanTx(WholeTxHash(*child)), nullptr);

        SetTime(GetTime() + 10);
        SendStep(honest);
        const std::vector<uint256> asked = TxsAskedOf(honest);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), child->GetWitnessHash()), c.busy ? 0 : 1) << "asked again";
        SendStep(flooder);
        for (const uint256& hash : TxsAskedOf(flooder)) {
            EXPECT_EQ(std::count(junk_hashes.begin(), junk_hashes.end(), hash), 0) << "asked for what it sent unasked";
        }
        Receive(honest, NetMsgType::TX, Payload(0, *parent));
        Receive(honest, NetMsgType::TX, Payload(0, *child));
        EXPECT_TRUE(InPool(child));
        honest->fDisconnect = true;
        flooder->fDisconnect = true;
    }
}

// An orphan is asked for again once per announcer: a copy asked again and
// stored again does not count its announcers afresh, so when the pool loses
// it again, nobody is asked for it again (orphans many peers share, each
// one stored evicting another, would otherwise be asked for without end).
// A peer that announces it anew afterwards is asked, once.
TEST_F(TxCopiesTest, AnOrphanLostAgainIsNotAskedForAgain)
{
    struct OneOrphan {
        OneOrphan() { gArgs.ForceSetArg("-maxorphantx", "1"); }
        ~OneOrphan()
        {
            gArgs.LockSettings([](util::Settings& settings) { settings.forced_settings.erase("maxorphantx"); });
        }
    } one_orphan;
    // Named, not bound: the checks below capture the child.
    const auto parent_and_child = ParentAndChild(Coins(1)[0], /*pegin=*/false);
    const CTransactionRef& parent = parent_and_child.first;
    const CTransactionRef& child = parent_and_child.second;
    CNode* honest = Peer(ConnectionType::OUTBOUND_FULL_RELAY);
    CNode* other = Peer(ConnectionType::OUTBOUND_FULL_RELAY);
    CNode* flooder = Peer();
    uint8_t junk_round = 0;
    // Forty unrelated orphans, sent unasked: with room for one, the child
    // goes at random with a chance of 1 - 2^-40.
    const auto flood = [&] {
        ++junk_round;
        for (uint32_t n = 0; n < 40; n++) {
            CMutableTransaction junk;
            uint256 missing;
            *missing.begin() = 0xed;
            *(missing.begin() + 1) = junk_round;
            *(missing.begin() + 2) = static_cast<uint8_t>(n);
            junk.vin.emplace_back(COutPoint(missing, 0));
            junk.vout.emplace_back(10000, Chain().Script());
            Receive(flooder, NetMsgType::TX, Payload(0, CTransaction(junk)));
        }
        ASSERT_EQ(GetOrphanTx(WholeTxHash(*child)), nullptr);
        // The room is free again for the child stored again.
        EraseOrphansFor(flooder->GetId());
    };
    const auto asked_for_child = [&](CNode* peer) {
        const std::vector<uint256> asked = TxsAskedOf(peer);
        return std::count(asked.begin(), asked.end(), child->GetWitnessHash());
    };

    Receive(honest, NetMsgType::INV, WtxInv(child));
    Receive(other, NetMsgType::INV, WtxInv(child));
    SetTime(GetTime() + 1);
    SendStep(honest);
    SendStep(other);
    ASSERT_EQ(asked_for_child(honest) + asked_for_child(other), 1);
    Receive(honest, NetMsgType::TX, Payload(0, *child));
    Receive(other, NetMsgType::TX, Payload(0, *child));
    ASSERT_NE(GetOrphanTx(WholeTxHash(*child)), nullptr);

    flood();
    if (HasFatalFailure()) return;
    SetTime(GetTime() + 10);
    SendStep(honest);
    SendStep(other);
    const auto honest_again = asked_for_child(honest);
    const auto other_again = asked_for_child(other);
    ASSERT_EQ(honest_again + other_again, 1) << "the lost orphan is asked again of one of its announcers";
    Receive(honest_again ? honest : other, NetMsgType::TX, Payload(0, *child));
    ASSERT_NE(GetOrphanTx(WholeTxHash(*child)), nullptr) << "stored again";

    flood();
    if (HasFatalFailure()) return;
    for (int s = 0; s < 3; s++) {
        SetTime(GetTime() + 61);
        SendStep(honest);
        SendStep(other);
        EXPECT_EQ(asked_for_child(honest) + asked_for_child(other), 0) << "asked again for an orphan lost again";
    }

    // A new announcement is new work: asked once more.
    Receive(other, NetMsgType::INV, WtxInv(child));
    SetTime(GetTime() + 1);
    SendStep(other);
    EXPECT_EQ(asked_for_child(other), 1);
    Receive(other, NetMsgType::TX, Payload(0, *parent));
    Receive(other, NetMsgType::TX, Payload(0, *child));
    EXPECT_TRUE(InPool(child));
    for (CNode* peer : {honest, other, flooder}) peer->fDisconnect = true;
}

// A peer that holds a copy of an id as an orphan, then sends the genuine
// transaction, cannot have it stored (one orphan of an id per peer); the
// honest peer that announced the genuine one is still asked for it.
TEST_F(TxCopiesTest, GenuineBytesNotStoredLeaveItsAnnouncersAsked)
{
    const auto [parent, child] = ParentAndChild(Coins(1)[0], /*pegin=*/false);
    CMutableTransaction copy_tx(*child);
    copy_tx.vin[0].scriptWitness.stack[0][10] ^= 0x01;
    const CTransactionRef copy = MakeTransactionRef(std::move(copy_tx));
    ASSERT_EQ(copy->GetHash(), child->GetHash());

    CNode* sender = Peer();
    CNode* honest = Peer();
    Receive(sender, NetMsgType::TX, Payload(0, *copy));
    ASSERT_NE(GetOrphanTx(WholeTxHash(*copy)), nullptr);
    Receive(honest, NetMsgType::INV, WtxInv(child));
    Receive(sender, NetMsgType::TX, Payload(0, *child));
    ASSERT_EQ(GetOrphanTx(WholeTxHash(*child)), nullptr);

    SetTime(GetTime() + 10);
    SendStep(honest);
    EXPECT_EQ(TxsAskedOf(honest), std::vector<uint256>{child->GetWitnessHash()});
    Receive(honest, NetMsgType::TX, Payload(0, *child));
    Receive(honest, NetMsgType::TX, Payload(0, *parent));
    // The parent brings back both orphans, one per pass of the loop.
    ProcessOnce(honest);
    EXPECT_TRUE(InPool(child));
}

// Orphans that a block includes, or that spend what a block spends, leave
// the pool with it, found by the hash of all they carry.
TEST_F(TxCopiesTest, OrphansABlockIncludesOrConflictsWithLeave)
{
    struct Case {
        std::string name;
        bool pegin;
        bool conflict;
    };
    const std::vector<Case> cases{
        {"segwit send included", false, false},
        {"segwit send in conflict", false, true},
        {"peg-in included", true, false},
    };
    const std::vector<test::SpendableOutput> coins = Coins(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [parent, child] = ParentAndChild(coins[i], c.pegin);
        CNode* peer = Peer();
        Receive(peer, NetMsgType::TX, Payload(0, *child));
        ASSERT_NE(GetOrphanTx(WholeTxHash(*child)), nullptr);

        CTransactionRef mined = child;
        if (c.conflict) {
            mined = Chain().Spend({{COutPoint(parent->GetHash(), 0), parent->vout[0]}},
                                  {CTxOut(parent->vout[0].nValue - 200000, Chain().Script())});
        }
        LogCapture log;
        Chain().Mine({parent, mined});
        SyncEvents();
        EXPECT_TRUE(GetOrphanTx(WholeTxHash(*child)) == nullptr) << "the orphan holds its place";
        EXPECT_TRUE(LogHas(log, "Erased 1 orphan tx included or conflicted by block"));
        peer->fDisconnect = true;
    }
}

// The announcements of a transaction a block confirms are forgotten when
// the block connects, not kept until asked; one still unconfirmed is asked.
TEST_F(TxCopiesTest, AnnouncementsOfConfirmedTransactionsAreForgotten)
{
    const std::vector<test::SpendableOutput> coins = Coins(2);
    const CTransactionRef mined = Chain().Spend({coins[0]}, {CTxOut(coins[0].txout.nValue - 100000, Chain().Script())});
    const CTransactionRef waiting =
        Chain().Spend({coins[1]}, {CTxOut(coins[1].txout.nValue - 100000, Chain().Script())});
    // Inbound: asked only after a delay, long enough for the block to come.
    CNode* peer = Peer();
    Receive(peer, NetMsgType::INV, Payload(0, std::vector<CInv>{CInv(MSG_WTX, mined->GetWitnessHash()),
                                                              CInv(MSG_WTX, waiting->GetWitnessHash())}));
    SendStep(peer);
    ASSERT_TRUE(TxsAskedOf(peer).empty());
    ASSERT_EQ(WITH_LOCK(cs_main, return Peerman().TEST_TxRequest().Count(peer->GetId())), 2u);
    Chain().Mine({mined});
    SyncEvents();
    EXPECT_EQ(WITH_LOCK(cs_main, return Peerman().TEST_TxRequest().Count(peer->GetId())), 1u);
    SetTime(WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockTime()) + 60);
    SendStep(peer);
    EXPECT_EQ(TxsAskedOf(peer), std::vector<uint256>{waiting->GetWitnessHash()});
}

}  // namespace
}  // namespace peers_test
