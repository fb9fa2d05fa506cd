// The commands that report balances and the amounts received by addresses and
// labels.
//
// Every body first waits, without the wallet lock, until the wallet has seen
// the chain events queued so far, then holds cs_wallet while it reads, so one
// answer comes from one state of the wallet.
#include <wallet/rpcbalances.h>

#include <amount.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <wallet/ismine.h>
#include <wallet/receive.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <univalue.h>

// --- Balances -----------------------------------------------------------------------

RPCHelpMan getbalance()
{
    // The order of this argument list fixes the positions the body reads: minconf is params[1]
    // because it stands second. An argument inserted in the middle would shift those behind it, so
    // a new one belongs at the end. The defaults named here are text for the help output; the body
    // works out the value itself when a parameter is null.
    return RPCHelpMan{
        "getbalance",
        "\nReturns the total available balance.\n"
        "The available balance is what the wallet considers currently spendable, and is\n"
        "thus affected by options which limit spendability such as -spendzeroconfchange.\n",
        {
            {"dummy", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "Remains for backward compatibility. Must be excluded or set to \"*\"."},
            {"minconf", RPCArg::Type::NUM, /* default */ "0",
             "Only include transactions confirmed at least this many times."},
            {"include_watchonly", RPCArg::Type::BOOL, /* default */ "true for watch-only wallets, otherwise false",
             "Also include balance in watch-only addresses (see 'importaddress')"},
            {"avoid_reuse", RPCArg::Type::BOOL, /* default */ "true",
             "(only available if avoid_reuse wallet flag is set) Do not include balance in dirty outputs; "
             "addresses are considered dirty if they have previously been used in a transaction."},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_UNIT + " received for this wallet."},
        RPCExamples{"\nThe total amount in the wallet with 0 or more confirmations\n" +
                    HelpExampleCli("getbalance", "") +
                    "\nThe total amount in the wallet with at least 6 confirmations\n" +
                    HelpExampleCli("getbalance", "\"*\" 6") + "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("getbalance", "\"*\", 6")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Declared before the lock and therefore destroyed after it: this reference keeps the
            // wallet, and the cs_wallet inside it, alive until the lock has been released, even
            // when the wallet is unloaded while the command runs.
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            const CWallet& wallet = *pwallet;
            // The wait has to stay above LOCK. The queued events update the wallet under
            // cs_wallet, so waiting for them with that lock held could never end.
            wallet.BlockUntilSyncedToCurrentChain();
            LOCK(wallet.cs_wallet);

            // A missing parameter reads as null, so omitting it, passing null and passing "*" are
            // equivalent. Another string is refused with RPC_METHOD_DEPRECATED, and a value that
            // is not a string makes get_str throw.
            const UniValue& dummy_value = request.params[0];
            if (!dummy_value.isNull() && dummy_value.get_str() != "*") {
                throw JSONRPCError(RPC_METHOD_DEPRECATED, "dummy first argument must be excluded or set to \"*\".");
            }
            // Zero is the default here, so unconfirmed transactions can count, whereas the
            // received-amount commands start from 1 through MinDepthParam.
            const int min_depth = request.params[1].isNull() ? 0 : request.params[1].get_int();
            const bool include_watchonly = ParseIncludeWatchonly(request.params[2], wallet);
            // Null follows the wallet's own flag. An explicit false is accepted on every wallet,
            // while an explicit true throws RPC_WALLET_ERROR on a wallet without the flag, before
            // a balance is computed.
            const bool avoid_reuse = GetAvoidReuseFlag(wallet, request.params[3]);

            const CWallet::Balance bal = wallet.GetBalance(min_depth, avoid_reuse);
            // Pending and immature amounts stay out of this figure. With 5 trusted coins of its
            // own and 2 trusted watch-only coins, the wallet answers 7 when include_watchonly
            // holds and 5 otherwise. The first operand is a CAmountSum so that the addition is
            // carried out in that type.
            return ValueFromAmount(CAmountSum{bal.m_mine_trusted} + (include_watchonly ? bal.m_watchonly_trusted : 0));
        }};
}

