// Fuzz target: the extension block's transaction and block readers, then
// their context-free checks. The first input byte picks the reader. A
// malformed encoding must end in a read failure and an invalid object in a
// validation or curve error, never in a crash; whatever reads writes a form
// that reads back to the same bytes and hash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <mw/exceptions/QRVException.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Transaction.h>

#include <cstdint>
#include <ios>
#include <memory>
#include <vector>

namespace {

template <typename T>
std::shared_ptr<const T> Read(const std::vector<uint8_t>& bytes)
{
    try {
        return T::Deserialize(bytes);
    } catch (const std::ios_base::failure&) {
    } catch (const QRVException&) {
    }
    return nullptr;
}

template <typename T>
void ReadWriteValidate(const std::vector<uint8_t>& bytes)
{
    const auto obj = Read<T>(bytes);
    if (!obj) return;
    if constexpr (std::is_same_v<T, mw::Block>) {
        if (!obj->GetHeader()) return;  // nothing to hash or check
    }
    const std::vector<uint8_t> written = obj->Serialized();
    const auto back = Read<T>(written);
    if (!back || back->Serialized() != written || back->GetHash() != obj->GetHash()) __builtin_trap();
    try {
        obj->Validate();
    } catch (const QRVException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) {
        ReadWriteValidate<mw::Block>(bytes);
    } else {
        ReadWriteValidate<mw::Transaction>(bytes);
    }
    return 0;
}
