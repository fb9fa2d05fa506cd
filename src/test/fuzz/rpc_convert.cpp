// Fuzz target: client argument conversion. The input is a method name and
// its arguments, one per line, converted positionally and by name as the
// command-line client and the console convert them. Bad arguments must end
// in a std::runtime_error, never in a crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <rpc/client.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::string method;
    std::getline(lines, method);
    std::vector<std::string> args;
    for (std::string line; std::getline(lines, line);) {
        args.push_back(line);
    }
    try {
        (void)RPCConvertValues(method, args);
    } catch (const std::runtime_error&) {
    }
    try {
        (void)RPCConvertNamedValues(method, args);
    } catch (const std::runtime_error&) {
    }
    try {
        (void)ParseNonRFCJSONValue(method);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
