/*
 * Turns text from callers into transactions, blocks, headers, hashes, byte vectors and scripts.
 * The hex readers for transactions, headers and blocks test the digits first, then unpack the
 * bytes through a network-mode stream and turn a stream exception into false, while ParseScript,
 * ParseHexUV and ParseSighashString throw std::runtime_error on bad text. A transaction may go
 * through two trial readings before DecodeTx picks one. The shared state is two constant maps
 * built on first use.
 */
#include <core_io.h>

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// Opcode names with and without their "OP_" prefix. Pushes and small numbers
// are written as numbers instead, and OP_CHECKSIGADD has no name here.
std::map<std::string, opcodetype> BuildOpNames()
{
    std::map<std::string, opcodetype> names;
    for (unsigned int op = 0; op <= MAX_OPCODE; ++op) {
        if (op < OP_NOP && op != OP_RESERVED) continue;
        const std::string name = GetOpName(static_cast<opcodetype>(op));
        if (name == "OP_UNKNOWN") continue;
        names[name] = static_cast<opcodetype>(op);
        // Both spellings are separate keys for one opcode, so OP_DUP is found as "OP_DUP" and as
        // "DUP".
        if (name.compare(0, 3, "OP_") == 0) names[name.substr(3)] = static_cast<opcodetype>(op);
    }
    return names;
}

const std::map<std::string, opcodetype>& OpNames()
{
    static const std::map<std::string, opcodetype> names = BuildOpNames();
    return names;
}

bool IsDecimalWord(const std::string& w)
{
    // The size test rejects the empty word and a lone "-", which all_of would accept because it is
    // true for an empty range.
    const size_t start = (!w.empty() && w[0] == '-') ? 1 : 0;
    if (w.size() <= start) return false;
    return std::all_of(w.begin() + start, w.end(), [](char c) { return IsDigit(c); });
}

std::vector<std::string> SplitWords(const std::string& s)
{
    std::vector<std::string> words;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!cur.empty()) words.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so the next word needs this clear to
            // start empty.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

// A script that cannot be walked, or is too large to run, hints that the
// bytes were read in the wrong form.
bool CheckTxScriptsSanity(const CMutableTransaction& tx)
{
    // A coinbase scriptSig is free-form data that need not parse as opcodes, so for a coinbase
    // just the outputs are checked.
    const bool coinbase = tx.vin.size() == 1 && tx.vin[0].prevout.IsNull();
    if (!coinbase) {
        for (const CTxIn& in : tx.vin) {
            if (!in.scriptSig.HasValidOps() || in.scriptSig.size() > MAX_SCRIPT_SIZE) return false;
        }
    }
    for (const CTxOut& out : tx.vout) {
        if (!out.scriptPubKey.HasValidOps() || out.scriptPubKey.size() > MAX_SCRIPT_SIZE) return false;
    }
    return true;
}

// Reads a whole transaction with the given stream version; false unless
// every byte is consumed.
bool TryDecode(CMutableTransaction& tx, const std::vector<unsigned char>& bytes, int version)
{
    CDataStream ss(bytes, SER_NETWORK, version);
    try {
        ss >> tx;
    } catch (const std::exception&) {
        return false;
    }
    return ss.empty();
}

bool DecodeTx(CMutableTransaction& tx, const std::vector<unsigned char>& tx_data, bool try_no_witness,
              bool try_witness)
{
    // The extended form's marker byte reads in the legacy form as an empty
    // input list, so the same bytes may decode both ways.
    CMutableTransaction tx_extended, tx_legacy;
    // The trials fill scratch objects, and tx is assigned just before a true return, so a failed
    // decode leaves the caller's object alone. The flags keep both outcomes for the fallbacks
    // below.
    bool ok_extended = false, ok_legacy = false;

    if (try_witness) {
        ok_extended = TryDecode(tx_extended, tx_data, PROTOCOL_VERSION);
        // The scripts are judged just when the legacy reading is also allowed; with no alternative
        // to prefer, a complete parse is enough.
        if (ok_extended && (!try_no_witness || CheckTxScriptsSanity(tx_extended))) {
            tx = std::move(tx_extended);
            return true;
        }
    }

    if (try_no_witness) {
        ok_legacy = TryDecode(tx_legacy, tx_data, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE);
        if (ok_legacy && CheckTxScriptsSanity(tx_legacy)) {
            tx = std::move(tx_legacy);
            return true;
        }
    }

    // No reading was both complete and sane, so a complete one is accepted, extended before
    // legacy. With both allowed, an extended parse with an unwalkable script gives way to a sane
    // legacy parse, but wins if the legacy parse fails.
    if (ok_extended) {
        tx = std::move(tx_extended);
        return true;
    }
    if (ok_legacy) {
        tx = std::move(tx_legacy);
        return true;
    }
    return false;
}

}  // namespace

