// Checks shared by the tests of the extension-block test transactions and
// of the program that makes them: the form a transaction with extension data
// must have before any chain state is consulted.
#ifndef QRV_TEST_UTIL_ZODE_TX_CHECKS_H_
#define QRV_TEST_UTIL_ZODE_TX_CHECKS_H_

#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <primitives/transaction.h>

namespace zode_test {

// The output of tx with that id (std::logic_error when there is none).
const Output& OutputById(const mw::Transaction& tx, const mw::Hash& id);

// Adds a test failure unless tx passes the context-free transaction checks,
// the extension-block consensus checks and relay standardness, carries one
// peg-in output per peg-in kernel (same kernel id and amount) and, with
// transparent parts, no other kernel, and comes back unchanged from its hex.
void ExpectWellFormed(const CTransaction& tx);

// Adds a test failure unless tx has an input that spends exactly `output`:
// its id, its commitment and its receiver key.
void ExpectSpends(const mw::Transaction& tx, const Output& output);

}  // namespace zode_test

#endif  // QRV_TEST_UTIL_ZODE_TX_CHECKS_H_
