// Helpers shared by the signing tests: fixed keys, a network selector that
// restores the main network, and a one-input spending transaction.
#ifndef QRV_TEST_SIGNING_SIGNING_TEST_UTIL_H_
#define QRV_TEST_SIGNING_SIGNING_TEST_UTIL_H_

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <util/strencodings.h>

#include <string>
#include <vector>

namespace signing_test {

/** A valid key whose 32 secret bytes are `first`, `first + 1`, ... */
inline CKey SequentialKey(unsigned char first, bool compressed = true)
{
    std::vector<unsigned char> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i);
    CKey key;
    key.Set(bytes.begin(), bytes.end(), compressed);
    return key;
}

inline std::vector<unsigned char> Bytes(const std::string& hex) { return ParseHex(hex); }

/** Selects a network for the scope, then the main network again. */
class ScopedNetwork
{
public:
    explicit ScopedNetwork(const std::string& chain) { SelectParams(chain); }
    ~ScopedNetwork() { SelectParams(CBaseChainParams::MAIN); }
    ScopedNetwork(const ScopedNetwork&) = delete;
    ScopedNetwork& operator=(const ScopedNetwork&) = delete;
};

/** A transaction with one input spending `prevout` and one output. */
inline CMutableTransaction SpendingTx(const COutPoint& prevout, CAmount value = 1000)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.vin.emplace_back(prevout);
    tx.vout.emplace_back(value, CScript() << OP_TRUE);
    return tx;
}

} // namespace signing_test

#endif  // QRV_TEST_SIGNING_SIGNING_TEST_UTIL_H_
