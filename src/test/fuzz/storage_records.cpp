// Fuzz target: reads arbitrary bytes as the records of the node's databases
// and undo files: block index entries, block file records, coins, older
// per-transaction coin records (through the in-place conversion) and block
// undo data with a stored size. Malformed input must be refused (an
// exception of the stream, or false with an error line), never crash; a
// record that parses must write back the bytes it was read from.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <coins.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <streams.h>
#include <test/fuzz/fuzz_util.h>
#include <txdb.h>
#include <undo.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

// Reads a T from the start of `bytes`. When that works, what it writes back
// must read again, completely, into a value that writes the same bytes.
// (The first write may differ from the input: a block index entry records
// the writer's version, not the one it was read with.)
template <typename T>
void ReadAndRewrite(const std::vector<unsigned char>& bytes)
{
    CDataStream ss(bytes, SER_DISK, CLIENT_VERSION);
    T value;
    try {
        ss >> value;
    } catch (const std::exception&) {
        return;
    }
    CDataStream first(SER_DISK, CLIENT_VERSION);
    first << value;
    const std::string written = first.str();
    T again;
    try {
        first >> again;
    } catch (const std::exception&) {
        std::abort();
    }
    if (!first.empty()) std::abort();
    CDataStream second(SER_DISK, CLIENT_VERSION);
    second << again;
    if (second.str() != written) std::abort();
}

// The logger writes nowhere, and keeps nothing back for a log file.
const bool g_logging = [] {
    fuzz::SilenceLog();
    return true;
}();

// Raw bytes, written without a length.
struct Raw {
    const std::vector<unsigned char>& bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> buffer(data, data + size);

    ReadAndRewrite<CDiskBlockIndex>(buffer);
    ReadAndRewrite<CBlockFileInfo>(buffer);
    ReadAndRewrite<FlatFilePos>(buffer);

    {
        CDataStream ss(buffer, SER_DISK, CLIENT_VERSION);
        Coin coin;
        try {
            ss >> coin;
        } catch (const std::exception&) {
        }
    }

    if (size >= 4) {
        // The first four bytes: the stored size of the undo record after them.
        CDataStream ss(buffer, SER_DISK, CLIENT_VERSION);
        uint32_t stored_size = 0;
        ss >> stored_size;
        CBlockUndo undo;
        try {
            UnserializeBlockUndo(undo, ss, stored_size);
        } catch (const std::exception&) {
        }
    }

    {
        // An older per-transaction record, converted in place.
        CCoinsViewDB db("chainstate", 1 << 16, /*fMemory=*/true, /*fWipe=*/false);
        db.GetDB()->Write(std::make_pair('c', uint256::ONE), Raw{buffer});
        if (db.Upgrade()) {
            // Converted: the record is gone and every coin written parses.
            if (db.GetDB()->Exists(std::make_pair('c', uint256::ONE))) std::abort();
            std::unique_ptr<CCoinsViewCursor> cursor = db.Cursor();
            for (; cursor->Valid(); cursor->Next()) {
                Coin coin;
                if (!cursor->GetValue(coin)) std::abort();
            }
        }
    }
    return 0;
}
