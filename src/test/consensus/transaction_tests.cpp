// Transactions and blocks on the wire: every stream mode of the extended
// form (witness flag, extension-block flag, HogEx mark, leaving parts out),
// reader failures, identifiers, sizes and weights; block slots, headers and
// locators.

#include <consensus/consensus.h>
#include <hash.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <test/consensus/consensus_test_util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace consensus_test;

namespace {

// Compares the bytes written for transactions and blocks with hex strings put together by hand
// from a version, a marker, a flags byte, counts and a lock time. Small builders return altered
// copies of a one-input, one-output transaction, so marks and witnesses can be stacked on the same
// base and rows differ only in what they add. The stream mode travels inside the version number,
// as bits combined with the protocol version. The expected hex is also fed to the reader, which
// tests reading apart from writing. Later tests use the same builders for ids, weights and block
// layout, where the mark on a block's last transaction decides whether an extension slot follows.
const int NO_WITNESS = SERIALIZE_TRANSACTION_NO_WITNESS;
const int NO_ZODE = SERIALIZE_NO_ZODE;
// Four little-endian bytes of version 2. The expected strings rely on a default-built
// CMutableTransaction having this version and a lock time of zero, since the builders set neither.
const std::string VERSION2 = "02000000";
const std::string LOCKTIME0 = "00000000";

// A transaction with one input and one output of one coin.
CMutableTransaction OneInOneOut()
{
    // Serialized in basic form this takes 62 bytes: 4 version, 1 input count, 42 input (36
    // outpoint, 1 script length, 1 script, 4 sequence), 1 output count, 10 output (8 value, 1
    // script length, 1 script) and 4 lock time.
    CMutableTransaction tx;
    tx.vin.push_back(MakeTxIn(1));
    tx.vout.push_back(MakeTxOut(COIN));
    return tx;
}

CMutableTransaction WithWitness(CMutableTransaction tx)
{
    // The transaction must already have an input, as vin[0] is accessed unchecked. The stack holds
    // a two-byte item and an empty one, so it serializes as 02, 02 abcd, 00: five bytes, with the
    // empty item still counted.
    tx.vin[0].scriptWitness.stack = {{0xab, 0xcd}, {}};
    return tx;
}

CMutableTransaction MarkedHogEx(CMutableTransaction tx)
{
    // Only the mark is set and zode_tx stays null, so on the wire this appears as flag 08 with an
    // empty slot, not as extension data.
    tx.m_hogEx = true;
    return tx;
}

std::string WitnessHex(const CMutableTransaction& tx)
{
    std::string hex;
    // Witnesses carry no count of their own: one stack follows another in input order, and the
    // reader knows how many to expect from the input count.
    for (const CTxIn& in : tx.vin) hex += SerHex(in.scriptWitness.stack);
    return hex;
}

void ExpectSameTx(const CMutableTransaction& a, const CMutableTransaction& b)
{
    EXPECT_EQ(a.nVersion, b.nVersion);
    EXPECT_EQ(a.nLockTime, b.nLockTime);
    EXPECT_EQ(a.vin, b.vin);
    EXPECT_EQ(a.vout, b.vout);
    // ASSERT leaves this function on a size mismatch, so the loop below never indexes past the end
    // of b.vin. It does not stop the calling test, which goes on to its next row.
    ASSERT_EQ(a.vin.size(), b.vin.size());
    for (size_t i = 0; i < a.vin.size(); ++i) {
        // Stacks are compared on their own, so a lost witness is noticed even if equality of CTxIn
        // does not look at it.
        EXPECT_EQ(a.vin[i].scriptWitness.stack, b.vin[i].scriptWitness.stack);
    }
    EXPECT_EQ(a.m_hogEx, b.m_hogEx);
    EXPECT_EQ(a.zode_tx.IsNull(), b.zode_tx.IsNull());
    // Both sides must be present before m_transaction is followed. If just one is null, the check
    // above has already reported it.
    if (!a.zode_tx.IsNull() && !b.zode_tx.IsNull()) {
        EXPECT_EQ(a.zode_tx.m_transaction->GetHash(), b.zode_tx.m_transaction->GetHash());
    }
}

}  // namespace

