// The network-adjusted time: the node corrects its clock by the median of the
// clock differences its peers report (the first report of each address
// counts), within "-maxtimeadjustment", and warns the user once when its own
// clock looks wrong.
//
// Thread safety: AddTimeData, GetTimeOffset and GetAdjustedTime may be called
// from any thread; they share g_timeoffset_mutex, which is held only while
// the samples are updated or the offset is read. The warning is raised after
// the mutex is released, so a message box waiting for the user stalls no
// reader of the adjusted time.
#ifndef QRV_TIMEDATA_H_
#define QRV_TIMEDATA_H_

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <type_traits>
#include <vector>

/** Default of "-maxtimeadjustment", seconds: the largest offset applied. */
static const int64_t DEFAULT_MAX_TIME_ADJUSTMENT = 70 * 60 / 2;

class CNetAddr;

/** The median of the last `size()` (at most N) samples. It starts with one
 *  initial sample, so it is never empty. */
template <typename T>
class CMedianFilter
{
    static_assert(std::is_integral<T>::value, "the median of two samples is an integer mean");

private:
    std::vector<T> vValues;
    std::vector<T> vSorted;
    unsigned int nSize;

public:
    CMedianFilter(unsigned int _size, T initial_value) : nSize(_size)
    {
        vValues.reserve(_size);
        vValues.push_back(initial_value);
        vSorted = vValues;
    }

    /** Adds a sample, dropping the oldest when the filter is full. */
    void input(T value)
    {
        if (vValues.size() == nSize) {
            vValues.erase(vValues.begin());
        }
        vValues.push_back(value);

        vSorted.resize(vValues.size());
        std::copy(vValues.begin(), vValues.end(), vSorted.begin());
        std::sort(vSorted.begin(), vSorted.end());
    }

    /** The middle sample; with an even count the mean of the middle two,
     *  rounded toward zero. Samples come from peers and may be extreme, so
     *  the mean is taken without overflowing T. */
    T median() const
    {
        const size_t vSortedSize = vSorted.size();
        assert(vSortedSize > 0);
        if (vSortedSize & 1) {
            return vSorted[vSortedSize / 2];
        }
        const T a = vSorted[vSortedSize / 2 - 1];
        const T b = vSorted[vSortedSize / 2];
        if ((a < 0) != (b < 0)) return (a + b) / 2;  // opposite signs cannot overflow
        return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
    }

    int size() const { return vValues.size(); }

    std::vector<T> sorted() const { return vSorted; }
};

/** Seconds added to the local clock. */
int64_t GetTimeOffset();
/** GetTime() (mockable) plus the offset. */
int64_t GetAdjustedTime();
/** Records the first clock difference (peer's time minus ours, seconds)
 *  reported from `ip`, and recomputes the offset. */
void AddTimeData(const CNetAddr& ip, int64_t nTime);

/** Forgets every sample and the offset, and allows the warning again. For
 *  tests only. */
void TestOnlyResetTimeData();

#endif  // QRV_TIMEDATA_H_
