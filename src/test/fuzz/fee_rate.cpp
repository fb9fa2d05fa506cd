// Fuzz target: fee rates over arbitrary amounts, sizes and extension-block
// weights. Single amounts come within a factor of 1.23 of the 64-bit limit
// (the whole supply is one coin), so rate * size and fee * 1000 leave 64
// bits easily: every result must equal the exact value computed here in
// 128 bits (held at the 64-bit limits), fees must grow with the size, the
// texts must read back to the rate, and nothing may be undefined.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <amount.h>
#include <policy/feerate.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

constexpr CAmount MAX = std::numeric_limits<CAmount>::max();
constexpr CAmount MIN = std::numeric_limits<CAmount>::min();

CAmount Held(CAmountSum v) { return v > MAX ? MAX : v < MIN ? MIN : static_cast<CAmount>(v); }

// The byte-based fee: rate * size / 1000 truncated toward zero, at least
// one mottlin of the rate's sign for a non-empty size.
CAmount ExpectedFee(CAmount rate, uint64_t size)
{
    const CAmount fee = Held(CAmountSum{rate} * static_cast<CAmountSum>(size) / 1000);
    if (fee == 0 && size != 0) return rate > 0 ? 1 : rate < 0 ? -1 : 0;
    return fee;
}

// The rate of a paid fee: the extension-block part taken off first.
CAmount ExpectedRate(CAmountSum fee, uint64_t size, uint64_t weight)
{
    const CAmountSum zode_fee = static_cast<CAmountSum>(weight) * BASE_ZODE_FEE;
    if (weight > 0 && fee < zode_fee) return 0;
    if (size == 0) return 0;
    return Held((fee - zode_fee) * 1000 / static_cast<CAmountSum>(size));
}

// Reads "[-]W.F unit" back into W * scale + F with the sign.
CAmount ReadBack(const std::string& text, CAmountSum scale)
{
    const bool negative = !text.empty() && text[0] == '-';
    const size_t point = text.find('.');
    const size_t space = text.find(' ');
    if (point == std::string::npos || space == std::string::npos) std::abort();
    const std::string whole = text.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    const std::string frac = text.substr(point + 1, space - point - 1);
    if (whole.empty() || frac.empty() || whole.find_first_not_of("0123456789") != std::string::npos ||
        frac.find_first_not_of("0123456789") != std::string::npos) {
        std::abort();
    }
    const CAmountSum magnitude = CAmountSum{static_cast<CAmount>(std::stoull(whole))} * scale + std::stoll(frac);
    return static_cast<CAmount>(negative ? -magnitude : magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const CAmount rate = provider.ConsumeIntegral<CAmount>();
    const uint64_t size1 = provider.ConsumeIntegralInRange<uint64_t>(0, MAX);
    const uint64_t size2 = provider.ConsumeIntegralInRange<uint64_t>(0, MAX);
    const uint64_t weight = provider.ConsumeIntegralInRange<uint64_t>(0, MAX);
    // A paid fee may be a sum of two amounts (fees with deltas, packages).
    const CAmountSum paid = CAmountSum{provider.ConsumeIntegral<CAmount>()} + provider.ConsumeIntegral<CAmount>();
    const CAmount minimum = provider.ConsumeIntegral<CAmount>();
    const double floating = provider.ConsumeFloatingPoint<double>();

    // A rate given per 1000 bytes.
    const CFeeRate given(rate);
    if (given.GetFeePerK() != rate) std::abort();
    const CAmount fee1 = given.GetFee(size1);
    const CAmount fee2 = given.GetFee(size2);
    if (fee1 != ExpectedFee(rate, size1) || fee2 != ExpectedFee(rate, size2)) std::abort();
    // Monotone in the size, in the direction of the rate's sign.
    if (size1 <= size2 && (rate >= 0 ? fee1 > fee2 : fee1 < fee2)) std::abort();
    if (given.GetZODEFee(weight) != Held(static_cast<CAmountSum>(weight) * BASE_ZODE_FEE)) std::abort();
    if (given.GetTotalFee(size1, weight) != Held(CAmountSum{fee1} + given.GetZODEFee(weight))) std::abort();
    if (given.MeetsFeePerK(minimum) != (rate >= minimum)) std::abort();
    if (ReadBack(given.ToString(FeeEstimateMode::VTN_KVB), COIN) != rate) std::abort();
    if (ReadBack(given.ToString(FeeEstimateMode::MOT_VB), 1000) != rate) std::abort();

    // A rate made from a paid fee.
    const CFeeRate made(paid, size1, weight);
    if (made.GetFeePerK() != ExpectedRate(paid, size1, weight)) std::abort();
    const bool covers_weight = paid >= static_cast<CAmountSum>(weight) * BASE_ZODE_FEE;
    const bool meets = weight > 0 ? covers_weight && (size1 == 0 || made.GetFeePerK() >= minimum)
                                  : made.GetFeePerK() >= minimum;
    if (made.MeetsFeePerK(minimum) != meets) std::abort();

    // Sums of rates hold at the limits.
    CFeeRate sum(rate);
    sum += made;
    if (sum.GetFeePerK() != Held(CAmountSum{rate} + made.GetFeePerK())) std::abort();

    // A rate computed in floating point: the nearest integer, held within
    // the range; NaN gives 0.
    const CAmount rounded = FeeRateFromDouble(floating).GetFeePerK();
    if (std::isnan(floating)) {
        if (rounded != 0) std::abort();
    } else if (floating >= 9223372036854775808.0) {
        if (rounded != MAX) std::abort();
    } else if (floating <= -9223372036854775808.0) {
        if (rounded != MIN) std::abort();
    } else if (std::fabs(static_cast<long double>(rounded) - static_cast<long double>(floating)) > 0.5L) {
        std::abort();
    }
    return 0;
}
