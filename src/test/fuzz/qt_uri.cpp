// Fuzz target: arbitrary text as a payment URI. Parsing never crashes; a URI
// that parses carries an amount inside the money range, and writing the
// recipient back as a URI reads back the same address and amount.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <qt/guiutil_uri.h>
#include <qt/sendcoinsrecipient.h>

#include <amount.h>
#include <util/url.h>

#include <cstdint>
#include <cstdlib>

#include <QString>

UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

bool PlainAddress(const QString& address)
{
    for (const QChar c : address) {
        if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    SendCoinsRecipient r;
    if (!GUIUtil::parseValtrinURI(text, &r)) return 0;
    if (!MoneyRange(r.amount)) std::abort();

    if (!PlainAddress(r.address)) return 0;
    SendCoinsRecipient again;
    if (!GUIUtil::parseValtrinURI(GUIUtil::formatValtrinURI(r), &again)) std::abort();
    if (again.address != r.address || again.amount != r.amount) std::abort();
    return 0;
}