// One row per (transaction, stream mode): the exact layout, that the size
// computer agrees with it, and what a reader of the same mode gets back.
TEST(TransactionSerialization, EveryStreamMode)
{
    // The fields are positional: fee 5, no peg-in, no peg-outs, no lock height, tag 1. MakeKernel
    // therefore sets only the fee bit.
    const mw::Transaction::CPtr zode = MakeZodeTx({KernelParts{CAmount{5}, {}, {}, {}, 1}});
    // Taken from the object's own serializer, so the rows test the framing around the extension
    // data and not its inner encoding.
    const std::string zode_hex = SerHex(*zode);

    CMutableTransaction empty;
    CMutableTransaction zode_only;
    zode_only.zode_tx = ZODE::Tx(zode);
    const CMutableTransaction plain = OneInOneOut();
    const CMutableTransaction witness = WithWitness(OneInOneOut());
    const CMutableTransaction hogex = MarkedHogEx(OneInOneOut());
    const CMutableTransaction witness_hogex = MarkedHogEx(WithWitness(OneInOneOut()));
    CMutableTransaction witness_zode = WithWitness(OneInOneOut());
    witness_zode.zode_tx = ZODE::Tx(zode);

    // Every row with inputs can share this string because the witness is not part of a serialized
    // input; it is written after the outputs.
    const std::string io = SerHex(plain.vin) + SerHex(plain.vout);

    struct Case {
        const char* name;
        CMutableTransaction tx;
        int version;
        std::string expected_hex;
        // What the transaction reads back as, on a stream of the same mode.
        CMutableTransaction read_back;
    };
    // The flags byte is a sum: 01 for a witness, 08 for the extension slot, so 09 means both.
    // After it come inputs, outputs, witness stacks, the slot (00, or 01 and the data) and the
    // lock time. When the stream mode removes every reason for a flag, marker and flags vanish too
    // and the basic form is written, which is why a marked transaction reads back as plain under
    // NO_ZODE.
    const std::vector<Case> cases{
        {"empty, basic form", empty, PROTOCOL_VERSION, VERSION2 + "00" + "00" + LOCKTIME0, empty},
        {"extension only", zode_only, PROTOCOL_VERSION,
         VERSION2 + "00" + "08" + "00" + "00" + "01" + zode_hex + LOCKTIME0, zode_only},
        {"extension only without extension data", zode_only, PROTOCOL_VERSION | NO_ZODE,
         VERSION2 + "00" + "00" + LOCKTIME0, empty},
        {"plain", plain, PROTOCOL_VERSION, VERSION2 + io + LOCKTIME0, plain},
        {"witness", witness, PROTOCOL_VERSION, VERSION2 + "00" + "01" + io + WitnessHex(witness) + LOCKTIME0, witness},
        {"witness stripped", witness, PROTOCOL_VERSION | NO_WITNESS, VERSION2 + io + LOCKTIME0, plain},
        {"hogex", hogex, PROTOCOL_VERSION, VERSION2 + "00" + "08" + io + "00" + LOCKTIME0, hogex},
        {"hogex without extension data", hogex, PROTOCOL_VERSION | NO_ZODE, VERSION2 + io + LOCKTIME0, plain},
        {"witness and hogex", witness_hogex, PROTOCOL_VERSION,
         VERSION2 + "00" + "09" + io + WitnessHex(witness) + "00" + LOCKTIME0, witness_hogex},
        {"witness and extension data", witness_zode, PROTOCOL_VERSION,
         VERSION2 + "00" + "09" + io + WitnessHex(witness) + "01" + zode_hex + LOCKTIME0, witness_zode},
        {"both left out", witness_zode, PROTOCOL_VERSION | NO_WITNESS | NO_ZODE, VERSION2 + io + LOCKTIME0, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerHex(c.tx, c.version), c.expected_hex);
        // Two hex digits make one byte, so half the string length is the expected size.
        EXPECT_EQ(GetSerializeSize(c.tx, c.version), c.expected_hex.size() / 2);
        // The immutable class has to give the same bytes as the mutable one it was built from.
        EXPECT_EQ(SerHex(CTransaction(c.tx), c.version), c.expected_hex);
        ExpectSameTx(ReadTx(c.expected_hex, c.version), c.read_back);
    }
}

