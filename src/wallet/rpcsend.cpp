// The fee options every sending command shares, the send core, the simple
// sending commands (sendtoaddress, sendmany), the wallet's own fee rate
// (settxfee), abandoning a stuck transaction and signing a message.
#include <wallet/rpcwallet.h>

#include <amount.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/standard.h>
#include <sync.h>
#include <uint256.h>
#include <util/fees.h>
#include <util/message.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/rpcbalances.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <univalue.h>

// --- Fee options, recipients and the send core -----------------------------------

void SetFeeEstimateMode(const CWallet& wallet, CCoinControl& cc, const UniValue& conf_target,
                        const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee)
{
    // An explicit rate and an estimate exclude each other: with fee_rate given, this branch
    // settles the whole fee choice and returns, so the estimate code below never sees a rate. An
    // option counts as absent only when it is null, so a conf_target sent along with a rate is
    // refused whatever its value.
    if (!fee_rate.isNull()) {
        if (!conf_target.isNull()) {
            throw JSONRPCError(RPC_INVALID_PARAMETER,
                               "Cannot specify both conf_target and fee_rate. Please provide either a confirmation "
                               "target in blocks for automatic fee estimation, or an explicit fee rate.");
        }
        // Only the exact name "unset" goes with an explicit rate: any other
        // mode would ask for an estimate the rate then overrides.
        if (!estimate_mode.isNull() && estimate_mode.get_str() != "unset") {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and fee_rate");
        }
        // The rate is read as if it were a coin amount, so that r mot/vB is
        // r * COIN "mottlins" per COIN bytes. Scaling that to 1000 bytes
        // multiplies by 1000, which must not leave the 64-bit range.
        const CAmount amount = AmountFromValue(fee_rate);
        // The bound is divided instead of multiplying the amount, because amount * 1000 could
        // itself overflow before it was compared. An amount equal to max / 1000 still passes, as
        // 1000 times it is at most the maximum.
        if (amount > std::numeric_limits<CAmount>::max() / 1000) {
            throw JSONRPCError(RPC_TYPE_ERROR, "Amount out of range");
        }
        // For a fee_rate of 1.1 the amount is 1.1 * COIN. Spread over COIN bytes that is 1.1
        // mottlins per byte, and for 1000 bytes 1.1 * COIN * 1000 / COIN = 1100 mottlins.
        cc.m_feerate = CFeeRate(amount, static_cast<size_t>(COIN));
        // The flag is raised here but not cleared: with override_min_fee false, whatever the
        // caller put in cc stays. sendtoaddress and sendmany both pass false.
        if (override_min_fee) cc.fOverrideFeeRate = true;
        // An explicit rate makes the transaction replaceable unless the
        // caller has already decided.
        if (!cc.m_signal_bip125_rbf) cc.m_signal_bip125_rbf = true;
        // m_fee_mode and m_confirm_target keep what the caller had in cc, since no estimate was
        // asked for.
        return;
    }
    // FeeModeFromString does two jobs: its return value tells whether the name is known, and the
    // mode itself goes into cc.m_fee_mode. A null estimate_mode skips the call through the short
    // circuit, so the mode in cc stays as it was.
    if (!estimate_mode.isNull() && !FeeModeFromString(estimate_mode.get_str(), cc.m_fee_mode)) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, InvalidEstimateModeErrorMessage());
    }
    // The upper bound is asked from the chain interface, so the accepted range follows the node's
    // estimator and not a constant here. A null target leaves m_confirm_target untouched.
    if (!conf_target.isNull()) {
        cc.m_confirm_target = ParseConfirmTarget(conf_target, wallet.chain().estimateMaxBlocks());
    }
}

