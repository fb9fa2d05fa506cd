#include <zkp/ecmult.h>

#include <zkp/lanes.h>

#include <support/cleanse.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zkp {
namespace {

// Table for k*G. An odd k < 2^256 is written in 52 signed odd digits of 5
// bits, k = sum d_i * 32^i with d_i odd in [-31, 31] (the top one 1 or 3);
// entry [i][j] is (2j + 1) * 32^i * G, so every digit is one lookup and one
// addition, with no doubling.
constexpr int GEN_WINDOWS = 52;
constexpr int GEN_ENTRIES = 16;

struct GenTable {
    GeStorage entry[GEN_WINDOWS][GEN_ENTRIES];
};

std::unique_ptr<GenTable> MakeGenTable()
{
    auto t = std::make_unique<GenTable>();
    std::vector<Gej> jac(GEN_WINDOWS * GEN_ENTRIES);
    Gej base;
    GejSetGe(base, GeConstG());
    for (int i = 0; i < GEN_WINDOWS; ++i) {
        Gej twice, e = base;
        GejDouble(twice, base);
        for (int j = 0; j < GEN_ENTRIES; ++j) {
            jac[i * GEN_ENTRIES + j] = e;
            GejAddVar(e, e, twice);
        }
        for (int d = 0; d < 5; ++d) GejDouble(base, base);
    }
    std::vector<Ge> aff(jac.size());
    GeSetAllGejVar(aff.data(), jac.data(), jac.size());
    for (int i = 0; i < GEN_WINDOWS; ++i)
        for (int j = 0; j < GEN_ENTRIES; ++j) GeToStorage(t->entry[i][j], aff[i * GEN_ENTRIES + j]);
    return t;
}

const GenTable& GetGenTable()
{
    static const std::unique_ptr<GenTable> table = MakeGenTable();
    return *table;
}

// Signed odd 5-bit digits of an odd k: k_i = 32*k_{i+1} + d_i with
// d_i = (k_i mod 64) - 32 and k_{i+1} = (k_i >> 5) | 1; after count - 1
// steps the rest is the top digit.
void RecodeOdd(int8_t* digits, Scalar k, int count)
{
    for (int i = 0; i + 1 < count; ++i) {
        digits[i] = int8_t(int(k.d[0] & 63) - 32);
        for (int w = 0; w < 3; ++w) k.d[w] = (k.d[w] >> 5) | (k.d[w + 1] << 59);
        k.d[3] >>= 5;
        k.d[0] |= 1;
    }
    digits[count - 1] = int8_t(k.d[0]);
    ScalarWipe(k);
}

// Windows of k*P: 26 of five bits cover the 130 bits of each half.
constexpr int CONST_WINDOWS = 26;

// The digits of t < 2^(5 * count) with every bit read as a signed one:
// window i, w = bits [5i, 5i + 5), is the odd digit 2w - 31, and
// t = (sum d_i * 32^i + 2^(5 * count) - 1) / 2.
void RecodeAllBits(int8_t* digits, Scalar t, int count)
{
    for (int i = 0; i < count; ++i) {
        digits[i] = int8_t(2 * int(t.d[0] & 31) - 31);
        for (int w = 0; w < 3; ++w) t.d[w] = (t.d[w] >> 5) | (t.d[w + 1] << 59);
        t.d[3] >>= 5;
    }
    ScalarWipe(t);
}

// out = the entry for the odd digit d, |d| < 2 * count, negated when d < 0
// differs from `negate`; the first `count` entries are all read.
void LookupStorage(Ge& out, const GeStorage* table, unsigned count, int d, bool negate)
{
    const int mask = d >> 31;
    const unsigned sign = unsigned(mask & 1) ^ unsigned(negate);
    const unsigned idx = (unsigned((d ^ mask) - mask) - 1) >> 1;
    // Every entry is masked and or-ed in, the chosen one with all ones, in
    // 128-bit vector words: no data-dependent branch or address, and a
    // quarter of the operations of a word-by-word select.
    typedef uint64_t V2 __attribute__((vector_size(16), aligned(8), may_alias));
    V2 acc[4] = {};
    for (unsigned j = 0; j < count; ++j) {
        const uint64_t m = 0 - uint64_t(j == idx);
        const V2 mask = {m, m};
        const V2* e = reinterpret_cast<const V2*>(&table[j]);
        for (int w = 0; w < 4; ++w) acc[w] |= e[w] & mask;
    }
    GeStorage s;
    static_assert(sizeof(s) == sizeof(acc));
    std::memcpy(&s, acc, sizeof(s));
    GeFromStorage(out, s);
    Fe negy;
    FeNegate(negy, out.y, 1);
    FeNormalizeWeak(negy);
    FeCmov(out.y, negy, sign);
    memory_cleanse(&s, sizeof(s));
}

// Bits [pos, pos + 64) of a scalar; bits at and above 256 read as zero.
uint64_t Bits64(const Scalar& k, unsigned pos)
{
    const unsigned word = pos >> 6, off = pos & 63;
    if (word >= 4) return 0;
    uint64_t v = k.d[word] >> off;
    if (off != 0 && word + 1 < 4) v |= k.d[word + 1] << (64 - off);
    return v;
}

// Reads bits [pos, pos + count) of a scalar (count <= 32); bits at and above
// 256 read as zero.
unsigned GetBits(const Scalar& k, unsigned pos, unsigned count)
{
    return unsigned(Bits64(k, pos) & ((uint64_t(1) << count) - 1));
}

// Calls emit(bit, digit) for every non-zero digit of the width-w NAF of k
// (at most 257 digits, each odd with absolute value below 2^(w-1)), lowest
// first. A run of bits equal to the carry yields no digit and is skipped
// at once rather than bit by bit.
template <class Emit>
void ForEachWnafDigit(const Scalar& k, int w, Emit&& emit)
{
    int carry = 0;
    unsigned bit = 0;
    while (bit < 257) {
        const uint64_t differs = Bits64(k, bit) ^ (0 - uint64_t(carry));
        if (differs == 0) {
            bit += 64;
            continue;
        }
        bit += unsigned(__builtin_ctzll(differs));
        if (bit >= 257) break;
        int word = int(GetBits(k, bit, unsigned(w))) + carry;
        carry = (word >> (w - 1)) & 1;
        word -= carry << w;
        emit(bit, word);
        bit += unsigned(w);
    }
}

// Width-w NAF of a scalar into out[0..258), zeros included. Returns the
// number of digits written.
int Wnaf(int16_t* out, const Scalar& k, int w)
{
    std::fill(out, out + 258, 0);
    int last = -1;
    ForEachWnafDigit(k, w, [&](unsigned bit, int digit) {
        out[bit] = int16_t(digit);
        last = int(bit);
    });
    return last + 1;
}

}  // namespace

void EcmultGen(Gej& r, const Scalar& k)
{
    // The digits need an odd scalar: an even k is replaced by n - k (odd, as
    // n is) and the sum negated at the end; k = 0 is replaced by 1 and the
    // sum by infinity.
    const GenTable& t = GetGenTable();
    const bool zero = ScalarIsZero(k);
    const bool even = ScalarIsEven(k);
    Scalar kk = k, neg, one;
    ScalarNegate(neg, k);
    ScalarCmov(kk, neg, even);
    ScalarSetU64(one, 1);
    ScalarCmov(kk, one, zero);
    int8_t digits[GEN_WINDOWS];
    RecodeOdd(digits, kk, GEN_WINDOWS);

    // With S_i = sum_{j <= i} d_j * 32^j: S_i is odd and |S_i| < 32^(i+1),
    // so S_i*G is finite and differs from +-d_(i+1) * 32^(i+1) * G while
    // 32^(i+2) <= 2^255 < n. Every addition but the last therefore meets
    // distinct, non-inverse, finite points, and the cheaper incomplete
    // formula is exact (its sums feed each other unreduced); the last one is
    // complete, on the reduced sum. The top digit is 1 or 3, so only two
    // entries of the last window are read.
    Ge e;
    Gej acc;
    LookupStorage(e, t.entry[0], GEN_ENTRIES, digits[0], false);
    GejSetGe(acc, e);
    for (int i = 1; i + 1 < GEN_WINDOWS; ++i) {
        LookupStorage(e, t.entry[i], GEN_ENTRIES, digits[i], false);
        GejAddGeChain(acc, acc, e);
    }
    FeNormalizeWeak(acc.x);
    FeNormalizeWeak(acc.y);
    LookupStorage(e, t.entry[GEN_WINDOWS - 1], 2, digits[GEN_WINDOWS - 1], false);
    GejAddGeCtFinite(acc, acc, e);

    Fe negy;
    FeNegate(negy, acc.y, 1);
    FeNormalizeWeak(negy);
    FeCmov(acc.y, negy, even & !zero);
    Gej inf;
    GejSetInfinity(inf);
    GejCmov(acc, inf, zero);
    r = acc;
    ScalarWipe(kk);
    ScalarWipe(neg);
    memory_cleanse(digits, sizeof(digits));
    memory_cleanse(&e, sizeof(e));
    memory_cleanse(&acc, sizeof(acc));
    memory_cleanse(&negy, sizeof(negy));
}

