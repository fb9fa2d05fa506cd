// How many extension-block signatures and range proofs reached verification
// while a VerifyCount lived (the library's process-wide counters, cached
// ones included), so that a test can show that a check refused its input
// before any of that work.
//
// Thread safety: the counters are atomic; verification on other threads
// during the object's life counts too.
#ifndef QRV_TEST_UTIL_VERIFY_COUNT_H_
#define QRV_TEST_UTIL_VERIFY_COUNT_H_

#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Schnorr.h>

#include <cstdint>

namespace test {

class VerifyCount
{
public:
    VerifyCount() : m_signatures(Schnorr::TEST_VerifyCount()), m_range_proofs(Bulletproofs::TEST_VerifyCount()) {}

    uint64_t Signatures() const { return Schnorr::TEST_VerifyCount() - m_signatures; }
    uint64_t RangeProofs() const { return Bulletproofs::TEST_VerifyCount() - m_range_proofs; }

private:
    const uint64_t m_signatures;
    const uint64_t m_range_proofs;
};

}  // namespace test

#endif  // QRV_TEST_UTIL_VERIFY_COUNT_H_
