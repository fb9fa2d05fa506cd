/*
 * Turns JSON call parameters into checked C++ values and builds the help text of commands from
 * structured descriptions. The conversion helpers throw JSONRPCError with a code and message for
 * the caller, and the larger ones build on the smaller: AmountFromValue on ParseMottlins,
 * EvalDescriptorStringOrObject on ParseDescriptorRange. On the help side an RPCHelpMan holds
 * argument, result and example descriptions; its ToString gathers their lines in Sections, which
 * aligns the right column only once the lines are in. Descriptions are checked with
 * CHECK_NONFATAL, partly when constructed and partly when rendered, so a malformed one surfaces as
 * an exception. HandleRequest joins both sides: it throws the help text on a help request or a
 * wrong argument count, and otherwise runs the command's function.
 */
#include <rpc/util.h>

#include <key_io.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/translation.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

const std::string UNIX_EPOCH_TIME = "UNIX epoch time";

// Two main-network P2WPKH addresses, made by EncodeDestination of the
// WitnessV0KeyHash of the compressed public keys of the private keys 1 and 2.
const std::string EXAMPLE_ADDRESS[2] = {
    "qrv1qw508d6qejxtdg4y5r3zarvary0c5xw7khl60qy",
    "qrv1qq6hag67dl53wl99vzg42z8eyzfz2xlkvaptfes",
};

// --- Parameter checks and conversions -----------------------------------------

void RPCTypeCheckArgument(const UniValue& value, const UniValueType& typeExpected)
{
    // A null value is compared like any other type here, so it fails unless typeAny is set or null
    // is the expected type; callers that tolerate null test for it first.
    if (!typeExpected.typeAny && value.type() != typeExpected.type) {
        throw JSONRPCError(RPC_TYPE_ERROR,
                           strprintf("Expected type %s, got %s", uvTypeName(typeExpected.type), uvTypeName(value.type())));
    }
}

// Pairs parameters and types by position and stops at the end of the shorter list. Given the types
// number and string and a single parameter, only the number check runs: absent trailing parameters
// and parameters beyond the typed ones raise no error here.
void RPCTypeCheck(const UniValue& params, const std::list<UniValueType>& typesExpected, bool fAllowNull)
{
    size_t i = 0;
    for (const UniValueType& t : typesExpected) {
        if (params.size() <= i) break;
        const UniValue& v = params[i];
        if (!(fAllowNull && v.isNull())) {
            RPCTypeCheckArgument(v, t);
        }
        i++;
    }
}

// Checks the members named in typesExpected. find_value yields null for an absent key, so a
// missing member and an explicit null are treated alike.
void RPCTypeCheckObj(const UniValue& o, const std::map<std::string, UniValueType>& typesExpected, bool fAllowNull,
                     bool fStrict)
{
    for (const auto& t : typesExpected) {
        const UniValue& v = find_value(o, t.first);
        // This comes before the type test, so without fAllowNull a null member is reported as
        // missing even when its expected type is typeAny.
        if (!fAllowNull && v.isNull()) {
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Missing %s", t.first));
        }
        if (!(t.second.typeAny || v.type() == t.second.type || (fAllowNull && v.isNull()))) {
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected type %s for %s, got %s", uvTypeName(t.second.type),
                                                         t.first, uvTypeName(v.type())));
        }
    }
    // The loop above looks only at expected keys; the reverse pass is what catches a misspelt or
    // unsupported member, which would otherwise be ignored silently.
    if (fStrict) {
        for (const std::string& k : o.getKeys()) {
            if (typesExpected.count(k) == 0) {
                throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Unexpected key %s", k));
            }
        }
    }
}

namespace {

// Separates text that is no exact amount from an exact amount outside the permitted range, so that
// AmountFromValue can word the two errors differently.
enum class AmountText { OK, INVALID, OUT_OF_RANGE };

// Reads the text of a JSON number ("-"? int frac? exp?) as an exact count of
// mottlins. Amounts run up to MAX_MONEY, 19 digits of mottlins, beyond the
// 10^18 - 1 units that ParseFixedPoint holds, so the digits are gathered here
// and scaled once the decimal point's place is known. INVALID: not a number,
// or a fraction of a mottlin; OUT_OF_RANGE: negative, or above MAX_MONEY.
AmountText ParseMottlins(const std::string& text, CAmount& amount_out)
{
    size_t pos = 0;
    const size_t end = text.size();
    // Returns the index just past the run of digits that starts at `from`. A result equal to
    // `from` means there was no digit, which the callers below treat as malformed.
    const auto digits_from = [&](size_t from) {
        size_t to = from;
        while (to < end && IsDigit(text[to])) ++to;
        return to;
    };

    const bool negative = pos < end && text[pos] == '-';
    if (negative) ++pos;
    const size_t int_end = digits_from(pos);
    // JSON's rule for the integer part: at least one digit, and no leading zero before another
    // digit. "0.5" passes, while ".5" and "05" are refused. The first test also keeps text[pos]
    // from being read past the end.
    if (int_end == pos || (text[pos] == '0' && int_end - pos > 1)) return AmountText::INVALID;
    std::string digits = text.substr(pos, int_end - pos);
    pos = int_end;
    // The point is dropped and its place kept here instead. "1.5" gives the digits 15 and the
    // scale 8 - 1 = 7, so the amount is 15 * 10^7 = 150000000 mottlins.
    int64_t scale = 8; // the power of ten that turns `digits` into mottlins
    if (pos < end && text[pos] == '.') {
        const size_t frac_end = digits_from(++pos);
        if (frac_end == pos) return AmountText::INVALID;
        digits += text.substr(pos, frac_end - pos);
        scale -= static_cast<int64_t>(frac_end - pos);
        pos = frac_end;
    }
    if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        // The sign is noted before it is skipped; a plus sign is skipped as well and changes
        // nothing.
        const bool exp_negative = pos < end && text[pos] == '-';
        if (pos < end && (text[pos] == '-' || text[pos] == '+')) ++pos;
        const size_t exp_end = digits_from(pos);
        if (exp_end == pos) return AmountText::INVALID;
        // Beyond a few thousand the exponent only decides between zero, a
        // fraction of a mottlin and too much; clamping it keeps that.
        int64_t exponent = 0;
        // Clamping after each digit bounds the intermediate value at 1000009, so an exponent of
        // any length cannot overflow.
        for (; pos < exp_end; ++pos) exponent = std::min<int64_t>(exponent * 10 + (text[pos] - '0'), 100000);
        scale += exp_negative ? -exponent : exponent;
    }
    if (pos != end) return AmountText::INVALID;

