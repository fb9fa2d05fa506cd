// Byte forms, ids and hashes of the extension-block model: inputs, outputs,
// kernels, coins, signed messages, transactions, headers, blocks and the
// chain-state records, on every stream kind that meets them.
#include <mw/consensus/Weight.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/UTXO.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <hash.h>
#include <streams.h>
#include <version.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "mw_test_util.h"

using namespace mw_test;

namespace {

mw::Hash ModelHash(const char* hex) { return mw::Hash::FromHex(hex); }

// Runs fn and turns a stream failure into its bare message, so a test can compare the exact text.
// Only std::ios_base::failure is caught; another exception type passes through to the test. When
// nothing is thrown the result is "no failure", which matches none of the expected messages and so
// fails the comparison.
std::string ModelFailureText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::ios_base::failure& e) {
        // The standard library appends its own category text after ": ".
        const std::string what = e.what();
        // The whole suffix is searched for, not just ": ", because the messages hold that pair
        // themselves, as in "CDataStream::read(): end of data". Where the library appends nothing,
        // the text is returned whole.
        const size_t suffix = what.rfind(": iostream error");
        return suffix == std::string::npos ? what : what.substr(0, suffix);
    }
    return "no failure";
}

// Reads `bytes` as a T and checks that it writes back exactly `bytes`.
template <typename T>
T ReadBack(const std::vector<uint8_t>& bytes)
{
    // The write-back check is an EXPECT because gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns T. On a mismatch the object is still returned and
    // the caller's checks run too.
    T obj = T::Deserialize(bytes);
    EXPECT_EQ(obj.Serialized(), bytes);
    return obj;
}

// Two opcode bytes, 00 and 14 (push 20), followed by 20 bytes: 22 in all, which is why the byte
// forms below put the length 0x16 in front of it.
std::vector<uint8_t> Script22() { return Cat({Bytes({0x00, 0x14}), Pattern(20, 0x61)}); }

CScript ToScript(const std::vector<uint8_t>& bytes) { return CScript(bytes.begin(), bytes.end()); }

// --- inputs -----------------------------------------------------------------

std::vector<uint8_t> InputBytes(uint8_t features, const std::vector<uint8_t>& key_and_extra)
{
    // The fixed parts add up to 1 + 32 + 33 + 33 + 64 = 163 bytes. The optional fields stand
    // between the second 33-byte key and the signature, and the caller must pass bytes that fit
    // the features: a 33-byte key for bit 0x01, then length-prefixed extra data for bit 0x02.
    return Cat({Bytes({features}), Pattern(32, 0x00), Pattern(33, 0x40), Pattern(33, 0x80), key_and_extra,
                Pattern(64, 0xC0)});
}

TEST(MwInput, ByteFormsOnTheWire)
{
    // 300 is 0x012C, above the one-byte CompactSize range, so its length is written as FD 2C 01.
    // The row that uses it is 163 + 33 + 3 + 300 = 499 bytes long.
    const std::vector<uint8_t> extra300 = Pattern(300, 0x33);
    // Of these rows only features 0x00 and 0x01 count as standard; extra data or an undefined bit
    // does not stop the reading, only the standard mark. The last row shows that an input may
    // announce extra data and carry none: bit 0x02 survives the round trip with a single 00 length
    // byte.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t size;
        bool standard;
        bool has_input_key;
    } cases[] = {
        {"no optional field", InputBytes(0x00, {}), 163, true, false},
        {"input key", InputBytes(0x01, Pattern(33, 0xEE)), 196, true, true},
        {"input key and 300 bytes extra",
         InputBytes(0x03, Cat({Pattern(33, 0xEE), Bytes({0xFD, 0x2C, 0x01}), extra300})), 499, false, true},
        {"undefined bit", InputBytes(0x04, {}), 163, false, false},
        {"extra bit, empty extra data", InputBytes(0x02, Bytes({0x00})), 164, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This checks the table's own bytes before the model reads them, so a mistake in the
        // fixture stops the test here instead of looking like a parsing error.
        ASSERT_EQ(c.bytes.size(), c.size);
        const Input input = ReadBack<Input>(c.bytes);
        EXPECT_EQ(input.GetHash(), Hashed(c.bytes));
        EXPECT_EQ(input.IsStandard(), c.standard);
        EXPECT_EQ(input.GetInputPubKey().has_value(), c.has_input_key);
        EXPECT_EQ(input.GetOutputID(), PatternInt<32>(0x00));
    }
    // Index 2 is the row with 300 bytes of extra data, so this line depends on the order of the
    // table. The length prefix is not part of what the getter returns.
    EXPECT_EQ(Input::Deserialize(cases[2].bytes).GetExtraData(), extra300);
    // The constant equals the size of the row with an input key and no extra data: 163 + 33 = 196.
    EXPECT_EQ(mw::INPUT_BYTES, 196u);
}

