/*
 * Converts amounts to decimal text and back using integer arithmetic only, so nothing is rounded.
 * The formatters take the magnitude as an unsigned 128-bit number, print its digits and add the
 * sign separately. ParseMoney collects whole digits as text and the fraction as units, and
 * combines them once its checks have passed.
 */
#include <util/moneystr.h>

#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

unsigned __int128 Magnitude(const CAmountSum& n)
{
    // Negated as unsigned, so that the most negative value has one too.
    return n < 0 ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
}

std::string Digits(unsigned __int128 n)
{
    // Most values fit 64 bits, where division is cheap.
    if (n <= std::numeric_limits<uint64_t>::max()) return strprintf("%d", static_cast<uint64_t>(n));
    // Zero took the branch above; in this loop it would give an empty text. Digits come out lowest
    // first, hence the reversal.
    std::string reversed;
    for (; n != 0; n /= 10) reversed.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
    return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

std::string FormatMoney(const CAmountSum& n)
{
    static_assert(COIN > 1, "COIN must exceed one unit");
    const unsigned __int128 n_abs = Magnitude(n);
    std::string str = Digits(n_abs / COIN) + strprintf(".%08d", static_cast<int64_t>(n_abs % COIN));

    // Drop trailing zeros of the fraction, keeping at least two digits.
    size_t nTrim = 0;
    // Looking two places back stops the trim at the point: "1.50000000" loses six zeros and stays
    // "1.50", because the character two before the next zero is '.'.
    for (size_t i = str.size() - 1; str[i] == '0' && IsDigit(str[i - 2]); --i) ++nTrim;
    if (nTrim) str.erase(str.size() - nTrim, nTrim);

    if (n < 0) str.insert(size_t{0}, 1, '-');
    return str;
}

std::string FormatMottlins(const CAmountSum& n)
{
    return (n < 0 ? "-" : "") + Digits(Magnitude(n));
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
            // Each digit weighs a tenth of the one before. Once nMult reaches 0 a further digit
            // stays unread, and the check after the loop rejects it.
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
    // Leading zeros count towards the ten digits too.
    if (strWhole.size() > 10) return false;                // keeps the product in range
    if (nUnits < 0 || nUnits > COIN) return false;
    const int64_t nWhole = atoi64(strWhole);
    nRet = nWhole * COIN + nUnits;
    return true;
}
