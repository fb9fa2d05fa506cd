// Fuzz target: arbitrary bytes as wallet records. The input is split into a
// key and a value; the record is stored in an in-memory wallet database and
// read back through the record layer as every record type. A malformed
// record must read as false (the decoding failure is caught), never crash;
// a record that decodes must write back to bytes that decode the same.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <primitives/block.h>
#include <streams.h>
#include <test/fuzz/bdb_leaks.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::unique_ptr<WalletDatabase>& Db()
{
    static std::unique_ptr<WalletDatabase> db = [] {
        SelectParams(CBaseChainParams::REGTEST);
        return CreateMockWalletDatabase();
    }();
    return db;
}

template <typename T>
void ReadAs(DatabaseBatch& batch, const std::vector<unsigned char>& key)
{
    T value;
    if (!batch.Read(MakeUCharSpan(key), value)) return;
    CDataStream once(SER_DISK, CLIENT_VERSION);
    once << value;
    T again;
    CDataStream copy(once);
    copy >> again;
    CDataStream twice(SER_DISK, CLIENT_VERSION);
    twice << again;
    if (once.str() != twice.str()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t key_size = std::min<size_t>(data[0], size - 1);
    // Keys are written raw (no length prefix) by writing a span.
    const std::vector<unsigned char> key(data + 1, data + 1 + key_size);
    const std::vector<unsigned char> value(data + 1 + key_size, data + size);
    if (key.empty()) return 0;

    auto batch = Db()->MakeBatch(false);
    if (!batch->Write(MakeUCharSpan(key), MakeUCharSpan(value))) return 0;

    ReadAs<CKeyMetadata>(*batch, key);
    ReadAs<CHDChain>(*batch, key);
    ReadAs<CKeyPool>(*batch, key);
    ReadAs<CBlockLocator>(*batch, key);
    ReadAs<mw::Coin>(*batch, key);
    ReadAs<WalletDescriptor>(*batch, key);
    ReadAs<std::pair<CPrivKey, uint256>>(*batch, key);
    ReadAs<std::pair<std::vector<unsigned char>, uint256>>(*batch, key);
    ReadAs<std::vector<unsigned char>>(*batch, key);
    ReadAs<std::string>(*batch, key);
    ReadAs<int64_t>(*batch, key);
    ReadAs<CPubKey>(*batch, key);

    batch->Erase(MakeUCharSpan(key));
    return 0;
}
