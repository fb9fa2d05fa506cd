// Wallet commands that read the wallet's history and rescan the chain for it:
// gettransaction, listtransactions, listsinceblock, listwallettransactions
// and rescanblockchain, with the one JSON form of a wallet transaction that
// they share.
//
// Two hex forms meet here and are not interchangeable: transaction and block
// ids are written reversed (GetHex), extension-block output ids as their
// bytes in stored order. History amounts are in coins; the amount of a
// received extension-block coin in "partial_zode" is an integer count of
// mottlins.
//
// Thread safety: every body runs on an RPC worker thread. It waits for the
// wallet to catch up with the chain without holding cs_wallet, then holds
// cs_wallet while it reads; chain queries take cs_main after it. The rescan
// holds the wallet's rescan slot for its whole run and cs_wallet only while
// it checks the heights.

#include <wallet/rpcwallet.h>

#include <amount.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <wallet/ismine.h>
#include <wallet/receive.h>
#include <wallet/rpcbalances.h>
#include <wallet/transaction.h>
#include <wallet/txlist.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using interfaces::FoundBlock;

namespace {

// The value-map entry that carries a received coin's spend key and blind on
// disk. Loading takes it out of the map, but a reply must never carry it
// whatever a record holds.
const char* const ZODE_INFO_KEY = "zode_info";

// Help text only: the category itself is chosen in ListTransactions, so a change there has to be
// carried over here by hand.
const std::string CATEGORY_DESCRIPTION =
    "The transaction category.\n"
    "\"send\"                  Transactions sent.\n"
    "\"receive\"               Non-coinbase transactions received.\n"
    "\"generate\"              Coinbase transactions received with more than 100 confirmations.\n"
    "\"immature\"              Coinbase transactions received with 100 or fewer confirmations.\n"
    "\"orphan\"                Orphaned coinbase transactions received.";

// Shown as the default in the help. The default that takes effect is worked out by
// ParseIncludeWatchonly from the wallet, not from this text.
const std::string INCLUDE_WATCHONLY_DEFAULT = "true for watch-only wallets, otherwise false";

// The transaction-wide keys of WalletTxToJSON, for the result descriptions.
std::vector<RPCResult> TransactionDescriptionString()
{
    // Kept in one place because WalletTxToJSON adds these keys to the replies of all four history
    // commands. Keys that depend on the state are listed as well: the four block keys go with a
    // confirmed transaction, "trusted" with an unconfirmed one.
    return {
        {RPCResult::Type::NUM, "confirmations",
         "The number of confirmations for the transaction. Negative confirmations means the\n"
         "transaction conflicted that many blocks ago."},
        {RPCResult::Type::BOOL, "generated", "Only present if transaction only input is a coinbase one."},
        {RPCResult::Type::BOOL, "trusted",
         "Only present if we consider transaction to be trusted and so safe to spend from."},
        {RPCResult::Type::STR_HEX, "blockhash", "The block hash containing the transaction."},
        {RPCResult::Type::NUM, "blockheight", "The block height containing the transaction."},
        {RPCResult::Type::NUM, "blockindex", "The index of the transaction in the block that includes it."},
        {RPCResult::Type::NUM_TIME, "blocktime", "The block time expressed in " + UNIX_EPOCH_TIME + "."},
        {RPCResult::Type::STR_HEX, "txid", "The transaction id."},
        {RPCResult::Type::ARR, "walletconflicts", "Conflicting transaction ids.",
         {
             {RPCResult::Type::STR_HEX, "txid", "The transaction id."},
         }},
        {RPCResult::Type::NUM_TIME, "time", "The transaction time expressed in " + UNIX_EPOCH_TIME + "."},
        {RPCResult::Type::NUM_TIME, "timereceived", "The time received expressed in " + UNIX_EPOCH_TIME + "."},
        {RPCResult::Type::STR, "comment", "If a comment is associated with the transaction, only present if not empty."},
        {RPCResult::Type::STR, "bip125-replaceable",
         "(\"yes|no|unknown\") Whether this transaction could be replaced due to BIP125 (replace-by-fee);\n"
         "may be unknown for unconfirmed transactions not in the mempool"},
    };
}

// `head`, then the transaction-wide keys, then `tail`.
std::vector<RPCResult> WithTransactionKeys(const std::vector<RPCResult>& head, const std::vector<RPCResult>& tail)
{
    // RPCResult cannot be assigned: the vector is built by appending only.
    std::vector<RPCResult> results;
    // Inserting a range into a vector may shift elements by assignment, while push_back only
    // constructs them, so the three parts are appended one after the other.
    for (const RPCResult& result : head) results.push_back(result);
    for (const RPCResult& result : TransactionDescriptionString()) results.push_back(result);
    for (const RPCResult& result : tail) results.push_back(result);
    return results;
}

// Meant for entries that stand for one output. gettransaction words its top-level amount
// differently, since that figure is the net effect of the whole transaction.
const std::string AMOUNT_DESCRIPTION = "The amount in " + CURRENCY_UNIT +
                                       ". This is negative for the 'send' category, and is positive\n"
                                       "for all other categories";
const std::string FEE_DESCRIPTION = "The amount of the fee in " + CURRENCY_UNIT +
                                    ". This is negative and only available for the\n"
                                    "'send' category of transactions.";
const std::string ABANDONED_DESCRIPTION =
    "'true' if the transaction has been abandoned (inputs are respendable). Only available for the \n"
    "'send' category of transactions.";
const std::string WATCHONLY_DESCRIPTION = "Only returns true if imported addresses were involved in transaction.";

// The result of the commands listing history entries (listtransactions,
// listwallettransactions): an array of entries with the transaction keys.
RPCResult HistoryEntriesResult()
{
    // The empty names mark array elements, which have no key. The shared keys stand between the
    // entry's own keys and "abandoned", the same order in which ListTransactions writes a sent
    // entry.
    return RPCResult{RPCResult::Type::ARR, "", "",
                     {
                         {RPCResult::Type::OBJ, "", "",
                          WithTransactionKeys(
                              {
                                  {RPCResult::Type::BOOL, "involvesWatchonly", WATCHONLY_DESCRIPTION},
                                  {RPCResult::Type::STR, "address", "The quorvalenton address of the transaction."},
                                  {RPCResult::Type::STR, "category", CATEGORY_DESCRIPTION},
                                  {RPCResult::Type::STR_AMOUNT, "amount", AMOUNT_DESCRIPTION},
                                  {RPCResult::Type::STR, "label", "A comment for the address/transaction, if any"},
                                  {RPCResult::Type::NUM, "vout", "the vout value"},
                                  {RPCResult::Type::STR_AMOUNT, "fee", FEE_DESCRIPTION},
                              },
                              {
                                  {RPCResult::Type::BOOL, "abandoned", ABANDONED_DESCRIPTION},
                              })},
                     }};
}

// The ownership filter of the include_watchonly argument.
isminefilter OwnershipFilter(const UniValue& include_watchonly, const CWallet& wallet)
{
    // The filter is a bit mask. Spendable coins are in it either way; the watch-only bit is added
    // when the argument, or for a null argument the wallet's default, says so.
    return ParseIncludeWatchonly(include_watchonly, wallet) ? ISMINE_SPENDABLE | ISMINE_WATCH_ONLY : ISMINE_SPENDABLE;
}

std::string OutputIdHex(const mw::Hash& id) { return id.ToHex(); }

// Appends "address" when the destination has one; transparent and stealth
// addresses alike.
void MaybePushAddress(UniValue& entry, const CTxDestination& dest)
{
    // Without a valid destination the key is left out and no empty address is written, so a client
    // has to test whether it is there.
    if (IsValidDestination(dest)) entry.pushKV("address", EncodeDestination(dest));
}

// Appends the transaction-wide keys. REQUIRES: cs_wallet.
void WalletTxToJSON(interfaces::Chain& chain, const CWalletTx& wtx, UniValue& entry)
{
    // The depth decides the layout of the object: positive means in the main chain, zero
    // unconfirmed, negative in conflict with a block that many deep. It is read once, so the
    // confirmations figure, the block keys and the replaceability below agree with each other.
    const int confirms = wtx.GetDepthInMainChain();
    entry.pushKV("confirmations", confirms);
    if (wtx.IsCoinBase()) entry.pushKV("generated", true);
    if (confirms > 0) {
        entry.pushKV("blockhash", wtx.m_confirm.hashBlock.GetHex());
        entry.pushKV("blockheight", wtx.m_confirm.block_height);
        entry.pushKV("blockindex", wtx.m_confirm.nIndex);
        // Has no value until findBlock fills it, so the lookup must succeed before the time is
        // pushed. CHECK_NONFATAL runs the call and throws if it fails, which ends this one request
        // with an error and leaves the node running.
        int64_t block_time;
        CHECK_NONFATAL(chain.findBlock(wtx.m_confirm.hashBlock, FoundBlock().time(block_time)));
        entry.pushKV("blocktime", block_time);
    } else {
        // Written for each transaction without a confirmation, also when the answer is false. A
        // missing key therefore means confirmed, not untrusted.
        entry.pushKV("trusted", wtx.IsTrusted());
    }
    entry.pushKV("txid", wtx.GetHash().GetHex());
    UniValue conflicts(UniValue::VARR);
    for (const uint256& conflict : wtx.GetConflicts()) conflicts.push_back(conflict.GetHex());
    // Pushed even when it is empty, so a client can count on the array being there.
    entry.pushKV("walletconflicts", conflicts);
    entry.pushKV("time", wtx.GetTxTime());
    // Braces widen the stored time to a signed 64-bit number and would refuse to compile if the
    // conversion could lose a value, which a cast would not.
    entry.pushKV("timereceived", int64_t{wtx.nTimeReceived});

    // The received coin and the spent input are independent of each other: one, both or neither
    // may be set. With neither, partial_zode is written as an empty object.
    if (wtx.zode_wtx_info) {
        UniValue partial(UniValue::VOBJ);
        if (wtx.zode_wtx_info->received_coin) {
            // Just the id and the amount are copied out. A coin record can also carry its spend
            // key and blind, so it must not be written to the reply as a whole.
            const mw::Coin& coin = *wtx.zode_wtx_info->received_coin;
            UniValue received(UniValue::VOBJ);
            received.pushKV("output_id", OutputIdHex(coin.output_id));
            received.pushKV("amount", int64_t{coin.amount});
            partial.pushKV("received", received);
        }
        if (wtx.zode_wtx_info->spent_input) {
            UniValue spent(UniValue::VOBJ);
            // This is the id of the output being spent, in the same hex form as the output_id of a
            // received coin, so a client can match a spend to the transaction that brought the
            // coin in.
            spent.pushKV("output_id", OutputIdHex(*wtx.zode_wtx_info->spent_input));
            partial.pushKV("spent", spent);
        }
        entry.pushKV("partial_zode", partial);
    }

    // A confirmed transaction cannot be replaced.
    std::string rbf_status = "no";
    // Conflicted transactions with a negative depth take this path too. Under BIP 125 the signal
    // can be inherited from unconfirmed ancestors, so a look at this transaction's own inputs
    // would not be enough and the chain interface is asked.
    if (confirms <= 0) {
        const RBFTransactionState rbf_state = chain.isRBFOptIn(*wtx.tx);
        if (rbf_state == RBFTransactionState::UNKNOWN) {
            rbf_status = "unknown";
        } else if (rbf_state == RBFTransactionState::REPLACEABLE_BIP125) {
            rbf_status = "yes";
        }
    }
    entry.pushKV("bip125-replaceable", rbf_status);

    // The stored annotations go out last, under their own names; this is how the "comment" and
    // "to" of a send come back. The comparison below is by content, since key is a std::string.
    for (const auto& [key, value] : wtx.mapValue) {
        if (key == ZODE_INFO_KEY) continue;
        entry.pushKV(key, value);
    }
}

// Appends one entry per sent output (unless a label filters), then one per
// received output of a transaction at least nMinDepth deep; with fLong each
// entry carries the transaction-wide keys too.
void ListTransactions(const CWallet& wallet, const CWalletTx& wtx, int nMinDepth, bool fLong, UniValue& ret,
                      const isminefilter& filter_ismine, const std::optional<std::string>& filter_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The lock guards the address book and ownership lookups below, and it also keeps wtx valid
    // when the caller passes a reference into mapWallet.
    AssertLockHeld(wallet.cs_wallet);
    // Has no value until GetAmounts fills it together with the two lists. It is the fee of the
    // whole transaction, not of one output.
    CAmount nFee;
    std::list<COutputEntry> listReceived;
    std::list<COutputEntry> listSent;
    wtx.GetAmounts(listReceived, listSent, nFee, filter_ismine);

    // The watch-only mask is used whatever filter_ismine says. If the transaction spends a watched
    // coin, all its entries get the mark; otherwise each entry is judged by its own destination.
    const bool involvesWatchonly = wtx.GetDebit(ISMINE_WATCH_ONLY) > 0;
    const auto watchonly = [&](const CTxDestination& dest) {
        return involvesWatchonly || (wallet.IsMine(dest) & ISMINE_WATCH_ONLY);
    };

    // With a label filter the sent side is dropped altogether, even for an output to an address
    // carrying that label. Sent entries are not subject to nMinDepth either, because the depth is
    // tested after this block.
    if (!filter_label) {
        for (const COutputEntry& s : listSent) {
            UniValue entry(UniValue::VOBJ);
            if (watchonly(s.destination)) entry.pushKV("involvesWatchonly", true);
            MaybePushAddress(entry, s.destination);
            entry.pushKV("category", "send");
            // Sent amounts come from GetAmounts as positive numbers and get their sign here, so a
            // payment of 3 coins is listed as -3.
            entry.pushKV("amount", ValueFromAmount(-s.amount));
            if (const CAddressBookData* address_book_entry = wallet.FindAddressBookEntry(s.destination)) {
                entry.pushKV("label", address_book_entry->GetLabel());
            }
            // The index is either a transparent outpoint or the id of an extension-block output,
            // so an entry has "vout" or "zode_out" but not both.
            if (const COutPoint* outpoint = std::get_if<COutPoint>(&s.index)) {
                entry.pushKV("vout", int64_t{outpoint->n});
            } else if (const mw::Hash& id = std::get<mw::Hash>(s.index); !id.IsZero()) {
                // A peg-out carries the all-zero id and has no output of its own.
                entry.pushKV("zode_out", OutputIdHex(id));
            }
            // Each sent entry repeats the full fee. A transaction with two sent outputs and a fee
            // of 0.001 shows -0.001 twice, so adding up the entries would count the fee double.
            entry.pushKV("fee", ValueFromAmount(-nFee));
            if (fLong) WalletTxToJSON(wallet.chain(), wtx, entry);
            // Written whether or not fLong is set, so the details of gettransaction have it too.
            // Received entries do not carry this key.
            entry.pushKV("abandoned", wtx.isAbandoned());
            ret.push_back(entry);
        }
    }

    // The depth of a conflicted transaction is negative. With nMinDepth 0 its received entries are
    // dropped here, though its sent ones are already in ret. listsinceblock passes a very low
    // bound for its removed list so that this test lets them through.
    if (listReceived.empty() || wtx.GetDepthInMainChain() < nMinDepth) return;
    for (const COutputEntry& r : listReceived) {
        // Stays empty for an address that is not in the address book. Such an entry could match
        // only an empty filter, and listtransactions refuses that one.
        std::string label;
        const CAddressBookData* address_book_entry = wallet.FindAddressBookEntry(r.destination);
        if (address_book_entry) label = address_book_entry->GetLabel();
        if (filter_label && label != *filter_label) continue;

        UniValue entry(UniValue::VOBJ);
        if (watchonly(r.destination)) entry.pushKV("involvesWatchonly", true);
        MaybePushAddress(entry, r.destination);
        // The category follows the transaction: a coinbase matures after 100
        // confirmations, a block's integrating transaction after 5.
        if (wtx.IsCoinBase() || wtx.IsHogEx()) {
            // Depth 0 counts as orphaned as well. Both kinds of transaction exist only as part of
            // a block and cannot wait in the mempool, so without a confirmation their block is not
            // in the main chain.
            if (wtx.GetDepthInMainChain() < 1) {
                entry.pushKV("category", "orphan");
            } else if (wtx.IsImmature()) {
                entry.pushKV("category", "immature");
            } else {
                // The two kinds share "orphan" and "immature" and are told apart only once they
                // have matured.
                entry.pushKV("category", wtx.IsCoinBase() ? "generate" : "hogex");
            }
        } else {
            entry.pushKV("category", "receive");
        }
        entry.pushKV("amount", ValueFromAmount(r.amount));
        // The test is for the address book entry and not for the text: an entry with an empty
        // label still gives the key, while an address without an entry gives none.
        if (address_book_entry) entry.pushKV("label", label);
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&r.index)) {
            entry.pushKV("vout", int64_t{outpoint->n});
        } else {
            // Anything but an outpoint is read as an output id, and std::get would throw if the
            // variant held something else. The sent side above also has to look for an all-zero
            // id; this side writes the id as it is.
            entry.pushKV("zode_out", OutputIdHex(std::get<mw::Hash>(r.index)));
        }
        if (fLong) WalletTxToJSON(wallet.chain(), wtx, entry);
        ret.push_back(entry);
    }
}

} // namespace