// Turns an object of address to amount into recipients, appended in key order to whatever the
// vector already holds. The first bad entry throws, and the entries before it have then already
// been appended, so a caller must not go on using the vector after an exception. sendtoaddress
// comes here with a one-key object it builds itself, sendmany with the object from the request.
void ParseRecipients(const UniValue& address_amounts, const UniValue& subtract_fee_outputs,
                     std::vector<CRecipient>& recipients)
{
    // Compared by decoded value: two spellings of one destination are one.
    std::set<CTxDestination> destinations;
    // Keys and values of a UniValue object are parallel arrays, so index i gives an address here
    // and its amount in address_amounts[i]. Reading by position also keeps repeated keys apart,
    // where a lookup by key would find the first one each time and the duplicate check could miss
    // the second.
    const std::vector<std::string>& addresses = address_amounts.getKeys();
    for (size_t i = 0; i < addresses.size(); ++i) {
        const std::string& address = addresses[i];
        const CTxDestination dest = DecodeDestination(address);
        if (!IsValidDestination(dest)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address: " + address);
        }
        // insert tells in second whether the element was new. Two amounts for one destination are
        // refused and not summed, so {A: 1, A: 2} fails at the second A.
        if (!destinations.insert(dest).second) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + address);
        }
        CRecipient recipient;
        recipient.receiver = DestinationAddr(dest);
        recipient.nAmount = AmountFromValue(address_amounts[i]);
        // Matched byte for byte: another spelling of the address does not
        // count. Every element is read, so a non-string always fails.
        for (size_t j = 0; j < subtract_fee_outputs.size(); ++j) {
            // There is no break after a match: the remaining elements are still read, and an
            // address listed twice merely sets the flag again. A listed address that is not among
            // the keys has no effect.
            if (subtract_fee_outputs[j].get_str() == address) recipient.fSubtractFeeFromAmount = true;
        }
        recipients.push_back(std::move(recipient));
    }
}

// The requirement sits on the definition: CWallet is incomplete in the header.
UniValue SendMoney(CWallet* const pwallet, const CCoinControl& coin_control, std::vector<CRecipient>& recipients,
                   mapValue_t map_value, bool verbose) EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet)
{
    // The caller takes cs_wallet and keeps it until the reply is built, so choosing the coins and
    // committing see one wallet state. If the lock were dropped in between, another send could
    // pick the same coins.
    AssertLockHeld(pwallet->cs_wallet);
    // Signing needs the private keys, so a locked wallet is turned away before any coin is chosen.
    // For sendmany this is the only unlock check; sendtoaddress makes an earlier one as well.
    EnsureWalletIsUnlocked(pwallet);

    if (pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
    }

    // The outputs must not reveal the order of the request.
    FastRandomContext rng;
    // The caller's vector is shuffled in place, which is why it is taken by non-const reference.
    // After this an index no longer tells which entry of the request it came from.
    Shuffle(recipients.begin(), recipients.end(), rng);

    CTransactionRef tx;
    CAmount fee_required = 0;
    // The -1 leaves the place of the change output to the wallet. The position and the fee that
    // come back are not used further; error and fee_calc are.
    int change_position = -1;
    bilingual_str error;
    FeeCalculation fee_calc;
    if (!pwallet->CreateTransaction(recipients, tx, fee_required, change_position, error, coin_control, fee_calc,
                                    /* sign */ true)) {
        // Any failure to build the transaction goes out under this one code, so the text has to
        // tell the causes apart. The untranslated form is sent, which keeps the reply independent
        // of the user's language.
        throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, error.original);
    }
    // A transaction the memory pool refused was not sent: no id answers.
    if (!pwallet->CommitTransaction(tx, std::move(map_value), /* orderForm */ {}, &error)) {
        // error was handed to the commit as well, so here it holds the commit's reason: a failure
        // of the build step has already thrown above.
        throw JSONRPCError(RPC_WALLET_ERROR, error.original);
    }

    const std::string txid = tx->GetHash().GetHex();
    // The reply has two shapes, a bare string by default and an object when verbose. A key added
    // to the object below must also be added to SendResults.
    if (!verbose) return txid;
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("txid", txid);
    entry.pushKV("fee_reason", StringForFeeReason(fee_calc.reason));
    return entry;
}

// --- Sending commands ------------------------------------------------------------

namespace {

// FeeModes joins the known names with the separator given here. The separator closes one quote,
// breaks the line and opens the next quote, so together with the outer pair each name ends up
// quoted on a line of its own.
std::string EstimateModeHelp()
{
    return "The fee estimate mode, must be one of (case insensitive):\n\"" + FeeModes("\"\n\"") + "\"";
}

// The annotation `key` of a send, unless the argument is absent or empty.
void AddAnnotation(mapValue_t& map_value, const std::string& key, const UniValue& value)
{
    // Null returns before get_str, which throws for anything that is not a string. A number given
    // as a comment therefore ends the command with an error and is not dropped.
    if (value.isNull()) return;
    const std::string& text = value.get_str();
    // The entry comes back to the user later: WalletTxToJSON copies the stored map into its reply,
    // so key is also the name shown in the history.
    if (!text.empty()) map_value[key] = text;
}

// Describes both shapes of SendMoney's reply for the two sending commands, which differ only in
// the wording for the id.
RPCResults SendResults(const std::string& txid_description)
{
    return RPCResults{
        RPCResult{"if verbose is not set or set to false", RPCResult::Type::STR_HEX, "txid", txid_description},
        RPCResult{"if verbose is set to true",
                  RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR_HEX, "txid", txid_description},
                      {RPCResult::Type::STR, "fee_reason", "The transaction fee reason."},
                  }},
    };
}

} // namespace

