// Transactions, headers, blocks, chain-state records and the node-side
// wrappers: canonical order, hashes, and identical bytes on every stream.
#include <mw/consensus/Weight.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/UTXO.h>
#include <hash.h>
#include <streams.h>
#include <version.h>
#include <zode/zode_models.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mw_test_util.h"

using namespace mw_test;

namespace {

// Runs fn and returns the message of the stream failure it throws, or "no failure" if it returns
// normally. Exceptions of other types pass through to the test.
std::string FailureText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::ios_base::failure& e) {
        const std::string what = e.what();
        // Some standard libraries append the error code's text to what(). Cutting it off lets
        // tests compare the bare message on each of them; without the suffix the whole text is
        // returned.
        const size_t suffix = what.rfind(": iostream error");
        return suffix == std::string::npos ? what : what.substr(0, suffix);
    }
    return "no failure";
}

// id_start feeds both the output ID and the signature while the three keys stay fixed, so two
// calls with the same value give identical inputs. Tests use that to build duplicates.
Input MakeInput(uint8_t id_start)
{
    return Input(0x01, PatternInt<32>(id_start), PatternInt<33>(0x08), PatternInt<33>(0x02), PatternInt<33>(0x03),
                 PatternInt<64>(id_start));
}

// The seed varies the commitment, the proof and the signature; the other keys and the message
// fields stay fixed. With features 0x00 the message fields are left out of the bytes, which
// MwUTXO.RecordForm relies on for its shorter record.
Output MakeOutput(uint8_t seed, uint8_t features = 0x01)
{
    auto proof = std::make_shared<const RangeProof>(Pattern(675, seed));
    return Output(PatternInt<33>(seed), PatternInt<33>(0x40), PatternInt<33>(0x70),
                  OutputMessage(features, PatternInt<33>(0xA0), 7, 99, PatternInt<16>(0xD0)), proof,
                  PatternInt<64>(seed));
}

Kernel MakeKernel(boost::optional<CAmount> fee, boost::optional<CAmount> pegin = boost::none,
                  boost::optional<int32_t> lock_height = boost::none, uint8_t seed = 0x09)
{
    // Each bit follows from whether the optional is set, not from its value: a fee with a peg-in
    // gives 0x03, and a lock height of 0 still sets 0x08.
    const uint8_t features = (fee ? 0x01 : 0) | (pegin ? 0x02 : 0) | (lock_height ? 0x08 : 0);
    return Kernel(features, fee, pegin, {}, lock_height, boost::none, {}, PatternInt<33>(seed), PatternInt<64>(0x50));
}

// Builds the shared sample: two inputs, two outputs and two kernels, one of them with a peg-in of
// 100. It goes through Create, so the stored order is the canonical one and may differ from the
// order written here.
mw::Transaction::CPtr MakeTx()
{
    return mw::Transaction::Create(BlindingFactor(PatternInt<32>(0x01)), BlindingFactor(PatternInt<32>(0x02)),
                                   {MakeInput(0x90), MakeInput(0x10)}, {MakeOutput(0x33), MakeOutput(0x44)},
                                   {MakeKernel(CAmount{5}), MakeKernel(CAmount{1}, CAmount{100})});
}

// Roots and offsets are constant, so equal arguments give headers with equal hashes, and a hash
// can differ only through the height or the two counts.
mw::Header::CPtr MakeHeader(int32_t height, uint64_t outputs = 0, uint64_t kernels = 0)
{
    return std::make_shared<const mw::Header>(height, PatternInt<32>(1), PatternInt<32>(2), PatternInt<32>(3),
                                              BlindingFactor(PatternInt<32>(4)), BlindingFactor(PatternInt<32>(5)),
                                              outputs, kernels);
}

// --- transactions -----------------------------------------------------------

