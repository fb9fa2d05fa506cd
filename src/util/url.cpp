#include <util/url.h>

#include <event2/http.h>

#include <cstdlib>
#include <string>

std::string urlDecode(const std::string& urlEncoded)
{
    std::string res;
    if (!urlEncoded.empty()) {
        // decode_plus 0: a "+" in a path is a plus, not a space.
        char* decoded = evhttp_uridecode(urlEncoded.c_str(), /*decode_plus=*/0, /*size_out=*/nullptr);
        if (decoded) {
            res = std::string(decoded);
            free(decoded);
        }
    }
    return res;
}
