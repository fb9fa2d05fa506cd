/*
 * Renders amounts, scripts and transactions as JSON and text. TxToUniv is the outermost step: it
 * walks inputs, outputs and kernels, handing output scripts to ScriptPubKeyToUniv, amounts to
 * ValueFromAmount and the raw form to EncodeHexTx. Functions that take a UniValue append keys to
 * it, so the caller must pass an object, and the keys appear in the order of the calls. The script
 * and signature printers share one constant table of hash-type names.
 */
#include <core_io.h>

#include <consensus/consensus.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// The reverse of the table in ParseSighashString. A byte must match a whole entry: 0x81 is
// SIGHASH_ALL with the ANYONECANPAY bit and has a name, while 0x80 alone has none.
const std::map<unsigned char, std::string> mapSigHashTypes = {
    {static_cast<unsigned char>(SIGHASH_ALL), std::string("ALL")},
    {static_cast<unsigned char>(SIGHASH_ALL | SIGHASH_ANYONECANPAY), std::string("ALL|ANYONECANPAY")},
    {static_cast<unsigned char>(SIGHASH_NONE), std::string("NONE")},
    {static_cast<unsigned char>(SIGHASH_NONE | SIGHASH_ANYONECANPAY), std::string("NONE|ANYONECANPAY")},
    {static_cast<unsigned char>(SIGHASH_SINGLE), std::string("SINGLE")},
    {static_cast<unsigned char>(SIGHASH_SINGLE | SIGHASH_ANYONECANPAY), std::string("SINGLE|ANYONECANPAY")},
};

}  // namespace

UniValue ValueFromAmount(const CAmountSum amount)
{
    const bool sign = amount < 0;
    if (amount >= std::numeric_limits<CAmount>::min() && amount <= std::numeric_limits<CAmount>::max()) {
        // The magnitude as unsigned, so that the most negative amount prints too.
        const CAmount n = static_cast<CAmount>(amount);
        const uint64_t n_abs = sign ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        // Stored as number text, so no double rounds it. For -150000000 the quotient is 1 and the
        // remainder 50000000, giving -1.50000000; the separate sign keeps the minus when the whole
        // part is 0.
        return UniValue(UniValue::VNUM, strprintf("%s%d.%08d", sign ? "-" : "", n_abs / COIN, n_abs % COIN));
    }
    // A sum beyond 64 bits: its digits, with the point eight from the right.
    std::string digits = FormatMottlins(amount).substr(sign ? 1 : 0);
    // A magnitude outside the 64-bit range has at least 19 digits, so the position cannot
    // underflow: 9223372036854775808 becomes 92233720368.54775808.
    digits.insert(digits.size() - 8, 1, '.');
    return UniValue(UniValue::VNUM, (sign ? "-" : "") + digits);
}

UniValue ValueFromMottlins(const CAmountSum amount)
{
    return UniValue(UniValue::VNUM, FormatMottlins(amount));
}

std::string FormatScript(const CScript& script)
{
    std::string ret;
    CScript::const_iterator it = script.begin();
    opcodetype op;
    while (it != script.end()) {
        CScript::const_iterator it2 = it;
        std::vector<unsigned char> vch;
        if (script.GetOp(it, op, vch)) {
            if (op == OP_0) {
                ret += "0 ";
                continue;
            } else if ((op >= OP_1 && op <= OP_16) || op == OP_1NEGATE) {
                // OP_1NEGATE is 0x4f and OP_1 is 0x51, so this gives -1 for the first and 1 to 16
                // for the others. OP_RESERVED, 0x50, would read as 0; the condition keeps it out
                // and it prints as raw hex.
                ret += strprintf("%i ", op - OP_1NEGATE - 1);
                continue;
            } else if (op >= OP_NOP && op <= OP_NOP10) {
                std::string str(GetOpName(op));
                if (str.substr(0, 3) == std::string("OP_")) {
                    ret += str.substr(3, std::string::npos) + " ";
                    continue;
                }
            }
            if (vch.size() > 0) {
                // The opcode with its length bytes and the data become two words. ParseScript
                // appends both raw, which restores the same push encoding: the bytes 02 ab cd
                // print as 0x02 0xabcd.
                ret += strprintf("0x%x 0x%x ", HexStr(std::vector<uint8_t>(it2, it - vch.size())),
                                 HexStr(std::vector<uint8_t>(it - vch.size(), it)));
            } else {
                ret += strprintf("0x%x ", HexStr(std::vector<uint8_t>(it2, it)));
            }
            continue;
        }
        // GetOp failed, as on a push that runs past the end. The rest, from the start of that
        // element, becomes one raw word and the walk stops, since no further opcode boundary is
        // known.
        ret += strprintf("0x%x ", HexStr(std::vector<uint8_t>(it2, script.end())));
        break;
    }
    // Drops the blank after the last word. An empty script has none, and size() - 1 would wrap
    // around there.
    return ret.substr(0, ret.empty() ? ret.npos : ret.size() - 1);
}

