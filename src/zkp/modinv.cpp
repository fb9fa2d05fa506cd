#include <zkp/modinv.h>

#include <initializer_list>
#include <utility>

namespace zkp {
namespace {

using i128 = __int128;
constexpr int64_t M62 = int64_t((uint64_t(1) << 62) - 1);

// The transition matrix of 62 divsteps: 2^62 * (f', g') = (u f + v g, q f + r g).
struct Trans {
    int64_t u, v, q, r;
};

// 62 divsteps on the low bits of f and g, without branches, in the variant
// whose delta starts at 1/2 ("half-delta" divsteps), kept here doubled (as
// 2 * delta, an odd integer starting at 1):
//   delta > 0 and g odd: (delta, f, g) <- (1 - delta, g, (g - f) / 2)
//   otherwise:           (delta, f, g) <- (1 + delta, f, (g + (g & 1) f) / 2)
// Only the low bit of g is read at each step, and the low 62 bits of the
// inputs decide them all. From delta = 1/2, 590 steps bring any pair of
// 256-bit inputs to g = 0 (a published bound for this variant; the
// original's, from delta = 1, is 741).
int64_t Divsteps62(int64_t delta, uint64_t f, uint64_t g, Trans& t)
{
    int64_t u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < 62; ++i) {
        const int64_t odd = -int64_t(g & 1);
        const int64_t swap = int64_t(uint64_t(-delta) >> 63) * -1 & odd;  // delta > 0 and g odd
        // In a swap f is negated before it is added (g - f), then f takes g.
        const uint64_t sf = (f ^ uint64_t(swap)) - uint64_t(swap);
        const int64_t su = (u ^ swap) - swap, sv = (v ^ swap) - swap;
        const uint64_t nf = f ^ (uint64_t(swap) & (f ^ g));
        const int64_t nu = u ^ (swap & (u ^ q)), nv = v ^ (swap & (v ^ r));
        g = (g + (sf & uint64_t(odd))) >> 1;
        q = q + (su & odd);
        r = r + (sv & odd);
        f = nf;
        u = int64_t(uint64_t(nu) << 1);
        v = int64_t(uint64_t(nv) << 1);
        delta = 2 + ((delta ^ swap) - swap);
    }
    t = {u, v, q, r};
    return delta;
}

// 62 steps of the positive variant of divsteps on the low 64 bits of f and g,
// for the Jacobi symbol (g | f): f odd and positive, g not negative, and
//   delta > 0 and g odd: (delta, f, g) <- (1 - delta, g, (g + f) / 2)
//   otherwise:           (delta, f, g) <- (1 + delta, f, (g + (g & 1) f) / 2)
// Both stay non-negative, so quadratic reciprocity and the rule for (2 | f)
// apply at every step; `jac` collects the sign flips in its low bit. The
// values are public: this branches freely.
int64_t PosDivsteps62Var(int64_t delta, uint64_t f, uint64_t g, Trans& t, unsigned& jac)
{
    int64_t u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < 62; ++i) {
        if (g & 1) {
            if (delta > 0) {
                // (g | f) = (f | g), negated when both are 3 mod 4.
                jac ^= unsigned(f & g & 2) >> 1;
                std::swap(f, g);
                std::swap(u, q);
                std::swap(v, r);
                delta = -delta;
            }
            // (g | f) = (g + f | f)
            g += f;
            q += u;
            r += v;
        }
        // (g | f) = (2 | f) (g / 2 | f), and (2 | f) = -1 when f is 3 or 5 mod 8.
        jac ^= unsigned((f >> 1) ^ (f >> 2)) & 1;
        g >>= 1;
        u *= 2;
        v *= 2;
        ++delta;
    }
    t = {u, v, q, r};
    return delta;
}

// Brings limbs 0..3 into [0, 2^62), carrying into the signed top limb.
void Carry(Signed62& a)
{
    for (int i = 0; i < 4; ++i) {
        a.v[i + 1] += a.v[i] >> 62;
        a.v[i] &= M62;
    }
}

// (f, g) <- (u f + v g, q f + r g) / 2^62, an exact division.
void UpdateFG(Signed62& f, Signed62& g, const Trans& t)
{
    i128 cf = i128(t.u) * f.v[0] + i128(t.v) * g.v[0];
    i128 cg = i128(t.q) * f.v[0] + i128(t.r) * g.v[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < 5; ++i) {
        cf += i128(t.u) * f.v[i] + i128(t.v) * g.v[i];
        cg += i128(t.q) * f.v[i] + i128(t.r) * g.v[i];
        f.v[i - 1] = int64_t(cf) & M62;
        g.v[i - 1] = int64_t(cg) & M62;
        cf >>= 62;
        cg >>= 62;
    }
    f.v[4] = int64_t(cf);
    g.v[4] = int64_t(cg);
}

// mask ? a - M : a, for a mask of 0 or -1.
void CondSubM(Signed62& a, const Signed62& m, int64_t mask)
{
    for (int i = 0; i < 5; ++i) a.v[i] -= m.v[i] & mask;
    Carry(a);
}