TEST(MwTransaction, CreateSortsIntoCanonicalOrder)
{
    const Kernel fee5 = MakeKernel(CAmount{5}, boost::none, boost::none, 0x01);
    const Kernel fee10 = MakeKernel(CAmount{10}, boost::none, boost::none, 0x02);
    const Kernel pegin = MakeKernel(boost::none, CAmount{100});
    const Output o1 = MakeOutput(0x11), o2 = MakeOutput(0x22), o3 = MakeOutput(0x33);
    const auto tx = mw::Transaction::Create(BlindingFactor(), BlindingFactor(),
                                            {MakeInput(0xF0), MakeInput(0x00), MakeInput(0x00)}, {o1, o2, o3},
                                            {fee10, pegin, fee5});

    ASSERT_EQ(tx->GetInputs().size(), 3u);  // duplicates are kept
    EXPECT_TRUE(std::is_sorted(tx->GetInputs().begin(), tx->GetInputs().end(), InputSort));
    // The input starting at 0xF0 was passed first and must end up last, so this fails if Create
    // leaves the order alone.
    EXPECT_EQ(tx->GetInputs().back().GetOutputID(), PatternInt<32>(0xF0));
    EXPECT_TRUE(std::is_sorted(tx->GetOutputs().begin(), tx->GetOutputs().end(), OutputSort));
    // The expected order runs from the largest supply effect to the smallest: +100 for the peg-in,
    // then -5 and -10 for the fees. The kernels were passed as fee10, pegin, fee5.
    const std::vector<mw::Hash> expected_kernels{pegin.GetHash(), fee5.GetHash(), fee10.GetHash()};
    EXPECT_EQ(tx->GetBody().GetKernelIDs(), expected_kernels);

    // The peg-in adds 100 and the fees of 5 and 10 leave the supply: 100 - 15 = 85.
    EXPECT_EQ(tx->GetSupplyChange(), 85);
    EXPECT_EQ(tx->GetTotalFee(), 15);
    EXPECT_EQ(tx->GetPegInAmount(), 100);
    ASSERT_EQ(tx->GetPegIns().size(), 1u);
    EXPECT_EQ(tx->GetPegIns()[0], PegInCoin(100, pegin.GetKernelID()));
    // The hash covers the serialized bytes, so it depends on the order of inputs, outputs and
    // kernels. That is why a canonical order matters for identity.
    EXPECT_EQ(tx->GetHash(), Hashed(tx->Serialized()));
    EXPECT_EQ(tx->Format(), "Tx(" + tx->GetHash().ToHex() + ")");
}

TEST(MwTransaction, ReadKeepsWireOrderAndNeedsAKernel)
{
    const auto tx = MakeTx();
    // Swap the two inputs on the wire: reading keeps that order.
    const TxBody& body = tx->GetBody();
    // The constructor stores the body as given, unlike Create, which would sort the inputs back
    // and defeat this check.
    const mw::Transaction swapped(tx->GetKernelOffset(), tx->GetStealthOffset(),
                                  TxBody({body.GetInputs()[1], body.GetInputs()[0]}, body.GetOutputs(),
                                         body.GetKernels()));
    const auto read = mw::Transaction::Deserialize(swapped.Serialized());
    EXPECT_EQ(read->GetInputs()[0].GetOutputID(), body.GetInputs()[1].GetOutputID());
    EXPECT_EQ(read->GetHash(), swapped.GetHash());

    const mw::Transaction kernel_only(BlindingFactor(), BlindingFactor(), TxBody({}, {}, {MakeKernel(CAmount{1})}));
    EXPECT_EQ(mw::Transaction::Deserialize(kernel_only.Serialized())->GetHash(), kernel_only.GetHash());

    // A body without kernels can be built and serialized; the rule is enforced when the bytes are
    // read, so the failure must come from Deserialize.
    const mw::Transaction no_kernel(BlindingFactor(), BlindingFactor(), TxBody({MakeInput(1)}, {}, {}));
    EXPECT_EQ(FailureText([&] { mw::Transaction::Deserialize(no_kernel.Serialized()); }),
              "Transaction requires at least one kernel");

    const mw::Transaction empty;
    // A default-built transaction reports a zero hash rather than the hash of its serialized
    // bytes.
    EXPECT_TRUE(empty.GetHash().IsZero());
}

TEST(MwTransaction, LockHeightIsTheLargest)
{
    // The largest height sits in the middle, so taking the first or the last kernel's height would
    // fail. The height of 0 is a set lock height, not an absent one.
    EXPECT_EQ(TxBody({}, {}, {MakeKernel(boost::none, boost::none, 0, 1), MakeKernel(boost::none, boost::none, 7, 2),
                              MakeKernel(boost::none, boost::none, 3, 3)})
                  .GetLockHeight(),
              7);
    EXPECT_EQ(TxBody().GetLockHeight(), 0);
}

