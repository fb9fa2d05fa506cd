// Points of the curve y^2 = x^3 + 7 over F_p: affine (`Ge`) and Jacobian
// (`Gej`, x = X/Z^2, y = Y/Z^3) forms, the group law and the three byte
// encodings the extension block uses (SEC compressed keys, 08/09
// commitments, and x plus a residuosity bit inside range proofs).
//
// Coordinates of every point returned here have magnitude 1, except those of
// GejAddGeChain, which says what it returns; affine points produced by
// GeSetGej* and the parsers are normalized. Functions ending in
// Var take time that depends on the values; the rest do not.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_GROUP_H_
#define QRV_ZKP_GROUP_H_

#include <zkp/field.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

struct Ge {
    Fe x, y;
    bool infinity;
};

struct Gej {
    Fe x, y, z;
    bool infinity;
};

// The standard generator G.
const Ge& GeConstG();
// The value generator H: x = SHA-256(04 || G.x || G.y), y even (y is not a
// quadratic residue). Nobody knows its discrete logarithm to base G.
const Ge& GeConstH();

void GeSetXY(Ge& r, const Fe& x, const Fe& y);
// Lifts x to the point whose y is a quadratic residue; false when x^3 + 7
// is not a square.
bool GeSetXQuad(Ge& r, const Fe& x);
// GeSetXQuad of n public x's at once, the roots taken together (see
// FeSqrtMany): true when every x lifts; r may not overlap x.
bool GeSetXQuadMany(Ge* r, const Fe* x, size_t n);
// Lifts x to the point whose y has the given parity.
bool GeSetXOVar(Ge& r, const Fe& x, bool odd);
// True when the (normalized) affine point's y is a quadratic residue.
bool GeHasQuadY(const Ge& a);
void GeNeg(Ge& r, const Ge& a);

void GejSetInfinity(Gej& r);
void GejSetGe(Gej& r, const Ge& a);
void GejNeg(Gej& r, const Gej& a);
// Constant-time conversion (one field inversion).
void GeSetGej(Ge& r, const Gej& a);
void GeSetGejVar(Ge& r, const Gej& a);
// Converts n points with a single inversion.
void GeSetAllGejVar(Ge* r, const Gej* a, size_t n);

void GejDouble(Gej& r, const Gej& a);
// r = 2^n * a for n >= 1: n doublings in a row, which reduce only the final
// coordinates (the intermediate ones stay within what a doubling accepts).
void GejDoubleRepeat(Gej& r, const Gej& a, int n);
// Variable-time additions, correct for every input (doubling, inverses,
// infinity).
void GejAddVar(Gej& r, const Gej& a, const Gej& b);
void GejAddGeVar(Gej& r, const Gej& a, const Ge& b);
// r = a + (c^2 b.x, c^3 b.y): b mapped onto the curve scaled by c (on
// which a lies), one multiplication cheaper than mapping b first.
void GejAddGeScaledVar(Gej& r, const Gej& a, const Ge& b, const Fe& c);
// Complete addition for constant-time code: correct for every input
// (doubling, inverses, either operand at infinity) by conditional moves, with
// no branch or memory access that depends on the points.
void GejAddGeCt(Gej& r, const Gej& a, const Ge& b);
// The same for a b known to be finite (an entry of a table of multiples),
// which saves the selection of a when b is at infinity; a may still be.
void GejAddGeCtFinite(Gej& r, const Gej& a, const Ge& b);
// Constant-time mixed addition for operands known to be distinct, non-
// inverse and finite (the caller guarantees it structurally). `zr`, when
// given, receives r.z / a.z.
void GejAddGeGeneric(Gej& r, const Gej& a, const Ge& b, Fe* zr = nullptr);
// The same addition for chains of additions and doublings that reduce once,
// at the end: a.x and a.y may have magnitudes up to 7 and 3, and r is left
// unreduced at those magnitudes (z at 1), which GejDoubleRepeat and this
// function accept as they are.
void GejAddGeChain(Gej& r, const Gej& a, const Ge& b);

// A finite affine point packed into eight 64-bit words (x and y, 256 bits
// each): the compact form of precomputed tables, which constant-time code
// scans in full on every lookup.
struct GeStorage {
    uint64_t x[4], y[4];
};

// Requires a finite, normalized point.
void GeToStorage(GeStorage& r, const Ge& a);

inline void GeFromStorage(Ge& r, const GeStorage& a)
{
    r.x.n[0] = a.x[0] & fe_detail::M52;
    r.x.n[1] = (a.x[0] >> 52 | a.x[1] << 12) & fe_detail::M52;
    r.x.n[2] = (a.x[1] >> 40 | a.x[2] << 24) & fe_detail::M52;
    r.x.n[3] = (a.x[2] >> 28 | a.x[3] << 36) & fe_detail::M52;
    r.x.n[4] = a.x[3] >> 16;
    r.y.n[0] = a.y[0] & fe_detail::M52;
    r.y.n[1] = (a.y[0] >> 52 | a.y[1] << 12) & fe_detail::M52;
    r.y.n[2] = (a.y[1] >> 40 | a.y[2] << 24) & fe_detail::M52;
    r.y.n[3] = (a.y[2] >> 28 | a.y[3] << 36) & fe_detail::M52;
    r.y.n[4] = a.y[3] >> 16;
    r.infinity = false;
}

// r = flag ? a : r, without a branch.
inline void GeStorageCmov(GeStorage& r, const GeStorage& a, bool flag)
{
    const uint64_t mask = 0 - uint64_t(flag);
    for (int i = 0; i < 4; ++i) {
        r.x[i] = (r.x[i] & ~mask) | (a.x[i] & mask);
        r.y[i] = (r.y[i] & ~mask) | (a.y[i] & mask);
    }
}

// Constant-time select: r = flag ? a : r.
void GeCmov(Ge& r, const Ge& a, bool flag);
void GejCmov(Gej& r, const Gej& a, bool flag);

bool GejIsInfinity(const Gej& a);

// 33-byte SEC compressed form (02/03 by the parity of y).
bool PubkeyParse(Ge& r, const uint8_t* in33);
// Requires a finite point.
void PubkeySerialize(uint8_t* out33, const Ge& a);
// PubkeyParse of n public encodings at once, the roots taken together (see
// FeSqrtMany): returns the index of the first that fails, or n when all
// parse (r[i] is then the point of in33[i]).
size_t PubkeyParseMany(Ge* r, const uint8_t* const* in33, size_t n);

// 33-byte commitment form (08 when y is a quadratic residue, else 09).
bool CommitmentParse(Ge& r, const uint8_t* in33);
void CommitmentSerialize(uint8_t* out33, const Ge& a);
// CommitmentParse of n public encodings at once, as PubkeyParseMany.
size_t CommitmentParseMany(Ge* r, const uint8_t* const* in33, size_t n);

}  // namespace zkp

#endif  // QRV_ZKP_GROUP_H_