TEST(MwInput, HashFormatAndOrder)
{
    // python3: bytes 00, 00..1f, 40..60, 80..a0, c0..ff | b3sum
    const Input input = Input::Deserialize(InputBytes(0x00, {}));
    EXPECT_EQ(input.GetHash(), ModelHash("430b0748a36d913b9557c0a0ebce07e7e3aeca3ea92769c5189c90a632087a53"));
    EXPECT_EQ(input.Format(), "Input(ID=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f)");

    // The input key is written only under bit 0x01, so with features 0 it
    // changes neither the byte form nor the hash.
    const Input built(0x00, PatternInt<32>(0), PatternInt<33>(0x40), PatternInt<33>(0x11), PatternInt<33>(0x80),
                      PatternInt<64>(0xC0));
    // The constructor takes the input key before the output key, while the byte form puts it
    // after. The 0x11 key given above would show up in these bytes if features 0 did not leave it
    // out.
    EXPECT_EQ(built.Serialized(), input.Serialized());
    EXPECT_EQ(built.GetHash(), input.GetHash());

    std::vector<uint8_t> changed = InputBytes(0x00, {});
    // Offset 100 is the second byte of the signature, which starts at 1 + 32 + 33 + 33 = 99. A
    // single flipped bit there must change the hash, so the signature is covered by it.
    changed[100] ^= 1;
    EXPECT_NE(Input::Deserialize(changed).GetHash(), input.GetHash());

    // The two ids differ in byte 0 alone, so their order is the same from whichever end they are
    // compared. The input with the lower id gets the larger features byte, which shows that the
    // features do not lead the order.
    std::vector<uint8_t> id_ff(32, 0xFF), id_00(32, 0xFF);
    id_00[0] = 0x00;
    const Input high(0, mw::Hash(id_ff), Commitment(), PublicKey(), PublicKey(), Signature());
    const Input low(0x01, mw::Hash(id_00), PatternInt<33>(9), PublicKey(), PublicKey(), Signature());
    EXPECT_TRUE(InputSort(low, high));
    EXPECT_FALSE(InputSort(high, low));
}

TEST(MwInput, TruncatedInputFails)
{
    std::vector<uint8_t> bytes = InputBytes(0x00, {});
    // The last signature byte is dropped, leaving 162 of 163 bytes, so each earlier field still
    // reads in full.
    bytes.pop_back();
    EXPECT_EQ(ModelFailureText([&] { Input::Deserialize(bytes); }), "CDataStream::read(): end of data");
}

// --- outputs ----------------------------------------------------------------

std::vector<uint8_t> MessageBytes(uint8_t features, const std::vector<uint8_t>& extra)
{
    // Builds a message of 1 byte, or of 1 + 33 + 1 + 8 + 16 = 59 bytes when bit 0x01 is set. Bit
    // 0x02 adds nothing by itself: the caller passes the extra data with its length prefix, and
    // must keep it in step with the features.
    std::vector<uint8_t> out{features};
    if (features & 0x01) {
        out = Cat({out, Pattern(33, 0xA0), Bytes({0x07}), Bytes({8, 7, 6, 5, 4, 3, 2, 1}), Pattern(16, 0xD0)});
    }
    return Cat({out, extra});
}

std::vector<uint8_t> OutputBytes(const std::vector<uint8_t>& message)
{
    // Around the message stand 3 * 33 + 675 + 64 = 838 bytes, so a 1-byte message gives an output
    // of 839 and a 59-byte one gives 897. The 675 proof bytes follow the message without a length
    // prefix.
    return Cat({Pattern(33, 0x10), Pattern(33, 0x40), Pattern(33, 0x70), message, Pattern(675, 0x00),
                Pattern(64, 0x33)});
}

TEST(MwOutput, ByteFormsOnTheWire)
{
    // Unlike an input, an output with features 0 is not standard: it must have the standard fields
    // and no other bit. In the third row the extra data is a length byte and two bytes, so the
    // message grows from 59 to 62.
    const struct {
        const char* name;
        std::vector<uint8_t> message;
        size_t message_size;
        size_t size;
        bool standard;
    } cases[] = {
        {"no standard fields", MessageBytes(0x00, {}), 1, 839, false},
        {"standard fields", MessageBytes(0x01, {}), 59, 897, true},
        {"standard fields and 2 bytes extra", MessageBytes(0x03, Bytes({0x02, 0xAA, 0xBB})), 62, 900, false},
        {"undefined bit", MessageBytes(0x05, {}), 59, 897, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.message.size(), c.message_size);
        const std::vector<uint8_t> bytes = OutputBytes(c.message);
        ASSERT_EQ(bytes.size(), c.size);
        const Output output = ReadBack<Output>(bytes);
        EXPECT_EQ(output.IsStandard(), c.standard);
        EXPECT_EQ(output.GetOutputMessage().GetHash(), Hashed(c.message));
        // The extraData of the proof is the complete serialized message, features byte included,
        // and not just the message's own extra data field. Changing a masked value or a view tag
        // therefore changes what the proof is checked against.
        EXPECT_EQ(output.BuildProofData().extraData, c.message);
        EXPECT_NE(output.GetOutputID(), Hashed(bytes));  // the id is not the hash of the bytes
    }
    // Without bit 0x01 the standard fields are absent from the bytes, and the getters answer with
    // zero values instead of failing. A caller has to look at the features to tell an absent field
    // from a zero one.
    const Output bare = Output::Deserialize(OutputBytes(MessageBytes(0x00, {})));
    EXPECT_TRUE(bare.GetKeyExchangePubKey().GetBigInt().IsZero());
    EXPECT_EQ(bare.GetMaskedValue(), 0u);
    EXPECT_TRUE(bare.GetMaskedNonce().IsZero());
}