// Sends to one address. The body turns the positional parameters into annotations, a CCoinControl
// and a recipient list, and hands them to SendMoney. Parameters are read by index, so the argument
// table and the numbers in the body must change together: an argument inserted in the middle would
// shift all the later ones.
RPCHelpMan sendtoaddress()
{
    return RPCHelpMan{
        "sendtoaddress",
        "\nSend an amount to a given address." + HELP_REQUIRING_PASSPHRASE,
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The quorvalenton address to send to."},
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Optional::NO,
             "The amount in " + CURRENCY_UNIT + " to send. eg 0.1"},
            {"comment", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "A comment used to store what the transaction is for.\n"
             "This is not part of the transaction, just kept in your wallet."},
            {"comment_to", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "A comment to store the name of the person or organization\n"
             "to which you're sending the transaction. This is not part of the \n"
             "transaction, just kept in your wallet."},
            {"subtractfeefromamount", RPCArg::Type::BOOL, /* default */ "false",
             "The fee will be deducted from the amount being sent.\n"
             "The recipient will receive less valtrins than you enter in the amount field."},
            {"replaceable", RPCArg::Type::BOOL, /* default */ "wallet default",
             "Allow this transaction to be replaced by a transaction with higher fees via BIP 125"},
            {"conf_target", RPCArg::Type::NUM, /* default */ "wallet -txconfirmtarget",
             "Confirmation target in blocks"},
            {"estimate_mode", RPCArg::Type::STR, /* default */ "unset", EstimateModeHelp()},
            {"avoid_reuse", RPCArg::Type::BOOL, /* default */ "true",
             "(only available if avoid_reuse wallet flag is set) Avoid spending from dirty addresses; addresses "
             "are considered\ndirty if they have previously been used in a transaction."},
            {"fee_rate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
             "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
            {"verbose", RPCArg::Type::BOOL, /* default */ "false",
             "If true, return extra information about the transaction."},
        },
        SendResults("The transaction id."),
        RPCExamples{
            "\nSend 0.1 " + CURRENCY_UNIT + "\n" +
            HelpExampleCli("sendtoaddress", "\"" + EXAMPLE_ADDRESS[0] + "\" 0.1") +
            "\nSend 0.1 " + CURRENCY_UNIT + " with a confirmation target of 6 blocks in economical fee estimate mode\n" +
            HelpExampleCli("sendtoaddress", "\"" + EXAMPLE_ADDRESS[0] + "\" 0.1 \"donation\" \"sean's outpost\" false true 6 economical") +
            "\nSend 0.1 " + CURRENCY_UNIT + " at an explicit fee rate of 1.1 " + CURRENCY_ATOM + "/vB\n" +
            HelpExampleCli("-named sendtoaddress", "address=\"" + EXAMPLE_ADDRESS[0] + "\" amount=0.1 fee_rate=1.1") +
            HelpExampleRpc("sendtoaddress", "\"" + EXAMPLE_ADDRESS[0] + "\", 0.1, \"donation\", \"sean's outpost\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer keeps the wallet object alive until the body ends, while
            // SendMoney works on the raw pointer taken from it.
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Make sure the results are valid at least up to the most recent
            // block the user could have gotten from another RPC command.
            pwallet->BlockUntilSyncedToCurrentChain();
            // Taken after the wait above and not before: the wallet needs cs_wallet to process the
            // blocks being waited for, so waiting with the lock held could deadlock. It stays held
            // through SendMoney, which requires it.
            LOCK(pwallet->cs_wallet);

            mapValue_t map_value;
            AddAnnotation(map_value, "comment", request.params[2]);
            // The comment_to argument is stored under the shorter key "to", which is also how the
            // history replies show it.
            AddAnnotation(map_value, "to", request.params[3]);

            const bool subtract_fee = !request.params[4].isNull() && request.params[4].get_bool();

            CCoinControl coin_control;
            // The field has a third state besides yes and no. Left unset, it lets
            // SetFeeEstimateMode turn replacement on for an explicit fee rate, while an explicit
            // false given here survives that step.
            if (!request.params[5].isNull()) coin_control.m_signal_bip125_rbf = request.params[5].get_bool();

            coin_control.m_avoid_address_reuse = GetAvoidReuseFlag(*pwallet, request.params[8]);
            // A wallet that avoids reuse spends every output of an address at
            // once, so no address is left partly spent.
            if (coin_control.m_avoid_address_reuse) coin_control.m_avoid_partial_spends = true;

            // The fee rate is parameter 9 in this command because avoid_reuse takes place 8. In
            // sendmany it is parameter 8, so the two calls cannot be copied from one another.
            SetFeeEstimateMode(*pwallet, coin_control, /* conf_target */ request.params[6],
                               /* estimate_mode */ request.params[7], /* fee_rate */ request.params[9],
                               /* override_min_fee */ false);

            // SendMoney checks this again. Asking here too makes a locked wallet answer with the
            // unlock error before the address and the amount are parsed.
            EnsureWalletIsUnlocked(pwallet.get());

            const std::string& address = request.params[0].get_str();
            // The single pair is wrapped as an object so that both sending commands share the
            // address and amount checks of ParseRecipients.
            UniValue address_amounts(UniValue::VOBJ);
            address_amounts.pushKV(address, request.params[1]);
            UniValue subtract_fee_from(UniValue::VARR);
            // The same string serves as key and as list entry, so the byte-for-byte match in
            // ParseRecipients is certain to hit.
            if (subtract_fee) subtract_fee_from.push_back(address);
            std::vector<CRecipient> recipients;
            ParseRecipients(address_amounts, subtract_fee_from, recipients);

            const bool verbose = !request.params[10].isNull() && request.params[10].get_bool();
            return SendMoney(pwallet.get(), coin_control, recipients, map_value, verbose);
        }};
}

