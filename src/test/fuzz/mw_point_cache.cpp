// Fuzz target: the remembered points of commitments and keys against the
// plain parsers. The input is read as 33-byte encodings, each taken as a key
// and as a commitment: parsed one by one and as one list, twice (the second
// time mostly found), they must be refused with the same text as the plain
// parser refuses them, or give the point of their own bytes.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <mw/crypto/Context.h>
#include <mw/crypto/PointCache.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/BigInteger.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// "point " and what `parse` gives, or "refused " and the refusal's text.
template <typename Fn>
std::string Outcome(const Fn& parse)
{
    try {
        return "point " + parse();
    } catch (const CryptoException& e) {
        return std::string("refused ") + e.what();
    }
}

template <typename T>
void Check(const std::vector<T>& items)
{
    for (int round = 0; round < 2; ++round) {
        for (const T& item : items) {
            std::string plain, remembered;
            if constexpr (std::is_same_v<T, PublicKey>) {
                plain = Outcome([&] { return ConversionUtil::ToPublicKey(ConversionUtil::ToSecp256k1(item)).Format(); });
                remembered = Outcome([&] { return ConversionUtil::ToPublicKey(PointCache::ParseKey(item)).Format(); });
                if (remembered.rfind("point ", 0) == 0 && remembered != "point " + item.Format()) std::abort();
            } else {
                plain = Outcome([&] { return ConversionUtil::ToCommitment(ConversionUtil::ToSecp256k1(item)).Format(); });
                remembered =
                    Outcome([&] { return ConversionUtil::ToCommitment(PointCache::ParseCommitment(item)).Format(); });
                if (remembered.rfind("point ", 0) == 0 && remembered != "point " + item.Format()) std::abort();
            }
            if (plain != remembered) std::abort();
        }
        // The list: refused as the plain list is, for its first item that is
        // no point, or every point its own bytes'.
        std::string plain, remembered;
        if constexpr (std::is_same_v<T, PublicKey>) {
            plain = Outcome([&] {
                (void)ConversionUtil::ToSecp256k1(items);
                return std::string();
            });
            remembered = Outcome([&] {
                const auto points = PointCache::ParseKeys(items);
                for (size_t i = 0; i < items.size(); ++i) {
                    if (ConversionUtil::ToPublicKey(points[i]) != items[i]) std::abort();
                }
                return std::string();
            });
        } else {
            plain = Outcome([&] {
                (void)ConversionUtil::ToSecp256k1(items);
                return std::string();
            });
            remembered = Outcome([&] {
                const auto points = PointCache::ParseCommitments(items);
                for (size_t i = 0; i < items.size(); ++i) {
                    if (ConversionUtil::ToCommitment(points[i]) != items[i]) std::abort();
                }
                return std::string();
            });
        }
        if (plain != remembered) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PublicKey> keys;
    std::vector<Commitment> commitments;
    for (size_t at = 0; at + 33 <= size && keys.size() < 64; at += 33) {
        keys.emplace_back(BigInt<33>(data + at));
        commitments.emplace_back(BigInt<33>(data + at));
    }
    Check(keys);
    Check(commitments);
    return 0;
}