// d <- (u d + v e + md M) / 2^62 with md chosen to make the division exact,
// likewise e; inputs in (-M, M) give results in (-M, 2M), brought back into
// (-M, M).
void UpdateDE(Signed62& d, Signed62& e, const Trans& t, const ModInvModulus& mod)
{
    const Signed62& m = mod.m;
    i128 cd = i128(t.u) * d.v[0] + i128(t.v) * e.v[0];
    i128 ce = i128(t.q) * d.v[0] + i128(t.r) * e.v[0];
    const int64_t md = int64_t((0 - uint64_t(cd) * mod.m_inv62) & uint64_t(M62));
    const int64_t me = int64_t((0 - uint64_t(ce) * mod.m_inv62) & uint64_t(M62));
    cd += i128(md) * m.v[0];
    ce += i128(me) * m.v[0];
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < 5; ++i) {
        cd += i128(t.u) * d.v[i] + i128(t.v) * e.v[i] + i128(md) * m.v[i];
        ce += i128(t.q) * d.v[i] + i128(t.r) * e.v[i] + i128(me) * m.v[i];
        d.v[i - 1] = int64_t(cd) & M62;
        e.v[i - 1] = int64_t(ce) & M62;
        cd >>= 62;
        ce >>= 62;
    }
    d.v[4] = int64_t(cd);
    e.v[4] = int64_t(ce);
    // Subtract M where the value is at least M: a - M is then not negative.
    for (Signed62* a : {&d, &e}) {
        Signed62 t2 = *a;
        CondSubM(t2, m, -1);
        const int64_t keep_sub = ~(t2.v[4] >> 63);
        for (int i = 0; i < 5; ++i) a->v[i] ^= keep_sub & (a->v[i] ^ t2.v[i]);
    }
}

// The result d * f for f = +-1, brought into [0, M).
void Finish(Signed62& x, Signed62 d, const Signed62& f, const ModInvModulus& mod)
{
    const int64_t fneg = f.v[4] >> 63;
    for (int i = 0; i < 5; ++i) d.v[i] = (d.v[i] ^ fneg) - fneg;
    Carry(d);
    const int64_t dneg = d.v[4] >> 63;
    for (int i = 0; i < 5; ++i) d.v[i] += mod.m.v[i] & dneg;
    Carry(d);
    x = d;
}

}  // namespace

Signed62 ToSigned62(const uint64_t w[4])
{
    Signed62 a;
    a.v[0] = int64_t(w[0]) & M62;
    a.v[1] = int64_t(w[0] >> 62 | w[1] << 2) & M62;
    a.v[2] = int64_t(w[1] >> 60 | w[2] << 4) & M62;
    a.v[3] = int64_t(w[2] >> 58 | w[3] << 6) & M62;
    a.v[4] = int64_t(w[3] >> 56);
    return a;
}

void FromSigned62(uint64_t w[4], const Signed62& a)
{
    const uint64_t* v = reinterpret_cast<const uint64_t*>(a.v);
    w[0] = v[0] | v[1] << 62;
    w[1] = v[1] >> 2 | v[2] << 60;
    w[2] = v[2] >> 4 | v[3] << 58;
    w[3] = v[3] >> 6 | v[4] << 56;
}

ModInvModulus MakeModulus(const uint64_t m[4])
{
    ModInvModulus mod;
    mod.m = ToSigned62(m);
    // Newton's iteration doubles the correct low bits: 3 -> 6 -> ... -> 96.
    uint64_t inv = m[0];  // correct to 3 bits for odd m
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    mod.m_inv62 = inv & uint64_t(M62);
    return mod;
}

void ModInv(Signed62& x, const ModInvModulus& mod)
{
    Signed62 d{{0, 0, 0, 0, 0}}, e{{1, 0, 0, 0, 0}}, f = mod.m, g = x;
    int64_t delta = 1;  // twice 1/2
    // 10 batches of 62 steps, beyond the 590 that any input needs.
    for (int i = 0; i < 10; ++i) {
        Trans t;
        delta = Divsteps62(delta, uint64_t(f.v[0]), uint64_t(g.v[0]), t);
        UpdateDE(d, e, t, mod);
        UpdateFG(f, g, t);
    }
    Finish(x, d, f, mod);
}

void ModInvVar(Signed62& x, const ModInvModulus& mod)
{
    Signed62 d{{0, 0, 0, 0, 0}}, e{{1, 0, 0, 0, 0}}, f = mod.m, g = x;
    int64_t delta = 1;
    while ((g.v[0] | g.v[1] | g.v[2] | g.v[3] | g.v[4]) != 0) {
        Trans t;
        delta = Divsteps62(delta, uint64_t(f.v[0]), uint64_t(g.v[0]), t);
        UpdateDE(d, e, t, mod);
        UpdateFG(f, g, t);
    }
    Finish(x, d, f, mod);
}

int JacobiVar(const Signed62& x, const ModInvModulus& mod)
{
    Signed62 f = mod.m, g = x;
    if ((g.v[0] | g.v[1] | g.v[2] | g.v[3] | g.v[4]) == 0) return 0;
    int64_t delta = 1;
    unsigned jac = 0;
    // The steps end at f = g = gcd(x, M); each batch of 62 costs about as
    // much as 62 steps of an inversion. The positive variant has no proven
    // bound as tight as that of divsteps, hence the cap.
    for (int i = 0; i < 40; ++i) {
        Trans t;
        // The signs read bits 1 and 2 as late as step 61: 64 low bits are needed.
        const uint64_t f64 = uint64_t(f.v[0]) | uint64_t(f.v[1]) << 62;
        const uint64_t g64 = uint64_t(g.v[0]) | uint64_t(g.v[1]) << 62;
        delta = PosDivsteps62Var(delta, f64, g64, t, jac);
        UpdateFG(f, g, t);
        if (f.v[0] == g.v[0] && (f.v[1] | f.v[2] | f.v[3] | f.v[4]) == 0 &&
            (g.v[1] | g.v[2] | g.v[3] | g.v[4]) == 0) {
            if (f.v[0] != 1) return 0;  // not coprime
            return (jac & 1) ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace zkp
