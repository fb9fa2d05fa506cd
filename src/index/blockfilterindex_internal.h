// The database records of the block filter index, for the index itself and
// the fuzz target that reads them from arbitrary bytes. See
// index/blockfilterindex.h for the layout.
//
// Thread safety: value types.
#ifndef QRV_INDEX_BLOCKFILTERINDEX_INTERNAL_H_
#define QRV_INDEX_BLOCKFILTERINDEX_INTERNAL_H_

#include <flatfile.h>
#include <serialize.h>
#include <uint256.h>

#include <cstdint>
#include <ios>

namespace blockfilterindex_internal {

constexpr uint8_t DB_BLOCK_HASH{'s'};
constexpr uint8_t DB_BLOCK_HEIGHT{'t'};
constexpr uint8_t DB_FILTER_POS{'P'};

/** What the database keeps of one block's filter. */
struct DBVal {
    uint256 hash;    //!< the filter's hash
    uint256 header;  //!< the filter header
    FlatFilePos pos; //!< where the filter record starts

    SERIALIZE_METHODS(DBVal, obj) { READWRITE(obj.hash, obj.header, obj.pos); }
};

/** "t" and the height as 4 big-endian bytes, so heights sort in key order. */
struct DBHeightKey {
    int height{0};

    DBHeightKey() = default;
    explicit DBHeightKey(int height_in) : height(height_in) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ser_writedata8(s, DB_BLOCK_HEIGHT);
        ser_writedata32be(s, height);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint8_t prefix{ser_readdata8(s)};
        if (prefix != DB_BLOCK_HEIGHT) {
            throw std::ios_base::failure("Invalid format for block filter index DB height key");
        }
        height = ser_readdata32be(s);
    }
};

/** "s" and the block hash. */
struct DBHashKey {
    uint256 hash;

    DBHashKey() = default;
    explicit DBHashKey(const uint256& hash_in) : hash(hash_in) {}

    SERIALIZE_METHODS(DBHashKey, obj)
    {
        uint8_t prefix{DB_BLOCK_HASH};
        READWRITE(prefix);
        if (prefix != DB_BLOCK_HASH) {
            throw std::ios_base::failure("Invalid format for block filter index DB hash key");
        }
        READWRITE(obj.hash);
    }
};

}  // namespace blockfilterindex_internal

#endif  // QRV_INDEX_BLOCKFILTERINDEX_INTERNAL_H_