TEST(MwOutput, IdAndSignedMessage)
{
    const Output output = Output::Deserialize(OutputBytes(MessageBytes(0x01, {})));
    // python3 + b3sum: the message hash, then BLAKE3 of commitment, sender
    // key, receiver key, message hash, proof hash (and the signature for the id).
    EXPECT_EQ(output.GetOutputMessage().GetHash(),
              ModelHash("dca76aa02deb64775ee95128acce0fbcb2b68c0db7b5194fd85873aa8a1c703d"));
    EXPECT_EQ(output.GetOutputID(), ModelHash("dbfbc992ed63ab3455b947ffbc701038c444e8ed0a43e0652086b55e32929179"));
    // The signed message leaves the signature out of its hash, since it is what the signature
    // signs, and so differs from the output id, which takes the signature in.
    const SignedMessage signed_msg = output.BuildSignedMsg();
    EXPECT_EQ(signed_msg.GetMsgHash(), ModelHash("11afe786a7d417c5d25c237733ef4ed0d847a146d2c205fdd48ae53323911854"));
    EXPECT_EQ(signed_msg.GetPublicKey(), output.GetSenderPubKey());
    EXPECT_EQ(signed_msg.GetSignature(), output.GetSignature());
    // The masked value is little-endian in the byte form: 08 07 06 05 04 03 02 01 reads as
    // 0x0102030405060708.
    EXPECT_EQ(output.GetMaskedValue(), 0x0102030405060708u);
    EXPECT_EQ(output.GetViewTag(), 0x07);
    EXPECT_EQ(output.Format(), "Output(ID=" + output.GetOutputID().ToHex() + ")");

    // The constructor from values computes the same id.
    const Output built(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(),
                       OutputMessage(0x01, PatternInt<33>(0xA0), 0x07, 0x0102030405060708, PatternInt<16>(0xD0)),
                       output.GetRangeProof(), output.GetSignature());
    EXPECT_EQ(built.GetOutputID(), output.GetOutputID());
    EXPECT_EQ(built.Serialized(), output.Serialized());
}

TEST(MwOutput, ExtraDataEntersIdButNotCommitmentOrProof)
{
    // The two outputs differ only in the last byte of their extra data, BB against BC, so each
    // inequality below comes from that byte reaching the value through the message.
    const Output a = Output::Deserialize(OutputBytes(MessageBytes(0x03, Bytes({0x02, 0xAA, 0xBB}))));
    const Output b = Output::Deserialize(OutputBytes(MessageBytes(0x03, Bytes({0x02, 0xAA, 0xBC}))));
    EXPECT_NE(a.GetOutputMessage().GetHash(), b.GetOutputMessage().GetHash());
    EXPECT_NE(a.GetOutputID(), b.GetOutputID());
    EXPECT_NE(a.BuildSignedMsg(), b.BuildSignedMsg());
    EXPECT_NE(a.BuildProofData(), b.BuildProofData());
    EXPECT_EQ(a.GetCommitment(), b.GetCommitment());
    // The proof is reached through a pointer, so the bytes behind it are compared and not the two
    // pointers.
    EXPECT_EQ(a.GetRangeProof()->vec(), b.GetRangeProof()->vec());
}

TEST(MwOutput, TruncatedInsideProofFails)
{
    std::vector<uint8_t> bytes = OutputBytes(MessageBytes(0x01, {}));
    // Keeps the three 33-byte fields, the 59-byte message and 300 of the 675 proof bytes, 458 in
    // all, so the stream ends in the middle of the proof.
    bytes.resize(33 * 3 + 59 + 300);
    EXPECT_EQ(ModelFailureText([&] { Output::Deserialize(bytes); }), "CDataStream::read(): end of data");
}

// --- kernels ----------------------------------------------------------------

std::vector<uint8_t> KernelTail() { return Cat({Pattern(33, 0x09), Pattern(64, 0x50)}); }

