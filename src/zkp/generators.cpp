/*
 * Derives curve points deterministically. A 32-byte key is hashed under two prefixes, each digest
 * is mapped to a point, and the two points are added. The generator set draws its keys in sequence
 * from a generator seeded with G's coordinates, then builds tables over the first 64 points of
 * each half. Changing the order of the draws or of the map's candidates gives different
 * generators.
 */
#include <zkp/generators.h>

#include <zkp/hash.h>

#include <crypto/sha256.h>

#include <cassert>
#include <cstring>

namespace zkp {
namespace {

Fe FeFromBytes(const uint8_t (&b)[32])
{
    Fe r;
    FeSetB32(r, b);
    return r;
}

// c = sqrt(-3) (this particular root) and d = (c - 1) / 2.
const Fe& MapC()
{
    static const uint8_t c[32] = {0x0a, 0x2d, 0x2b, 0xa9, 0x35, 0x07, 0xf1, 0xdf, 0x23, 0x37, 0x70,
                                  0xc2, 0xa7, 0x97, 0x96, 0x2c, 0xc6, 0x1f, 0x6d, 0x15, 0xda, 0x14,
                                  0xec, 0xd4, 0x7d, 0x8d, 0x27, 0xae, 0x1c, 0xd5, 0xf8, 0x52};
    static const Fe f = FeFromBytes(c);
    return f;
}

const Fe& MapD()
{
    static const uint8_t d[32] = {0x85, 0x16, 0x95, 0xd4, 0x9a, 0x83, 0xf8, 0xef, 0x91, 0x9b, 0xb8,
                                  0x61, 0x53, 0xcb, 0xcb, 0x16, 0x63, 0x0f, 0xb6, 0x8a, 0xed, 0x0a,
                                  0x76, 0x6a, 0x3e, 0xc6, 0x93, 0xd6, 0x8e, 0x6a, 0xfa, 0x40};
    static const Fe f = FeFromBytes(d);
    return f;
}

}  // namespace

void ShallueVanDeWoestijne(Ge& r, const Fe& t)
{
    Fe one, t2, den, w, x1, x2, x3, tmp;
    FeSetInt(one, 1);
    // w = c*t / (1 + 7 + t^2)
    FeSqr(t2, t);
    den = t2;
    Fe eight;
    FeSetInt(eight, 8);
    FeAdd(den, eight);
    FeInvVar(den, den);
    FeMul(w, MapC(), t);
    FeMul(w, w, den);
    // x1 = d - t*w
    FeMul(tmp, t, w);
    FeNegate(tmp, tmp, 1);
    x1 = MapD();
    FeAdd(x1, tmp);
    FeNormalizeWeak(x1);
    // x2 = -(x1 + 1)
    tmp = x1;
    FeAdd(tmp, one);
    // The sum of two magnitude-1 values has magnitude 2, so the negation is sized for 2.
    FeNegate(x2, tmp, 2);
    FeNormalizeWeak(x2);
    // x3 = 1 + 1/w^2
    FeSqr(tmp, w);
    FeInvVar(tmp, tmp);
    x3 = tmp;
    FeAdd(x3, one);
    FeNormalizeWeak(x3);

    // Each attempt overwrites r, and short-circuiting stops at the first success, so r keeps the
    // earliest valid candidate.
    const bool ok = GeSetXQuad(r, x1) || GeSetXQuad(r, x2) || GeSetXQuad(r, x3);
    assert(ok);  // one of the three always lies on the curve
    (void)ok;
    // The candidates depend on t only through t^2, so t and -t share an x; parity, meaningful only
    // once normalized, gives them opposite points.
    Fe tn = t;
    FeNormalize(tn);
    if (FeIsOdd(tn)) GeNeg(r, r);
}

void generator_generate(Ge& r, const uint8_t* key32)
{
    static const char prefix1[] = "1st generation: ";
    static const char prefix2[] = "2nd generation: ";
    uint8_t h1[32], h2[32];
    // 16 counts the prefix characters without the terminating NUL.
    CSHA256().Write(reinterpret_cast<const uint8_t*>(prefix1), 16).Write(key32, 32).Finalize(h1);
    CSHA256().Write(reinterpret_cast<const uint8_t*>(prefix2), 16).Write(key32, 32).Finalize(h2);
    Fe t1, t2;
    FeSetB32(t1, h1);
    FeSetB32(t2, h2);
    Ge p1, p2;
    ShallueVanDeWoestijne(p1, t1);
    ShallueVanDeWoestijne(p2, t2);
    Gej sum;
    GejSetGe(sum, p1);
    GejAddGeVar(sum, sum, p2);
    GeSetGejVar(r, sum);
}

bulletproof_generators::bulletproof_generators(size_t n)
{
    // H_i is read at n/2 + i for i up to 63: n = 128 ends exactly at index 127, while a smaller n
    // would overrun.
    assert(n % 2 == 0 && n >= 128);
    uint8_t seed[64];
    FeGetB32(seed, GeConstG().x);
    FeGetB32(seed + 32, GeConstG().y);
    Rfc6979HmacSha256 rng(seed, sizeof(seed));
    m_points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint8_t key[32];
        rng.Generate(key);
        generator_generate(m_points[i], key);
    }
    // G_i fills slots 0 to 63 and H_i slots 64 to 127, the offset h_table and h_const_table rely
    // on.
    std::vector<Gej> bases(128);
    for (size_t i = 0; i < 64; ++i) {
        GejSetGe(bases[i], m_points[i]);
        GejSetGe(bases[64 + i], m_points[n / 2 + i]);
    }
    m_tables = BuildOddTablesVar(bases.data(), bases.size(), 10, true);
    m_const_tables = BuildOddTablesVar(bases.data(), bases.size(), CONST_TABLE_WIDTH);
}

std::unique_ptr<bulletproof_generators> bulletproof_generators_create(size_t n)
{
    return std::make_unique<bulletproof_generators>(n);
}

}  // namespace zkp
