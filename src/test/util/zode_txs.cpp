/*
 * Builds extension-block transactions for tests from a 32-byte seed and the coins handed in:
 * peg-ins, sends, peg-outs, twins that share an output, bare fee kernels and a block with an added
 * input. The seed becomes a keychain that issues addresses, finds its own outputs in a finished
 * transaction and completes coins for spending. A builder checks its amounts, has TxBuilder or
 * Assemble make the extension-block part, then attaches that to a transparent transaction. Coins
 * returned with one transaction can fund the next, directly or by way of JSON.
 */
#include <test/util/zode_txs.h>

#include <coins.h>
#include <key_io.h>
#include <mw/crypto/Blinds.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/models/wallet/Recipient.h>
#include <mw/wallet/TxBuilder.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zode_test {

namespace {

// The branch m/0'/100' whose hardened step is the extension-block key
// purpose; child 0' is the scan secret, 1' the spend secret.
constexpr uint32_t HARDENED = 0x80000000;
constexpr uint32_t ZODE_PURPOSE = 100;

// Sets the top bit on each of the three steps, so `child` must stay below 2^31 for different
// children to give different keys.
SecretKey DeriveSecret(Span<const unsigned char> seed, uint32_t child)
{
    if (seed.size() != 32) throw std::invalid_argument(strprintf("A seed has 32 bytes, not %u", seed.size()));
    CExtKey key;
    key.SetSeed(seed.data(), seed.size());
    for (const uint32_t step : {0u, ZODE_PURPOSE, child}) {
        CExtKey next;
        // The validity test covers the parent, on the first pass the master key made from the
        // seed; the last key derived is covered by Derive's own result.
        if (!key.key.IsValid() || !key.Derive(next, step | HARDENED)) {
            throw std::invalid_argument("The seed gives no extension-block keys");
        }
        key = next;
    }
    return SecretKey(key.key.begin());
}

// Both ends pass, 0 and MAX_MONEY; `what` only names the value in the message.
void CheckAmount(CAmount amount, const char* what)
{
    if (!MoneyRange(amount)) {
        throw std::invalid_argument(strprintf("The %s must be from 0 to %d mottlins, not %d", what, MAX_MONEY, amount));
    }
}

// The coins' total; each coin and the total stay within the money range.
template <typename Coin, typename Amount>
CAmount Total(const std::vector<Coin>& coins, Amount amount_of)
{
    // Without this, an empty list would total 0 and pass for a spend whose amount and fee are both
    // 0.
    if (coins.empty()) throw std::invalid_argument("No coins to spend");
    CAmount total = 0;
    for (const Coin& coin : coins) {
        const CAmount amount = amount_of(coin);
        CheckAmount(amount, "coin amount");
        // Compares with the room left instead of adding first, so the total never leaves the
        // range: at MAX_MONEY - 5, a coin of 5 is taken and one of 6 refused.
        if (amount > MAX_MONEY - total) throw std::invalid_argument("The coins add up to more than all money");
        total += amount;
    }
    return total;
}

// The extension-block part of a transaction whose only transparent data is
// what the caller adds; `coins` of the result are the seed's new outputs.
ZodeTx Attach(CMutableTransaction&& mtx, const mw::Transaction::CPtr& zode_tx, const SeedKeychain& keys)
{
    mtx.zode_tx = ZODE::Tx(zode_tx);
    // Rewinding picks out just the outputs this seed can open, so a payment to someone else is
    // absent from the result's coins.
    return ZodeTx{MakeTransactionRef(std::move(mtx)), keys.Rewind(*zode_tx)};
}

// A spend of the seed's coins inside the extension block: `recipients` plus
// change to the seed's change address when any is left.
ZodeTx Spend(const std::vector<mw::Coin>& coins, std::vector<mw::Recipient> recipients,
             const std::vector<PegOutCoin>& pegouts, CAmount amount, CAmount fee, SeedKeychain& keys,
             const boost::optional<int32_t>& lock_height = boost::none)
{
    CheckAmount(amount, "amount");
    CheckAmount(fee, "fee");
    const CAmount available = Total(coins, [](const mw::Coin& coin) { return coin.amount; });
    // The first test must come first: it keeps amount + fee within the money range before the
    // second test adds them.
    if (fee > MAX_MONEY - amount || available < amount + fee) {
        throw std::invalid_argument(strprintf("The coins (%d) do not cover the amount (%d) and the fee (%d)",
                                              available, amount, fee));
    }

    std::vector<mw::Coin> inputs;
    inputs.reserve(coins.size());
    // Coins read from JSON carry neither blind nor spend key; Complete supplies both, or throws
    // before anything is built.
    for (const mw::Coin& coin : coins) inputs.push_back(keys.Complete(coin));
    // Change takes up the exact remainder, so that inputs equal outputs plus fee: coins of 100,
    // amount 70 and fee 5 leave 25. A remainder of 0 adds no output.
    if (const CAmount change = available - amount - fee; change > 0) {
        recipients.push_back({change, keys.GetAddress(mw::CHANGE_INDEX)});
    }

    std::vector<mw::Coin> created;
    const auto zode_tx = TxBuilder::BuildTx(inputs, recipients, pegouts, boost::none, fee, created, lock_height);
    return Attach(CMutableTransaction(), zode_tx, keys);
}

}  // namespace