namespace {

// beta, a cube root of unity mod p: lambda*(x, y) = (beta*x, y).
const Fe& Beta()
{
    static const Fe beta = [] {
        static const uint8_t b[32] = {0x7a, 0xe9, 0x6a, 0x2b, 0x65, 0x7c, 0x07, 0x10, 0x6e, 0x64, 0x47,
                                      0x9e, 0xac, 0x34, 0x34, 0xe9, 0x9c, 0xf0, 0x49, 0x75, 0x12, 0xf5,
                                      0x89, 0x95, 0xc1, 0x39, 0x6c, 0x28, 0x71, 0x95, 0x01, 0xee};
        Fe f;
        FeSetB32(f, b);
        return f;
    }();
    return beta;
}

// Co-Z addition with update: p and q are the X and Y of two Jacobian points
// with one common (implicit) Z, distinct and not inverse. sum receives p + q
// and p is rewritten as the same point, both over the new common Z, which
// is Z * zr: 4M + 2S, against 8M + 3S for a mixed addition.
//   C = (X1 - X2)^2, W1 = X1*C, W2 = X2*C, A1 = Y1*(W1 - W2),
//   X3 = (Y1 - Y2)^2 - W1 - W2, Y3 = (Y1 - Y2)*(W1 - X3) - A1, zr = X1 - X2;
// p becomes (W1, A1).
void CoZAddUpdate(Ge& sum, Ge& p, const Ge& q, Fe& zr)
{
    Fe t, c, w1, w2, dy, a1, x3, y3;
    FeNegate(t, q.x, 1);
    zr = p.x;
    FeAdd(zr, t);  // 3
    FeNormalizeWeak(zr);
    FeSqr(c, zr);
    FeMul(w1, p.x, c);
    FeMul(w2, q.x, c);
    FeNegate(t, q.y, 1);
    dy = p.y;
    FeAdd(dy, t);  // 3
    FeNegate(t, w2, 1);
    a1 = w1;
    FeAdd(a1, t);  // 3
    FeMul(a1, a1, p.y);
    FeSqr(x3, dy);
    FeNegate(t, w1, 1);
    FeAdd(x3, t);
    FeNegate(t, w2, 1);
    FeAdd(x3, t);  // 5
    FeNormalizeWeak(x3);
    FeNegate(t, x3, 1);
    FeAdd(t, w1);  // 3
    FeMul(y3, dy, t);
    FeNegate(t, a1, 1);
    FeAdd(y3, t);  // 3
    FeNormalizeWeak(y3);
    sum.x = x3;
    sum.y = y3;
    sum.infinity = false;
    p.x = w1;
    p.y = a1;
}

// The coordinates of entry idx of a table of 16 finite points, every
// entry's 80 bytes masked and or-ed in: 256-bit vector words where the
// processor has AVX2 (valgrind, which runs the constant-time check, has
// them too), else 128-bit ones.
__attribute__((target("avx2"))) void SelectEntryAvx2(uint8_t* out80, const Ge* table, unsigned idx)
{
    typedef uint64_t V4 __attribute__((vector_size(32), aligned(8), may_alias));
    typedef uint64_t V2 __attribute__((vector_size(16), aligned(8), may_alias));
    V4 a0 = {}, a1 = {};
    V2 a2 = {};
    for (unsigned j = 0; j < 16; ++j) {
        const uint64_t m = 0 - uint64_t(j == idx);
        const V4 m4 = {m, m, m, m};
        const V2 m2 = {m, m};
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&table[j]);
        a0 |= *reinterpret_cast<const V4*>(e) & m4;
        a1 |= *reinterpret_cast<const V4*>(e + 32) & m4;
        a2 |= *reinterpret_cast<const V2*>(e + 64) & m2;
    }
    std::memcpy(out80, &a0, 32);
    std::memcpy(out80 + 32, &a1, 32);
    std::memcpy(out80 + 64, &a2, 16);
}

void SelectEntry(uint8_t* out80, const Ge* table, unsigned idx)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        SelectEntryAvx2(out80, table, idx);
        return;
    }
    typedef uint64_t V2 __attribute__((vector_size(16), aligned(8), may_alias));
    V2 acc[5] = {};
    for (unsigned j = 0; j < 16; ++j) {
        const uint64_t m = 0 - uint64_t(j == idx);
        const V2 mask = {m, m};
        const V2* e = reinterpret_cast<const V2*>(&table[j]);
        for (int w = 0; w < 5; ++w) acc[w] |= e[w] & mask;
    }
    std::memcpy(out80, acc, 80);
}

// The same over a table of 16 finite points kept unpacked, whose
// coordinates need magnitude 1 only (not full reduction); out has it too.
void LookupAffine(Ge& out, const Ge* table, int d, bool negate)
{
    const unsigned sign = (unsigned(d) >> 31) ^ unsigned(negate);
    const int mask = d >> 31;
    const unsigned idx = (unsigned((d ^ mask) - mask) - 1) >> 1;
    // As in LookupStorage, over the coordinates' ten limbs (the entries are
    // finite).
    static_assert(offsetof(Ge, x) == 0 && offsetof(Ge, y) == sizeof(Fe) && sizeof(Fe) == 40);
    uint8_t acc[80];
    SelectEntry(acc, table, idx);
    std::memcpy(out.x.n, acc, sizeof(Fe));
    std::memcpy(out.y.n, reinterpret_cast<const uint8_t*>(acc) + sizeof(Fe), sizeof(Fe));
    out.infinity = false;
    Fe negy;
    FeNegate(negy, out.y, 1);
    FeNormalizeWeak(negy);
    FeCmov(out.y, negy, sign);
}

}  // namespace