TEST(MwKernel, ByteFormsAndVarInts)
{
    const std::vector<uint8_t> script = Script22();
    // Amounts and heights are VarInts: seven bits a byte, high bit for "more follows", and one
    // added at each continuation. So 86 68 is (6 + 1) * 128 + 104 = 1000, A6 08 is (38 + 1) * 128
    // + 8 = 5000, and 85 8C 20 is ((5 + 1) * 128 + 12 + 1) * 128 + 32 = 100000. Features byte,
    // excess and signature alone make 1 + 33 + 64 = 98 bytes.
    const struct {
        const char* name;
        std::vector<uint8_t> fields;  // between the features byte and the excess
        uint8_t features;
        size_t size;
        bool standard;
    } cases[] = {
        {"no field", {}, 0x00, 98, true},
        {"fee 100", Bytes({0x64}), 0x01, 99, true},
        {"peg-in 1000", Bytes({0x86, 0x68}), 0x02, 100, true},
        // fee 100, one peg-out of 5000 to a 22-byte script, lock height 1000
        {"fee, peg-out, lock height", Cat({Bytes({0x64, 0x01, 0xA6, 0x08, 0x16}), script, Bytes({0x86, 0x68})}),
         0x0D, 98 + 1 + 1 + 2 + 1 + 22 + 2, true},
        {"peg-in 100000 and stealth excess", Cat({Bytes({0x85, 0x8C, 0x20}), Pattern(33, 0x77)}), 0x12, 98 + 3 + 33,
         true},
        {"extra data", Bytes({0x01, 0xEE}), 0x20, 100, false},
        {"undefined bit", {}, 0x40, 98, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Cat({Bytes({c.features}), c.fields, KernelTail()});
        ASSERT_EQ(bytes.size(), c.size);
        const Kernel kernel = ReadBack<Kernel>(bytes);
        EXPECT_EQ(kernel.GetHash(), Hashed(bytes));
        EXPECT_EQ(kernel.GetFeatures(), c.features);
        EXPECT_EQ(kernel.IsStandard(), c.standard);
    }

    // Features 0x0D is fee (0x01), peg-outs (0x04) and lock height (0x08). The bytes read as fee
    // 100, a count of 1, amount 5000, script length 22, the script, then height 1000.
    const Kernel kernel = Kernel::Deserialize(Cat({Bytes({0x0D, 0x64, 0x01, 0xA6, 0x08, 0x16}), script,
                                                   Bytes({0x86, 0x68}), KernelTail()}));
    EXPECT_EQ(kernel.GetFee(), 100);
    EXPECT_EQ(kernel.GetLockHeight(), 1000);
    ASSERT_EQ(kernel.GetPegOuts().size(), 1u);
    EXPECT_EQ(kernel.GetPegOuts()[0].GetAmount(), 5000);
    // Money leaving the extension block counts as negative: no peg-in, less the fee of 100, less
    // the peg-out of 5000.
    EXPECT_EQ(kernel.GetSupplyChange(), -5100);
    EXPECT_EQ(Kernel::Deserialize(Cat({Bytes({0x12, 0x85, 0x8C, 0x20}), Pattern(33, 0x77), KernelTail()})).GetPegIn(),
              100000);
}

TEST(MwKernel, BuiltKernelWritesByItsFields)
{
    const Kernel kernel(0x01, CAmount{100}, boost::none, {}, boost::none, boost::none, {}, PatternInt<33>(0x09),
                        PatternInt<64>(0x50));
    EXPECT_EQ(kernel.Serialized(), Cat({Bytes({0x01, 0x64}), KernelTail()}));
    // The signed bytes are not the serialized kernel: the excess moves up to directly after the
    // features byte, and the signature is left out.
    EXPECT_EQ(Kernel::GetSignatureMessage(0x01, PatternInt<33>(0x09), boost::none, CAmount{100}, boost::none, {},
                                          boost::none, {}),
              Hashed(Cat({Bytes({0x01}), Pattern(33, 0x09), Bytes({0x64})})));
    // Every optional field after the excess in second place, in write order.
    const std::vector<PegOutCoin> pegouts{PegOutCoin(5000, ToScript(Script22()))};
    // Features 0x3F sets the six defined bits at once. The stealth excess is the third argument
    // but is hashed after the lock height, so the argument order must not be taken for the hash
    // order. The values 1, 2 and 3 each fit a single VarInt byte.
    EXPECT_EQ(Kernel::GetSignatureMessage(0x3F, PatternInt<33>(0x09), PublicKey(PatternInt<33>(0x77)), CAmount{1},
                                          CAmount{2}, pegouts, int32_t{3}, Bytes({0xEE})),
              Hashed(Cat({Bytes({0x3F}), Pattern(33, 0x09), Bytes({0x01, 0x02, 0x01, 0xA6, 0x08, 0x16}), Script22(),
                          Bytes({0x03}), Pattern(33, 0x77), Bytes({0x01, 0xEE})})));
}

TEST(MwKernel, ReadingRefusesBitsWithoutTheirFields)
{
    // Bits whose fields come out empty could not be written back as read.
    EXPECT_EQ(ModelFailureText([] { Kernel::Deserialize(Cat({Bytes({0x04, 0x00}), KernelTail()})); }),
              "Kernel peg-out feature set without peg-outs");
    EXPECT_EQ(ModelFailureText([] { Kernel::Deserialize(Cat({Bytes({0x20, 0x00}), KernelTail()})); }),
              "Kernel extra-data feature set without extra data");
    // Here the peg-out list is not empty, but its one entry has amount 100 and a script of length
    // 0, so the refusal comes from the peg-out coin and not from the kernel's own check.
    EXPECT_EQ(ModelFailureText([] { Kernel::Deserialize(Cat({Bytes({0x04, 0x01, 0x64, 0x00}), KernelTail()})); }),
              "Pegout scriptPubKey must not be empty");
    // A fee too large for 64 bits.
    EXPECT_EQ(ModelFailureText([] {
                  // Ten VarInt bytes of seven bits each carry 70 bits. The reader has to stop
                  // before a shift would push bits out of the number, instead of returning a
                  // wrapped fee.
                  Kernel::Deserialize(
                      Cat({Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), KernelTail()}));
              }),
              "ReadVarInt(): size too large");
}

Kernel FeeKernel(CAmount fee, uint8_t excess = 0x09)
{
    // The excess is a parameter so that two kernels with the same fee can still differ in their
    // bytes, and with that in their hashes.
    return Kernel(0x01, fee, boost::none, {}, boost::none, boost::none, {}, PatternInt<33>(excess),
                  PatternInt<64>(0x50));
}

Kernel PegKernel(boost::optional<CAmount> pegin, boost::optional<CAmount> fee, std::vector<CAmount> pegouts)
{
    std::vector<PegOutCoin> coins;
    for (CAmount amount : pegouts) coins.emplace_back(amount, ToScript(Script22()));
    // The features must match the fields given, because writing goes by the bits. The optionals
    // are tested for presence, not for value, so an amount of 0 that is present still sets its
    // bit. For example no peg-in, a fee of 3 and two peg-outs give 0x05.
    const uint8_t features = (fee ? 0x01 : 0) | (pegin ? 0x02 : 0) | (coins.empty() ? 0 : 0x04);
    return Kernel(features, fee, pegin, coins, boost::none, boost::none, {}, PatternInt<33>(0x09),
                  PatternInt<64>(0x50));
}

