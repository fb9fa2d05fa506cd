// Block undo records: the compact coin form, the rule that tells whether an
// extension-block undo record follows, oversized scripts, and the peg-out
// flag, which must survive a disconnect so that a restored peg-out coin
// keeps its maturity.

#include <clientversion.h>
#include <coins.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <hash.h>
#include <streams.h>
#include <test/consensus/consensus_test_util.h>
#include <undo.h>

#include <gtest/gtest.h>

using namespace consensus_test;

namespace {

std::vector<unsigned char> SerUndo(const CBlockUndo& undo)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << undo;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// Reads a record the way the undo-file reader does: through a hash
// verifier that has absorbed the previous block's hash first. Returns the
// checksum the verifier computed.
uint256 ReadUndo(const std::vector<unsigned char>& bytes, unsigned int num_bytes, CBlockUndo& undo,
                 const uint256& prev_hash = uint256(0x42))
{
    CDataStream file(bytes, SER_DISK, CLIENT_VERSION);
    CHashVerifier<CDataStream> verifier(&file);
    verifier << prev_hash;
    UnserializeBlockUndo(undo, verifier, num_bytes);
    EXPECT_TRUE(file.empty());
    return verifier.GetHash();
}

uint256 Checksum(const std::vector<unsigned char>& bytes, const uint256& prev_hash = uint256(0x42))
{
    CHashWriter hasher(SER_GETHASH, PROTOCOL_VERSION);
    hasher << prev_hash;
    hasher.write((const char*)bytes.data(), bytes.size());
    return hasher.GetHash();
}

CBlockUndo UndoOf(std::vector<std::vector<Coin>> txs)
{
    CBlockUndo undo;
    for (auto& coins : txs) {
        CTxUndo txundo;
        txundo.vprevout = std::move(coins);
        undo.vtxundo.push_back(std::move(txundo));
    }
    return undo;
}

// A key-hash output script, which the compact form stores as 21 bytes.
CScript KeyHashScript()
{
    return CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x33) << OP_EQUALVERIFY << OP_CHECKSIG;
}

}  // namespace

TEST(Undo, CompactCoinForm)
{
    // A block with only a coinbase spends nothing.
    EXPECT_EQ(HexStr(SerUndo(CBlockUndo())), "00");

    // Height 0: no flags byte. Height 1 from a coinbase: code 03, then 00.
    const CBlockUndo undo = UndoOf({{Coin(CTxOut(COIN, KeyHashScript()), 0, false),
                                     Coin(CTxOut(COIN, KeyHashScript()), 1, true)}});
    const std::string keyhash = "00" + std::string(40, '3');
    const std::string amount = HexStr(Ser(Using<AmountCompression>(COIN)));
    EXPECT_EQ(amount.size(), 2u);  // one coin takes one byte
    EXPECT_EQ(HexStr(SerUndo(undo)), "01" "02" "00" + amount + keyhash + "03" "00" + amount + keyhash);
}

TEST(Undo, RoundTripKeepsEveryFlag)
{
    const CBlockUndo undo = UndoOf({{Coin(CTxOut(5, KeyHashScript()), 7, true)},
                                    {Coin(CTxOut(6, CScript() << OP_TRUE), 8, false, /*pegout=*/true),
                                     Coin(CTxOut(MAX_MONEY, CScript() << OP_RETURN), 9, false, false)}});
    const std::vector<unsigned char> bytes = SerUndo(undo);
    CBlockUndo back;
    EXPECT_EQ(ReadUndo(bytes, bytes.size(), back), Checksum(bytes));
    ASSERT_EQ(back.vtxundo.size(), 2u);
    ASSERT_EQ(back.vtxundo[1].vprevout.size(), 2u);
    const Coin& cb = back.vtxundo[0].vprevout[0];
    EXPECT_TRUE(cb.fCoinBase);
    EXPECT_FALSE(cb.fPegout);
    EXPECT_EQ(cb.nHeight, 7u);
    EXPECT_EQ(cb.out, CTxOut(5, KeyHashScript()));
    const Coin& pegout = back.vtxundo[1].vprevout[0];
    EXPECT_TRUE(pegout.fPegout);
    EXPECT_FALSE(pegout.fCoinBase);
    EXPECT_EQ(pegout.nHeight, 8u);
    EXPECT_EQ(pegout.out, CTxOut(6, CScript() << OP_TRUE));
    EXPECT_FALSE(back.vtxundo[1].vprevout[1].fPegout);
    EXPECT_EQ(back.vtxundo[1].vprevout[1].out.nValue, MAX_MONEY);
    EXPECT_FALSE(back.mwundo);
}

