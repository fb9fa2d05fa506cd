// Fuzz target: whole transactions and blocks as peers and files carry them,
// with witnesses and the extension-block data behind its marker. The first
// input byte picks a block or a transaction and the serialization flags
// (witness, extension data). Whatever reads must write a form that reads back
// to the same object (same hashes, same bytes), and the context-free
// transaction check must answer, not crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <mw/exceptions/QRVException.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <ios>
#include <vector>

namespace {

template <typename T>
bool Read(const std::vector<uint8_t>& bytes, int version, T& out)
{
    CDataStream stream(bytes, SER_NETWORK, version);
    try {
        stream >> out;
    } catch (const std::ios_base::failure&) {
        return false;
    } catch (const QRVException&) {
        return false;
    }
    return true;
}

template <typename T>
std::vector<uint8_t> Write(const T& obj, int version)
{
    CDataStream stream(SER_NETWORK, version);
    stream << obj;
    return {stream.begin(), stream.end()};
}

void CheckTx(const CTransaction& tx)
{
    TxValidationState state;
    const bool ok = CheckTransaction(tx, state);
    if (ok != state.IsValid()) __builtin_trap();
    // The check refuses every output sum that the sum itself would refuse.
    if (ok) (void)tx.GetValueOut();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    int version = PROTOCOL_VERSION;
    if (mode & 2) version |= SERIALIZE_TRANSACTION_NO_WITNESS;
    if (mode & 4) version |= SERIALIZE_NO_ZODE;

    if (mode & 1) {
        CBlock block;
        if (!Read(bytes, version, block)) return 0;
        const std::vector<uint8_t> written = Write(block, version);
        CBlock back;
        if (!Read(written, version, back) || Write(back, version) != written ||
            back.GetHash() != block.GetHash() || back.vtx.size() != block.vtx.size()) {
            __builtin_trap();
        }
        for (size_t i = 0; i < block.vtx.size(); ++i) {
            if (back.vtx[i]->GetWitnessHash() != block.vtx[i]->GetWitnessHash()) __builtin_trap();
            CheckTx(*block.vtx[i]);
        }
    } else {
        CMutableTransaction mtx;
        if (!Read(bytes, version, mtx)) return 0;
        const CTransaction tx(mtx);
        const std::vector<uint8_t> written = Write(tx, version);
        CMutableTransaction back;
        if (!Read(written, version, back)) __builtin_trap();
        const CTransaction tx_back(back);
        if (Write(tx_back, version) != written || tx_back.GetHash() != tx.GetHash() ||
            tx_back.GetWitnessHash() != tx.GetWitnessHash()) {
            __builtin_trap();
        }
        CheckTx(tx);
    }
    return 0;
}