TEST(MwKernel, SupplyChangeAndOrder)
{
    // Supply change is peg-in less fee less peg-outs: 100 - 3 = 97 here, and 0 - 3 - (10 + 20) =
    // -33 in the next line.
    EXPECT_EQ(PegKernel(CAmount{100}, CAmount{3}, {}).GetSupplyChange(), 97);
    EXPECT_EQ(PegKernel(boost::none, CAmount{3}, {10, 20}).GetSupplyChange(), -33);
    EXPECT_EQ(PegKernel(boost::none, boost::none, {}).GetSupplyChange(), 0);
    EXPECT_EQ(PegKernel(boost::none, boost::none, {}).GetPegOutAmount(), 0);

    // Kernels sort by falling supply change: +97 comes before -3, and a fee of 5 (-5) before a fee
    // of 10 (-10).
    EXPECT_TRUE(KernelSort(PegKernel(CAmount{100}, CAmount{3}, {}), FeeKernel(3)));
    EXPECT_TRUE(KernelSort(FeeKernel(5), FeeKernel(10)));
    EXPECT_FALSE(KernelSort(FeeKernel(10), FeeKernel(5)));
    const Kernel x = FeeKernel(7, 0x01), y = FeeKernel(7, 0x02);
    // With equal supply changes the hash decides. The test asks at run time which of the two
    // hashes is lower, so it does not depend on what the excess bytes happen to hash to.
    const Kernel& lower = x.GetHash() < y.GetHash() ? x : y;
    const Kernel& upper = x.GetHash() < y.GetHash() ? y : x;
    EXPECT_TRUE(KernelSort(lower, upper));
    EXPECT_FALSE(KernelSort(upper, lower));
    // A kernel must not sort before itself: std::sort needs a strict order, and a comparison that
    // answers true for equal elements is undefined behaviour there.
    EXPECT_FALSE(KernelSort(x, x));
}

TEST(MwKernel, AmountSumsRefuseInsteadOfOverflowing)
{
    // Values a peer can put on the wire; none of these sums may wrap.
    const CAmount max64 = std::numeric_limits<CAmount>::max();
    EXPECT_THROW(PegKernel(boost::none, boost::none, {MAX_MONEY, 1}).GetPegOutAmount(), ValidationException);
    // Adding these two as signed 64-bit numbers would overflow, which is undefined behaviour in
    // C++, so the range has to be checked before the addition and not on its result.
    EXPECT_THROW(PegKernel(boost::none, boost::none, {max64, max64}).GetPegOutAmount(), ValidationException);
    EXPECT_THROW(PegKernel(boost::none, CAmount{max64}, {}).GetSupplyChange(), ValidationException);
    EXPECT_THROW(PegKernel(boost::none, CAmount{MAX_MONEY}, {MAX_MONEY}).GetSupplyChange(), ValidationException);
    // MAX_MONEY - MAX_MONEY - MAX_MONEY is exactly -MAX_MONEY, which is still allowed. Fee and
    // peg-out together are twice MAX_MONEY, so it is the kernel's net change that is judged and
    // not the sum going out.
    EXPECT_EQ(PegKernel(CAmount{MAX_MONEY}, CAmount{MAX_MONEY}, {MAX_MONEY}).GetSupplyChange(), -MAX_MONEY);

    const TxBody fees({}, {}, {FeeKernel(MAX_MONEY, 1), FeeKernel(MAX_MONEY, 2)});
    EXPECT_THROW(fees.GetTotalFee(), ValidationException);
    EXPECT_THROW(fees.GetSupplyChange(), ValidationException);
    const TxBody pegins({}, {}, {PegKernel(CAmount{MAX_MONEY}, boost::none, {}), PegKernel(CAmount{1}, boost::none, {})});
    EXPECT_THROW(pegins.GetPegInAmount(), ValidationException);
    EXPECT_THROW(pegins.GetSupplyChange(), ValidationException);
    EXPECT_EQ(TxBody({}, {}, {FeeKernel(MAX_MONEY)}).GetTotalFee(), MAX_MONEY);
}