RPCHelpMan getunconfirmedbalance()
{
    return RPCHelpMan{
        "getunconfirmedbalance",
        "DEPRECATED\nIdentical to getbalances().mine.untrusted_pending\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The balance"},
        RPCExamples{""},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            const CWallet& wallet = *pwallet;
            wallet.BlockUntilSyncedToCurrentChain();
            LOCK(wallet.cs_wallet);
            // Uses the same two arguments as getbalances, which is what keeps this number equal to
            // its mine.untrusted_pending. The reuse argument is a fixed true that bypasses
            // GetAvoidReuseFlag, so a wallet without the flag gets an answer and not an error.
            return ValueFromAmount(wallet.GetBalance(/* min_depth */ 0, /* avoid_reuse */ true).m_mine_untrusted_pending);
        }};
}

RPCHelpMan getbalances()
{
    return RPCHelpMan{
        "getbalances",
        "Returns an object with all balances in " + CURRENCY_UNIT + ".\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::OBJ, "mine", "balances from outputs that the wallet can sign",
                 {
                     {RPCResult::Type::STR_AMOUNT, "trusted",
                      "trusted balance (outputs created by the wallet or confirmed outputs)"},
                     {RPCResult::Type::STR_AMOUNT, "untrusted_pending",
                      "untrusted pending balance (outputs created by others that are in the mempool)"},
                     {RPCResult::Type::STR_AMOUNT, "immature", "balance from immature coinbase outputs"},
                     {RPCResult::Type::STR_AMOUNT, "used", /* optional */ true,
                      "(only present if avoid_reuse is set) balance from coins sent to addresses that were "
                      "previously spent from (potentially privacy violating)"},
                 }},
                {RPCResult::Type::OBJ, "watchonly", /* optional */ true,
                 "watchonly balances (not present if wallet does not watch anything)",
                 {
                     {RPCResult::Type::STR_AMOUNT, "trusted",
                      "trusted balance (outputs created by the wallet or confirmed outputs)"},
                     {RPCResult::Type::STR_AMOUNT, "untrusted_pending",
                      "untrusted pending balance (outputs created by others that are in the mempool)"},
                     {RPCResult::Type::STR_AMOUNT, "immature", "balance from immature coinbase outputs"},
                 }},
            }},
        RPCExamples{HelpExampleCli("getbalances", "") + HelpExampleRpc("getbalances", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            const CWallet& wallet = *pwallet;
            wallet.BlockUntilSyncedToCurrentChain();
            LOCK(wallet.cs_wallet);

            // Asked for with reuse avoidance on, so in a wallet with that feature the amounts
            // under "mine" leave out coins at addresses already spent from. Those coins show up
            // under "used" instead.
            const CWallet::Balance bal = wallet.GetBalance(/* min_depth */ 0, /* avoid_reuse */ true);

            UniValue mine(UniValue::VOBJ);
            mine.pushKV("trusted", ValueFromAmount(bal.m_mine_trusted));
            mine.pushKV("untrusted_pending", ValueFromAmount(bal.m_mine_untrusted_pending));
            mine.pushKV("immature", ValueFromAmount(bal.m_mine_immature));
            // The field is left out, not set to zero, when the wallet lacks the flag; a caller has
            // to test for its presence. The second GetBalance runs under the same lock as the
            // first, so that no coin can arrive between them and distort the difference.
            if (wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
                // What the used addresses hold: the full balance less the
                // balance that leaves them out.
                const CWallet::Balance full_bal = wallet.GetBalance(/* min_depth */ 0, /* avoid_reuse */ false);
                // Trusted and pending are summed before subtracting, and immature coins take no
                // part. If the full balance has 10 trusted and 3 pending, and the one without used
                // addresses has 7 and 2, the result is 10 + 3 - 7 - 2 = 4.
                mine.pushKV("used", ValueFromAmount(CAmountSum{full_bal.m_mine_trusted} +
                                                       full_bal.m_mine_untrusted_pending - bal.m_mine_trusted -
                                                       bal.m_mine_untrusted_pending));
            }

            UniValue balances(UniValue::VOBJ);
            balances.pushKV("mine", mine);
            // The pointer is null for a wallet that has no legacy script manager, so it is tested
            // before use. In that case, and when the manager holds nothing watch-only, the whole
            // "watchonly" object is absent.
            const LegacyScriptPubKeyMan* legacy = wallet.GetLegacyScriptPubKeyMan();
            if (legacy && legacy->HaveWatchOnly()) {
                UniValue watchonly(UniValue::VOBJ);
                watchonly.pushKV("trusted", ValueFromAmount(bal.m_watchonly_trusted));
                watchonly.pushKV("untrusted_pending", ValueFromAmount(bal.m_watchonly_untrusted_pending));
                watchonly.pushKV("immature", ValueFromAmount(bal.m_watchonly_immature));
                balances.pushKV("watchonly", watchonly);
            }
            return balances;
        }};
}

