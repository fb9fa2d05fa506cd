// Internals of the SHA-256 routine selection, shared by the processor-specific
// sources and by the tests: the routine signatures, the per-processor entry
// points, and the selection as a pure function of the CPUID/XCR0 bits.
//
// Thread safety: `Select` writes the process-wide routine slots and has the
// same start-up-only contract as `SHA256AutoDetect`; the rest is stateless.
#ifndef QRV_CRYPTO_SHA256_INTERNAL_H_
#define QRV_CRYPTO_SHA256_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace sha256 {
/** Compresses `blocks` consecutive 64-byte blocks at `chunk` into `s`. */
void Transform(uint32_t* s, const unsigned char* chunk, size_t blocks);
/** One lane of the 64-byte double hash, straight-line. */
void TransformD64(unsigned char* out, const unsigned char* in);
}  // namespace sha256

#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
#define QRV_SHA256_X86 1
namespace sha256_sse4 {
void Transform(uint32_t* s, const unsigned char* chunk, size_t blocks);
}
namespace sha256d64_sse41 {
void Transform_4way(unsigned char* out, const unsigned char* in);
}
namespace sha256d64_avx2 {
void Transform_8way(unsigned char* out, const unsigned char* in);
}
namespace sha256_shani {
void Transform(uint32_t* s, const unsigned char* chunk, size_t blocks);
}
namespace sha256d64_shani {
void Transform_2way(unsigned char* out, const unsigned char* in);
}
#endif

namespace sha256_internal {

/** The four routine sets that can be selected. */
enum class Implementation {
    STANDARD,   //!< portable code only
    SHANI,      //!< SHA extensions, 1 and 2 lanes
    SSE4,       //!< SSE4 one lane, SSE4.1 four lanes
    SSE4_AVX2,  //!< as SSE4, plus AVX2 eight lanes
};

/** The processor feature words the selection depends on. */
struct CpuidBits {
    uint32_t leaf1_ecx{0};  //!< CPUID leaf 1, sub-leaf 0, ECX
    uint32_t leaf7_ebx{0};  //!< CPUID leaf 7, sub-leaf 0, EBX (ignored without SSE4.1)
    uint64_t xcr0{0};       //!< XGETBV(0) (ignored without OSXSAVE and AVX)
};

/** The routine set for these feature bits; no side effects. */
Implementation Choose(const CpuidBits& bits);

/** The start-up log text of a routine set. */
std::string Describe(Implementation impl);

/** Fills the routine slots with `impl` and returns its description. */
std::string Select(Implementation impl);

/** Checks the routines currently selected against fixed expected values. */
bool SelfTest();

}  // namespace sha256_internal

#endif  // QRV_CRYPTO_SHA256_INTERNAL_H_
