// Fuzz target: the text form of a wallet transaction's extension-block facts
// ("zode_info"), as a wallet file holds it. Bad text must end in a stream
// failure, never in a crash; what reads is exactly one of a received coin and
// a spent output id, carries that id as its hash (a spend beside a receipt:
// the id derived from it), and writes a form that reads back to the same
// text.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <uint256.h>
#include <zode/zode_wallet.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZODE::WalletTxInfo info;
    try {
        info = ZODE::WalletTxInfo::FromHex(text);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    if (info.received_coin.has_value() == info.spent_input.has_value()) __builtin_trap();
    const mw::Hash& id = info.received_coin ? info.received_coin->output_id : *info.spent_input;
    const uint256 hash = info.beside_receipt ? ZODE::WalletTxInfo::SpendIdBesideReceipt(id) : uint256(id.vec());
    if (info.received_coin && info.beside_receipt) __builtin_trap();
    if (info.GetHash() != hash) __builtin_trap();

    const std::string written = info.ToHex();
    const ZODE::WalletTxInfo back = ZODE::WalletTxInfo::FromHex(written);
    if (back.ToHex() != written || back.GetHash() != info.GetHash()) __builtin_trap();
    return 0;
}