    // When every digit is zero, find_first_not_of returns npos; std::min turns that into the full
    // length, so the whole string is erased.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Zero is settled before scale and sign are judged, so "-0", "0e99" and "0.0000000000" are all
    // accepted as 0. It also guarantees a nonzero digit for the loop below, which calls back() and
    // needs one to stop at.
    if (digits.empty()) {
        amount_out = 0;
        return AmountText::OK;
    }
    // Moving trailing zeros into the scale keeps harmless extra decimals from counting as a
    // fraction of a mottlin. "1.500000000" starts as 1500000000 with scale -1 and ends as 15 with
    // scale 7.
    while (digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // The last digit is now nonzero, so a negative scale means a real remainder below one mottlin:
    // "0.000000001" leaves the digit 1 with scale -1. Testing this before the sign makes
    // "-0.000000001" invalid rather than out of range.
    if (scale < 0) return AmountText::INVALID;
    if (negative) return AmountText::OUT_OF_RANGE;
    // MAX_MONEY has 19 digits; the check below keeps the product in range.
    if (static_cast<int64_t>(digits.size()) + scale > 19) return AmountText::OUT_OF_RANGE;
    // At most 19 decimal digits remain, so the product stays below 10^19 and fits in 64 unsigned
    // bits. It may still exceed a signed 64-bit value, which is why the comparison with MAX_MONEY
    // is unsigned and the cast to CAmount follows it.
    uint64_t value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    for (int64_t i = 0; i < scale; ++i) value *= 10;
    if (value > static_cast<uint64_t>(MAX_MONEY)) return AmountText::OUT_OF_RANGE;
    amount_out = static_cast<CAmount>(value);
    return AmountText::OK;
}

} // namespace

// Accepts an amount as a JSON number or as a string and parses both by the same rules, so 1.5 and
// "1.5" give the same result. Negative amounts are refused as out of range.
CAmount AmountFromValue(const UniValue& value)
{
    if (!value.isNum() && !value.isStr()) {
        throw JSONRPCError(RPC_TYPE_ERROR, "Amount is not a number or string");
    }
    CAmount amount = 0;
    // A number keeps the text it was written in, so no binary rounding
    // happens on the way.
    switch (ParseMottlins(value.getValStr(), amount)) {
    case AmountText::OK:
        return amount;
    case AmountText::INVALID:
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    case AmountText::OUT_OF_RANGE:
        break;
    }
    throw JSONRPCError(RPC_TYPE_ERROR, "Amount out of range");
}

// Reads a hash written as exactly 64 hex digits; get_str throws by itself when the value is not a
// string. `strName` serves only to name the parameter in the messages.
uint256 ParseHashV(const UniValue& v, const std::string& strName)
{
    const std::string& strHex = v.get_str();
    if (strHex.length() != 64) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("%s must be of length %d (not %d, for '%s')", strName, 64,
                                                            strHex.length(), strHex));
    }
    // Both checks must precede the conversion, which hands back a plain uint256 and leaves the
    // caller no sign that the text was bad.
    if (!IsHex(strHex)) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, strName + " must be hexadecimal string (not '" + strHex + "')");
    }
    return uint256S(strHex);
}

// An absent key reaches ParseHashV as null, so it fails in get_str there and not with the length
// message.
uint256 ParseHashO(const UniValue& o, const std::string& strKey)
{
    return ParseHashV(find_value(o, strKey), strKey);
}

// A value of another type leaves strHex empty and is then judged as empty text, instead of raising
// a type error as get_str would.
std::vector<unsigned char> ParseHexV(const UniValue& v, const std::string& strName)
{
    std::string strHex;
    if (v.isStr()) strHex = v.get_str();
    if (!IsHex(strHex)) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, strName + " must be hexadecimal string (not '" + strHex + "')");
    }
    return ParseHex(strHex);
}

// An absent key arrives as null and is therefore handled by ParseHexV as empty text.
std::vector<unsigned char> ParseHexO(const UniValue& o, const std::string& strKey)
{
    return ParseHexV(find_value(o, strKey), strKey);
}

// Accepts targets from 1 to max_target, both included. The value is read as a signed int so that
// zero and negative input are refused by the first comparison, before the cast could turn -1 into
// a huge unsigned number.
unsigned int ParseConfirmTarget(const UniValue& value, unsigned int max_target)
{
    const int target = value.get_int();
    if (target < 1 || static_cast<unsigned int>(target) > max_target) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           strprintf("Invalid conf_target, must be between %u and %u", 1, max_target));
    }
    return static_cast<unsigned int>(target);
}

