// Two sides of a benchmark measured in the same run: rounds in which the
// sides take turns going first, the median of the rounds, and the thread's
// CPU clock.
#ifndef QRV_BENCH_BENCH_ROUNDS_H
#define QRV_BENCH_BENCH_ROUNDS_H

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench_rounds {

//! The median of `v`; 0 for none.
inline double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

//! Milliseconds of CPU time this thread has used: on a shared machine the
//! time spent waiting for a core does not count.
inline double ThreadCpuMillis()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

//! Runs `rounds` rounds of `side(true)` and `side(false)`, each returning
//! its time, the first side going first in even rounds and last in odd
//! ones, so that neither always runs on what the other left behind; calls
//! `each(a, b)` with the two times of every round.
template <typename Side, typename Each>
void AlternatingRounds(int rounds, const Side& side, const Each& each)
{
    for (int round = 0; round < rounds; ++round) {
        double a, b;
        if (round % 2 == 0) {
            a = side(true);
            b = side(false);
        } else {
            b = side(false);
            a = side(true);
        }
        each(a, b);
    }
}

}  // namespace bench_rounds

#endif  // QRV_BENCH_BENCH_ROUNDS_H