// Sends to several addresses in one transaction. It works like sendtoaddress but takes the address
// object from the request, has no avoid_reuse argument and leaves the unlock check to SendMoney,
// so malformed arguments are reported even while the wallet is locked. Parameter 2, minconf, is
// accepted and not read.
RPCHelpMan sendmany()
{
    return RPCHelpMan{
        "sendmany",
        "\nSend multiple times. Amounts are double-precision floating point numbers." + HELP_REQUIRING_PASSPHRASE,
        {
            {"dummy", RPCArg::Type::STR, RPCArg::Optional::NO, "Must be set to \"\" for backwards compatibility.",
             "\"\""},
            {"amounts", RPCArg::Type::OBJ, RPCArg::Optional::NO, "The addresses and amounts",
             {
                 {"address", RPCArg::Type::AMOUNT, RPCArg::Optional::NO,
                  "The quorvalenton address is the key, the numeric amount (can be string) in " + CURRENCY_UNIT +
                      " is the value"},
             }},
            {"minconf", RPCArg::Type::NUM, RPCArg::Optional::OMITTED_NAMED_ARG, "Ignored dummy value"},
            {"comment", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, "A comment"},
            {"subtractfeefrom", RPCArg::Type::ARR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "The addresses.\n"
             "The fee will be equally deducted from the amount of each selected address.\n"
             "Those recipients will receive less valtrins than you enter in their corresponding amount field.\n"
             "If no addresses are specified here, the sender pays the fee.",
             {
                 {"address", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "Subtract fee from this address"},
             }},
            {"replaceable", RPCArg::Type::BOOL, /* default */ "wallet default",
             "Allow this transaction to be replaced by a transaction with higher fees via BIP 125"},
            {"conf_target", RPCArg::Type::NUM, /* default */ "wallet -txconfirmtarget",
             "Confirmation target in blocks"},
            {"estimate_mode", RPCArg::Type::STR, /* default */ "unset", EstimateModeHelp()},
            {"fee_rate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
             "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
            {"verbose", RPCArg::Type::BOOL, /* default */ "false",
             "If true, return extra infomration about the transaction."},
        },
        SendResults("The transaction id for the send. Only 1 transaction is created regardless of\n"
                    "the number of addresses."),
        RPCExamples{
            "\nSend two amounts to two different addresses:\n" +
            HelpExampleCli("sendmany", "\"\" \"{\\\"" + EXAMPLE_ADDRESS[0] + "\\\":0.01,\\\"" + EXAMPLE_ADDRESS[1] +
                                           "\\\":0.02}\"") +
            "\nSend two amounts to two different addresses, subtracting the fee from both:\n" +
            HelpExampleCli("sendmany", "\"\" \"{\\\"" + EXAMPLE_ADDRESS[0] + "\\\":0.01,\\\"" + EXAMPLE_ADDRESS[1] +
                                           "\\\":0.02}\" 1 \"\" \"[\\\"" + EXAMPLE_ADDRESS[0] + "\\\",\\\"" +
                                           EXAMPLE_ADDRESS[1] + "\\\"]\"") +
            "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("sendmany", "\"\", {\"" + EXAMPLE_ADDRESS[0] + "\":0.01,\"" + EXAMPLE_ADDRESS[1] +
                                           "\":0.02}, 6, \"testing\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Make sure the results are valid at least up to the most recent
            // block the user could have gotten from another RPC command.
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);

            // The argument has no use of its own but holds its place, so the later indexes stay
            // valid. Null and the empty string pass; any other string is refused.
            if (!request.params[0].isNull() && !request.params[0].get_str().empty()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Dummy value must be set to \"\"");
            }
            // get_obj throws for anything but an object, so ParseRecipients can rely on keys and
            // values being there in pairs.
            const UniValue amounts = request.params[1].get_obj();

            mapValue_t map_value;
            AddAnnotation(map_value, "comment", request.params[3]);

            // An absent list becomes an empty array, so ParseRecipients can loop over it without a
            // null check. With amounts {A: 1, B: 2} and the list [B], only the recipient for B
            // gets the subtract flag.
            const UniValue subtract_fee_from =
                request.params[4].isNull() ? UniValue(UniValue::VARR) : request.params[4].get_array();

            CCoinControl coin_control;
            if (!request.params[5].isNull()) coin_control.m_signal_bip125_rbf = request.params[5].get_bool();

            SetFeeEstimateMode(*pwallet, coin_control, /* conf_target */ request.params[6],
                               /* estimate_mode */ request.params[7], /* fee_rate */ request.params[8],
                               /* override_min_fee */ false);

            std::vector<CRecipient> recipients;
            ParseRecipients(amounts, subtract_fee_from, recipients);

            const bool verbose = !request.params[9].isNull() && request.params[9].get_bool();
            return SendMoney(pwallet.get(), coin_control, recipients, std::move(map_value), verbose);
        }};
}

