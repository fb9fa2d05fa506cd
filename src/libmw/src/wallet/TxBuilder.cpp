/*
 * Turns coins to spend, recipients, peg-outs, an optional peg-in and a fee into one balanced
 * transaction. BuildTx first checks the plain amounts, then has CreateInputs and CreateOutputs
 * make the two sides, each returning its parts with the sums of their blinds and keys. From those
 * sums it derives the kernel's blind and the stealth offset, so they must cover exactly the inputs
 * and outputs that go into the transaction.
 */
#include <mw/wallet/TxBuilder.h>

#include <mw/common/Logger.h>
#include <mw/crypto/Blinds.h>
#include <mw/crypto/Pedersen.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/tx/Kernel.h>

#include <stdexcept>
#include <string>

namespace {

// A sum of the caller's amounts that must stay within 0..MAX_MONEY: each
// amount is a 64-bit commitment value (a negative one would commit to 2^64
// minus it), and a sum past MAX_MONEY is beyond any real funds. Amounts are
// tested before they are added, so the sum never overflows.
class AmountSum
{
public:
    // A refused amount clears the flag for good and leaves the total at the last good sum, so
    // calls can be chained and InRange asked once at the end. With 5 left below MAX_MONEY, adding
    // 6 is refused because 6 > 5.
    AmountSum& Add(CAmount amount)
    {
        if (!MoneyRange(amount) || amount > MAX_MONEY - m_total) {
            m_in_range = false;
        } else {
            m_total += amount;
        }
        return *this;
    }
    bool InRange() const { return m_in_range; }
    CAmount Total() const { return m_total; }

private:
    CAmount m_total{0};
    bool m_in_range{true};
};

}  // namespace

// Adds without a range test, so the sum must be known to fit CAmount; an empty list gives 0.
CAmount TxBuilder::TotalAmount(const std::vector<mw::Coin>& coins)
{
    CAmount total = 0;
    for (const mw::Coin& coin : coins) total += coin.amount;
    return total;
}

TxBuilder::Inputs TxBuilder::CreateInputs(const std::vector<mw::Coin>& input_coins)
{
    // Both optionals are dereferenced in the second loop, so every coin is checked before any
    // input is made.
    for (const mw::Coin& coin : input_coins) {
        if (!coin.blind || !coin.spend_key) {
            throw std::invalid_argument("CreateInputs: Coin " + coin.output_id.ToHex() +
                                        " lacks its blind or spend key");
        }
    }

    Blinds blinds;
    Blinds keys;
    std::vector<Input> inputs;
    inputs.reserve(input_coins.size());
    for (const mw::Coin& coin : input_coins) {
        const uint64_t amount = static_cast<uint64_t>(coin.amount);
        const BlindingFactor blind = Pedersen::BlindSwitch(*coin.blind, amount);
        const SecretKey input_key = SecretKey::Random();
        inputs.push_back(Input::Create(coin.output_id, Commitment::Blinded(blind, amount), input_key, *coin.spend_key));
        blinds.Add(blind);
        // Each coin contributes input_key - spend_key, which BuildTx carries into the stealth
        // offset.
        keys.Add(input_key).Sub(*coin.spend_key);
    }
    return Inputs{blinds.Total(), keys.ToKey(), std::move(inputs)};
}

TxBuilder::Outputs TxBuilder::CreateOutputs(const std::vector<mw::Recipient>& recipients)
{
    Blinds blinds;
    Blinds keys;
    std::vector<Output> outputs;
    std::vector<mw::Coin> coins;
    outputs.reserve(recipients.size());
    coins.reserve(recipients.size());
    for (const mw::Recipient& recipient : recipients) {
        const uint64_t amount = static_cast<uint64_t>(recipient.amount);
        const SecretKey sender_key = SecretKey::Random();
        BlindingFactor raw_blind;
        outputs.push_back(Output::Create(&raw_blind, sender_key, recipient.address, amount));
        blinds.Add(Pedersen::BlindSwitch(raw_blind, amount));
        keys.Add(sender_key);

        mw::Coin coin;
        coin.address_index = mw::UNKNOWN_INDEX;
        // Stored raw, not switched: CreateInputs applies BlindSwitch itself when the coin is
        // spent. The move must stay after the BlindSwitch call above, which still reads the blind.
        coin.blind = std::move(raw_blind);
        coin.amount = recipient.amount;
        coin.output_id = outputs.back().GetOutputID();
        coin.sender_key = sender_key;
        coin.address = recipient.address;
        coins.push_back(std::move(coin));
    }
    return Outputs{blinds.Total(), keys.ToKey(), std::move(outputs), std::move(coins)};
}

mw::Transaction::CPtr TxBuilder::BuildTx(const std::vector<mw::Coin>& input_coins,
                                         const std::vector<mw::Recipient>& recipients,
                                         const std::vector<PegOutCoin>& pegouts,
                                         const boost::optional<CAmount>& pegin_amount, CAmount fee,
                                         std::vector<mw::Coin>& output_coins,
                                         const boost::optional<int32_t>& lock_height)
{
    AmountSum input_total, pegout_total, recipient_total;
    for (const mw::Coin& coin : input_coins) input_total.Add(coin.amount);
    for (const PegOutCoin& pegout : pegouts) pegout_total.Add(pegout.GetAmount());
    for (const mw::Recipient& recipient : recipients) recipient_total.Add(recipient.amount);
    AmountSum available = input_total;
    available.Add(pegin_amount.value_or(0));
    AmountSum spent = recipient_total;
    spent.Add(pegout_total.Total()).Add(fee);
    // The copy into available kept input_total's flag, but spent took only the number from
    // pegout_total, so that flag is tested separately.
    if (!available.InRange() || !spent.InRange() || !pegout_total.InRange()) {
        throw std::invalid_argument("BuildTx: Amount out of range");
    }

    // Counts only: what the inputs hold and the outputs pay is exactly what
    // the commitments hide. The peg-in and the fee are public in the kernel.
    LOG_INFO_F("Creating Tx: {} inputs, {} recipients, {} pegouts, pegin({}), fee({})", input_coins.size(),
               recipients.size(), pegouts.size(), pegin_amount.value_or(0), fee);

    // A surplus is refused like a shortfall, so change must already be among the recipients: 70 in
    // and 30 pegged in match 80 to recipients, 15 pegged out and a fee of 5.
    if (available.Total() != spent.Total()) ThrowInsufficientFunds("Total amount mismatch");

    const Inputs inputs = CreateInputs(input_coins);
    Outputs outputs = CreateOutputs(recipients);
    // Replaces the caller's list; a throw before this point leaves it untouched.
    output_coins = outputs.coins;

    const BlindingFactor kernel_offset = BlindingFactor::Random();
    // Keeps kernel blind + offset = output blinds - input blinds: with 50, 20 and an offset of 7,
    // the kernel gets 23.
    const BlindingFactor kernel_blind =
        Blinds().Add(outputs.total_blind).Sub(inputs.total_blind).Sub(kernel_offset).Total();

    const SecretKey stealth_blind = SecretKey::Random();
    Kernel kernel = Kernel::Create(kernel_blind, stealth_blind, fee, pegin_amount, pegouts, lock_height);

    // The same split for keys, except that the input total is added, as it already has the spend
    // keys subtracted.
    const BlindingFactor stealth_offset =
        Blinds().Add(outputs.total_key).Add(inputs.total_key).Sub(stealth_blind).Total();

    return mw::Transaction::Create(kernel_offset, stealth_offset, inputs.inputs, std::move(outputs.outputs),
                                   {std::move(kernel)});
}
