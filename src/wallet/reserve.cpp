/*
 * Holds at most one key-pool reservation per object and settles it by keeping the key or returning
 * it. An index of -1 marks the object as empty, so a second settlement, or the destructor after
 * either one, leaves the pool alone. Once settled, the same object can reserve again.
 */
#include <wallet/reserve.h>

#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

ReserveDestination::~ReserveDestination()
{
    ReturnDestination();
}

bool ReserveDestination::GetReservedDestination(CTxDestination& dest, bool internal)
{
    ScriptPubKeyMan* const spk_man = pwallet->GetScriptPubKeyMan(type, internal);
    if (!spk_man) return false;

    if (nIndex == -1) {
        m_spk_man = spk_man;
        m_spk_man->TopUp();
        CKeyPool keypool;
        // A local index leaves nIndex at -1 when the manager fails, so the destructor does not
        // return a key that was never reserved.
        int64_t index = -1;
        if (!m_spk_man->GetReservedDestination(type, internal, address, index, keypool)) {
            address = CNoDestination();
            return false;
        }
        nIndex = index;
        fInternal = keypool.fInternal;
    }
    dest = address;
    return true;
}

void ReserveDestination::KeepDestination()
{
    if (nIndex != -1) m_spk_man->KeepDestination(nIndex, type);
    nIndex = -1;
    address = CNoDestination();
}

void ReserveDestination::ReturnDestination()
{
    if (nIndex != -1) {
        // Extension-block keys live in a pool of their own, whichever part of
        // the transparent pool the request named.
        const KeyPurpose purpose = type == OutputType::ZODE ? KeyPurpose::ZODE
                                   : fInternal             ? KeyPurpose::INTERNAL
                                                           : KeyPurpose::EXTERNAL;
        m_spk_man->ReturnDestination(nIndex, purpose, address);
    }
    nIndex = -1;
    address = CNoDestination();
}