// The witness stream flag never suppresses the extension flag: such bytes
// read back only on a stream that reads flags.
TEST(TransactionSerialization, ExtensionFlagSurvivesNoWitnessStream)
{
    const CMutableTransaction hogex = MarkedHogEx(WithWitness(OneInOneOut()));
    // The transaction has both a witness and the mark. The mode drops the witness bit, turning 09
    // into 08, and leaves out the stacks.
    const std::string hex = SerHex(hogex, PROTOCOL_VERSION | NO_WITNESS);
    EXPECT_EQ(hex, VERSION2 + "00" + "08" + SerHex(hogex.vin) + SerHex(hogex.vout) + "00" + LOCKTIME0);
    // Read without the NO_WITNESS bit, since the 00 marker must be understood as the start of the
    // extended form and not as an input count of zero.
    const CMutableTransaction back = ReadTx(hex);
    EXPECT_TRUE(back.m_hogEx);
    EXPECT_FALSE(back.HasWitness());
}

// Inputs empty but outputs present: the basic form is ambiguous (the output
// count reads as the flags byte), the extended form is not.
TEST(TransactionSerialization, NoInputsWithOutputs)
{
    CMutableTransaction tx;
    tx.vout.push_back(MakeTxOut(COIN));
    // The mark is what makes the default stream choose the extended form. Under NO_ZODE it no
    // longer counts, which gives the ambiguous basic form from the same object.
    tx.m_hogEx = true;

    const std::string basic = SerHex(tx, PROTOCOL_VERSION | NO_ZODE);
    EXPECT_EQ(basic, VERSION2 + "00" + SerHex(tx.vout) + LOCKTIME0);
    // The output count 01 is taken for the witness flag, and there is no
    // input to carry a witness.
    EXPECT_THROW(ReadTx(basic), std::ios_base::failure);

    // Here the bytes after the version are 00 08 00 01: marker, flags, the real input count, then
    // the output count. The zero input count comes after the flags, so it cannot be mistaken for a
    // marker.
    const CMutableTransaction back = ReadTx(SerHex(tx));
    EXPECT_EQ(back.vout, tx.vout);
    EXPECT_TRUE(back.m_hogEx);
}

