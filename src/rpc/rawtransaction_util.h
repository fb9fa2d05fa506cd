// The JSON side of building and signing raw transactions, shared by the raw
// transaction commands and the wallet's commands: an unsigned transaction
// from the JSON a user gives (inputs, outputs, lock time, replaceability),
// the previous outputs a signing request describes, and the signing report.
//
// Every failure is thrown as a JSONRPCError object (or, for a JSON value of
// the wrong kind, as the JSON library's runtime error), so a command passes
// it on unchanged.
//
// Thread safety: stateless; none of these functions takes a lock or reads
// node state. Callers fill the coin map from the chain and the pool first.
#ifndef QRV_RPC_RAWTRANSACTION_UTIL_H_
#define QRV_RPC_RAWTRANSACTION_UTIL_H_

#include <rpc/util.h>

#include <map>
#include <string>

class COutPoint;
class Coin;
class FillableSigningProvider;
class SigningProvider;
class UniValue;
struct CMutableTransaction;

/**
 * Reads the "prevtxs" argument of a signing command into `coins`: one coin
 * per entry (script, and amount or MAX_MONEY when none is given), replacing
 * whatever `coins` held for that outpoint. With a key store, the redeem and
 * witness scripts of P2SH and P2WSH entries are added to it as well, after
 * checking that they produce the entry's output script. Entries before a
 * failing one stay in `coins` and `keystore`.
 */
void ParsePrevouts(const UniValue& prevTxsUnival, FillableSigningProvider* keystore,
                   std::map<COutPoint, Coin>& coins);

/**
 * Signs every transparent input of `mtx` it can with the keys and scripts of
 * `keystore`, with the hash type named by `hashType` (null: "ALL"), and
 * writes the report into the object `result` (see
 * SignTransactionResultToJSON). Extension-block data pass unchanged.
 */
void SignTransaction(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins,
                     const UniValue& hashType, UniValue& result);

/**
 * Writes "hex" (the transaction with witnesses), "complete" and, when inputs
 * failed, "errors" (one object per failed input, in input order, before any
 * errors `result` held already). An input that lacks the amount its witness
 * signature commits to fails the whole call instead (-3 "Missing amount for
 * ..."), leaving `result` as it was.
 */
void SignTransactionResultToJSON(CMutableTransaction& mtx, bool complete, const std::map<COutPoint, Coin>& coins,
                                 const std::map<int, std::string>& input_errors, UniValue& result);

/** The help's description of what SignTransactionResultToJSON writes. */
RPCResult SignTransactionResultDescription();

/**
 * The unsigned transaction that `inputs_in`, `outputs_in`, `locktime` and
 * `rbf` describe (version 2, no witnesses, no extension-block part). Checks
 * form only, in a fixed order (outputs present, the lock time, each input,
 * the shape of an output array, each output, the replaceability flag
 * against explicit sequence numbers); the first failure is thrown.
 *
 * Stealth addresses are refused: an output script cannot pay one, and a
 * transparent output with an empty script would be spendable by anyone.
 */
CMutableTransaction ConstructTransaction(const UniValue& inputs_in, const UniValue& outputs_in,
                                         const UniValue& locktime, bool rbf);

#endif  // QRV_RPC_RAWTRANSACTION_UTIL_H_
