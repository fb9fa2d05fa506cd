// The commands that hand out addresses, manage labels and describe addresses.
#include <wallet/rpcwallet.h>

#include <core_io.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <sync.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <wallet/ismine.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include <univalue.h>

// --- New addresses ------------------------------------------------------------------

RPCHelpMan getnewaddress()
{
    // The handler below is stored in the returned object and runs after this function has ended.
    // It may use only its parameters, its own locals and globals: `[&]` would let it name a local
    // of this function, which would dangle by then. The same holds for the other commands here.
    return RPCHelpMan{
        "getnewaddress",
        "\nReturns a new Quorvalenton address for receiving payments.\n"
        "If 'label' is specified, it is added to the address book \n"
        "so payments received with the address will be associated with 'label'.\n",
        {
            {"label", RPCArg::Type::STR, /* default */ "\"\"",
             "The label name for the address to be linked to. It can also be set to the empty string \"\" to "
             "represent the default label. The label does not need to exist, it will be created if there is no "
             "label by the given name."},
            {"address_type", RPCArg::Type::STR, /* default */ "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\", and \"zode\"."},
        },
        RPCResult{RPCResult::Type::STR, "address", "The new quorvalenton address"},
        RPCExamples{HelpExampleCli("getnewaddress", "") + HelpExampleRpc("getnewaddress", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer keeps the wallet object alive until the handler returns. It must
            // be declared before the lock: locals are destroyed in reverse order, and cs_wallet, a
            // member of the wallet, has to be released before the pointer lets go.
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            if (!pwallet->CanGetAddresses(/* internal */ false)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
            }
            std::string label;
            if (!request.params[0].isNull()) label = LabelFromValue(request.params[0]);

            // Starts from the wallet's default and is overwritten only by a type named in the
            // request. The unlock check below looks at the final value, so a ZODE default needs an
            // unlocked wallet too, even when no argument is given.
            OutputType output_type = pwallet->m_default_address_type;
            if (!request.params[1].isNull()) {
                const std::string& text = request.params[1].get_str();
                if (!ParseOutputType(text, output_type)) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown address type '%s'", text));
                }
            }
            // A stealth address needs the extension-block spend secret, which
            // a locked wallet does not hold.
            if (output_type == OutputType::ZODE) EnsureWalletIsUnlocked(pwallet.get());

            CTxDestination dest;
            std::string error;
            if (!pwallet->GetNewDestination(output_type, label, dest, error)) {
                throw JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, error);
            }
            return EncodeDestination(dest);
        }};
}

// Works like getnewaddress on the internal side: it tests for internal keys, prefers the change
// type and calls GetNewChangeDestination. It takes no label and writes none here.
RPCHelpMan getrawchangeaddress()
{
    return RPCHelpMan{
        "getrawchangeaddress",
        "\nReturns a new Quorvalenton address, for receiving change.\n"
        "This is for use with raw transactions, NOT normal use.\n",
        {
            {"address_type", RPCArg::Type::STR, /* default */ "set by -changetype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::STR, "address", "The address"},
        RPCExamples{HelpExampleCli("getrawchangeaddress", "") + HelpExampleRpc("getrawchangeaddress", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            if (!pwallet->CanGetAddresses(/* internal */ true)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
            }
            // The configured change type wins; without one the receiving default applies. With
            // m_default_change_type unset and m_default_address_type at BECH32, a call without
            // arguments asks for BECH32.
            OutputType output_type = pwallet->m_default_change_type.value_or(pwallet->m_default_address_type);
            if (!request.params[0].isNull()) {
                const std::string& text = request.params[0].get_str();
                if (!ParseOutputType(text, output_type)) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown address type '%s'", text));
                }
            }
            // Runs after both sources of the type are settled, so it refuses ZODE from the
            // argument and ZODE inherited from the wallet's defaults alike. A wallet whose default
            // resolves to ZODE must be given an explicit other type for this command to succeed.
            if (output_type == OutputType::ZODE) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "ZODE address type not yet supported for raw transactions");
            }

            CTxDestination dest;
            std::string error;
            if (!pwallet->GetNewChangeDestination(output_type, dest, error)) {
                throw JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, error);
            }
            return EncodeDestination(dest);
        }};
}

// --- Labels -------------------------------------------------------------------------