// Records written before the flag travelled hold 0 in its byte; they read
// exactly as before, and the record size is the same with or without the flag.
TEST(Undo, OldRecordsStillRead)
{
    // Hand-built old record: one entry, one coin at height 8, byte 00, then
    // the compressed output.
    const std::string old_hex = "01" "01" + HexStr(Ser(VARINT(uint32_t{16}))) + "00" +
                                HexStr(Ser(Using<TxOutCompression>(CTxOut(6, CScript() << OP_TRUE))));
    const std::vector<unsigned char> old_bytes = ParseHex(old_hex);
    CBlockUndo back;
    ReadUndo(old_bytes, old_bytes.size(), back);
    ASSERT_EQ(back.vtxundo.size(), 1u);
    EXPECT_FALSE(back.vtxundo[0].vprevout[0].fPegout);
    EXPECT_EQ(back.vtxundo[0].vprevout[0].nHeight, 8u);

    const CBlockUndo with_flag = UndoOf({{Coin(CTxOut(6, CScript() << OP_TRUE), 8, false, true)}});
    EXPECT_EQ(SerUndo(with_flag).size(), old_bytes.size());
}

// At this layer, a reorganisation writes the spent peg-out coin into the
// undo record and puts it back from there; the restored coin must still be
// immature at depth 5.
TEST(Undo, RestoredPegoutCoinKeepsItsMaturity)
{
    const COutPoint outpoint(uint256(0x51), 0);
    const Coin spent(CTxOut(COIN, KeyHashScript()), 100, false, /*pegout=*/true);

    // Connect: the undo record of the spending block, sized as validation sizes it.
    const CBlockUndo undo = UndoOf({{spent}});
    CSizeComputer size(CLIENT_VERSION);
    size << undo;
    const std::vector<unsigned char> bytes = SerUndo(undo);
    ASSERT_EQ(size.size(), bytes.size());

    // Disconnect: read it back and restore the coin.
    CBlockUndo back;
    ReadUndo(bytes, size.size(), back);
    CCoinsView base;
    CCoinsViewCache view(&base);
    view.AddCoin(outpoint, Coin(back.vtxundo[0].vprevout[0]), true);

    CMutableTransaction spend;
    spend.vin.emplace_back(outpoint);
    spend.vout.push_back(MakeTxOut(COIN));
    TxValidationState state;
    CAmount fee;
    EXPECT_FALSE(Consensus::CheckTxInputs(CTransaction(spend), state, view, 105, fee));
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-premature-spend-of-pegout");
    TxValidationState ok;
    EXPECT_TRUE(Consensus::CheckTxInputs(CTransaction(spend), ok, view, 106, fee));
}