// Returns an inclusive pair of positions. A lone number n means 0 to n, and [a,b] means a to b
// with a not above b; on success both ends lie between 0 and 2^31 - 1.
std::pair<int64_t, int64_t> ParseDescriptorRange(const UniValue& value)
{
    int64_t low, high;
    if (value.isNum()) {
        low = 0;
        high = value.get_int64();
    } else if (value.isArray() && value.size() == 2 && value[0].isNum() && value[1].isNum()) {
        low = value[0].get_int64();
        high = value[1].get_int64();
        if (low > high) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Range specified as [begin,end] must not have begin after end");
        }
        // The later check looks only at the upper end, so [-5,3] has to be stopped here.
        if (low < 0) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Range should be greater or equal than 0");
        }
    } else {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Range must be specified as end or as [begin,end]");
    }
    // Positions are 31-bit; a negative end is out of range as well.
    if ((high >> 31) != 0) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "End of range is too high");
    }
    // Both ends count, so the limit is one million positions: [0,999999] passes and [0,1000000]
    // does not. The addition cannot overflow, as the checks above have bounded `low`.
    if (high >= low + 1000000) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Range is too large");
    }
    return {low, high};
}

// Well-formed hex is not enough: IsFullyValid also verifies that the bytes describe a point on the
// curve. Both failures give the same message, and the returned key needs no further validity
// check.
CPubKey HexToPubKey(const std::string& hex_in)
{
    if (!IsHex(hex_in)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + hex_in);
    }
    const CPubKey vchPubKey(ParseHex(hex_in));
    if (!vchPubKey.IsFullyValid()) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + hex_in);
    }
    return vchPubKey;
}

// An address carries at most a hash of the key, so the key itself has to come from `keystore`. The
// steps fail separately: bad address, an address that stands for no single key, and a key id whose
// public key the store does not hold.
CPubKey AddrToPubKey(const FillableSigningProvider& keystore, const std::string& addr_in)
{
    const CTxDestination dest = DecodeDestination(addr_in);
    if (!IsValidDestination(dest)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address: " + addr_in);
    }
    const CKeyID key = GetKeyForDestination(keystore, dest);
    if (key.IsNull()) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("%s does not refer to a key", addr_in));
    }
    CPubKey vchPubKey;
    if (!keystore.GetPubKey(key, vchPubKey)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("no full public key for address %s", addr_in));
    }
    // Reported as an internal error because the bad key came from the store, not from the caller's
    // address.
    if (!vchPubKey.IsFullyValid()) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Wallet contains an invalid public key");
    }
    return vchPubKey;
}

// Builds the script that needs `required` of `pubkeys` and returns its destination. The argument
// checks run before anything is written. `script_out` is assigned before the size check, so after
// that error it holds the oversized script, while `keystore` is touched only by the last
// statement.
CTxDestination AddAndGetMultisigDestination(const int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                            FillableSigningProvider& keystore, CScript& script_out)
{
    if (type == OutputType::ZODE) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "ZODE address type not supported for multi-sig");
    }
    // Must come before the next check, which casts `required` to an unsigned type: a negative
    // count would turn into a huge one and be reported as a lack of keys.
    if (required < 1) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "a multisignature address must require at least one key to redeem");
    }
    if (pubkeys.size() < static_cast<size_t>(required)) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           strprintf("not enough keys supplied (got %u keys, but need at least %d to redeem)",
                                     pubkeys.size(), required));
    }
    // The script opcodes for small numbers end at OP_16.
    if (pubkeys.size() > 16) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           "Number of keys involved in the multisignature address creation > 16\nReduce the number");
    }

    script_out = GetScriptForMultisig(required, pubkeys);
    // A redeem script is pushed as one stack element when it is spent, so a larger one would lock
    // the coins. Size can fail even within the key limit: 16 compressed keys take 34 bytes each,
    // and with three opcodes the script has 547 bytes.
    if (script_out.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           strprintf("redeemScript exceeds size limit: %d > %d", script_out.size(), MAX_SCRIPT_ELEMENT_SIZE));
    }

    // Witness programs need compressed keys: with an uncompressed one, only
    // the legacy form can be spent.
    for (const CPubKey& pk : pubkeys) {
        // One uncompressed key is enough to change the type for the whole script. `type` is a
        // by-value parameter, so callers learn of the switch only from the kind of destination
        // returned.
        if (!pk.IsCompressed()) {
            type = OutputType::LEGACY;
            break;
        }
    }
    // The store is passed along so that it learns the script behind the returned destination,
    // which by itself holds only a hash.
    return AddAndGetDestinationForScript(keystore, script_out, type);
}