TEST(MwTransaction, PrintListsKernelsInputsAndOutputs)
{
    const auto tx = MakeTx();
    const std::string text = tx->Print();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this prefix.
    EXPECT_EQ(text.rfind("tx(hash:" + tx->GetHash().ToHex() + ", offset:" + tx->GetKernelOffset().ToHex() +
                             ", kernels:[kern(kernel_id:",
                         0),
              0u);
    // The trailing "kern(" shows that another kernel follows. The peg-in kernel comes first
    // because it adds 100 - 1 = 99 to the supply, while the other one takes 5 away.
    EXPECT_NE(text.find("pegin: 100, pegout: 0, fee: 1), kern("), std::string::npos);
    EXPECT_NE(text.find("inputs:[" + tx->GetInputs()[0].Format() + "," + tx->GetInputs()[1].Format() + "]"),
              std::string::npos);
}

// --- headers and blocks -----------------------------------------------------

TEST(MwHeader, ByteFormAndHash)
{
    const auto header = MakeHeader(0);
    const std::vector<uint8_t> bytes = header->Serialized();
    // 163 is one height byte, five 32-byte fields and one byte for each of the two zero counts: 1
    // + 160 + 2.
    ASSERT_EQ(bytes.size(), 163u);
    EXPECT_EQ(bytes,
              Cat({Bytes({0x00}), Pattern(32, 1), Pattern(32, 2), Pattern(32, 3), Pattern(32, 4), Pattern(32, 5),
                   Bytes({0x00, 0x00})}));
    EXPECT_EQ(header->GetHash(), Hashed(bytes));
    EXPECT_EQ(header->Format(), header->GetHash().ToHex());

    // The height is a base-128 number, high group first, where each continued group is stored less
    // one. For 1000 the low seven bits are 0x68, and the rest, 7, is stored as 6 with the top bit
    // set: 0x86. For 128 the rest, 1, becomes 0, giving 0x80 0x00.
    const struct {
        int32_t height;
        std::vector<uint8_t> varint;
    } heights[] = {{127, Bytes({0x7F})}, {128, Bytes({0x80, 0x00})}, {1000, Bytes({0x86, 0x68})}};
    for (const auto& h : heights) {
        const std::vector<uint8_t> b = MakeHeader(h.height)->Serialized();
        // Compares just the leading bytes, since the height opens the header and the fixed fields
        // follow it.
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + h.varint.size()), h.varint) << h.height;
        EXPECT_EQ(mw::Header::Deserialize(b)->GetHeight(), h.height);
    }
    // The counts are part of the hashed bytes, so a change in the kernel count alone changes the
    // header's identity.
    EXPECT_NE(MakeHeader(5, 10, 2)->GetHash(), MakeHeader(5, 10, 3)->GetHash());
    const auto read = mw::Header::Deserialize(MakeHeader(9, 100000, 3)->Serialized());
    EXPECT_EQ(read->GetNumTXOs(), 100000u);
    EXPECT_EQ(read->GetNumKernels(), 3u);
    EXPECT_EQ(read->GetHash(), MakeHeader(9, 100000, 3)->GetHash());
}

TEST(MwBlock, IdentityIsTheHeader)
{
    const auto tx = MakeTx();
    // The header says 3 kernels, the body has 2: reading does not check.
    const mw::Block block(MakeHeader(10, 2, 3), tx->GetBody());
    const std::vector<uint8_t> bytes = block.Serialized();
    // A block is its header followed directly by the body, with no length or marker between them.
    EXPECT_EQ(bytes, Cat({block.GetHeader()->Serialized(), tx->GetBody().Serialized()}));
    const auto read = mw::Block::Deserialize(bytes);
    // The block hash is the header's hash and leaves the body out, so equal hashes alone say
    // nothing about the kernels or inputs read.
    EXPECT_EQ(read->GetHash(), read->GetHeader()->GetHash());
    EXPECT_EQ(read->GetHash(), block.GetHash());
    EXPECT_EQ(read->GetKernels().size(), 2u);
    EXPECT_EQ(read->Format(), "Block(" + block.GetHash().ToHex() + ")");
    EXPECT_EQ(read->GetSupplyChange(), tx->GetSupplyChange());
}

// --- stream kinds -----------------------------------------------------------