std::string SighashToStr(unsigned char sighash_type)
{
    const auto it = mapSigHashTypes.find(sighash_type);
    if (it == mapSigHashTypes.end()) return "";
    return it->second;
}

std::string ScriptToAsmStr(const CScript& script, const bool fAttemptSighashDecode)
{
    std::string str;
    opcodetype opcode;
    std::vector<unsigned char> vch;
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        if (!str.empty()) str += " ";
        if (!script.GetOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        if (0 <= opcode && opcode <= OP_PUSHDATA4) {
            if (vch.size() <= static_cast<std::vector<unsigned char>::size_type>(4)) {
                // Script arithmetic takes operands of up to four bytes, so such pushes print as
                // signed little-endian numbers: e8 03 gives 1000 and an empty push gives 0.
                // Passing false accepts non-minimal encodings, which would otherwise throw.
                str += strprintf("%d", CScriptNum(vch, false).getint());
            } else {
                // Signatures in unlocking scripts show their hash type by name;
                // output scripts are left alone, as they hold no signatures.
                if (fAttemptSighashDecode && !script.IsUnspendable()) {
                    std::string strSigHashDecode;
                    // The encoding test keeps public keys and other data from losing their last
                    // byte. More than four bytes are present here, so back() has one to read. A
                    // signature ending in 01 prints its other bytes, then [ALL].
                    if (CheckSignatureEncoding(vch, SCRIPT_VERIFY_STRICTENC, nullptr)) {
                        const unsigned char chSigHashType = vch.back();
                        const auto it = mapSigHashTypes.find(chSigHashType);
                        if (it != mapSigHashTypes.end()) {
                            strSigHashDecode = "[" + it->second + "]";
                            vch.pop_back();  // the hash-type byte is shown by name instead
                        }
                    }
                    str += HexStr(vch) + strSigHashDecode;
                } else {
                    str += HexStr(vch);
                }
            }
        } else {
            str += GetOpName(opcode);
        }
    }
    return str;
}

std::string EncodeHexTx(const CTransaction& tx, const int serializeFlags)
{
    // The flags are or-ed into the stream version, where the serializer looks for them;
    // SERIALIZE_TRANSACTION_NO_WITNESS, for instance, gives the hex without witness data.
    CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION | serializeFlags);
    ssTx << tx;
    return HexStr(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(ssTx.data()), ssTx.size()));
}

void ScriptToUniv(const CScript& script, UniValue& out, bool include_address)
{
    out.pushKV("asm", ScriptToAsmStr(script));
    out.pushKV("hex", HexStr(script));

    std::vector<std::vector<unsigned char>> solns;
    const TxoutType type = Solver(script, solns);
    out.pushKV("type", GetTxnOutputType(type));

    CTxDestination address;
    if (include_address && ExtractDestination(script, address) && type != TxoutType::PUBKEY) {
        out.pushKV("address", EncodeDestination(address));
    }
}

void ScriptPubKeyToUniv(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex)
{
    TxoutType type;
    std::vector<CTxDestination> addresses;
    int nRequired;

    out.pushKV("asm", ScriptToAsmStr(scriptPubKey));
    if (fIncludeHex) out.pushKV("hex", HexStr(scriptPubKey));

    // ExtractDestinations has to set type even when it returns false, since the short form prints
    // it. nRequired starts uninitialised and is read after success alone.
    if (!ExtractDestinations(scriptPubKey, type, addresses, nRequired) || type == TxoutType::PUBKEY) {
        out.pushKV("type", GetTxnOutputType(type));
        return;
    }

    out.pushKV("reqSigs", nRequired);
    out.pushKV("type", GetTxnOutputType(type));

    UniValue a(UniValue::VARR);
    for (const CTxDestination& addr : addresses) a.push_back(EncodeDestination(addr));
    out.pushKV("addresses", a);
}