TEST(TransactionSerialization, ReaderRejectsMalformedFlags)
{
    // Serialized as vectors so that each string begins with its count byte, 01, and can be placed
    // directly after the flags.
    const std::string in = SerHex(std::vector<CTxIn>{MakeTxIn(1)});
    const std::string out = SerHex(std::vector<CTxOut>{MakeTxOut(COIN)});
    // One stack with zero items, which is the whole witness section for a single input.
    const std::string empty_witness = "00";

    struct Case {
        const char* name;
        std::string hex;
        int version;
        std::string error;
    };
    // Each row is meant to break one rule, apart from the 0a rows, which show which of two
    // complaints comes first. In the first row the 00 after the input is the output count and the
    // next 00 is the empty slot; flag 08 with an empty slot marks a HogEx, which needs an output.
    // The NO_ZODE row holds bytes that the default stream accepts; only the mode turns bit 08 into
    // an unknown one.
    const std::vector<Case> cases{
        {"hogex without outputs", VERSION2 + "00" + "08" + in + "00" + "00" + LOCKTIME0, PROTOCOL_VERSION,
         "Missing HogEx output"},
        {"witness flag with only empty stacks", VERSION2 + "00" + "01" + in + out + empty_witness + LOCKTIME0,
         PROTOCOL_VERSION, "Superfluous witness record"},
        {"witness flag without inputs", VERSION2 + "00" + "01" + "00" + out + LOCKTIME0, PROTOCOL_VERSION,
         "Superfluous witness record"},
        {"flag 02", VERSION2 + "00" + "02" + in + out + LOCKTIME0, PROTOCOL_VERSION,
         "Unknown transaction optional data"},
        {"flag 04", VERSION2 + "00" + "04" + in + out + LOCKTIME0, PROTOCOL_VERSION,
         "Unknown transaction optional data"},
        {"flag 10", VERSION2 + "00" + "10" + in + out + LOCKTIME0, PROTOCOL_VERSION,
         "Unknown transaction optional data"},
        {"extension flag on a stream without extension data", VERSION2 + "00" + "08" + in + out + "00" + LOCKTIME0,
         PROTOCOL_VERSION | NO_ZODE, "Unknown transaction optional data"},
        // 0x0a reads the extension slot before it complains about bit 0x02,
        // so a slot that is itself bad is reported first.
        {"flag 0a, good slot", VERSION2 + "00" + "0a" + in + out + "00" + LOCKTIME0, PROTOCOL_VERSION,
         "Unknown transaction optional data"},
        {"flag 0a, hogex without outputs", VERSION2 + "00" + "0a" + in + "00" + "00" + LOCKTIME0, PROTOCOL_VERSION,
         "Missing HogEx output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A plain try block is used because the message matters as well as the type. Without
            // the failure recorded after this call, a reader that accepted the bytes would pass
            // unnoticed.
            ReadTx(c.hex, c.version);
            ADD_FAILURE() << "no exception";
        } catch (const std::ios_base::failure& e) {
            // Searched as a substring because the standard library may add its own text to the
            // message of ios_base::failure.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(TransactionSerialization, PresenceByteOtherThanOneMeansAbsent)
{
    // The slot byte is 02 and the lock time follows at once. If the reader took 02 for "present",
    // it would try to parse the lock time as extension data.
    const std::string hex = VERSION2 + "00" + "08" + SerHex(std::vector<CTxIn>{MakeTxIn(1)}) +
                            SerHex(std::vector<CTxOut>{MakeTxOut(COIN)}) + "02" + LOCKTIME0;
    const CMutableTransaction tx = ReadTx(hex);
    EXPECT_TRUE(tx.zode_tx.IsNull());
    EXPECT_TRUE(tx.m_hogEx);
}

TEST(TransactionSerialization, TruncatedInputFails)
{
    const std::string hex = SerHex(WithWitness(OneInOneOut()));
    // Steps by two hex digits, so each cut falls between bytes. It covers every proper prefix,
    // from no bytes up to all but the last, and stops before the full string, which is valid. The
    // witness form is used so that cuts also fall in the marker, flags and stacks.
    for (size_t len = 0; len < hex.size(); len += 2) {
        EXPECT_THROW(ReadTx(hex.substr(0, len)), std::ios_base::failure) << len;
    }
}

TEST(TransactionIds, WitnessAndExtensionDataLeaveTheIdUnchanged)
{
    const CTransaction plain(OneInOneOut());
    const CTransaction witness(WithWitness(OneInOneOut()));
    const CTransaction hogex(MarkedHogEx(OneInOneOut()));
    CMutableTransaction with_zode_m = OneInOneOut();
    // A kernel from default parts has no feature bits set, but it still makes zode_tx non-null,
    // which is all this test needs.
    with_zode_m.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{}}));
    const CTransaction with_zode(with_zode_m);

    // The id is the double SHA-256 of the basic form.
    EXPECT_EQ(plain.GetHash(), SerializeHash(plain, SER_GETHASH, NO_WITNESS | NO_ZODE));
    // With no witness there is nothing extra to cover, so both identifiers agree.
    EXPECT_EQ(plain.GetWitnessHash(), plain.GetHash());

    EXPECT_EQ(witness.GetHash(), plain.GetHash());
    EXPECT_NE(witness.GetWitnessHash(), witness.GetHash());
    // The witness hash covers the stacks but still leaves extension data out, hence NO_ZODE alone.
    EXPECT_EQ(witness.GetWitnessHash(), SerializeHash(witness, SER_GETHASH, NO_ZODE));

    EXPECT_EQ(hogex.GetHash(), plain.GetHash());
    // Neither the mark nor attached extension data reaches either identifier while transparent
    // parts exist. The next test shows that a transaction without them takes its id from a kernel
    // instead.
    EXPECT_EQ(hogex.GetWitnessHash(), plain.GetWitnessHash());
    EXPECT_EQ(with_zode.GetHash(), plain.GetHash());
    EXPECT_EQ(with_zode.GetWitnessHash(), plain.GetWitnessHash());

    // Converting back to the mutable class and hashing again must not change the id, even with a
    // witness present.
    EXPECT_EQ(CMutableTransaction(witness).GetHash(), witness.GetHash());
}