// Takes a descriptor string, or an object with "desc" and an optional "range", and returns what it
// expands to in order of position. `provider` is filled along the way with the keys and scripts
// met in parsing and expansion.
std::vector<DestinationAddr> EvalDescriptorStringOrObject(const UniValue& scanobject, FlatSigningProvider& provider)
{
    std::string desc_str;
    // Used when a ranged descriptor comes without a range: positions 0 to 1000 with both ends
    // included, which is 1001 expansions.
    std::pair<int64_t, int64_t> range = {0, 1000};
    if (scanobject.isStr()) {
        desc_str = scanobject.get_str();
    } else if (scanobject.isObject()) {
        const UniValue& desc_uni = find_value(scanobject, "desc");
        if (desc_uni.isNull()) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Descriptor needs to be provided in scan object");
        }
        desc_str = desc_uni.get_str();
        const UniValue& range_uni = find_value(scanobject, "range");
        if (!range_uni.isNull()) {
            range = ParseDescriptorRange(range_uni);
        }
    } else {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Scan object needs to be either a string or an object");
    }

    std::string error;
    // Parse reports failure with a null pointer and puts the reason in `error`. Private keys
    // written in the descriptor go to `provider`, where the expansion below finds them.
    const std::unique_ptr<Descriptor> desc = Parse(desc_str, provider, error);
    if (!desc) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);
    }
    // A descriptor without a wildcard gives the same result at every position, so it is expanded
    // once, at position 0. The default range would otherwise return 1001 copies; a range supplied
    // by the caller is overridden too.
    if (!desc->IsRange()) {
        range.first = 0;
        range.second = 0;
    }
    std::vector<DestinationAddr> ret;
    // The 64-bit counter can step past 2147483647, the highest permitted end, without overflowing,
    // and the cast to int in the body fits because ParseDescriptorRange keeps positions to 31
    // bits.
    for (int64_t i = range.first; i <= range.second; ++i) {
        std::vector<DestinationAddr> scripts;
        // `provider` is both the source of private keys and the receiver of what the expansion
        // yields. Hardened derivation cannot be done from a public key, hence the wording of the
        // error.
        if (!desc->Expand(static_cast<int>(i), provider, scripts, provider)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                               strprintf("Cannot derive script without private keys: '%s'", desc_str));
        }
        // One position can yield several entries, so they are appended as a group and keep their
        // order.
        std::move(scripts.begin(), scripts.end(), std::back_inserter(ret));
    }
    return ret;
}

namespace {

// Builds the JSON details of an address, with one overload for each kind of destination. The
// variant picks the overload by the type it holds, so a new destination type needs an overload
// here to compile.
class DescribeAddressVisitor : public boost::static_visitor<UniValue>
{
public:
    // An invalid destination gives an empty object, without the flags the other kinds carry.
    UniValue operator()(const CNoDestination& dest) const { return UniValue(UniValue::VOBJ); }

    UniValue operator()(const PKHash& keyID) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", false);
        obj.pushKV("iswitness", false);
        obj.pushKV("iszode", false);
        return obj;
    }

    // The hash hides the script behind it, so a witness program wrapped in a script hash is also
    // described with "iswitness" false.
    UniValue operator()(const ScriptHash& scriptID) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", true);
        obj.pushKV("iswitness", false);
        obj.pushKV("iszode", false);
        return obj;
    }

    UniValue operator()(const WitnessV0KeyHash& id) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", false);
        obj.pushKV("iswitness", true);
        obj.pushKV("witness_version", 0);
        obj.pushKV("witness_program", HexStr(id));
        obj.pushKV("iszode", false);
        return obj;
    }

    UniValue operator()(const WitnessV0ScriptHash& id) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", true);
        obj.pushKV("iswitness", true);
        obj.pushKV("witness_version", 0);
        obj.pushKV("witness_program", HexStr(id));
        obj.pushKV("iszode", false);
        return obj;
    }

    // "isscript" is left out because the meaning of an unknown version's program cannot be told.
    // The program sits in a buffer that may be larger than its content, so only the first `length`
    // bytes are printed.
    UniValue operator()(const WitnessUnknown& id) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("iswitness", true);
        obj.pushKV("witness_version", static_cast<int>(id.version));
        obj.pushKV("witness_program", HexStr(Span<const unsigned char>(id.program, id.length)));
        obj.pushKV("iszode", false);
        return obj;
    }

    UniValue operator()(const StealthAddress& id) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", false);
        obj.pushKV("iswitness", false);
        obj.pushKV("iszode", true);
        return obj;
    }
};

}  // namespace

UniValue DescribeAddress(const CTxDestination& dest)
{
    return boost::apply_visitor(DescribeAddressVisitor(), dest);
}

UniValue GetServicesNames(ServiceFlags services)
{
    UniValue servicesNames(UniValue::VARR);
    for (const std::string& flag : serviceFlagsToStr(services)) {
        servicesNames.push_back(flag);
    }
    return servicesNames;
}

// Maps a transaction error to the code sent to the client. Errors without a case of their own get
// the general RPC_TRANSACTION_ERROR, so a new enumerator compiles without a change here but
// reaches clients under that code.
RPCErrorCode RPCErrorFromTransactionError(TransactionError terr)
{
    switch (terr) {
    case TransactionError::MEMPOOL_REJECTED:
        return RPC_TRANSACTION_REJECTED;
    case TransactionError::ALREADY_IN_CHAIN:
        return RPC_TRANSACTION_ALREADY_IN_CHAIN;
    case TransactionError::P2P_DISABLED:
        return RPC_CLIENT_P2P_DISABLED;
    case TransactionError::INVALID_PSBT:
    case TransactionError::PSBT_MISMATCH:
        return RPC_INVALID_PARAMETER;
    case TransactionError::SIGHASH_MISMATCH:
        return RPC_DESERIALIZATION_ERROR;
    default:
        break;
    }
    return RPC_TRANSACTION_ERROR;
}

// A non-empty `err_string` replaces only the message; the code still derives from `terr`. The
// fallback takes the untranslated text, so replies do not vary with the user's language.
UniValue JSONRPCTransactionError(TransactionError terr, const std::string& err_string)
{
    if (err_string.length() > 0) {
        return JSONRPCError(RPCErrorFromTransactionError(terr), err_string);
    }
    return JSONRPCError(RPCErrorFromTransactionError(terr), TransactionErrorString(terr).original);
}

// --- Example lines ----------------------------------------------------------------

