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
/** Rebuilds the script of special form `nSize`; false, with `script`
 *  untouched, for an unknown kind or a key that does not decompress. */
bool DecompressScript(CScript& script, unsigned int nSize, const std::vector<unsigned char>& in);

uint64_t CompressAmount(uint64_t nAmount);
uint64_t DecompressAmount(uint64_t nAmount);

/** Compact serializer for scripts.
 *
 *  It detects common cases and encodes them much more efficiently.
 *  3 special cases are defined:
 *  * Pay to pubkey hash (encoded as 21 bytes)
 *  * Pay to script hash (encoded as 21 bytes)
 *  * Pay to pubkey starting with 0x02, 0x03 or 0x04 (encoded as 33 bytes)
 *
 *  Other scripts up to 121 bytes require 1 byte + script length. Above
 *  that, scripts up to 16505 bytes require 2 bytes + script length.
 */
struct ScriptCompression {
    /**
     * make this static for now (there are only 6 special scripts defined)
     * this can potentially be extended together with a new nVersion for
     * transactions, in which case this value becomes dependent on nVersion
     * and nHeight of the enclosing transaction.
     */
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
            // Overly long script, replace with a short invalid one
            script << OP_RETURN;
            s.ignore(nSize);
        } else {
            script.resize(nSize);
            s >> Span<unsigned char>(script.data(), script.size());
        }
    }
};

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

/** wrapper for CTxOut that provides a more compact serialization */
struct TxOutCompression {
    FORMATTER_METHODS(CTxOut, obj) { READWRITE(Using<AmountCompression>(obj.nValue), Using<ScriptCompression>(obj.scriptPubKey)); }
};

#endif  // QRV_COMPRESSOR_H_
