#include <util/asmap.h>

#include <clientversion.h>
#include <logging.h>
#include <span.h>
#include <streams.h>

#include <cassert>
#include <cstdio>
#include <utility>

namespace {

using BitIter = std::vector<bool>::const_iterator;

constexpr uint32_t INVALID = 0xFFFFFFFF;

enum class Instruction : uint32_t {
    RETURN = 0,
    JUMP = 1,
    MATCH = 2,
    DEFAULT = 3,
};

// Size classes of each field: a class k is chosen by k one-bits and a zero
// (the last class by its one-bits alone), then a mantissa of that many bits.
constexpr uint8_t TYPE_BIT_SIZES[] = {0, 0, 1};
constexpr uint8_t ASN_BIT_SIZES[] = {15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
constexpr uint8_t MATCH_BIT_SIZES[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint8_t JUMP_BIT_SIZES[] = {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                      18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

// Decodes one number and advances `pos`; INVALID when the map ends first.
uint32_t DecodeBits(BitIter& pos, const BitIter& end, uint8_t minval, Span<const uint8_t> bit_sizes)
{
    uint32_t val = minval;
    for (size_t k = 0; k < bit_sizes.size(); ++k) {
        const bool last_class = k + 1 == bit_sizes.size();
        if (!last_class) {
            if (pos == end) return INVALID;
            if (*pos++) {
                val += uint32_t{1} << bit_sizes[k];
                continue;
            }
        }
        for (int b = bit_sizes[k] - 1; b >= 0; --b) {
            if (pos == end) return INVALID;
            if (*pos++) val += uint32_t{1} << b;
        }
        return val;
    }
    return INVALID;  // unreachable: the last class always returns
}

Instruction DecodeType(BitIter& pos, const BitIter& end)
{
    return static_cast<Instruction>(DecodeBits(pos, end, 0, TYPE_BIT_SIZES));
}

uint32_t DecodeASN(BitIter& pos, const BitIter& end)
{
    return DecodeBits(pos, end, 1, ASN_BIT_SIZES);
}

uint32_t DecodeMatch(BitIter& pos, const BitIter& end)
{
    return DecodeBits(pos, end, 2, MATCH_BIT_SIZES);
}

uint32_t DecodeJump(BitIter& pos, const BitIter& end)
{
    return DecodeBits(pos, end, 17, JUMP_BIT_SIZES);
}

// Number of bits up to and including the highest set bit.
int BitLength(uint32_t v)
{
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

uint32_t Interpret(const std::vector<bool>& asmap, const std::vector<bool>& ip)
{
    BitIter pos = asmap.begin();
    const BitIter end = asmap.end();
    uint8_t bits = static_cast<uint8_t>(ip.size());
    uint32_t default_asn = 0;
    while (pos != end) {
        const Instruction opcode = DecodeType(pos, end);
        if (opcode == Instruction::RETURN) {
            const uint32_t asn = DecodeASN(pos, end);
            if (asn == INVALID) break;
            return asn;
        } else if (opcode == Instruction::JUMP) {
            const uint32_t jump = DecodeJump(pos, end);
            if (jump == INVALID || bits == 0) break;
            if (int64_t{jump} >= end - pos) break;
            if (ip[ip.size() - bits]) pos += jump;
            --bits;
        } else if (opcode == Instruction::MATCH) {
            const uint32_t match = DecodeMatch(pos, end);
            if (match == INVALID) break;
            const int matchlen = BitLength(match) - 1;
            if (bits < matchlen) break;
            for (int bit = matchlen - 1; bit >= 0; --bit) {
                if (ip[ip.size() - bits] != static_cast<bool>((match >> bit) & 1)) return default_asn;
                --bits;
            }
        } else if (opcode == Instruction::DEFAULT) {
            default_asn = DecodeASN(pos, end);
            if (default_asn == INVALID) break;
        } else {
            break;
        }
    }
    // Only a map that did not pass SanityCheckASMap for this key length gets
    // here.
    assert(false);
    return 0;
}

bool SanityCheckASMap(const std::vector<bool>& asmap, int bits)
{
    const BitIter begin = asmap.begin();
    const BitIter end = asmap.end();
    BitIter pos = begin;
    // Pending jumps: (target offset, key bits left at the target). Targets
    // nest, so the last one pushed is the nearest.
    std::vector<std::pair<uint32_t, int>> jumps;
    jumps.reserve(bits > 0 ? bits : 0);
    Instruction prevopcode = Instruction::JUMP;
    bool had_incomplete_match = false;
    while (pos != end) {
        const size_t offset = pos - begin;
        if (!jumps.empty() && offset >= jumps.back().first) return false;  // lands inside an instruction
        const Instruction opcode = DecodeType(pos, end);
        if (opcode == Instruction::RETURN) {
            if (prevopcode == Instruction::DEFAULT) return false;  // the DEFAULT would be useless
            if (DecodeASN(pos, end) == INVALID) return false;
            if (jumps.empty()) {
                // The program's end: only zero padding to a byte boundary may follow.
                if (end - pos > 7) return false;
                while (pos != end) {
                    if (*pos++) return false;
                }
                return true;
            }
            // Code between here and the jump's target would be unreachable.
            if (static_cast<size_t>(pos - begin) != jumps.back().first) return false;
            bits = jumps.back().second;
            jumps.pop_back();
            prevopcode = Instruction::JUMP;
        } else if (opcode == Instruction::JUMP) {
            const uint32_t jump = DecodeJump(pos, end);
            if (jump == INVALID) return false;
            if (int64_t{jump} > end - pos) return false;
            if (bits == 0) return false;
            --bits;
            const uint64_t target = static_cast<uint64_t>(pos - begin) + jump;
            if (!jumps.empty() && target >= jumps.back().first) return false;  // jumps must nest
            jumps.emplace_back(static_cast<uint32_t>(target), bits);
            prevopcode = Instruction::JUMP;
        } else if (opcode == Instruction::MATCH) {
            const uint32_t match = DecodeMatch(pos, end);
            if (match == INVALID) return false;
            const int matchlen = BitLength(match) - 1;
            if (prevopcode != Instruction::MATCH) had_incomplete_match = false;
            // Within one run of matches at most one may be shorter than 8 bits.
            if (matchlen < 8 && had_incomplete_match) return false;
            had_incomplete_match = matchlen < 8;
            if (bits < matchlen) return false;
            bits -= matchlen;
            prevopcode = Instruction::MATCH;
        } else if (opcode == Instruction::DEFAULT) {
            if (prevopcode == Instruction::DEFAULT) return false;  // the first would be useless
            if (DecodeASN(pos, end) == INVALID) return false;
            prevopcode = Instruction::DEFAULT;
        } else {
            return false;
        }
    }
    return false;  // no final RETURN
}

std::vector<bool> DecodeAsmap(const fs::path& path)
{
    std::vector<bool> bits;
    FILE* filestr = fsbridge::fopen(path, "rb");
    CAutoFile file(filestr, SER_DISK, CLIENT_VERSION);
    if (file.IsNull()) {
        LogPrintf("Failed to open asmap file from disk\n");
        return bits;
    }
    std::fseek(filestr, 0, SEEK_END);
    const int length = static_cast<int>(std::ftell(filestr));
    LogPrintf("Opened asmap file %s (%d bytes) from disk\n", path, length);
    std::fseek(filestr, 0, SEEK_SET);
    bits.reserve(8 * static_cast<size_t>(length > 0 ? length : 0));
    for (int i = 0; i < length; ++i) {
        uint8_t cur_byte;
        file >> cur_byte;
        for (int bit = 0; bit < 8; ++bit) {
            bits.push_back((cur_byte >> bit) & 1);
        }
    }
    if (!SanityCheckASMap(bits, 128)) {
        LogPrintf("Sanity check of asmap file %s failed\n", path);
        return {};
    }
    return bits;
}