// Which of a body's amounts leaves its range, if any: each kernel's fee,
// peg-in and peg-outs, the body's totals of them, and the supply changes of
// a kernel and of the body, at their edges. A body whose amounts are in
// range has every sum defined, whatever the order of its kernels.
TEST(MwTxBody, AmountOutOfRangeNamesWhatLeavesTheMoneyRange)
{
    const CAmount max64 = std::numeric_limits<CAmount>::max();
    const CAmount half = MAX_MONEY / 2 + 1;  // two of them pass MAX_MONEY
    // The expected text also fixes which finding wins when several apply. Two peg-outs of half in
    // one kernel break both the total peg-out and that kernel's supply change, and the total is
    // named. A kernel's own change is judged even when another kernel's peg-in would balance the
    // body, while the body's change is judged on its net result.
    const struct {
        const char* name;
        std::vector<Kernel> kernels;
        const char* what;
    } cases[] = {
        {"no kernels", {}, nullptr},
        {"a fee of MAX_MONEY", {FeeKernel(MAX_MONEY)}, nullptr},
        {"fees adding up to MAX_MONEY", {FeeKernel(MAX_MONEY - 1, 1), FeeKernel(1, 2)}, nullptr},
        {"a fee of MAX_MONEY + 1", {FeeKernel(MAX_MONEY + 1)}, "a kernel's fee"},
        {"a fee of 2^63 - 1", {FeeKernel(max64)}, "a kernel's fee"},
        {"two fees of 4e18", {FeeKernel(4000000000000000000, 1), FeeKernel(4000000000000000000, 2)},
         "the total fee"},
        {"a peg-in of MAX_MONEY + 1", {PegKernel(CAmount{MAX_MONEY + 1}, boost::none, {})}, "a kernel's peg-in"},
        {"peg-ins adding up past MAX_MONEY",
         {PegKernel(CAmount{MAX_MONEY}, boost::none, {}), PegKernel(CAmount{1}, boost::none, {})},
         "the total peg-in"},
        {"a peg-out of MAX_MONEY + 1", {PegKernel(boost::none, boost::none, {MAX_MONEY + 1})}, "a peg-out"},
        {"one kernel's peg-outs adding up past MAX_MONEY", {PegKernel(boost::none, boost::none, {half, half})},
         "the total peg-out"},
        {"two kernels' peg-outs adding up past MAX_MONEY",
         {PegKernel(boost::none, boost::none, {half}), PegKernel(boost::none, boost::none, {half})},
         "the total peg-out"},
        {"a kernel taking out more than all money", {PegKernel(boost::none, CAmount{half}, {half})},
         "a kernel's supply change"},
        {"a kernel taking out more than all money, a peg-in making up for it",
         {PegKernel(CAmount{MAX_MONEY}, boost::none, {}), PegKernel(boost::none, CAmount{half}, {half})},
         "a kernel's supply change"},
        {"a kernel taking out all money past its peg-in", {PegKernel(CAmount{1}, CAmount{MAX_MONEY}, {1})},
         nullptr},
        {"two kernels taking out more than all money", {FeeKernel(half), PegKernel(boost::none, boost::none, {half})},
         "the supply change"},
        {"two kernels taking out more than all money, a peg-in making up for it",
         {FeeKernel(half), PegKernel(boost::none, boost::none, {half}), PegKernel(CAmount{2}, boost::none, {})},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TxBody body({}, {}, c.kernels);
        const char* what = body.AmountOutOfRange();
        // EXPECT_STREQ accepts two null pointers as equal and a null against a text as different,
        // so the rows without a finding need no separate check.
        EXPECT_STREQ(what, c.what);
        // A row with an amount out of range ends here, because the sums below may throw for it.
        // For the other rows a null answer has to mean that each of these getters returns.
        if (what != nullptr) continue;
        EXPECT_NO_THROW(body.GetTotalFee());
        EXPECT_NO_THROW(body.GetPegInAmount());
        EXPECT_NO_THROW(body.GetSupplyChange());
        for (const Kernel& kernel : c.kernels) EXPECT_NO_THROW(kernel.GetSupplyChange());
    }
    // The body's supply change is its totals' difference, whatever its
    // kernels' order (a running sum in this one would pass -MAX_MONEY).
    const TxBody unsorted({}, {}, {FeeKernel(half), PegKernel(boost::none, boost::none, {half}),
                                   PegKernel(CAmount{2}, boost::none, {})});
    // The fees and peg-outs come to 2 * half, which is at most MAX_MONEY + 2, so the peg-in of 2
    // brings the result back to no less than -MAX_MONEY.
    EXPECT_EQ(unsorted.GetSupplyChange(), 2 - 2 * half);
}

// Every feature byte, with the fields its bits announce, reads and writes
// back the same bytes and hashes over them: undefined bits are carried, and
// no bit can make a stored form differ from the received one.
TEST(MwFeatureBytes, EveryValueRoundTrips)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int f = 0; f < 256; ++f) {
        const uint8_t features = static_cast<uint8_t>(f);
        SCOPED_TRACE(f);

        // The fields are appended from the lowest bit to the highest, which is also their order in
        // the byte form. Peg-outs and extra data are given content, since reading refuses those
        // bits with nothing behind them. Bits 0x40 and 0x80 announce no field and add no bytes.
        std::vector<uint8_t> kernel{features};
        if (features & 0x01) kernel = Cat({kernel, Bytes({0x64})});
        if (features & 0x02) kernel = Cat({kernel, Bytes({0x86, 0x68})});
        if (features & 0x04) kernel = Cat({kernel, Bytes({0x01, 0xA6, 0x08, 0x16}), Script22()});
        if (features & 0x08) kernel = Cat({kernel, Bytes({0x05})});
        if (features & 0x10) kernel = Cat({kernel, Pattern(33, 0x77)});
        if (features & 0x20) kernel = Cat({kernel, Bytes({0x02, 0xEE, 0xEF})});
        kernel = Cat({kernel, KernelTail()});
        const Kernel k = ReadBack<Kernel>(kernel);
        EXPECT_EQ(k.GetHash(), Hashed(kernel));
        // 0x1F covers the five lowest bits, so the extra-data bit 0x20 or either undefined bit
        // makes a kernel non-standard.
        EXPECT_EQ(k.IsStandard(), features <= 0x1F);

        // For an input only bits 0x01 and 0x02 bring fields, the key first and then one byte of
        // extra data with its length. The six higher bits change the features byte alone.
        std::vector<uint8_t> key_and_extra;
        if (features & 0x01) key_and_extra = Pattern(33, 0xEE);
        if (features & 0x02) key_and_extra = Cat({key_and_extra, Bytes({0x01, 0x99})});
        const std::vector<uint8_t> input = InputBytes(features, key_and_extra);
        EXPECT_EQ(ReadBack<Input>(input).GetHash(), Hashed(input));

        // MessageBytes adds the standard fields for bit 0x01 itself, so only the extra data has to
        // be chosen here.
        const std::vector<uint8_t> message = MessageBytes(features, (features & 0x02) ? Bytes({0x01, 0x42}) : Bytes({}));
        const Output output = ReadBack<Output>(OutputBytes(message));
        EXPECT_EQ(output.GetOutputMessage().GetHash(), Hashed(message));
        EXPECT_EQ(output.IsStandard(), features == 0x01);
    }
}