void EcmultConst(Gej& r, const Ge& p, const Scalar& k)
{
    // Every bit of a t below 2^130 is read as a signed one, b -> 2b - 1, so
    // that sum (2b_j - 1) 2^j = 2t - (2^130 - 1) and every window of five
    // bits is an odd digit in [-31, 31]: no digit is zero and no scalar needs
    // a correction. With s = (k - 1 - lambda) / 2 split as s1 + s2*lambda
    // (|s1|, |s2| < 2^128) and t_h = s_h + 2^129 (in [2^128, 2^130)):
    // sum_h lambda^h (2t_h - 2^130 + 1) = 2s + 1 + lambda = k. The two halves
    // act on P and lambda*P and share one chain of 125 doublings.
    static constexpr Scalar HALF = {{0xDFE92F46681B20A1ULL, 0x5D576E7357A4501DULL, 0xFFFFFFFFFFFFFFFFULL,
                                     0x7FFFFFFFFFFFFFFFULL}};  // 1/2 = (n + 1) / 2
    static constexpr Scalar MINUS_HALF_ONE_PLUS_LAMBDA = {{0x7067E4085A8941E7ULL, 0x54405CFE47639CE1ULL,
                                                           0xAD6CF1FEBBF6CDD2ULL, 0x564E29599FD1E78FULL}};
    static constexpr Scalar OFFSET = {{0, 0, 2, 0}};  // 2^129
    Scalar s, t[2];
    ScalarMul(s, k, HALF);
    ScalarAdd(s, s, MINUS_HALF_ONE_PLUS_LAMBDA);
    ScalarSplitLambda(t[0], t[1], s);
    int8_t digits[2][CONST_WINDOWS];
    for (int h = 0; h < 2; ++h) {
        ScalarAdd(t[h], t[h], OFFSET);
        RecodeAllBits(digits[h], t[h], CONST_WINDOWS);
    }

    // Odd multiples of P and of lambda*P, from P alone and without an
    // inversion: with D = 2P = (X, Y, Z), (x, y) -> (Z^2 x, Z^3 y) maps the
    // curve onto y^2 = x^3 + 7Z^6, where D is affine; the group law there
    // uses the same formulas (they never read the constant 7). The multiples
    // are then brought to one common z, c, and read as affine points of the
    // curve scaled once more by c. The result is mapped back at the end by
    // multiplying its z by Z*c. The entries are left at magnitude 1, which
    // is all the lookup and the additions need: a full reduction of each
    // would cost more than the wider scans it saves.
    Ge tbl[2][16];
    Fe ztot;
    {
        Gej d, t;
        GejSetGe(t, p);
        GejDouble(d, t);
        Ge d_aff, p_iso;
        d_aff.x = d.x;
        d_aff.y = d.y;
        d_aff.infinity = false;
        Fe z2, z3;
        FeSqr(z2, d.z);
        FeMul(z3, z2, d.z);
        FeMul(p_iso.x, p.x, z2);
        FeMul(p_iso.y, p.y, z3);
        p_iso.infinity = false;
        // P and D are both affine there (z = 1), so co-Z additions build the
        // chain: entry j = entry j-1 + D, with D carried along to each new
        // z. Entry j's z is the product of zr[1..j].
        Ge jac[16];
        Fe zr[16];
        jac[0] = p_iso;
        for (int j = 1; j < 16; ++j) CoZAddUpdate(jac[j], d_aff, jac[j - 1], zr[j]);
        // Bring every entry to the last entry's z: entry j is scaled by
        // s = zr[j+1] * ... * zr[15].
        if (EcmultLanesAvailable()) {
            // The scalings (and the second table's beta x) sixteen at a time
            // in the vector lanes.
            ScaleTableLanes(tbl[0], tbl[1], ztot, jac, zr, d.z, Beta());
        } else {
            tbl[0][15] = jac[15];
            Fe s = zr[15];
            for (int j = 14; j >= 0; --j) {
                Fe s2, s3;
                FeSqr(s2, s);
                FeMul(s3, s2, s);
                FeMul(tbl[0][j].x, jac[j].x, s2);
                FeMul(tbl[0][j].y, jac[j].y, s3);
                tbl[0][j].infinity = false;
                if (j > 0) FeMul(s, s, zr[j]);
            }
            // s is now the last entry's z.
            FeMul(ztot, s, d.z);
            for (int j = 0; j < 16; ++j) {
                tbl[1][j] = tbl[0][j];
                FeMul(tbl[1][j].x, tbl[0][j].x, Beta());
            }
        }
    }

    // Before window i's additions the accumulator is (U1 + U2*lambda)*P with
    // U_h = sum_{j > i} d_hj * 32^(j - i): a multiple of 32 whose quotient
    // is odd, so U_h != 0, and |U_h| < 2^(5(26 - i)). The first addition
    // meets an exception (a point at infinity, equal or inverse operands)
    // only if (U1 -+ d1) + U2*lambda = 0 or U1 + U2*lambda = 0 mod n, the
    // second only if (U1 + d1) + (U2 -+ d2)*lambda = 0 mod n, where U1 + d1
    // is odd. Each is a non-zero vector of the lattice {(a, b) : a + b*lambda
    // = 0 mod n}, whose shortest vectors in the max-norm are +-(a1, b1) of
    // the split's basis (a reduced basis shows it), with |b1| =
    // 0xE4437ED6010E88286F547FA90ABFE4C3 > 2^127.8; so for i >= 1, where
    // |U_h| + 31 < 2^125 + 31, none occurs and the cheaper incomplete
    // addition is exact. Only the last window, where the sum may reach
    // anything, needs the complete one. The lanes' windows add e1 + e2 to
    // the accumulator instead: e1 = +-e2 would need d1 -+ d2*lambda = 0, and
    // the sum's exceptions (U1 -+ d1) + (U2 -+ d2)*lambda = 0 or
    // U1 + U2*lambda = 0 mod n, all non-zero vectors of the same lattice
    // (d1 and U1 + d1 are odd) within the same bounds: none occurs either.
    Gej acc;
    Ge e;
    LookupAffine(e, tbl[0], digits[0][CONST_WINDOWS - 1], false);
    GejSetGe(acc, e);
    LookupAffine(e, tbl[1], digits[1][CONST_WINDOWS - 1], false);
    GejAddGeChain(acc, acc, e);
    // Where the processor has the vector lanes (chosen by the processor
    // alone), every window but the last runs in them, the accumulator kept
    // in their layout, and the last window's doublings too.
    const bool lanes = EcmultLanesAvailable();
    if (lanes) {
        AccLanes al;
        Ge e2;
        AccLanesSet(al, acc);
        for (int i = CONST_WINDOWS - 2; i >= 1; --i) {
            LookupAffine(e, tbl[0], digits[0][i], false);
            LookupAffine(e2, tbl[1], digits[1][i], false);
            AccLanesWindow(al, e, e2);
        }
        AccLanesGet(acc, al);
        memory_cleanse(&al, sizeof(al));
        memory_cleanse(&e2, sizeof(e2));
    }
    for (int i = lanes ? 0 : CONST_WINDOWS - 2; i >= 0; --i) {
        if (!lanes || !GejDoubleRepeatLanes(acc, acc, 5)) GejDoubleRepeat(acc, acc, 5);
        for (int h = 0; h < 2; ++h) {
            LookupAffine(e, tbl[h], digits[h][i], false);
            if (i > 0) {
                GejAddGeChain(acc, acc, e);
            } else {
                GejAddGeCtFinite(acc, acc, e);
            }
        }
    }
    FeMul(acc.z, acc.z, ztot);
    r = acc;
    ScalarWipe(s);
    ScalarWipe(t[0]);
    ScalarWipe(t[1]);
    memory_cleanse(digits, sizeof(digits));
    memory_cleanse(&acc, sizeof(acc));
    memory_cleanse(&e, sizeof(e));
}

