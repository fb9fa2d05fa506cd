/*
 * Builds, orders and prints payment targets held as either an output script or a stealth address.
 * The variant's active member decides every path: GetScript and GetZODEAddress check it, so
 * callers test IsZODE first, and Encode goes through ExtractDestination to look for an address
 * form.
 */
#include <script/address.h>

#include <key_io.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <algorithm>

DestinationAddr::DestinationAddr(const CTxDestination& dest)
{
    if (const auto* stealth = boost::get<StealthAddress>(&dest)) {
        m_script = *stealth;
    } else {
        m_script = GetScriptForDestination(dest);
    }
}

bool operator<(const DestinationAddr& a, const DestinationAddr& b)
{
    if (a.IsZODE() != b.IsZODE()) return !a.IsZODE();
    if (a.IsZODE()) {
        const StealthAddress& x = a.GetZODEAddress();
        const StealthAddress& y = b.GetZODEAddress();
        if (x.GetScanPubKey().vec() != y.GetScanPubKey().vec()) {
            return x.GetScanPubKey().vec() < y.GetScanPubKey().vec();
        }
        return x.GetSpendPubKey().vec() < y.GetSpendPubKey().vec();
    }
    const CScript& x = a.GetScript();
    const CScript& y = b.GetScript();
    // Length decides before content, so a 22-byte script sorts ahead of a 23-byte one whatever
    // their bytes.
    if (x.size() != y.size()) return x.size() < y.size();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

const CScript& DestinationAddr::GetScript() const
{
    const CScript* script = boost::get<CScript>(&m_script);
    CHECK_NONFATAL(script != nullptr);
    return *script;
}

const StealthAddress& DestinationAddr::GetZODEAddress() const
{
    const StealthAddress* address = boost::get<StealthAddress>(&m_script);
    CHECK_NONFATAL(address != nullptr);
    return *address;
}

bool DestinationAddr::ExtractDestination(CTxDestination& dest) const
{
    if (IsZODE()) {
        dest = GetZODEAddress();
        return true;
    }
    // The leading :: reaches the free function, which this member's own name would otherwise hide.
    return ::ExtractDestination(GetScript(), dest);
}

std::string DestinationAddr::Encode() const
{
    CTxDestination dest;
    if (ExtractDestination(dest)) return EncodeDestination(dest);
    return HexStr(GetScript());
}
