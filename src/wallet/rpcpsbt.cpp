// Wallet commands that sign with the wallet's keys without sending anything:
// walletcreatefundedpsbt (build, fund and describe a PSBT), walletprocesspsbt
// (fill and sign a PSBT) and signrawtransactionwithwallet (sign the inputs of
// a raw transaction).
//
// A PSBT has no room for the extension-block part of a transaction: these
// commands read and write the transparent inputs and outputs alone. A raw
// transaction that carries an extension-block part keeps it unchanged.
//
// Thread safety: every body runs on an RPC worker thread (or the console's).
// walletcreatefundedpsbt and walletprocesspsbt take no lock themselves: the
// funding and the filling each hold cs_wallet for their own duration.
// signrawtransactionwithwallet holds cs_wallet from its unlock check to the
// end; the coin lookup takes cs_main and the pool's lock inside it.
#include <wallet/rpcwallet.h>

#include <amount.h>
#include <coins.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/sign.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <util/error.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <map>
#include <memory>
#include <string>

namespace {

const std::string BIP32DERIVS_DESCRIPTION = "Include BIP 32 derivation paths for public keys if we know them";

const std::string SIGHASH_DESCRIPTION =
    "The signature hash type. Must be one of\n"
    "       \"ALL\"\n"
    "       \"NONE\"\n"
    "       \"SINGLE\"\n"
    "       \"ALL|ANYONECANPAY\"\n"
    "       \"NONE|ANYONECANPAY\"\n"
    "       \"SINGLE|ANYONECANPAY\"";

// The Base64 text of a PSBT as the PSBT commands answer it.
std::string EncodePSBTBase64(const PartiallySignedTransaction& psbtx)
{
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << psbtx;
    return EncodeBase64(MakeUCharSpan(stream));
}

// Lets the wallet fill (and, with `sign`, sign) `psbtx`; a failure of the
// filling becomes the request's error with the failure's own code and text.
bool FillPSBTOrThrow(const CWallet& wallet, PartiallySignedTransaction& psbtx, int sighash_type, bool sign,
                     bool bip32derivs)
{
    bool complete = true;
    const TransactionError err = wallet.FillPSBT(psbtx, complete, sighash_type, sign, bip32derivs);
    if (err != TransactionError::OK) throw JSONRPCTransactionError(err);
    return complete;
}

} // namespace

RPCHelpMan signrawtransactionwithwallet()
{
    return RPCHelpMan{
        "signrawtransactionwithwallet",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
        "The second optional argument (may be null) is an array of previous transaction outputs that\n"
        "this transaction depends on but may not yet be in the block chain." +
            HELP_REQUIRING_PASSPHRASE,
        {
            {"hexstring", RPCArg::Type::STR, RPCArg::Optional::NO, "The transaction hex string"},
            {"prevtxs", RPCArg::Type::ARR, RPCArg::Optional::OMITTED_NAMED_ARG, "The previous dependent transaction outputs",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Optional::NO, "The output number"},
                      {"scriptPubKey", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "script key"},
                      {"redeemScript", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, "(required for P2SH) redeem script"},
                      {"witnessScript", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED,
                       "(required for P2WSH or P2SH-P2WSH) witness script"},
                      {"amount", RPCArg::Type::AMOUNT, RPCArg::Optional::OMITTED, "(required for Segwit inputs) the amount spent"},
                  }},
             }},
            {"sighashtype", RPCArg::Type::STR, "ALL", SIGHASH_DESCRIPTION},
        },
        SignTransactionResultDescription(),
        RPCExamples{HelpExampleCli("signrawtransactionwithwallet", "\"myhex\"") +
                    HelpExampleRpc("signrawtransactionwithwallet", "\"myhex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VARR, UniValue::VSTR}, true);

            CMutableTransaction mtx;
            if (!DecodeHexTx(mtx, request.params[0].get_str(), /*try_no_witness=*/false, /*try_witness=*/true)) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed. Make sure the tx has at least one input.");
            }

            // The wallet is only a source of keys and scripts; holding its
            // lock keeps it from being locked again halfway through signing.
            LOCK(pwallet->cs_wallet);
            EnsureWalletIsUnlocked(pwallet.get());

            // The chain and the pool first; "prevtxs" may then override them.
            std::map<COutPoint, Coin> coins;
            for (const CTxIn& txin : mtx.vin) {
                coins[txin.prevout];
            }
            pwallet->chain().findCoins(coins);

            // No key store: the wallet supplies the scripts it knows, so a
            // caller's redeem and witness scripts are not taken on trust.
            ParsePrevouts(request.params[1], nullptr, coins);

            const int sighash = ParseSighashString(request.params[2]);

            std::map<int, std::string> input_errors;
            const bool complete = pwallet->SignTransaction(mtx, coins, sighash, input_errors);

            UniValue result(UniValue::VOBJ);
            SignTransactionResultToJSON(mtx, complete, coins, input_errors, result);
            return result;
        },
    };
}