// Writes `obj` to a file through CAutoFile, then reads it back through both
// file readers, and returns what each produced.
template <typename T>
std::vector<std::shared_ptr<const T>> FileRoundTrips(const T& obj)
{
    std::vector<std::shared_ptr<const T>> results;
    FILE* file = std::tmpfile();
    // A fatal assertion needs a function returning void, so this helper can only record the
    // failure and carry on.
    EXPECT_NE(file, nullptr);
    // CAutoFile takes ownership and closes the file when it goes out of scope, which also removes
    // the temporary file.
    CAutoFile writer(file, SER_DISK, PROTOCOL_VERSION);
    writer << obj;
    // Going back to the start is needed to read the data, and C also requires a repositioning call
    // between writing and reading on the same FILE.
    std::rewind(writer.Get());
    {
        std::shared_ptr<const T> read;
        writer >> read;
        results.push_back(read);
    }
    {
        // The buffered reader owns and closes its file: give it a copy.
        FILE* copy = std::tmpfile();
        EXPECT_NE(copy, nullptr);
        // These bytes come from Serialized() and not from the file written above, so the buffered
        // reader is tested independently of the CAutoFile writer.
        const std::vector<uint8_t> bytes = obj.Serialized();
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), copy), bytes.size());
        std::rewind(copy);
        CBufferedFile buffered(copy, 4096, 0, SER_DISK, PROTOCOL_VERSION);
        std::shared_ptr<const T> read;
        buffered >> read;
        results.push_back(read);
    }
    return results;
}

TEST(MwStreams, SameBytesOnEveryStream)
{
    const auto tx = MakeTx();
    const auto block = std::make_shared<const mw::Block>(MakeHeader(3, 2, 2), tx->GetBody());
    const std::vector<uint8_t> tx_bytes = tx->Serialized();

    CDataStream data(SER_NETWORK, PROTOCOL_VERSION);
    data << *tx;
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), tx_bytes);
    std::shared_ptr<const mw::Transaction> from_data;
    data >> from_data;
    EXPECT_EQ(from_data->GetHash(), tx->GetHash());

    // The inner stream has another type and version on purpose. The wrapper reports its own pair
    // and passes the bytes through, so the inner stream must end up holding the usual form.
    CDataStream inner(SER_DISK, 0);
    OverrideStream<CDataStream> override_stream(&inner, SER_NETWORK, PROTOCOL_VERSION);
    override_stream << *tx;
    EXPECT_EQ(std::vector<uint8_t>(inner.begin(), inner.end()), tx_bytes);
    std::shared_ptr<const mw::Transaction> from_override;
    override_stream >> from_override;
    EXPECT_EQ(from_override->GetHash(), tx->GetHash());

    // The size is counted by a stream that stores nothing, so it must agree with the real length
    // for callers that reserve space or record offsets from it.
    EXPECT_EQ(GetSerializeSize(*tx, PROTOCOL_VERSION), tx_bytes.size());
    EXPECT_EQ(GetSerializeSize(*block, PROTOCOL_VERSION), block->Serialized().size());

    CHashWriter hash_writer(SER_GETHASH, PROTOCOL_VERSION);
    hash_writer << *tx;
    CHashWriter hash_bytes(SER_GETHASH, PROTOCOL_VERSION);
    // Feeds the raw bytes in without a length prefix. Equal hashes then show that serializing into
    // the hash writer produced exactly those bytes.
    hash_bytes.write(reinterpret_cast<const char*>(tx_bytes.data()), tx_bytes.size());
    EXPECT_EQ(hash_writer.GetHash(), hash_bytes.GetHash());

    for (const auto& read : FileRoundTrips(*tx)) EXPECT_EQ(read->Serialized(), tx_bytes);
    for (const auto& read : FileRoundTrips(*block)) EXPECT_EQ(read->Serialized(), block->Serialized());
    for (const auto& read : FileRoundTrips(*block->GetHeader())) EXPECT_EQ(read->GetHash(), block->GetHash());
}

TEST(MwStreams, FailedReadKeepsThePointer)
{
    const auto tx = MakeTx();
    std::vector<uint8_t> bytes = tx->Serialized();
    // Losing just the last byte makes the read fail at its very end, after nearly the whole
    // transaction has been parsed.
    bytes.resize(bytes.size() - 1);
    CDataStream stream(bytes, SER_NETWORK, PROTOCOL_VERSION);
    std::shared_ptr<const mw::Transaction> target = tx;
    EXPECT_THROW(stream >> target, std::ios_base::failure);
    // Compares pointers, not contents: the target must still be the same object, so it may be
    // replaced only once a read has completed.
    EXPECT_EQ(target, tx);

    // A huge count followed by little data fails without reserving for it.
    CDataStream huge(Cat({Pattern(64, 0), Bytes({0xFE, 0x00, 0x00, 0x00, 0x02}), Pattern(10, 0)}), SER_NETWORK,
                     PROTOCOL_VERSION);
    // The 64 zero bytes fill the two offsets. The next five are a compact-size count, low byte
    // first after the 0xFE marker: 0x02000000, or 33554432 elements, with ten bytes left to read.
    EXPECT_THROW(huge >> target, std::ios_base::failure);
}

