// Funding raw transactions from the wallet (the options every funding
// command shares, and fundrawtransaction), and the general send command.
//
// Only the transparent part of a transaction is ever funded: its outputs
// become the recipients, its inputs stay preselected, and the wallet adds
// transparent inputs and at most one transparent change output. An
// extension-block part the caller's transaction carries passes unchanged.
#include <wallet/rpcwallet.h>

#include <amount.h>
#include <core_io.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <streams.h>
#include <util/fees.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <univalue.h>

namespace {

// The JSON type of every funding option; an explicit null passes for each.
// The rate keys take any type: the amount reader checks them when read.
const std::map<std::string, UniValueType>& FundingOptionTypes()
{
    // Built once on first use and shared by both commands. FundTransaction checks the options
    // object strictly against this map, so an option missing here is refused even when the help
    // text lists it. Keys that only send reads, such as "inputs", "locktime", "psbt" and
    // "add_to_wallet", have to be here too, because send passes its whole options object on.
    static const std::map<std::string, UniValueType> types{
        {"add_inputs", UniValueType(UniValue::VBOOL)},
        {"add_to_wallet", UniValueType(UniValue::VBOOL)},
        {"changeAddress", UniValueType(UniValue::VSTR)},
        {"change_address", UniValueType(UniValue::VSTR)},
        {"changePosition", UniValueType(UniValue::VNUM)},
        {"change_position", UniValueType(UniValue::VNUM)},
        {"change_type", UniValueType(UniValue::VSTR)},
        {"includeWatching", UniValueType(UniValue::VBOOL)},
        {"include_watching", UniValueType(UniValue::VBOOL)},
        {"inputs", UniValueType(UniValue::VARR)},
        {"lockUnspents", UniValueType(UniValue::VBOOL)},
        {"lock_unspents", UniValueType(UniValue::VBOOL)},
        {"locktime", UniValueType(UniValue::VNUM)},
        {"fee_rate", UniValueType()},
        {"feeRate", UniValueType()},
        {"psbt", UniValueType(UniValue::VBOOL)},
        {"subtractFeeFromOutputs", UniValueType(UniValue::VARR)},
        {"subtract_fee_from_outputs", UniValueType(UniValue::VARR)},
        {"replaceable", UniValueType(UniValue::VBOOL)},
        {"conf_target", UniValueType(UniValue::VNUM)},
        {"estimate_mode", UniValueType(UniValue::VSTR)},
    };
    return types;
}

// The value of a key that has a current and an older name: the current
// one whenever it is present, whatever the older one says.
const UniValue& Synonym(const UniValue& options, const std::string& current, const std::string& older)
{
    // Presence decides, not content: {"change_position": null, "changePosition": 1} yields the
    // null. With neither key present the older lookup yields a null value, which the watch-only
    // option in FundTransaction relies on. The result refers into `options`, so it must not
    // outlive that object.
    return options.exists(current) ? options[current] : options[older];
}

bool IsWatchOnlyWallet(const CWallet& wallet)
{
    // A wallet without private keys can hold coins only as watch-only ones. Funding would find
    // nothing there unless such coins counted by default.
    return wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
}

std::string EstimateModeHelp()
{
    // The separator closes one quoted name and opens the next on a new line, while the quotes
    // outside the call complete the first and the last. Two modes a and b thus read "a", a line
    // break, then "b".
    return "The fee estimate mode, must be one of (case insensitive):\n"
           "       \"" +
           FeeModes("\"\n\"") + "\"";
}

} // namespace