// Shows one wallet transaction as a whole: first its net amount, then the shared keys, then one
// entry per output under "details". The details are requested without the shared keys, because
// these already stand at the top level. Raw hex and, on request, the decoded form come last.
RPCHelpMan gettransaction()
{
    return RPCHelpMan{
        "gettransaction",
        "\nGet detailed information about in-wallet transaction <txid>\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Optional::NO, "The transaction id"},
            {"include_watchonly", RPCArg::Type::BOOL, INCLUDE_WATCHONLY_DEFAULT,
             "Whether to include watch-only addresses in balance calculation and details[]"},
            {"verbose", RPCArg::Type::BOOL, "false",
             "Whether to include a `decoded` field containing the decoded transaction (equivalent to RPC "
             "decoderawtransaction)"},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            WithTransactionKeys(
                {
                    {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
                    {RPCResult::Type::STR_AMOUNT, "fee",
                     "The amount of the fee in " + CURRENCY_UNIT +
                         ". This is negative and only available for the\n'send' category of transactions."},
                },
                {
                    {RPCResult::Type::ARR, "details", "",
                     {
                         {RPCResult::Type::OBJ, "", "",
                          {
                              {RPCResult::Type::BOOL, "involvesWatchonly", WATCHONLY_DESCRIPTION},
                              {RPCResult::Type::STR, "address", "The quorvalenton address involved in the transaction."},
                              {RPCResult::Type::STR, "category", CATEGORY_DESCRIPTION},
                              {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
                              {RPCResult::Type::STR, "label", "A comment for the address/transaction, if any"},
                              {RPCResult::Type::NUM, "vout", "the vout value"},
                              {RPCResult::Type::STR_AMOUNT, "fee",
                               "The amount of the fee in " + CURRENCY_UNIT +
                                   ". This is negative and only available for the \n'send' category of transactions."},
                              {RPCResult::Type::BOOL, "abandoned", ABANDONED_DESCRIPTION},
                          }},
                     }},
                    {RPCResult::Type::STR_HEX, "hex", "Raw data for transaction"},
                    {RPCResult::Type::OBJ, "decoded",
                     "Optional, the decoded transaction (only present when `verbose` is passed)",
                     {
                         {RPCResult::Type::ELISION, "",
                          "Equivalent to the RPC decoderawtransaction method, or the RPC getrawtransaction method "
                          "when `verbose` is passed."},
                     }},
                })},
        RPCExamples{
            HelpExampleCli("gettransaction", "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\"") +
            HelpExampleCli("gettransaction",
                           "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\" true") +
            HelpExampleCli("gettransaction",
                           "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\" false true") +
            HelpExampleRpc("gettransaction", "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            const CWallet& wallet = *pwallet;
            LOCK(wallet.cs_wallet);

            // ParseHashV throws on malformed text, so a mistyped id gets a different error from a
            // well-formed one that the wallet does not hold.
            const uint256 hash = ParseHashV(request.params[0], "txid");
            const isminefilter filter = OwnershipFilter(request.params[1], wallet);
            const bool verbose = request.params[2].isNull() ? false : request.params[2].get_bool();

            const auto it = wallet.mapWallet.find(hash);
            if (it == wallet.mapWallet.end()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
            }
            // A reference into the wallet's map, valid while cs_wallet is held. All that follows,
            // down to the hex encoding, reads through it.
            const CWalletTx& wtx = it->second;

            UniValue entry(UniValue::VOBJ);
            // Credit, debit and fee must use the same filter. Otherwise a watched input could
            // count on one side and its change not on the other, and the net amount would be
            // wrong.
            CAmount credit = wtx.GetCredit(filter);
            const CAmount debit = wtx.GetDebit(filter);
            const CAmount fee = wtx.GetFee(filter);
            // The credit of a send leaves out what it pegs out to the
            // wallet's own addresses (a block's integrating transaction pays
            // that out later), yet it never leaves the wallet: the details
            // list it as sent and received, so the amount counts it too.
            if (debit > 0) {
                AddToAmountChecked(credit, wallet.GetPegOutCredit(*wtx.tx, wtx.zode_wtx_info, filter), "gettransaction");
            }
            // The fee is a positive number here and is added back, so the amount leaves it out.
            // Spending 10 coins to pay 3, with 6.9 change and a fee of 0.1, gives 6.9 - 10 + 0.1 =
            // -3. If those 3 were pegged out to an own address, the credit would be 9.9 and the
            // amount 0.
            entry.pushKV("amount", ValueFromAmount(credit - debit + fee));
            // A debit of zero means that no input falls under the filter, so the wallet paid no
            // fee worth showing. Otherwise the sign is turned and a fee of 0.1 is listed as -0.1.
            if (debit > 0) entry.pushKV("fee", ValueFromAmount(-fee));

            WalletTxToJSON(wallet.chain(), wtx, entry);

            UniValue details(UniValue::VARR);
            // No label filter is given, so sent entries are included. The minimum depth of 0
            // leaves out the received entries of a conflicted transaction.
            ListTransactions(wallet, wtx, 0, false, details, filter, std::nullopt);
            entry.pushKV("details", details);

            // The serialization flags come from the node, so the raw form follows the node's
            // setting and is not fixed by the wallet.
            entry.pushKV("hex", EncodeHexTx(*wtx.tx, wallet.chain().rpcSerializationFlags()));
            if (verbose) {
                UniValue decoded(UniValue::VOBJ);
                // The null hash stands for no block, since the block keys are already in entry. A
                // separate object keeps the decoder's names, such as txid, apart from those at the
                // top level.
                TxToUniv(*wtx.tx, uint256(), decoded, false);
                entry.pushKV("decoded", decoded);
            }
            return entry;
        }};
}

// Returns a window into the wallet's entries, counted back from the newest. The body gathers
// entries until skip plus count are there, cuts the window to what was found and turns it round.
// Both numbers count entries and not transactions: a transaction that gives three entries takes
// three places.
RPCHelpMan listtransactions()
{
    return RPCHelpMan{
        "listtransactions",
        "\nIf a label name is provided, this will return only incoming transactions paying to addresses with the "
        "specified label.\n\nReturns up to 'count' most recent transactions skipping the first 'from' transactions.\n",
        {
            {"label|dummy", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "If set, should be a valid label name to return only incoming transactions\n"
             "with the specified label, or \"*\" to disable filtering and return all transactions."},
            {"count", RPCArg::Type::NUM, "10", "The number of transactions to return"},
            {"skip", RPCArg::Type::NUM, "0", "The number of transactions to skip"},
            {"include_watchonly", RPCArg::Type::BOOL, INCLUDE_WATCHONLY_DEFAULT,
             "Include transactions to watch-only addresses (see 'importaddress')"},
        },
        HistoryEntriesResult(),
        RPCExamples{"\nList the most recent 10 transactions in the systems\n" +
                    HelpExampleCli("listtransactions", "") +
                    "\nList transactions 100 to 120\n" + HelpExampleCli("listtransactions", "\"*\" 20 100") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("listtransactions", "\"*\", 20, 100")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            const CWallet& wallet = *pwallet;

            // No value means no filter and keeps sent entries in; a value limits the list to
            // received ones. That is why "*" is turned into no value and is not compared with
            // labels.
            std::optional<std::string> filter_label;
            if (!request.params[0].isNull() && request.params[0].get_str() != "*") {
                filter_label = request.params[0].get_str();
                // An empty name would match all received entries whose address has no label,
                // because ListTransactions uses the empty string for those.
                if (filter_label->empty()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Label argument must be a valid label name or \"*\".");
                }
            }
            int nCount = request.params[1].isNull() ? 10 : request.params[1].get_int();
            int nFrom = request.params[2].isNull() ? 0 : request.params[2].get_int();
            const isminefilter filter = OwnershipFilter(request.params[3], wallet);
            if (nCount < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative count");
            // Both numbers serve as iterator offsets further down, so neither may be negative.
            if (nFrom < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative from");

            // Both are at most INT_MAX: their sum fits 64 bits.
            const int64_t wanted = int64_t{nCount} + int64_t{nFrom};
            UniValue ret(UniValue::VARR);
            {
                // Held just for the walk. The gathered entries are plain values with no tie to the
                // wallet, so cutting and reversing them needs no lock.
                LOCK(wallet.cs_wallet);
                // Newest first; stop between transactions once enough entries
                // are gathered, so a small window reads only recent history.
                for (auto it = wallet.wtxOrdered.rbegin(); it != wallet.wtxOrdered.rend(); ++it) {
                    // One call may add no entry, when the filters leave nothing, or several. The
                    // stop test below therefore looks at the number of entries, and ret can end up
                    // longer than wanted.
                    ListTransactions(wallet, *it->second, 0, true, ret, filter, filter_label);
                    // The test follows the call, so one transaction is read even when count and
                    // skip are both 0. The window is empty all the same.
                    if (static_cast<int64_t>(ret.size()) >= wanted) break;
                }
            }

            const int gathered = static_cast<int>(ret.size());
            // The skip must be cut first, so that gathered - nFrom below cannot be negative. With
            // 105 entries, skip 100 and count 10, the skip stays 100 and the count becomes 5. With
            // skip 200 they become 105 and 0, which gives an empty list.
            nFrom = std::min(nFrom, gathered);
            nCount = std::min(nCount, gathered - nFrom);

            // Oldest first: the window of newest-first entries, reversed.
            std::vector<UniValue> window(ret.getValues().begin() + nFrom, ret.getValues().begin() + nFrom + nCount);
            // This also turns the entries within one transaction round: ListTransactions writes
            // sent before received, so in the reply the received ones come first.
            std::reverse(window.begin(), window.end());
            UniValue result(UniValue::VARR);
            result.push_backV(window);
            return result;
        }};
}

// Lists what happened after a block the caller knows, and returns a block hash to pass in the next
// time. If the given block has left the main chain, the list starts at the fork point and the
// wallet's transactions on the detached branch go under "removed". Heights are taken against the
// wallet's last processed block, under one hold of cs_wallet, so they fit the depths that the
// wallet reports.
RPCHelpMan listsinceblock()
{
    return RPCHelpMan{
        "listsinceblock",
        "\nGet all transactions in blocks since block [blockhash], or all transactions if omitted.\n"
        "If \"blockhash\" is no longer a part of the main chain, transactions from the fork point onward are "
        "included.\n"
        "Additionally, if include_removed is set, transactions affecting the wallet which were removed are returned "
        "in the \"removed\" array.\n",
        {
            {"blockhash", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "If set, the block hash to list transactions since, otherwise list all transactions."},
            {"target_confirmations", RPCArg::Type::NUM, "1",
             "Return the nth block hash from the main chain. e.g. 1 would mean the best block hash. Note: this is "
             "not used as a filter, but only affects [lastblock] in the return value"},
            {"include_watchonly", RPCArg::Type::BOOL, INCLUDE_WATCHONLY_DEFAULT,
             "Include transactions to watch-only addresses (see 'importaddress')"},
            {"include_removed", RPCArg::Type::BOOL, "true",
             "Show transactions that were removed due to a reorg in the \"removed\" array\n"
             "(not guaranteed to work on pruned nodes)"},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::ARR, "transactions", "",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      WithTransactionKeys(
                          {
                              {RPCResult::Type::BOOL, "involvesWatchonly", WATCHONLY_DESCRIPTION},
                              {RPCResult::Type::STR, "address", "The quorvalenton address of the transaction."},
                              {RPCResult::Type::STR, "category", CATEGORY_DESCRIPTION},
                              {RPCResult::Type::STR_AMOUNT, "amount", AMOUNT_DESCRIPTION},
                              {RPCResult::Type::NUM, "vout", "the vout value"},
                              {RPCResult::Type::STR_AMOUNT, "fee", FEE_DESCRIPTION},
                          },
                          {
                              {RPCResult::Type::BOOL, "abandoned", ABANDONED_DESCRIPTION},
                              {RPCResult::Type::STR, "label", "A comment for the address/transaction, if any"},
                              {RPCResult::Type::STR, "to", "If a comment to is associated with the transaction."},
                          })},
                 }},
                {RPCResult::Type::ARR, "removed",
                 "<structure is the same as \"transactions\" above, only present if include_removed=true>\n"
                 "Note: transactions that were re-added in the active chain will appear as-is in this array, and may "
                 "thus have a positive confirmation count.",
                 {
                     {RPCResult::Type::ELISION, "", ""},
                 }},
                {RPCResult::Type::STR_HEX, "lastblock",
                 "The hash of the block (target_confirmations-1) from the best block on the main chain, or the "
                 "genesis hash if the referenced block does not exist yet. This is typically used to feed back into "
                 "listsinceblock the next time you call it. So you would generally use a target_confirmations of say "
                 "6, so you will be continually re-notified of transactions until they've reached 6 confirmations "
                 "plus any new ones"},
            }},
        RPCExamples{HelpExampleCli("listsinceblock", "") +
                    HelpExampleCli("listsinceblock",
                                   "\"000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad\" 6") +
                    HelpExampleRpc("listsinceblock",
                                   "\"000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad\", 6")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            const CWallet& wallet = *pwallet;
            LOCK(wallet.cs_wallet);

            // The height of the common ancestor and of the given block.
            std::optional<int> height;
            // Both heights stay empty when no block is given: then there is no depth limit and no
            // branch to walk.
            std::optional<int> altheight;
            int target_confirms = 1;
            uint256 blockId;
            // An empty string counts as no block, just like null, and leads to the full list.
            if (!request.params[0].isNull() && !request.params[0].get_str().empty()) {
                blockId = ParseHashV(request.params[0], "blockhash");
                // The lookup writes through *height and *altheight, and dereferencing an empty
                // optional is undefined, so both get a value first.
                height = 0;
                altheight = 0;
                // Finds where the branch of the given block meets the wallet's chain. For a block
                // on that chain the ancestor is the block itself and the two heights are equal.
                if (!wallet.chain().findCommonAncestor(blockId, wallet.GetLastBlockHash(),
                                                       FoundBlock().height(*height), FoundBlock().height(*altheight))) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
            }
            if (!request.params[1].isNull()) {
                target_confirms = request.params[1].get_int();
                // The least value, 1, stands for the last block itself. A value of 0 would ask
                // below for a height one above it.
                if (target_confirms < 1) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter");
            }
            const isminefilter filter = OwnershipFilter(request.params[2], wallet);
            // An absent argument means true here, unlike verbose in gettransaction.
            const bool include_removed = request.params[3].isNull() || request.params[3].get_bool();

            // This is the depth of the common ancestor. With the wallet at height 100 and the
            // ancestor at 95 it is 100 + 1 - 95 = 6: a transaction in block 96 has depth 5 and is
            // listed, one in block 95 has depth 6 and is not. The ancestor cannot lie above the
            // last block, so a real value is at least 1 and -1 is free to mean no limit.
            const int depth = height ? wallet.GetLastBlockHeight() + 1 - *height : -1;

            UniValue transactions(UniValue::VARR);
            for (const auto& [txid, wtx] : wallet.mapWallet) {
                // Unconfirmed transactions have depth 0 and pass any limit. The absolute value
                // brings in recent conflicts as well: at -3 the conflicting block is 3 deep, which
                // under a limit of 6 is newer than the ancestor.
                if (depth == -1 || std::abs(wtx.GetDepthInMainChain()) < depth) {
                    ListTransactions(wallet, wtx, 0, true, transactions, filter, std::nullopt);
                }
            }

            // The wallet transactions of a detached branch, newest block first.
            UniValue removed(UniValue::VARR);
            // Walks from the given block down to the common ancestor, leaving the ancestor out:
            // with heights 98 and 95 it reads blocks 98, 97 and 96. For a block on the main chain
            // the heights are equal and nothing is read. altheight and height are set together, so
            // testing one of them is enough.
            while (include_removed && altheight && *altheight > *height) {
                CBlock block;
                // The transactions are needed and not just the header, so a block that is found
                // but comes back empty counts as a failure too. The command then fails as a whole
                // and does not return a removed list with gaps.
                if (!wallet.chain().findBlock(blockId, FoundBlock().data(block)) || block.IsNull()) {
                    throw JSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
                }
                for (const CTransactionRef& tx : block.vtx) {
                    const auto it = wallet.mapWallet.find(tx->GetHash());
                    if (it != wallet.mapWallet.end()) {
                        // Every received entry, whatever the depth it has now.
                        ListTransactions(wallet, it->second, -100000000, true, removed, filter, std::nullopt);
                    }
                }
                // blockId serves as the cursor of the walk from here on. It and the height must
                // move together, or the loop would stop at the wrong block.
                blockId = block.hashPrevBlock;
                --*altheight;
            }

            // Keeps the height computed next from falling below 0. At height 100 a target of 6
            // gives 100 + 1 - 6 = 95; a target of 500 is cut to 101 and gives 0, the genesis
            // block.
            target_confirms = std::min(target_confirms, wallet.GetLastBlockHeight() + 1);
            uint256 lastblock;
            // The search starts from the wallet's last block and not from the node's tip, so
            // lastblock is not ahead of what the wallet has processed. Otherwise a client passing
            // it back could miss transactions from blocks the wallet had yet to see.
            CHECK_NONFATAL(wallet.chain().findAncestorByHeight(wallet.GetLastBlockHash(), wallet.GetLastBlockHeight() + 1 - target_confirms, FoundBlock().hash(lastblock)));

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("transactions", transactions);
            // Left out when not asked for, and an empty array when nothing was removed, so a
            // client can tell the two cases apart.
            if (include_removed) ret.pushKV("removed", removed);
            ret.pushKV("lastblock", lastblock.GetHex());
            return ret;
        }};
}

