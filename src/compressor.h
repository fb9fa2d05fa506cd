// The compact forms of amounts and output scripts used by the coin records
// and the undo records: amounts with their trailing decimal zeros folded
// into one digit, and the standard key-hash, script-hash and public-key
// scripts as a kind byte with 20 or 32 bytes.
//
// Thread safety: pure functions and value wrappers.
#ifndef QRV_COMPRESSOR_H_
#define QRV_COMPRESSOR_H_

#include <amount.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <span.h>

#include <cstdint>
#include <ios>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

/** Writes the special form of a standard script into `out` and returns
 *  true; false for any other script. */
bool CompressScript(const CScript& script, std::vector<unsigned char>& out);
/** Bytes that follow the kind byte of special form `nSize` (0 for none). */
unsigned int GetSpecialScriptSize(unsigned int nSize);
/** Rebuilds the script of special form `nSize` from its payload `in`; false,
 *  with `script` untouched, for an unknown kind, a payload of the wrong size
 *  or a key that does not decompress. */
bool DecompressScript(CScript& script, unsigned int nSize, const std::vector<unsigned char>& in);

/** A compressed amount. Amounts without trailing zeros compress to about
 *  9 times themselves, so those above about 2^64 / 9 need more than 64
 *  bits: the largest, that of 2^64 - 1, is about 1.66 * 10^20 (68 bits). */
using CompressedAmount = unsigned __int128;

/** An amount with its trailing decimal zeros (at most 9) folded into the
 *  last digit of the result; whole coins take one or two VARINT bytes. */
CompressedAmount CompressAmount(uint64_t nAmount);
/** The inverse of CompressAmount: the amount that `x` stands for, or
 *  nothing when that amount lies above 2^64 - 1 (no 64-bit amount
 *  compresses to `x`). */
std::optional<uint64_t> DecompressAmount(CompressedAmount x);

/** The compressed form of a script on a stream.
 *
 *  A script of one of the special templates is written as its kind byte and
 *  payload (21 or 33 bytes); the kind byte, being below 128, is also the
 *  VARINT of the kind. Any other script is written as VARINT(size + 6) and
 *  its bytes. A reader meeting a size above MAX_SCRIPT_SIZE skips the bytes
 *  and keeps a lone OP_RETURN instead: such a script can never be spent, and
 *  holding it would only cost memory.
 */
struct ScriptCompression {
    //! The number of special kinds; raw sizes are stored above them.
    static const unsigned int nSpecialScripts = 6;

    template <typename Stream>
    void Ser(Stream& s, const CScript& script)
    {
        std::vector<unsigned char> compr;
        if (CompressScript(script, compr)) {
            s << Span<const unsigned char>(compr);
            return;
        }
        unsigned int nSize = script.size() + nSpecialScripts;
        s << VARINT(nSize);
        s << Span<const unsigned char>(script.data(), script.size());
    }

    template <typename Stream>
    void Unser(Stream& s, CScript& script)
    {
        unsigned int nSize = 0;
        s >> VARINT(nSize);
        if (nSize < nSpecialScripts) {
            std::vector<unsigned char> vch(GetSpecialScriptSize(nSize), 0x00);
            s >> Span<unsigned char>(vch);
            DecompressScript(script, nSize, vch);
            return;
        }
        nSize -= nSpecialScripts;
        if (nSize > MAX_SCRIPT_SIZE) {
            // Too long to ever be spent: keep an unspendable stand-in.
            script << OP_RETURN;
            s.ignore(nSize);
        } else {
            script.resize(nSize);
            s >> Span<unsigned char>(script.data(), script.size());
        }
    }
};

/** VARINT admits the 128-bit unsigned type of compressed amounts like any
 *  other unsigned type; only its standard traits (in strict C++17) do not
 *  count it as one. Its limits are defined, so the 64-bit reader's bound
 *  check carries over: a VARINT beyond 128 bits is "too large". */
template <>
struct CheckVarIntMode<VarIntMode::DEFAULT, CompressedAmount> {
    constexpr CheckVarIntMode() {}
};
static_assert(std::numeric_limits<CompressedAmount>::max() == ~CompressedAmount{0});

/** An amount on a stream: VARINT(CompressAmount(amount)), the amount taken
 *  as an unsigned 64-bit word (a signed amount by its two's-complement bit
 *  pattern).
 *
 *  A VARINT is the same bytes whatever the width of its type, so every
 *  amount whose compressed form fits 64 bits is written exactly as before;
 *  only the larger ones take the longer VARINT of their 128-bit compressed
 *  form (10 bytes at most), which a reader bounded to 64 bits refuses as
 *  too large. A compressed value that stands for no 64-bit amount fails
 *  with "DecompressAmount(): amount out of range".
 */
struct AmountCompression {
    template <typename Stream, typename I>
    void Ser(Stream& s, I val)
    {
        static_assert(std::is_integral<I>::value && sizeof(I) == sizeof(uint64_t), "a 64-bit amount");
        const CompressedAmount compressed = CompressAmount(static_cast<uint64_t>(val));
        // The same bytes either way; nearly every amount fits 64 bits, where
        // the writer's shifts are cheaper.
        if (compressed <= std::numeric_limits<uint64_t>::max()) {
            s << VARINT(static_cast<uint64_t>(compressed));
        } else {
            s << VARINT(compressed);
        }
    }
    template <typename Stream, typename I>
    void Unser(Stream& s, I& val)
    {
        static_assert(std::is_integral<I>::value && sizeof(I) == sizeof(uint64_t), "a 64-bit amount");
        CompressedAmount compressed = 0;
        s >> VARINT(compressed);
        const std::optional<uint64_t> amount = DecompressAmount(compressed);
        if (!amount) throw std::ios_base::failure("DecompressAmount(): amount out of range");
        val = static_cast<I>(*amount);
    }
};

/** An output on a stream: its compressed amount, then its compressed script. */
struct TxOutCompression {
    FORMATTER_METHODS(CTxOut, obj) { READWRITE(Using<AmountCompression>(obj.nValue), Using<ScriptCompression>(obj.scriptPubKey)); }
};

#endif  // QRV_COMPRESSOR_H_
