// Scalar multiplication: constant-time k*G, k*P and multi-scalar products
// for secrets, and variable-time multi-exponentiations (Strauss with width-w
// NAF for few points, buckets for many, and several sums formed together)
// for public scalars only.
//
// Thread safety: the precomputed tables are built once, on first use, under
// the language's static-initialization guard and are read-only afterwards;
// all functions may be called from any thread.
#ifndef QRV_ZKP_ECMULT_H_
#define QRV_ZKP_ECMULT_H_

#include <zkp/group.h>
#include <zkp/scalar.h>

#include <cstddef>
#include <vector>

namespace zkp {

// r = k*G, constant time: 52 signed odd 5-bit digits, one addition each and
// no doubling, over a precomputed table of 52 x 16 multiples of G (53 KiB,
// built once per process) read by full scans.
void EcmultGen(Gej& r, const Scalar& k);

// r = k*P, constant time in k (the scalar split in two halves by the curve's
// endomorphism, signed odd 5-bit windows, table lookups by full scans). P
// must be a finite point.
void EcmultConst(Gej& r, const Ge& p, const Scalar& k);

// Odd multiples P, 3P, ..., (2^(w-1) - 1)P of one point, affine: a view
// into storage held by an OddTables.
struct OddTable {
    int w = 0;
    const Ge* pts = nullptr;
    // When not null, the same multiples of lambda*P = (beta*x, y), which the
    // variable-time multi-exponentiations would otherwise form entry by
    // entry.
    const Ge* lambda_pts = nullptr;
};

// The odd-multiple tables of several points in one block of storage.
class OddTables
{
public:
    OddTables() = default;
    OddTables(OddTables&&) = default;
    OddTables& operator=(OddTables&&) = default;
    OddTables(const OddTables&) = delete;
    OddTables& operator=(const OddTables&) = delete;

    size_t size() const { return m_tables.size(); }
    const OddTable& operator[](size_t i) const { return m_tables[i]; }
    std::vector<OddTable>::const_iterator begin() const { return m_tables.begin(); }
    std::vector<OddTable>::const_iterator end() const { return m_tables.end(); }

private:
    friend OddTables BuildOddTablesVar(const Gej* points, size_t n, int w, bool with_lambda);
    std::vector<Ge> m_storage, m_lambda_storage;
    std::vector<OddTable> m_tables;
};

// Builds the tables of n finite points with one field inversion, and with
// `with_lambda` their lambda tables too (twice the memory).
OddTables BuildOddTablesVar(const Gej* points, size_t n, int w, bool with_lambda = false);
OddTables BuildOddTableVar(const Ge& point, int w, bool with_lambda = false);

// Width of the precomputed variable-time tables of G and H: 4096 odd
// multiples each and as many of lambda times them (about 720 KiB each, a few
// milliseconds to build once per process on first use), for about 17
// additions per 256-bit scalar instead of 20 at width 12 and 28 at width 8:
// a Schnorr verification is 2% faster than at width 12. Wider tables save
// little more and cost cache space.
constexpr int FIXED_TABLE_WIDTH = 14;

// Precomputed tables of the standard generator and of H, width
// FIXED_TABLE_WIDTH.
const OddTable& GTable();
const OddTable& HTable();

// Width of the tables the constant-time multiplications read: the odd
// multiples 1P..31P for signed 5-bit digits.
constexpr int CONST_TABLE_WIDTH = 6;

// r = sum scalars[i]*P_i with one shared chain of doublings. tables[i] holds
// the odd multiples of P_i with width CONST_TABLE_WIDTH. Correct for any
// finite points and constant time in the scalars (complete formulas, table
// lookups by full scans); each window's entries are summed with affine
// additions that share one inversion per level of a fixed pairing tree.
void EcmultConstMulti(Gej& r, const OddTable* const* tables, const Scalar* scalars, size_t n);

// Width-6 tables of G and H for EcmultConstMulti.
const OddTable& GConstTable();
const OddTable& HConstTable();

// r = np*P + ng*G in variable time, for verification: the endomorphism
// halves the doublings, and nothing is allocated. P must be finite.
void EcmultDoubleVar(Gej& r, const Ge& p, const Scalar& np, const Scalar& ng);

// A variable-time multi-exponentiation: r = sum scalars[i] * tables[i], by
// Strauss with width-w NAF digits and one shared chain of doublings.
void EcmultMultiVar(Gej& r, const OddTable* const* tables, const Scalar* scalars, size_t n);

// Several variable-time multi-exponentiations at once: r[j] = sum of
// scalars[i] * tables[i] over the terms of output j, which are
// [ends[j - 1], ends[j]) (from 0 for j = 0). The digits' table entries are
// summed by affine additions that share their inversions across all
// outputs, and the scalars are split by the endomorphism. Meant for many
// terms per output (the prover's rounds have two outputs of 65 terms, where
// it takes about 0.6 of the time of one EcmultMultiVar per output; one or
// two range proofs' checks, one output of 145 or 160 terms, take about 0.7
// of the bucket method's time): the sums pay off when every bit position
// gathers several digits.
void EcmultMultiSharedVar(Gej* r, size_t m, const size_t* ends, const OddTable* const* tables,
                          const Scalar* scalars);

// A variable-time multi-exponentiation over bare affine points, r = sum
// scalars[i] * points[i], by the bucket method: no per-point tables, and the
// bucket sums are formed with affine additions that share one field
// inversion per round. Cheaper than EcmultMultiVar from about a hundred and
// fifty points on, even against precomputed tables; EcmultMultiSharedVar
// over wide precomputed tables stays cheaper up to a few hundred (two range
// proofs' checks). Coordinates must have magnitude 1 (as those of every point
// group.h returns); points at infinity are allowed and contribute nothing.
void EcmultPointsVar(Gej& r, const Ge* points, const Scalar* scalars, size_t n);

}  // namespace zkp

#endif  // QRV_ZKP_ECMULT_H_
