// Extension-block operations on the curve layer: key and commitment
// arithmetic of the model values, input, kernel and output creation with
// their signed messages, the receiving side of an output, the consensus
// checks of transactions and blocks, and aggregation.
//
// The curve order and the generator G come from
// `openssl ecparam -name secp256k1 -param_enc explicit -text`; the key id of
// G from `openssl dgst -sha256 -binary | openssl dgst -ripemd160`.
#include <mw/consensus/Aggregation.h>
#include <mw/consensus/KernelSumValidator.h>
#include <mw/consensus/StealthSumValidator.h>
#include <mw/consensus/Weight.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Keys.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PointCache.h>
#include <mw/crypto/Schnorr.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MemMMR.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <pubkey.h>
#include <test/util/verify_count.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mw_test_util.h"
#include "mw_tx_util.h"

using namespace mw_test;

namespace {

const char* const CURVE_ORDER = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char* const GENERATOR_G = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// The scalar v (big-endian).
SecretKey Scalar(uint8_t v)
{
    std::array<uint8_t, 32> bytes{};
    bytes[31] = v;
    return SecretKey(bytes);
}

SecretKey Order() { return SecretKey(BigInt<32>::FromHex(CURVE_ORDER)); }

// what() of the exception fn throws, or "" when it returns.
template <typename E>
std::string Failure(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}
const auto CryptoFailure = Failure<CryptoException>;
const auto ConsensusFailure = Failure<ValidationException>;

CScript Script(uint8_t first)
{
    const std::vector<uint8_t> bytes = Cat({Bytes({0x00, 0x14}), Pattern(20, first)});
    return CScript(bytes.begin(), bytes.end());
}

mw::Block::CPtr BlockOf(const mw::Transaction& tx, const mw::Hash& kernel_root, uint64_t num_kernels)
{
    auto header = std::make_shared<const mw::Header>(10, mw::Hash(), kernel_root, mw::Hash(), tx.GetKernelOffset(),
                                                     tx.GetStealthOffset(), tx.GetOutputs().size(), num_kernels);
    return std::make_shared<const mw::Block>(header, tx.GetBody());
}

mw::Hash KernelRoot(const std::vector<Kernel>& kernels)
{
    MemMMR mmr;
    for (const Kernel& kernel : kernels) mmr.Add(kernel);
    return mmr.Root();
}

// --- model values on the curve ------------------------------------------------

TEST(MwCommitmentOps, FactoriesAndRefusals)
{
    // v*H carries no randomness: every node gets the same bytes.
    EXPECT_EQ(Commitment::Transparent(5), Commitment::Transparent(5));
    EXPECT_NE(Commitment::Transparent(5), Commitment::Transparent(6));

    const BlindingFactor blind(Scalar(7));
    EXPECT_NE(Commitment::Switch(blind, 10), Commitment::Blinded(blind, 10));
    EXPECT_EQ(Commitment::Switch(blind, 10), Commitment::Blinded(Pedersen::BlindSwitch(blind, 10), 10));
    EXPECT_NE(Commitment::Random(), Commitment::Random());

    // The point at infinity and an out-of-range blinding factor.
    EXPECT_EQ(CryptoFailure([] { Commitment::Transparent(0); }), "Commit: Failed to create commitment.");
    EXPECT_EQ(CryptoFailure([] { Commitment::Blinded(BlindingFactor(Order().GetBigInt()), 1); }),
              "Commit: Failed to create commitment.");
}

TEST(MwPublicKeyOps, ArithmeticAndRefusals)
{
    EXPECT_EQ(PublicKey::From(Scalar(1)).ToHex(), GENERATOR_G);
    const CKeyID id = PublicKey::From(Scalar(1)).GetID();
    EXPECT_EQ(HexStr(std::vector<uint8_t>(id.begin(), id.end())), "751e76e8199196d454941c45d1b3a323f1433bd6");

    const PublicKey p = PublicKey::Random();
    const SecretKey k = Scalar(9);
    EXPECT_EQ(p.Div(k).Mul(k), p);
    const PublicKey q = PublicKey::From(Scalar(3));
    EXPECT_EQ(p.Add(q).Sub(q), p);
    EXPECT_EQ(p.Add(Scalar(3)), p.Add(q));
    EXPECT_EQ(p.Sub(Scalar(3)), p.Sub(q));
    EXPECT_EQ(PublicKey::From(Scalar(5)).Add(Scalar(6)), PublicKey::From(SecretKeys::From(Scalar(5)).Add(Scalar(6)).Total()));
    EXPECT_EQ(PublicKey::From(Scalar(5)).Mul(Scalar(6)), PublicKey::From(Scalar(30)));
    EXPECT_EQ(PublicKey::From(Commitment::Blinded(BlindingFactor(Scalar(4)), 0)), PublicKey::From(Scalar(4)));

    const struct {
        std::function<void()> op;
        const char* what;
    } refusals[] = {
        {[] { PublicKey::From(Scalar(0)); }, "Calculate: Failed to verify secret key"},
        {[] { PublicKey::From(Order()); }, "Calculate: Failed to verify secret key"},
        {[&] { p.Div(Scalar(0)); }, "DivideKey: secp256k1_ec_pubkey_tweak_mul failed"},
        {[&] { p.Div(Order()); }, "DivideKey: secp256k1_ec_privkey_tweak_inv failed"},
        {[&] { p.Sub(p); }, "Add: Failed to combine public keys."},
    };
    for (const auto& r : refusals) EXPECT_EQ(CryptoFailure(r.op), r.what);
}

TEST(MwWalletValues, RandomAddressAndPegInCoin)
{
    EXPECT_NE(StealthAddress::Random(), StealthAddress::Random());
    mw::Coin coin;
    coin.address_index = mw::PEGIN_INDEX;
    EXPECT_TRUE(coin.IsPegIn());
    coin.address_index = mw::CHANGE_INDEX;
    EXPECT_FALSE(coin.IsPegIn());
}

// --- inputs -------------------------------------------------------------------

TEST(MwInputOps, CreateSignsWithTheCombinedKey)
{
    const mw::Hash output_id = PatternInt<32>(0x40);
    const Commitment commitment = Commitment::Blinded(BlindingFactor(Scalar(2)), 50);
    const SecretKey input_key = Scalar(11), output_key = Scalar(12);
    const Input input = Input::Create(output_id, commitment, input_key, output_key);

    EXPECT_EQ(input.GetFeatures(), Input::STEALTH_KEY_FEATURE_BIT);
    EXPECT_TRUE(input.GetExtraData().empty());
    EXPECT_EQ(input.Serialized().size(), mw::INPUT_BYTES);
    EXPECT_EQ(*input.GetInputPubKey(), PublicKey::From(input_key));
    EXPECT_EQ(input.GetOutputPubKey(), PublicKey::From(output_key));

    // Key Ko*h + Ki with h = BLAKE3(Ki || Ko); message BLAKE3(features || id).
    const SecretKey h(Hasher().Append(PublicKey::From(input_key)).Append(PublicKey::From(output_key)).hash());
    const SecretKey sig_key = SecretKeys::From(output_key).Mul(h).Add(input_key).Total();
    const SignedMessage msg = input.BuildSignedMsg();
    EXPECT_EQ(msg.GetMsgHash(), Hashed(Cat({Bytes({0x01}), output_id.vec()})));
    EXPECT_EQ(msg.GetPublicKey(), PublicKey::From(sig_key));
    EXPECT_TRUE(Schnorr::Verify(msg.GetSignature(), msg.GetPublicKey(), msg.GetMsgHash()));
    EXPECT_TRUE(Schnorr::BatchVerify({msg}));

    EXPECT_EQ(CryptoFailure([&] { Input::Create(output_id, commitment, Scalar(0), output_key); }),
              "Calculate: Failed to verify secret key");
    EXPECT_EQ(CryptoFailure([&] { Input::Create(output_id, commitment, input_key, Order()); }),
              "Calculate: Failed to verify secret key");
}

TEST(MwInputOps, SignedMessageFollowsTheFeatureBits)
{
    const mw::Hash output_id = PatternInt<32>(0x40);
    const PublicKey output_pubkey = PublicKey::From(Scalar(12));
    const Signature sig(PatternInt<64>(0x80));

    // Without the stealth-key bit the key is Ko unchanged and Ki is ignored.
    const Input plain(0x00, output_id, Commitment(), PublicKey(), output_pubkey, sig);
    EXPECT_EQ(plain.BuildSignedMsg().GetPublicKey(), output_pubkey);
    EXPECT_EQ(plain.BuildSignedMsg().GetMsgHash(), Hashed(Cat({Bytes({0x00}), output_id.vec()})));

    // Extra data enters the message with its CompactSize length.
    const std::vector<uint8_t> extra = Pattern(300, 0);
    const std::vector<uint8_t> bytes = Cat({Bytes({0x03}), output_id.vec(), std::vector<uint8_t>(33, 0),
                                            output_pubkey.vec(), PublicKey::From(Scalar(11)).vec(),
                                            Bytes({0xFD, 0x2C, 0x01}), extra, sig.vec()});
    const Input with_extra = Input::Deserialize(bytes);
    EXPECT_EQ(with_extra.BuildSignedMsg().GetMsgHash(),
              Hashed(Cat({Bytes({0x03}), output_id.vec(), Bytes({0xFD, 0x2C, 0x01}), extra})));

    // Key bytes from a peer that are not a point: a crypto failure, not a crash.
    const Input bad_key(0x01, output_id, Commitment(), PublicKey(Pattern(33, 0x05).data()), output_pubkey, sig);
    EXPECT_EQ(CryptoFailure([&] { bad_key.BuildSignedMsg(); }).rfind("ToSecp256k1: Failed to parse pubkey: ", 0), 0u);
}

// --- kernels ------------------------------------------------------------------

TEST(MwKernelOps, CreateAndSignedMessages)
{
    const BlindingFactor blind(Scalar(21));
    const SecretKey stealth_blind = Scalar(22);
    const std::vector<PegOutCoin> pegouts{PegOutCoin(5000, Script(1))};
    const struct {
        boost::optional<SecretKey> stealth;
        boost::optional<CAmount> fee, pegin;
        std::vector<PegOutCoin> pegouts;
        boost::optional<int32_t> lock;
        uint8_t features;
    } cases[] = {
        {boost::none, CAmount{100}, boost::none, {}, boost::none, 0x01},
        {stealth_blind, CAmount{100}, boost::none, {}, boost::none, 0x11},
        {stealth_blind, CAmount{3}, CAmount{10000}, pegouts, int32_t{1000}, 0x1F},
        {boost::none, boost::none, boost::none, {}, boost::none, 0x00},
    };
    for (const auto& c : cases) {
        const Kernel kernel = Kernel::Create(blind, c.stealth, c.fee, c.pegin, c.pegouts, c.lock);
        EXPECT_EQ(kernel.GetFeatures(), c.features);
        EXPECT_EQ(kernel.GetExcess(), Commitment::Blinded(blind, 0));
        EXPECT_TRUE(kernel.GetExtraData().empty());
        EXPECT_EQ(Kernel::Deserialize(kernel.Serialized()).GetHash(), kernel.GetHash());

        PublicKey expected_key = PublicKey::From(Scalar(21));
        if (c.stealth) {
            const SecretKey h(Hasher().Append(PublicKey::From(kernel.GetExcess())).Append(PublicKey::From(*c.stealth)).hash());
            expected_key = PublicKey::From(SecretKeys::From(Scalar(21)).Mul(h).Add(*c.stealth).Total());
            EXPECT_EQ(kernel.GetStealthExcess(), PublicKey::From(*c.stealth));
        }
        const SignedMessage msg = kernel.BuildSignedMsg();
        EXPECT_EQ(msg.GetPublicKey(), expected_key) << int(c.features);
        EXPECT_EQ(msg.GetMsgHash(), Kernel::GetSignatureMessage(c.features, kernel.GetExcess(), kernel.HasStealthExcess() ? boost::optional<PublicKey>(kernel.GetStealthExcess()) : boost::none, c.fee, c.pegin, c.pegouts, c.lock, {}));
        EXPECT_TRUE(Schnorr::Verify(msg.GetSignature(), msg.GetPublicKey(), msg.GetMsgHash())) << int(c.features);
    }

    // The fee-only kernel: 99 bytes, message BLAKE3(01 || excess || 64).
    const Kernel fee_only = Kernel::Create(blind, boost::none, CAmount{100}, boost::none, {}, boost::none);
    EXPECT_EQ(fee_only.Serialized().size(), 99u);
    EXPECT_EQ(fee_only.BuildSignedMsg().GetMsgHash(), Hashed(Cat({Bytes({0x01}), fee_only.GetExcess().vec(), Bytes({0x64})})));

    EXPECT_EQ(CryptoFailure([] { Kernel::Create(BlindingFactor(), boost::none, CAmount{1}, boost::none, {}, boost::none); }),
              "Commit: Failed to create commitment.");
    EXPECT_EQ(CryptoFailure([&] { Kernel::Create(blind, Scalar(0), CAmount{1}, boost::none, {}, boost::none); }),
              "Calculate: Failed to verify secret key");
}

// --- outputs ------------------------------------------------------------------

TEST(MwOutputOps, CreateForAStealthAddressAndReceive)
{
    const Wallet wallet;
    const SecretKey sender_key = SecretKey::Random();
    BlindingFactor raw_blind;
    const Output output = Output::Create(&raw_blind, sender_key, wallet.addr, 123456);

    EXPECT_EQ(output.GetFeatures(), OutputMessage::STANDARD_FIELDS_FEATURE_BIT);
    EXPECT_TRUE(output.GetExtraData().empty());
    EXPECT_EQ(output.Serialized().size(), 897u);
    EXPECT_TRUE(output.IsStandard());
    EXPECT_EQ(output.GetSenderPubKey(), PublicKey::From(sender_key));
    EXPECT_EQ(Commitment::Blinded(Pedersen::BlindSwitch(raw_blind, 123456), 123456), output.GetCommitment());

    const SignedMessage msg = output.BuildSignedMsg();
    EXPECT_TRUE(Schnorr::Verify(msg.GetSignature(), output.GetSenderPubKey(), msg.GetMsgHash()));
    const ProofData proof = output.BuildProofData();
    EXPECT_EQ(proof.extraData.size(), 59u);
    EXPECT_EQ(proof.extraData[0], 0x01);
    EXPECT_TRUE(Bulletproofs::BatchVerify({proof}));

    // The receiver rebuilds t from its scan secret and Ke, finds its value,
    // and the spend key it derives is the secret of Ko.
    const boost::optional<Spendable> received = Receive(wallet, output);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value, 123456u);
    EXPECT_EQ(PublicKey::From(received->spend_key), output.Ko());
    EXPECT_FALSE(Receive(Wallet(), output));

