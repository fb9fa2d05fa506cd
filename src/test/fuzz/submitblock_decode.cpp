// Fuzz target: what block submission does with a caller's text before
// validation sees it. The input bytes, as hex, are decoded as a whole block
// (transactions with witnesses and, behind its presence byte, the extension
// block) and as a header, and the block is put through the coinbase check
// and hashed. Malformed input must end in a refusal, never in a crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <core_io.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <util/strencodings.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string hex = HexStr(Span<const uint8_t>(data, size));

    CBlock block;
    if (DecodeHexBlk(block, hex)) {
        const bool starts_with_coinbase = !block.vtx.empty() && block.vtx[0]->IsCoinBase();
        (void)starts_with_coinbase;
        (void)block.GetHash();
        for (const CTransactionRef& tx : block.vtx) {
            (void)tx->GetWitnessHash();
        }
    }

    CBlockHeader header;
    if (DecodeHexBlockHeader(header, hex)) {
        (void)header.GetHash();
    }
    // Text that is not hex at all is refused by both.
    CBlock unused;
    if (size > 0 && DecodeHexBlk(unused, std::string(reinterpret_cast<const char*>(data), size) + "x")) {
        __builtin_trap();
    }
    return 0;
}
