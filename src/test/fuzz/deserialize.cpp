// Fuzz target: reads arbitrary bytes as every kind of serialized value
// through every stream type. Malformed input must end in a
// std::ios_base::failure (or, for bit streams, std::out_of_range), never in
// a crash, and a forged length must not buy storage the input does not back
// beyond one allocation batch.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <arith_uint256.h>
#include <hash.h>
#include <prevector.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <util/golombrice.h>
#include <version.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Stops the run when a read kept more storage than the input can justify.
template <typename V>
void CheckBatchBound(const V& v, size_t input_size)
{
    // Capacity is measured rather than size, because space reserved for a forged length counts
    // even if no element arrived.
    const size_t held = v.capacity() * sizeof(typename V::value_type);
    // An element takes at least one input byte, so 10 bytes justify at most 10 hashes, 320 bytes
    // of storage, plus one batch.
    if (held > input_size * sizeof(typename V::value_type) + MAX_VECTOR_ALLOCATE) std::abort();
}

// One value that brings many field encodings together. The defaults matter, since a read that
// fails midway leaves the later fields untouched.
struct Record {
    int32_t version{0};
    uint64_t amount{0};
    int64_t height{0};
    std::vector<unsigned char> script;
    prevector<28, unsigned char> short_script;
    std::vector<uint256> hashes;
    std::map<std::string, std::vector<std::vector<unsigned char>>> index;
    std::set<uint16_t> ports;
    boost::optional<uint160> key;
    std::pair<uint32_t, bool> flag;
    std::string agent;
    uint64_t services{0};
    uint16_t port{0};
    std::vector<uint16_t> indexes;

    SERIALIZE_METHODS(Record, obj)
    {
        READWRITE(obj.version, VARINT(obj.amount), VARINT_MODE(obj.height, VarIntMode::NONNEGATIVE_SIGNED));
        READWRITE(obj.script, obj.short_script, obj.hashes, obj.index, obj.ports, obj.key, obj.flag);
        // A string length above 256 is refused, while the false switches off the size limit, so
        // services may take any 64-bit value.
        READWRITE(LIMITED_STRING(obj.agent, 256), Using<CompactSizeFormatter<false>>(obj.services));
        // Two bytes, high byte first: 0x20 0x8d reads as 8333.
        READWRITE(Using<CustomUintFormatter<2, true>>(obj.port));
        // Entries are stored as gaps less one: 3, 0, 2 reads as 3, 4, 7.
        READWRITE(Using<VectorFormatter<DifferenceFormatter>>(obj.indexes));
    }
};

// Reads a Record, then carries on from wherever that read stopped, so the second part runs even
// after a failure.
template <typename Stream>
void ReadAll(Stream& s, size_t input_size)
{
    Record r;
    try {
        s >> r;
    } catch (const std::ios_base::failure&) {
    }
    // Reached after a failed read too, which is when a forged length would show.
    CheckBatchBound(r.script, input_size);
    CheckBatchBound(r.hashes, input_size);
    // This counts heap storage only, so it is zero while the script fits the 28 inline bytes.
    if (r.short_script.allocated_memory() > input_size + MAX_VECTOR_ALLOCATE) std::abort();

    try {
        uint64_t n = ReadCompactSize(s, false);
        (void)n;
        arith_uint256 target;
        uint32_t compact;
        s >> compact;
        bool negative, overflow;
        target.SetCompact(compact, &negative, &overflow);
        if (!negative && !overflow) {
            // Encoding then decoding keeps the value's leading bytes.
            arith_uint256 again;
            again.SetCompact(target.GetCompact());
            // Compact forms are compared with each other, not with the input, which may hold bits
            // the target drops: 0x01123456 gives target 0x12, which encodes as 0x01120000.
            if (again.GetCompact() != target.GetCompact()) std::abort();
        }
    } catch (const std::ios_base::failure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> buffer(data, data + size);

    {
        CDataStream ss(buffer, SER_NETWORK, PROTOCOL_VERSION);
        ReadAll(ss, size);
    }
    {
        VectorReader vr(SER_NETWORK, PROTOCOL_VERSION, buffer, 0);
        ReadAll(vr, size);
    }
    {
        CDataStream ss(buffer, SER_DISK, PROTOCOL_VERSION);
        OverrideStream<CDataStream> os(&ss, SER_DISK, PROTOCOL_VERSION | 0x20000000);
        ReadAll(os, size);
    }
    {
        CDataStream ss(buffer, SER_DISK, PROTOCOL_VERSION);
        CHashVerifier<CDataStream> hv(&ss);
        ReadAll(hv, size);
        (void)hv.GetHash();
    }
    // Besides opening the memory file, the block below uses data[0], so it needs at least one
    // byte.
    if (size > 0) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (f) {
            CAutoFile af(f, SER_DISK, PROTOCOL_VERSION);
            ReadAll(af, size);
        }
        // A second handle is needed because the CAutoFile closed the first at the end of its
        // scope.
        FILE* g = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (g) {
            CBufferedFile bf(g, 4096, 1024, SER_DISK, PROTOCOL_VERSION);
            ReadAll(bf, size);
            // Only 1024 bytes of rewind are guaranteed, so after a long read this may stop short
            // of the start.
            bf.SetPos(0);
            try {
                bf.FindByte(static_cast<char>(data[0] ^ 0x5a));
            } catch (const std::ios_base::failure&) {
            }
        }
    }
    {
        VectorReader vr(SER_NETWORK, 0, buffer, 0);
        BitStreamReader<VectorReader> bits(vr);
        try {
            // p runs from 0 to 69, so values above 64 ask for more bits than one read allows and
            // end in std::out_of_range.
            const uint8_t p = size > 0 ? data[0] % 70 : 19;
            for (int i = 0; i < 100; i++) GolombRiceDecode(bits, p);
        } catch (const std::ios_base::failure&) {
        } catch (const std::out_of_range&) {
        }
    }
    return 0;
}
