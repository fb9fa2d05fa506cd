// TxBuilder: turns a wallet's decision about an extension-block send into a
// complete, signed extension-block transaction.
//
// Given the coins to spend, the stealth-address recipients (change among
// them), the peg-outs, an optional peg-in amount and the fee, it makes one
// input per coin, one output per recipient, exactly one kernel, and fresh
// kernel and stealth offsets, so that
//   kernel blind + kernel offset   = sum(output blinds) - sum(input blinds)
//   stealth blind + stealth offset = sum(sender keys) + sum(input keys)
//                                    - sum(spent output keys)
// (blinds after the switch step), and the values balance:
//   sum(coins) + peg-in = sum(recipients) + sum(peg-outs) + fee.
// Every key, blind and offset is a fresh 32-byte value from the strong random
// source, so two builds from the same arguments differ.
//
// The kernel always carries the fee (also 0) and a stealth excess, the
// peg-in only when one is given, the peg-outs when there are any, the lock
// height only when one is given (a wallet never gives one).
//
// Thread safety: stateless; any thread may build.
#ifndef QRV_LIBMW_MW_WALLET_TXBUILDER_H_
#define QRV_LIBMW_MW_WALLET_TXBUILDER_H_

#include <amount.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/Recipient.h>

#include <boost/optional.hpp>

#include <vector>

class TxBuilder
{
public:
    struct Inputs {
        // Sum of the input commitments' blinds (after the switch step).
        BlindingFactor total_blind;
        // Sum of the one-time input keys minus the spent coins' output keys.
        SecretKey total_key;
        // One per coin, in coin order.
        std::vector<Input> inputs;
    };

    struct Outputs {
        // Sum of the output commitments' blinds (after the switch step).
        BlindingFactor total_blind;
        // Sum of the outputs' one-time sender keys.
        SecretKey total_key;
        // One per recipient, in recipient order.
        std::vector<Output> outputs;
        // The wallet record of each output, in the same order: address index
        // mw::UNKNOWN_INDEX (the wallet recognises its own outputs later, by
        // rewinding), raw blind, amount, output id, sender key, address.
        std::vector<mw::Coin> coins;
    };

    // The transaction, canonically ordered. `output_coins` is replaced by the
    // records of the new outputs once the outputs exist (a later failure
    // leaves it replaced).
    // Throws:
    // - std::invalid_argument ("BuildTx: Amount out of range") when an
    //   amount, the fee or a total leaves 0..MAX_MONEY; nothing is built;
    // - InsufficientFundsException ("BuildTx: Total amount mismatch") when
    //   the values do not balance; nothing is built;
    // - std::invalid_argument from CreateInputs;
    // - CryptoException when the curve layer refuses an operation.
    static mw::Transaction::CPtr BuildTx(const std::vector<mw::Coin>& input_coins,
                                         const std::vector<mw::Recipient>& recipients,
                                         const std::vector<PegOutCoin>& pegouts,
                                         const boost::optional<CAmount>& pegin_amount, CAmount fee,
                                         std::vector<mw::Coin>& output_coins,
                                         const boost::optional<int32_t>& lock_height = boost::none);

    // REQUIRES: every coin carries blind and spend_key (else
    // std::invalid_argument, before any input is made).
    static Inputs CreateInputs(const std::vector<mw::Coin>& input_coins);

    static Outputs CreateOutputs(const std::vector<mw::Recipient>& recipients);

    // The sum of the coins' amounts, unchecked.
    // REQUIRES: the sum stays within the 64-bit range (wallet coins do).
    static CAmount TotalAmount(const std::vector<mw::Coin>& coins);
};

#endif  // QRV_LIBMW_MW_WALLET_TXBUILDER_H_