SeedKeychain::SeedKeychain(Span<const unsigned char> seed)
    : m_keychain(*this, DeriveSecret(seed, 0), DeriveSecret(seed, 1))
{
    // Registers the change and peg-in addresses up front, so GetKeyMetadata knows them even if no
    // builder has asked for them yet.
    GetAddress(mw::CHANGE_INDEX);
    GetAddress(mw::PEGIN_INDEX);
}

// Issuing an address also records its index under the ID of its B key, the key GetKeyMetadata
// looks up. An index never requested here stays unknown to that lookup; requesting one twice just
// stores the same entry again.
StealthAddress SeedKeychain::GetAddress(uint32_t index)
{
    StealthAddress address = m_keychain.GetStealthAddress(index);
    m_indexes[address.B().GetID()] = index;
    return address;
}

boost::optional<mw::KeyMetadata> SeedKeychain::GetKeyMetadata(const StealthAddress& address) const
{
    const auto it = m_indexes.find(address.B().GetID());
    if (it == m_indexes.end()) return boost::none;
    return mw::KeyMetadata{it->second};
}

// Reports every key as not found and leaves the output argument untouched.
bool SeedKeychain::GetSecretKey(const CKeyID&, SecretKey&) const { return false; }

std::vector<mw::Coin> SeedKeychain::Rewind(const mw::Transaction& tx) const
{
    std::vector<mw::Coin> coins;
    for (const Output& output : tx.GetOutputs()) {
        // A fresh coin for each output, so nothing written during a failed rewind carries over to
        // the next.
        mw::Coin coin;
        if (m_keychain.RewindOutput(output, coin)) coins.push_back(std::move(coin));
    }
    return coins;
}

mw::Coin SeedKeychain::Complete(mw::Coin coin) const
{
    // A blind already present is kept; otherwise it is recomputed from the shared secret, which is
    // why the JSON form can leave it out.
    if (!coin.blind && coin.shared_secret) coin.blind = OutputMask::FromShared(*coin.shared_secret).GetRawBlind();
    // Replaces any spend key the coin came with, so the check below judges what this seed can
    // derive.
    coin.spend_key = m_keychain.CalculateOutputKey(coin);
    if (!coin.blind || !coin.spend_key) {
        throw std::invalid_argument(strprintf("Coin %s cannot be spent with this seed", coin.output_id.ToHex()));
    }
    return coin;
}