// --- peg coins and signed messages ------------------------------------------

TEST(MwPegCoins, ByteFormsTextAndOrder)
{
    const PegInCoin pegin(100, PatternInt<32>(0x20));
    // The amount comes first as a VarInt, then the 32-byte kernel id with no length prefix.
    EXPECT_EQ(ReadBack<PegInCoin>(Cat({Bytes({0x64}), Pattern(32, 0x20)})), pegin);
    EXPECT_EQ(pegin.Format(), "PegInCoin(kernel_id: " + PatternInt<32>(0x20).ToHex() + ", amount: 100)");
    EXPECT_NE(pegin, PegInCoin(101, PatternInt<32>(0x20)));

    const PegOutCoin pegout(1000, ToScript(Script22()));
    EXPECT_EQ(ReadBack<PegOutCoin>(Cat({Bytes({0x86, 0x68, 0x16}), Script22()})), pegout);
    EXPECT_EQ(pegout.Format(), "PegOutCoin(scriptPubKey:0014" + PatternInt<20>(0x61).ToHex() + ", amount:1000)");
    EXPECT_EQ(ModelFailureText([] { PegOutCoin::Deserialize(Bytes({0x05, 0x00})); }),
              "Pegout scriptPubKey must not be empty");

    // The two scripts are made to differ only at index 5, inside the 20-byte part, so that amount
    // and length are tied and the bytes decide.
    std::vector<uint8_t> s22a = Script22(), s22b = Script22();
    s22b[5] = 0x00;
    s22a[5] = 0x01;
    // The smaller amount gets the longer script, 34 bytes against 1, so a5 can come first only if
    // the amount is compared before the script.
    const PegOutCoin a5(5, ToScript(Pattern(34, 0))), b10(10, ToScript(Pattern(1, 0)));
    EXPECT_TRUE(a5 < b10);
    // Compared byte by byte, a5 would win: its script starts 00 01 and the other one 00 14. The
    // 22-byte script comes first only because length is compared before content.
    EXPECT_TRUE(PegOutCoin(5, ToScript(Script22())) < a5);  // shorter script first
    EXPECT_TRUE(PegOutCoin(5, ToScript(s22b)) < PegOutCoin(5, ToScript(s22a)));
    EXPECT_FALSE(pegout < pegout);
}

TEST(MwSignedMessage, FormAndIdentity)
{
    const SignedMessage msg(PatternInt<32>(1), PatternInt<33>(2), PatternInt<64>(3));
    const std::vector<uint8_t> bytes = Cat({Pattern(32, 1), Pattern(33, 2), Pattern(64, 3)});
    ASSERT_EQ(bytes.size(), 129u);
    EXPECT_EQ(msg.Serialized(), bytes);
    EXPECT_EQ(msg.GetHash(), Hashed(bytes));
    EXPECT_EQ(SignedMessage::Deserialize(bytes), msg);
    EXPECT_EQ(SignedMessage::Deserialize(bytes).GetHash(), msg.GetHash());
    const SignedMessage other(PatternInt<32>(1), PatternInt<33>(2), PatternInt<64>(4));
    EXPECT_NE(msg, other);
    EXPECT_NE(msg.GetHash(), other.GetHash());
    // Equal messages fall into one bucket of the signature cache, however
    // they were made (an empty one is equal to one made of zeros).
    const std::hash<SignedMessage> bucket;
    EXPECT_EQ(bucket(SignedMessage::Deserialize(bytes)), bucket(msg));
    const SignedMessage empty;
    const SignedMessage zeros{mw::Hash(), PublicKey(), Signature()};
    // This is an ASSERT because the bucket check after it means something only for messages that
    // are equal. Equal keys with different hashes would break an unordered container.
    ASSERT_EQ(empty, zeros);
    EXPECT_EQ(bucket(empty), bucket(zeros));
}

// --- wallet records ---------------------------------------------------------

TEST(MwStealthAddress, FormAndOrder)
{
    const StealthAddress addr(PatternInt<33>(1), PatternInt<33>(2));
    EXPECT_EQ(ReadBack<StealthAddress>(Cat({Pattern(33, 1), Pattern(33, 2)})), addr);
    EXPECT_TRUE(addr < StealthAddress(PatternInt<33>(1), PatternInt<33>(3)));
    // The first key outranks the second: (1, 9) sorts before (2, 0) although its second key is
    // larger.
    EXPECT_TRUE(StealthAddress(PatternInt<33>(1), PatternInt<33>(9)) < StealthAddress(PatternInt<33>(2), PatternInt<33>(0)));
}

