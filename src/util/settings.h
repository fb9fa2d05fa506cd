// Option values kept by source, and the rules that merge them.
//
// Every option value is stored apart by where it came from (forced by the
// program, the command line, the settings file, the configuration file
// section by section) and merged only when read. A negated option ("-nofoo")
// is stored as the boolean false. The functions here are pure: they read a
// Settings passed by reference and keep no state. This file also reads and
// writes the settings file itself ("settings.json").
//
// Thread safety: stateless; the caller holds the lock that guards the
// Settings it passes (ArgsManager::cs_args) for the whole call.
#ifndef QRV_UTIL_SETTINGS_H_
#define QRV_UTIL_SETTINGS_H_

#include <fs.h>

#include <univalue.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace util {

// One option value: null, boolean, text, number, object or array.
using SettingsValue = UniValue;

// The option values of the process by source. Names are stored without the
// leading dash ("datadir" for "-datadir"); maps order their text keys
// byte-wise.
struct Settings {
    // Values forced by the program; one value a name.
    std::map<std::string, SettingsValue> forced_settings;
    // Command-line values in the order given.
    std::map<std::string, std::vector<SettingsValue>> command_line_options;
    // The values of the settings file; one value a name, any JSON type.
    std::map<std::string, SettingsValue> rw_settings;
    // Configuration-file values per section, in file order. The default
    // section (outside any section header) has the empty name.
    std::map<std::string, std::map<std::string, std::vector<SettingsValue>>> ro_config;
};

// Reads the settings file at `path` into `values`. A missing file is no
// error. Returns false with texts in `errors` when the file cannot be opened
// or read, is not one JSON object, or repeats a name (the first value of a
// repeated name is kept and reading goes on).
bool ReadSettings(const fs::path& path, std::map<std::string, SettingsValue>& values,
                  std::vector<std::string>& errors);

// Writes `values` to `path` as one JSON object in ascending name order,
// flushed to stable storage before it returns true. On failure appends a text
// to `errors` and returns false; the file may then be incomplete, so callers
// write a temporary file and rename it over the real one.
bool WriteSettings(const fs::path& path, const std::map<std::string, SettingsValue>& values,
                   std::vector<std::string>& errors);

// How a written settings file is made durable: WriteSettings syncs the file's
// data (`commit_file`) before the caller renames it over the old file, and the
// caller syncs the directory (`commit_directory`) after the rename, so a power
// loss leaves the old or the new complete file. Tests replace the two to see
// that both run, in that order, or to make one fail; nothing else changes them.
struct SettingsFileSync {
    bool (*commit_file)(FILE* file);
    bool (*commit_directory)(const fs::path& dirname);
};
extern SettingsFileSync g_settings_sync;

// The value of option `name` merged from all sources, null when no source
// decides. `section` names the configuration section of the selected network
// (empty: none). With `ignore_default_section_config` values of the default
// section do not count, except a negation. With `get_chain_name` negations are
// skipped wherever they stand and the last value of each source wins.
SettingsValue GetSetting(const Settings& settings, const std::string& section, const std::string& name,
                         bool ignore_default_section_config, bool get_chain_name);

// Every value of option `name` that counts, in source order; JSON arrays are
// expanded one level.
std::vector<SettingsValue> GetSettingsList(const Settings& settings, const std::string& section,
                                           const std::string& name, bool ignore_default_section_config);

// True when option `name` is set (ends in a value that stands) in the
// default configuration section and in no other source.
bool OnlyHasDefaultSectionSetting(const Settings& settings, const std::string& section, const std::string& name);

// A read-only view of consecutive values, with the negation rules: only the
// values after the last negation stand. Never outlives the values it views.
struct SettingsSpan {
    explicit SettingsSpan() = default;
    explicit SettingsSpan(const SettingsValue& value) noexcept : SettingsSpan(&value, 1) {}
    explicit SettingsSpan(const SettingsValue* data, size_t size) noexcept : data(data), size(size) {}
    explicit SettingsSpan(const std::vector<SettingsValue>& vec) noexcept : SettingsSpan(vec.data(), vec.size()) {}

    // The first value after the last negation.
    const SettingsValue* begin() const { return data + negated(); }
    const SettingsValue* end() const { return data + size; }
    // True when there are no values or the last one is negated.
    bool empty() const { return size == 0 || last_negated(); }
    // True when the last value is negated.
    bool last_negated() const { return size > 0 && data[size - 1].isFalse(); }
    // The number of values up to and including the last negated one.
    size_t negated() const
    {
        for (size_t i = size; i > 0; --i) {
            if (data[i - 1].isFalse()) return i;
        }
        return 0;
    }

    const SettingsValue* data = nullptr;
    size_t size = 0;
};

// The mapped value of `key` in `map`, or null. Never inserts.
template <typename Map, typename Key>
auto FindKey(Map&& map, Key&& key) -> decltype(&map.at(key))
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace util

#endif  // QRV_UTIL_SETTINGS_H_