TEST(TransactionIds, ExtensionOnlyTakesTheFirstKernelId)
{
    // Different fees and tags give the two kernels different ids, so taking the wrong one would be
    // noticed.
    const mw::Transaction::CPtr zode =
        MakeZodeTx({KernelParts{CAmount{1}, {}, {}, {}, 7}, KernelParts{CAmount{2}, {}, {}, {}, 8}});
    CMutableTransaction m;
    m.zode_tx = ZODE::Tx(zode);
    const CTransaction tx(m);
    // Read from the built transaction instead of from the list passed in, so the check holds
    // whatever order Create leaves the kernels in.
    const mw::Hash& first = zode->GetKernels().front().GetKernelID();
    // The two hash types are compared as raw bytes, which also fixes the byte order: the kernel id
    // is copied without being reversed.
    EXPECT_EQ(std::vector<unsigned char>(tx.GetHash().begin(), tx.GetHash().end()),
              std::vector<unsigned char>(first.data(), first.data() + 32));
    EXPECT_EQ(tx.GetWitnessHash(), tx.GetHash());
    EXPECT_EQ(m.GetHash(), tx.GetHash());
}

TEST(TransactionSizes, HogExMarkCostsSizeButNotWeight)
{
    const CTransaction plain(OneInOneOut());
    const CTransaction hogex(MarkedHogEx(OneInOneOut()));
    const CTransaction witness_plain(WithWitness(OneInOneOut()));
    const CTransaction witness_hogex(MarkedHogEx(WithWitness(OneInOneOut())));

    // Marker, flag and the empty slot; with a witness the first two are paid already.
    EXPECT_EQ(hogex.GetTotalSize(), plain.GetTotalSize() + 3);
    EXPECT_EQ(witness_hogex.GetTotalSize(), witness_plain.GetTotalSize() + 1);
    // The three extra bytes of a marked transaction, 65 against 62, do not count: both weigh the
    // same.
    EXPECT_EQ(GetTransactionWeight(hogex), GetTransactionWeight(plain));
    // Without a witness each byte is charged at the full scale factor: 62 bytes at a factor of 4
    // weigh 248.
    EXPECT_EQ(GetTransactionWeight(plain), int64_t(plain.GetTotalSize()) * WITNESS_SCALE_FACTOR);
}