// Shared by fundrawtransaction and send. It works in three steps: read the options into
// `coinControl`, check the positions against the outputs, then let the wallet rewrite `tx` in
// place. `coinControl` carries the caller's defaults in, and an option overrides them only when
// given. Each refusal is thrown as an RPC error, so `fee_out` means something only after a normal
// return.
void FundTransaction(CWallet* pwallet, CMutableTransaction& tx, CAmount& fee_out, int& change_position,
                     const UniValue& options, CCoinControl& coinControl, bool override_min_fee)
{
    // Coins of blocks the caller may already have seen must be known.
    pwallet->BlockUntilSyncedToCurrentChain();

    // -1 asks the wallet to choose the place of the change. Both callers pass an uninitialised
    // int, so this has to be set before the range check further down reads it.
    change_position = -1;
    bool lock_unspents = false;
    // An empty array by default, so that the position loop below runs zero times when no output is
    // to bear the fee.
    UniValue subtract_fee_outputs(UniValue::VARR);

    // Null options and the boolean form both skip SetFeeEstimateMode, so the fee settings stay as
    // the caller's coin control has them. send always passes an object and never takes these two
    // branches.
    if (options.isNull()) {
        coinControl.fAllowWatchOnly = IsWatchOnlyWallet(*pwallet);
    } else if (options.isBool()) {
        // The older form: the value says only whether watch-only coins count.
        coinControl.fAllowWatchOnly = options.get_bool();
    } else {
        // Whatever is neither null, boolean nor object, a number or a string for instance, stops
        // here before any key is looked up.
        RPCTypeCheckArgument(options, UniValue::VOBJ);
        // Strict means that an unknown key is an error, so a misspelt option cannot be ignored
        // silently. Nulls pass this check, yet a key holding null still counts as present below:
        // {"changePosition": null} gets through here and then fails in get_int().
        RPCTypeCheckObj(options, FundingOptionTypes(), /* fAllowNull */ true, /* fStrict */ true);

        // Left out, the caller's choice stands: true from fundrawtransaction, and from send true
        // only when the request names no inputs.
        if (options.exists("add_inputs")) coinControl.m_add_inputs = options["add_inputs"].get_bool();

        // Remembered under either name because "change_type" further down has to be refused when
        // an address is given.
        const bool has_change_address = options.exists("changeAddress") || options.exists("change_address");
        if (has_change_address) {
            const CTxDestination dest =
                DecodeDestination(Synonym(options, "change_address", "changeAddress").get_str());
            // Text that is no address is caught here, before destChange is touched. Otherwise the
            // wallet would be told to send change to a destination that has no script.
            if (!IsValidDestination(dest)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Change address must be a valid quorvalenton address");
            }
            coinControl.destChange = dest;
        }

        if (options.exists("changePosition") || options.exists("change_position")) {
            // Only read here. The range check waits until after the options, where the transaction
            // is known to have outputs.
            change_position = Synonym(options, "change_position", "changePosition").get_int();
        }

        if (options.exists("change_type")) {
            // An address already fixes the kind of output the change gets, so a type beside it
            // could only agree or contradict.
            if (has_change_address) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Cannot specify both change address and address type options");
            }
            const std::string& text = options["change_type"].get_str();
            OutputType change_type;
            if (!ParseOutputType(text, change_type)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown change type '%s'", text));
            }
            // Change into the extension block would need an extension-block
            // part, which funding a raw transaction never builds.
            if (change_type == OutputType::ZODE) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                   "ZODE address type not yet supported for raw transactions");
            }
            coinControl.m_change_type = change_type;
        }

        const UniValue& include_watching = Synonym(options, "include_watching", "includeWatching");
        // Absent and explicitly null both fall back to the wallet's default here, unlike the other
        // boolean options, where a null is passed to get_bool().
        coinControl.fAllowWatchOnly =
            include_watching.isNull() ? IsWatchOnlyWallet(*pwallet) : include_watching.get_bool();

        if (options.exists("lockUnspents") || options.exists("lock_unspents")) {
            lock_unspents = Synonym(options, "lock_unspents", "lockUnspents").get_bool();
        }

        // The older rate option, per 1000 virtual bytes. It excludes the three keys that
        // SetFeeEstimateMode takes below, and the tests go by presence, so even a null "fee_rate"
        // beside it is a conflict.
        if (options.exists("feeRate")) {
            if (options.exists("fee_rate")) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot specify both fee_rate (" + CURRENCY_ATOM +
                                                              "/vB) and feeRate (" + CURRENCY_UNIT + "/kvB)");
            }
            if (options.exists("conf_target")) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Cannot specify both conf_target and feeRate. Please provide either a "
                                   "confirmation target in blocks for automatic fee estimation, or an explicit fee "
                                   "rate.");
            }
            if (options.exists("estimate_mode")) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and feeRate");
            }
            // QRV per 1000 virtual bytes, paid exactly.
            coinControl.m_feerate = CFeeRate(AmountFromValue(options["feeRate"]));
            // Has the wallet use the rate as given instead of raising it to its own minimum. It
            // goes together with m_feerate, which must be set whenever this flag is.
            coinControl.fOverrideFeeRate = true;
        }

        if (options.exists("subtractFeeFromOutputs") || options.exists("subtract_fee_from_outputs")) {
            // Copied unchecked; the type map vouches only for an array. Its elements are examined
            // one by one below, once the number of outputs matters.
            subtract_fee_outputs = Synonym(options, "subtract_fee_from_outputs", "subtractFeeFromOutputs").get_array();
        }

        // When the option is absent the field stays unset, which leaves the choice to the wallet's
        // default rather than forcing false.
        if (options.exists("replaceable")) coinControl.m_signal_bip125_rbf = options["replaceable"].get_bool();

        // Absent keys arrive as nulls, meaning not given. After a "feeRate" all three are null,
        // since the checks above refused any of them beside it. `override_min_fee` is where the
        // two commands differ: fundrawtransaction passes true, send false.
        SetFeeEstimateMode(*pwallet, coinControl, options["conf_target"], options["estimate_mode"],
                           options["fee_rate"], override_min_fee);
    }

    // The outputs are the recipients, so without one there is no amount to fund. The check also
    // covers calls with null or boolean options.
    if (tx.vout.empty()) throw JSONRPCError(RPC_INVALID_PARAMETER, "TX must have at least one output");

    // The change may also be appended after the last output.
    if (change_position != -1 && (change_position < 0 || (unsigned int)change_position > tx.vout.size())) {
        // With two outputs, 0, 1 and 2 are accepted, while 3 and -2 end here. An explicit -1
        // passes and means the same as leaving the option out. Negative values are tested first so
        // that the unsigned cast never sees one.
        throw JSONRPCError(RPC_INVALID_PARAMETER, "changePosition out of bounds");
    }

    // Positions of the request's outputs, before any change is added.
    std::set<int> subtract_set;
    for (size_t idx = 0; idx < subtract_fee_outputs.size(); ++idx) {
        // Throws for an element that is not an integer, such as "0" in quotes.
        const int pos = subtract_fee_outputs[idx].get_int();
        // Tested before inserting, because a set would swallow the repeat without a word. With
        // three outputs, [0, 2, 0] stores 0 and 2 and then fails on the last element with
        // "duplicated position: 0".
        if (subtract_set.count(pos)) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, duplicated position: %d", pos));
        }
        if (pos < 0) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, negative position: %d", pos));
        }
        // The bound is one tighter than for the change position: the output that pays must exist
        // already, while change may go after the last one. With three outputs, 2 is the highest
        // position and 3 is refused.
        if (pos >= int(tx.vout.size())) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, position too large: %d", pos));
        }
        subtract_set.insert(pos);
    }

    // The wallet funds from transparent coins only and refuses any result
    // that would not copy back position by position (an extension-block
    // part, fewer transparent outputs): `tx` stays as it was then.
    bilingual_str error;
    // `change_position` goes in as the requested place, or -1, and comes back as the actual one,
    // or -1 when no change was added. The positions in `subtract_set` refer to the outputs as they
    // stand before this call.
    if (!pwallet->FundTransaction(tx, fee_out, change_position, error, lock_unspents, subtract_set, coinControl)) {
        // The untranslated text is used, so the comparison below and the message the client sees
        // do not depend on the language of the node.
        std::string message = error.original;
        // An exact match on the wallet's wording. If that text changes, the hint below disappears
        // without any error, so the two must be changed together.
        if (message == "Insufficient funds") {
            // The extension-block coins do not count here: say so when the
            // wallet holds some, or the refusal reads as a wallet too poor.
            CCoinControl zode_coins;
            // A separate coin control keeps the caller's settings, such as preselected inputs, out
            // of the balance query and leaves `coinControl` untouched.
            zode_coins.fPegOut = true;
            const CAmount zode_balance = pwallet->GetAvailableBalance(&zode_coins);
            if (zode_balance > 0) {
                // The addition continues the wallet's sentence. With 1.5 QRV in the extension
                // block the result starts "Insufficient funds: a transaction is funded only from
                // transparent coins, and the 1.50 QRV this wallet holds". With a zero balance the
                // message stays as it was.
                message += strprintf(": a transaction is funded only from transparent coins, and the %s %s this "
                                     "wallet holds in the extension block do not count (a peg-out moves them to a "
                                     "transparent address)",
                                     FormatMoney(zode_balance), CURRENCY_UNIT);
            }
        }
        throw JSONRPCError(RPC_WALLET_ERROR, message);
    }
}

