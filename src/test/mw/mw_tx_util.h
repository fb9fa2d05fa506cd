// Transactions as a wallet builds them, for tests that need them to pass
// every consensus check: a receiving wallet with a stealth address, the
// receiving side of an output, and balanced, signed transactions with real
// range proofs.
#ifndef QRV_TEST_MW_MW_TX_UTIL_H_
#define QRV_TEST_MW_MW_TX_UTIL_H_

#include <mw/crypto/Hasher.h>
#include <mw/crypto/Keys.h>
#include <mw/crypto/Pedersen.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/StealthAddress.h>

#include <boost/optional.hpp>

#include <map>
#include <vector>

namespace mw_test {

// A stealth address whose scan key is its spend key times the scan secret.
struct Wallet {
    SecretKey scan;
    SecretKey spend;
    StealthAddress addr;

    Wallet() : scan(SecretKey::Random()), spend(SecretKey::Random())
    {
        const PublicKey spend_pub = PublicKey::From(spend);
        addr = StealthAddress(spend_pub.Mul(scan), spend_pub);
    }
};

// What a wallet needs to spend an output it received.
struct Spendable {
    mw::Hash output_id;
    Commitment commitment;
    BlindingFactor blind;
    uint64_t value;
    SecretKey spend_key;
};

// The receiving side: rebuilds the shared secret from the scan secret and
// Ke, and recovers the value and the output's spend key.
inline boost::optional<Spendable> Receive(const Wallet& wallet, const Output& output)
{
    const PublicKey shared = output.Ke().Mul(wallet.scan);
    if (Hasher(EHashTag::TAG).Append(shared).hash()[0] != output.GetViewTag()) return boost::none;
    const SecretKey t(Hasher(EHashTag::DERIVE).Append(shared).hash());
    const SecretKey out_factor(Hashed(EHashTag::OUT_KEY, t));
    if (wallet.addr.B().Mul(out_factor) != output.Ko()) return boost::none;

    const OutputMask mask = OutputMask::FromShared(t);
    const uint64_t value = mask.MaskValue(output.GetMaskedValue());
    if (mask.SwitchCommit(value) != output.GetCommitment()) return boost::none;
    return Spendable{output.GetOutputID(), output.GetCommitment(), mask.BlindSwitch(value), value,
                     SecretKeys::From(wallet.spend).Mul(out_factor).Total()};
}

struct Payment {
    StealthAddress addr;
    uint64_t value;
};

// A balanced, signed transaction as a wallet builds one: the kernel excess
// and the stealth offset absorb the blinding factors and keys so that both
// sums hold. sender_keys, when given, receives each output's sender key.
inline mw::Transaction::CPtr BuildTx(const std::vector<Spendable>& spent, const std::vector<Payment>& payments,
                              boost::optional<CAmount> fee, boost::optional<CAmount> pegin,
                              std::vector<PegOutCoin> pegouts = {},
                              std::map<mw::Hash, SecretKey>* sender_keys = nullptr)
{
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<BlindingFactor> input_blinds, output_blinds, key_lhs, key_rhs;
    for (const Spendable& coin : spent) {
        const SecretKey input_key = SecretKey::Random();
        inputs.push_back(Input::Create(coin.output_id, coin.commitment, input_key, coin.spend_key));
        input_blinds.push_back(coin.blind);
        key_lhs.push_back(input_key);
        key_rhs.push_back(coin.spend_key);
    }
    for (const Payment& payment : payments) {
        const SecretKey sender_key = SecretKey::Random();
        BlindingFactor raw_blind;
        outputs.push_back(Output::Create(&raw_blind, sender_key, payment.addr, payment.value));
        output_blinds.push_back(Pedersen::BlindSwitch(raw_blind, payment.value));
        key_lhs.push_back(sender_key);
        if (sender_keys) sender_keys->emplace(outputs.back().GetOutputID(), sender_key);
    }

    const BlindingFactor offset = BlindingFactor::Random();
    input_blinds.push_back(offset);
    const BlindingFactor excess = Pedersen::AddBlindingFactors(output_blinds, input_blinds);

    const SecretKey stealth_blind = SecretKey::Random();
    key_rhs.push_back(stealth_blind);
    const BlindingFactor stealth_offset = Pedersen::AddBlindingFactors(key_lhs, key_rhs);

    Kernel kernel = Kernel::Create(excess, stealth_blind, fee, pegin, pegouts, boost::none);
    return mw::Transaction::Create(offset, stealth_offset, std::move(inputs), std::move(outputs), {std::move(kernel)});
}

}  // namespace mw_test

#endif  // QRV_TEST_MW_MW_TX_UTIL_H_