// Lists the history as WalletTxRecords, for one transaction or the whole wallet, instead of the
// entries ListTransactions makes. The records are gathered, brought up to date, sorted and only
// then written, each with its own fields first and the shared transaction keys after them.
RPCHelpMan listwallettransactions()
{
    return RPCHelpMan{
        "listwallettransactions",
        "\nIf a label name is provided, this will return only incoming transactions paying to addresses with the "
        "specified label.\n\nReturns the list of transactions as they would be displayed in the GUI.\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, "The transaction id"},
        },
        HistoryEntriesResult(),
        RPCExamples{"\nList the wallet's transaction records\n" + HelpExampleCli("listwallettransactions", "") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("listwallettransactions", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->BlockUntilSyncedToCurrentChain();
            const CWallet& wallet = *pwallet;

            UniValue ret(UniValue::VARR);
            // Held to the end, because the records refer to wallet transactions through m_wtx,
            // which is still read while the reply is written.
            LOCK(wallet.cs_wallet);

            std::vector<WalletTxRecord> records;
            TxList tx_list(wallet);
            if (!request.params[0].isNull()) {
                const uint256 hash = ParseHashV(request.params[0], "txid");
                const auto it = wallet.mapWallet.find(hash);
                if (it == wallet.mapWallet.end()) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
                }
                // The ownership filter is fixed, as the command has no include_watchonly argument.
                // Both branches use the same one, so both cover watch-only transactions.
                records = tx_list.List(it->second, ISMINE_ALL, std::nullopt, std::nullopt);
            } else {
                records = tx_list.ListAll(ISMINE_ALL);
            }

            // Read once, so that all records are brought up to date against the same block.
            const uint256 last_block = wallet.GetLastBlockHash();
            // The sort key is part of the status, so this must run before the sort; sorting first
            // would use outdated keys.
            for (WalletTxRecord& record : records) record.UpdateStatusIfNeeded(last_block);
            // Highest key first. std::sort is not stable, so records with equal keys may come out
            // in any order.
            std::sort(records.begin(), records.end(), [](const WalletTxRecord& a, const WalletTxRecord& b) {
                return a.status.sortKey > b.status.sortKey;
            });

            for (const WalletTxRecord& record : records) {
                UniValue entry = record.ToUniValue();
                // The shared keys go into the record's own object and not into a nested one, so a
                // new name on either side must not clash with the other.
                WalletTxToJSON(wallet.chain(), *record.m_wtx, entry);
                ret.push_back(entry);
            }
            return ret;
        }};
}

