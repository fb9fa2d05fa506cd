// Fuzz target: the configuration file. The input is the text of a file, read
// against the node's whole option table, strictly and with unknown names
// ignored. A refused file must be an error text, never a crash. A parse
// error names its line and what was expected, and at most an option name:
// whatever else a line holds may be a password, so any other word of the
// input in a parse error is a fault.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <init.h>
#include <test/fuzz/fuzz_util.h>
#include <util/system.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

class ConfigReader : public ArgsManager
{
public:
    ConfigReader() { AddServerArgs(*this); }
    bool Read(const std::string& text, std::string& error, bool ignore_invalid_keys)
    {
        std::istringstream stream(text);
        return ReadConfigStream(stream, "fuzz.conf", error, ignore_invalid_keys);
    }
};

// Whether `name` ("[-]*[section.][no]option", as a parse error shows it)
// names a registered option.
bool IsOptionName(const ArgsManager& args, std::string name)
{
    name.erase(0, std::min(name.find_first_not_of('-'), name.size()));
    const std::string::size_type point = name.find('.');
    if (point != std::string::npos) name.erase(0, point + 1);
    if (name.substr(0, 2) == "no") name.erase(0, 2);
    return !name.empty() && args.GetArgFlags("-" + name).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool ignore_invalid_keys : {false, true}) {
        ConfigReader args;
        std::string error;
        if (args.Read(text, error, ignore_invalid_keys)) continue;
        if (error.empty()) std::abort();
        static const std::string parse_error = "parse error on line ";
        if (error.compare(0, parse_error.size(), parse_error) != 0) continue;
        // "parse error on line N: <name>, ..." shows a name; the other
        // forms ("N: expected ...", "N: options ...", "N, using # ...")
        // show nothing of the line.
        const std::string::size_type colon = error.find(": ");
        if (colon == std::string::npos) continue;
        const std::string rest = error.substr(colon + 2);
        if (rest.compare(0, 9, "expected ") == 0 || rest.compare(0, 8, "options ") == 0) continue;
        const std::string::size_type comma = rest.find(", ");
        if (comma == std::string::npos || !IsOptionName(args, rest.substr(0, comma))) std::abort();
    }
    return 0;
}
