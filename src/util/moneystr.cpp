#include <util/moneystr.h>

#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <cstdint>
#include <cstring>
#include <string>

std::string FormatMoney(const CAmount& n)
{
    // Work on the magnitude as unsigned so the most negative amount does not
    // overflow.
    static_assert(COIN > 1, "COIN must exceed one unit");
    const uint64_t n_abs = n > 0 ? static_cast<uint64_t>(n) : -static_cast<uint64_t>(n);
    const int64_t quotient = static_cast<int64_t>(n_abs / COIN);
    const int64_t remainder = static_cast<int64_t>(n_abs % COIN);
    std::string str = strprintf("%d.%08d", quotient, remainder);

    // Drop trailing zeros of the fraction, keeping at least two digits.
    size_t nTrim = 0;
    for (size_t i = str.size() - 1; str[i] == '0' && IsDigit(str[i - 2]); --i) ++nTrim;
    if (nTrim) str.erase(str.size() - nTrim, nTrim);

    if (n < 0) str.insert(size_t{0}, 1, '-');
    return str;
}

bool ParseMoney(const std::string& money_string, CAmount& nRet)
{
    if (std::strlen(money_string.c_str()) != money_string.size()) return false;  // inner NUL
    const std::string str = TrimString(money_string, " \f\n\r\t\v");
    if (str.empty()) return false;

    std::string strWhole;
    int64_t nUnits = 0;
    const char* p = str.c_str();
    for (; *p; p++) {
        if (*p == '.') {
            p++;
            int64_t nMult = COIN / 10;
            while (IsDigit(*p) && (nMult > 0)) {
                nUnits += nMult * (*p++ - '0');
                nMult /= 10;
            }
            break;
        }
        if (!IsDigit(*p)) return false;
        strWhole.insert(strWhole.end(), *p);
    }
    if (*p) return false;                                  // anything after the number
    if (strWhole.size() > 10) return false;                // keeps the product in range
    if (nUnits < 0 || nUnits > COIN) return false;
    const int64_t nWhole = atoi64(strWhole);
    nRet = nWhole * COIN + nUnits;
    return true;
}