// --- The wallet's fee rate and abandoning ------------------------------------------

RPCHelpMan settxfee()
{
    return RPCHelpMan{
        "settxfee",
        "\nSet the transaction fee per kB for this wallet. Overrides the global -paytxfee command line parameter.\n"
        "Can be deactivated by passing 0 as the fee. In that case automatic fee selection will be used by default.\n",
        {
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Optional::NO,
             "The transaction fee in " + CURRENCY_UNIT + "/kvB"},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Returns true if successful"},
        RPCExamples{HelpExampleCli("settxfee", "0.00001") + HelpExampleRpc("settxfee", "0.00001")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // The body reads no history, so it does not wait for the chain. The lock spans the
            // reading of the wallet's bounds and the writing of the rate.
            LOCK(pwallet->cs_wallet);

            const CAmount amount = AmountFromValue(request.params[0]);
            // The amount already counts for 1000 bytes, so 0.00001 coins means 0.00001 coins per
            // kvB. The fee_rate of the sending commands has another unit, mottlins per single vB.
            const CFeeRate rate(amount, 1000);
            // The wallet's limit is a fee for a whole transaction, used here as the fee for 1000
            // bytes: a higher rate would break the limit on a transaction of just that size.
            const CFeeRate max_rate(pwallet->m_default_max_tx_fee, 1000);
            // Zero hands the choice back to fee estimation: no bound applies.
            if (rate.GetFeePerK() != 0) {
                // The two lower bounds are tested apart so that the error can name the one that
                // failed. The comparisons are strict, so a rate equal to a bound is accepted.
                const CFeeRate relay_min = pwallet->chain().relayMinFee();
                if (rate < relay_min) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       strprintf("txfee cannot be less than min relay tx fee (%s)", relay_min.ToString()));
                }
                if (rate < pwallet->m_min_fee) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("txfee cannot be less than wallet min fee (%s)",
                                                                        pwallet->m_min_fee.ToString()));
                }
                if (rate > max_rate) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("txfee cannot be more than wallet max tx fee (%s)",
                                                                        max_rate.ToString()));
                }
            }
            // Reached with zero or with a rate inside all the bounds. A refused rate has thrown
            // before this point, so the former setting stays in force.
            pwallet->m_pay_tx_fee = rate;
            return true;
        }};
}

