// Fuzz target: reads arbitrary bytes as the extension-block coin object that
// the test-transaction program takes back on its command line. Bad input
// must end in std::invalid_argument, never in a crash; a coin that is read
// holds exactly what its text says.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <test/util/zode_txs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const mw::Coin coin = zode_test::CoinFromJSON(text);
        if (!MoneyRange(coin.amount) || coin.address_index == mw::UNKNOWN_INDEX || !coin.shared_secret ||
            coin.spend_key || coin.blind) {
            std::abort();
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