CScript ParseScript(const std::string& s)
{
    CScript result;
    const auto& names = OpNames();

    // Words are cut at blanks before quotes are looked at, so quoted text cannot hold a space. For
    // example, "1 0x51 'ab' DUP" appends OP_1, the raw byte 51, a two-byte push of 61 62, and
    // OP_DUP.
    for (const std::string& w : SplitWords(s)) {
        if (IsDecimalWord(w)) {
            // atoi64 saturates, so an over-long run of digits fails here too.
            const int64_t n = atoi64(w);
            if (n > int64_t{0xffffffff} || n < -1 * int64_t{0xffffffff}) {
                throw std::runtime_error("script parse error: decimal numeric value only allowed in the "
                                         "range -0xFFFFFFFF...0xFFFFFFFF");
            }
            result << n;
        } else if (w.size() > 2 && w.compare(0, 2, "0x") == 0 && IsHex(w.substr(2))) {
            // Raw bytes, appended without a push opcode.
            const std::vector<unsigned char> raw = ParseHex(w.substr(2));
            result.insert(result.end(), raw.begin(), raw.end());
        } else if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
            std::vector<unsigned char> value(w.begin() + 1, w.end() - 1);
            result << value;
        } else if (auto it = names.find(w); it != names.end()) {
            result << it->second;
        } else {
            // Also reached by "0x" alone, by 0x with an odd number of digits or a non-hex digit,
            // and by a lone quote mark.
            throw std::runtime_error("script parse error");
        }
    }
    return result;
}

bool DecodeHexTx(CMutableTransaction& tx, const std::string& hex_tx, bool try_no_witness, bool try_witness)
{
    if (!IsHex(hex_tx)) return false;
    return DecodeTx(tx, ParseHex(hex_tx), try_no_witness, try_witness);
}

bool DecodeHexBlockHeader(CBlockHeader& header, const std::string& hex_header)
{
    if (!IsHex(hex_header)) return false;
    const std::vector<unsigned char> header_data{ParseHex(hex_header)};
    CDataStream ser_header(header_data, SER_NETWORK, PROTOCOL_VERSION);
    // The header is read in place, so after a false return its fields may be partly overwritten.
    // DecodeHexBlk treats its block the same way.
    try {
        ser_header >> header;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool DecodeHexBlk(CBlock& block, const std::string& strHexBlk)
{
    if (!IsHex(strHexBlk)) return false;
    std::vector<unsigned char> blockData(ParseHex(strHexBlk));
    CDataStream ssBlock(blockData, SER_NETWORK, PROTOCOL_VERSION);
    try {
        ssBlock >> block;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ParseHashStr(const std::string& strHex, uint256& result)
{
    if ((strHex.size() != 64) || !IsHex(strHex)) return false;
    result.SetHex(strHex);
    return true;
}

std::vector<unsigned char> ParseHexUV(const UniValue& v, const std::string& strName)
{
    std::string strHex;
    // A value of another type leaves strHex empty, which IsHex rejects, so it ends in the same
    // exception as bad digits.
    if (v.isStr()) strHex = v.getValStr();
    if (!IsHex(strHex)) throw std::runtime_error(strName + " must be hexadecimal string (not '" + strHex + "')");
    return ParseHex(strHex);
}

int ParseSighashString(const UniValue& sighash)
{
    static const std::map<std::string, int> map_sighash_values = {
        {"ALL", int(SIGHASH_ALL)},
        {"ALL|ANYONECANPAY", int(SIGHASH_ALL | SIGHASH_ANYONECANPAY)},
        {"NONE", int(SIGHASH_NONE)},
        {"NONE|ANYONECANPAY", int(SIGHASH_NONE | SIGHASH_ANYONECANPAY)},
        {"SINGLE", int(SIGHASH_SINGLE)},
        {"SINGLE|ANYONECANPAY", int(SIGHASH_SINGLE | SIGHASH_ANYONECANPAY)},
    };
    // Null is tested before get_str, which throws on a value that is not a string. Names must
    // match exactly, so "all" and "ANYONECANPAY|ALL" are refused.
    if (sighash.isNull()) return SIGHASH_ALL;
    const std::string& strHashType = sighash.get_str();
    const auto it = map_sighash_values.find(strHashType);
    if (it != map_sighash_values.end()) return it->second;
    throw std::runtime_error(strHashType + " is not a valid sighash parameter.");
}
