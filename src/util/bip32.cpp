#include <util/bip32.h>

#include <tinyformat.h>
#include <util/strencodings.h>

#include <sstream>

bool ParseHDKeypath(const std::string& keypath_str, std::vector<uint32_t>& keypath)
{
    std::stringstream ss(keypath_str);
    std::string item;
    bool first = true;
    // getline yields the pieces between "/" separators; a trailing "/"
    // adds no piece and the empty text yields none.
    while (std::getline(ss, item, '/')) {
        if (item == "m") {
            if (first) {
                first = false;
                continue;
            }
            return false;
        }
        first = false;
        uint32_t path = 0;
        const size_t pos = item.find('\'');
        if (pos != std::string::npos) {
            if (pos != item.size() - 1) return false;
            path |= 0x80000000;
            item.pop_back();
        }
        // Digits only: the number parser would also take a sign.
        if (item.find_first_not_of("0123456789") != std::string::npos) return false;
        uint32_t number;
        if (!ParseUInt32(item, &number)) return false;
        path |= number;
        keypath.push_back(path);
    }
    return true;
}

std::string FormatHDKeypath(const std::vector<uint32_t>& path)
{
    std::string ret;
    for (const uint32_t i : path) {
        ret += strprintf("/%i", i & 0x7FFFFFFFUL);
        if (i & 0x80000000UL) ret += '\'';
    }
    return ret;
}

std::string WriteHDKeypath(const std::vector<uint32_t>& keypath)
{
    return "m" + FormatHDKeypath(keypath);
}
