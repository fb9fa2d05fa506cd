/*
 * Packs a bit set into bytes and back, and offers bounds-checked writes and a prefix count. From
 * and bytes share one mapping, most significant bit first: bit 10 is mask 0x20 of byte 1. The
 * exact bit count is not kept in the bytes, so 10 bits come back as 16, the extra ones zero.
 */
#include <mw/common/BitSet.h>

#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <algorithm>
#include <stdexcept>

BitSet BitSet::From(const std::vector<uint8_t>& bytes)
{
    BitSet result(bytes.size() * 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (size_t k = 0; k < 8; ++k) {
            if (bytes[i] & (0x80 >> k)) result.bitset.set(i * 8 + k);
        }
    }
    return result;
}

std::vector<uint8_t> BitSet::bytes() const
{
    std::vector<uint8_t> result((bitset.size() + 7) / 8, 0);
    for (size_t j = 0; j < bitset.size(); ++j) {
        if (bitset.test(j)) result[j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
    }
    return result;
}

// Counts the set bits before position i, excluding i itself; an i beyond the size counts
// everything.
size_t BitSet::rank(size_t i) const
{
    const size_t end = std::min(i, bitset.size());
    const size_t bits_per_block = boost::dynamic_bitset<uint64_t>::bits_per_block;
    std::vector<uint64_t> blocks(bitset.num_blocks());
    boost::to_block_range(bitset, blocks.begin());
    size_t result = 0;
    for (size_t b = 0; b < end / bits_per_block; ++b) result += static_cast<size_t>(__builtin_popcountll(blocks[b]));
    // Bit j sits at bit (j mod 64) of block j/64 in the block storage.
    const size_t tail = end % bits_per_block;
    // For end 70, block 0 is counted whole and mask 0x3F keeps six bits of block 1. With no tail,
    // blocks[end / bits_per_block] may lie past the last block.
    if (tail != 0) {
        const uint64_t mask = (uint64_t{1} << tail) - 1;
        result += static_cast<size_t>(__builtin_popcountll(blocks[end / bits_per_block] & mask));
    }
    return result;
}

void BitSet::set(size_t i, bool value)
{
    if (i >= bitset.size()) throw std::out_of_range("BitSet::set: position beyond size");
    bitset.set(i, value);
}

void BitSet::set(size_t i, size_t n, bool value)
{
    // Subtracting instead of adding i + n keeps a huge n from wrapping past the check.
    if (i > bitset.size() || n > bitset.size() - i) throw std::out_of_range("BitSet::set: range beyond size");
    if (n > 0) bitset.set(i, n, value);
}

std::vector<uint8_t> BitSet::Serialized() const
{
    std::vector<uint8_t> result;
    CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, result, 0) << bytes();
    return result;
}