RPCHelpMan setlabel()
{
    // Labels any valid address, the wallet's own or someone else's. The purpose is not an
    // argument: it is worked out from ownership on every call, and it is what listlabels later
    // filters on.
    return RPCHelpMan{
        "setlabel",
        "\nSets the label associated with the given address.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The quorvalenton address to be associated with a label."},
            {"label", RPCArg::Type::STR, RPCArg::Optional::NO, "The label to assign to the address."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("setlabel", "\"" + EXAMPLE_ADDRESS[0] + "\" \"tabby\"") +
                    HelpExampleRpc("setlabel", "\"" + EXAMPLE_ADDRESS[0] + "\", \"tabby\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            const CTxDestination dest = DecodeDestination(request.params[0].get_str());
            // Decoding reports bad text through an invalid destination, so this test has to come
            // before the address book is touched; otherwise an entry that belongs to no address
            // could be written.
            if (!IsValidDestination(dest)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address");
            }
            const std::string label = LabelFromValue(request.params[1]);
            // Any ownership other than ISMINE_NO counts as "receive", so a watch-only address is
            // filed there as well as a spendable one. An address the wallet does not own becomes
            // "send".
            const std::string purpose = pwallet->IsMine(dest) != ISMINE_NO ? "receive" : "send";
            pwallet->SetAddressBook(dest, label, purpose);
            return NullUniValue;
        }};
}

// Walks the whole address book, which is keyed by destination and not by label, so the cost grows
// with the number of entries and not with the number of matches. The label has to match exactly.
RPCHelpMan getaddressesbylabel()
{
    return RPCHelpMan{
        "getaddressesbylabel",
        "\nReturns the list of addresses assigned the specified label.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Optional::NO, "The label."},
        },
        RPCResult{RPCResult::Type::OBJ_DYN, "", "json object with addresses as keys",
                  {
                      {RPCResult::Type::OBJ, "address", "json object with information about address",
                       {
                           {RPCResult::Type::STR, "purpose",
                            "Purpose of address (\"send\" for sending address, \"receive\" for receiving address)"},
                       }},
                  }},
        RPCExamples{HelpExampleCli("getaddressesbylabel", "\"tabby\"") +
                    HelpExampleRpc("getaddressesbylabel", "\"tabby\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            const std::string label = LabelFromValue(request.params[0]);

            UniValue ret(UniValue::VOBJ);
            std::set<std::string> addresses;
            for (const auto& [dest, data] : pwallet->m_address_book) {
                // Change entries are dropped before the label is compared, since an unlabelled one
                // could otherwise match a request for the empty default label.
                if (data.IsChange() || data.GetLabel() != label) continue;
                std::string address = EncodeDestination(dest);
                // Distinct destinations always encode apart; a repeat would
                // make an object with two equal keys.
                const bool unique = addresses.insert(address).second;
                CHECK_NONFATAL(unique);
                UniValue value(UniValue::VOBJ);
                value.pushKV("purpose", data.purpose);
                ret.pushKV(address, value);
            }
            // A label without matches is an error, not an empty object. The same happens when the
            // only matching entries are change.
            if (ret.empty()) {
                throw JSONRPCError(RPC_WALLET_INVALID_LABEL_NAME, std::string("No addresses with label " + label));
            }
            return ret;
        }};
}

// Collects the labels in a std::set, which drops repeats and fixes the order: entries labelled
// "tabby", "alms" and "tabby" give ["alms", "tabby"]. No match gives an empty array, whereas
// getaddressesbylabel throws.
RPCHelpMan listlabels()
{
    return RPCHelpMan{
        "listlabels",
        "\nReturns the list of all labels, or labels that are assigned to addresses with a specific purpose.\n",
        {
            {"purpose", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "Address purpose to list labels for ('send','receive'). An empty string is the same as not providing "
             "this argument."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::STR, "label", "Label name"},
                  }},
        RPCExamples{"\nList all labels\n" + HelpExampleCli("listlabels", "") +
                    "\nList labels that have receiving addresses\n" + HelpExampleCli("listlabels", "receive") +
                    "\nList labels that have sending addresses\n" + HelpExampleCli("listlabels", "send") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("listlabels", "receive")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            std::string purpose;
            if (!request.params[0].isNull()) purpose = request.params[0].get_str();

            std::set<std::string> labels;
            for (const auto& [dest, data] : pwallet->m_address_book) {
                if (data.IsChange()) continue;
                // The purpose is compared as plain text and not checked against a list of known
                // ones, so a misspelt argument gives an empty array, not an error.
                if (purpose.empty() || data.purpose == purpose) labels.insert(data.GetLabel());
            }
            UniValue ret(UniValue::VARR);
            for (const std::string& label : labels) ret.push_back(label);
            return ret;
        }};
}