std::string HelpExampleCli(const std::string& methodname, const std::string& args)
{
    return "> quorvalenton-cli " + methodname + " " + args + "\n";
}

// `args` is pasted between the brackets unchanged, so it must already be JSON, with strings quoted
// and items separated by commas. HelpExampleCli instead takes the arguments as typed in a shell.
std::string HelpExampleRpc(const std::string& methodname, const std::string& args)
{
    return "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", "
           "\"method\": \"" +
           methodname + "\", \"params\": [" + args + "]}' -H 'content-type: text/plain;' http://127.0.0.1:8332/\n";
}

// --- Help rendering -----------------------------------------------------------------

// One line of a two-column layout: the left column never holds a line feed;
// the right one may, and its continuation lines are aligned under its start.
struct Section {
    Section(const std::string& left, const std::string& right) : m_left{left}, m_right{right} {}
    // Not const, unlike the right column, because RPCResult::ToSections removes the trailing comma
    // from a line it has already pushed.
    std::string m_left;
    const std::string m_right;
};

// Lines rendered together, their right columns aligned four blanks after the
// longest left column.
struct Sections {
    std::vector<Section> m_sections;
    // Length of the longest left column pushed so far. Lines should be added through PushSection,
    // as appending to m_sections directly would leave this behind and let ToString cut a longer
    // left column short.
    size_t m_max_pad{0};

    void PushSection(const Section& s)
    {
        m_max_pad = std::max(m_max_pad, s.m_left.size());
        m_sections.push_back(s);
    }

    // The lines that unfold the inner structure of an argument.
    void Push(const RPCArg& arg, const size_t current_indent = 5, const OuterType outer_type = OuterType::NONE)
    {
        const std::string indent(current_indent, ' ');
        const std::string indent_next(current_indent + 2, ' ');
        const bool push_name = outer_type == OuterType::OBJ; // inside an object, print the member key
        const std::string key = push_name ? "\"" + arg.GetName() + "\": " : "";
        const std::string separator = outer_type != OuterType::NONE ? "," : "";

        switch (arg.m_type) {
        case RPCArg::Type::STR_HEX:
        case RPCArg::Type::STR:
        case RPCArg::Type::NUM:
        case RPCArg::Type::AMOUNT:
        case RPCArg::Type::RANGE:
        case RPCArg::Type::BOOL: {
            if (outer_type == OuterType::NONE) return; // the numbered line says it all
            std::string left = indent;
            // m_type_str overrides the rendered type: element 0 stands for the value after the
            // key, and element 1 is the type name used by ToDescriptionString.
            if (!arg.m_type_str.empty() && push_name) {
                left += key + arg.m_type_str.at(0);
            } else {
                left += push_name ? arg.ToStringObj(/*oneline=*/false) : arg.ToString(/*oneline=*/false);
            }
            left += ",";
            PushSection({left, arg.ToDescriptionString()});
            break;
        }
        case RPCArg::Type::OBJ:
        case RPCArg::Type::OBJ_USER_KEYS: {
            // At the top level the numbered line above already carries the description, so the
            // bracket line leaves its right column empty.
            const std::string right = outer_type == OuterType::NONE ? "" : arg.ToDescriptionString();
            PushSection({indent + key + "{", right});
            // Each level indents by two more blanks: with the default of 5 the braces stand at
            // column 5 and the members at 7. OuterType::OBJ makes the members print their keys.
            for (const RPCArg& arg_inner : arg.m_inner) {
                Push(arg_inner, current_indent + 2, OuterType::OBJ);
            }
            // The user chooses the keys of such an object, so the dots show that further members
            // may follow those described.
            if (arg.m_type != RPCArg::Type::OBJ) {
                PushSection({indent_next + "...", ""});
            }
            PushSection({indent + "}" + separator, ""});
            break;
        }
        case RPCArg::Type::ARR: {
            const std::string right = outer_type == OuterType::NONE ? "" : arg.ToDescriptionString();
            PushSection({indent + key + "[", right});
            for (const RPCArg& arg_inner : arg.m_inner) {
                Push(arg_inner, current_indent + 2, OuterType::ARR);
            }
            PushSection({indent_next + "...", ""});
            PushSection({indent + "]" + separator, ""});
            break;
        }
        }
    }

    std::string ToString() const
    {
        std::string ret;
        // The common start of the right column. With left columns of 7 and 12 characters it is 16,
        // so the shorter line gets nine blanks and the longer one four.
        const size_t pad = m_max_pad + 4;
        for (const Section& s : m_sections) {
            // The left column would break the alignment of everything after it.
            CHECK_NONFATAL(s.m_left.find('\n') == std::string::npos);
            // Lines without a right text are not padded, which avoids trailing blanks.
            if (s.m_right.empty()) {
                ret += s.m_left;
                ret += "\n";
                continue;
            }

            std::string left = s.m_left;
            left.resize(pad, ' ');
            ret += left;

            // Continuation lines of the right column start under its first
            // line, their own leading blanks removed.
            std::string right;
            size_t begin = 0;
            size_t new_line_pos = s.m_right.find_first_of('\n');
            // Copies one line of the right text per turn. With a pad of 16, "one\n  two" becomes
            // "one", a line feed, 16 blanks and "two".
            while (true) {
                // On the last line new_line_pos is npos; the count is then huge, and substr cuts
                // it to the rest of the text.
                right += s.m_right.substr(begin, new_line_pos - begin);
                if (new_line_pos == std::string::npos) break;
                right += "\n" + std::string(pad, ' ');
                begin = s.m_right.find_first_not_of(' ', new_line_pos + 1);
                if (begin == std::string::npos) break;
                new_line_pos = s.m_right.find_first_of('\n', begin + 1);
            }
            ret += right;
            ret += "\n";
        }
        return ret;
    }
};

