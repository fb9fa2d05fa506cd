// ReserveDestination: one address taken out of a key manager's key pool for
// a caller that may or may not end up using it (a change address while a
// transaction is built, a receiving address offered to a view).
//
// The caller either keeps the address (its key is marked used and leaves the
// pool for good) or returns it (the key goes back into the pool, to be handed
// out again). An object destroyed while it still holds a reservation returns
// it, so a reservation never outlives its object.
//
//   ReserveDestination reserve(&wallet, OutputType::BECH32);
//   CTxDestination dest;
//   if (!reserve.GetReservedDestination(dest, /*internal=*/true)) return error;
//   ... build and commit ...
//   reserve.KeepDestination();
//
// Thread safety: no lock of its own; the key manager's operations take the
// manager's lock. GetReservedDestination looks the manager up in the wallet's
// routing maps: the caller holds cs_wallet. One object serves one caller; the
// wallet must outlive it.
#ifndef QRV_WALLET_RESERVE_H_
#define QRV_WALLET_RESERVE_H_

#include <outputtype.h>
#include <script/standard.h>

#include <cstdint>

class CWallet;
class ScriptPubKeyMan;

class ReserveDestination
{
public:
    ReserveDestination(const CWallet* pwallet, OutputType type) : pwallet(pwallet), type(type) {}
    ~ReserveDestination();

    ReserveDestination(const ReserveDestination&) = delete;
    ReserveDestination& operator=(const ReserveDestination&) = delete;

    //! Reserves a key of the wallet's active key manager for the object's
    //! type and `internal`, and writes its address to `dest`. While a key is
    //! reserved, later calls hand out the same address without reserving
    //! another. False when the wallet has no such manager or the manager
    //! cannot reserve one (an exhausted pool, a locked wallet); the caller
    //! forms the message.
    bool GetReservedDestination(CTxDestination& dest, bool internal);
    //! The reserved key is used: it leaves the pool for good.
    void KeepDestination();
    //! The reserved key goes back into the pool.
    void ReturnDestination();

private:
    const CWallet* const pwallet;
    //! The manager the reservation was made with; null until looked up. A
    //! held reservation stays with its manager, whatever a later lookup finds.
    ScriptPubKeyMan* m_spk_man{nullptr};
    const OutputType type;
    //! Key-pool index of the reserved key; -1 when nothing is reserved.
    int64_t nIndex{-1};
    //! The reserved address; empty when nothing is reserved.
    CTxDestination address;
    //! Whether the reserved key came from the change part of the pool.
    bool fInternal{false};
};

#endif // QRV_WALLET_RESERVE_H_