// --- Multisignature addresses and groupings -------------------------------------------

RPCHelpMan addmultisigaddress()
{
    // Works in three steps: turn each entry of `keys` into a public key, have
    // AddAndGetMultisigDestination build the script and add it to the legacy key manager, then
    // record the address and infer its descriptor. The keys are passed on in the order given, and
    // that order matters: the same keys in another order make a different script and so a
    // different address.
    return RPCHelpMan{
        "addmultisigaddress",
        "\nAdd an nrequired-to-sign multisignature address to the wallet. Requires a new wallet backup.\n"
        "Each key is a Quorvalenton address or hex-encoded public key.\n"
        "This functionality is only intended for use with non-watchonly addresses.\n"
        "See `importaddress` for watchonly p2sh address support.\n"
        "If 'label' is specified, assign address to that label.\n",
        {
            {"nrequired", RPCArg::Type::NUM, RPCArg::Optional::NO,
             "The number of required signatures out of the n keys or addresses."},
            {"keys", RPCArg::Type::ARR, RPCArg::Optional::NO, "The quorvalenton addresses or hex-encoded public keys",
             {
                 {"key", RPCArg::Type::STR, RPCArg::Optional::OMITTED,
                  "quorvalenton address or hex-encoded public key"},
             }},
            {"label", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, "A label to assign the addresses to."},
            {"address_type", RPCArg::Type::STR, /* default */ "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "address", "The value of the new multisig address"},
                      {RPCResult::Type::STR_HEX, "redeemScript", "The string value of the hex-encoded redemption script"},
                      {RPCResult::Type::STR, "descriptor", "The descriptor for this multisig"},
                  }},
        RPCExamples{"\nAdd a multisig address from 2 addresses\n" +
                    HelpExampleCli("addmultisigaddress",
                                   "2 \"[\\\"" + EXAMPLE_ADDRESS[0] + "\\\",\\\"" + EXAMPLE_ADDRESS[1] + "\\\"]\"") +
                    "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("addmultisigaddress",
                                   "2, \"[\\\"" + EXAMPLE_ADDRESS[0] + "\\\",\\\"" + EXAMPLE_ADDRESS[1] + "\\\"]\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Resolved before the locks are taken, because the second lock is a member of this
            // manager. The result is a reference, so a wallet without a legacy manager cannot get
            // past this line.
            LegacyScriptPubKeyMan& spk_man = EnsureLegacyScriptPubKeyMan(*pwallet);
            LOCK2(pwallet->cs_wallet, spk_man.cs_KeyStore);

            std::string label;
            if (!request.params[2].isNull()) label = LabelFromValue(request.params[2]);
            const int required = request.params[0].get_int();

            const UniValue& keys = request.params[1].get_array();
            std::vector<CPubKey> pubkeys;
            for (size_t i = 0; i < keys.size(); ++i) {
                const std::string& key = keys[i].get_str();
                // A public key is 33 bytes long when compressed and 65 when not, which makes 66 or
                // 130 hex digits. Anything else, hex of another length included, is treated as an
                // address, so a truncated key gets the error for a bad address and not the one for
                // a bad key.
                if (IsHex(key) && (key.length() == 66 || key.length() == 130)) {
                    pubkeys.push_back(HexToPubKey(key));
                } else {
                    // An address carries only a hash, so the public key behind it has to come from
                    // the key manager. For a cosigner whose key the manager does not know, the
                    // caller must pass the key itself in hex.
                    pubkeys.push_back(AddrToPubKey(spk_man, key));
                }
            }

            OutputType output_type = pwallet->m_default_address_type;
            if (!request.params[3].isNull()) {
                const std::string& text = request.params[3].get_str();
                if (!ParseOutputType(text, output_type)) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown address type '%s'", text));
                }
            }

            CScript inner;
            // Fills `inner` with the multisig script and makes it known to spk_man. It has to run
            // before InferDescriptor, which finds the script behind the address hash through
            // spk_man; with the script unknown, the descriptor could not spell out the keys.
            const CTxDestination dest = AddAndGetMultisigDestination(required, pubkeys, output_type, spk_man, inner);
            // Filed as "send" without asking IsMine, unlike in setlabel. A listlabels call for
            // "receive" therefore passes this entry over, while one for "send" includes its label.
            pwallet->SetAddressBook(dest, label, "send");
            const std::unique_ptr<Descriptor> descriptor =
                InferDescriptor(DestinationAddr(GetScriptForDestination(dest)), spk_man);

            UniValue result(UniValue::VOBJ);
            result.pushKV("address", EncodeDestination(dest));
            result.pushKV("redeemScript", HexStr(inner));
            result.pushKV("descriptor", descriptor->ToString());
            return result;
        }};
}