// --- Received amounts ---------------------------------------------------------------

namespace {

// Whether a wallet transaction's receipts count at `min_depth`: never a
// coinbase (mature or not), never a transaction that is not final at the tip,
// never one less deep than asked.
bool IsCountedTx(const CWallet& wallet, const CWalletTx& wtx, int min_depth, int& depth)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The two refusals come before the depth is looked up, so `depth` is left untouched by them. A
    // caller may use it only after a true result.
    if (wtx.IsCoinBase()) return false;
    if (!wallet.chain().checkFinalTx(*wtx.tx)) return false;
    depth = wtx.GetDepthInMainChain();
    // The bound is inclusive: with min_depth 6 a transaction 6 deep counts and one 5 deep does
    // not. An unconfirmed transaction has depth 0 and so needs a min_depth of 0 or less.
    return depth >= min_depth;
}

// Shared by GetReceived and ListReceived, so that the "1" shown in the help of four commands is
// decided in one place. The number is passed on without a range check; 0 lets unconfirmed
// transactions in.
int MinDepthParam(const UniValue& param) { return param.isNull() ? 1 : param.get_int(); }

// What has been received at one destination (or under one label).
struct tallyitem {
    // A running total of what came in. Spending a coin later does not lower it, so it can exceed
    // the balance the address still holds.
    CAmountSum nAmount{0};
    //! The smallest depth among the transactions counted; the largest int
    //! while nothing was counted.
    int nConf{std::numeric_limits<int>::max()};
    //! The id of the transaction of every output counted, in counting order.
    std::vector<uint256> txids;
    // Set by the first watch-only output and never cleared by AddToTally, so one such output marks
    // the whole item.
    bool fIsWatchonly{false};
};

// Books one received output. ListReceived calls it once per counted output or peg-out, which means
// that a transaction paying the same address twice adds both amounts and appears twice in txids.
void AddToTally(tallyitem& item, CAmount amount, int depth, const uint256& txid, isminetype mine)
{
    item.nAmount += amount;
    // Keeps the depth of the most recent receipt: depths 10 and then 3 leave 3. The first depth
    // always replaces the largest int that the field starts from.
    item.nConf = std::min(item.nConf, depth);
    item.txids.push_back(txid);
    // The ownership value is a set of bits, so the watch-only bit is tested with a mask and not by
    // equality.
    if (mine & ISMINE_WATCH_ONLY) item.fIsWatchonly = true;
}

// Turns the starting value of nConf into something fit for output: an address reported without
// receipts shows 0 confirmations and not 2147483647.
int ConfirmationsOf(int nConf) { return nConf == std::numeric_limits<int>::max() ? 0 : nConf; }

} // namespace

// The amount received at one address (by_label false) or at every address of
// one label (by_label true), in transactions at least `minconf` (the second
// parameter, default 1) deep. Counts transparent outputs and the wallet's
// extension-block outputs at their stealth addresses; watch-only outputs
// count too.
static CAmountSum GetReceived(const CWallet& wallet, const UniValue& params, bool by_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // Both modes reduce to a set of destinations, after which one scan of the wallet serves them
    // alike. A set holds each address once, so an output is matched at most once.
    std::set<CTxDestination> destinations;
    if (by_label) {
        // A label without addresses leaves the set empty. The scan then matches nothing and the
        // answer is 0, whereas an unknown address in the other branch is an error.
        destinations = wallet.GetLabelAddresses(LabelFromValue(params[0]));
    } else {
        const CTxDestination dest = DecodeDestination(params[0].get_str());
        // Checked ahead of ownership so that a malformed address and a valid address of somebody
        // else give different errors. The ownership test refuses ISMINE_NO alone, so a watch-only
        // address passes.
        if (!IsValidDestination(dest)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address");
        }
        if (wallet.IsMine(dest) == ISMINE_NO) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Address not found in wallet");
        }
        destinations.insert(dest);
    }
    // The depth is the second parameter here, behind the address or label; ListReceived reads it
    // from the first position.
    const int min_depth = MinDepthParam(params[1]);

    CAmountSum amount = 0;
    // Goes through the whole transaction map on each call, so the cost grows with the wallet's
    // history and not with the number of addresses asked for.
    for (const auto& [id, wtx] : wallet.mapWallet) {
        int depth = 0;
        if (!IsCountedTx(wallet, wtx, min_depth, depth)) continue;
        // The record's outputs include a received extension-block coin, so a
        // stealth address counts what it received like any other address.
        for (const CTxOutput& output : wtx.GetOutputs()) {
            CTxDestination dest;
            if (!wallet.ExtractOutputDestination(output, dest)) continue;
            // The set lookup comes first, so ownership is worked out only for outputs that pay a
            // wanted address. That second test matters for labels: the address book can also label
            // addresses the wallet does not own, and payments to those are no receipts.
            if (!destinations.count(dest)) continue;
            if (wallet.IsMine(dest) == ISMINE_NO) continue;
            amount += wallet.GetValue(output);
        }
    }
    return amount;
}