namespace {

// The checks of a peg-in's amounts; returns what the coins hold.
CAmount CheckPegIn(const std::vector<TransparentCoin>& coins, CAmount pegin_amount, CAmount fee,
                   const CScript& change_script)
{
    CheckAmount(pegin_amount, "peg-in amount");
    CheckAmount(fee, "fee");
    // The fee is paid out of the peg-in amount, not on top of it. A fee equal to the amount passes
    // and leaves an output of 0.
    if (fee > pegin_amount) {
        throw std::invalid_argument(strprintf("The fee (%d) is above the peg-in amount (%d)", fee, pegin_amount));
    }
    const CAmount available = Total(coins, [](const TransparentCoin& coin) { return coin.amount; });
    if (available < pegin_amount) {
        throw std::invalid_argument(
            strprintf("The coins (%d) do not cover the peg-in amount (%d)", available, pegin_amount));
    }
    // SignPegIn pays any surplus to this script, so coins of 100 for a peg-in of 60 need one for
    // the other 40. An exact match needs none.
    if (available > pegin_amount && change_script.empty()) {
        throw std::invalid_argument("The rest of the coins needs a change script");
    }
    return available;
}

// The transparent part of a peg-in around its extension-block part: the
// coins (each input with `sequence`) into the peg-in output and the change,
// signed.
ZodeTx SignPegIn(const std::vector<TransparentCoin>& coins, CAmount available, const mw::Transaction::CPtr& zode_tx,
                 CAmount pegin_amount, const CScript& change_script, uint32_t sequence, const SeedKeychain& keys)
{
    // The peg-in output names the kernel that takes its value in; the
    // signatures commit to it, so it is set before signing.
    CMutableTransaction mtx;
    // Signing needs the amount and script of each output spent; they come from the caller's coins,
    // with no chain lookup.
    std::map<COutPoint, Coin> spent;
    FillableSigningProvider provider;
    for (const TransparentCoin& coin : coins) {
        mtx.vin.emplace_back(coin.outpoint, CScript(), sequence);
        spent.emplace(coin.outpoint, Coin(CTxOut(coin.amount, coin.script), 1, false));
        provider.AddKey(coin.key);
    }
    // Takes the first kernel as the one carrying the peg-in; Assemble makes just one. The peg-in
    // is output 0, and change, if any, follows it.
    mtx.vout.emplace_back(pegin_amount, GetScriptForPegin(zode_tx->GetKernels().front().GetKernelID()));
    if (available > pegin_amount) mtx.vout.emplace_back(available - pegin_amount, change_script);
    mtx.zode_tx = ZODE::Tx(zode_tx);

    std::map<int, std::string> errors;
    if (!SignTransaction(mtx, &provider, spent, SIGHASH_ALL, errors)) {
        // The map is ordered by input index, so the lowest failing input is the one reported.
        const auto& [input, error] = *errors.begin();
        throw std::runtime_error(strprintf("Cannot sign input %d (%s): %s", input,
                                           mtx.vin[input].prevout.ToString(), error));
    }
    return Attach(std::move(mtx), zode_tx, keys);
}

// Both sets of outputs, their sums added.
TxBuilder::Outputs Join(TxBuilder::Outputs first, const TxBuilder::Outputs& second)
{
    // Assemble balances from these totals, not from the outputs themselves, so both must grow with
    // the list. `first` is a copy, which leaves the caller's set reusable.
    first.total_blind = Blinds().Add(first.total_blind).Add(second.total_blind).Total();
    first.total_key = Blinds().Add(first.total_key).Add(second.total_key).ToKey();
    first.outputs.insert(first.outputs.end(), second.outputs.begin(), second.outputs.end());
    first.coins.insert(first.coins.end(), second.coins.begin(), second.coins.end());
    return first;
}

// The transaction of inputs and outputs made already, with one kernel and
// fresh offsets, balanced as TxBuilder::BuildTx balances one.
mw::Transaction::CPtr Assemble(const TxBuilder::Inputs& inputs, const TxBuilder::Outputs& outputs,
                               const boost::optional<CAmount>& pegin_amount, CAmount fee)
{
    // The offset and the kernel's blind together make up outputs minus inputs. With small numbers:
    // outputs 9, inputs 4 and offset 2 give a kernel blind of 3, and 3 + 2 = 9 - 4.
    const BlindingFactor kernel_offset = BlindingFactor::Random();
    const BlindingFactor kernel_blind =
        Blinds().Add(outputs.total_blind).Sub(inputs.total_blind).Sub(kernel_offset).Total();
    const SecretKey stealth_blind = SecretKey::Random();
    Kernel kernel = Kernel::Create(kernel_blind, stealth_blind, fee, pegin_amount, {}, boost::none);
    // Here the inputs' keys are added, not subtracted: output keys 5, input keys 6 and stealth
    // blind 4 give an offset of 7.
    const BlindingFactor stealth_offset =
        Blinds().Add(outputs.total_key).Add(inputs.total_key).Sub(stealth_blind).Total();
    return mw::Transaction::Create(kernel_offset, stealth_offset, inputs.inputs, outputs.outputs, {std::move(kernel)});
}

}  // namespace

ZodeTx MakePegIn(const std::vector<TransparentCoin>& coins, CAmount pegin_amount, CAmount fee, SeedKeychain& keys,
                 const CScript& change_script, uint32_t index)
{
    const CAmount available = CheckPegIn(coins, pegin_amount, fee, change_script);
    std::vector<mw::Coin> created;
    // A peg-in of 100 with fee 3 creates an output of 97; CheckPegIn has ruled out a negative
    // result.
    const auto zode_tx = TxBuilder::BuildTx({}, {{pegin_amount - fee, keys.GetAddress(index)}}, {}, pegin_amount,
                                            fee, created);
    return SignPegIn(coins, available, zode_tx, pegin_amount, change_script, CTxIn::SEQUENCE_FINAL, keys);
}