// Reads blocks again in search of wallet transactions. The body claims the rescan slot, settles
// the range under cs_wallet and scans after letting the lock go. The start is passed on as a hash
// as well as a height, so a reorganisation between the check and the scan cannot quietly put
// another block in its place.
RPCHelpMan rescanblockchain()
{
    return RPCHelpMan{
        "rescanblockchain",
        "\nRescan the local blockchain for wallet related transactions.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {
            {"start_height", RPCArg::Type::NUM, "0", "block height where the rescan should start"},
            {"stop_height", RPCArg::Type::NUM, RPCArg::Optional::OMITTED_NAMED_ARG,
             "the last block height that should be scanned. If none is provided it will rescan up to the tip at "
             "return time of this call."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "start_height",
                       "The block height where the rescan started (the requested height or 0)"},
                      {RPCResult::Type::NUM, "stop_height",
                       "The height of the last rescanned block. May be null in rare cases if there was a reorg and "
                       "the call didn't scan any blocks because they were already scanned in the background."},
                  }},
        RPCExamples{HelpExampleCli("rescanblockchain", "100000 120000") +
                    HelpExampleRpc("rescanblockchain", "100000, 120000")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;

            // One rescan per wallet; claimed before anything else is read.
            WalletRescanReserver reserver(wallet);
            // The reserver gives the slot back when it is destroyed, so each throw below frees it
            // too. A second request is refused at once and does not queue up behind the first.
            if (!reserver.reserve()) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            int start_height = 0;
            // No value means no upper limit: the scan then runs up to the tip, including blocks
            // that arrive while it is at work.
            std::optional<int> stop_height;
            uint256 start_block;
            {
                LOCK(wallet.cs_wallet);
                // Both heights are checked against this one reading of the wallet's last block,
                // not against the node's tip, which may already be further on.
                const int tip_height = wallet.GetLastBlockHeight();

                if (!request.params[0].isNull()) {
                    start_height = request.params[0].get_int();
                    // Block 0 and the last block itself are both valid starts.
                    if (start_height < 0 || start_height > tip_height) {
                        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid start_height");
                    }
                }
                if (!request.params[1].isNull()) {
                    stop_height = request.params[1].get_int();
                    // The range is tested first and the order after it. Equal heights pass and
                    // name a single block, so 100 to 100 covers block 100 alone. Without a
                    // start_height the order test compares with 0 and cannot fail.
                    if (*stop_height < 0 || *stop_height > tip_height) {
                        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid stop_height");
                    } else if (*stop_height < start_height) {
                        throw JSONRPCError(RPC_INVALID_PARAMETER, "stop_height must be greater than start_height");
                    }
                }

                // Asked before the scan so that a pruned node refuses at once and does not break
                // off part way through. An empty stop_height extends the question to the end of
                // the wallet's chain.
                if (!wallet.chain().hasBlocks(wallet.GetLastBlockHash(), start_height, stop_height)) {
                    throw JSONRPCError(RPC_MISC_ERROR, "Can't rescan beyond pruned data. Use RPC call "
                                                       "getblockchaininfo to determine your pruned height.");
                }
                // The hash is looked up on the chain ending in the wallet's last block, the same
                // one the heights were checked against, so hash and height belong together.
                CHECK_NONFATAL(wallet.chain().findAncestorByHeight(wallet.GetLastBlockHash(), start_height,
                                                                   FoundBlock().hash(start_block)));
            }

            // cs_wallet has been released by now, so other commands can use the wallet during a
            // long scan. The reserver is passed along to show that this call holds the rescan
            // slot.
            const CWallet::ScanResult result =
                wallet.ScanForWalletTransactions(start_block, start_height, stop_height, reserver, true);
            // All results but SUCCESS throw, so a reply means that the scan ran through. There is
            // no default branch, which lets the compiler warn when a new status is not handled.
            switch (result.status) {
            case CWallet::ScanResult::SUCCESS:
                break;
            case CWallet::ScanResult::FAILURE:
                throw JSONRPCError(RPC_MISC_ERROR, "Rescan failed. Potentially corrupted data files.");
            case CWallet::ScanResult::USER_ABORT:
                throw JSONRPCError(RPC_MISC_ERROR, "Rescan aborted.");
            }
            UniValue response(UniValue::VOBJ);
            response.pushKV("start_height", start_height);
            // A scan can succeed without reading a block. The height is then empty and goes out as
            // an explicit null, so the key is present either way. Otherwise it is the height the
            // scan reached, which is what a client should go by, not the stop_height it asked for.
            response.pushKV("stop_height",
                            result.last_scanned_height ? UniValue(*result.last_scanned_height) : UniValue());
            return response;
        }};
}