void TxToUniv(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, bool include_hex,
              int serialize_flags)
{
    entry.pushKV("txid", tx.GetHash().GetHex());
    entry.pushKV("hash", tx.GetWitnessHash().GetHex());
    // The version is shown unsigned: a negative one reads as a large number.
    entry.pushKV("version", static_cast<int64_t>(static_cast<uint32_t>(tx.nVersion)));
    entry.pushKV("size", static_cast<int>(::GetSerializeSize(tx, PROTOCOL_VERSION)));
    const int64_t weight = GetTransactionWeight(tx);
    // Rounds up to whole virtual bytes: with a scale factor of 4, a weight of 561 gives (561 + 3)
    // / 4 = 141.
    entry.pushKV("vsize", (weight + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR);
    entry.pushKV("weight", weight);
    entry.pushKV("locktime", static_cast<int64_t>(tx.nLockTime));

    UniValue vin(UniValue::VARR);
    for (const CTxInput& input : tx.GetInputs()) {
        UniValue in(UniValue::VOBJ);
        in.pushKV("iszode", input.IsZODE());
        if (input.IsZODE()) {
            in.pushKV("output_id", HexStr(input.ToZODE().vec()));
        } else {
            const CTxIn& txin = input.GetTxIn();
            // A coinbase input spends no earlier output, so its scriptSig is shown as plain data
            // in place of an outpoint and asm. Witness and sequence are still shown for it.
            if (tx.IsCoinBase()) {
                in.pushKV("coinbase", HexStr(txin.scriptSig));
            } else {
                in.pushKV("txid", txin.prevout.hash.GetHex());
                in.pushKV("vout", static_cast<int64_t>(txin.prevout.n));
                UniValue o(UniValue::VOBJ);
                o.pushKV("asm", ScriptToAsmStr(txin.scriptSig, true));
                o.pushKV("hex", HexStr(txin.scriptSig));
                in.pushKV("scriptSig", o);
            }
            if (!txin.scriptWitness.IsNull()) {
                UniValue txinwitness(UniValue::VARR);
                for (const auto& item : txin.scriptWitness.stack) txinwitness.push_back(HexStr(item));
                in.pushKV("txinwitness", txinwitness);
            }
            in.pushKV("sequence", static_cast<int64_t>(txin.nSequence));
        }
        vin.push_back(in);
    }
    entry.pushKV("vin", vin);

    UniValue vout(UniValue::VARR);
    int64_t n = 0;
    for (const CTxOutput& output : tx.GetOutputs()) {
        UniValue out(UniValue::VOBJ);
        out.pushKV("iszode", output.IsZODE());
        if (output.IsZODE()) {
            out.pushKV("output_id", HexStr(output.ToZODE().vec()));
        } else {
            const CTxOut& txout = output.GetTxOut();
            out.pushKV("value", ValueFromAmount(txout.nValue));
            // Advances on transparent outputs alone, so it can differ from the position in this
            // array: an extension-block output between two transparent ones leaves them numbered 0
            // and 1.
            out.pushKV("n", n++);
            UniValue o(UniValue::VOBJ);
            ScriptPubKeyToUniv(txout.scriptPubKey, o, true);
            out.pushKV("scriptPubKey", o);
        }
        vout.push_back(out);
    }
    entry.pushKV("vout", vout);

    // The extension-block part is optional and m_transaction is dereferenced below, so this test
    // must come first. Without that part the "vkern" key is absent, not empty.
    if (tx.HasZODETx()) {
        UniValue vkern(UniValue::VARR);
        for (const auto& kernel : tx.zode_tx.m_transaction->GetBody().GetKernels()) {
            UniValue k(UniValue::VOBJ);
            k.pushKV("kernel_id", HexStr(kernel.GetKernelID().vec()));
            k.pushKV("fee", ValueFromAmount(kernel.GetFee()));
            k.pushKV("pegin", ValueFromAmount(kernel.GetPegIn()));
            UniValue pegouts(UniValue::VARR);
            for (const auto& pegout : kernel.GetPegOuts()) {
                UniValue p(UniValue::VOBJ);
                p.pushKV("value", ValueFromAmount(pegout.GetAmount()));
                UniValue o(UniValue::VOBJ);
                ScriptPubKeyToUniv(pegout.GetScriptPubKey(), o, true);
                p.pushKV("scriptPubKey", o);
                pegouts.push_back(p);
            }
            k.pushKV("pegout", pegouts);
            vkern.push_back(k);
        }
        entry.pushKV("vkern", vkern);
    }

    if (!hashBlock.IsNull()) entry.pushKV("blockhash", hashBlock.GetHex());

    // serialize_flags affects this hex alone; the size, weight and ids above are computed without
    // it.
    if (include_hex) entry.pushKV("hex", EncodeHexTx(tx, serialize_flags));
}
