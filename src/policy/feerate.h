// Fee rates: mottlins per 1000 bytes of virtual size, plus the fixed fee
// that each unit of extension-block weight costs on top of it.
//
// Thread safety: plain value.
#ifndef QRV_POLICY_FEERATE_H_
#define QRV_POLICY_FEERATE_H_

#include <amount.h>
#include <serialize.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

/** Mottlins charged per unit of extension-block weight, whatever the rate. */
static constexpr CAmount BASE_ZODE_FEE = 100;

const std::string CURRENCY_UNIT = "QRV";  // the coin, in rate texts
const std::string CURRENCY_ATOM = "mot";  // its smallest unit

/** How a rate is estimated and which unit its text uses. */
enum class FeeEstimateMode {
    UNSET,         //!< no preference
    ECONOMICAL,    //!< estimate for a lower fee
    CONSERVATIVE,  //!< estimate for a safer fee
    VTN_KVB,       //!< rate in QRV per 1000 virtual bytes
    MOT_VB,        //!< rate in mottlins per virtual byte
};

/** A fee rate in mottlins per 1000 bytes. A rate made from a paid fee also
 *  keeps that fee, the size and the extension-block weight, so that the
 *  extension-block part can be tested again against a minimum.
 *
 *  Results that would leave the 64-bit range are clamped to its limits
 *  instead of wrapping; both limits lie outside the money range, so every
 *  caller's money check refuses them. */
class CFeeRate
{
private:
    CAmount nMottlinsPerK{0};
    CAmountSum m_nFeePaid{0};
    size_t m_nBytes{0};
    uint64_t m_weight{0};

public:
    CFeeRate() = default;

    template <typename I>
    explicit CFeeRate(const I _nMottlinsPerK) : nMottlinsPerK(_nMottlinsPerK)
    {
        // Taking a float or double here would hide rounding; rates are integers.
        static_assert(std::is_integral<I>::value, "CFeeRate should be used without floats");
    }

    /** The rate of a paid fee: (fee - extension-block fee) * 1000 / size;
     *  0 when the fee does not cover the extension-block weight or the size
     *  is 0. The fee may be a sum beyond 64 bits (a package's fees with
     *  prioritisation deltas): it is taken exactly.
     *  REQUIRES: nBytes and zode_weight fit in a signed 64-bit value. */
    CFeeRate(const CAmountSum& nFeePaid, size_t nBytes, uint64_t zode_weight = 0);

    /** The fee for `nBytes` at this rate; a non-zero rate never gives 0 for
     *  a non-empty size. */
    CAmount GetFee(size_t nBytes) const;

    /** zode_weight * BASE_ZODE_FEE. */
    CAmount GetZODEFee(uint64_t zode_weight) const;

    /** GetFee(nBytes) + GetZODEFee(zode_weight). */
    CAmount GetTotalFee(size_t nBytes, uint64_t zode_weight) const;

    CAmount GetFeePerK() const { return GetFee(1000); }

    /** Whether this rate meets `min_fee_per_k`: a rate from a paid fee must
     *  first cover its extension-block weight; one that covers only that
     *  weight (size 0) meets every minimum. */
    bool MeetsFeePerK(const CAmount& min_fee_per_k) const;

    friend bool operator<(const CFeeRate& a, const CFeeRate& b) { return a.nMottlinsPerK < b.nMottlinsPerK; }
    friend bool operator>(const CFeeRate& a, const CFeeRate& b) { return a.nMottlinsPerK > b.nMottlinsPerK; }
    friend bool operator==(const CFeeRate& a, const CFeeRate& b) { return a.nMottlinsPerK == b.nMottlinsPerK; }
    friend bool operator<=(const CFeeRate& a, const CFeeRate& b) { return a.nMottlinsPerK <= b.nMottlinsPerK; }
    friend bool operator>=(const CFeeRate& a, const CFeeRate& b) { return a.nMottlinsPerK >= b.nMottlinsPerK; }
    friend bool operator!=(const CFeeRate& a, const CFeeRate& b) { return a.nMottlinsPerK != b.nMottlinsPerK; }

    /** Adds the other rate (clamped as above); nothing else changes. */
    CFeeRate& operator+=(const CFeeRate& a);

    /** "%d.%08d QRV/kvB", or "%d.%03d mot/vB" for FeeEstimateMode::MOT_VB;
     *  a negative rate has one leading "-". */
    std::string ToString(const FeeEstimateMode& fee_estimate_mode = FeeEstimateMode::VTN_KVB) const;

    SERIALIZE_METHODS(CFeeRate, obj) { READWRITE(obj.nMottlinsPerK); }
};

/** A rate computed in floating point (the pool's rolling minimum, the fee
 *  estimates), rounded to the nearest mottlin per 1000 bytes. Values beyond
 *  the 64-bit range are held at its ends (a double as large as the largest
 *  rate is just beyond it, and converting it would be undefined); NaN
 *  gives 0. */
CFeeRate FeeRateFromDouble(double mottlins_per_k);

#endif  // QRV_POLICY_FEERATE_H_
