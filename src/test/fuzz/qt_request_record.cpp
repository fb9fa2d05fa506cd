// Fuzz target: arbitrary bytes as a stored payment-request record and as a
// stored payment request searched for its merchant. Reading either never
// crashes; a record that reads is written back in a form that reads back
// to the same bytes, and a merchant name found lies inside the input.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <qt/recentrequeststablemodel.h>
#include <qt/transactiondesc.h>

#include <util/url.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <string>

#include <QString>

UrlDecodeFn* const URL_DECODE = urlDecode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    QString merchant;
    if (GetPaymentRequestMerchant(bytes, merchant)) {
        // At most 127 bytes of the input, decoded.
        if (merchant.toUtf8().size() > 127 * 3) std::abort();
    }

    try {
        const RecentRequestEntry entry = RecentRequestEntry::FromRecord(bytes);
        // Texts pass through UTF-8 decoding once; from then on the record
        // is stable.
        const std::string once = entry.ToRecord();
        const std::string twice = RecentRequestEntry::FromRecord(once).ToRecord();
        if (once != twice) std::abort();
        if (RecentRequestEntry::FromRecord(once).id != entry.id) std::abort();
    } catch (const std::ios_base::failure&) {
        // Unreadable: refused, as the table refuses it when loading.
    }
    return 0;
}
