// Hash to curve (the Shallue-van de Woestijne map in Fouque-Tibouchi form),
// generators derived from a 32-byte key, and the set of 256 generators the
// range proofs use.
//
// Thread safety: pure functions; a generator set is immutable after creation
// and may be shared between threads.
#ifndef QRV_ZKP_GENERATORS_H_
#define QRV_ZKP_GENERATORS_H_

#include <zkp/ecmult.h>
#include <zkp/group.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zkp {

// Maps a field element to a curve point. t must not be 0.
void ShallueVanDeWoestijne(Ge& r, const Fe& t);

// The generator of a 32-byte key: map(SHA256("1st generation: " || key)) +
// map(SHA256("2nd generation: " || key)).
void generator_generate(Ge& r, const uint8_t* key32);

// The range proofs' generator set: `n` points drawn from an HMAC-SHA256 bit
// generator seeded with the standard G, and G itself as blinding generator.
// For a 64-bit proof, G_i = point(i) and H_i = point(n/2 + i).
class bulletproof_generators
{
public:
    explicit bulletproof_generators(size_t n);

    size_t size() const { return m_points.size(); }
    const Ge& point(size_t i) const { return m_points[i]; }
    const Ge& blinding_gen() const { return GeConstG(); }

    // Width-10 odd-multiple tables of G_i (i < 64) and H_i (i < 64), with
    // their lambda tables, for verification and the prover's inner-product
    // rounds (wide: these points are in every check).
    const OddTable& g_table(size_t i) const { return m_tables[i]; }
    const OddTable& h_table(size_t i) const { return m_tables[64 + i]; }
    // Width-6 tables of the same points, for constant-time proving.
    const OddTable& g_const_table(size_t i) const { return m_const_tables[i]; }
    const OddTable& h_const_table(size_t i) const { return m_const_tables[64 + i]; }

private:
    std::vector<Ge> m_points;
    OddTables m_tables;
    OddTables m_const_tables;
};

// Creates a set of `n` generators (n even and at least 128 for 64-bit
// proofs); the project uses 256.
std::unique_ptr<bulletproof_generators> bulletproof_generators_create(size_t n);

}  // namespace zkp

#endif  // QRV_ZKP_GENERATORS_H_