    // The nonce n is unmasked too, and Ke = B * s with s over (A, B, value, n).
    const PublicKey shared = output.Ke().Mul(wallet.scan);
    const OutputMask mask = OutputMask::FromShared(SecretKey(Hasher(EHashTag::DERIVE).Append(shared).hash()));
    const BigInt<16> n = mask.MaskNonce(output.GetMaskedNonce());
    EXPECT_EQ(n, BigInt<16>(Hashed(EHashTag::NONCE, sender_key).data()));
    const SecretKey s(Hasher(EHashTag::SEND_KEY).Append(wallet.addr.A()).Append(wallet.addr.B()).Append(uint64_t{123456}).Append(n).hash());
    EXPECT_EQ(wallet.addr.B().Mul(s), output.Ke());
    EXPECT_EQ(mask.GetRawBlind(), raw_blind);
}

TEST(MwOutputOps, SameArgumentsDifferOnlyInProof)
{
    const Wallet wallet;
    const SecretKey sender_key = SecretKey::Random();
    const Output a = Output::Create(nullptr, sender_key, wallet.addr, 0);
    const Output b = Output::Create(nullptr, sender_key, wallet.addr, 0);
    EXPECT_EQ(a.GetCommitment(), b.GetCommitment());
    EXPECT_EQ(a.Ko(), b.Ko());
    EXPECT_EQ(a.Ke(), b.Ke());
    EXPECT_EQ(a.GetOutputMessage().GetHash(), b.GetOutputMessage().GetHash());
    EXPECT_NE(a.GetRangeProof()->GetHash(), b.GetRangeProof()->GetHash());
    EXPECT_NE(a.GetSignature(), b.GetSignature());
    EXPECT_NE(a.GetOutputID(), b.GetOutputID());
    // For the value 0 the masked value is the value mask itself.
    const boost::optional<Spendable> received = Receive(wallet, a);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value, 0u);
}