// --- chain-state records ----------------------------------------------------

TEST(MwUTXO, RecordForm)
{
    // A record is a 4-byte height, an 8-byte leaf index and the output. With features 0x01 the
    // output takes 897 bytes, so 4 + 8 + 897 = 909. With 0x00 it drops 58 bytes of message fields
    // (33 + 1 + 8 + 16), leaving 851.
    const struct {
        int32_t height;
        uint64_t leaf;
        uint8_t features;
        size_t size;
    } cases[] = {{0, 0, 0x00, 851}, {-5, 7, 0x01, 909}, {2147483647, 1ull << 40, 0x01, 909}};
    for (const auto& c : cases) {
        const UTXO utxo(c.height, mmr::LeafIndex::At(c.leaf), MakeOutput(0x21, c.features));
        const std::vector<uint8_t> bytes = utxo.Serialized();
        // Stops the test on a wrong size, because the loops below index into the first twelve
        // bytes.
        ASSERT_EQ(bytes.size(), c.size);
        // Shifting the unsigned form keeps the negative height well defined: -5 becomes 0xFFFFFFFB
        // and is stored low byte first as FB FF FF FF.
        const uint32_t height_bits = static_cast<uint32_t>(c.height);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], static_cast<uint8_t>(height_bits >> (8 * i)));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[4 + i], static_cast<uint8_t>(c.leaf >> (8 * i)));
        const UTXO read = UTXO::Deserialize(bytes);
        EXPECT_EQ(read.GetBlockHeight(), c.height);
        EXPECT_EQ(read.GetLeafIndex().Get(), c.leaf);
        // The twelve bytes ahead of the output hold just the height and the leaf index, so the
        // position has to be worked out again from the leaf after reading.
        EXPECT_EQ(read.GetLeafIndex().GetPosition(), mmr::LeafIndex::At(c.leaf).GetPosition());
        EXPECT_EQ(read.GetOutputID(), utxo.GetOutputID());
        EXPECT_EQ(read.Serialized(), bytes);
    }
}

TEST(MwBlockUndo, RecordForm)
{
    // The three zero bytes are the header's presence byte, the count of spent coins and the count
    // of added coins, in that order.
    EXPECT_EQ(mw::BlockUndo().Serialized(), Bytes({0x00, 0x00, 0x00}));

    const mw::Hash created = PatternInt<32>(0x77);
    const auto header = MakeHeader(4);
    const mw::BlockUndo undo(header, {}, {created});
    const std::vector<uint8_t> bytes = undo.Serialized();
    // Presence byte 1 brings the full header; then come 0 spent coins and 1 added coin, which is
    // stored as its bare 32-byte ID.
    EXPECT_EQ(bytes, Cat({Bytes({0x01}), header->Serialized(), Bytes({0x00, 0x01}), Pattern(32, 0x77)}));

    const mw::BlockUndo with_spent(nullptr, {UTXO(1, mmr::LeafIndex::At(2), MakeOutput(3))}, {});
    const mw::BlockUndo read = mw::BlockUndo::Deserialize(with_spent.Serialized());
    ASSERT_EQ(read.GetCoinsSpent().size(), 1u);
    EXPECT_EQ(read.GetCoinsSpent()[0].GetOutputID(), MakeOutput(3).GetOutputID());
    // A null header is a valid state and must read back as null, not as a default header.
    EXPECT_EQ(read.GetPreviousHeader(), nullptr);

    // Presence byte 2: no header, and the next byte is the spent count.
    const mw::BlockUndo odd = mw::BlockUndo::Deserialize(Cat({Bytes({0x02, 0x00, 0x01}), Pattern(32, 0x77)}));
    EXPECT_EQ(odd.GetPreviousHeader(), nullptr);
    EXPECT_EQ(odd.GetCoinsAdded(), std::vector<mw::Hash>{created});

    // The file writer and the size computer agree on the bytes, and the
    // checksummed reader of undo files reads them back.
    const mw::BlockUndo full(header, {UTXO(1, mmr::LeafIndex::At(2), MakeOutput(3))}, {created});
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    CAutoFile out(file, SER_DISK, PROTOCOL_VERSION);
    out << full;
    // The file started empty, so the write position equals the number of bytes written. It has to
    // be taken before the rewind below.
    EXPECT_EQ(static_cast<size_t>(std::ftell(out.Get())), GetSerializeSize(full, PROTOCOL_VERSION));
    std::rewind(out.Get());
    // The verifier hashes what it reads and holds only a pointer to the file stream, so that
    // stream must outlive it.
    CHashVerifier<CAutoFile> verifier(&out);
    mw::BlockUndo from_file;
    verifier >> from_file;
    EXPECT_EQ(from_file.Serialized(), full.Serialized());
    EXPECT_EQ(from_file.GetPreviousHeader()->GetHash(), header->GetHash());
}