TEST(TransactionSizes, PegInsAndPegOutsAddWeight)
{
    CMutableTransaction m = OneInOneOut();
    m.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{{}, CAmount{10}, {}, {}, 1}, KernelParts{{}, CAmount{20}, {}, {}, 2}}));
    const CTransaction two_pegins(m);
    const CTransaction plain(OneInOneOut());
    // The transparent parts of both transactions are the same, so the difference comes from the
    // two peg-in kernels alone.
    EXPECT_EQ(GetTransactionWeight(two_pegins), GetTransactionWeight(plain) + 328);

    // An extension-only transaction weighs only its peg-out outputs: 4 x
    // (8 value bytes + 1 length byte + 1 script byte) for a one-byte script.
    CMutableTransaction pegout_only;
    pegout_only.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{{}, {}, {PegOutCoin(COIN, CScript() << OP_TRUE)}, {}, 3}}));
    EXPECT_EQ(GetTransactionWeight(CTransaction(pegout_only)), 40);
    CMutableTransaction no_pegout;
    no_pegout.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{}}));
    // With no inputs, outputs or peg-outs the weight is zero; not even the version and lock time
    // bytes are charged.
    EXPECT_EQ(GetTransactionWeight(CTransaction(no_pegout)), 0);
}

TEST(TransactionModel, CoinbaseAndValueOut)
{
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    // A resized vin holds a default input, whose outpoint is null. One such input makes a
    // coinbase; two do not, as the check below shows.
    EXPECT_TRUE(CTransaction(coinbase).IsCoinBase());
    coinbase.vin.resize(2);
    EXPECT_FALSE(CTransaction(coinbase).IsCoinBase());

    CMutableTransaction m;
    m.vout = {MakeTxOut(MAX_MONEY), MakeTxOut(0)};
    // The limit is inclusive: a total of exactly MAX_MONEY is accepted, and so is an output of
    // zero.
    EXPECT_EQ(CTransaction(m).GetValueOut(), MAX_MONEY);
    // Each value is in range by itself, but integer division and the added one put the sum at
    // least one above the limit. This reaches the check on the total and not the one on a single
    // output.
    m.vout = {MakeTxOut(MAX_MONEY / 2 + 1), MakeTxOut(MAX_MONEY / 2 + 1)};
    EXPECT_THROW(CTransaction(m).GetValueOut(), std::runtime_error);
    m.vout = {MakeTxOut(-1)};
    EXPECT_THROW(CTransaction(m).GetValueOut(), std::runtime_error);
    // Two values each in range whose sum passes the 64-bit limit must be
    // refused, not wrapped (the sanitizer build traps a signed overflow).
    m.vout = {MakeTxOut(MAX_MONEY), MakeTxOut(MAX_MONEY)};
    EXPECT_THROW(CTransaction(m).GetValueOut(), std::runtime_error);
}

TEST(TransactionModel, InputsAndOutputsOfBothKinds)
{
    CMutableTransaction m = OneInOneOut();
    // Two inputs spending the same id appear once, ascending.
    m.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{}}, {MakeInput(9, 1, 1), MakeInput(4, 1, 1), MakeInput(9, 1, 1)},
                                    {MakeOutput(1, 1)}));
    const CTransaction tx(m);
    const std::vector<CTxInput> inputs = tx.GetInputs();
    // One transparent input and two distinct ids out of three extension inputs (9, 4, 9). The
    // transparent one comes first, then 4 and 9. ASSERT protects the indexing below.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_FALSE(inputs[0].IsZODE());
    EXPECT_EQ(inputs[0].GetTxIn(), m.vin[0]);
    EXPECT_EQ(inputs[1].ToZODE(), Filled<32>(4));
    EXPECT_EQ(inputs[2].ToZODE(), Filled<32>(9));

    const std::vector<CTxOutput> outputs = tx.GetOutputs();
    ASSERT_EQ(outputs.size(), 2u);
    // The index is a variant, and std::get throws if it does not hold an outpoint, so this line
    // also checks the kind of the output.
    EXPECT_EQ(std::get<COutPoint>(outputs[0].GetIndex()), COutPoint(tx.GetHash(), 0));
    EXPECT_EQ(outputs[0].GetTxOut(), m.vout[0]);
    EXPECT_TRUE(outputs[1].IsZODE());
    // Building the output again from the same bytes gives the same id, so no copy of it has to be
    // kept.
    EXPECT_EQ(outputs[1].ToZODE(), MakeOutput(1, 1).GetOutputID());
}

