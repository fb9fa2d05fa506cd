/*
 * Turns the text of a whitebind or whitelist option into permission flags plus an address or
 * subnet, and turns flags back into names. Both TryParse methods first pass the string to one
 * shared helper, which reads the names before '@' and returns the offset where the rest begins.
 * Each then parses that rest by its own rule and fills its output last. Nothing here keeps state
 * between calls.
 */
#include <net_permissions.h>

#include <netbase.h>
#include <util/error.h>
#include <util/translation.h>

// A new permission needs a line here, a branch in the parser, a test in ToStrings and its bit in
// PF_ALL. The parser also takes "bloom" and "all", which this list does not mention.
const std::vector<std::string> NET_PERMISSIONS_DOC{
    "bloomfilter (allow requesting BIP37 filtered blocks and transactions)",
    "noban (do not ban for misbehavior; implies download)",
    "forcerelay (relay transactions that are already in the mempool; implies relay)",
    "relay (relay even in -blocksonly mode, and unlimited transaction announcements)",
    "mempool (allow requesting BIP35 mempool contents)",
    "download (allow getheaders during IBD, no disconnect after maxuploadtarget limit)",
    "addr (responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info)",
};

namespace {

// Splits "[permissions@]rest": the flags named before the first '@' (or
// PF_ISIMPLICIT when there is no '@') and the text after it.
bool TryParsePermissionFlags(const std::string& str, NetPermissionFlags& output, size_t& readen,
                             bilingual_str& error)
{
    NetPermissionFlags flags = PF_NONE;
    const auto atSeparator = str.find('@');

    if (atSeparator == std::string::npos) {
        NetPermissions::AddFlag(flags, PF_ISIMPLICIT);
        readen = 0;
    } else {
        // An explicit but empty list ("@addr") grants nothing.
        readen = 0;
        while (readen < atSeparator) {
            size_t commaSeparator = str.find(',', readen);
            // A comma after the '@' belongs to the rest, so the name ends at the '@' instead. In
            // "noban,relay@x" the '@' is at 11: the first name ends at 5, the second finds no
            // comma and ends at 11.
            if (commaSeparator == std::string::npos || commaSeparator > atSeparator) commaSeparator = atSeparator;
            const std::string permission = str.substr(readen, commaSeparator - readen);
            readen = commaSeparator + 1;  // past the ',' or the '@'

            if (permission == "bloomfilter" || permission == "bloom") {
                NetPermissions::AddFlag(flags, PF_BLOOMFILTER);
            } else if (permission == "noban") {
                NetPermissions::AddFlag(flags, PF_NOBAN);
            } else if (permission == "forcerelay") {
                NetPermissions::AddFlag(flags, PF_FORCERELAY);
            } else if (permission == "mempool") {
                NetPermissions::AddFlag(flags, PF_MEMPOOL);
            } else if (permission == "download") {
                NetPermissions::AddFlag(flags, PF_DOWNLOAD);
            } else if (permission == "all") {
                // PF_ALL leaves out PF_ISIMPLICIT, so "all@" still counts as an explicit list.
                NetPermissions::AddFlag(flags, PF_ALL);
            } else if (permission == "relay") {
                NetPermissions::AddFlag(flags, PF_RELAY);
            } else if (permission == "addr") {
                NetPermissions::AddFlag(flags, PF_ADDR);
            } else if (permission.empty()) {
                // Two commas in a row, a trailing comma or nothing before '@'.
            } else {
                error = strprintf(_("Invalid P2P permission: '%s'"), permission);
                return false;
            }
        }
        // Needed after a trailing comma or an empty list: "noban,@x" leaves the loop with readen
        // at 6, the '@' itself, and the rest must start at 7.
        readen = atSeparator + 1;
    }

    output = flags;
    error = Untranslated("");
    return true;
}

}  // namespace

// HasFlag wants every bit of a compound flag, so PF_RELAY alone gives "relay", while PF_FORCERELAY
// gives "forcerelay" and "relay". PF_ISIMPLICIT has no name and adds nothing.
std::vector<std::string> NetPermissions::ToStrings(NetPermissionFlags flags)
{
    std::vector<std::string> strings;
    if (NetPermissions::HasFlag(flags, PF_BLOOMFILTER)) strings.push_back("bloomfilter");
    if (NetPermissions::HasFlag(flags, PF_NOBAN)) strings.push_back("noban");
    if (NetPermissions::HasFlag(flags, PF_FORCERELAY)) strings.push_back("forcerelay");
    if (NetPermissions::HasFlag(flags, PF_RELAY)) strings.push_back("relay");
    if (NetPermissions::HasFlag(flags, PF_MEMPOOL)) strings.push_back("mempool");
    if (NetPermissions::HasFlag(flags, PF_DOWNLOAD)) strings.push_back("download");
    if (NetPermissions::HasFlag(flags, PF_ADDR)) strings.push_back("addr");
    return strings;
}

bool NetWhitebindPermissions::TryParse(const std::string str, NetWhitebindPermissions& output, bilingual_str& error)
{
    NetPermissionFlags flags;
    size_t offset;
    if (!TryParsePermissionFlags(str, flags, offset, error)) return false;

    // The offset is at most the string's length, so "noban@" gives an empty rest here rather than
    // an exception.
    const std::string strBind = str.substr(offset);
    CService addrBind;
    if (!Lookup(strBind, addrBind, 0, false)) {
        error = ResolveErrMsg("whitebind", strBind);
        return false;
    }
    // The lookup above was given 0 as default port, so a missing port and an explicit ":0" both
    // end here.
    if (addrBind.GetPort() == 0) {
        error = strprintf(_("Need to specify a port with -whitebind: '%s'"), strBind);
        return false;
    }

    output.m_flags = flags;
    output.m_service = addrBind;
    error = Untranslated("");
    return true;
}

bool NetWhitelistPermissions::TryParse(const std::string str, NetWhitelistPermissions& output, bilingual_str& error)
{
    NetPermissionFlags flags;
    size_t offset;
    if (!TryParsePermissionFlags(str, flags, offset, error)) return false;

    const std::string net = str.substr(offset);
    CSubNet subnet;
    LookupSubNet(net, subnet);
    // The lookup's return value is not used; the subnet's own validity decides.
    if (!subnet.IsValid()) {
        error = strprintf(_("Invalid netmask specified in -whitelist: '%s'"), net);
        return false;
    }

    output.m_flags = flags;
    output.m_subnet = subnet;
    error = Untranslated("");
    return true;
}
