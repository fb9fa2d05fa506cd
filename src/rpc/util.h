// Self-describing RPC commands and the helpers every command set shares.
//
// An RPCHelpMan describes one command: its name, description, arguments
// (RPCArg trees), result forms (RPCResult trees), examples and body. The
// description checks a call (help mode, number of parameters) before the body
// runs, gives the command table the argument names for named calls, and
// renders the help text, deterministically and byte for byte.
//
// The parsing helpers turn JSON parameters into typed values and throw the
// JSONRPCError object with a uniform code and text on bad input; clients see
// those texts. Malformed descriptions are internal faults: they throw
// NonFatalCheckError naming the failed condition.
//
// Thread safety: descriptions are plain values built and used on the calling
// thread; the helpers are stateless. The two constants are only read after
// static initialisation.
#ifndef QRV_RPC_UTIL_H_
#define QRV_RPC_UTIL_H_

#include <amount.h>
#include <outputtype.h>
#include <protocol.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/address.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/error.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <univalue.h>

class FillableSigningProvider;
struct FlatSigningProvider;

// Text used by help texts for times given as seconds since 1970.
extern const std::string UNIX_EPOCH_TIME;

// Two valid main-network P2WPKH addresses for help examples.
extern const std::string EXAMPLE_ADDRESS[2];

// --- Parameter checks and conversions -----------------------------------------

// The expected JSON type of one value: a VType, or any type (default-built).
struct UniValueType {
    UniValueType(UniValue::VType _type) : typeAny(false), type(_type) {}
    UniValueType() : typeAny(true), type(UniValue::VNULL) {}
    bool typeAny;
    UniValue::VType type;
};

// RPC_TYPE_ERROR "Expected type %s, got %s" unless `value` has the type.
void RPCTypeCheckArgument(const UniValue& value, const UniValueType& typeExpected);
// Checks params[i] against typesExpected[i] over the shorter of the two;
// with fAllowNull a null parameter passes.
void RPCTypeCheck(const UniValue& params, const std::list<UniValueType>& typesExpected, bool fAllowNull = false);
// Checks the members of `o` named in `typesExpected`; with fStrict, no
// other member may be present.
void RPCTypeCheckObj(const UniValue& o, const std::map<std::string, UniValueType>& typesExpected,
                     bool fAllowNull = false, bool fStrict = false);

// A coin amount given as a number or a string, with at most 8 decimals, in
// the range 0 to MAX_MONEY.
CAmount AmountFromValue(const UniValue& value);

// A hash given as 64 hex digits; `strName` names the parameter in errors.
uint256 ParseHashV(const UniValue& v, const std::string& strName);
uint256 ParseHashO(const UniValue& o, const std::string& strKey);
// Bytes given as non-empty, even-length hex.
std::vector<unsigned char> ParseHexV(const UniValue& v, const std::string& strName);
std::vector<unsigned char> ParseHexO(const UniValue& o, const std::string& strKey);

// A confirmation target from 1 to `max_target`.
unsigned int ParseConfirmTarget(const UniValue& value, unsigned int max_target);

// A descriptor range given as an end (begin 0) or as [begin, end], both
// inclusive.
std::pair<int64_t, int64_t> ParseDescriptorRange(const UniValue& value);

// Keys and addresses.
CPubKey HexToPubKey(const std::string& hex_in);
CPubKey AddrToPubKey(const FillableSigningProvider& keystore, const std::string& addr_in);
// The multisignature script of `required` of `pubkeys` in *script_out (set
// even when it turns out too large) and its destination of `type` (legacy
// when a key is uncompressed), stored in `keystore`.
CTxDestination AddAndGetMultisigDestination(const int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                            FillableSigningProvider& keystore, CScript& script_out);

// The destinations of a descriptor given as a string or as an object with
// "desc" and an optional "range", expanded over its range (0 to 1000 by
// default; position 0 only for a descriptor without a range).
std::vector<DestinationAddr> EvalDescriptorStringOrObject(const UniValue& scanobject, FlatSigningProvider& provider);

// The properties of a destination: "isscript", "iswitness", the witness
// version and program, "iszode".
UniValue DescribeAddress(const CTxDestination& dest);

// The names of the service bits set in `services`, lowest bit first.
UniValue GetServicesNames(ServiceFlags services);

// The RPC error code of a failed transaction submission, and its error
// object: `err_string` when given, else the error's fixed text.
RPCErrorCode RPCErrorFromTransactionError(TransactionError terr);
UniValue JSONRPCTransactionError(TransactionError terr, const std::string& err_string = "");

// --- Example lines of help texts ------------------------------------------------

// "> quorvalenton-cli <methodname> <args>\n".
std::string HelpExampleCli(const std::string& methodname, const std::string& args);
// A curl command that posts the call with JSON parameters `args`.
std::string HelpExampleRpc(const std::string& methodname, const std::string& args);

// --- Command descriptions ---------------------------------------------------------