// --- Command descriptions -----------------------------------------------------------

RPCArg::RPCArg(std::string name, Type type, Fallback fallback, std::string description,
               std::string oneline_description, std::vector<std::string> type_str, bool hidden)
    : m_names{std::move(name)}, m_type{type}, m_hidden{hidden}, m_fallback{std::move(fallback)},
      m_description{std::move(description)}, m_oneline_description{std::move(oneline_description)},
      m_type_str{std::move(type_str)}
{
    // Arrays and objects must describe their content, which this constructor has no parameter for;
    // they go through the one that takes `inner`.
    CHECK_NONFATAL(type != Type::ARR && type != Type::OBJ);
}

RPCArg::RPCArg(std::string name, Type type, Fallback fallback, std::string description, std::vector<RPCArg> inner,
               std::string oneline_description, std::vector<std::string> type_str)
    : m_names{std::move(name)}, m_type{type}, m_hidden{false}, m_inner{std::move(inner)},
      m_fallback{std::move(fallback)}, m_description{std::move(description)},
      m_oneline_description{std::move(oneline_description)}, m_type_str{std::move(type_str)}
{
    CHECK_NONFATAL(type == Type::ARR || type == Type::OBJ);
}

// An argument whose fallback is a default text is optional, and so is one marked with either
// OMITTED value; only Optional::NO makes it required.
bool RPCArg::IsOptional() const
{
    if (const auto* optional = std::get_if<Optional>(&m_fallback)) {
        return *optional != Optional::NO;
    }
    return true;
}

// For "a|b" this gives "a". Without a bar, find returns npos and substr returns the whole name.
std::string RPCArg::GetFirstName() const
{
    return m_names.substr(0, m_names.find('|'));
}

// For places where one exact name is needed, such as the key of an object member; a name with
// alternatives throws here.
std::string RPCArg::GetName() const
{
    CHECK_NONFATAL(std::string::npos == m_names.find("|"));
    return m_names;
}

// Builds the right column of an argument. A NUM with the default text "6" and the description
// "Depth" gives "(numeric, optional, default=6) Depth".
std::string RPCArg::ToDescriptionString() const
{
    std::string ret = "(";
    if (!m_type_str.empty()) {
        // A non-empty m_type_str needs two elements, since at() throws when the second is absent.
        ret += m_type_str.at(1);
    } else {
        switch (m_type) {
        case Type::STR_HEX:
        case Type::STR:
            ret += "string";
            break;
        case Type::NUM:
            ret += "numeric";
            break;
        case Type::AMOUNT:
            ret += "numeric or string";
            break;
        case Type::RANGE:
            ret += "numeric or array";
            break;
        case Type::BOOL:
            ret += "boolean";
            break;
        case Type::OBJ:
        case Type::OBJ_USER_KEYS:
            ret += "json object";
            break;
        case Type::ARR:
            ret += "json array";
            break;
        }
    }
    if (const auto* default_text = std::get_if<std::string>(&m_fallback)) {
        ret += ", optional, default=" + *default_text;
    } else {
        switch (std::get<Optional>(m_fallback)) {
        case Optional::OMITTED:
            // Nothing: the description says what happens when it is left out.
            break;
        case Optional::OMITTED_NAMED_ARG:
            ret += ", optional";
            break;
        case Optional::NO:
            ret += ", required";
            break;
        }
    }
    ret += ")";
    if (!m_description.empty()) ret += " " + m_description;
    return ret;
}

// Renders the argument as a value, without a key. An object with a string a and a number b gives
// {"a":"str","b":n} on one line, and an array of strings named x gives ["x",...].
std::string RPCArg::ToString(const bool oneline) const
{
    // A hand-written short form wins in the synopsis only. It also bypasses the rendering of inner
    // arguments, which some nestings need; see ToStringObj.
    if (oneline && !m_oneline_description.empty()) return m_oneline_description;

    switch (m_type) {
    case Type::STR_HEX:
    case Type::STR:
        return "\"" + GetFirstName() + "\"";
    case Type::NUM:
    case Type::RANGE:
    case Type::AMOUNT:
    case Type::BOOL:
        return GetFirstName();
    case Type::OBJ:
    case Type::OBJ_USER_KEYS: {
        const std::string res = Join(m_inner, ",", [&](const RPCArg& i) { return i.ToStringObj(oneline); });
        if (m_type == Type::OBJ) return "{" + res + "}";
        return "{" + res + ",...}";
    }
    case Type::ARR: {
        std::string res;
        for (const RPCArg& i : m_inner) {
            res += i.ToString(oneline) + ",";
        }
        return "[" + res + "...]";
    }
    }
    // Throws for a type the switch does not know; the return after it only satisfies the compiler.
    CHECK_NONFATAL(false);
    return "";
}

// Renders the argument as an object member. The name is already used as the key, so the value is a
// placeholder for its type: "a":"str" or "b":n.
std::string RPCArg::ToStringObj(const bool oneline) const
{
    std::string res = "\"" + GetFirstName() + "\":";
    if (!oneline) res += " ";
    switch (m_type) {
    case Type::STR:
        return res + "\"str\"";
    case Type::STR_HEX:
        return res + "\"hex\"";
    case Type::NUM:
        return res + "n";
    case Type::RANGE:
        return res + "n or [n,n]";
    case Type::AMOUNT:
        return res + "amount";
    case Type::BOOL:
        return res + "bool";
    case Type::ARR:
        res += "[";
        for (const RPCArg& i : m_inner) {
            res += i.ToString(oneline) + ",";
        }
        return res + "...]";
    // Reaching this throws, and only when help is rendered, not when the command is defined. An
    // argument with an object directly inside an object therefore needs a one-line description,
    // which makes ToString return before it descends.
    case Type::OBJ:
    case Type::OBJ_USER_KEYS:
        // An object inside an object has no one-line form.
        break;
    }
    CHECK_NONFATAL(false);
    return "";
}

