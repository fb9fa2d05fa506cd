#include <zkp/group.h>

#include <memory>
#include <vector>

namespace zkp {
namespace {

Fe FeFromHex32(const uint8_t* b)
{
    Fe r;
    FeSetB32(r, b);
    return r;
}

Ge MakeG()
{
    static const uint8_t gx[32] = {0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62,
                                   0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce,
                                   0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
    static const uint8_t gy[32] = {0x48, 0x3a, 0xda, 0x77, 0x26, 0xa3, 0xc4, 0x65, 0x5d, 0xa4, 0xfb,
                                   0xfc, 0x0e, 0x11, 0x08, 0xa8, 0xfd, 0x17, 0xb4, 0x48, 0xa6, 0x85,
                                   0x54, 0x19, 0x9c, 0x47, 0xd0, 0x8f, 0xfb, 0x10, 0xd4, 0xb8};
    Ge g;
    GeSetXY(g, FeFromHex32(gx), FeFromHex32(gy));
    return g;
}

Ge MakeH()
{
    // x is SHA-256 of G's 65-byte uncompressed encoding; y is the even root.
    static const uint8_t hx[32] = {0x50, 0x92, 0x9b, 0x74, 0xc1, 0xa0, 0x49, 0x54, 0xb7, 0x8b, 0x4b,
                                   0x60, 0x35, 0xe9, 0x7a, 0x5e, 0x07, 0x8a, 0x5a, 0x0f, 0x28, 0xec,
                                   0x96, 0xd5, 0x47, 0xbf, 0xee, 0x9a, 0xce, 0x80, 0x3a, 0xc0};
    Ge h;
    GeSetXOVar(h, FeFromHex32(hx), false);
    return h;
}

Fe Seven()
{
    Fe s;
    FeSetInt(s, 7);
    return s;
}

}  // namespace

const Ge& GeConstG()
{
    static const Ge g = MakeG();
    return g;
}

const Ge& GeConstH()
{
    static const Ge h = MakeH();
    return h;
}

void GeSetXY(Ge& r, const Fe& x, const Fe& y)
{
    r.x = x;
    r.y = y;
    FeNormalize(r.x);
    FeNormalize(r.y);
    r.infinity = false;
}

bool GeSetXQuad(Ge& r, const Fe& x)
{
    Fe x3, rhs;
    FeSqr(x3, x);
    FeMul(x3, x3, x);
    rhs = x3;
    FeAdd(rhs, Seven());
    r.x = x;
    FeNormalize(r.x);
    r.infinity = false;
    const bool ok = FeSqrt(r.y, rhs);
    FeNormalize(r.y);
    return ok;
}

bool GeSetXQuadMany(Ge* r, const Fe* x, size_t n)
{
    std::vector<Fe> rhs(n);
    std::unique_ptr<bool[]> ok(new bool[n]);
    for (size_t i = 0; i < n; ++i) {
        Fe x3;
        FeSqr(x3, x[i]);
        FeMul(x3, x3, x[i]);
        rhs[i] = x3;
        FeAdd(rhs[i], Seven());
    }
    FeSqrtMany(rhs.data(), ok.get(), rhs.data(), n);
    bool all = true;
    for (size_t i = 0; i < n; ++i) {
        r[i].x = x[i];
        FeNormalize(r[i].x);
        r[i].y = rhs[i];
        r[i].infinity = false;
        all &= ok[i];
    }
    return all;
}

bool GeSetXOVar(Ge& r, const Fe& x, bool odd)
{
    if (!GeSetXQuad(r, x)) return false;
    if (FeIsOdd(r.y) != odd) {
        FeNegate(r.y, r.y, 1);
        FeNormalize(r.y);
    }
    return true;
}

bool GeHasQuadY(const Ge& a) { return FeIsQuad(a.y); }

void GeNeg(Ge& r, const Ge& a)
{
    r = a;
    FeNegate(r.y, a.y, 1);
    FeNormalize(r.y);
}

void GejSetInfinity(Gej& r)
{
    FeClear(r.x);
    FeClear(r.y);
    FeClear(r.z);
    r.infinity = true;
}

void GejSetGe(Gej& r, const Ge& a)
{
    r.x = a.x;
    r.y = a.y;
    FeSetInt(r.z, 1);
    r.infinity = a.infinity;
}

void GejNeg(Gej& r, const Gej& a)
{
    r = a;
    FeNegate(r.y, a.y, 1);
    FeNormalizeWeak(r.y);
}

void GeSetGej(Ge& r, const Gej& a)
{
    Fe zi, zi2, zi3;
    FeInv(zi, a.z);
    FeSqr(zi2, zi);
    FeMul(zi3, zi2, zi);
    FeMul(r.x, a.x, zi2);
    FeMul(r.y, a.y, zi3);
    FeNormalize(r.x);
    FeNormalize(r.y);
    r.infinity = a.infinity;
}

void GeSetGejVar(Ge& r, const Gej& a)
{
    if (a.infinity) {
        FeClear(r.x);
        FeClear(r.y);
        r.infinity = true;
        return;
    }
    Fe zi, zi2, zi3;
    FeInvVar(zi, a.z);
    FeSqr(zi2, zi);
    FeMul(zi3, zi2, zi);
    FeMul(r.x, a.x, zi2);
    FeMul(r.y, a.y, zi3);
    FeNormalize(r.x);
    FeNormalize(r.y);
    r.infinity = false;
}

void GeSetAllGejVar(Ge* r, const Gej* a, size_t n)
{
    // Montgomery's trick: invert the product of all z once.
    std::vector<Fe> prefix(n);
    Fe acc;
    FeSetInt(acc, 1);
    for (size_t i = 0; i < n; ++i) {
        prefix[i] = acc;
        if (!a[i].infinity) FeMul(acc, acc, a[i].z);
    }
    Fe inv;
    FeInvVar(inv, acc);
    for (size_t i = n; i-- > 0;) {
        if (a[i].infinity) {
            FeClear(r[i].x);
            FeClear(r[i].y);
            r[i].infinity = true;
            continue;
        }
        Fe zi, zi2, zi3;
        FeMul(zi, inv, prefix[i]);
        FeMul(inv, inv, a[i].z);
        FeSqr(zi2, zi);
        FeMul(zi3, zi2, zi);
        FeMul(r[i].x, a[i].x, zi2);
        FeMul(r[i].y, a[i].y, zi3);
        FeNormalize(r[i].x);
        FeNormalize(r[i].y);
        r[i].infinity = false;
    }
}

namespace {

// The doubling scaled by 1/2 (Z3 = Y*Z rather than 2*Y*Z):
// L = 3X^2 / 2, S = Y^2, T = -X*S, X3 = L^2 + 2T, Y3 = -(L*(X3 + T) + S^2).
// The coordinates of a are only multiplied, so any magnitude up to 64 is
// accepted; r is left unreduced with magnitudes 3, 4 and 1, which a further
// doubling accepts as they are. Forced inline: GejDouble, hot in
// verification, would otherwise pay a call and a round trip of r through
// memory.
__attribute__((always_inline)) inline void DoubleUnreduced(Gej& r, const Gej& a)
{
    Fe l, s, t, x3, y3, z3;
    FeMul(z3, a.y, a.z);
    FeSqr(s, a.y);
    FeSqr(l, a.x);
    FeMulInt(l, 3);  // 3
    FeHalf(l);       // 3
    FeNegate(t, s, 1);
    FeMul(t, t, a.x);
    FeSqr(x3, l);
    FeAdd(x3, t);
    FeAdd(x3, t);  // 3
    FeSqr(s, s);
    FeAdd(t, x3);  // 4
    FeMul(y3, t, l);
    FeAdd(y3, s);  // 2
    FeNegate(y3, y3, 2);  // 4
    r.x = x3;
    r.y = y3;
    r.z = z3;
    r.infinity = a.infinity;
}

}  // namespace

void GejDouble(Gej& r, const Gej& a)
{
    DoubleUnreduced(r, a);
    FeNormalizeWeak(r.x);
    FeNormalizeWeak(r.y);
}

void GejDoubleRepeat(Gej& r, const Gej& a, int n)
{
    r = a;
    for (int i = 0; i < n; ++i) DoubleUnreduced(r, r);
    FeNormalizeWeak(r.x);
    FeNormalizeWeak(r.y);
}

namespace {

// The general sum of two finite, distinct, non-inverse points from the
// shared quantities, left unreduced: u1 and s1 may have magnitudes up to MU
// and MS (the negations are sized for them), the other inputs magnitude 1;
// out.x and out.y come out at magnitudes 7 and 3 whatever MU and MS are,
// out.z at 1. Writes h and r so callers can detect the special cases.
template <uint32_t MU, uint32_t MS>
__attribute__((always_inline)) inline void AddCoreUnreduced(Gej& out, const Fe& u1, const Fe& s1, const Fe& u2,
                                                            const Fe& s2, const Fe& z1z2, Fe& h, Fe& rr)
{
    Fe t;
    FeNegate(t, u1, MU);
    h = u2;
    FeAdd(h, t);  // 2MU + 1
    FeNegate(t, s1, MS);
    rr = s2;
    FeAdd(rr, t);  // 2MS + 1
    Fe h2, h3, u1h2, x3, y3;
    FeSqr(h2, h);
    FeMul(h3, h2, h);
    FeMul(u1h2, u1, h2);
    FeSqr(x3, rr);
    FeNegate(t, h3, 1);
    FeAdd(x3, t);
    FeNegate(t, u1h2, 1);
    FeMulInt(t, 2);
    FeAdd(x3, t);  // 7
    FeNegate(t, x3, 7);
    FeAdd(t, u1h2);  // 15
    FeMul(y3, rr, t);
    FeMul(t, s1, h3);
    FeNegate(t, t, 1);
    FeAdd(y3, t);  // 3
    FeMul(out.z, z1z2, h);
    out.x = x3;
    out.y = y3;
    out.infinity = false;
}

// AddCoreUnreduced for inputs of magnitude 1, the result reduced to it.
void AddCore(Gej& out, const Fe& u1, const Fe& s1, const Fe& u2, const Fe& s2, const Fe& z1z2,
             Fe& h, Fe& rr)
{
    AddCoreUnreduced<1, 1>(out, u1, s1, u2, s2, z1z2, h, rr);
    FeNormalizeWeak(out.x);
    FeNormalizeWeak(out.y);
}

void Prepare(const Gej& a, const Gej& b, Fe& u1, Fe& s1, Fe& u2, Fe& s2, Fe& z1z2)
{
    Fe z12, z22;
    FeSqr(z12, a.z);
    FeSqr(z22, b.z);
    FeMul(u1, a.x, z22);
    FeMul(u2, b.x, z12);
    FeMul(s1, a.y, z22);
    FeMul(s1, s1, b.z);
    FeMul(s2, b.y, z12);
    FeMul(s2, s2, a.z);
    FeMul(z1z2, a.z, b.z);
}

void PrepareGe(const Gej& a, const Ge& b, Fe& u1, Fe& s1, Fe& u2, Fe& s2)
{
    Fe z12;
    FeSqr(z12, a.z);
    u1 = a.x;
    s1 = a.y;
    FeMul(u2, b.x, z12);
    FeMul(s2, b.y, z12);
    FeMul(s2, s2, a.z);
}

}  // namespace

void GejAddVar(Gej& r, const Gej& a, const Gej& b)
{
    if (a.infinity) {
        r = b;
        return;
    }
    if (b.infinity) {
        r = a;
        return;
    }
    Fe u1, s1, u2, s2, z1z2, h, rr;
    Prepare(a, b, u1, s1, u2, s2, z1z2);
    Gej out;
    AddCore(out, u1, s1, u2, s2, z1z2, h, rr);
    if (FeIsZero(h)) {
        if (FeIsZero(rr)) {
            GejDouble(r, a);
        } else {
            GejSetInfinity(r);
        }
        return;
    }
    r = out;
}

void GejAddGeVar(Gej& r, const Gej& a, const Ge& b)
{
    if (b.infinity) {
        r = a;
        return;
    }
    if (a.infinity) {
        GejSetGe(r, b);
        return;
    }
    Fe u1, s1, u2, s2, h, rr;
    PrepareGe(a, b, u1, s1, u2, s2);
    Gej out;
    AddCore(out, u1, s1, u2, s2, a.z, h, rr);
    if (FeIsZero(h)) {
        if (FeIsZero(rr)) {
            GejDouble(r, a);
        } else {
            GejSetInfinity(r);
        }
        return;
    }
    r = out;
}

void GejAddGeScaledVar(Gej& r, const Gej& a, const Ge& b, const Fe& c)
{
    if (b.infinity) {
        r = a;
        return;
    }
    Fe c2, c3;
    if (a.infinity) {
        FeSqr(c2, c);
        FeMul(c3, c2, c);
        FeMul(r.x, b.x, c2);
        FeMul(r.y, b.y, c3);
        FeSetInt(r.z, 1);
        r.infinity = false;
        return;
    }
    // u2 = c^2 b.x * Z1^2 = b.x (c Z1)^2, s2 = b.y (c Z1)^3.
    Fe cz, u2, s2, h, rr;
    FeMul(cz, a.z, c);
    FeSqr(c2, cz);
    FeMul(c3, c2, cz);
    FeMul(u2, b.x, c2);
    FeMul(s2, b.y, c3);
    Gej out;
    AddCore(out, a.x, a.y, u2, s2, a.z, h, rr);
    if (FeIsZero(h)) {
        if (FeIsZero(rr)) {
            GejDouble(r, a);
        } else {
            GejSetInfinity(r);
        }
        return;
    }
    r = out;
}

namespace {

template <bool B_MAY_BE_INFINITE>
void AddGeComplete(Gej& r, const Gej& a, const Ge& b)
{
    // The unified slope lambda = (x1^2 + x1*x2 + x2^2) / (y1 + y2) serves both
    // a != +-b and a = b (there it is the tangent 3x^2 / 2y). It breaks down
    // only when y1 = -y2: for a = -b the sum is infinity, which the formulas
    // give by themselves (Z3 = 0); for x1 != x2 the chord slope
    // (y1 - y2) / (x1 - x2) is moved in instead. Operands at infinity are
    // moved in at the end. No branch and no address depends on the points.
    //
    // In Jacobian terms (a = (X1, Y1, Z1), b affine): U1 = X1, U2 = x2*Z1^2,
    // S1 = Y1, S2 = y2*Z1^3, T = U1 + U2, M = S1 + S2, R = T^2 - U1*U2.
    // With Z3 = M*Z1: X3 = R^2 - T*M^2 and
    // 2*Y3 = R*(T*M^2 - 2*X3) - (S1 + S2)*M^3; the result is scaled by 2
    // ((4X, 8Y, 2Z) is the same point) so that no halving is needed.
    Fe zz, u2, s2, t, m, rr, tmp, m_alt, rr_alt, n, q, x3, y3, z3;
    FeSqr(zz, a.z);
    FeMul(u2, b.x, zz);
    FeMul(s2, b.y, zz);
    FeMul(s2, s2, a.z);
    t = a.x;
    FeAdd(t, u2);  // 2
    m = a.y;
    FeAdd(m, s2);  // 2
    FeSqr(rr, t);
    FeMul(tmp, a.x, u2);
    FeNegate(tmp, tmp, 1);
    FeAdd(rr, tmp);  // 3
    FeNegate(m_alt, u2, 1);
    FeAdd(m_alt, a.x);  // 3: U1 - U2
    rr_alt = a.y;
    FeAdd(rr_alt, a.y);  // 2: S1 - S2 when S2 = -S1
    // M = 0 means y1 = -y2: with R = 0 too the chord is needed (x1 != x2,
    // as x = 0 is not on the curve); otherwise a = -b and the sum is
    // infinity.
    const bool m_zero = FeIsZero(m);
    const bool chord = m_zero & FeIsZero(rr);
    FeCmov(rr, rr_alt, chord);  // 3
    FeCmov(m, m_alt, chord);    // 3

    FeSqr(n, m);    // M^2
    FeMul(q, t, n); // T*M^2
    FeSqr(n, n);    // M^4, which is (S1 + S2)*M^3 unless the chord was taken
    Fe zero;
    FeClear(zero);
    FeCmov(n, zero, chord);
    FeMul(z3, m, a.z);
    FeSqr(x3, rr);
    FeNegate(tmp, q, 1);
    FeAdd(x3, tmp);  // 3
    FeNegate(tmp, x3, 3);
    FeMulInt(tmp, 2);  // 12
    FeAdd(tmp, q);     // 13
    FeMul(y3, rr, tmp);
    FeNegate(n, n, 1);
    FeAdd(y3, n);  // 3
    FeMulInt(x3, 4);  // 12
    FeMulInt(y3, 4);  // 12
    FeMulInt(z3, 2);  // 2
    Gej sum;
    sum.x = x3;
    sum.y = y3;
    sum.z = z3;
    FeNormalizeWeak(sum.x);
    FeNormalizeWeak(sum.y);
    FeNormalizeWeak(sum.z);
    sum.infinity = m_zero & !chord;

    Gej bj;
    GejSetGe(bj, b);
    GejCmov(sum, bj, a.infinity);
    if constexpr (B_MAY_BE_INFINITE) GejCmov(sum, a, b.infinity);
    r = sum;
}

}  // namespace

void GejAddGeCt(Gej& r, const Gej& a, const Ge& b) { AddGeComplete<true>(r, a, b); }

void GejAddGeCtFinite(Gej& r, const Gej& a, const Ge& b) { AddGeComplete<false>(r, a, b); }

void GejAddGeGeneric(Gej& r, const Gej& a, const Ge& b, Fe* zr)
{
    Fe u1, s1, u2, s2, h, rr;
    PrepareGe(a, b, u1, s1, u2, s2);
    AddCore(r, u1, s1, u2, s2, a.z, h, rr);
    if (zr) *zr = h;
}

void GejAddGeChain(Gej& r, const Gej& a, const Ge& b)
{
    // The negations are sized for a.x and a.y at magnitudes 7 and 3, which
    // is what the result comes out at, so a chain never reduces.
    Fe u1, s1, u2, s2, h, rr;
    PrepareGe(a, b, u1, s1, u2, s2);
    AddCoreUnreduced<7, 3>(r, u1, s1, u2, s2, a.z, h, rr);
}

void GeToStorage(GeStorage& r, const Ge& a)
{
    const Fe& x = a.x;
    const Fe& y = a.y;
    r.x[0] = x.n[0] | x.n[1] << 52;
    r.x[1] = x.n[1] >> 12 | x.n[2] << 40;
    r.x[2] = x.n[2] >> 24 | x.n[3] << 28;
    r.x[3] = x.n[3] >> 36 | x.n[4] << 16;
    r.y[0] = y.n[0] | y.n[1] << 52;
    r.y[1] = y.n[1] >> 12 | y.n[2] << 40;
    r.y[2] = y.n[2] >> 24 | y.n[3] << 28;
    r.y[3] = y.n[3] >> 36 | y.n[4] << 16;
}

void GeCmov(Ge& r, const Ge& a, bool flag)
{
    FeCmov(r.x, a.x, flag);
    FeCmov(r.y, a.y, flag);
    const uint8_t mask = uint8_t(0 - uint8_t(flag));
    r.infinity = bool((uint8_t(r.infinity) & ~mask) | (uint8_t(a.infinity) & mask));
}

void GejCmov(Gej& r, const Gej& a, bool flag)
{
    FeCmov(r.x, a.x, flag);
    FeCmov(r.y, a.y, flag);
    FeCmov(r.z, a.z, flag);
    const uint8_t mask = uint8_t(0 - uint8_t(flag));
    r.infinity = bool((uint8_t(r.infinity) & ~mask) | (uint8_t(a.infinity) & mask));
}

bool GejIsInfinity(const Gej& a) { return a.infinity; }

bool PubkeyParse(Ge& r, const uint8_t* in)
{
    if (in[0] != 0x02 && in[0] != 0x03) return false;
    Fe x;
    if (!FeSetB32(x, in + 1)) return false;
    return GeSetXOVar(r, x, in[0] == 0x03);
}

namespace {

// Parses n 33-byte encodings whose first byte `prefix_ok` accepts and whose
// x must be below p and on the curve, every root taken together (see
// FeSqrtMany); r[i] gets the residue-y lift of encoding i and odd[i] its
// first byte's low bit. Returns the index of the first encoding that fails,
// or n.
template <class PrefixOk>
size_t LiftMany(Ge* r, const uint8_t* const* in33, size_t n, const PrefixOk& prefix_ok)
{
    std::vector<Fe> rhs(n);
    std::unique_ptr<bool[]> ok(new bool[n]), root_ok(new bool[n]);
    for (size_t i = 0; i < n; ++i) {
        Fe& x = r[i].x;
        ok[i] = prefix_ok(in33[i][0]) && FeSetB32(x, in33[i] + 1);
        if (!ok[i]) FeSetInt(x, 1);  // any value: its lift is not used
        Fe x3;
        FeSqr(x3, x);
        FeMul(x3, x3, x);
        rhs[i] = x3;
        FeAdd(rhs[i], Seven());
    }
    FeSqrtMany(rhs.data(), root_ok.get(), rhs.data(), n);
    for (size_t i = 0; i < n; ++i) {
        if (!ok[i] || !root_ok[i]) return i;
        FeNormalize(r[i].x);
        r[i].y = rhs[i];
        r[i].infinity = false;
    }
    return n;
}

}  // namespace

size_t PubkeyParseMany(Ge* r, const uint8_t* const* in33, size_t n)
{
    const size_t parsed = LiftMany(r, in33, n, [](uint8_t b) { return b == 0x02 || b == 0x03; });
    for (size_t i = 0; i < parsed; ++i) {
        if (FeIsOdd(r[i].y) != (in33[i][0] == 0x03)) {
            FeNegate(r[i].y, r[i].y, 1);
            FeNormalize(r[i].y);
        }
    }
    return parsed;
}

size_t CommitmentParseMany(Ge* r, const uint8_t* const* in33, size_t n)
{
    const size_t parsed = LiftMany(r, in33, n, [](uint8_t b) { return b == 0x08 || b == 0x09; });
    for (size_t i = 0; i < parsed; ++i)
        if (in33[i][0] == 0x09) GeNeg(r[i], r[i]);
    return parsed;
}

void PubkeySerialize(uint8_t* out, const Ge& a)
{
    out[0] = FeIsOdd(a.y) ? 0x03 : 0x02;
    FeGetB32(out + 1, a.x);
}

bool CommitmentParse(Ge& r, const uint8_t* in)
{
    if (in[0] != 0x08 && in[0] != 0x09) return false;
    Fe x;
    if (!FeSetB32(x, in + 1)) return false;
    if (!GeSetXQuad(r, x)) return false;
    if (in[0] == 0x09) GeNeg(r, r);
    return true;
}

void CommitmentSerialize(uint8_t* out, const Ge& a)
{
    out[0] = GeHasQuadY(a) ? 0x08 : 0x09;
    FeGetB32(out + 1, a.x);
}

}  // namespace zkp