// The received amounts per address-book address (by_label false) or per
// label, from the parameters (minconf, include_empty, include_watchonly
// and, for addresses, address_filter).
static UniValue ListReceived(const CWallet& wallet, const UniValue& params, bool by_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The positions differ from those in GetReceived: no address or label leads the list, so
    // minconf comes first.
    const int min_depth = MinDepthParam(params[0]);
    const bool include_empty = params[1].isNull() ? false : params[1].get_bool();
    // The mask decides what the tally accepts. With ISMINE_SPENDABLE alone a watch-only output is
    // dropped; adding the second bit accepts either kind.
    isminefilter filter = ISMINE_SPENDABLE;
    if (ParseIncludeWatchonly(params[2], wallet)) filter |= ISMINE_WATCH_ONLY;

    bool has_filtered_address = false;
    // A placeholder that must not be compared with anything. The flag beside it says whether a
    // real address has been stored.
    CTxDestination filtered_address = CNoDestination();
    // Only the per-address command has a fourth parameter. The size is tested first because
    // get_str would throw on a missing one. A bad address stops the call before the wallet is
    // scanned.
    if (!by_label && params.size() > 3) {
        const std::string& text = params[3].get_str();
        if (!IsValidDestinationString(text)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "address_filter parameter was invalid");
        }
        filtered_address = DecodeDestination(text);
        has_filtered_address = true;
    }

    // Tally.
    std::map<CTxDestination, tallyitem> mapTally;
    // Every receipt, output or peg-out, passes through here, so the address filter and the
    // ownership mask apply to both in the same way. An entry in mapTally is created only after
    // both tests, so an address found in the map has at least one counted receipt.
    const auto tally = [&](const CTxDestination& dest, CAmount amount, int depth, const uint256& txid) {
        if (has_filtered_address && !(filtered_address == dest)) return;
        const isminetype mine = wallet.IsMine(dest);
        if (!(mine & filter)) return;
        AddToTally(mapTally[dest], amount, depth, txid, mine);
    };
    for (const auto& [id, wtx] : wallet.mapWallet) {
        int depth = 0;
        if (!IsCountedTx(wallet, wtx, min_depth, depth)) continue;
        const uint256 txid = wtx.GetHash();

        const std::vector<CTxOutput> outputs = wtx.GetOutputs();
        // Walked by index because PaysOutWalletPegout identifies the output by its position in the
        // transaction.
        for (size_t i = 0; i < outputs.size(); ++i) {
            CTxDestination dest;
            if (!wallet.ExtractOutputDestination(outputs[i], dest)) continue;
            // An integrating transaction's output that pays the peg-out of
            // one of the wallet's own transactions is counted there.
            if (PaysOutWalletPegout(wallet, wtx, i)) continue;
            tally(dest, wallet.GetValue(outputs[i]), depth, txid);
        }

        // The other half of the peg-out rule above. If one of the wallet's transactions pegs out 4
        // to its own address, this loop books the 4 under that transaction's id and depth, and the
        // later output that pays it is skipped, so the address gets 4 and not 8.
        if (wtx.tx->HasZODETx()) {
            for (const PegOutCoin& pegout : wtx.tx->zode_tx.GetPegOuts()) {
                CTxDestination dest;
                // A script that yields no destination cannot be matched to an address-book entry,
                // so it is passed over.
                if (!ExtractDestination(pegout.GetScriptPubKey(), dest)) continue;
                tally(dest, pegout.GetAmount(), depth, txid);
            }
        }
    }

    // Report.
    UniValue ret(UniValue::VARR);
    // An ordered map, so the label report comes out sorted by label. It stays empty in the
    // per-address mode.
    std::map<std::string, tallyitem> label_tally;
    // Runs once for each address-book entry looked at, and the entry drives the output: an address
    // that was tallied but is not in the address book does not appear.
    const auto report = [&](const CTxDestination& address, const CAddressBookData& data) {
        if (data.IsChange()) return;
        const auto it = mapTally.find(address);
        // An entry without receipts needs include_empty. It then uses the default item below:
        // amount 0, no txids and, through ConfirmationsOf, 0 confirmations. That local has to
        // outlive `item`, which is a reference to it.
        if (it == mapTally.end() && !include_empty) return;
        const tallyitem empty;
        const tallyitem& item = it == mapTally.end() ? empty : it->second;
        const std::string& label = data.GetLabel();

        if (by_label) {
            // The first entry of a label creates its item. Merging by minimum keeps the most
            // recent receipt: addresses with 3 and 12 confirmations give 3, and an address without
            // receipts brings the largest int, which changes nothing. The txids are not merged, as
            // the label report does not show them.
            tallyitem& label_item = label_tally[label];
            label_item.nAmount += item.nAmount;
            label_item.nConf = std::min(label_item.nConf, item.nConf);
            // Each entry of the label sets the flag in turn: the last one
            // decides.
            label_item.fIsWatchonly = item.fIsWatchonly;
            return;
        }
        UniValue obj(UniValue::VOBJ);
        if (item.fIsWatchonly) obj.pushKV("involvesWatchonly", true);
        obj.pushKV("address", EncodeDestination(address));
        obj.pushKV("amount", ValueFromAmount(item.nAmount));
        obj.pushKV("confirmations", ConfirmationsOf(item.nConf));
        obj.pushKV("label", label);
        UniValue transactions(UniValue::VARR);
        for (const uint256& txid : item.txids) transactions.push_back(txid.GetHex());
        obj.pushKV("txids", transactions);
        ret.push_back(obj);
    };
    // With a filter a direct lookup replaces the walk. If the address is valid but not in the
    // address book, the answer is an empty array and not an error.
    if (has_filtered_address) {
        const auto entry = wallet.m_address_book.find(filtered_address);
        if (entry != wallet.m_address_book.end()) report(entry->first, entry->second);
    } else {
        for (const auto& [address, data] : wallet.m_address_book) report(address, data);
    }

    // Label objects can be written only now, since any later address-book entry may still add to a
    // label's sum.
    if (by_label) {
        for (const auto& [label, item] : label_tally) {
            UniValue obj(UniValue::VOBJ);
            if (item.fIsWatchonly) obj.pushKV("involvesWatchonly", true);
            obj.pushKV("amount", ValueFromAmount(item.nAmount));
            obj.pushKV("confirmations", ConfirmationsOf(item.nConf));
            obj.pushKV("label", label);
            ret.push_back(obj);
        }
    }
    return ret;
}