RPCResult::RPCResult(std::string cond, Type type, std::string key_name, bool optional, std::string description,
                     std::vector<RPCResult> inner)
    : m_type{type}, m_key_name{std::move(key_name)}, m_inner{std::move(inner)}, m_optional{optional},
      m_description{std::move(description)}, m_cond{std::move(cond)}
{
    // An empty condition is how RPCResults::ToDescriptionString recognises a result without one,
    // so this constructor insists on a text.
    CHECK_NONFATAL(!m_cond.empty());
    CheckInnerDoc();
}

RPCResult::RPCResult(std::string cond, Type type, std::string key_name, std::string description,
                     std::vector<RPCResult> inner)
    : RPCResult{std::move(cond), type, std::move(key_name), false, std::move(description), std::move(inner)}
{
}

RPCResult::RPCResult(Type type, std::string key_name, bool optional, std::string description,
                     std::vector<RPCResult> inner)
    : m_type{type}, m_key_name{std::move(key_name)}, m_inner{std::move(inner)}, m_optional{optional},
      m_description{std::move(description)}, m_cond{}
{
    CheckInnerDoc();
}

RPCResult::RPCResult(Type type, std::string key_name, std::string description, std::vector<RPCResult> inner)
    : RPCResult{type, std::move(key_name), false, std::move(description), std::move(inner)}
{
}

// Holds in both directions: arrays and objects must describe at least one inner result, and the
// other types must have none. ToSections relies on it when it looks at the last inner element.
void RPCResult::CheckInnerDoc() const
{
    const bool inner_needed{m_type == Type::ARR || m_type == Type::ARR_FIXED || m_type == Type::OBJ ||
                            m_type == Type::OBJ_DYN};
    const std::vector<RPCResult>& inner = m_inner;
    CHECK_NONFATAL(inner_needed != inner.empty());
}

// Appends the lines of this result to `sections`, descending into inner results with two more
// blanks of indent. `outer_type` decides the decoration: a comma inside any container, a key only
// inside an object.
void RPCResult::ToSections(Sections& sections, const OuterType outer_type, const int current_indent) const
{
    const std::string indent(current_indent, ' ');
    const std::string indent_next(current_indent + 2, ' ');
    const std::string maybe_separator = outer_type != OuterType::NONE ? "," : "";
    const std::string maybe_key = outer_type == OuterType::OBJ ? "\"" + m_key_name + "\" : " : "";
    // Builds the right column, for example "(numeric, optional) text", or "(numeric)" alone for a
    // required result without a description.
    const auto Description = [&](const std::string& type) {
        return "(" + type + (m_optional ? ", optional" : "") + ")" + (m_description.empty() ? "" : " " + m_description);
    };

    switch (m_type) {
    case Type::ELISION:
        // The description stands in for the content left out.
        sections.PushSection({indent + "..." + maybe_separator, m_description});
        return;
    case Type::NONE:
        sections.PushSection({indent + "null" + maybe_separator, Description("json null")});
        return;
    case Type::STR:
        sections.PushSection({indent + maybe_key + "\"str\"" + maybe_separator, Description("string")});
        return;
    case Type::STR_AMOUNT:
        sections.PushSection({indent + maybe_key + "n" + maybe_separator, Description("numeric")});
        return;
    case Type::STR_HEX:
        sections.PushSection({indent + maybe_key + "\"hex\"" + maybe_separator, Description("string")});
        return;
    case Type::NUM:
        sections.PushSection({indent + maybe_key + "n" + maybe_separator, Description("numeric")});
        return;
    case Type::NUM_TIME:
        sections.PushSection({indent + maybe_key + "xxx" + maybe_separator, Description("numeric")});
        return;
    case Type::BOOL:
        sections.PushSection({indent + maybe_key + "true|false" + maybe_separator, Description("boolean")});
        return;
    case Type::ARR_FIXED:
    case Type::ARR: {
        sections.PushSection({indent + maybe_key + "[", Description("json array")});
        for (const RPCResult& i : m_inner) {
            i.ToSections(sections, OuterType::ARR, current_indent + 2);
        }
        CHECK_NONFATAL(!m_inner.empty());
        // An open-ended array gets a "..." line, so the comma before it stays. In the other cases
        // the last pushed line belongs to the last inner result and ends in the comma it got from
        // OuterType::ARR, so removing one character removes just that.
        if (m_type == Type::ARR && m_inner.back().m_type != Type::ELISION) {
            sections.PushSection({indent_next + "...", ""});
        } else {
            // No separator after the last element.
            sections.m_sections.back().m_left.pop_back();
        }
        sections.PushSection({indent + "]" + maybe_separator, ""});
        return;
    }
    case Type::OBJ_DYN:
    case Type::OBJ: {
        sections.PushSection({indent + maybe_key + "{", Description("json object")});
        for (const RPCResult& i : m_inner) {
            i.ToSections(sections, OuterType::OBJ, current_indent + 2);
        }
        CHECK_NONFATAL(!m_inner.empty());
        // The same comma rule as for arrays, with OBJ_DYN as the open-ended kind. When the last
        // member is itself a container, the line shortened is its closing bracket.
        if (m_type == Type::OBJ_DYN && m_inner.back().m_type != Type::ELISION) {
            // Members beyond the one described may follow.
            sections.PushSection({indent_next + "...", ""});
        } else {
            // No separator after the last member.
            sections.m_sections.back().m_left.pop_back();
        }
        sections.PushSection({indent + "}" + maybe_separator, ""});
        return;
    }
    }
    CHECK_NONFATAL(false);
}

