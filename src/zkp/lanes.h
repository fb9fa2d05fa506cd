// The vector-lane forms of the variable-time multi-exponentiations' inner
// step (zkp/field_lanes.cpp) and of the doublings of the constant-time k*P
// (zkp/ecmult_lanes.cpp), for ecmult.cpp.
//
// Thread safety: each thread has scratch space of its own.
#ifndef QRV_ZKP_LANES_H_
#define QRV_ZKP_LANES_H_

#include <zkp/group.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

// res[k] = pb[pi[k]] + qb[qi[k]] for k < n, finite affine points with
// coordinates of magnitude 1, sixteen pairs at a time in the vector lanes
// of AVX-512 IFMA, all the slopes sharing one field inversion: every
// result is finite and normalized, except where cancel[k] is set (the
// points were each other's inverse; res[k] is then left as it was).
// Equal points are doubled. res must not overlap the points. Returns false,
// doing nothing, when the processor lacks the lanes or n is 0.
bool AddPairsLanes(Ge* res, uint8_t* cancel, const Ge* pb, const uint32_t* pi, const Ge* qb, const uint32_t* qi,
                   size_t n);

// r = 2^n * a for a finite a, the doublings in the vector lanes of AVX-512
// IFMA (three rounds of products each): the same point as GejDoubleRepeat,
// in another Jacobian representation, coordinates of magnitude 1; a's may
// have magnitude up to 8. Constant time. Returns false, doing nothing,
// when the processor lacks the lanes or they are disabled
// (FeLanesEnable).
bool GejDoubleRepeatLanes(Gej& r, const Gej& a, int n);

}  // namespace zkp

#endif  // QRV_ZKP_LANES_H_