TEST(MwCoin, RecordVersionsAndPresenceBytes)
{
    mw::Coin coin;
    coin.address_index = 5;
    coin.amount = 100;
    coin.output_id = PatternInt<32>(0x40);
    // In order: version 2, index 5, no spend key, no blind, amount 100, the output id, then
    // presence bytes for sender key, address and shared secret. That is 5 + 32 + 3 = 40 bytes.
    const std::vector<uint8_t> minimal = Cat({Bytes({0x02, 0x05, 0x00, 0x00, 0x64}), Pattern(32, 0x40),
                                              Bytes({0x00, 0x00, 0x00})});
    EXPECT_EQ(coin.Serialized(), minimal);
    EXPECT_EQ(minimal.size(), 40u);

    // Version 0: rows up to the output id; written back as version 2.
    const std::vector<uint8_t> v0 = Cat({Bytes({0x00, 0x05, 0x01}), Pattern(32, 0x70), Bytes({0x00, 0x64}),
                                         Pattern(32, 0x40)});
    const mw::Coin old = mw::Coin::Deserialize(v0);
    EXPECT_TRUE(old.HasSpendKey());
    EXPECT_FALSE(old.sender_key || old.address || old.shared_secret);
    // Only the version byte changes, and three 00 presence bytes are added for the fields that
    // version 0 does not have. Reading an old record and writing it back therefore upgrades it by
    // three bytes.
    EXPECT_EQ(old.Serialized(), Cat({Bytes({0x02}), std::vector<uint8_t>(v0.begin() + 1, v0.end()),
                                     Bytes({0x00, 0x00, 0x00})}));

    // Version 1 has no shared secret; a presence byte of 2 reads as absent.
    const std::vector<uint8_t> v1 = Cat({Bytes({0x01, 0x05, 0x00, 0x02, 0x64}), Pattern(32, 0x40), Bytes({0x00, 0x01}),
                                         Pattern(66, 0x90)});
    const mw::Coin one = mw::Coin::Deserialize(v1);
    EXPECT_FALSE(one.blind.has_value());
    EXPECT_EQ(one.amount, 100);
    ASSERT_TRUE(one.HasAddress());
    // The 66 address bytes are two 33-byte keys, so B begins at 0x90 + 33 = 0xB1.
    EXPECT_EQ(one.address->B(), PatternInt<33>(0x90 + 33));
    EXPECT_FALSE(one.HasSharedSecret());

    // The stream holds nothing but the version byte, so this message, and not "end of data", shows
    // that the version is refused before any further field is read.
    EXPECT_EQ(ModelFailureText([] { mw::Coin::Deserialize(Bytes({0x03})); }), "Unsupported Coin version");

    // The version 1 record becomes a version 2 one by changing its first byte and adding the
    // shared secret with its presence byte at the end.
    const std::vector<uint8_t> v2 =
        Cat({Bytes({0x02}), std::vector<uint8_t>(v1.begin() + 1, v1.end()), Bytes({0x01}), Pattern(32, 0x33)});
    mw::Coin full = mw::Coin::Deserialize(v2);
    EXPECT_TRUE(full.HasSharedSecret());
    full.Reset();
    // The index after Reset is 8E FE FE FE 7F, the VarInt for 4294967295, the largest 32-bit
    // value. It takes five bytes where index 5 takes one, hence 44 bytes against the 40 of the
    // minimal record.
    EXPECT_EQ(full.Serialized(), Cat({Bytes({0x02, 0x8E, 0xFE, 0xFE, 0xFE, 0x7F, 0x00, 0x00, 0x00}),
                                      std::vector<uint8_t>(32, 0), Bytes({0x00, 0x00, 0x00})}));
    EXPECT_EQ(full.Serialized().size(), 44u);

    // Read into a coin that held another record: nothing of the old one
    // survives where the new record has no value (absent by 00, by another
    // presence byte, or by an older version).
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } reuses[] = {{"all absent", minimal}, {"version 0", Cat({Bytes({0x00, 0x05, 0x00, 0x00, 0x64}), Pattern(32, 0x40)})},
                  {"version 1, flag 2", v1}};
    for (const auto& c : reuses) {
        // The v2 record brings an address and a shared secret. The three assignments below fill
        // the remaining optional fields, so each of the five holds a value that the next read has
        // to clear.
        mw::Coin reused = mw::Coin::Deserialize(v2);
        reused.spend_key = SecretKey(PatternInt<32>(0x50));
        reused.blind = BlindingFactor(PatternInt<32>(0x51));
        reused.sender_key = SecretKey(PatternInt<32>(0x52));
        reused.amount = 7;
        // The record is read with the stream operator into the existing coin. Deserialize returns
        // a coin of its own and would not show values left over from the earlier record.
        CDataStream stream(c.bytes, SER_DISK, PROTOCOL_VERSION);
        stream >> reused;
        EXPECT_FALSE(reused.spend_key || reused.blind || reused.sender_key || reused.shared_secret) << c.name;
        // Of the three records only v1 carries an address, so the comparison with its bytes picks
        // out that row.
        EXPECT_EQ(reused.HasAddress(), c.bytes == v1) << c.name;
        EXPECT_EQ(reused.amount, 100) << c.name;
    }

    const struct {
        uint32_t index;
        bool mine;
        bool change;
    } indexes[] = {{mw::CHANGE_INDEX, true, true},
                   {mw::PEGIN_INDEX, true, false},
                   {mw::CUSTOM_KEY, true, false},
                   {mw::UNKNOWN_INDEX, false, false}};
    for (const auto& c : indexes) {
        // The coin gets nothing but an index, so IsMine and IsChange are answered from the index
        // alone. Of these four reserved values only UNKNOWN_INDEX is not ours, and only
        // CHANGE_INDEX is change.
        mw::Coin record;
        record.address_index = c.index;
        EXPECT_EQ(record.IsMine(), c.mine) << c.index;
        EXPECT_EQ(record.IsChange(), c.change) << c.index;
    }
}

}  // namespace