namespace {

// r = p + q for finite affine points of magnitude 1 from the slope
// num * den_inv (p != -q); r may be p or q. No branch.
inline void PairFinish(Ge& r, const Ge& p, const Ge& q, const Fe& num, const Fe& den_inv)
{
    // lambda = num/den, x3 = lambda^2 - px - qx, y3 = lambda(px - x3) - py.
    Fe lambda, t, x3, y3;
    FeMul(lambda, num, den_inv);
    FeSqr(x3, lambda);
    FeNegate(t, p.x, 1);
    FeAdd(x3, t);
    FeNegate(t, q.x, 1);
    FeAdd(x3, t);  // 5
    FeNormalizeWeak(x3);
    FeNegate(t, x3, 1);
    FeAdd(t, p.x);  // 3
    FeMul(y3, lambda, t);
    FeNegate(t, p.y, 1);
    FeAdd(y3, t);  // 3
    FeNormalizeWeak(y3);
    r.x = x3;
    r.y = y3;
    r.infinity = false;
}

// Replaces den[0..n) by their inverses with one field inversion by `Inv`
// (Montgomery's trick): FeInv where the values are secret, FeInvVar where
// they are public. prefix is scratch of n entries. No den may be 0. The
// running products form four chains (entry i in chain i mod 4), so that
// neighbouring multiplications do not wait for each other; the four totals
// share the one inversion.
template <void (*Inv)(Fe&, const Fe&)>
void BatchInvert(Fe* den, Fe* prefix, size_t n)
{
    Fe acc[4];
    for (Fe& a : acc) FeSetInt(a, 1);
    for (size_t i = 0; i < n; ++i) {
        prefix[i] = acc[i & 3];
        FeMul(acc[i & 3], acc[i & 3], den[i]);
    }
    // 1/a0 = a1 / (a0 a1) and so on, from 1 / (a0 a1 a2 a3).
    Fe a01, a23, all, inv_all, i01, i23, inv[4];
    FeMul(a01, acc[0], acc[1]);
    FeMul(a23, acc[2], acc[3]);
    FeMul(all, a01, a23);
    Inv(inv_all, all);
    FeMul(i01, inv_all, a23);
    FeMul(i23, inv_all, a01);
    FeMul(inv[0], i01, acc[1]);
    FeMul(inv[1], i01, acc[0]);
    FeMul(inv[2], i23, acc[3]);
    FeMul(inv[3], i23, acc[2]);
    for (size_t i = n; i-- > 0;) {
        Fe di;
        FeMul(di, inv[i & 3], prefix[i]);
        FeMul(inv[i & 3], inv[i & 3], den[i]);
        den[i] = di;
    }
}

// Sums the points of `groups` groups of `count` affine points each,
// pts[g * count + k] for k < count, leaving group g's sum in pts[g * count]
// with its infinity flag in inf[g * count]; every point starts finite. The
// points are added in pairs, level by level, with affine formulas whose
// slope denominators share one constant-time inversion per level (a sum
// costs about six multiplications and two squarings, against twelve
// operations for a complete mixed Jacobian addition). The pairing is fixed
// by count alone and every exceptional case is handled by selection, so no
// branch or address depends on the points.
void SumGroupsCt(Ge* pts, bool* inf, size_t groups, size_t count)
{
    for (size_t g = 0; g < groups; ++g)
        for (size_t k = 0; k < count; ++k) inf[g * count + k] = false;
    const size_t max_pairs = groups * (count / 2);
    std::vector<Fe> num(max_pairs), den(max_pairs), prefix(max_pairs);
    std::vector<uint8_t> cancel(max_pairs);
    Fe one;
    FeSetInt(one, 1);
    for (size_t cnt = count; cnt > 1; cnt = (cnt + 1) / 2) {
        const size_t pairs = cnt / 2;
        // The slope of p + q: the chord (y1 - y2) / (x1 - x2) for distinct
        // x, the tangent 3 x1^2 / (2 y1) for equal points (y is never 0 on
        // this curve), both formed and one selected; for p = -q (or an
        // operand at infinity) there is no slope: the denominator is set to
        // 1 to keep the shared inversion valid.
        for (size_t g = 0; g < groups; ++g) {
            for (size_t k = 0; k < pairs; ++k) {
                const size_t a = g * count + 2 * k, pi = g * pairs + k;
                const Ge &p = pts[a], &q = pts[a + 1];
                Fe t, nt, dt, sy;
                FeNegate(t, q.y, 1);
                num[pi] = p.y;
                FeAdd(num[pi], t);  // 3
                FeNegate(t, q.x, 1);
                den[pi] = p.x;
                FeAdd(den[pi], t);  // 3
                FeSqr(nt, p.x);
                FeMulInt(nt, 3);  // 3
                dt = p.y;
                FeAdd(dt, p.y);  // 2
                sy = p.y;
                FeAdd(sy, q.y);  // 2
                const bool same_x = FeIsZero(den[pi]);
                const bool opposite = same_x & FeIsZero(sy);
                FeCmov(num[pi], nt, same_x);
                FeCmov(den[pi], dt, same_x);
                FeCmov(den[pi], one, opposite | inf[a] | inf[a + 1]);
                cancel[pi] = opposite;
            }
        }
        BatchInvert<FeInv>(den.data(), prefix.data(), groups * pairs);
        // x3 = lambda^2 - x1 - x2, y3 = lambda*(x1 - x3) - y1, then the
        // operands at infinity and the cancelling pairs are selected in.
        // The sum of pair k lands in slot k, behind every slot still to be
        // read; an unpaired last point moves to slot `pairs`.
        for (size_t g = 0; g < groups; ++g) {
            Ge* gp = pts + g * count;
            bool* gi = inf + g * count;
            for (size_t k = 0; k < pairs; ++k) {
                const size_t pi = g * pairs + k;
                const Ge p = gp[2 * k], q = gp[2 * k + 1];
                const bool inf_p = gi[2 * k], inf_q = gi[2 * k + 1];
                Ge& out = gp[k];
                PairFinish(out, p, q, num[pi], den[pi]);
                FeCmov(out.x, q.x, inf_p);
                FeCmov(out.y, q.y, inf_p);
                FeCmov(out.x, p.x, inf_q);
                FeCmov(out.y, p.y, inf_q);
                gi[k] = (inf_p & inf_q) | (bool(cancel[pi]) & !inf_p & !inf_q);
            }
            if (cnt & 1) {
                gp[pairs] = gp[cnt - 1];
                gi[pairs] = gi[cnt - 1];
            }
        }
    }
    memory_cleanse(num.data(), num.size() * sizeof(Fe));
    memory_cleanse(den.data(), den.size() * sizeof(Fe));
    memory_cleanse(prefix.data(), prefix.size() * sizeof(Fe));
    memory_cleanse(cancel.data(), cancel.size());
}

}  // namespace

void EcmultConstMulti(Gej& r, const OddTable* const* tables, const Scalar* scalars, size_t n)
{
    // Per term: make the scalar odd (for even k use n - k, odd since n is
    // odd, and negate every digit; k = 0 becomes 1 and its point is taken
    // back off at the end), then write it in signed odd 5-bit digits:
    // k_i = 32*k_{i+1} + d_i with d_i = (k_i mod 64) - 32 and
    // k_{i+1} = (k_i >> 5) | 1; after 51 steps the rest is 1 or 3.
    //
    struct Term {
        int8_t digits[52];
        bool negate;
        bool zero;
    };
    if (n == 0) {
        GejSetInfinity(r);
        return;
    }
    std::vector<Term> terms(n);
    for (size_t t = 0; t < n; ++t) {
        Term& term = terms[t];
        const Scalar& k = scalars[t];
        term.zero = ScalarIsZero(k);
        Scalar kk = k, neg;
        ScalarNegate(neg, k);
        term.negate = ScalarIsEven(k) & !term.zero;
        ScalarCmov(kk, neg, term.negate);
        Scalar one;
        ScalarSetU64(one, 1);
        ScalarCmov(kk, one, term.zero);
        for (int i = 0; i < 51; ++i) {
            term.digits[i] = int8_t(int(kk.d[0] & 63) - 32);
            for (int w = 0; w < 3; ++w) kk.d[w] = (kk.d[w] >> 5) | (kk.d[w + 1] << 59);
            kk.d[3] >>= 5;
            kk.d[0] |= 1;
        }
        term.digits[51] = int8_t(kk.d[0]);
        ScalarWipe(kk);
        ScalarWipe(neg);
    }

    // Every window's entries are looked up and summed first, all windows
    // together (the affine sums share their inversions); then the window
    // sums W_i give acc = sum 32^i * W_i with one shared chain of doublings.
    constexpr size_t WINDOWS = 52;
    std::vector<Ge> sums(WINDOWS * n);
    std::unique_ptr<bool[]> sum_inf(new bool[WINDOWS * n]);
    for (size_t i = 0; i < WINDOWS; ++i)
        for (size_t t = 0; t < n; ++t)
            LookupAffine(sums[i * n + t], tables[t]->pts, terms[t].digits[i], terms[t].negate);
    SumGroupsCt(sums.data(), sum_inf.get(), WINDOWS, n);
    Gej acc;
    GejSetInfinity(acc);
    for (size_t i = WINDOWS; i-- > 0;) {
        if (i + 1 < WINDOWS)
            for (int d = 0; d < 5; ++d) GejDouble(acc, acc);
        Ge w = sums[i * n];
        w.infinity = sum_inf[i * n];
        GejAddGeCt(acc, acc, w);
        memory_cleanse(&w, sizeof(w));
    }
    // Terms whose scalar was zero contributed their point once: remove it.
    for (size_t t = 0; t < n; ++t) {
        Ge np;
        GeNeg(np, tables[t]->pts[0]);
        Gej back;
        GejAddGeCtFinite(back, acc, np);
        GejCmov(acc, back, terms[t].zero);
    }
    r = acc;
    memory_cleanse(terms.data(), terms.size() * sizeof(Term));
    memory_cleanse(&acc, sizeof(acc));
    memory_cleanse(sums.data(), sums.size() * sizeof(Ge));
    memory_cleanse(sum_inf.get(), WINDOWS * n);
}

