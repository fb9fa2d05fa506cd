// Fuzz target: the compressed amounts of the coin, undo and snapshot
// records. The same input is used three ways:
// - its first 8 bytes (little-endian) as an amount, which must come back
//   from its compressed form and from its stored form, the stored form
//   being the 64-bit VARINT wherever the compressed value fits 64 bits;
// - its first 16 bytes as a 128-bit compressed value, which names either
//   no 64-bit amount or one that compresses back to it;
// - all of it as stored bytes, read as an amount (unsigned and signed) and
//   as a compressed output: what reads must write back the bytes it was
//   read from (an output: a form that reads back to it); anything else must
//   fail with a stream error, never wrap or crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <amount.h>
#include <clientversion.h>
#include <compressor.h>
#include <crypto/common.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

template <typename T>
std::string Write(const T& obj)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << obj;
    return ss.str();
}

// Reads an amount of type I from `bytes`; when it reads, its stored form
// must be exactly the bytes consumed.
template <typename I>
void ReadStoredAmount(const std::vector<uint8_t>& bytes)
{
    CDataStream ss(bytes, SER_DISK, CLIENT_VERSION);
    I amount = 0;
    try {
        ss >> Using<AmountCompression>(amount);
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::string consumed(bytes.begin(), bytes.end() - ss.size());
    if (Write(Using<AmountCompression>(amount)) != consumed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);

    if (size >= 8) {
        const uint64_t amount = ReadLE64(data);
        const CompressedAmount compressed = CompressAmount(amount);
        if (DecompressAmount(compressed) != amount) std::abort();
        const std::string stored = Write(Using<AmountCompression>(amount));
        if (compressed <= std::numeric_limits<uint64_t>::max() &&
            stored != Write(VARINT(static_cast<uint64_t>(compressed)))) {
            std::abort();
        }
        CDataStream ss(stored.data(), stored.data() + stored.size(), SER_DISK, CLIENT_VERSION);
        uint64_t back = 0;
        ss >> Using<AmountCompression>(back);
        if (back != amount || !ss.empty()) std::abort();
    }

    if (size >= 16) {
        const CompressedAmount compressed = (CompressedAmount{ReadLE64(data + 8)} << 64) | ReadLE64(data);
        const std::optional<uint64_t> amount = DecompressAmount(compressed);
        if (amount && CompressAmount(*amount) != compressed) std::abort();
    }

    ReadStoredAmount<uint64_t>(bytes);
    ReadStoredAmount<CAmount>(bytes);

    {
        CDataStream ss(bytes, SER_DISK, CLIENT_VERSION);
        CTxOut out;
        try {
            ss >> Using<TxOutCompression>(out);
        } catch (const std::ios_base::failure&) {
            return 0;
        }
        // An oversized script reads as a lone OP_RETURN, so the first form
        // written may differ from the input; it must read back unchanged.
        const std::string written = Write(Using<TxOutCompression>(out));
        CDataStream again(written.data(), written.data() + written.size(), SER_DISK, CLIENT_VERSION);
        CTxOut back;
        again >> Using<TxOutCompression>(back);
        if (!(back == out) || !again.empty()) std::abort();
    }
    return 0;
}