TEST(TransactionModel, TextForm)
{
    CMutableTransaction m;
    m.vin.push_back(CTxIn(COutPoint(uint256(0xab), 0), CScript() << OP_1));
    m.vout.push_back(CTxOut(COIN, CScript() << OP_1));
    const CTransaction tx(m);
    // The text form shortens hashes to their first ten hex digits, five bytes, and the expected
    // string has to cut them in the same way.
    const std::string h = uint256(0xab).ToString().substr(0, 10);
    // The order is summary, inputs, witnesses, outputs. A witness line appears even when the stack
    // is empty, the amount is printed in whole coins with eight decimals, and 51 is the script
    // byte of OP_1.
    EXPECT_EQ(tx.ToString(), "CTransaction(hash=" + tx.GetHash().ToString().substr(0, 10) +
                                 ", ver=2, vin.size=1, vout.size=1, nLockTime=0)\n"
                                 "    CTxIn(COutPoint(" + h + ", 0), scriptSig=51)\n"
                                 "    CScriptWitness()\n"
                                 "    CTxOut(nValue=1.00000000, scriptPubKey=51)\n");
}

namespace {
// The merkle root, previous hash and time stay at their defaults, so these blocks suit layout
// tests and not validation.
CBlock BlockOf(std::vector<CMutableTransaction> txs)
{
    CBlock block;
    block.nVersion = 1;
    block.nBits = 0x207fffff;
    for (auto& tx : txs) block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    return block;
}

CMutableTransaction Coinbase()
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
    tx.vout.push_back(MakeTxOut(0));
    return tx;
}

CBlock ReadBlock(const std::vector<unsigned char>& bytes, int version = PROTOCOL_VERSION)
{
    CDataStream ss(bytes, SER_NETWORK, version);
    CBlock block;
    ss >> block;
    // Left-over bytes mean that reader and writer disagree about the layout. Callers that check
    // for a null extension block rely on this to know that nothing was skipped.
    EXPECT_TRUE(ss.empty());
    return block;
}
}  // namespace

TEST(BlockSerialization, ExtensionSlotRule)
{
    // The mark alone does not open a slot: a block whose sole transaction is its coinbase gets
    // none, even when that coinbase is marked.
    const CBlock only_coinbase = BlockOf({MarkedHogEx(Coinbase())});
    const std::vector<unsigned char> bytes_cb = Ser(only_coinbase);
    // Header, one byte for the transaction count, and the transaction. A slot byte would make this
    // one larger.
    EXPECT_EQ(bytes_cb.size(), 80 + 1 + GetSerializeSize(*only_coinbase.vtx[0], PROTOCOL_VERSION));
    EXPECT_TRUE(ReadBlock(bytes_cb).zode_block.IsNull());

    const CBlock with_hogex = BlockOf({Coinbase(), MarkedHogEx(OneInOneOut())});
    const std::vector<unsigned char> bytes = Ser(with_hogex);
    // With a marked transaction last and a coinbase before it, the slot is written, as 00 when
    // there is no extension block.
    EXPECT_EQ(HexStr(bytes), SerHex(with_hogex.GetBlockHeader()) + SerHex(with_hogex.vtx) + "00");
    EXPECT_EQ(GetSerializeSize(with_hogex, PROTOCOL_VERSION), bytes.size());
    const CBlock back = ReadBlock(bytes);
    ASSERT_EQ(back.vtx.size(), 2u);
    EXPECT_TRUE(back.GetHogEx() != nullptr);
    EXPECT_TRUE(back.zode_block.IsNull());

    // Without extension data the block ends with its last transaction, and
    // reads back consistently on a stream that expects extension data.
    const std::vector<unsigned char> stripped = Ser(with_hogex, PROTOCOL_VERSION | NO_ZODE);
    EXPECT_EQ(HexStr(stripped), SerHex(with_hogex.GetBlockHeader()) + SerHex(with_hogex.vtx, PROTOCOL_VERSION | NO_ZODE));
    const CBlock back_stripped = ReadBlock(stripped);
    // The mode removed the mark along with the slot byte. Had the mark survived, the reader would
    // look for a slot after the last transaction and run out of data.
    EXPECT_TRUE(back_stripped.GetHogEx() == nullptr);

    // A presence byte other than 01 leaves the extension block empty.
    std::vector<unsigned char> two = bytes;
    // The slot comes last in the block, so the final byte is the presence byte.
    two.back() = 0x02;
    EXPECT_TRUE(ReadBlock(two).zode_block.IsNull());
}