TEST(MwOutputOps, BadAddressLeavesTheBlindUntouched)
{
    const PublicKey not_a_point(Cat({Bytes({0x02}), std::vector<uint8_t>(32, 0xFF)}).data());
    const StealthAddress bad(not_a_point, PublicKey::From(Scalar(3)));
    BlindingFactor blind_out(Scalar(77));
    EXPECT_EQ(CryptoFailure([&] { Output::Create(&blind_out, SecretKey::Random(), bad, 5); }),
              "ToSecp256k1: Failed to parse pubkey: 02" + std::string(64, 'f'));
    EXPECT_EQ(blind_out, BlindingFactor(Scalar(77)));
    EXPECT_EQ(CryptoFailure([&] { Output::Create(&blind_out, Scalar(0), StealthAddress::Random(), 5); }),
              "Calculate: Failed to verify secret key");
    EXPECT_EQ(blind_out, BlindingFactor(Scalar(77)));
}

// --- consensus checks ---------------------------------------------------------

// A peg-in of 10000 paid to two outputs (fee 100), then a spend of one of
// them that pegs out 2000 (fee 50) with change; both and their aggregate
// must validate, and so must a block of the aggregate.
class MwTransactionFlow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_wallet = new Wallet();
        s_pegin_tx = BuildTx({}, {{s_wallet->addr, 6000}, {s_wallet->addr, 3900}}, CAmount{100}, CAmount{10000}, {},
                             &s_sender_keys);
        boost::optional<Spendable> coin;
        for (const Output& output : s_pegin_tx->GetOutputs()) {
            coin = Receive(*s_wallet, output);
            if (coin && coin->value == 6000) break;
        }
        s_coin = new Spendable(*coin);
        s_spend_tx = BuildTx({*s_coin}, {{s_wallet->addr, 3950}}, CAmount{50}, boost::none,
                             {PegOutCoin(2000, Script(7))});
    }
    static void TearDownTestSuite()
    {
        delete s_wallet;
        delete s_coin;
        s_pegin_tx.reset();
        s_spend_tx.reset();
        s_sender_keys.clear();
    }

    static Wallet* s_wallet;
    static Spendable* s_coin;
    static mw::Transaction::CPtr s_pegin_tx;
    static mw::Transaction::CPtr s_spend_tx;
    static std::map<mw::Hash, SecretKey> s_sender_keys;
};
Wallet* MwTransactionFlow::s_wallet = nullptr;
Spendable* MwTransactionFlow::s_coin = nullptr;
mw::Transaction::CPtr MwTransactionFlow::s_pegin_tx;
mw::Transaction::CPtr MwTransactionFlow::s_spend_tx;
std::map<mw::Hash, SecretKey> MwTransactionFlow::s_sender_keys;