// The handler decodes the hex, has FundTransaction extend the transaction in place and encodes it
// again; it neither signs nor broadcasts. The argument table describes the options for the help,
// while their types are enforced by FundingOptionTypes, so a new option needs an entry in both.
RPCHelpMan fundrawtransaction()
{
    return RPCHelpMan{
        "fundrawtransaction",
        "\nIf the transaction has no inputs, they will be automatically selected to meet its out value.\n"
        "It will add at most one change output to the outputs.\n"
        "No existing outputs will be modified unless \"subtractFeeFromOutputs\" is specified.\n"
        "Note that inputs which were signed may need to be resigned after completion since in/outputs have been "
        "added.\n"
        "The inputs added will not be signed, use signrawtransactionwithkey or signrawtransactionwithwallet for "
        "that.\n"
        "Note that all existing inputs must have their previous output transaction be in the wallet.\n"
        "Only transparent coins fund the transaction, and the change is a transparent output.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The hex string of the raw transaction"},
            {"options", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED_NAMED_ARG,
             "for backward compatibility: passing in a true instead of an object will result in "
             "{\"includeWatching\":true}",
             {
                 {"add_inputs", RPCArg::Type::BOOL, /* default */ "true",
                  "For a transaction with existing inputs, automatically include more if they are not enough."},
                 {"changeAddress", RPCArg::Type::STR, /* default */ "pool address",
                  "The quorvalenton address to receive the change"},
                 {"changePosition", RPCArg::Type::NUM, /* default */ "random", "The index of the change output"},
                 {"change_type", RPCArg::Type::STR, /* default */ "set by -changetype",
                  "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", "
                  "\"p2sh-segwit\", and \"bech32\"."},
                 {"includeWatching", RPCArg::Type::BOOL,
                  /* default */ "true for watch-only wallets, otherwise false",
                  "Also select inputs which are watch only.\n"
                  "Only solvable inputs can be used. Watch-only destinations are solvable if the public key and/or "
                  "output script was imported,\n"
                  "e.g. with 'importpubkey' or 'importmulti' with the 'pubkeys' or 'desc' field."},
                 {"lockUnspents", RPCArg::Type::BOOL, /* default */ "false", "Lock selected unspent outputs"},
                 {"fee_rate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
                  "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
                 {"feeRate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
                  "Specify a fee rate in " + CURRENCY_UNIT + "/kvB."},
                 {"subtractFeeFromOutputs", RPCArg::Type::ARR, /* default */ "empty array",
                  "The integers.\n"
                  "The fee will be equally deducted from the amount of each specified output.\n"
                  "Those recipients will receive less quorvalentons than you enter in their corresponding amount "
                  "field.\n"
                  "If no outputs are specified here, the sender pays the fee.",
                  {
                      {"vout_index", RPCArg::Type::NUM, RPCArg::Optional::OMITTED,
                       "The zero-based output index, before a change output is added."},
                  }},
                 {"replaceable", RPCArg::Type::BOOL, /* default */ "wallet default",
                  "Marks this transaction as BIP125 replaceable.\n"
                  "Allows this transaction to be replaced by a transaction with higher fees"},
                 {"conf_target", RPCArg::Type::NUM, /* default */ "wallet -txconfirmtarget",
                  "Confirmation target in blocks"},
                 {"estimate_mode", RPCArg::Type::STR, /* default */ "unset", EstimateModeHelp()},
             },
             "options"},
            {"iswitness", RPCArg::Type::BOOL, /* default */ "depends on heuristic tests",
             "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR_HEX, "hex", "The resulting raw transaction (hex-encoded string)"},
                      {RPCResult::Type::STR_AMOUNT, "fee", "Fee in " + CURRENCY_UNIT + " the resulting transaction pays"},
                      {RPCResult::Type::NUM, "changepos", "The position of the added change output, or -1"},
                  }},
        RPCExamples{"\nCreate a transaction with no inputs\n" +
                    HelpExampleCli("createrawtransaction", "\"[]\" \"{\\\"myaddress\\\":0.01}\"") +
                    "\nAdd sufficient unsigned inputs to meet the output value\n" +
                    HelpExampleCli("fundrawtransaction", "\"rawtransactionhex\"") + "\nSign the transaction\n" +
                    HelpExampleCli("signrawtransactionwithwallet", "\"fundedtransactionhex\"") +
                    "\nSend the transaction\n" + HelpExampleCli("sendrawtransaction", "\"signedtransactionhex\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer is held until the handler returns, which keeps the raw pointer
            // given to FundTransaction valid for the whole call.
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            // The second parameter is left untyped because it may be an object or the older
            // boolean; FundTransaction tells them apart.
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValueType(), UniValue::VBOOL});

            // Left out, both decodings are tried. Given true, only the witness form is tried;
            // given false, only the other one. A transaction without inputs can be ambiguous
            // between the two, since its zero input count looks like the witness marker.
            const bool witness_given = !request.params[2].isNull();
            const bool try_witness = witness_given ? request.params[2].get_bool() : true;
            const bool try_no_witness = witness_given ? !request.params[2].get_bool() : true;
            CMutableTransaction tx;
            // The non-witness flag comes before the witness flag in this call. Both are plain
            // booleans, so swapping them would still compile and would reverse the meaning of
            // "iswitness".
            if (!DecodeHexTx(tx, request.params[0].get_str(), try_no_witness, try_witness)) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
            }

            CCoinControl coin_control;
            // A transaction that has inputs already may still need more.
            coin_control.m_add_inputs = true;
            // Neither this nor the position below is initialised. They are read only after
            // FundTransaction has returned normally, and it throws on every failure.
            CAmount fee;
            int change_position;
            // An omitted options parameter arrives as null, which selects the wallet's defaults.
            // The true at the end lets an explicit "fee_rate" go below the wallet's minimum.
            FundTransaction(pwallet.get(), tx, fee, change_position, request.params[1], coin_control,
                            /* override_min_fee */ true);

            UniValue result(UniValue::VOBJ);
            // `tx` now holds the added inputs, still unsigned, and the change output if there is
            // one.
            result.pushKV("hex", EncodeHexTx(CTransaction(tx)));
            result.pushKV("fee", ValueFromAmount(fee));
            result.pushKV("changepos", change_position);
            return result;
        }};
}

