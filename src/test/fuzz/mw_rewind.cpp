// Fuzz target: extension-block outputs read from bytes and offered to a
// wallet's keychain. The first input byte picks the source of the output:
// even, the rest of the input is read as an output; odd, a genuine payment
// to one of the wallet's addresses (amount and sender key from the input) is
// written out, patched at input-chosen places, and read back. Reading may
// fail with a stream or curve error; rewinding must never crash, and an
// output it recognises must open to what it claims: the commitment of the
// recovered amount under the recovered blind, and a spend key whose public
// key is the output's receiver key.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <mw/exceptions/QRVException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/wallet/Keychain.h>
#include <test/mw/fake_keystore.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <utility>
#include <vector>

namespace {

// A wallet with fixed secrets whose key store knows the indexes 0, 1 and 2.
struct Wallet {
    Wallet() : keychain(store, SecretKey(std::vector<uint8_t>(32, 0x5a)), SecretKey(std::vector<uint8_t>(32, 0xa5)))
    {
        for (uint32_t index = 0; index < 3; ++index) store.AddIndexed(keychain.GetStealthAddress(index), index);
    }
    mw_test::FakeKeyStore store;
    mw::Keychain keychain;
};

const Wallet& TheWallet()
{
    static const Wallet wallet;
    return wallet;
}

// A payment to the wallet, written out and patched: the input after the
// first byte gives the index (1 byte), the amount (2 bytes), then pairs of
// (position, xor mask) bytes.
std::vector<uint8_t> PatchedPayment(const uint8_t* data, size_t size)
{
    if (size < 3) return {};
    const uint32_t index = data[0] % 4;  // 3 was never handed out
    const uint64_t amount = (uint64_t{data[1]} << 8) | data[2];
    std::vector<uint8_t> sender(32, 0x11);
    sender[0] = data[0];
    sender[1] = data[1];
    const mw::Keychain& keychain = TheWallet().keychain;
    std::vector<uint8_t> bytes =
        Output::Create(nullptr, SecretKey(std::move(sender)), keychain.GetStealthAddress(index), amount).Serialized();
    for (size_t i = 3; i + 1 < size; i += 2) {
        bytes[(size_t{data[i]} * 7) % bytes.size()] ^= data[i + 1];
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::vector<uint8_t> bytes =
        (data[0] & 1) ? PatchedPayment(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);

    Output output;
    try {
        output = Output::Deserialize(bytes);
    } catch (const std::ios_base::failure&) {
        return 0;
    } catch (const QRVException&) {
        return 0;
    }

    mw::Coin coin;
    if (!TheWallet().keychain.RewindOutput(output, coin)) return 0;
    if (!coin.blind || coin.amount < 0 || coin.output_id != output.GetOutputID()) __builtin_trap();
    if (Commitment::Switch(*coin.blind, static_cast<uint64_t>(coin.amount)) != output.GetCommitment()) __builtin_trap();
    if (!coin.spend_key || PublicKey::From(*coin.spend_key) != output.Ko()) __builtin_trap();
    return 0;
}