namespace {

// Width of the per-call table of P in EcmultDoubleVar: P, 3P, ..., 15P.
constexpr int DOUBLE_P_WIDTH = 5;

}  // namespace

void EcmultDoubleVar(Gej& r, const Ge& p, const Scalar& np, const Scalar& ng)
{
    // Both scalars are split by the endomorphism, k = k1 + k2*lambda with
    // halves below 2^128 (a negative half negates its points), so the four
    // width-w NAF streams share one chain of about 129 doublings.
    Scalar halves[4];
    ScalarSplitLambda(halves[0], halves[1], np);
    ScalarSplitLambda(halves[2], halves[3], ng);
    bool negate[4];
    int16_t naf[4][258];
    int top = 0;
    for (int h = 0; h < 4; ++h) {
        negate[h] = ScalarIsHigh(halves[h]);
        if (negate[h]) ScalarNegate(halves[h], halves[h]);
        top = std::max(top, Wnaf(naf[h], halves[h], h < 2 ? DOUBLE_P_WIDTH : GTable().w));
    }

    // Odd multiples of P, without an inversion, as in EcmultConst: they
    // share one z, so they are affine points of an isomorphic curve
    // (x, y) -> (c^2 x, c^3 y); the accumulator runs on that curve, G's
    // entries are mapped onto it as they are added, and the result is
    // mapped back by multiplying its z by c.
    constexpr int NP = 1 << (DOUBLE_P_WIDTH - 2);
    Ge tbl[NP], lam[NP];
    Fe c;
    {
        Gej d, t;
        GejSetGe(t, p);
        GejDouble(d, t);
        Ge d_aff;
        d_aff.x = d.x;
        d_aff.y = d.y;
        d_aff.infinity = false;
        Fe z2, z3;
        FeSqr(z2, d.z);
        FeMul(z3, z2, d.z);
        Ge p_iso;
        FeMul(p_iso.x, p.x, z2);
        FeMul(p_iso.y, p.y, z3);
        p_iso.infinity = false;
        Gej jac[NP];
        Fe zr[NP];
        GejSetGe(jac[0], p_iso);
        for (int j = 1; j < NP; ++j) GejAddGeGeneric(jac[j], jac[j - 1], d_aff, &zr[j]);
        Fe sc;
        FeSetInt(sc, 1);
        for (int j = NP - 1; j >= 0; --j) {
            Fe s2, s3;
            FeSqr(s2, sc);
            FeMul(s3, s2, sc);
            FeMul(tbl[j].x, jac[j].x, s2);
            FeMul(tbl[j].y, jac[j].y, s3);
            FeNormalize(tbl[j].x);
            FeNormalize(tbl[j].y);
            tbl[j].infinity = false;
            lam[j] = tbl[j];
            FeMul(lam[j].x, lam[j].x, Beta());
            FeNormalize(lam[j].x);
            if (j > 0) FeMul(sc, sc, zr[j]);
        }
        FeMul(c, jac[NP - 1].z, d.z);
    }
    const Ge* tables[4] = {tbl, lam, GTable().pts, GTable().lambda_pts};
    Gej acc;
    GejSetInfinity(acc);
    for (int b = top - 1; b >= 0; --b) {
        // G's tables are large: fetch the next bit's entries ahead.
        for (int h = 2; b > 0 && h < 4; ++h) {
            const int d = naf[h][b - 1];
            if (d == 0) continue;
            const char* p = reinterpret_cast<const char*>(&tables[h][((d < 0 ? -d : d) - 1) >> 1]);
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
            __builtin_prefetch(p + sizeof(Ge) - 1);
        }
        if (!acc.infinity) GejDouble(acc, acc);
        for (int h = 0; h < 4; ++h) {
            const int d = naf[h][b];
            if (d == 0) continue;
            Ge e = tables[h][((d < 0 ? -d : d) - 1) >> 1];
            if ((d < 0) != negate[h]) {
                FeNegate(e.y, e.y, 1);
                FeNormalizeWeak(e.y);
            }
            if (h >= 2) {
                GejAddGeScaledVar(acc, acc, e, c);
            } else {
                GejAddGeVar(acc, acc, e);
            }
        }
    }
    if (!acc.infinity) FeMul(acc.z, acc.z, c);
    r = acc;
}

OddTables BuildOddTablesVar(const Gej* points, size_t n, int w, bool with_lambda)
{
    const size_t per = size_t(1) << (w - 2);
    std::vector<Gej> jac(n * per);
    for (size_t i = 0; i < n; ++i) {
        Gej p2;
        GejDouble(p2, points[i]);
        jac[i * per] = points[i];
        for (size_t j = 1; j < per; ++j) GejAddVar(jac[i * per + j], jac[i * per + j - 1], p2);
    }
    OddTables out;
    out.m_storage.resize(jac.size());
    GeSetAllGejVar(out.m_storage.data(), jac.data(), jac.size());
    if (with_lambda) {
        out.m_lambda_storage = out.m_storage;
        for (Ge& e : out.m_lambda_storage) {
            FeMul(e.x, e.x, Beta());
            FeNormalize(e.x);
        }
    }
    out.m_tables.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out.m_tables[i].w = w;
        out.m_tables[i].pts = out.m_storage.data() + i * per;
        if (with_lambda) out.m_tables[i].lambda_pts = out.m_lambda_storage.data() + i * per;
    }
    return out;
}

OddTables BuildOddTableVar(const Ge& point, int w, bool with_lambda)
{
    Gej j;
    GejSetGe(j, point);
    return BuildOddTablesVar(&j, 1, w, with_lambda);
}

const OddTable& GTable()
{
    static const OddTables t = BuildOddTableVar(GeConstG(), FIXED_TABLE_WIDTH, true);
    return t[0];
}

const OddTable& HTable()
{
    static const OddTables t = BuildOddTableVar(GeConstH(), FIXED_TABLE_WIDTH, true);
    return t[0];
}

const OddTable& GConstTable()
{
    static const OddTables t = BuildOddTableVar(GeConstG(), CONST_TABLE_WIDTH);
    return t[0];
}

const OddTable& HConstTable()
{
    static const OddTables t = BuildOddTableVar(GeConstH(), CONST_TABLE_WIDTH);
    return t[0];
}

void EcmultMultiVar(Gej& r, const OddTable* const* tables, const Scalar* scalars, size_t n)
{
    // The non-zero digits of every term are listed bit by bit in one flat
    // array (counted first, then placed), so the main loop reads them in
    // order and nothing is allocated per bit.
    constexpr size_t NAF_LEN = 258;
    std::vector<int16_t> naf(NAF_LEN * n);
    std::vector<uint32_t> start(NAF_LEN + 1, 0);
    int top = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t* d = &naf[i * NAF_LEN];
        const int len = Wnaf(d, scalars[i], tables[i]->w);
        top = std::max(top, len);
        for (int b = 0; b < len; ++b) start[size_t(b) + 1] += d[b] != 0;
    }
    for (size_t b = 0; b < NAF_LEN; ++b) start[b + 1] += start[b];
    struct Digit {
        uint32_t term;
        int16_t value;
    };
    std::vector<Digit> digits(start[NAF_LEN]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        const int16_t* d = &naf[i * NAF_LEN];
        for (size_t b = 0; b < NAF_LEN; ++b)
            if (d[b]) digits[fill[b]++] = {uint32_t(i), d[b]};
    }

    // Large tables (those of the range-proof generators take megabytes) are
    // read at random: the entries of the next bit are fetched into the cache
    // while the additions of this one run.
    auto entry = [&](const Digit& d) { return &tables[d.term]->pts[((d.value < 0 ? -d.value : d.value) - 1) >> 1]; };
    auto prefetch = [&](int b) {
        if (b < 0) return;
        for (uint32_t k = start[size_t(b)]; k < start[size_t(b) + 1]; ++k) {
            const char* p = reinterpret_cast<const char*>(entry(digits[k]));
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
            __builtin_prefetch(p + sizeof(Ge) - 1);
        }
    };
    Gej acc;
    GejSetInfinity(acc);
    prefetch(top - 1);
    for (int b = top - 1; b >= 0; --b) {
        prefetch(b - 1);
        if (!acc.infinity) GejDouble(acc, acc);
        for (uint32_t k = start[size_t(b)]; k < start[size_t(b) + 1]; ++k) {
            const int d = digits[k].value;
            const Ge* pts = tables[digits[k].term]->pts;
            if (d > 0) {
                GejAddGeVar(acc, acc, pts[(d - 1) >> 1]);
            } else {
                Ge neg = pts[(-d - 1) >> 1];
                FeNegate(neg.y, neg.y, 1);
                FeNormalizeWeak(neg.y);
                GejAddGeVar(acc, acc, neg);
            }
        }
    }
    r = acc;
}