// --- node-side wrappers -----------------------------------------------------

TEST(MwZodeModels, EmptyWrappersAnswer)
{
    // A wrapper without a transaction must answer each query with zero, false or an empty list, so
    // callers need no null check first.
    const ZODE::Tx tx;
    EXPECT_TRUE(tx.IsNull());
    EXPECT_EQ(tx.GetFee(), 0);
    EXPECT_EQ(tx.GetLockHeight(), 0);
    EXPECT_EQ(tx.GetZODEWeight(), 0u);
    EXPECT_FALSE(tx.HasPegOut());
    Output output;
    EXPECT_FALSE(tx.GetOutput(mw::Hash(), output));
    EXPECT_TRUE(tx.GetSpentIDs().empty() && tx.GetKernelIDs().empty() && tx.GetOutputIDs().empty());
    EXPECT_TRUE(tx.GetPegIns().empty() && tx.GetPegOuts().empty());

    const ZODE::Block block;
    EXPECT_EQ(block.GetTotalFee(), 0);
    EXPECT_EQ(block.GetSupplyChange(), 0);
    EXPECT_EQ(block.GetZODEHeader(), nullptr);
    EXPECT_TRUE(block.GetSpentIDs().empty() && block.GetKernelIDs().empty());
}

TEST(MwZodeModels, PresenceByteForms)
{
    const ZODE::Tx tx(MakeTx());
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << tx << ZODE::Tx();
    // A wrapped transaction is the byte 1 followed by its own bytes; an empty wrapper is the
    // single byte 0.
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.end()),
              Cat({Bytes({0x01}), tx.m_transaction->Serialized(), Bytes({0x00})}));
    // The second wrapper starts out holding a transaction, so the check below shows that reading
    // an absent one clears the old value.
    ZODE::Tx first, second(MakeTx());
    stream >> first >> second;
    EXPECT_EQ(first.m_transaction->GetHash(), tx.m_transaction->GetHash());
    EXPECT_TRUE(second.IsNull());

    CDataStream odd(Bytes({0x02, 0x42}), SER_NETWORK, PROTOCOL_VERSION);
    ZODE::Block block;
    odd >> block;
    EXPECT_TRUE(block.IsNull());
    uint8_t next;
    odd >> next;
    // Getting 0x42 here shows that the presence byte 2 was taken as absent and that the block read
    // consumed that one byte and nothing more.
    EXPECT_EQ(next, 0x42);
}

TEST(MwZodeModels, IdsOfTransactionsAndBlocks)
{
    const Input dup = MakeInput(0x55);
    const auto tx = mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {dup, dup}, {MakeOutput(1)},
                                            {MakeKernel(CAmount{3})});
    const ZODE::Tx wrapped(tx);
    // The transaction wrapper reports a spent ID once even if two inputs share it, whereas the
    // block wrapper below returns one entry for each input.
    EXPECT_EQ(wrapped.GetSpentIDs().size(), 1u);
    EXPECT_EQ(wrapped.GetFee(), 3);
    // The two inputs add nothing to the weight here; one output and one plain kernel make up the
    // total.
    EXPECT_EQ(wrapped.GetZODEWeight(), mw::STANDARD_OUTPUT_WEIGHT + mw::BASE_KERNEL_WEIGHT);
    Output found;
    ASSERT_TRUE(wrapped.GetOutput(MakeOutput(1).GetOutputID(), found));
    EXPECT_EQ(found.GetOutputID(), MakeOutput(1).GetOutputID());
    EXPECT_FALSE(wrapped.GetOutput(MakeOutput(2).GetOutputID(), found));

    const ZODE::Block block(std::make_shared<const mw::Block>(MakeHeader(8), tx->GetBody()));
    EXPECT_EQ(block.GetSpentIDs(), (std::vector<mw::Hash>{dup.GetOutputID(), dup.GetOutputID()}));
    EXPECT_EQ(block.GetKernelIDs().size(), 1u);
    EXPECT_EQ(block.GetHeight(), 8);
    EXPECT_EQ(block.GetTotalFee(), 3);
}

