#include <zkp/field.h>

namespace zkp {
namespace {

void SqrN(Fe& r, const Fe& a, int n)
{
    r = a;
    for (int i = 0; i < n; ++i) FeSqr(r, r);
}

// Shared prefix of the exponents p - 2 and (p + 1) / 4: returns a^(2^223 - 1)
// and the intermediate powers a^(2^k - 1) for k = 2 and 22.
void PowPrefix(const Fe& a, Fe& x2, Fe& x22, Fe& x223)
{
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

void FeInv(Fe& r, const Fe& a)
{
    // p - 2 = [223 ones] 0 [22 ones] 0000101101
    Fe x2, x22, t;
    PowPrefix(a, x2, x22, t);
    SqrN(t, t, 23); FeMul(t, t, x22);
    SqrN(t, t, 5); FeMul(t, t, a);
    SqrN(t, t, 3); FeMul(t, t, x2);
    SqrN(t, t, 2); FeMul(r, t, a);
}

bool FeSqrt(Fe& r, const Fe& a)
{
    // (p + 1) / 4 = [223 ones] 0 [22 ones] 000011 00
    Fe x2, x22, t;
    PowPrefix(a, x2, x22, t);
    SqrN(t, t, 23); FeMul(t, t, x22);
    SqrN(t, t, 6); FeMul(t, t, x2);
    SqrN(r, t, 2);
    Fe check;
    FeSqr(check, r);
    return FeEqual(check, a);
}

bool FeIsQuad(const Fe& a)
{
    Fe r;
    return FeSqrt(r, a);
}

}  // namespace zkp