TEST(BlockSerialization, ExtensionBlockRoundTrip)
{
    // The header fields are arbitrary filler and need not agree with the body below, since this
    // test only writes the block and reads it back.
    auto header = std::make_shared<const mw::Header>(5, Filled<32>(1), Filled<32>(2), Filled<32>(3),
                                                     BlindingFactor(Filled<32>(4)), BlindingFactor(Filled<32>(5)), 7, 8);
    auto zode_block = std::make_shared<const mw::Block>(header, TxBody({}, {}, {MakeKernel(KernelParts{})}));
    // The marked transaction has to be last. Without it there would be no slot, and the extension
    // block set below would not be written.
    CBlock block = BlockOf({Coinbase(), MarkedHogEx(OneInOneOut())});
    block.zode_block = ZODE::Block(zode_block);

    const std::vector<unsigned char> bytes = Ser(block);
    EXPECT_EQ(HexStr(bytes), SerHex(block.GetBlockHeader()) + SerHex(block.vtx) + "01" + SerHex(*zode_block));
    EXPECT_EQ(GetSerializeSize(block, PROTOCOL_VERSION), bytes.size());
    const CBlock back = ReadBlock(bytes);
    // Must stop the test when the block is missing, because the next line follows m_block.
    ASSERT_FALSE(back.zode_block.IsNull());
    EXPECT_EQ(back.zode_block.m_block->GetHeader()->GetHash(), header->GetHash());
}

TEST(BlockSerialization, HeaderIsAlwaysEightyBytes)
{
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.nTime = 1668155688;
    // None of the mode bits may affect the header, nor may a version of zero: 4 version, 32
    // previous hash, 32 merkle root, and 4 each for time, bits and nonce make 80.
    for (int version : {PROTOCOL_VERSION, PROTOCOL_VERSION | NO_ZODE, PROTOCOL_VERSION | NO_WITNESS, 0}) {
        EXPECT_EQ(Ser(header, version).size(), 80u);
    }
}

TEST(BlockSerialization, LocatorVersionWord)
{
    CBlockLocator locator({uint256(1), uint256(2)});
    CDataStream net(SER_NETWORK, PROTOCOL_VERSION);
    net << locator;
    // A four-byte version word, one count byte and two hashes of 32 bytes.
    EXPECT_EQ(net.size(), 4u + 1 + 64);
    // 70016 little-endian (python3: (70016).to_bytes(4, "little").hex()).
    EXPECT_EQ(HexStr(Span<const unsigned char>((const unsigned char*)net.data(), 4)), "80110100");
    CBlockLocator back;
    net >> back;
    EXPECT_EQ(back.vHave, locator.vHave);

    // On a hashing stream the version word is left out, so the hash must equal that of the bare
    // vector of hashes.
    CHashWriter hw(SER_GETHASH, PROTOCOL_VERSION);
    hw << locator;
    CHashWriter expected(SER_GETHASH, PROTOCOL_VERSION);
    expected << locator.vHave;
    EXPECT_EQ(hw.GetHash(), expected.GetHash());
}