RPCHelpMan getreceivedbyaddress()
{
    return RPCHelpMan{
        "getreceivedbyaddress",
        "\nReturns the total amount received by the given address in transactions with at least minconf "
        "confirmations.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The quorvalenton address for transactions."},
            {"minconf", RPCArg::Type::NUM, /* default */ "1",
             "Only include transactions confirmed at least this many times."},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_UNIT + " received at this address."},
        RPCExamples{"\nThe amount from transactions with at least 1 confirmation\n" +
                    HelpExampleCli("getreceivedbyaddress", "\"" + EXAMPLE_ADDRESS[0] + "\"") +
                    "\nThe amount including unconfirmed transactions, zero confirmations\n" +
                    HelpExampleCli("getreceivedbyaddress", "\"" + EXAMPLE_ADDRESS[0] + "\" 0") +
                    "\nThe amount with at least 6 confirmations\n" +
                    HelpExampleCli("getreceivedbyaddress", "\"" + EXAMPLE_ADDRESS[0] + "\" 6") +
                    "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("getreceivedbyaddress", "\"" + EXAMPLE_ADDRESS[0] + "\", 6")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);
            // The parameters go through unparsed: GetReceived reads and checks them under the lock
            // taken here, and its errors leave the command as they are.
            return ValueFromAmount(GetReceived(*pwallet, request.params, /* by_label */ false));
        }};
}

