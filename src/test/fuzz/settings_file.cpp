// Fuzz target: the settings file ("settings.json"). The input is the file's
// text, read as start-up reads it, against the node's whole option table. A
// refused file must come with an error text; a file that is taken must be
// readable by every query of every registered option it names, whatever the
// types of its values: a query that throws is a fault (it would stop the
// program far from the file, with a bare type error).
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <fs.h>
#include <init.h>
#include <test/fuzz/fuzz_util.h>
#include <util/settings.h>
#include <util/system.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A file of its own for the inputs, removed at exit.
struct Setup {
    fs::path dir;
    fs::path file;
    Setup()
    {
        fuzz::SilenceLog();
        dir = fs::temp_directory_path() / fs::unique_path("qrv_fuzz_settings_%%%%-%%%%");
        fs::create_directories(dir);
        file = dir / "settings.json";
    }
    ~Setup()
    {
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    FILE* out = fsbridge::fopen(setup.file, "wb");
    if (!out) std::abort();
    if (std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();

    ArgsManager args;
    AddServerArgs(args);
    args.ForceSetArg("-settings", setup.file.string());
    std::vector<std::string> errors;
    if (!args.ReadSettingsFile(&errors)) {
        if (errors.empty()) std::abort();
        return 0;
    }

    std::vector<std::string> names;
    args.LockSettings([&](const util::Settings& settings) {
        for (const auto& setting : settings.rw_settings) names.push_back(setting.first);
    });
    for (const std::string& name : names) {
        // The program queries registered names only; the others stay in the
        // file untouched.
        const std::string arg = "-" + name;
        if (!args.GetArgFlags(arg)) continue;
        (void)args.GetArg(arg, "");
        (void)args.GetArg(arg, int64_t{0});
        (void)args.GetBoolArg(arg, false);
        (void)args.GetArgs(arg);
        (void)args.IsArgSet(arg);
        (void)args.IsArgNegated(arg);
    }
    return 0;
}
