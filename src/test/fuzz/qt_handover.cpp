// Fuzz target: arbitrary bytes as what a local peer sends to the payment
// server's hand-over socket. Reading never crashes and never reads past the
// per-connection limit; a whole message read is exactly the bytes its
// encoding gives, and any longer input that starts with it reads the same.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <qt/paymentserver.h>

#include <util/url.h>

#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

UrlDecodeFn* const URL_DECODE = urlDecode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QString uri;
    const handover::ReadStatus status = handover::Read(bytes, &uri);
    if (status != handover::ReadStatus::COMPLETE) {
        if (!uri.isNull()) std::abort();
        return 0;
    }
    const QByteArray encoded = handover::Encode(uri);
    if (encoded.size() > handover::MAX_HANDOVER_BYTES) std::abort();
    if (!bytes.startsWith(encoded)) std::abort();

    QString again;
    if (handover::Read(bytes + QByteArray("tail"), &again) != handover::ReadStatus::COMPLETE || again != uri) {
        std::abort();
    }
    return 0;
}
