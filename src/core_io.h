// Text forms of scripts, transactions and blocks: parsing what users type
// or send (RPC arguments, REST paths) into objects, and the JSON and text
// forms that RPC, REST and the graphical views show.
//
// Thread safety: free functions without state apart from two lookup tables
// built once, on first use, under a once-only guard.
#ifndef QRV_CORE_IO_H_
#define QRV_CORE_IO_H_

#include <amount.h>

#include <string>
#include <vector>

class CBlock;
class CTransaction;
class CBlockHeader;
class CScript;
struct CMutableTransaction;
class uint256;
class UniValue;

/** Parses the script text of users: decimal numbers, 0x-prefixed raw bytes,
 *  'quoted' data and opcode names with or without their "OP_" prefix.
 *  Throws std::runtime_error "script parse error" (or the range text for a
 *  number outside -0xFFFFFFFF...0xFFFFFFFF). */
CScript ParseScript(const std::string& s);

/** Decodes a hex transaction, choosing between the extended and the legacy
 *  reading (see DecodeTx). False, with `tx` unchanged, on any failure. */
bool DecodeHexTx(CMutableTransaction& tx, const std::string& hex_tx, bool try_no_witness = false,
                 bool try_witness = true);
/** Reads an 80-byte header; trailing bytes are ignored. */
bool DecodeHexBlockHeader(CBlockHeader&, const std::string& hex_header);
/** Reads one block in network form; trailing bytes are ignored. */
bool DecodeHexBlk(CBlock&, const std::string& strHexBlk);
/** Exactly 64 hex digits, read as a uint256 in reversed byte order. */
bool ParseHashStr(const std::string& strHex, uint256& result);
/** The bytes of a hex string value; throws std::runtime_error otherwise. */
std::vector<unsigned char> ParseHexUV(const UniValue& v, const std::string& strName);
/** A sighash name ("ALL", "NONE|ANYONECANPAY", ...); null gives SIGHASH_ALL. */
int ParseSighashString(const UniValue& sighash);

/** An amount in coins as a JSON number with exactly eight decimals; exact
 *  for any amount and any sum of amounts. */
UniValue ValueFromAmount(const CAmountSum amount);
/** An amount in mottlins as a JSON integer; exact for any sum. */
UniValue ValueFromMottlins(const CAmountSum amount);
/** The script in the parser's notation (ParseScript reads it back). */
std::string FormatScript(const CScript& script);
/** The "asm" text; with fAttemptSighashDecode, pushed signatures show
 *  their hash type by name ("[ALL]"). */
std::string ScriptToAsmStr(const CScript& script, const bool fAttemptSighashDecode = false);
/** "ALL", "NONE|ANYONECANPAY", ...; the empty text for other bytes. */
std::string SighashToStr(unsigned char sighash_type);
/** Appends "asm", "hex", "type" and, when asked and known, "address". */
void ScriptToUniv(const CScript& script, UniValue& out, bool include_address);
/** Appends "asm", optionally "hex", then "reqSigs", "type", "addresses" or
 *  only "type". */
void ScriptPubKeyToUniv(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex);
/** Appends the JSON form of a transaction, extension-block parts included. */
void TxToUniv(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, bool include_hex = true,
              int serialize_flags = 0);
/** The hex of the transaction serialized with PROTOCOL_VERSION | flags. */
std::string EncodeHexTx(const CTransaction& tx, const int serializeFlags = 0);

#endif  // QRV_CORE_IO_H_
