// Fuzz target: what a REST caller controls of a "/rest/getutxos" request.
// The input is the URI part after the prefix, a NUL byte, then the request
// body. The URI part goes through the format parser, then the request parser
// with the body. Every refusal must be a 400 or a 404 with a text; an
// accepted request names at most MAX_GETUTXOS_OUTPOINTS outpoints.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <rest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string::size_type nul = input.find('\0');
    const std::string uri_part = input.substr(0, nul);
    const std::string body = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    std::string param;
    const RetFormat format = ParseDataFormat(param, uri_part);
    if (param.size() > uri_part.size()) std::abort();

    GetUtxosRequest request;
    const std::optional<RESTError> error = ParseGetUtxosRequest(param, format, body, request);
    if (error) {
        if ((error->status != 400 && error->status != 404) || error->message.empty()) std::abort();
    } else if (request.outpoints.size() > MAX_GETUTXOS_OUTPOINTS) {
        std::abort();
    }
    return 0;
}