// Gives up a wallet transaction so that its inputs can be spent again. An unknown id and a
// transaction that cannot be abandoned share one error code, so the separate lookup is what lets
// the two texts differ.
RPCHelpMan abandontransaction()
{
    return RPCHelpMan{
        "abandontransaction",
        "\nMark in-wallet transaction <txid> as abandoned\n"
        "This will mark this transaction and all its in-wallet descendants as abandoned which will allow\n"
        "for their inputs to be respent.  It can be used to replace \"stuck\" or evicted transactions.\n"
        "It only works on transactions which are not included in a block and are not currently in the mempool.\n"
        "It has no effect on transactions which are already abandoned.\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("abandontransaction",
                                   "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\"") +
                    HelpExampleRpc("abandontransaction",
                                   "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Make sure the results are valid at least up to the most recent
            // block the user could have gotten from another RPC command.
            pwallet->BlockUntilSyncedToCurrentChain();
            // The wait before this lock matters for the outcome: a transaction confirmed in a
            // block the wallet had not processed yet would still look unconfirmed and could be
            // abandoned by mistake.
            LOCK(pwallet->cs_wallet);

            const uint256 hash = ParseHashV(request.params[0], "txid");
            if (!pwallet->mapWallet.count(hash)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
            }
            // The lock has been held since the lookup, so the entry cannot have been removed or
            // confirmed in between.
            if (!pwallet->AbandonTransaction(hash)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not eligible for abandonment");
            }
            return NullUniValue;
        }};
}

// --- Message signing ---------------------------------------------------------------

RPCHelpMan signmessage()
{
    return RPCHelpMan{
        "signmessage",
        "\nSign a message with the private key of an address" + HELP_REQUIRING_PASSPHRASE,
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The quorvalenton address to use for the private key."},
            {"message", RPCArg::Type::STR, RPCArg::Optional::NO, "The message to create a signature of."},
        },
        RPCResult{RPCResult::Type::STR, "signature", "The signature of the message encoded in base 64"},
        RPCExamples{
            "\nUnlock the wallet for 30 seconds\n" + HelpExampleCli("walletpassphrase", "\"mypassphrase\" 30") +
            "\nCreate the signature\n" +
            HelpExampleCli("signmessage", "\"" + EXAMPLE_ADDRESS[0] + "\" \"my message\"") +
            "\nVerify the signature\n" +
            HelpExampleCli("verifymessage", "\"" + EXAMPLE_ADDRESS[0] + "\" \"signature\" \"my message\"") +
            "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("signmessage", "\"" + EXAMPLE_ADDRESS[0] + "\", \"my message\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            // Tested before the address is decoded, so a locked wallet gives the unlock error
            // whatever the address is. Chain state plays no part in signing, which is why there is
            // no wait for the chain above.
            EnsureWalletIsUnlocked(pwallet.get());

            const std::string& address = request.params[0].get_str();
            const std::string& message = request.params[1].get_str();

            const CTxDestination dest = DecodeDestination(address);
            if (!IsValidDestination(dest)) {
                throw JSONRPCError(RPC_TYPE_ERROR, "Invalid address");
            }
            // The pointer form of boost::get gives null on a type mismatch, where the reference
            // form would throw. A destination of another kind, though valid as an address, ends in
            // the error below.
            const PKHash* pkhash = boost::get<PKHash>(&dest);
            if (!pkhash) {
                throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to key");
            }

            std::string signature;
            const SigningResult result = pwallet->SignMessage(message, *pkhash, signature);
            // A failed signing gets the code for addresses and keys; any other result except OK
            // goes out as a general wallet error. After both tests OK is the one result left, so
            // signature is returned only when it was made.
            if (result == SigningResult::SIGNING_FAILED) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, SigningResultString(result));
            }
            if (result != SigningResult::OK) {
                throw JSONRPCError(RPC_WALLET_ERROR, SigningResultString(result));
            }
            return signature;
        }};
}
