// DestinationAddr: a payment target on either layer of the ledger, a
// transparent output script or an extension-block stealth address. Wallet
// ownership tests, imports, change and the send path take it; descriptors
// expand to it.
//
// Thread safety: a plain value.
#ifndef QRV_SCRIPT_ADDRESS_H_
#define QRV_SCRIPT_ADDRESS_H_

#include <mw/models/wallet/StealthAddress.h>
#include <script/script.h>
#include <script/standard.h>

#include <boost/variant.hpp>

#include <string>

class DestinationAddr
{
public:
    DestinationAddr() : m_script(CScript()) {}
    DestinationAddr(CScript script) : m_script(std::move(script)) {}
    DestinationAddr(StealthAddress address) : m_script(std::move(address)) {}
    /** A stealth address stays one; every other kind becomes its output
     *  script (empty for CNoDestination). */
    DestinationAddr(const CTxDestination& dest);

    friend bool operator==(const DestinationAddr& a, const DestinationAddr& b) { return a.m_script == b.m_script; }
    friend bool operator!=(const DestinationAddr& a, const DestinationAddr& b) { return !(a == b); }
    /** Scripts before stealth addresses; scripts shorter first, then by
     *  bytes; stealth addresses by scan key, then spend key. */
    friend bool operator<(const DestinationAddr& a, const DestinationAddr& b);
    friend bool operator<=(const DestinationAddr& a, const DestinationAddr& b) { return !(b < a); }

    /** REQUIRES: !IsZODE(). */
    const CScript& GetScript() const;
    /** REQUIRES: IsZODE(). */
    const StealthAddress& GetZODEAddress() const;

    bool IsZODE() const { return m_script.which() == 1; }
    /** An empty script; a stealth address is never empty. */
    bool IsEmpty() const { return !IsZODE() && GetScript().empty(); }

    bool ExtractDestination(CTxDestination& dest) const;
    /** The address text, or the script as hex when it has no address. */
    std::string Encode() const;

    boost::variant<CScript, StealthAddress> m_script;
};

#endif  // QRV_SCRIPT_ADDRESS_H_
