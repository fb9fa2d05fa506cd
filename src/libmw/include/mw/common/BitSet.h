// BitSet: a growable bit vector, the storage of leaf sets and prune lists.
//
// Its byte packing puts bit 0 in the most significant bit of the first
// byte; Serialized() is those bytes as a CompactSize-prefixed vector.
// Positions passed to set() must lie below size() (else std::out_of_range).
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_COMMON_BITSET_H_
#define QRV_LIBMW_MW_COMMON_BITSET_H_

#include <mw/common/Traits.h>

#include <boost/dynamic_bitset.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

struct BitSet : public Traits::ISerializable {
    boost::dynamic_bitset<uint64_t> bitset;

    BitSet() = default;
    explicit BitSet(size_t num_bits) : bitset(num_bits) {}
    ~BitSet() override = default;

    // 8 bits per byte, most significant bit of each byte first.
    static BitSet From(const std::vector<uint8_t>& bytes);

    // The inverse packing: ceil(size/8) bytes, unused low bits zero.
    std::vector<uint8_t> bytes() const;

    bool test(size_t i) const { return i < bitset.size() && bitset.test(i); }
    size_t count() const { return bitset.count(); }
    size_t size() const { return bitset.size(); }
    // Number of set bits among positions [0, min(i, size)).
    size_t rank(size_t i) const;

    void set(size_t i, bool value = true);
    void set(size_t i, size_t n, bool value);

    std::vector<uint8_t> Serialized() const override;
};

#endif  // QRV_LIBMW_MW_COMMON_BITSET_H_