TEST(Undo, ExtensionUndoPresenceFollowsTheStoredSize)
{
    CBlockUndo undo = UndoOf({{Coin(CTxOut(6, CScript() << OP_TRUE), 8, false)}});
    const size_t tx_part = SerUndo(undo).size();
    undo.mwundo = std::make_shared<const mw::BlockUndo>(nullptr, std::vector<UTXO>{},
                                                        std::vector<mw::Hash>{Filled<32>(0x5a)});
    const std::vector<unsigned char> bytes = SerUndo(undo);
    ASSERT_GT(bytes.size(), tx_part);

    CBlockUndo back;
    ReadUndo(bytes, bytes.size(), back);
    ASSERT_TRUE(back.mwundo);
    EXPECT_EQ(back.mwundo->GetCoinsAdded(), std::vector<mw::Hash>{Filled<32>(0x5a)});

    // A size equal to the transaction part: the record ends there.
    const std::vector<unsigned char> tx_only(bytes.begin(), bytes.begin() + tx_part);
    CBlockUndo short_back;
    ReadUndo(tx_only, tx_part, short_back);
    EXPECT_FALSE(short_back.mwundo);

    // One byte more makes the reader expect an extension-block record.
    CBlockUndo truncated;
    EXPECT_THROW(ReadUndo(tx_only, tx_part + 1, truncated), std::ios_base::failure);
}

TEST(Undo, OversizedScriptBecomesOpReturn)
{
    // A plain script of 10001 bytes: its size code is 10001 + 6.
    std::vector<unsigned char> bytes = ParseHex("01" "01" "00" + HexStr(Ser(Using<AmountCompression>(CAmount{5}))));
    const std::vector<unsigned char> code = Ser(VARINT(uint32_t{10001 + 6}));
    bytes.insert(bytes.end(), code.begin(), code.end());
    bytes.insert(bytes.end(), 10001, 0x51);
    // The reader decides on an extension-block part by re-encoding what it
    // decoded, which here is the short replacement script; pass that size.
    const unsigned int reencoded = SerUndo(UndoOf({{Coin(CTxOut(5, CScript() << OP_RETURN), 0, false)}})).size();
    CBlockUndo back;
    // Every skipped byte still enters the checksum.
    EXPECT_EQ(ReadUndo(bytes, reencoded, back), Checksum(bytes));
    ASSERT_EQ(back.vtxundo.size(), 1u);
    EXPECT_EQ(HexStr(back.vtxundo[0].vprevout[0].out.scriptPubKey), "6a");
    EXPECT_EQ(back.vtxundo[0].vprevout[0].out.nValue, 5);

    // A special key form whose 32 bytes are not on the curve leaves the
    // script empty; the record still reads.
    std::vector<unsigned char> bad_key = ParseHex("01" "01" "00" + HexStr(Ser(Using<AmountCompression>(CAmount{5}))) + "04");
    bad_key.insert(bad_key.end(), 32, 0xff);
    CBlockUndo bad_back;
    ReadUndo(bad_key, 0, bad_back);
    EXPECT_TRUE(bad_back.vtxundo[0].vprevout[0].out.scriptPubKey.empty());
}

TEST(Undo, TruncatedRecordsFail)
{
    const CBlockUndo undo = UndoOf({{Coin(CTxOut(5, KeyHashScript()), 7, true)}});
    const std::vector<unsigned char> bytes = SerUndo(undo);
    for (size_t len = 0; len < bytes.size(); ++len) {
        CBlockUndo back;
        EXPECT_THROW(ReadUndo(std::vector<unsigned char>(bytes.begin(), bytes.begin() + len), len, back),
                     std::ios_base::failure) << len;
    }
}

TEST(Compressor, AmountsAndScripts)
{
    for (uint64_t amount : {uint64_t{0}, uint64_t{1}, uint64_t{COIN}, uint64_t{123456789}, uint64_t(MAX_MONEY),
                            std::numeric_limits<uint64_t>::max() / 10}) {
        EXPECT_EQ(DecompressAmount(CompressAmount(amount)), amount);
    }
    EXPECT_TRUE(CompressAmount(0) == 0);

    std::vector<unsigned char> out;
    EXPECT_TRUE(CompressScript(KeyHashScript(), out));
    EXPECT_EQ(out.size(), 21u);
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(CompressScript(CScript() << OP_TRUE, out));
    EXPECT_EQ(GetSpecialScriptSize(0), 20u);
    EXPECT_EQ(GetSpecialScriptSize(5), 32u);
    EXPECT_EQ(GetSpecialScriptSize(6), 0u);
}