// The handler folds the positional fee arguments into the options object, builds the transaction
// and funds it through FundTransaction. It then signs by way of a PSBT and either commits the
// result or returns it. The order matters: funding changes inputs and outputs, which would
// invalidate signatures made earlier.
RPCHelpMan send()
{
    return RPCHelpMan{
        "send",
        "\nEXPERIMENTAL warning: this call may be changed in future releases.\n"
        "\nSend a transaction.\n",
        {
            {"outputs", RPCArg::Type::ARR, RPCArg::Optional::NO,
             "The outputs (key-value pairs), where none of the keys are duplicated.\n"
             "That is, each address can only appear once and there can only be one 'data' object.\n"
             "For convenience, a dictionary, which holds the key-value pairs directly, is also accepted.",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"address", RPCArg::Type::AMOUNT, RPCArg::Optional::NO,
                       "A key-value pair. The key (string) is the quorvalenton address, the value (float or string) "
                       "is the amount in " +
                           CURRENCY_UNIT},
                  }},
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"data", RPCArg::Type::STR_HEX, RPCArg::Optional::NO,
                       "A key-value pair. The key must be \"data\", the value is hex-encoded data"},
                  }},
             }},
            {"conf_target", RPCArg::Type::NUM, /* default */ "wallet -txconfirmtarget",
             "Confirmation target in blocks"},
            {"estimate_mode", RPCArg::Type::STR, /* default */ "unset", EstimateModeHelp()},
            {"fee_rate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
             "\nSpecify a fee rate in " + CURRENCY_ATOM + "/vB."},
            {"options", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED_NAMED_ARG, "",
             {
                 {"add_inputs", RPCArg::Type::BOOL, /* default */ "false",
                  "If inputs are specified, automatically include more if they are not enough."},
                 {"add_to_wallet", RPCArg::Type::BOOL, /* default */ "true",
                  "When false, returns a serialized transaction which will not be added to the wallet or "
                  "broadcast"},
                 {"change_address", RPCArg::Type::STR_HEX, /* default */ "pool address",
                  "The quorvalenton address to receive the change"},
                 {"change_position", RPCArg::Type::NUM, /* default */ "random", "The index of the change output"},
                 {"change_type", RPCArg::Type::STR, /* default */ "set by -changetype",
                  "The output type to use. Only valid if change_address is not specified. Options are \"legacy\", "
                  "\"p2sh-segwit\", and \"bech32\"."},
                 {"conf_target", RPCArg::Type::NUM, /* default */ "wallet -txconfirmtarget",
                  "Confirmation target in blocks"},
                 {"estimate_mode", RPCArg::Type::STR, /* default */ "unset", EstimateModeHelp()},
                 {"fee_rate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
                  "\nSpecify a fee rate in " + CURRENCY_ATOM + "/vB."},
                 {"include_watching", RPCArg::Type::BOOL,
                  /* default */ "true for watch-only wallets, otherwise false",
                  "Also select inputs which are watch only.\n"
                  "Only solvable inputs can be used. Watch-only destinations are solvable if the public key and/or "
                  "output script was imported,\n"
                  "e.g. with 'importpubkey' or 'importmulti' with the 'pubkeys' or 'desc' field."},
                 {"inputs", RPCArg::Type::ARR, /* default */ "empty array",
                  "Specify inputs instead of adding them automatically. A JSON array of JSON objects",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Optional::NO, "The output number"},
                      {"sequence", RPCArg::Type::NUM, RPCArg::Optional::NO, "The sequence number"},
                  }},
                 {"locktime", RPCArg::Type::NUM, /* default */ "0",
                  "Raw locktime. Non-0 value also locktime-activates inputs"},
                 {"lock_unspents", RPCArg::Type::BOOL, /* default */ "false", "Lock selected unspent outputs"},
                 {"psbt", RPCArg::Type::BOOL, /* default */ "automatic",
                  "Always return a PSBT, implies add_to_wallet=false."},
                 {"subtract_fee_from_outputs", RPCArg::Type::ARR, /* default */ "empty array",
                  "Outputs to subtract the fee from, specified as integer indices.\n"
                  "The fee will be equally deducted from the amount of each specified output.\n"
                  "Those recipients will receive less quorvalentons than you enter in their corresponding amount "
                  "field.\n"
                  "If no outputs are specified here, the sender pays the fee.",
                  {
                      {"vout_index", RPCArg::Type::NUM, RPCArg::Optional::OMITTED,
                       "The zero-based output index, before a change output is added."},
                  }},
                 {"replaceable", RPCArg::Type::BOOL, /* default */ "wallet default",
                  "Marks this transaction as BIP125 replaceable.\n"
                  "Allows this transaction to be replaced by a transaction with higher fees"},
             },
             "options"},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR, "psbt", /* optional */ true,
                       "If more signatures are needed, or if add_to_wallet is false, the base64-encoded (partially) "
                       "signed transaction"},
                      {RPCResult::Type::STR_HEX, "txid", /* optional */ true,
                       "The transaction id for the send. Only 1 transaction is created regardless of the number of "
                       "addresses."},
                      {RPCResult::Type::STR_HEX, "hex", /* optional */ true,
                       "If add_to_wallet is false, the hex-encoded raw transaction with signature(s)"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                  }},
        RPCExamples{
            "\nSend 0.1 QRV with a confirmation target of 6 blocks in economical fee estimate mode\n" +
            HelpExampleCli("send", "'{\"" + EXAMPLE_ADDRESS[0] + "\": 0.1}' 6 economical\n") +
            "Send 0.2 QRV with a fee rate of 1.1 " + CURRENCY_ATOM + "/vB using positional arguments\n" +
            HelpExampleCli("send", "'{\"" + EXAMPLE_ADDRESS[0] + "\": 0.2}' null \"unset\" 1.1\n") +
            "Send 0.2 QRV with a fee rate of 1 " + CURRENCY_ATOM + "/vB using the options argument\n" +
            HelpExampleCli("send", "'{\"" + EXAMPLE_ADDRESS[0] + "\": 0.2}' null \"unset\" null '{\"fee_rate\": 1}'\n") +
            "Create a transaction that should confirm the next block, with a specific input, and return result "
            "without adding to wallet or broadcasting to the network\n" +
            HelpExampleCli("send", "'{\"" + EXAMPLE_ADDRESS[0] +
                                       "\": 0.1}' 1 economical '{\"add_to_wallet\": false, \"inputs\": "
                                       "[{\"txid\":\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\", "
                                       "\"vout\":1}]}'")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Nulls are allowed so that a caller can skip a positional argument, as in null
            // "unset" 1.1. Outputs and fee rate are untyped because the first may be an array or
            // an object and the second a number or a string.
            RPCTypeCheck(request.params,
                         {UniValueType(), UniValue::VNUM, UniValue::VSTR, UniValueType(), UniValue::VOBJ},
                         /* fAllowNull */ true);

            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            // A copy, because the request is const and the positional arguments are added to it
            // below. It is an object even when the caller gave none, so FundTransaction always
            // takes its object branch.
            UniValue options = request.params[4].isNull() ? UniValue(UniValue::VOBJ) : request.params[4];
            // The two settings count as a pair. A "conf_target" in the options beside a positional
            // estimate_mode is refused as well, not combined.
            if (options.exists("conf_target") || options.exists("estimate_mode")) {
                if (!request.params[1].isNull() || !request.params[2].isNull()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Pass conf_target and estimate_mode either as "
                                                              "arguments or in the options object, but not both");
                }
            } else {
                // The value may be null when the argument was left out. That is harmless to the
                // type check, which lets nulls pass, and SetFeeEstimateMode receives the same null
                // as for a missing key.
                options.pushKV("conf_target", request.params[1]);
                options.pushKV("estimate_mode", request.params[2]);
            }
            // The same rule as for the pair above, and again a null may be stored when the rate
            // was given in neither place.
            if (options.exists("fee_rate")) {
                if (!request.params[3].isNull()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Pass the fee_rate either as an argument, or in the "
                                                              "options object, but not both");
                }
            } else {
                options.pushKV("fee_rate", request.params[3]);
            }
            // Looks at the merged options, so it covers both ways of passing them. A target of 6
            // alone or with "unset" is refused, 6 with "economical" passes, and "unset" without a
            // target passes too.
            if (!options["conf_target"].isNull() &&
                (options["estimate_mode"].isNull() || options["estimate_mode"].get_str() == "unset")) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Specify estimate_mode");
            }
            // Has to be refused before FundTransaction sees it. The keys added above are present
            // even when null, so that function would complain of a clash with "fee_rate" that the
            // caller never wrote.
            if (options.exists("feeRate")) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Use fee_rate (" + CURRENCY_ATOM + "/vB) instead of feeRate");
            }
            // The older names of fundrawtransaction's options.
            static const std::pair<const char*, const char*> superseded[] = {
                {"changeAddress", "change_address"},
                {"changePosition", "change_position"},
                {"includeWatching", "include_watching"},
                {"lockUnspents", "lock_unspents"},
                {"subtractFeeFromOutputs", "subtract_fee_from_outputs"},
            };
            // FundTransaction understands both spellings, so without this loop the older names
            // would work here as well. {"changeAddress": ...} ends with "Use change_address"; when
            // several older names are given, the first in the table is reported.
            for (const auto& [older, current] : superseded) {
                if (options.exists(older)) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, std::string("Use ") + current);
                }
            }

            const bool psbt_requested = options.exists("psbt") && options["psbt"].get_bool();

            // ConstructTransaction takes a plain boolean, so the wallet's default is resolved
            // here. FundTransaction reads "replaceable" once more for the coin control, which
            // governs the inputs the wallet adds.
            bool rbf = pwallet->m_signal_rbf;
            if (options.exists("replaceable")) rbf = options["replaceable"].get_bool();

            // Stealth addresses among the outputs are refused here: an output
            // script cannot pay one.
            CMutableTransaction rawTx =
                ConstructTransaction(options["inputs"], request.params[0], options["locktime"], rbf);

            CCoinControl coin_control;
            // Without inputs of the caller's, the wallet picks them all;
            // given inputs are the whole spend unless "add_inputs" says more.
            coin_control.m_add_inputs = rawTx.vin.empty();
            // FundTransaction needs somewhere to put the fee and the change position, but this
            // command reports neither.
            CAmount fee;
            int change_position;
            // The whole options object goes along, including the keys FundTransaction never reads.
            // The false at the end means that a low "fee_rate" does not override the wallet's
            // minimum, unlike in fundrawtransaction.
            FundTransaction(pwallet.get(), rawTx, fee, change_position, options, coin_control,
                            /* override_min_fee */ false);

            const bool add_to_wallet = options.exists("add_to_wallet") ? options["add_to_wallet"].get_bool() : true;

            // Signing on a PSBT means that a wallet holding only some of the keys, or none, still
            // ends up with something another signer can continue.
            PartiallySignedTransaction psbtx(rawTx);
            bool complete = true;
            // Signatures the wallet cannot make are not an error here; they show up as an
            // incomplete result. The value this call leaves in `complete` is replaced just below.
            const TransactionError err = pwallet->FillPSBT(psbtx, complete, SIGHASH_ALL, /* sign */ true,
                                                           /* bip32derivs */ false);
            if (err != TransactionError::OK) throw JSONRPCTransactionError(err);

            CMutableTransaction mtx;
            // Decides the outcome. `mtx` is filled only when every input could be finalised, so it
            // must not be used unless `complete` is true.
            complete = FinalizeAndExtractPSBT(psbtx, mtx);

            UniValue result(UniValue::VOBJ);
            // The PSBT is left out only when the transaction is complete and about to be
            // committed. With "add_to_wallet" false a complete transaction is returned in both
            // forms, as "psbt" here and as "hex" below.
            if (psbt_requested || !complete || !add_to_wallet) {
                CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
                ssTx << psbtx;
                result.pushKV("psbt", EncodeBase64(MakeUCharSpan(ssTx)));
            }
            if (complete) {
                // Encoded before the next line moves `mtx` away; after the move there would be
                // nothing left to encode.
                const std::string hex = EncodeHexTx(CTransaction(mtx));
                const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
                result.pushKV("txid", tx->GetHash().GetHex());
                // "psbt": true prevents the commit even when "add_to_wallet" is true or left at
                // its default.
                if (add_to_wallet && !psbt_requested) {
                    bilingual_str error;
                    // A failed commit throws, which discards the result built so far. A reply with
                    // a "txid" but no "hex" therefore means that the commit succeeded.
                    if (!pwallet->CommitTransaction(tx, {}, {}, &error)) {
                        throw JSONRPCError(RPC_WALLET_ERROR, error.original);
                    }
                } else {
                    // Nothing was committed on this path, so the caller gets the signed
                    // transaction to broadcast itself. The "txid" above is reported here too,
                    // although the network has not seen it.
                    result.pushKV("hex", hex);
                }
            }
            // When this is false the reply holds only the PSBT besides it, and nothing was added
            // to the wallet, whatever "add_to_wallet" says.
            result.pushKV("complete", complete);
            return result;
        }};
}