// Turns the wallet's groupings into nested arrays: groups, then addresses, then [address, amount]
// or [address, amount, label]. The balances are fetched once, before the loops, so each address
// costs one map lookup and not a fresh computation.
RPCHelpMan listaddressgroupings()
{
    return RPCHelpMan{
        "listaddressgroupings",
        "\nLists groups of addresses which have had their common ownership\n"
        "made public by common use as inputs or as the resulting change\n"
        "in past transactions\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::ARR, "", "",
                       {
                           {RPCResult::Type::ARR_FIXED, "", "",
                            {
                                {RPCResult::Type::STR, "address", "The quorvalenton address"},
                                {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
                                {RPCResult::Type::STR, "label", /* optional */ true, "The label"},
                            }},
                       }},
                  }},
        RPCExamples{HelpExampleCli("listaddressgroupings", "") + HelpExampleRpc("listaddressgroupings", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Catch up with the chain before taking the lock that delivering
            // its events needs.
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);

            const std::map<CTxDestination, CAmount> balances = pwallet->GetAddressBalances();
            UniValue jsonGroupings(UniValue::VARR);
            for (const std::set<CTxDestination>& grouping : pwallet->GetAddressGroupings()) {
                UniValue jsonGrouping(UniValue::VARR);
                for (const CTxDestination& address : grouping) {
                    UniValue addressInfo(UniValue::VARR);
                    addressInfo.push_back(EncodeDestination(address));
                    const auto balance = balances.find(address);
                    // A grouped address need not have a balance entry, for instance once its coins
                    // are spent; it is then listed with amount 0. The end() test is needed because
                    // `second` must not be read from a failed find.
                    addressInfo.push_back(ValueFromAmount(balance == balances.end() ? 0 : balance->second));
                    // The third element appears only for an address with an address-book entry, so
                    // whoever reads the result must check the array's length. An entry with the
                    // empty default label still gives three elements.
                    if (const CAddressBookData* entry = pwallet->FindAddressBookEntry(address)) {
                        addressInfo.push_back(entry->GetLabel());
                    }
                    jsonGrouping.push_back(addressInfo);
                }
                jsonGroupings.push_back(jsonGrouping);
            }
            return jsonGroupings;
        }};
}

// --- Address description --------------------------------------------------------------

namespace {

// What the wallet's signing data tells about a destination: public keys,
// known scripts with the addresses they embed, multisignature keys, the keys
// of a stealth address. Missing knowledge only leaves members out.
class DescribeWalletAddressVisitor : public boost::static_visitor<UniValue>
{
public:
    // Borrowed, not owned: the caller keeps the provider alive while the visitor is in use. Null
    // is allowed and stands for no knowledge, so an operator that uses the provider has to test it
    // first.
    const SigningProvider* const provider;

    explicit DescribeWalletAddressVisitor(const SigningProvider* _provider) : provider(_provider) {}