namespace {

// Signed base-2^c digits of k: k = sum d_j * 2^(c*j) with |d_j| <= 2^(c-1).
// For k below 2^bits, `nwin` = bits/c + 1 windows always absorb the last
// carry.
void SignedDigits(int16_t* out, const Scalar& k, int c, int nwin)
{
    int carry = 0;
    for (int j = 0; j < nwin; ++j) {
        const int v = int(GetBits(k, unsigned(j * c), unsigned(c))) + carry;
        carry = v > (1 << (c - 1));
        out[j] = int16_t(v - (carry << c));
    }
}

// The window width that minimizes the estimated cost for n points: per
// window, n affine bucket additions and, per bucket, the two affine
// additions of the running sums with their share of a step's inversion,
// weighted 9 : 20 (an affine addition is about six multiplications, plus
// the bookkeeping around them).
int BucketWindow(size_t n, int bits)
{
    int best = 2;
    double best_cost = 0;
    for (int c = 2; c <= 15; ++c) {  // digits fit in 16 bits
        const double cost = double(bits / c + 1) * (9.0 * double(n) + 20.0 * double(size_t(1) << (c - 1)));
        if (c == 2 || cost < best_cost) {
            best = c;
            best_cost = cost;
        }
    }
    return best;
}

// How a pair of points in one bucket is combined in an affine round.
enum class PairKind : uint8_t { ADD, DOUBLE, CANCEL };

// The slope of p + q for two finite affine points as num / den, or CANCEL
// (den set to 1) when q = -p.
inline PairKind PairSlope(Fe& num, Fe& den, const Ge& p, const Ge& q)
{
    Fe t;
    FeNegate(t, p.x, 1);
    den = q.x;
    FeAdd(den, t);  // 3
    if (!FeIsZero(den)) {
        FeNegate(t, p.y, 1);
        num = q.y;
        FeAdd(num, t);  // 3
        return PairKind::ADD;
    }
    if (FeEqual(p.y, q.y)) {
        // Tangent slope 3x^2 / 2y; y is never 0 on this curve.
        FeSqr(num, p.x);
        FeMulInt(num, 3);  // 3
        den = p.y;
        FeMulInt(den, 2);  // 2
        return PairKind::DOUBLE;
    }
    FeSetInt(den, 1);
    return PairKind::CANCEL;
}

// Scratch space of the affine bucket rounds: the points, which the rounds
// reduce in place, and the slopes of one round. Left uninitialized: every
// entry is written before it is read.
struct BucketScratch {
    explicit BucketScratch(size_t entries)
        : pts(new Ge[entries]), num(new Fe[entries / 2]), den(new Fe[entries / 2]), prefix(new Fe[entries / 2]),
          kind(new PairKind[entries / 2])
    {
        if (FeLanesAvailable()) {
            sums.reset(new Ge[entries / 2]);
            p_idx.reset(new uint32_t[entries / 2]);
            q_idx.reset(new uint32_t[entries / 2]);
            cancel.reset(new uint8_t[entries / 2]);
        }
    }
    std::unique_ptr<Ge[]> pts;
    std::unique_ptr<Fe[]> num, den, prefix;
    std::unique_ptr<PairKind[]> kind;
    // The vector-lane form's pairs and sums (only where the lanes exist).
    std::unique_ptr<Ge[]> sums;
    std::unique_ptr<uint32_t[]> p_idx, q_idx;
    std::unique_ptr<uint8_t[]> cancel;
};

// From this many pairs on, a round of affine additions runs in the vector
// lanes where the processor has them (zkp/lanes.h): below it the lanes'
// fixed costs (sixteen lanes filled, their products inverted together)
// outweigh what they save.
constexpr size_t LANES_MIN_PAIRS = 8;

// Reduces every bucket's list of affine points (bucket b holds
// ws.pts[start[b] .. start[b] + len[b])) to at most one point, left at
// ws.pts[start[b]]. Each round adds the points of every bucket in pairs, all
// pairs of the round sharing one inversion of their slope denominators
// (Montgomery's trick), so an addition costs about five multiplications and
// a squaring. The sum of pair k lands in slot k of its bucket, which the
// round has read already (or is the pair's first point), so no second
// buffer is needed.
void ReduceBuckets(BucketScratch& ws, const uint32_t* start, uint32_t* len, size_t nb)
{
    Ge* const pts = ws.pts.get();
    for (;;) {
        if (ws.sums) {
            // The round's pairs listed, added in the lanes, and their sums
            // (but for cancelled pairs) moved into the buckets' first slots.
            size_t np = 0;
            for (size_t b = 0; b < nb; ++b)
                for (uint32_t i = 0; i + 1 < len[b]; i += 2, ++np) {
                    ws.p_idx[np] = start[b] + i;
                    ws.q_idx[np] = start[b] + i + 1;
                }
            if (np == 0) break;
            if (np >= LANES_MIN_PAIRS &&
                AddPairsLanes(ws.sums.get(), ws.cancel.get(), pts, ws.p_idx.get(), pts, ws.q_idx.get(), np)) {
                size_t pi = 0;
                for (size_t b = 0; b < nb; ++b) {
                    Ge* bp = pts + start[b];
                    uint32_t out = 0, i = 0;
                    for (; i + 1 < len[b]; i += 2, ++pi)
                        if (!ws.cancel[pi]) bp[out++] = ws.sums[pi];
                    if (i < len[b]) bp[out++] = bp[i];
                    len[b] = out;
                }
                continue;
            }
        }
        size_t np = 0;
        for (size_t b = 0; b < nb; ++b) {
            const Ge* bp = pts + start[b];
            for (uint32_t i = 0; i + 1 < len[b]; i += 2, ++np)
                ws.kind[np] = PairSlope(ws.num[np], ws.den[np], bp[i], bp[i + 1]);
        }
        if (np == 0) break;
        BatchInvert<FeInvVar>(ws.den.get(), ws.prefix.get(), np);

        size_t pi = 0;
        for (size_t b = 0; b < nb; ++b) {
            Ge* bp = pts + start[b];
            uint32_t out = 0, i = 0;
            for (; i + 1 < len[b]; i += 2, ++pi) {
                if (ws.kind[pi] == PairKind::CANCEL) continue;
                PairFinish(bp[out++], bp[i], bp[i + 1], ws.num[pi], ws.den[pi]);
            }
            if (i < len[b]) bp[out++] = bp[i];
            len[b] = out;
        }
    }
}

// Scratch space of AddPairsVar.
struct PairScratch {
    explicit PairScratch(size_t n) : num(n), den(n), prefix(n), kind(n)
    {
        if (FeLanesAvailable()) {
            sums.resize(n);
            idx.resize(n);
            cancel.resize(n);
        }
    }
    std::vector<Fe> num, den, prefix;
    std::vector<PairKind> kind;
    // The vector-lane form's pairs and sums (only where the lanes exist).
    std::vector<Ge> sums;
    std::vector<uint32_t> idx;
    std::vector<uint8_t> cancel;
};

// out[i] = a[i] + b[i] for n pairs of affine points, any of them at
// infinity, with one field inversion for all of them. out may be a or b.
void AddPairsVar(Ge* out, const Ge* a, const Ge* b, size_t n, PairScratch& ws)
{
    if (n >= LANES_MIN_PAIRS && !ws.sums.empty()) {
        // The pairs of finite points go to the lanes; a pair with a point
        // at infinity is the other point.
        size_t m = 0;
        for (size_t i = 0; i < n; ++i)
            if (!a[i].infinity && !b[i].infinity) ws.idx[m++] = uint32_t(i);
        if (m >= LANES_MIN_PAIRS &&
            AddPairsLanes(ws.sums.data(), ws.cancel.data(), a, ws.idx.data(), b, ws.idx.data(), m)) {
            for (size_t i = 0; i < n; ++i) {
                if (a[i].infinity) {
                    out[i] = b[i];
                } else if (b[i].infinity) {
                    out[i] = a[i];
                }
            }
            for (size_t k = 0; k < m; ++k) {
                Ge& r = out[ws.idx[k]];
                if (ws.cancel[k]) {
                    FeClear(r.x);
                    FeClear(r.y);
                    r.infinity = true;
                } else {
                    r = ws.sums[k];
                }
            }
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i].infinity || b[i].infinity) {
            // Resolved below without a slope.
            FeSetInt(ws.den[i], 1);
            ws.kind[i] = PairKind::CANCEL;
        } else {
            ws.kind[i] = PairSlope(ws.num[i], ws.den[i], a[i], b[i]);
        }
    }
    BatchInvert<FeInvVar>(ws.den.data(), ws.prefix.data(), n);
    for (size_t i = 0; i < n; ++i) {
        if (ws.kind[i] != PairKind::CANCEL) {
            PairFinish(out[i], a[i], b[i], ws.num[i], ws.den[i]);
        } else if (a[i].infinity) {
            out[i] = b[i];
        } else if (b[i].infinity) {
            out[i] = a[i];
        } else {
            // q = -p.
            FeClear(out[i].x);
            FeClear(out[i].y);
            out[i].infinity = true;
        }
    }
}