RPCHelpMan walletcreatefundedpsbt()
{
    return RPCHelpMan{
        "walletcreatefundedpsbt",
        "\nCreates and funds a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator and Updater roles.\n",
        {
            {"inputs", RPCArg::Type::ARR, RPCArg::Optional::OMITTED_NAMED_ARG,
             "Leave empty to add inputs automatically. See add_inputs option.",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Optional::NO, "The output number"},
                      {"sequence", RPCArg::Type::NUM, "depends on the value of the 'locktime' and 'options.replaceable' arguments",
                       "The sequence number"},
                  }},
             }},
            {"outputs", RPCArg::Type::ARR, RPCArg::Optional::NO,
             "The outputs (key-value pairs), where none of the keys are duplicated.\n"
             "That is, each address can only appear once and there can only be one 'data' object.\n"
             "For compatibility reasons, a dictionary, which holds the key-value pairs directly, is also\n"
             "accepted as second parameter.",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"address", RPCArg::Type::AMOUNT, RPCArg::Optional::NO,
                       "A key-value pair. The key (string) is the quorvalenton address, the value (float or string) is the amount in " +
                           CURRENCY_UNIT},
                  }},
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"data", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "A key-value pair. The key must be \"data\", the value is hex-encoded data"},
                  }},
             }},
            {"locktime", RPCArg::Type::NUM, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
            {"options", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED_NAMED_ARG, "",
             {
                 {"add_inputs", RPCArg::Type::BOOL, "false",
                  "If inputs are specified, automatically include more if they are not enough."},
                 {"changeAddress", RPCArg::Type::STR_HEX, "pool address", "The quorvalenton address to receive the change"},
                 {"changePosition", RPCArg::Type::NUM, "random", "The index of the change output"},
                 {"change_type", RPCArg::Type::STR, "set by -changetype",
                  "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
                 {"includeWatching", RPCArg::Type::BOOL, "true for watch-only wallets, otherwise false",
                  "Also select inputs which are watch only"},
                 {"lockUnspents", RPCArg::Type::BOOL, "false", "Lock selected unspent outputs"},
                 {"fee_rate", RPCArg::Type::AMOUNT, "not set, fall back to wallet fee estimation",
                  "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
                 {"feeRate", RPCArg::Type::AMOUNT, "not set, fall back to wallet fee estimation",
                  "Specify a fee rate in " + CURRENCY_UNIT + "/kvB."},
                 {"subtractFeeFromOutputs", RPCArg::Type::ARR, "empty array",
                  "The outputs to subtract the fee from.\n"
                  "The fee will be equally deducted from the amount of each specified output.\n"
                  "Those recipients will receive less quorvalentons than you enter in their corresponding amount field.\n"
                  "If no outputs are specified here, the sender pays the fee.",
                  {
                      {"vout_index", RPCArg::Type::NUM, RPCArg::Optional::OMITTED,
                       "The zero-based output index, before a change output is added."},
                  }},
                 {"replaceable", RPCArg::Type::BOOL, "wallet default",
                  "Marks this transaction as BIP125 replaceable.\n"
                  "Allows this transaction to be replaced by a transaction with higher fees"},
                 {"conf_target", RPCArg::Type::NUM, "wallet -txconfirmtarget", "Confirmation target in blocks"},
                 {"estimate_mode", RPCArg::Type::STR, "unset",
                  "The fee estimate mode, must be one of (case insensitive):\n"
                  "       \"unset\"\n"
                  "       \"economical\"\n"
                  "       \"conservative\""},
             },
             "options"},
            {"bip32derivs", RPCArg::Type::BOOL, "true", BIP32DERIVS_DESCRIPTION},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR, "psbt", "The resulting raw transaction (base64-encoded string)"},
                      {RPCResult::Type::STR_AMOUNT, "fee", "Fee in " + CURRENCY_UNIT + " the resulting transaction pays"},
                      {RPCResult::Type::NUM, "changepos", "The position of the added change output, or -1"},
                  }},
        RPCExamples{"\nCreate a transaction with no inputs\n" +
                    HelpExampleCli("walletcreatefundedpsbt",
                                   "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            RPCTypeCheck(request.params,
                         {UniValue::VARR, UniValueType(), UniValue::VNUM, UniValue::VOBJ, UniValue::VBOOL}, true);

            // The given inputs follow the wallet's replaceability unless the
            // options say otherwise; checked before anything is built.
            bool rbf = pwallet->m_signal_rbf;
            const UniValue& replaceable_arg = request.params[3]["replaceable"];
            if (!replaceable_arg.isNull()) {
                RPCTypeCheckArgument(replaceable_arg, UniValue::VBOOL);
                rbf = replaceable_arg.isTrue();
            }
            CMutableTransaction rawTx =
                ConstructTransaction(request.params[0], request.params[1], request.params[2], rbf);

            CCoinControl coin_control;
            // Given inputs are spent as they are; without any, the wallet
            // chooses them (the "add_inputs" option overrides either way).
            coin_control.m_add_inputs = rawTx.vin.empty();

            CAmount fee;
            int change_position;
            FundTransaction(pwallet.get(), rawTx, fee, change_position, request.params[3], coin_control,
                            /*override_min_fee=*/true);

            PartiallySignedTransaction psbtx(rawTx);

            const bool bip32derivs = request.params[4].isNull() ? true : request.params[4].get_bool();
            FillPSBTOrThrow(*pwallet, psbtx, SIGHASH_ALL, /*sign=*/false, bip32derivs);

            UniValue result(UniValue::VOBJ);
            result.pushKV("psbt", EncodePSBTBase64(psbtx));
            result.pushKV("fee", ValueFromAmount(fee));
            result.pushKV("changepos", change_position);
            return result;
        },
    };
}