    // Describes a known script into `obj`. When the script pays to an address, that address is
    // visited with *this, so this method and the operators call each other. P2SH around P2WSH
    // around a multisig runs ScriptHash, this method, WitnessV0ScriptHash, this method again, and
    // stops in the multisig branch. The recursion ends because each level needs a known script
    // whose hash lies inside the previous script, and a loop would need a script that contains its
    // own hash.
    void ProcessSubScript(const CScript& subscript, UniValue& obj) const
    {
        std::vector<std::vector<unsigned char>> solutions_data;
        const TxoutType which_type = Solver(subscript, solutions_data);
        obj.pushKV("script", GetTxnOutputType(which_type));
        obj.pushKV("hex", HexStr(subscript));

        CTxDestination embedded;
        // A bare multisig names no single address, so ExtractDestination fails on it and the
        // branch below gets its turn. A script that fits neither case reports just its type and
        // hex.
        if (ExtractDestination(subscript, embedded)) {
            // Only the kind and what is known of the embedded address; its
            // relation to the wallet is the top level's.
            UniValue sub = DescribeAddress(embedded);
            sub.pushKVs(boost::apply_visitor(*this, embedded));
            sub.pushKV("address", EncodeDestination(embedded));
            sub.pushKV("scriptPubKey", HexStr(subscript));
            // Always report the pubkey at the top level, so that
            // getnewaddress()['pubkey'] returns the public key.
            if (sub.exists("pubkey")) obj.pushKV("pubkey", sub["pubkey"]);
            // The move leaves `sub` unspecified, so the pubkey has to be copied out before it.
            // With nested scripts that copy is repeated at each level, which carries the innermost
            // key up to the top.
            obj.pushKV("embedded", std::move(sub));
        } else if (which_type == TxoutType::MULTISIG) {
            // The solutions are the required count, the keys, then the key count.
            obj.pushKV("sigsrequired", int{solutions_data[0][0]});
            UniValue pubkeys(UniValue::VARR);
            // For a 2-of-3 script the solutions are {2, key, key, key, 3}: the size is 5, so i
            // takes 1, 2 and 3 and skips both counts.
            for (size_t i = 1; i + 1 < solutions_data.size(); ++i) {
                const CPubKey key(solutions_data[i].begin(), solutions_data[i].end());
                pubkeys.push_back(HexStr(key));
            }
            obj.pushKV("pubkeys", std::move(pubkeys));
        }
    }

    // Gives an empty object, as there is nothing to look up; WitnessUnknown below does the same.
    // Both overloads must exist even so, since apply_visitor needs one for every type in the
    // variant.
    UniValue operator()(const CNoDestination& dest) const { return UniValue(UniValue::VOBJ); }

    // The address holds only the key's hash, so the key is shown only if the provider knows it.
    // Compression is reported here because P2PKH works with both key forms; the WitnessV0KeyHash
    // overload leaves it out, as version 0 witness keys are expected to be compressed.
    UniValue operator()(const PKHash& pkhash) const
    {
        const CKeyID keyID{ToKeyID(pkhash)};
        UniValue obj(UniValue::VOBJ);
        CPubKey vchPubKey;
        if (provider && provider->GetPubKey(keyID, vchPubKey)) {
            obj.pushKV("pubkey", HexStr(vchPubKey));
            obj.pushKV("iscompressed", vchPubKey.IsCompressed());
        }
        return obj;
    }

    UniValue operator()(const ScriptHash& scripthash) const
    {
        const CScriptID scriptID(scripthash);
        UniValue obj(UniValue::VOBJ);
        CScript subscript;
        if (provider && provider->GetCScript(scriptID, subscript)) ProcessSubScript(subscript, obj);
        return obj;
    }

    UniValue operator()(const WitnessV0KeyHash& id) const
    {
        UniValue obj(UniValue::VOBJ);
        CPubKey pubkey;
        if (provider && provider->GetPubKey(ToKeyID(id), pubkey)) obj.pushKV("pubkey", HexStr(pubkey));
        return obj;
    }

    UniValue operator()(const WitnessV0ScriptHash& id) const
    {
        UniValue obj(UniValue::VOBJ);
        CScript subscript;
        uint160 hash;
        // The address holds the 32-byte SHA256 of the witness script, while a CScriptID is the
        // RIPEMD160 of that SHA256. One RIPEMD160 over the id therefore gives the lookup key
        // without the script at hand. Hashing the id with Hash160 would add a second SHA256 and
        // find nothing.
        CRIPEMD160().Write(id.begin(), 32).Finalize(hash.begin());
        if (provider && provider->GetCScript(CScriptID(hash), subscript)) ProcessSubScript(subscript, obj);
        return obj;
    }

    UniValue operator()(const WitnessUnknown& id) const { return UniValue(UniValue::VOBJ); }