std::vector<ZodeTx> MakeTwinPegIns(const std::vector<std::pair<TransparentCoin, CAmount>>& coins_and_fees,
                                   CAmount amount, SeedKeychain& keys, const CScript& change_script, uint32_t sequence)
{
    CheckAmount(amount, "amount");
    // Made once, outside the loop, so that every twin carries the very same output. Only kernels,
    // offsets and transparent parts differ between them.
    const TxBuilder::Outputs shared = TxBuilder::CreateOutputs({{amount, keys.GetAddress(mw::PEGIN_INDEX)}});
    std::vector<ZodeTx> twins;
    for (const auto& [coin, fee] : coins_and_fees) {
        CheckAmount(fee, "fee");
        if (fee > MAX_MONEY - amount) throw std::invalid_argument("The peg-in amount is above all money");
        // The shared output fixes the amount, so here the fee goes on top: amount 50 with fees 1
        // and 2 gives peg-ins of 51 and 52.
        const CAmount pegin_amount = amount + fee;
        const CAmount available = CheckPegIn({coin}, pegin_amount, fee, change_script);
        const auto zode_tx = Assemble(TxBuilder::CreateInputs({}), shared, pegin_amount, fee);
        twins.push_back(SignPegIn({coin}, available, zode_tx, pegin_amount, change_script, sequence, keys));
    }
    return twins;
}

std::pair<ZodeTx, ZodeTx> MakeTwinSends(const mw::Coin& first, const mw::Coin& second, const StealthAddress& to,
                                        CAmount amount, CAmount fee, SeedKeychain& keys)
{
    CheckAmount(amount, "amount");
    CheckAmount(fee, "fee");
    if (fee > MAX_MONEY - amount) throw std::invalid_argument("The amount and the fee are above all money");
    const TxBuilder::Outputs shared = TxBuilder::CreateOutputs({{amount, to}});
    const auto make = [&](const mw::Coin& coin) {
        CheckAmount(coin.amount, "coin amount");
        if (coin.amount < amount + fee) {
            throw std::invalid_argument(strprintf("The coin (%d) does not cover the amount (%d) and the fee (%d)",
                                                  coin.amount, amount, fee));
        }
        TxBuilder::Outputs outputs = shared;
        if (const CAmount change = coin.amount - amount - fee; change > 0) {
            // Change is made per transaction, since the two coins may differ: with amount 60 and
            // fee 5, coins of 100 and 80 leave 35 and 15. Only the payment output is shared.
            outputs = Join(shared, TxBuilder::CreateOutputs({{change, keys.GetAddress(mw::CHANGE_INDEX)}}));
        }
        const auto zode_tx = Assemble(TxBuilder::CreateInputs({keys.Complete(coin)}), outputs, boost::none, fee);
        return Attach(CMutableTransaction(), zode_tx, keys);
    };
    return {make(first), make(second)};
}

ZodeTx MakeSend(const std::vector<mw::Coin>& coins, const StealthAddress& to, CAmount amount, CAmount fee,
                SeedKeychain& keys, const boost::optional<int32_t>& lock_height)
{
    return Spend(coins, {{amount, to}}, {}, amount, fee, keys, lock_height);
}

ZodeTx MakePegOut(const std::vector<mw::Coin>& coins, const CScript& script, CAmount amount, CAmount fee,
                  SeedKeychain& keys)
{
    if (script.empty()) throw std::invalid_argument("A peg-out needs an output script");
    // The amount leaves through the peg-out rather than a recipient, so change is the only
    // recipient Spend can add.
    return Spend(coins, {}, {PegOutCoin(amount, script)}, amount, fee, keys);
}

ZodeTx MakeFeeKernels(const std::vector<CAmount>& fees)
{
    if (fees.empty()) throw std::invalid_argument("No fees, no kernels");
    std::vector<Kernel> kernels;
    kernels.reserve(fees.size());
    for (const CAmount fee : fees) {
        // Only negative fees are refused; fees above MAX_MONEY go through and skip the sort below.
        if (fee < 0) throw std::invalid_argument(strprintf("A kernel's fee cannot be negative: %d", fee));
        kernels.push_back(Kernel::Create(BlindingFactor::Random(), boost::none, fee, boost::none, {}, boost::none));
    }
    // In the canonical order when every fee lies in the money range; else as
    // given, since the order takes supply changes, which such fees lack.
    if (std::all_of(fees.begin(), fees.end(), [](CAmount fee) { return MoneyRange(fee); })) {
        std::sort(kernels.begin(), kernels.end(), KernelSort);
    }
    // No keys on either side of the stealth sums: a zero stealth offset.
    CMutableTransaction mtx;
    // The kernel offset is drawn independently of the kernels' blinds, so the sums are not
    // balanced here as they are in Assemble.
    mtx.zode_tx = ZODE::Tx(std::make_shared<const mw::Transaction>(BlindingFactor::Random(), BlindingFactor(),
                                                                   TxBody({}, {}, std::move(kernels))));
    return ZodeTx{MakeTransactionRef(std::move(mtx)), {}};
}