RPCHelpMan walletprocesspsbt()
{
    return RPCHelpMan{
        "walletprocesspsbt",
        "\nUpdate a PSBT with input information from our wallet and then sign inputs\n"
        "that we can sign for." +
            HELP_REQUIRING_PASSPHRASE,
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Optional::NO, "The transaction base64 string"},
            {"sign", RPCArg::Type::BOOL, "true", "Also sign the transaction when updating"},
            {"sighashtype", RPCArg::Type::STR, "ALL", SIGHASH_DESCRIPTION},
            {"bip32derivs", RPCArg::Type::BOOL, "true", BIP32DERIVS_DESCRIPTION},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR, "psbt", "The base64-encoded partially signed transaction"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                  }},
        RPCExamples{HelpExampleCli("walletprocesspsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VBOOL, UniValue::VSTR});

            PartiallySignedTransaction psbtx;
            std::string error;
            if (!DecodeBase64PSBT(psbtx, request.params[0].get_str(), error)) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, strprintf("TX decode failed %s", error));
            }

            // Read before "sign", so a bad name fails even when not signing.
            const int sighash_type = ParseSighashString(request.params[2]);

            const bool sign = request.params[1].isNull() ? true : request.params[1].get_bool();
            const bool bip32derivs = request.params[3].isNull() ? true : request.params[3].get_bool();

            // A locked wallet is no error: its inputs are filled but stay
            // unsigned, and "complete" tells the caller.
            const bool complete = FillPSBTOrThrow(*pwallet, psbtx, sighash_type, sign, bip32derivs);

            UniValue result(UniValue::VOBJ);
            result.pushKV("psbt", EncodePSBTBase64(psbtx));
            result.pushKV("complete", complete);
            return result;
        },
    };
}
