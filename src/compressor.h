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

#include <ios>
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

/** An amount with its trailing decimal zeros (at most 9) folded into the
 *  last digit of the result; whole coins take one or two VARINT bytes. */
uint64_t CompressAmount(uint64_t nAmount);
/** The inverse of CompressAmount. */
uint64_t DecompressAmount(uint64_t nAmount);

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

/** An amount on a stream: VARINT(CompressAmount(amount)). */
struct AmountCompression {
    template <typename Stream, typename I>
    void Ser(Stream& s, I val)
    {
        s << VARINT(CompressAmount(val));
    }
    template <typename Stream, typename I>
    void Unser(Stream& s, I& val)
    {
        uint64_t v;
        s >> VARINT(v);
        val = DecompressAmount(v);
    }
};

/** An output on a stream: its compressed amount, then its compressed script. */
struct TxOutCompression {
    FORMATTER_METHODS(CTxOut, obj) { READWRITE(Using<AmountCompression>(obj.nValue), Using<ScriptCompression>(obj.scriptPubKey)); }
};

#endif  // QRV_COMPRESSOR_H_
