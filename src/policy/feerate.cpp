#include <policy/feerate.h>

#include <tinyformat.h>

#include <cassert>
#include <cmath>
#include <limits>

namespace {

constexpr CAmount AMOUNT_MAX = std::numeric_limits<CAmount>::max();
constexpr CAmount AMOUNT_MIN = std::numeric_limits<CAmount>::min();

// Exact wide arithmetic, clamped back into the 64-bit range.
CAmount Clamp(__int128 v)
{
    if (v > AMOUNT_MAX) return AMOUNT_MAX;
    if (v < AMOUNT_MIN) return AMOUNT_MIN;
    return static_cast<CAmount>(v);
}

void AssertSize(uint64_t n)
{
    assert(n <= static_cast<uint64_t>(AMOUNT_MAX));
}

}  // namespace

CFeeRate::CFeeRate(const CAmountSum& nFeePaid, size_t nBytes, uint64_t zode_weight)
    : m_nFeePaid(nFeePaid), m_nBytes(nBytes), m_weight(zode_weight)
{
    AssertSize(nBytes);
    AssertSize(zode_weight);

    const __int128 zode_fee = static_cast<__int128>(zode_weight) * BASE_ZODE_FEE;
    if (zode_weight > 0 && nFeePaid < zode_fee) {
        nMottlinsPerK = 0;
    } else if (nBytes > 0) {
        // Truncates toward zero, as 64-bit division does.
        // Exact: |fee| < 2^127 / 1000 for any sum the node forms.
        nMottlinsPerK = Clamp((nFeePaid - zode_fee) * 1000 / static_cast<__int128>(nBytes));
    } else {
        nMottlinsPerK = 0;
    }
}

CAmount CFeeRate::GetFee(size_t nBytes) const
{
    AssertSize(nBytes);

    CAmount nFee = Clamp(static_cast<__int128>(nMottlinsPerK) * static_cast<__int128>(nBytes) / 1000);

    if (nFee == 0 && nBytes != 0) {
        if (nMottlinsPerK > 0) nFee = CAmount(1);
        if (nMottlinsPerK < 0) nFee = CAmount(-1);
    }

    return nFee;
}

CAmount CFeeRate::GetZODEFee(uint64_t zode_weight) const
{
    AssertSize(zode_weight);
    return Clamp(static_cast<__int128>(zode_weight) * BASE_ZODE_FEE);
}

CAmount CFeeRate::GetTotalFee(size_t nBytes, uint64_t zode_weight) const
{
    return Clamp(static_cast<__int128>(GetFee(nBytes)) + GetZODEFee(zode_weight));
}

bool CFeeRate::MeetsFeePerK(const CAmount& min_fee_per_k) const
{
    if (m_weight > 0) {
        // The extension-block weight is paid at its fixed price first.
        if (m_nFeePaid < static_cast<__int128>(m_weight) * BASE_ZODE_FEE) return false;
        if (m_nBytes == 0) return true;
    }
    return nMottlinsPerK >= min_fee_per_k;
}

CFeeRate& CFeeRate::operator+=(const CFeeRate& a)
{
    nMottlinsPerK = Clamp(static_cast<__int128>(nMottlinsPerK) + a.nMottlinsPerK);
    return *this;
}

std::string CFeeRate::ToString(const FeeEstimateMode& fee_estimate_mode) const
{
    // The sign is written once, before the magnitude: dividing a negative
    // rate would otherwise print a second minus after the point ("-1.-234").
    const char* sign = nMottlinsPerK < 0 ? "-" : "";
    const uint64_t magnitude = nMottlinsPerK < 0 ? -static_cast<uint64_t>(nMottlinsPerK) : nMottlinsPerK;
    switch (fee_estimate_mode) {
    case FeeEstimateMode::MOT_VB:
        return strprintf("%s%d.%03d %s/vB", sign, magnitude / 1000, magnitude % 1000, CURRENCY_ATOM);
    default:
        return strprintf("%s%d.%08d %s/kvB", sign, magnitude / COIN, magnitude % COIN, CURRENCY_UNIT);
    }
}

CFeeRate FeeRateFromDouble(double mottlins_per_k)
{
    // 2^63 exactly: every double below it rounds to a value that fits.
    constexpr double LIMIT = 9223372036854775808.0;
    if (std::isnan(mottlins_per_k)) return CFeeRate(0);
    if (mottlins_per_k >= LIMIT) return CFeeRate(AMOUNT_MAX);
    if (mottlins_per_k <= -LIMIT) return CFeeRate(AMOUNT_MIN);
    return CFeeRate(std::llround(mottlins_per_k));
}