TEST_F(MwTransactionFlow, CreatedTransactionsValidate)
{
    ASSERT_NO_THROW(s_pegin_tx->Validate());
    ASSERT_NO_THROW(s_spend_tx->Validate());
    EXPECT_TRUE(s_pegin_tx->IsStandard());
    EXPECT_TRUE(s_spend_tx->IsStandard());
    EXPECT_EQ(s_pegin_tx->GetSupplyChange(), 9900);
    EXPECT_EQ(s_spend_tx->GetSupplyChange(), -2050);

    // No cut-through: the spent output and the input spending it both stay.
    const mw::Transaction::CPtr aggregate = Aggregation::Aggregate({s_spend_tx, s_pegin_tx});
    ASSERT_NO_THROW(aggregate->Validate());
    EXPECT_EQ(aggregate->GetInputs().size(), 1u);
    EXPECT_EQ(aggregate->GetOutputs().size(), 3u);
    ASSERT_EQ(aggregate->GetKernels().size(), 2u);
    EXPECT_EQ(aggregate->GetKernels()[0].GetPegIn(), 10000); // largest supply change first
    EXPECT_EQ(aggregate->GetPegOuts().size(), 1u);
    EXPECT_EQ(aggregate->GetKernelOffset(),
              Pedersen::AddBlindingFactors({s_pegin_tx->GetKernelOffset(), s_spend_tx->GetKernelOffset()}, {}));
    EXPECT_EQ(aggregate->GetStealthOffset(),
              Pedersen::AddBlindingFactors({s_pegin_tx->GetStealthOffset(), s_spend_tx->GetStealthOffset()}, {}));

    // A block of the aggregate; its kernel sums against a chain total.
    const mw::Block::CPtr block = BlockOf(*aggregate, KernelRoot(aggregate->GetKernels()), 2);
    EXPECT_NO_THROW(block->Validate());
    EXPECT_NO_THROW(KernelSumValidator::ValidateForBlock(block->GetTxBody(), aggregate->GetKernelOffset(), BlindingFactor()));
    const BlindingFactor prev_total = BlindingFactor::Random();
    const BlindingFactor total = Pedersen::AddBlindingFactors({prev_total, aggregate->GetKernelOffset()}, {});
    EXPECT_NO_THROW(KernelSumValidator::ValidateForBlock(block->GetTxBody(), total, prev_total));
    EXPECT_EQ(ConsensusFailure([&] { KernelSumValidator::ValidateForBlock(block->GetTxBody(), total, BlindingFactor()); }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");
}

TEST_F(MwTransactionFlow, EachConsensusFailure)
{
    const mw::Transaction& good = *s_pegin_tx;
    const std::vector<Output>& outputs = good.GetOutputs();
    const std::vector<Kernel>& kernels = good.GetKernels();
    const Kernel& kernel = kernels[0];
    const auto tx_of = [&](std::vector<Input> ins, std::vector<Output> outs, std::vector<Kernel> kerns) {
        return mw::Transaction(good.GetKernelOffset(), good.GetStealthOffset(),
                               TxBody(std::move(ins), std::move(outs), std::move(kerns)));
    };

    // The first output with the second's proof, re-signed by its sender so
    // that only the proof is wrong.
    const Output& first = outputs[0];
    const mw::Hash resigned_msg = Hasher()
                                      .Append(first.GetCommitment())
                                      .Append(first.GetSenderPubKey())
                                      .Append(first.Ko())
                                      .Append(first.GetOutputMessage().GetHash())
                                      .Append(outputs[1].GetRangeProof()->GetHash())
                                      .hash();
    const Output wrong_proof(first.GetCommitment(), first.GetSenderPubKey(), first.Ko(), first.GetOutputMessage(),
                             outputs[1].GetRangeProof(),
                             Schnorr::Sign(s_sender_keys.at(first.GetOutputID()).data(), resigned_msg));
    // The kernel with the signature of another kernel.
    const Kernel other = Kernel::Create(BlindingFactor(Scalar(5)), boost::none, CAmount{1}, boost::none, {}, boost::none);
    const Kernel wrong_sig(kernel.GetFeatures(), CAmount{100}, CAmount{10000}, {}, boost::none, kernel.GetStealthExcess(),
                           {}, kernel.GetExcess(), other.GetSignature());

    const struct {
        const char* name;
        mw::Transaction tx;
        const char* what;
    } cases[] = {
        {"too many inputs", tx_of(std::vector<Input>(mw::MAX_NUM_INPUTS + 1), {}, kernels),
         "Validate: Consensus Error: BLOCK_WEIGHT"},
        {"outputs out of order", tx_of({}, {outputs[1], outputs[0]}, kernels), "Validate: Consensus Error: NOT_SORTED"},
        {"output twice", tx_of({}, {outputs[0], outputs[0], outputs[1]}, kernels),
         "Validate: Consensus Error: DUPLICATES"},
        {"kernel signature", tx_of({}, outputs, {wrong_sig}), "Validate: Consensus Error: INVALID_SIG"},
        {"range proof", *mw::Transaction::Create(good.GetKernelOffset(), good.GetStealthOffset(), {}, {wrong_proof, outputs[1]}, kernels),
         "Validate: Consensus Error: BULLETPROOF"},
        {"kernel offset", mw::Transaction(BlindingFactor::Random(), good.GetStealthOffset(), good.GetBody()),
         "ValidateSums: Consensus Error: BLOCK_SUMS"},
        {"stealth offset", mw::Transaction(good.GetKernelOffset(), BlindingFactor::Random(), good.GetBody()),
         "Validate: Consensus Error: STEALTH_SUMS"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConsensusFailure([&] { c.tx.Validate(); }), c.what) << c.name;

    // A fee that the amounts do not carry breaks the sums, not the signature.
    const Kernel more_fee = Kernel::Create(BlindingFactor(Scalar(9)), boost::none, CAmount{101}, CAmount{10000}, {}, boost::none);
    EXPECT_EQ(ConsensusFailure([&] { KernelSumValidator::ValidateForTx(tx_of({}, outputs, {more_fee})); }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");

    // Peer bytes that are not a point end the check with a crypto failure.
    const Input bad_input(0x01, PatternInt<32>(1), Commitment(), PublicKey(Pattern(33, 0x05).data()),
                          PublicKey::From(Scalar(2)), Signature());
    EXPECT_FALSE(CryptoFailure([&] { tx_of({bad_input}, outputs, kernels).Validate(); }).empty());
}

// The sums are point additions, the signatures and range proofs cost far
// more: a transaction whose sums fail is refused before any of them is
// verified, and one whose sums hold gets as far as them.
TEST_F(MwTransactionFlow, SumsBeforeProofs)
{
    const mw::Transaction& good = *s_pegin_tx;
    const mw::Transaction& spend = *s_spend_tx;
    const auto with_offsets = [&](BlindingFactor kernel_offset, BlindingFactor stealth_offset) {
        return std::make_shared<const mw::Transaction>(kernel_offset, stealth_offset, good.GetBody());
    };
    const struct {
        const char* name;
        mw::Transaction::CPtr tx;
        const char* what;
    } cases[] = {
        {"kernel offset", with_offsets(BlindingFactor::Random(), good.GetStealthOffset()),
         "ValidateSums: Consensus Error: BLOCK_SUMS"},
        {"outputs of another transaction",
         mw::Transaction::Create(spend.GetKernelOffset(), spend.GetStealthOffset(), spend.GetInputs(),
                                 good.GetOutputs(), spend.GetKernels()),
         "ValidateSums: Consensus Error: BLOCK_SUMS"},
        {"stealth offset", with_offsets(good.GetKernelOffset(), BlindingFactor::Random()),
         "Validate: Consensus Error: STEALTH_SUMS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::VerifyCount count;
        EXPECT_EQ(ConsensusFailure([&] { c.tx->Validate(); }), c.what);
        EXPECT_EQ(count.Signatures(), 0u);
        EXPECT_EQ(count.RangeProofs(), 0u);
    }

    const test::VerifyCount count;
    EXPECT_NO_THROW(good.Validate());
    EXPECT_EQ(count.Signatures(), good.GetKernels().size() + good.GetInputs().size() + good.GetOutputs().size());
    EXPECT_EQ(count.RangeProofs(), good.GetOutputs().size());
}

TEST_F(MwTransactionFlow, BlockKernelCountAndRoot)
{
    const mw::Transaction::CPtr aggregate = Aggregation::Aggregate({s_pegin_tx, s_spend_tx});
    const std::vector<Kernel>& kernels = aggregate->GetKernels();
    const std::vector<Kernel> reversed{kernels[1], kernels[0]};
    // A count other than the body's is the header's own contradiction when
    // the kernels make its root; otherwise the body is not the header's.
    const struct {
        const char* name;
        mw::Block::CPtr block;
        const char* what;
    } cases[] = {
        {"header states 3 kernels", BlockOf(*aggregate, KernelRoot(kernels), 3),
         "Validate: Consensus Error: COUNT_MISMATCH"},
        {"header states 3 kernels, another root", BlockOf(*aggregate, KernelRoot(reversed), 3),
         "Validate: Consensus Error: MMR_MISMATCH"},
        {"root over another order", BlockOf(*aggregate, KernelRoot(reversed), 2),
         "Validate: Consensus Error: MMR_MISMATCH"},
        {"root of no kernels", BlockOf(*aggregate, mw::Hash(), 2), "Validate: Consensus Error: MMR_MISMATCH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsensusFailure([&] { c.block->Validate(); }), c.what) << c.name;
    }
    // The stealth offset of the header, not the transaction's, is checked.
    auto header = std::make_shared<const mw::Header>(10, mw::Hash(), KernelRoot(kernels), mw::Hash(),
                                                     aggregate->GetKernelOffset(), BlindingFactor::Random(), 3, 2);
    EXPECT_EQ(ConsensusFailure([&] { mw::Block(header, aggregate->GetBody()).Validate(); }),
              "Validate: Consensus Error: STEALTH_SUMS");
}

TEST_F(MwTransactionFlow, StandardnessLooksAtEveryElement)
{
    const mw::Transaction& good = *s_pegin_tx;
    const Output& first = good.GetOutputs()[0];
    const Output no_fields(first.GetCommitment(), first.GetSenderPubKey(), first.Ko(), OutputMessage(), first.GetRangeProof(),
                           first.GetSignature());
    const Input& spend_input = s_spend_tx->GetInputs()[0];
    const std::vector<uint8_t> input_bytes = spend_input.Serialized();
    // The same input with the extra-data bit and one byte of extra data.
    std::vector<uint8_t> with_extra(input_bytes.begin(), input_bytes.end() - 64);
    with_extra[0] |= Input::EXTRA_DATA_FEATURE_BIT;
    with_extra.insert(with_extra.end(), {0x01, 0xAA});
    with_extra.insert(with_extra.end(), input_bytes.end() - 64, input_bytes.end());

    const mw::Transaction output_without_fields(good.GetKernelOffset(), good.GetStealthOffset(),
                                                TxBody({}, {no_fields}, good.GetKernels()));
    const mw::Transaction input_with_extra(good.GetKernelOffset(), good.GetStealthOffset(),
                                           TxBody({Input::Deserialize(with_extra)}, {}, good.GetKernels()));
    EXPECT_FALSE(output_without_fields.IsStandard());
    EXPECT_FALSE(input_with_extra.IsStandard());
}

TEST(MwWeight, MaximumBoundaries)
{
    EXPECT_FALSE(Weight::ExceedsMaximum(TxBody(std::vector<Input>(mw::MAX_NUM_INPUTS), {}, {})));
    EXPECT_TRUE(Weight::ExceedsMaximum(TxBody(std::vector<Input>(mw::MAX_NUM_INPUTS + 1), {}, {})));

    // A kernel weighs 2 plus one unit per started 42 bytes of extra data.
    const auto body_of_weight = [](size_t weight) {
        const std::vector<uint8_t> extra((weight - mw::BASE_KERNEL_WEIGHT) * mw::BYTES_PER_WEIGHT);
        return TxBody({}, {}, {Kernel(Kernel::EXTRA_DATA_FEATURE_BIT, boost::none, boost::none, {}, boost::none, boost::none, extra, Commitment(), Signature())});
    };
    EXPECT_EQ(Weight::Calculate(body_of_weight(mw::MAX_BLOCK_WEIGHT)), mw::MAX_BLOCK_WEIGHT);
    EXPECT_FALSE(Weight::ExceedsMaximum(body_of_weight(mw::MAX_BLOCK_WEIGHT)));
    EXPECT_TRUE(Weight::ExceedsMaximum(body_of_weight(mw::MAX_BLOCK_WEIGHT + 1)));
}

// --- sums and aggregation on their own ----------------------------------------

TEST(MwSums, EmptyBodies)
{
    EXPECT_NO_THROW(StealthSumValidator::Validate(BlindingFactor(), TxBody()));
    EXPECT_EQ(ConsensusFailure([] { StealthSumValidator::Validate(BlindingFactor(Scalar(1)), TxBody()); }),
              "Validate: Consensus Error: STEALTH_SUMS");
    EXPECT_NO_THROW(TxBody().Validate());
    // Zero commitments count as nothing: an empty body balances at offset 0.
    EXPECT_NO_THROW(KernelSumValidator::ValidateSums({}, {}, {}, BlindingFactor(), 0));
    // Outputs - inputs - s*H = excess: a transparent peg-in of 5 balanced
    // by an output of 5 under the excess's blinding factor.
    const BlindingFactor blind(Scalar(8));
    EXPECT_NO_THROW(KernelSumValidator::ValidateSums({}, {Commitment::Blinded(blind, 5)}, {Commitment::Blinded(blind, 0)},
                                                     BlindingFactor(), 5));
    EXPECT_EQ(ConsensusFailure([&] {
                  KernelSumValidator::ValidateSums({}, {Commitment::Blinded(blind, 5)}, {Commitment::Blinded(blind, 0)},
                                                   BlindingFactor(), -5);
              }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");
}

// Sums that balanced balance again when asked again (a block checked when it
// arrives and when it is connected); any argument changed after that is
// checked anew, and each change here breaks them.
TEST(MwSums, BalancedSumsRememberedByAllTheirArguments)
{
    // An output of 7 under blind 11, a kernel excess under 11 - 4, offset
    // 4, 7 pegged in: 7*H + 11*G - 7*H == 7*G + 4*G.
    const Commitment output = Commitment::Blinded(BlindingFactor(Scalar(11)), 7);
    const Commitment excess = Commitment::Blinded(BlindingFactor(Scalar(7)), 0);
    const BlindingFactor offset(Scalar(4));
    for (int round = 0; round < 2; ++round) {
        EXPECT_NO_THROW(KernelSumValidator::ValidateSums({}, {output}, {excess}, offset, 7));
    }
    struct Change {
        const char* what;
        std::vector<Commitment> inputs, outputs, kernels;
        BlindingFactor offset;
        int64_t coins_added;
    };
    const std::vector<Change> changes{
        {"an input more", {excess}, {output}, {excess}, offset, 7},
        {"the output twice", {}, {output, output}, {excess}, offset, 7},
        {"the kernel twice", {}, {output}, {excess, excess}, offset, 7},
        {"another offset", {}, {output}, {excess}, BlindingFactor(Scalar(5)), 7},
        {"another supply change", {}, {output}, {excess}, offset, 8},
        {"the output as a kernel", {}, {}, {excess, output}, offset, 7},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConsensusFailure([&] {
                      KernelSumValidator::ValidateSums(c.inputs, c.outputs, c.kernels, c.offset, c.coins_added);
                  }),
                  "ValidateSums: Consensus Error: BLOCK_SUMS");
    }
    EXPECT_NO_THROW(KernelSumValidator::ValidateSums({}, {output}, {excess}, offset, 7));
}

// What a sums check ends with: "" when it holds, else the kind of its
// failure and its text.
std::string SumsOutcome(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CryptoException& e) {
        return std::string("crypto ") + e.what();
    } catch (const ValidationException& e) {
        return std::string("consensus ") + e.what();
    }
    return "";
}

// 33 bytes: `prefix`, then x as a big-endian number.
template <typename T>
T Encoding(uint8_t prefix, uint32_t x)
{
    std::vector<uint8_t> bytes(33, 0);
    bytes[0] = prefix;
    for (int i = 0; i < 4; ++i) bytes[32 - i] = static_cast<uint8_t>(x >> (8 * i));
    return T(BigInt<33>(bytes));
}

// x = 5 lies on no point (5^3 + 7 is no square mod p, by python3's pow), x =
// 1 does.
const Commitment OFF_CURVE = Encoding<Commitment>(0x08, 5);
const Commitment BAD_PREFIX = Encoding<Commitment>(0x0a, 1);

// The first x (from 1 up) that lie on a point, three for every four slots
// of a table: both encodings of each fill it one and a half times.
const std::vector<uint32_t>& SlotFillingXs()
{
    static const std::vector<uint32_t> xs = [] {
        std::vector<uint32_t> out;
        for (uint32_t x = 1; out.size() < PointCache::SLOTS * 3 / 4; ++x) {
            if (CryptoFailure([&] { ConversionUtil::ToSecp256k1(Encoding<PublicKey>(0x02, x)); }).empty()) {
                out.push_back(x);
            }
        }
        return out;
    }();
    return xs;
}

// Every encoding of both prefixes of each x: more than the table has slots,
// so that encodings share slots, and pairs that differ only in their first
// byte (a point and its negation).
template <typename T>
std::vector<T> EncodingsOf(const std::vector<uint32_t>& xs, uint8_t even_prefix)
{
    std::vector<T> out;
    for (uint32_t x : xs) {
        out.push_back(Encoding<T>(even_prefix, x));
        out.push_back(Encoding<T>(even_prefix + 1, x));
    }
    return out;
}

// Whether each point serializes to the bytes it was parsed from: a point of
// other bytes would not.
bool ParsedFromTheirBytes(const std::vector<PublicKey>& keys, const std::vector<zkp::pubkey>& points)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (ConversionUtil::ToPublicKey(points[i]) != keys[i]) return false;
    }
    return true;
}
bool ParsedFromTheirBytes(const std::vector<Commitment>& commits, const std::vector<zkp::pedersen_commitment>& points)
{
    for (size_t i = 0; i < commits.size(); ++i) {
        if (ConversionUtil::ToCommitment(points[i]) != commits[i]) return false;
    }
    return true;
}

TEST(MwPointCache, PointsOfTheirOwnBytesOnly)
{
    PointCache::TEST_Clear();
    const std::vector<uint32_t> xs = SlotFillingXs();
    const std::vector<PublicKey> keys = EncodingsOf<PublicKey>(xs, 0x02);
    const std::vector<Commitment> commits = EncodingsOf<Commitment>(xs, 0x08);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "parsed" : "parsed again, most found");
        const uint64_t parsed = PointCache::TEST_ParseCount();
        EXPECT_TRUE(ParsedFromTheirBytes(keys, PointCache::ParseKeys(keys)));
        EXPECT_TRUE(ParsedFromTheirBytes(commits, PointCache::ParseCommitments(commits)));
        const uint64_t count = PointCache::TEST_ParseCount() - parsed;
        if (round == 0) {
            EXPECT_EQ(count, keys.size() + commits.size());
        } else {
            // Each table keeps at most a slot's worth, and found at least
            // some: more than the slots were parsed into it.
            EXPECT_GE(count, keys.size() + commits.size() - 2 * PointCache::SLOTS);
            EXPECT_LT(count, keys.size() + commits.size());
        }
    }
    // One parsed alone is found alone.
    const uint64_t parsed = PointCache::TEST_ParseCount();
    EXPECT_TRUE(ParsedFromTheirBytes({keys[1]}, {PointCache::ParseKey(keys[1])}));
    EXPECT_TRUE(ParsedFromTheirBytes({keys[1]}, {PointCache::ParseKey(keys[1])}));
    EXPECT_TRUE(ParsedFromTheirBytes({commits[1]}, {PointCache::ParseCommitment(commits[1])}));
    EXPECT_TRUE(ParsedFromTheirBytes({commits[1]}, {PointCache::ParseCommitment(commits[1])}));
    EXPECT_LE(PointCache::TEST_ParseCount() - parsed, 2u);
}

// The key of a kernel's or an input's signature: the bytes and the refusals
// of Mul and then Add, in their order.
TEST(MwPointCache, MulAddPublicAsMulThenAdd)
{
    const PublicKey base = PublicKey::From(Scalar(5));
    const PublicKey add = PublicKey::From(Scalar(9));
    const PublicKey off_curve = Encoding<PublicKey>(0x02, 5);
    const BlindingFactor minus_fifteen = Pedersen::AddBlindingFactors({}, {BlindingFactor(Scalar(15))});
    const PublicKey cancels = PublicKey::From(SecretKey(minus_fifteen.data()));
    const struct {
        const char* name;
        PublicKey base;
        SecretKey mul;
        PublicKey add;
        bool refused;
    } cases[] = {
        {"a key", base, Scalar(3), add, false},
        {"a key again", base, Scalar(3), add, false},
        {"a key and its own multiple", base, Scalar(1), base, false},
        {"a base that is no point, before a factor and an addend", off_curve, Scalar(0), PublicKey(), true},
        {"a factor of zero, before an addend", base, Scalar(0), off_curve, true},
        {"a factor not below the order", base, Order(), add, true},
        {"an addend that is no point", base, Scalar(3), off_curve, true},
        {"a sum at infinity", base, Scalar(3), cancels, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected, got;
        PublicKey expected_key, got_key;
        expected = CryptoFailure([&] { expected_key = c.base.Mul(c.mul).Add(c.add); });
        got = CryptoFailure([&] { got_key = PublicKeys::MulAddPublic(c.base, c.mul, c.add); });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(!expected.empty(), c.refused);
        EXPECT_EQ(got_key, expected_key);
        if (expected.empty()) {
            EXPECT_EQ(ConversionUtil::ToPublicKey(PointCache::ParseKey(got_key)), expected_key);
        }
    }
}

// Bytes that are no point are refused as the parser refuses them, each
// time, and never remembered; in a list, the first of them is named.
TEST(MwPointCache, NoPointsRefusedEachTime)
{
    PointCache::TEST_Clear();
    const Commitment good = Commitment::Blinded(BlindingFactor(Scalar(3)), 1);
    const PublicKey good_key = PublicKey::From(Scalar(3));
    const PublicKey off_curve_key = Encoding<PublicKey>(0x03, 5);
    for (int round = 0; round < 2; ++round) {
        const uint64_t parsed = PointCache::TEST_ParseCount();
        EXPECT_EQ(CryptoFailure([&] { PointCache::ParseCommitment(OFF_CURVE); }),
                  CryptoFailure([&] { ConversionUtil::ToSecp256k1(OFF_CURVE); }));
        EXPECT_EQ(CryptoFailure([&] { PointCache::ParseCommitments({good, BAD_PREFIX, OFF_CURVE}); }),
                  "ToSecp256k1: Failed to parse commitment: " + BAD_PREFIX.Format());
        EXPECT_EQ(CryptoFailure([&] { PointCache::ParseKeys({good_key, off_curve_key, PublicKey()}); }),
                  "ToSecp256k1: Failed to parse pubkey: " + off_curve_key.Format());
        EXPECT_EQ(CryptoFailure([&] { PointCache::ParseKey(PublicKey()); }),
                  "ToSecp256k1: Failed to parse pubkey: " + PublicKey().Format());
        // Nothing of a list refused is remembered, its points neither.
        EXPECT_EQ(PointCache::TEST_ParseCount() - parsed, 8u);
    }
}

// Threads that parse and find the same encodings at once (the slots they
// share among them) each get the points of their own bytes.
TEST(MwPointCache, ThreadsGetTheirOwnPoints)
{
    const std::vector<PublicKey> keys = EncodingsOf<PublicKey>(SlotFillingXs(), 0x02);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<PublicKey> mine(keys.begin() + t, keys.end());
            for (int round = 0; round < 3; ++round) {
                if (!ParsedFromTheirBytes(mine, PointCache::ParseKeys(mine))) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A transaction's checks parse each of its commitments and keys once; they
// are found for checks made again.
TEST_F(MwTransactionFlow, EachPointParsedOnce)
{
    // A spend no check has seen (fresh blinds and keys).
    const mw::Transaction::CPtr spend =
        BuildTx({*s_coin}, {{s_wallet->addr, 3950}}, CAmount{50}, boost::none, {PegOutCoin(2000, Script(7))});
    const mw::Transaction& tx = *spend;
    std::set<std::vector<uint8_t>> commitments, keys;
    for (const Commitment& c : tx.GetBody().GetInputCommits()) commitments.insert(c.vec());
    for (const Commitment& c : tx.GetBody().GetOutputCommits()) commitments.insert(c.vec());
    for (const Commitment& c : tx.GetBody().GetKernelCommits()) commitments.insert(c.vec());
    for (const Output& output : tx.GetOutputs()) keys.insert(output.GetSenderPubKey().vec());
    for (const Input& input : tx.GetInputs()) {
        keys.insert(input.GetInputPubKey()->vec());
        keys.insert(input.GetOutputPubKey().vec());
    }
    for (const PublicKey& excess : tx.GetBody().GetStealthExcesses()) keys.insert(excess.vec());
    // The stealth offset's key is made by the checks, and parsed; the keys
    // the kernels' and inputs' signatures are checked under are made from
    // points, and found.
    ASSERT_FALSE(tx.GetStealthOffset().IsZero());
    const size_t made = 1;

    PointCache::TEST_Clear();
    Schnorr::TEST_ClearCache();
    Bulletproofs::TEST_ClearCache();
    uint64_t parsed = PointCache::TEST_ParseCount();
    ASSERT_NO_THROW(tx.Validate());
    EXPECT_EQ(PointCache::TEST_ParseCount() - parsed, commitments.size() + keys.size() + made);

    Schnorr::TEST_ClearCache();
    Bulletproofs::TEST_ClearCache();
    parsed = PointCache::TEST_ParseCount();
    ASSERT_NO_THROW(tx.Validate());
    EXPECT_EQ(PointCache::TEST_ParseCount() - parsed, 0u);
}

// Each failure of the kernel sums, in the order the sums meet them: a
// commitment that is no point (outputs first, then inputs, then kernels), a
// partial sum at infinity, an offset that is no scalar, and sums that differ.
TEST(MwSums, KernelSumFailuresInTheirOrder)
{
    const auto blinded = [](uint8_t blind, uint64_t value) { return Commitment::Blinded(BlindingFactor(Scalar(blind)), value); };
    const Commitment output = blinded(11, 7);
    const Commitment excess = blinded(7, 0);
    const BlindingFactor offset(Scalar(4));
    const BlindingFactor minus_four = Pedersen::AddBlindingFactors({}, {offset});
    const Commitment minus_four_g = Commitment::Blinded(minus_four, 0);
    const Commitment off_curve_2 = Encoding<Commitment>(0x09, 7);
    const std::string sum_error = "crypto PedersenCommitSum: secp256k1_pedersen_commit_sum error";
    const std::string mismatch = "consensus ValidateSums: Consensus Error: BLOCK_SUMS";
    const auto not_a_point = [](const Commitment& c) {
        return "crypto ToSecp256k1: Failed to parse commitment: " + c.Format();
    };
    struct Case {
        const char* name;
        std::vector<Commitment> inputs, outputs, kernels;
        BlindingFactor offset;
        int64_t coins_added;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"balanced, zero commitments counting as nothing", {Commitment()}, {Commitment(), output},
         {excess, Commitment()}, offset, 7, ""},
        {"an output that is no point, before an input and a kernel", {off_curve_2}, {output, OFF_CURVE},
         {BAD_PREFIX}, offset, 7, not_a_point(OFF_CURVE)},
        {"an input that is no point, before a kernel", {off_curve_2}, {output}, {BAD_PREFIX}, offset, 7,
         not_a_point(off_curve_2)},
        {"a kernel that is no point", {}, {output}, {excess, BAD_PREFIX}, offset, 7, not_a_point(BAD_PREFIX)},
        {"outputs that cancel the inputs, before a kernel", {output}, {output}, {BAD_PREFIX}, offset, 7, sum_error},
        {"outputs that are the peg-in, before a kernel", {}, {Commitment::Transparent(7)}, {BAD_PREFIX}, offset, 7,
         sum_error},
        {"inputs that are the peg-out", {Commitment::Transparent(5)}, {}, {excess}, offset, -5, sum_error},
        {"the largest supply change", {}, {output}, {excess}, offset, std::numeric_limits<int64_t>::min(), mismatch},
        {"an offset that is no scalar", {}, {output}, {excess}, BlindingFactor(Order().GetBigInt()), 7,
         "crypto Commit: Failed to create commitment."},
        {"kernels that cancel the offset", {}, {output}, {minus_four_g}, offset, 7, sum_error},
        {"another supply change", {}, {output}, {excess}, offset, 8, mismatch},
        {"no kernel against outputs", {}, {output}, {}, BlindingFactor(), 7, mismatch},
        {"no output against a kernel", {}, {}, {excess}, BlindingFactor(), 0, mismatch},
        {"a kernel without its offset", {}, {output}, {excess}, BlindingFactor(), 7, mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SumsOutcome([&] {
                      KernelSumValidator::ValidateSums(c.inputs, c.outputs, c.kernels, c.offset, c.coins_added);
                  }),
                  c.outcome);
    }
}

// Each failure of the stealth sums: an offset that is no scalar first, then
// a key that is no point or a sum at infinity on the side of the stealth
// excesses and the inputs' output keys, then on the side of the sender and
// input keys, and sides that differ.
TEST_F(MwTransactionFlow, StealthSumFailuresInTheirOrder)
{
    const mw::Transaction& tx = *s_spend_tx;
    const TxBody& body = tx.GetBody();
    ASSERT_EQ(body.GetInputs().size(), 1u);
    ASSERT_TRUE(body.GetKernels()[0].HasStealthExcess());
    const Input& input = body.GetInputs()[0];
    const Output& output = body.GetOutputs()[0];
    const Kernel& kernel = body.GetKernels()[0];
    const PublicKey off_curve = Encoding<PublicKey>(0x02, 5);
    const PublicKey bad_prefix = Encoding<PublicKey>(0x04, 1);
    const PublicKey three = PublicKey::From(Scalar(3));
    const BlindingFactor minus_three_blind = Pedersen::AddBlindingFactors({}, {BlindingFactor(Scalar(3))});
    const PublicKey minus_three = PublicKey::From(SecretKey(minus_three_blind.data()));

    const auto with_input = [&](const PublicKey& input_key, const PublicKey& output_key) {
        return Input(input.GetFeatures(), input.GetOutputID(), input.GetCommitment(), input_key, output_key,
                     input.GetSignature());
    };
    const auto with_sender = [&](const PublicKey& sender) {
        return Output(output.GetCommitment(), sender, output.Ko(), output.GetOutputMessage(), output.GetRangeProof(),
                      output.GetSignature());
    };
    const auto with_excess = [&](const PublicKey& stealth_excess) {
        return Kernel(kernel.GetFeatures(), kernel.GetFee(), kernel.GetPegIn(), kernel.GetPegOuts(),
                      kernel.GetLockHeight(), stealth_excess, kernel.GetExtraData(), kernel.GetExcess(),
                      kernel.GetSignature());
    };
    const auto not_a_point = [](const PublicKey& k) { return "crypto ToSecp256k1: Failed to parse pubkey: " + k.Format(); };
    const std::string mismatch = "consensus Validate: Consensus Error: STEALTH_SUMS";
    struct Case {
        const char* name;
        BlindingFactor offset;
        TxBody body;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"balanced", tx.GetStealthOffset(), body, ""},
        {"an offset that is no scalar, before keys that are no points", BlindingFactor(Order().GetBigInt()),
         TxBody({with_input(off_curve, bad_prefix)}, body.GetOutputs(), body.GetKernels()),
         "crypto Calculate: Failed to verify secret key"},
        {"a stealth excess that is no point, before a sender key", tx.GetStealthOffset(),
         TxBody(body.GetInputs(), {with_sender(off_curve)}, {with_excess(bad_prefix)}), not_a_point(bad_prefix)},
        {"an output key that is no point, before its input key", tx.GetStealthOffset(),
         TxBody({with_input(bad_prefix, off_curve)}, body.GetOutputs(), body.GetKernels()), not_a_point(off_curve)},
        {"an input key that is no point", tx.GetStealthOffset(),
         TxBody({with_input(bad_prefix, input.GetOutputPubKey())}, body.GetOutputs(), body.GetKernels()),
         not_a_point(bad_prefix)},
        {"stealth excesses that cancel, before a sender key that is no point", BlindingFactor(),
         TxBody({}, {with_sender(off_curve)}, {with_excess(three), with_excess(minus_three)}),
         "crypto Add: Failed to combine public keys."},
        {"sender keys that cancel", tx.GetStealthOffset(), TxBody({}, {with_sender(three), with_sender(minus_three)}, {}),
         "crypto Add: Failed to combine public keys."},
        {"another stealth excess", tx.GetStealthOffset(), TxBody(body.GetInputs(), body.GetOutputs(), {with_excess(three)}),
         mismatch},
        {"no keys against an offset", BlindingFactor(Scalar(3)), TxBody(), mismatch},
        {"keys against no offset", BlindingFactor(), TxBody({}, {with_sender(three)}, {}), mismatch},
        {"keys against their offset", BlindingFactor(Scalar(3)), TxBody({}, {with_sender(three)}, {}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SumsOutcome([&] { StealthSumValidator::Validate(c.offset, c.body); }), c.outcome);
    }
}

TEST(MwAggregation, OrderOffsetsAndIdentity)
{
    EXPECT_EQ(Aggregation::Aggregate({})->GetHash(), mw::Hash());
    EXPECT_TRUE(Aggregation::Aggregate({})->GetKernels().empty());

    const auto kernel_tx = [](uint8_t seed, boost::optional<CAmount> fee, boost::optional<CAmount> pegin) {
        return mw::Transaction::Create(BlindingFactor(Scalar(seed)), BlindingFactor(Scalar(seed + 1)), {}, {},
                                       {Kernel::Create(BlindingFactor(Scalar(seed + 2)), boost::none, fee, pegin, {},
                                                       boost::none)});
    };
    const mw::Transaction::CPtr a = kernel_tx(10, CAmount{10}, boost::none);
    const mw::Transaction::CPtr b = kernel_tx(20, boost::none, CAmount{50});
    EXPECT_EQ(Aggregation::Aggregate({a}), a);

    for (const auto& order : {std::vector<mw::Transaction::CPtr>{a, b}, std::vector<mw::Transaction::CPtr>{b, a}}) {
        const mw::Transaction::CPtr sum = Aggregation::Aggregate(order);
        ASSERT_EQ(sum->GetKernels().size(), 2u);
        EXPECT_EQ(sum->GetKernels()[0].GetKernelID(), b->GetKernels()[0].GetKernelID());
        EXPECT_EQ(sum->GetKernels()[1].GetKernelID(), a->GetKernels()[0].GetKernelID());
        EXPECT_EQ(sum->GetKernelOffset(), BlindingFactor(Scalar(30)));
        EXPECT_EQ(sum->GetStealthOffset(), BlindingFactor(Scalar(32)));
    }
}

} // namespace