    // Needs no provider: a stealth address carries both public keys itself, so they are shown for
    // any such address, whether the wallet owns it or not.
    UniValue operator()(const StealthAddress& address) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("scan_pubkey", address.GetScanPubKey().ToHex());
        obj.pushKV("spend_pubkey", address.GetSpendPubKey().ToHex());
        return obj;
    }
};

// Joins two sources: DescribeAddress for what the address says by itself, then the visitor for
// what the wallet's solving provider adds. The provider stays in a local until the visit is over,
// because the visitor has only a raw pointer to it. A null provider is passed on as it is and just
// adds less.
UniValue DescribeWalletAddress(const CWallet& wallet, const CTxDestination& dest)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    UniValue ret(UniValue::VOBJ);
    UniValue detail = DescribeAddress(dest);
    const std::unique_ptr<SigningProvider> provider =
        wallet.GetSolvingProvider(DestinationAddr(GetScriptForDestination(dest)));
    ret.pushKVs(detail);
    ret.pushKVs(boost::apply_visitor(DescribeWalletAddressVisitor(provider.get()), dest));
    return ret;
}

} // namespace

// Gathers the generic facts, the ownership, what is known of the script and the key's metadata
// into one object. The address only has to be valid, not the wallet's: failed lookups turn into
// false flags, left-out members or an empty label list, not into errors.
RPCHelpMan getaddressinfo()
{
    return RPCHelpMan{
        "getaddressinfo",
        "\nReturn information about the given quorvalenton address.\n"
        "Some of the information will only be present if the address is in the active wallet.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The quorvalenton address for which to get information."},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "address", "The quorvalenton address validated."},
                {RPCResult::Type::STR_HEX, "scriptPubKey", "The hex-encoded scriptPubKey generated by the address."},
                {RPCResult::Type::BOOL, "ismine", "If the address is yours."},
                {RPCResult::Type::BOOL, "iswatchonly", "If the address is watchonly."},
                {RPCResult::Type::BOOL, "solvable",
                 "If we know how to spend coins sent to this address, ignoring the possible lack of private keys."},
                {RPCResult::Type::STR, "desc", /* optional */ true,
                 "A descriptor for spending coins sent to this address (only when solvable)."},
                {RPCResult::Type::BOOL, "isscript", "If the key is a script."},
                {RPCResult::Type::BOOL, "ischange", "If the address was used for change output."},
                {RPCResult::Type::BOOL, "iswitness", "If the address is a witness address."},
                {RPCResult::Type::NUM, "witness_version", /* optional */ true,
                 "The version number of the witness program."},
                {RPCResult::Type::STR_HEX, "witness_program", /* optional */ true,
                 "The hex value of the witness program."},
                {RPCResult::Type::STR, "script", /* optional */ true,
                 "The output script type. Only if isscript is true and the redeemscript is known. Possible\n"
                 "types: nonstandard, pubkey, pubkeyhash, scripthash, multisig, nulldata, witness_v0_keyhash,\n"
                 "witness_v0_scripthash, witness_unknown."},
                {RPCResult::Type::STR_HEX, "hex", /* optional */ true, "The redeemscript for the p2sh address."},
                {RPCResult::Type::ARR, "pubkeys", /* optional */ true,
                 "Array of pubkeys associated with the known redeemscript (only if script is multisig).",
                 {
                     {RPCResult::Type::STR, "pubkey", ""},
                 }},
                {RPCResult::Type::NUM, "sigsrequired", /* optional */ true,
                 "The number of signatures required to spend multisig output (only if script is multisig)."},
                {RPCResult::Type::STR_HEX, "pubkey", /* optional */ true,
                 "The hex value of the raw public key for single-key addresses (possibly embedded in P2SH or P2WSH)."},
                {RPCResult::Type::OBJ, "embedded", /* optional */ true,
                 "Information about the address embedded in P2SH or P2WSH, if relevant and known.",
                 {
                     {RPCResult::Type::ELISION, "",
                      "Includes all getaddressinfo output fields for the embedded address, excluding metadata "
                      "(timestamp, hdkeypath, hdseedid)\nand relation to the wallet (ismine, iswatchonly)."},
                 }},
                {RPCResult::Type::BOOL, "iscompressed", /* optional */ true, "If the pubkey is compressed."},
                {RPCResult::Type::NUM_TIME, "timestamp", /* optional */ true,
                 "The creation time of the key, if available, expressed in " + UNIX_EPOCH_TIME + "."},
                {RPCResult::Type::STR, "hdkeypath", /* optional */ true, "The HD keypath, if the key is HD and available."},
                {RPCResult::Type::STR_HEX, "hdseedid", /* optional */ true, "The Hash160 of the HD seed."},
                {RPCResult::Type::STR_HEX, "hdmasterfingerprint", /* optional */ true,
                 "The fingerprint of the master key."},
                {RPCResult::Type::ARR, "labels",
                 "Array of labels associated with the address. Currently limited to one label but returned\n"
                 "as an array to keep the API stable if multiple labels are enabled in the future.",
                 {
                     {RPCResult::Type::STR, "label name", "Label name (defaults to \"\")."},
                 }},
            }},
        RPCExamples{HelpExampleCli("getaddressinfo", "\"" + EXAMPLE_ADDRESS[0] + "\"") +
                    HelpExampleRpc("getaddressinfo", "\"" + EXAMPLE_ADDRESS[0] + "\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            const CWallet& wallet = *pwallet;
            LOCK(wallet.cs_wallet);

            const CTxDestination dest = DecodeDestination(request.params[0].get_str());
            if (!IsValidDestination(dest)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");
            }
            const DestinationAddr dest_addr(dest);

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("address", EncodeDestination(dest));
            // A stealth address has no output script.
            if (!dest_addr.IsZODE()) ret.pushKV("scriptPubKey", HexStr(dest_addr.GetScript()));

            const std::unique_ptr<SigningProvider> provider = wallet.GetSolvingProvider(dest_addr);
            // This is a set of bits, so each flag is tested with a mask. An address that is only
            // watched has `ismine` false and `iswatchonly` true, although setlabel would file it
            // as "receive".
            const isminetype mine = wallet.IsMine(dest);
            ret.pushKV("ismine", bool(mine & ISMINE_SPENDABLE));
            // The null test must come first, since the right-hand side dereferences the provider.
            // The result also guards the descriptor line below, which dereferences it again.
            const bool solvable = provider && IsSolvable(*provider, dest_addr);
            ret.pushKV("solvable", solvable);
            if (solvable) ret.pushKV("desc", InferDescriptor(dest_addr, *provider)->ToString());
            ret.pushKV("iswatchonly", bool(mine & ISMINE_WATCH_ONLY));
            ret.pushKVs(DescribeWalletAddress(wallet, dest));
            ret.pushKV("ischange", wallet.IsChange(dest_addr));

            // Metadata may be missing at each step: no manager, no record or no key origin leaves
            // out the members that depend on it and raises no error. `timestamp` does not need a
            // key origin, so it can appear without the hd members.
            if (const ScriptPubKeyMan* spk_man = wallet.GetScriptPubKeyMan(dest_addr)) {
                if (const std::unique_ptr<CKeyMetadata> meta = spk_man->GetMetadata(dest)) {
                    ret.pushKV("timestamp", meta->nCreateTime);
                    // WriteHDKeypath turns the stored numbers into text and marks the hardened
                    // ones: {0x80000000, 0x80000000, 0x80000005} becomes m/0'/0'/5'. A key with
                    // zode_index set uses the string in hdKeypath instead.
                    if (meta->has_key_origin) {
                        // Extension-block keys keep the path they were given
                        // at derivation.
                        ret.pushKV("hdkeypath",
                                   meta->zode_index ? meta->hdKeypath : WriteHDKeypath(meta->key_origin.path));
                        // GetHex writes a hash with its bytes reversed, while HexStr keeps the
                        // stored order, so exchanging one for the other would change the output.
                        ret.pushKV("hdseedid", meta->hd_seed_id.GetHex());
                        ret.pushKV("hdmasterfingerprint", HexStr(meta->key_origin.fingerprint));
                    }
                }
            }

            // An address without an entry gives [], and one with the empty default label gives
            // [""], so a caller can tell the two apart.
            UniValue labels(UniValue::VARR);
            if (const CAddressBookData* entry = wallet.FindAddressBookEntry(dest)) labels.push_back(entry->GetLabel());
            ret.pushKV("labels", std::move(labels));
            return ret;
        }};
}
