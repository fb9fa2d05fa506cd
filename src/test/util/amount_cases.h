// Amounts across the whole 64-bit range with their stored forms, shared by
// the tests of every record that stores an amount compressed: the coin
// record, the undo record and the snapshot file.
//
// The compressed amount of an amount without trailing zeros is about nine
// times the amount, so from about 2^64 / 9 on it no longer fits 64 bits. A
// form computed in 64 bits wrapped there and stored another amount; such
// amounts now take the VARINT of the 128-bit value, all others keep the
// bytes they always had.
//
// Every column but the amount was derived with this python3 script (Python
// integers do not wrap; `% 2**64` gives the wrapped 64-bit form):
//
//   def compress(n):
//       if n == 0: return 0
//       e = 0
//       while n % 10 == 0 and e < 9:
//           n //= 10; e += 1
//       if e < 9:
//           d = n % 10; n //= 10
//           return 1 + (n * 9 + d - 1) * 10 + e
//       return 1 + (n - 1) * 10 + 9
//   def varint(n):
//       out = [n & 0x7f]
//       while n > 0x7f:
//           n = (n >> 7) - 1
//           out.append((n & 0x7f) | 0x80)
//       return bytes(reversed(out)).hex()
//   for n in amounts:
//       c = compress(n)
//       print(n, c, varint(c), varint(c % 2**64))
#ifndef QRV_TEST_UTIL_AMOUNT_CASES_H_
#define QRV_TEST_UTIL_AMOUNT_CASES_H_

#include <cstdint>

namespace test {

//! An amount and its stored forms; where `wrapped` equals `stored`, the
//! form computed in 64 bits was right and its bytes stay.
struct AmountCase {
    uint64_t amount;
    const char* compressed;  //!< decimal: it may not fit 64 bits
    const char* stored;      //!< hex of the VARINT of `compressed`
    const char* wrapped;     //!< hex of the VARINT of `compressed` mod 2^64
};

inline constexpr AmountCase AMOUNT_CASES[] = {
    {0u, "0", "00", "00"},
    {1u, "1", "01", "01"},
    {9u, "81", "51", "51"},
    {10u, "2", "02", "02"},
    {1000000000u, "10", "0a", "0a"},
    {10000000000u, "100", "64", "64"},
    // 2^64 / 9 and its neighbours: the last amounts whose form fits, then
    // the first that wrapped (to 5, which reads back as 10000 mottlins).
    {2049638230412172400u, "184467440737095513", "81c6d6848ead899d59", "81c6d6848ead899d59"},
    {2049638230412172401u, "18446744073709551601", "80fefefefefefefefe71", "80fefefefefefefefe71"},
    {2049638230412172402u, "18446744073709551611", "80fefefefefefefefe7b", "80fefefefefefefefe7b"},
    {2049638230412172403u, "18446744073709551621", "80fefefefefefefeff05", "05"},
    {3000000000000000001u, "27000000000000000001", "81f5d8d09da9bbaeff01", "f5d8d09da9bbaeff01"},
    {7500000000000000000u, "75000000000", "8196b1e3db00", "8196b1e3db00"},  // the whole supply
    {7500000000099999999u, "67500000000899999991", "86a7df8a8aecc38ad077", "80a7df8a8aecc38ad077"},
    {7500000000100000000u, "675000000009", "92d1c889bb09", "92d1c889bb09"},  // MAX_MONEY
    {9223372036854775807u, "83010348331692982261", "87fefefefefefefefe75", "fefefefefefefefe75"},
    {18446744073709551615u, "166020696663385964531", "90fefefefefefefefe73", "80fefefefefefefefe73"},
};

}  // namespace test

#endif  // QRV_TEST_UTIL_AMOUNT_CASES_H_