// The running sums that turn a window's buckets into sum_k (k + 1) * B_k,
// for all windows at once with affine additions. Each window's buckets are
// cut into segments of seg_len; every segment is a chain with a running sum
// R (its buckets added from the top) and a total T (the running sums added
// up), so T = sum (k - lo + 1) * B_k over the segment starting at lo. The
// chains advance in lock step and each step's additions share one
// inversion: T += R (the R from before the step) and R += the next bucket
// down, two independent additions per chain.
// Chain c runs over bucket[c * seg_len, (c + 1) * seg_len) (empty buckets
// at infinity); on return sums[c] holds its T and sums[nchains + c] its R.
void RunningSumsVar(Ge* sums, const Ge* bucket, size_t nchains, size_t seg_len, PairScratch& ws,
                    std::vector<Ge>& rhs)
{
    for (size_t i = 0; i < 2 * nchains; ++i) {
        FeClear(sums[i].x);
        FeClear(sums[i].y);
        sums[i].infinity = true;
    }
    rhs.resize(2 * nchains);
    for (size_t step = 0; step <= seg_len; ++step) {
        // The last step only adds the final R to T.
        const bool with_bucket = step < seg_len;
        for (size_t c = 0; c < nchains; ++c) {
            rhs[c] = sums[nchains + c];
            if (with_bucket) rhs[nchains + c] = bucket[c * seg_len + (seg_len - 1 - step)];
        }
        AddPairsVar(sums, sums, rhs.data(), with_bucket ? 2 * nchains : nchains, ws);
    }
}

// The halves of ScalarSplitLambda, made non-negative, are below 2^128;
// one bit more keeps the digit count safe.
constexpr int SPLIT_BITS = 129;

// Window groups hold about this many bucket entries, so a group's points
// stay in cache while its rounds run. A group of more entries (one window
// of more points) is gathered and reduced in chunks of this many, so the
// scratch space of the rounds does not grow with the number of points.
constexpr size_t BUCKET_GROUP_ENTRIES = 4096;

// The running sums advance this many chains (windows times segments) at
// least in lock step, enough to spread each step's inversion thin.
constexpr size_t RUNNING_CHAINS = 64;

// Points fetched into the cache this many entries before they are copied.
constexpr size_t GATHER_AHEAD = 8;

// The buckets of a window group: bucket b's entries are order[start[b] ..
// start[b + 1]), each a point index times two, plus one for a negated
// point. They are gathered from `pts` into the scratch space, in bucket
// order, and reduced there a chunk of at most `cap` (>= 2) entries at a
// time; a bucket that a chunk's end cuts carries its partial sum into the
// next chunk as that chunk's first entry. bucket[b] receives bucket b's
// sum, at infinity when the bucket is empty or cancels. The segment arrays
// hold `cap` entries each.
void SumBucketsChunked(Ge* bucket, size_t nb, const uint32_t* start, const uint32_t* order, const Ge* pts,
                       BucketScratch& ws, size_t cap, uint32_t* seg_bucket, uint32_t* seg_start, uint32_t* seg_len)
{
    const auto set_infinity = [](Ge& e) {
        FeClear(e.x);
        FeClear(e.y);
        e.infinity = true;
    };
    size_t pos = 0, nseg = 0;
    // Reduces the chunk's segments and empties them into their buckets, but
    // for the last one when `carry`: its sum becomes the next chunk's first
    // entry.
    const auto flush = [&](bool carry) {
        ReduceBuckets(ws, seg_start, seg_len, nseg);
        const size_t done = carry ? nseg - 1 : nseg;
        for (size_t k = 0; k < done; ++k) {
            if (seg_len[k]) {
                bucket[seg_bucket[k]] = ws.pts[seg_start[k]];
            } else {
                set_infinity(bucket[seg_bucket[k]]);
            }
        }
        pos = 0;
        if (carry && seg_len[nseg - 1]) {
            ws.pts[0] = ws.pts[seg_start[nseg - 1]];
            seg_bucket[0] = seg_bucket[nseg - 1];
            seg_start[0] = 0;
            seg_len[0] = 1;
            pos = 1;
            nseg = 1;
        } else {
            nseg = 0;
        }
    };
    const uint32_t total = start[nb];
    for (size_t b = 0; b < nb; ++b) {
        if (start[b] == start[b + 1]) {
            set_infinity(bucket[b]);
            continue;
        }
        bool open = false;  // whether the chunk's last segment is bucket b's
        for (uint32_t e = start[b]; e < start[b + 1]; ++e) {
            if (pos == cap) {
                flush(open);
                open = nseg > 0;
            }
            if (!open) {
                seg_bucket[nseg] = uint32_t(b);
                seg_start[nseg] = uint32_t(pos);
                seg_len[nseg] = 0;
                ++nseg;
                open = true;
            }
            if (e + GATHER_AHEAD < total) {
                const char* p = reinterpret_cast<const char*>(&pts[order[e + GATHER_AHEAD] >> 1]);
                __builtin_prefetch(p);
                __builtin_prefetch(p + sizeof(Ge) - 1);
            }
            Ge& dst = ws.pts[pos++];
            dst = pts[order[e] >> 1];
            if (order[e] & 1) {
                FeNegate(dst.y, dst.y, 1);
                FeNormalizeWeak(dst.y);
            }
            ++seg_len[nseg - 1];
        }
    }
    if (nseg > 0) flush(false);
}

}  // namespace