RPCHelpMan getreceivedbylabel()
{
    return RPCHelpMan{
        "getreceivedbylabel",
        "\nReturns the total amount received by addresses with <label> in transactions with at least [minconf] "
        "confirmations.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Optional::NO, "The selected label, may be the default label using \"\"."},
            {"minconf", RPCArg::Type::NUM, /* default */ "1",
             "Only include transactions confirmed at least this many times."},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_UNIT + " received for this label."},
        RPCExamples{"\nAmount received by the default label with at least 1 confirmation\n" +
                    HelpExampleCli("getreceivedbylabel", "\"\"") +
                    "\nAmount received at the tabby label including unconfirmed amounts with zero confirmations\n" +
                    HelpExampleCli("getreceivedbylabel", "\"tabby\" 0") +
                    "\nThe amount with at least 6 confirmations\n" +
                    HelpExampleCli("getreceivedbylabel", "\"tabby\" 6") + "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("getreceivedbylabel", "\"tabby\", 6")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);
            // The first parameter is read as a label in this mode, so the ownership error of the
            // address command cannot occur.
            return ValueFromAmount(GetReceived(*pwallet, request.params, /* by_label */ true));
        }};
}

RPCHelpMan listreceivedbyaddress()
{
    return RPCHelpMan{
        "listreceivedbyaddress",
        "\nList balances by receiving address.\n",
        {
            {"minconf", RPCArg::Type::NUM, /* default */ "1",
             "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOL, /* default */ "false",
             "Whether to include addresses that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, /* default */ "true for watch-only wallets, otherwise false",
             "Whether to include watch-only addresses (see 'importaddress')"},
            {"address_filter", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "If present, only return information on this address."},
        },
        RPCResult{
            RPCResult::Type::ARR, "", "",
            {
                {RPCResult::Type::OBJ, "", "",
                 {
                     {RPCResult::Type::BOOL, "involvesWatchonly", /* optional */ true,
                      "Only returns true if imported addresses were involved in transaction"},
                     {RPCResult::Type::STR, "address", "The receiving address"},
                     {RPCResult::Type::STR_AMOUNT, "amount",
                      "The total amount in " + CURRENCY_UNIT + " received by the address"},
                     {RPCResult::Type::NUM, "confirmations",
                      "The number of confirmations of the most recent transaction included"},
                     {RPCResult::Type::STR, "label", "The label of the receiving address. The default label is \"\""},
                     {RPCResult::Type::ARR, "txids", "The ids of transactions received with the address",
                      {
                          {RPCResult::Type::STR_HEX, "txid", ""},
                      }},
                 }},
            }},
        RPCExamples{HelpExampleCli("listreceivedbyaddress", "") + HelpExampleCli("listreceivedbyaddress", "6 true") +
                    HelpExampleRpc("listreceivedbyaddress", "6, true, true") +
                    HelpExampleRpc("listreceivedbyaddress", "6, true, true, \"" + EXAMPLE_ADDRESS[0] + "\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);
            // This mode alone reads the address filter, and it writes one object per address with
            // its txids.
            return ListReceived(*pwallet, request.params, /* by_label */ false);
        }};
}

RPCHelpMan listreceivedbylabel()
{
    return RPCHelpMan{
        "listreceivedbylabel",
        "\nList received transactions by label.\n",
        {
            {"minconf", RPCArg::Type::NUM, /* default */ "1",
             "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOL, /* default */ "false",
             "Whether to include labels that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, /* default */ "true for watch-only wallets, otherwise false",
             "Whether to include watch-only addresses (see 'importaddress')"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOL, "involvesWatchonly", /* optional */ true,
                            "Only returns true if imported addresses were involved in transaction"},
                           {RPCResult::Type::STR_AMOUNT, "amount",
                            "The total amount received by addresses with this label"},
                           {RPCResult::Type::NUM, "confirmations",
                            "The number of confirmations of the most recent transaction included"},
                           {RPCResult::Type::STR, "label",
                            "The label of the receiving address. The default label is \"\""},
                       }},
                  }},
        RPCExamples{HelpExampleCli("listreceivedbylabel", "") + HelpExampleCli("listreceivedbylabel", "6 true") +
                    HelpExampleRpc("listreceivedbylabel", "6, true, true")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);
            // Addresses sharing a label are folded into one object, without an address or txids.
            return ListReceived(*pwallet, request.params, /* by_label */ true);
        }};
}