// One argument, or one member or element of an argument.
struct RPCArg {
    enum class Type {
        OBJ,           //!< object with the fixed members of m_inner
        ARR,           //!< array whose elements m_inner describes
        STR,
        NUM,
        BOOL,
        OBJ_USER_KEYS, //!< object whose keys the caller chooses
        AMOUNT,        //!< coins, as a number or a string
        STR_HEX,       //!< string of hex digits
        RANGE,         //!< an end, or [begin, end]
    };

    enum class Optional {
        NO,                //!< required
        OMITTED_NAMED_ARG, //!< optional without a default; the help says ", optional"
        OMITTED,           //!< optional without a default; the help says nothing
    };
    // An Optional, or the display text of the default of an optional argument.
    using Fallback = std::variant<Optional, std::string>;

    const std::string m_names; //!< the name, or names joined by "|" (first first)
    const Type m_type;
    const bool m_hidden;       //!< left out of the help, with every later argument
    const std::vector<RPCArg> m_inner;
    const Fallback m_fallback;
    const std::string m_description;
    const std::string m_oneline_description; //!< replaces the synopsis rendering when set
    const std::vector<std::string> m_type_str; //!< none, or {member placeholder, type word}

    RPCArg(std::string name, Type type, Fallback fallback, std::string description,
           std::string oneline_description = "", std::vector<std::string> type_str = {}, bool hidden = false);
    RPCArg(std::string name, Type type, Fallback fallback, std::string description, std::vector<RPCArg> inner,
           std::string oneline_description = "", std::vector<std::string> type_str = {});

    bool IsOptional() const;
    // m_names up to the first "|".
    std::string GetFirstName() const;
    // m_names, which must be a single name.
    std::string GetName() const;

    // The compact form used in the synopsis and inside arrays.
    std::string ToString(bool oneline) const;
    // The form as a member of an object: "name": placeholder.
    std::string ToStringObj(bool oneline) const;
    // "(type, optionality) description".
    std::string ToDescriptionString() const;
};

// What contains the thing being rendered: an array, an object, or nothing
// (a top-level argument or result).
enum class OuterType {
    ARR,
    OBJ,
    NONE,
};

// Lines of a two-column help layout (defined with the rendering).
struct Sections;

// One node of a result description.
struct RPCResult {
    enum class Type {
        OBJ,
        ARR,
        STR,
        NUM,
        BOOL,
        NONE,
        STR_AMOUNT, //!< coins
        STR_HEX,
        OBJ_DYN,    //!< object whose keys vary; m_inner describes its members
        ARR_FIXED,  //!< array of exactly the listed elements
        NUM_TIME,
        ELISION,    //!< content left out of the help ("..."), with a description
    };

    const Type m_type;
    const std::string m_key_name; //!< the key, for a member of an object
    const std::vector<RPCResult> m_inner;
    const bool m_optional;
    const std::string m_description;
    const std::string m_cond; //!< when this form applies; empty when always

    RPCResult(std::string cond, Type type, std::string key_name, bool optional, std::string description,
              std::vector<RPCResult> inner = {});
    RPCResult(std::string cond, Type type, std::string key_name, std::string description,
              std::vector<RPCResult> inner = {});
    RPCResult(Type type, std::string key_name, bool optional, std::string description,
              std::vector<RPCResult> inner = {});
    RPCResult(Type type, std::string key_name, std::string description, std::vector<RPCResult> inner = {});

    // Appends the lines of this result tree to `sections`.
    void ToSections(Sections& sections, OuterType outer_type = OuterType::NONE, int current_indent = 0) const;

private:
    void CheckInnerDoc() const;
};

// The alternative forms of a result, in help order.
struct RPCResults {
    const std::vector<RPCResult> m_results;

    RPCResults(RPCResult result) : m_results{{std::move(result)}} {}
    RPCResults(std::initializer_list<RPCResult> results) : m_results{results} {}

    std::string ToDescriptionString() const;
};

struct RPCExamples {
    const std::string m_examples;
    explicit RPCExamples(std::string examples) : m_examples(std::move(examples)) {}
    std::string ToDescriptionString() const;
};

class RPCHelpMan
{
public:
    using RPCMethodImpl = std::function<UniValue(const RPCHelpMan&, const JSONRPCRequest&)>;

    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResults results,
               RPCExamples examples);
    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResults results,
               RPCExamples examples, RPCMethodImpl fun);

    // Runs the body; throws std::runtime_error carrying ToString() instead
    // in help mode or for a wrong number of positional parameters.
    UniValue HandleRequest(const JSONRPCRequest& request) const;
    // The whole help text.
    std::string ToString() const;
    // Whether `num_args` positional parameters are allowed.
    bool IsValidNumArgs(size_t num_args) const;
    // The names of every top-level argument, hidden ones included, aliases
    // joined by "|" as written.
    std::vector<std::string> GetArgNames() const;

    const std::string m_name;

private:
    const RPCMethodImpl m_fun;
    const std::string m_description;
    const std::vector<RPCArg> m_args;
    const RPCResults m_results;
    const RPCExamples m_examples;
};

#endif  // QRV_RPC_UTIL_H_