void EcmultPointsVar(Gej& r, const Ge* points, const Scalar* scalars, size_t n)
{
    // Each term k*P is split by the endomorphism into k1*P + k2*(lambda*P),
    // lambda*P = (beta*x, y), with halves below 2^128 in absolute value (a
    // negative half negates its point): twice the points over half the
    // bits, which saves about a tenth of the bucket additions and half the
    // doublings. Every buffer is sized once, from the number of terms, and
    // left uninitialized where every entry is written before it is read;
    // the scratch space of the bucket sums has a bounded size.
    GejSetInfinity(r);
    size_t terms = 0;
    for (size_t i = 0; i < n; ++i) terms += !points[i].infinity && !ScalarIsZero(scalars[i]);
    if (terms == 0) return;
    // Point indices travel in 31 bits.
    assert(terms < (size_t(1) << 30));
    // The window suits two halves a term; a half that is zero (rare) is
    // left out.
    const int c = BucketWindow(2 * terms, SPLIT_BITS);
    const size_t nwin = size_t(SPLIT_BITS / c + 1);
    const size_t per_win = size_t(1) << (c - 1);

    std::unique_ptr<Ge[]> pts(new Ge[2 * terms]);
    std::unique_ptr<int16_t[]> digits(new int16_t[2 * terms * nwin]);
    size_t live = 0;
    for (size_t i = 0; i < n; ++i) {
        if (points[i].infinity || ScalarIsZero(scalars[i])) continue;
        Scalar half[2];
        ScalarSplitLambda(half[0], half[1], scalars[i]);
        for (int h = 0; h < 2; ++h) {
            if (ScalarIsZero(half[h])) continue;
            Ge& p = pts[live];
            p = points[i];
            if (h == 1) FeMul(p.x, p.x, Beta());
            if (ScalarIsHigh(half[h])) {
                ScalarNegate(half[h], half[h]);
                FeNegate(p.y, p.y, 1);
                FeNormalizeWeak(p.y);
            }
            SignedDigits(&digits[live * nwin], half[h], c, int(nwin));
            ++live;
        }
    }
    // k = k1 + k2*lambda, so a term's halves are never both zero.
    assert(live > 0);

    // Windows are processed in groups, from the top: the entries of a group
    // (the points with a non-zero digit in one of its windows) are sorted
    // into its buckets (bucket (j - j0)*per_win + |d| - 1 for window j) by
    // index, then gathered, negated for negative digits, and every bucket
    // reduced to one point. Then the running sums form every window's sum
    // of k*bucket_k, and the windows are joined.
    const size_t group = std::max<size_t>(1, BUCKET_GROUP_ENTRIES / live);
    const size_t group_windows = std::min(group, nwin);
    const size_t group_entries = live * group_windows;
    const size_t cap = std::max<size_t>(2, std::min(group_entries, BUCKET_GROUP_ENTRIES));
    BucketScratch ws(cap);
    std::unique_ptr<uint32_t[]> order(new uint32_t[group_entries]);
    std::unique_ptr<uint32_t[]> segs(new uint32_t[3 * cap]);
    std::vector<uint32_t> start(per_win * group_windows + 1), fill(start.size());
    // Every window's reduced buckets (infinity when empty), for the running
    // sums that follow.
    std::unique_ptr<Ge[]> bucket(new Ge[nwin * per_win]);
    for (size_t j1 = nwin; j1 > 0; j1 -= std::min(j1, group)) {
        const size_t j0 = j1 - std::min(j1, group);
        const size_t nb = per_win * (j1 - j0);
        std::fill(start.begin(), start.begin() + nb + 1, 0);
        for (size_t i = 0; i < live; ++i)
            for (size_t j = j0; j < j1; ++j) {
                const int d = digits[i * nwin + j];
                if (d != 0) ++start[(j - j0) * per_win + size_t(d < 0 ? -d : d)];
            }
        for (size_t b = 0; b < nb; ++b) start[b + 1] += start[b];
        std::copy(start.begin(), start.begin() + nb, fill.begin());
        for (size_t i = 0; i < live; ++i)
            for (size_t j = j0; j < j1; ++j) {
                const int d = digits[i * nwin + j];
                if (d == 0) continue;
                order[fill[(j - j0) * per_win + size_t(d < 0 ? -d : d) - 1]++] = uint32_t(i << 1 | (d < 0));
            }
        SumBucketsChunked(&bucket[j0 * per_win], nb, start.data(), order.get(), pts.get(), ws, cap, segs.get(),
                          segs.get() + cap, segs.get() + 2 * cap);
    }

    // Window j's sum is sum_s T_s + seg_len * sum_s s * R_s over its
    // segments (the second sum by a short running sum), and the windows
    // are joined from the top with c doublings each.
    size_t seg = 1;
    while (nwin * seg < RUNNING_CHAINS && 4 * seg <= per_win) seg *= 2;
    const size_t seg_len = per_win / seg, nchains = nwin * seg;
    std::vector<Ge> sums(2 * nchains), rhs;
    PairScratch pws(2 * nchains);
    RunningSumsVar(sums.data(), bucket.get(), nchains, seg_len, pws, rhs);
    Gej acc;
    GejSetInfinity(acc);
    for (size_t j = nwin; j-- > 0;) {
        if (!acc.infinity)
            for (int d = 0; d < c; ++d) GejDouble(acc, acc);
        const Ge* tj = &sums[j * seg];
        const Ge* rj = &sums[nchains + j * seg];
        Gej running, sum;
        GejSetInfinity(running);
        GejSetInfinity(sum);
        for (size_t k = seg; k-- > 1;) {
            GejAddGeVar(running, running, rj[k]);
            GejAddVar(sum, sum, running);
        }
        if (!sum.infinity)
            for (size_t d = 1; d < seg_len; d *= 2) GejDouble(sum, sum);
        for (size_t k = 0; k < seg; ++k) GejAddGeVar(sum, sum, tj[k]);
        GejAddVar(acc, acc, sum);
    }
    r = acc;
}

void EcmultMultiSharedVar(Gej* r, size_t m, const size_t* ends, const OddTable* const* tables,
                          const Scalar* scalars)
{
    // Every scalar is split by the endomorphism, k = k1 + k2*lambda with
    // halves below 2^128 (a negative half negates its point; lambda*P is
    // (beta*x, y), so both halves read P's table). Output j is then
    // sum_b 2^b * W_jb, where W_jb sums the table entries that the width-w
    // NAF digits at bit b of output j's halves select. All the W_jb are
    // formed at once by affine additions sharing one inversion per round
    // (about half the cost of adding each entry to a Jacobian accumulator),
    // and each output is one chain of ~129 doublings with at most one mixed
    // addition per bit.
    constexpr size_t POS = SPLIT_BITS + 1;  // bit positions of a half's NAF
    const size_t n = m ? ends[m - 1] : 0;
    struct Pick {
        const Ge* entry;
        uint32_t bucket;
        bool negate, lambda;
    };
    std::vector<Pick> picks;
    picks.reserve(n * 2 * (POS / 8));
    std::vector<uint32_t> len(m * POS, 0);
    for (size_t j = 0, i = 0; j < m; ++j) {
        for (; i < ends[j]; ++i) {
            Scalar half[2];
            ScalarSplitLambda(half[0], half[1], scalars[i]);
            for (int h = 0; h < 2; ++h) {
                const bool high = ScalarIsHigh(half[h]);
                if (high) ScalarNegate(half[h], half[h]);
                // The second half reads the lambda table where there is one.
                const bool own_lambda = h == 1 && tables[i]->lambda_pts;
                const Ge* pts = own_lambda ? tables[i]->lambda_pts : tables[i]->pts;
                const bool lambda = h == 1 && !own_lambda;
                ForEachWnafDigit(half[h], tables[i]->w, [&](unsigned b, int d) {
                    assert(b < POS);
                    const uint32_t bucket = uint32_t(j * POS + b);
                    picks.push_back({&pts[((d < 0 ? -d : d) - 1) >> 1], bucket, (d < 0) != high, lambda});
                    ++len[bucket];
                });
            }
        }
    }

    std::vector<uint32_t> start(m * POS + 1, 0);
    for (size_t b = 0; b < m * POS; ++b) start[b + 1] = start[b] + len[b];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    // The entries sit at random in tables of megabytes: each is fetched
    // into the cache 24 picks before it is copied (8 left misses exposed).
    constexpr size_t AHEAD = 24;
    BucketScratch ws(std::max<size_t>(picks.size(), 2));
    for (size_t k = 0; k < picks.size(); ++k) {
        if (k + AHEAD < picks.size()) {
            const char* p = reinterpret_cast<const char*>(picks[k + AHEAD].entry);
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
            __builtin_prefetch(p + sizeof(Ge) - 1);
        }
        const Pick& pk = picks[k];
        Ge& e = ws.pts[fill[pk.bucket]++];
        e = *pk.entry;
        if (pk.lambda) FeMul(e.x, e.x, Beta());
        if (pk.negate) {
            FeNegate(e.y, e.y, 1);
            FeNormalizeWeak(e.y);
        }
    }
    ReduceBuckets(ws, start.data(), len.data(), m * POS);

    for (size_t j = 0; j < m; ++j) {
        Gej acc;
        GejSetInfinity(acc);
        for (size_t b = POS; b-- > 0;) {
            if (!acc.infinity) GejDouble(acc, acc);
            const size_t bucket = j * POS + b;
            if (len[bucket]) GejAddGeVar(acc, acc, ws.pts[start[bucket]]);
        }
        r[j] = acc;
    }
}

}  // namespace zkp
