/*
 * Inverts, takes square roots and tests for squares modulo p. Inversion goes from limbs through
 * four 64-bit words to Signed62, runs the divsteps there and unpacks the result. Roots come from a
 * fixed power, squared again as a check; the residue tests reuse that check, the variable-time one
 * only when the Jacobi symbol is 0.
 */
#include <zkp/field.h>

#include <zkp/modinv.h>

namespace zkp {
namespace {

void SqrN(Fe& r, const Fe& a, int n)
{
    r = a;
    for (int i = 0; i < n; ++i) FeSqr(r, r);
}

// The prefix of the exponent (p + 1) / 4: returns a^(2^223 - 1) and the
// intermediate powers a^(2^k - 1) for k = 2 and 22.
void PowPrefix(const Fe& a, Fe& x2, Fe& x22, Fe& x223)
{
    // Squaring a^(2^m - 1) n times and multiplying by a^(2^n - 1) gives a^(2^(m+n) - 1): x3 = a^7
    // becomes a^56, times a^7 is x6 = a^63.
    Fe t, x3, x6, x9, x11, x44, x88, x176, x220;
    FeSqr(t, a); FeMul(x2, t, a);
    FeSqr(t, x2); FeMul(x3, t, a);
    SqrN(t, x3, 3); FeMul(x6, t, x3);
    SqrN(t, x6, 3); FeMul(x9, t, x3);
    SqrN(t, x9, 2); FeMul(x11, t, x2);
    SqrN(t, x11, 11); FeMul(x22, t, x11);
    SqrN(t, x22, 22); FeMul(x44, t, x22);
    SqrN(t, x44, 44); FeMul(x88, t, x44);
    SqrN(t, x88, 88); FeMul(x176, t, x88);
    SqrN(t, x176, 44); FeMul(x220, t, x44);
    SqrN(t, x220, 3); FeMul(x223, t, x3);
}

}  // namespace

namespace {

const ModInvModulus& FieldModulus()
{
    static const uint64_t p[4] = {0xFFFFFFFEFFFFFC2FULL, ~0ULL, ~0ULL, ~0ULL};
    static const ModInvModulus mod = MakeModulus(p);
    return mod;
}

Signed62 FeToSigned62(const Fe& a)
{
    Fe t = a;
    // Excess limb bits would overlap the next limb in the ORs below.
    FeNormalize(t);
    const uint64_t w[4] = {t.n[0] | t.n[1] << 52, t.n[1] >> 12 | t.n[2] << 40, t.n[2] >> 24 | t.n[3] << 28,
                           t.n[3] >> 36 | t.n[4] << 16};
    return ToSigned62(w);
}

void FeFromSigned62(Fe& r, const Signed62& a)
{
    uint64_t w[4];
    FromSigned62(w, a);
    r.n[0] = w[0] & fe_detail::M52;
    r.n[1] = (w[0] >> 52 | w[1] << 12) & fe_detail::M52;
    r.n[2] = (w[1] >> 40 | w[2] << 24) & fe_detail::M52;
    r.n[3] = (w[2] >> 28 | w[3] << 36) & fe_detail::M52;
    r.n[4] = w[3] >> 16;
}

}  // namespace

void FeInv(Fe& r, const Fe& a)
{
    Signed62 x = FeToSigned62(a);
    ModInv(x, FieldModulus());
    FeFromSigned62(r, x);
}

void FeInvVar(Fe& r, const Fe& a)
{
    Signed62 x = FeToSigned62(a);
    ModInvVar(x, FieldModulus());
    FeFromSigned62(r, x);
}

bool FeSqrt(Fe& r, const Fe& a)
{
    // (p + 1) / 4 = [223 ones] 0 [22 ones] 000011 00
    Fe x2, x22, t;
    PowPrefix(a, x2, x22, t);
    // 23 squarings make room for the 0 bit and the 22 ones.
    SqrN(t, t, 23); FeMul(t, t, x22);
    SqrN(t, t, 6); FeMul(t, t, x2);
    // r must not alias a, which is read again below.
    SqrN(r, t, 2);
    Fe check;
    // For a non-square, r^2 is -a, so the comparison fails.
    FeSqr(check, r);
    return FeEqual(check, a);
}

bool FeIsQuad(const Fe& a)
{
    Fe r;
    return FeSqrt(r, a);
}

bool FeIsQuadVar(const Fe& a)
{
    const int j = JacobiVar(FeToSigned62(a), FieldModulus());
    if (j != 0) return j > 0;
    // Zero, or the Jacobi steps did not settle: the root decides.
    return FeIsQuad(a);
}

}  // namespace zkp