CBlock WithForeignInput(const CBlock& block, Span<const unsigned char> seed)
{
    if (seed.size() != SecretKey::size()) throw std::invalid_argument("The seed of a foreign input is 32 bytes");
    const SecretKey key(std::vector<uint8_t>(seed.begin(), seed.end()));
    // The ID depends on the seed alone and is not looked up among existing outputs.
    const mw::Hash output_id = Hasher().Append(PublicKey::From(key)).hash();
    // The block must already hold an extension block, since this pointer is dereferenced
    // unchecked.
    const mw::Block& genuine = *block.zode_block.m_block;
    std::vector<Input> inputs = genuine.GetInputs();
    inputs.push_back(Input::Create(output_id, Commitment::Blinded(BlindingFactor(key), 0), key, key));
    // The new input was appended at the end; sorting puts it in its place in input order.
    std::sort(inputs.begin(), inputs.end(), InputSort);
    CBlock changed = block;
    // The header is carried over as it was, not recomputed for the added input.
    changed.zode_block = ZODE::Block(std::make_shared<const mw::Block>(
        genuine.GetHeader(), TxBody(std::move(inputs), genuine.GetOutputs(), genuine.GetKernels())));
    return changed;
}

// The coin must have an address and a shared secret, or value() throws. Blind and spend key are
// not written, because Complete can derive them again.
UniValue CoinToJSON(const mw::Coin& coin)
{
    UniValue json(UniValue::VOBJ);
    json.pushKV("output_id", coin.output_id.ToHex());
    json.pushKV("amount", coin.amount);
    json.pushKV("address_index", static_cast<int64_t>(coin.address_index));
    json.pushKV("address", EncodeDestination(coin.address.value()));
    json.pushKV("shared_secret", coin.shared_secret.value().ToHex());
    return json;
}

namespace {

// A missing field and an explicit null are treated alike. The reference points into `json`, which
// must outlive it.
const UniValue& Field(const UniValue& json, const std::string& name, UniValue::VType type)
{
    const UniValue& value = find_value(json, name);
    if (value.isNull()) throw std::invalid_argument("The coin has no \"" + name + "\"");
    if (value.getType() != type) throw std::invalid_argument("The coin's \"" + name + "\" has the wrong type");
    return value;
}

BigInt<32> Hex32(const UniValue& json, const std::string& name)
{
    const std::string& hex = Field(json, name, UniValue::VSTR).get_str();
    // IsHex accepts other even lengths too, so the size test is what guarantees exactly 32 bytes.
    if (hex.size() != 64 || !IsHex(hex)) {
        throw std::invalid_argument("The coin's \"" + name + "\" is not 64 hex digits");
    }
    return BigInt<32>(ParseHex(hex));
}

int64_t Integer(const UniValue& json, const std::string& name, int64_t max)
{
    int64_t value;
    // Parsing the number's own text refuses fractions, exponents such as 1e3 and values beyond 64
    // bits, instead of rounding them.
    if (!ParseInt64(Field(json, name, UniValue::VNUM).getValStr(), &value) || value < 0 || value > max) {
        throw std::invalid_argument(strprintf("The coin's \"%s\" must be an integer from 0 to %d", name, max));
    }
    return value;
}

}  // namespace

mw::Coin CoinFromJSON(const std::string& text)
{
    UniValue json;
    if (!json.read(text) || !json.isObject()) throw std::invalid_argument("The coin is not a JSON object");

    mw::Coin coin;
    coin.output_id = Hex32(json, "output_id");
    coin.amount = Integer(json, "amount", MAX_MONEY);
    // UNKNOWN_INDEX marks a coin that is not the wallet's: it has no key.
    coin.address_index = static_cast<uint32_t>(Integer(json, "address_index", mw::UNKNOWN_INDEX - 1));
    coin.shared_secret = SecretKey(Hex32(json, "shared_secret"));
    // The address in the JSON is not read back, and the coin must pass through
    // SeedKeychain::Complete before it can be spent.
    return coin;
}

}  // namespace zode_test
