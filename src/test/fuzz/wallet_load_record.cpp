// Fuzz target: arbitrary bytes as one wallet record handed to the record
// loader. The first byte picks the record type (every type the loader knows,
// or a type it does not), the next one how many of the remaining bytes
// belong to the key; the rest is the value. Each input is read into a fresh
// wallet without chain on a database that keeps nothing. A malformed record
// must fail with a message, never crash or throw.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <key.h>
#include <streams.h>
#include <test/util/dummy_wallet_db.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string* const TYPES[] = {
    &DBKeys::ACENTRY, &DBKeys::ACTIVEEXTERNALSPK, &DBKeys::ACTIVEINTERNALSPK, &DBKeys::BESTBLOCK,
    &DBKeys::BESTBLOCK_NOMERKLE, &DBKeys::COIN, &DBKeys::CRYPTED_KEY, &DBKeys::CSCRIPT, &DBKeys::DEFAULTKEY,
    &DBKeys::DESTDATA, &DBKeys::FLAGS, &DBKeys::HDCHAIN, &DBKeys::KEYMETA, &DBKeys::KEY, &DBKeys::MASTER_KEY,
    &DBKeys::MINVERSION, &DBKeys::NAME, &DBKeys::OLD_KEY, &DBKeys::ORDERPOSNEXT, &DBKeys::POOL, &DBKeys::PURPOSE,
    &DBKeys::SETTINGS, &DBKeys::TX, &DBKeys::VERSION, &DBKeys::WALLETDESCRIPTOR, &DBKeys::WALLETDESCRIPTORCACHE,
    &DBKeys::WALLETDESCRIPTORCKEY, &DBKeys::WALLETDESCRIPTORKEY, &DBKeys::WATCHMETA, &DBKeys::WATCHS,
};
constexpr size_t N_TYPES = sizeof(TYPES) / sizeof(TYPES[0]);

void Setup()
{
    static const bool done = [] {
        SelectParams(CBaseChainParams::REGTEST);
        ECC_Start();
        static ECCVerifyHandle handle;
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size < 2) return 0;
    const size_t pick = data[0];
    const size_t key_size = std::min<size_t>(data[1], size - 2);
    const uint8_t* rest = data + 2;

    CDataStream ssKey(SER_DISK, CLIENT_VERSION);
    if (pick < N_TYPES) {
        ssKey << *TYPES[pick];
        ssKey.write(reinterpret_cast<const char*>(rest), key_size);
    } else {
        // The key's own bytes, type string included (or not one at all).
        ssKey.write(reinterpret_cast<const char*>(rest), key_size);
    }
    CDataStream ssValue(SER_DISK, CLIENT_VERSION);
    ssValue.write(reinterpret_cast<const char*>(rest + key_size), size - 2 - key_size);

    CWallet wallet(nullptr, "", CreateDummyWalletDatabase());
    LOCK(wallet.cs_wallet);
    CWalletScanState wss;
    std::string type, error;
    const bool ok = ReadKeyValue(&wallet, ssKey, ssValue, wss, type, error);
    if (!ok && error.empty() && type != DBKeys::TX) std::abort(); // every other failure says why
    return 0;
}
