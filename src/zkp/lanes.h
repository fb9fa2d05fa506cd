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
// IFMA (two doublings in five rounds of products): the same point as
// GejDoubleRepeat, in another Jacobian representation, coordinates of
// magnitude 1; a's may have magnitude up to 8. Constant time. Returns
// false, doing nothing, unless EcmultLanesAvailable().
bool GejDoubleRepeatLanes(Gej& r, const Gej& a, int n);

// Whether the lanes of GejDoubleRepeatLanes, AccLanesWindow and
// ScaleTableLanes can be used: FeLanesAvailable() and AVX-512DQ.
bool EcmultLanesAvailable();

// The accumulator of the constant-time k*P kept in the lanes' layout from
// one window to the next: limb k of X, Y and Z in lanes 0, 1 and 2 of
// limb[k], each limb below 2^52.
struct AccLanes {
    alignas(64) uint64_t limb[5][8];
};
// a (finite, coordinates of magnitude up to 8) into the lanes' layout, and
// back (magnitude 1).
void AccLanesSet(AccLanes& acc, const Gej& a);
void AccLanesGet(Gej& r, const AccLanes& acc);
// acc = 32 acc + (e1 + e2) for finite affine points of magnitude 1, in the
// lanes: five doublings, e1 + e2 formed beside them, and one addition of
// that sum, whose products are formed in rounds of independent ones. The
// additions are incomplete: e1 must not be +-e2, and 32 acc not
// +-(e1 + e2), nor may either be infinity. Constant time. Only where
// EcmultLanesAvailable().
void AccLanesWindow(AccLanes& acc, const Ge& e1, const Ge& e2);
// The two tables of k*P from the sixteen points of a co-Z chain, point j
// over z_j = zr[1] ... zr[j]: each brought to z_15 by s_j = zr[j+1] ...
// zr[15], t0[j] = (s_j^2 x_j, s_j^3 y_j) and t1[j] = (beta t0[j].x,
// t0[j].y), the scalings sixteen at a time in the lanes, every coordinate
// of magnitude 1 (inputs up to magnitude 8); ztot = z_15 * dz. Constant
// time. Only where EcmultLanesAvailable().
void ScaleTableLanes(Ge* t0, Ge* t1, Fe& ztot, const Ge* pts, const Fe* zr, const Fe& dz, const Fe& beta);

}  // namespace zkp

#endif  // QRV_ZKP_LANES_H_