// --- weight and accumulator positions ---------------------------------------

TEST(MwWeight, UnitsPerStartedFortyTwoBytes)
{
    // Extra data costs one unit for each started 42 bytes on top of a fixed 18: 42 bytes give 18 +
    // 1 = 19, and one byte more starts a second unit, giving 20.
    EXPECT_EQ(Weight::CalcOutputWeight(true, std::vector<uint8_t>(42)), 19u);
    EXPECT_EQ(Weight::CalcOutputWeight(true, std::vector<uint8_t>(43)), 20u);
    EXPECT_EQ(Weight::CalcInputWeight(std::vector<uint8_t>(1)), 1u);
    EXPECT_EQ(Weight::CalcInputWeight({}), 0u);
    // A zero byte, a push length of 0x14 (20) and twenty data bytes make a 22-byte witness script.
    const std::vector<uint8_t> script22 = Cat({Bytes({0x00, 0x14}), Pattern(20, 1)});
    EXPECT_EQ(Weight::CalcKernelWeight(true, {PegOutCoin(1, CScript(script22.begin(), script22.end()))}, {}), 4u);
}

// Nodes are numbered from 0 in the order they are completed: both children come before their
// parent. Leaves 0 and 1 get parent 2, leaves 3 and 4 get parent 5, and 2 and 5 get parent 6, so
// position 7 is a leaf again.
TEST(MwMmrIndex, PositionsAndLeaves)
{
    const struct {
        uint64_t position;
        uint64_t height;
    } heights[] = {{0, 0}, {2, 1}, {6, 2}, {7, 0}, {14, 3}, {10, 0}};
    for (const auto& c : heights) EXPECT_EQ(mmr::Index::At(c.position).GetHeight(), c.height) << c.position;
    EXPECT_EQ(mmr::Index::At(4).GetLeafIndex(), 3u);
    EXPECT_EQ(mmr::Index::At(7).GetLeafIndex(), 4u);
    EXPECT_EQ(mmr::Index::At(1).GetSibling().GetPosition(), 0u);
    // At height h, siblings lie 2^(h+1) - 1 apart. For height 1 that is 3, so 2 pairs with 5; for
    // leaves it is 1.
    EXPECT_EQ(mmr::Index::At(2).GetSibling().GetPosition(), 5u);
    // A left child at height h finds its parent 2^(h+1) further on, here 3 + 2 = 5. A right
    // child's parent is simply the next position, as with 5 and 6 below.
    EXPECT_EQ(mmr::Index::At(3).GetParent().GetPosition(), 5u);
    EXPECT_EQ(mmr::Index::At(5).GetParent().GetPosition(), 6u);
    EXPECT_EQ(mmr::Index::At(6).GetLeftChild().GetPosition(), 2u);
    EXPECT_EQ(mmr::Index::At(6).GetRightChild().GetPosition(), 5u);
    // Leaf n sits at 2n minus the number of one bits in n. Leaf 6 is binary 110, so its position
    // is 12 - 2 = 10.
    const uint64_t leaf_positions[] = {0, 1, 3, 4, 7, 8, 10};
    for (uint64_t n = 0; n < 7; ++n) EXPECT_EQ(mmr::LeafIndex::At(n).GetPosition(), leaf_positions[n]);
    // Only the leaf number is stored, as eight bytes with the low byte first; the position is not
    // part of the form.
    EXPECT_EQ(mmr::LeafIndex::At(0x0102).Serialized(), Bytes({0x02, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mmr::LeafIndex::Deserialize(Bytes({0x02, 0x01, 0, 0, 0, 0, 0, 0})).Get(), 0x0102u);
}

}  // namespace