// Describes the results in order, each under its own heading, which names the condition when there
// is one.
std::string RPCResults::ToDescriptionString() const
{
    std::string result;
    for (const RPCResult& r : m_results) {
        if (r.m_cond.empty()) {
            result += "\nResult:\n";
        } else {
            result += "\nResult (" + r.m_cond + "):\n";
        }
        // A fresh Sections for each result keeps a wide one from pushing out the right column of
        // the others.
        Sections sections;
        r.ToSections(sections);
        result += sections.ToString();
    }
    return result;
}

std::string RPCExamples::ToDescriptionString() const
{
    // Without examples the heading is dropped too.
    return m_examples.empty() ? m_examples : "\nExamples:\n" + m_examples;
}

// For a description without an implementation: it can render help and check argument counts, but
// it gives HandleRequest no function to run.
RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResults results,
                       RPCExamples examples)
    : RPCHelpMan{std::move(name), std::move(description), std::move(args), std::move(results), std::move(examples),
                 nullptr}
{
}

RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResults results,
                       RPCExamples examples, RPCMethodImpl fun)
    : m_name{std::move(name)}, m_fun{std::move(fun)}, m_description{std::move(description)}, m_args{std::move(args)},
      m_results{std::move(results)}, m_examples{std::move(examples)}
{
    // A name, or an alias, given twice would make named calls ambiguous.
    std::set<std::string> named_args;
    // Reads the member m_args, because the parameter `args` has been moved from by now.
    for (const RPCArg& arg : m_args) {
        std::vector<std::string> names;
        boost::split(names, arg.m_names, boost::is_any_of("|"));
        for (const std::string& name : names) {
            // insert reports false in `second` for a name already present, so "a|b" followed by
            // "b" throws while the description is being built.
            CHECK_NONFATAL(named_args.insert(name).second);
        }
    }
}

// Help leaves as an exception carrying the text, and a wrong number of arguments is answered in
// the same way. The function receives this description as well as the request.
UniValue RPCHelpMan::HandleRequest(const JSONRPCRequest& request) const
{
    if (request.fHelp || !IsValidNumArgs(request.params.size())) {
        throw std::runtime_error(ToString());
    }
    return m_fun(*this, request);
}

// The minimum is the position of the last required argument, not the number of required ones. For
// required, optional, required, optional it is 3, so 3 or 4 arguments pass: the optional second
// one still needs a value in its place.
bool RPCHelpMan::IsValidNumArgs(size_t num_args) const
{
    size_t num_required_args = 0;
    for (size_t n = m_args.size(); n > 0; --n) {
        if (!m_args.at(n - 1).IsOptional()) {
            num_required_args = n;
            break;
        }
    }
    return num_required_args <= num_args && num_args <= m_args.size();
}

// Names keep their "a|b" form, the form in which CRPCCommand's argNames lists alternatives and
// with which its constructor requires them to agree.
std::vector<std::string> RPCHelpMan::GetArgNames() const
{
    std::vector<std::string> ret;
    for (const RPCArg& arg : m_args) {
        ret.emplace_back(arg.m_names);
    }
    return ret;
}

// Renders the complete help: synopsis, description, arguments, results, examples. For numbers a to
// d with b and c optional, the synopsis reads "name a ( b c ) d".
std::string RPCHelpMan::ToString() const
{
    std::string ret;

    // The synopsis: each run of optional arguments in "( ... )".
    ret += m_name;
    bool was_optional = false;
    for (const RPCArg& arg : m_args) {
        // Ends the list instead of skipping one entry, so arguments after a hidden one are not
        // shown either. The loop over the numbered arguments stops at the same place, which keeps
        // both lists in step.
        if (arg.m_hidden) break;
        const bool optional = arg.IsOptional();
        ret += " ";
        if (optional) {
            if (!was_optional) ret += "( ";
            was_optional = true;
        } else {
            if (was_optional) ret += ") ";
            was_optional = false;
        }
        ret += arg.ToString(/*oneline=*/true);
    }
    // Closes a run of optional arguments that reaches the end, since the loop closes a run only
    // when a required argument follows.
    if (was_optional) ret += " )";
    ret += "\n";

    ret += m_description;

    // The numbered arguments, objects and arrays unfolded below their line.
    Sections sections;
    for (size_t i = 0; i < m_args.size(); ++i) {
        const RPCArg& arg = m_args.at(i);
        if (arg.m_hidden) break;
        if (i == 0) ret += "\nArguments:\n";
        // The leading :: selects the global number conversion, which the member function ToString
        // would otherwise hide. The lines share one Sections, so the descriptions align across all
        // arguments shown.
        sections.PushSection({::ToString(i + 1) + ". " + arg.GetFirstName(), arg.ToDescriptionString()});
        // Adds nothing for a plain top-level argument; objects and arrays get their structure
        // printed here.
        sections.Push(arg);
    }
    ret += sections.ToString();

    ret += m_results.ToDescriptionString();
    ret += m_examples.ToDescriptionString();
    return ret;
}
