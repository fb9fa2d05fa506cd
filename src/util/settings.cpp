#include <util/settings.h>

#include <tinyformat.h>
#include <util/system.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace util {
namespace {

// The sources in the order they are visited; earlier sources rank higher.
enum class Source {
    FORCED,
    COMMAND_LINE,
    RW_SETTINGS,
    CONFIG_FILE_NETWORK_SECTION,
    CONFIG_FILE_DEFAULT_SECTION
};

// Calls fn(span, source) for each source that holds `name`, highest first.
// A source without the name is not visited at all.
template <typename Fn>
void MergeSettings(const Settings& settings, const std::string& section, const std::string& name, Fn&& fn)
{
    if (auto* value = FindKey(settings.forced_settings, name)) {
        fn(SettingsSpan(*value), Source::FORCED);
    }
    if (auto* values = FindKey(settings.command_line_options, name)) {
        fn(SettingsSpan(*values), Source::COMMAND_LINE);
    }
    if (auto* value = FindKey(settings.rw_settings, name)) {
        fn(SettingsSpan(*value), Source::RW_SETTINGS);
    }
    if (!section.empty()) {
        if (auto* map = FindKey(settings.ro_config, section)) {
            if (auto* values = FindKey(*map, name)) {
                fn(SettingsSpan(*values), Source::CONFIG_FILE_NETWORK_SECTION);
            }
        }
    }
    if (auto* map = FindKey(settings.ro_config, "")) {
        if (auto* values = FindKey(*map, name)) {
            fn(SettingsSpan(*values), Source::CONFIG_FILE_DEFAULT_SECTION);
        }
    }
}

bool IsConfigSource(Source source)
{
    return source == Source::CONFIG_FILE_NETWORK_SECTION || source == Source::CONFIG_FILE_DEFAULT_SECTION;
}

}  // namespace

bool ReadSettings(const fs::path& path, std::map<std::string, SettingsValue>& values, std::vector<std::string>& errors)
{
    values.clear();
    errors.clear();

    // A missing file is normal: nothing has been saved yet. A file that is
    // there but cannot be opened is an error, so that start-up does not
    // replace it with an empty one.
    boost::system::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (!exists && (!ec || ec == boost::system::errc::no_such_file_or_directory)) return true;

    FILE* file = fsbridge::fopen(path, "rb");
    if (!file) {
        errors.emplace_back(
            tinyformat::format("Unable to open settings file %s for reading: %s", path.string(), std::strerror(errno)));
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file)) > 0) text.append(buf, n);
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);

    SettingsValue in;
    if (read_failed) {
        errors.emplace_back(tinyformat::format("Failed reading settings file %s", path.string()));
        return false;
    }
    if (!in.read(text)) {
        errors.emplace_back(tinyformat::format("Unable to parse settings file %s", path.string()));
        return false;
    }
    if (!in.isObject()) {
        errors.emplace_back(tinyformat::format("Found non-object value %s in settings file %s", in.write(), path.string()));
        return false;
    }

    const std::vector<std::string>& in_keys = in.getKeys();
    const std::vector<SettingsValue>& in_values = in.getValues();
    for (size_t i = 0; i < in_keys.size(); ++i) {
        auto inserted = values.emplace(in_keys[i], in_values[i]);
        if (!inserted.second) {
            errors.emplace_back(tinyformat::format("Found duplicate key %s in settings file %s", in_keys[i], path.string()));
        }
    }
    return errors.empty();
}

SettingsFileSync g_settings_sync{FileCommit, DirectoryCommit};

bool WriteSettings(const fs::path& path, const std::map<std::string, SettingsValue>& values,
                   std::vector<std::string>& errors)
{
    SettingsValue out(SettingsValue::VOBJ);
    for (const auto& value : values) {
        out.__pushKV(value.first, value.second);
    }
    FILE* file = fsbridge::fopen(path, "wb");
    if (!file) {
        errors.emplace_back(
            tinyformat::format("Unable to open settings file %s for writing: %s", path.string(), std::strerror(errno)));
        return false;
    }
    const std::string text = out.write(/*prettyIndent=*/1, /*indentLevel=*/4) + "\n";
    // The first step that fails gives the cause (an I/O error when it left
    // no error number).
    int cause = 0;
    const auto step = [&cause](bool done) {
        if (!done && cause == 0) cause = errno != 0 ? errno : EIO;
        return done;
    };
    // The file is renamed over the real one next; it must be complete and on
    // disk first, or a crash could leave a truncated settings file behind.
    errno = 0;
    bool ok = step(std::fwrite(text.data(), 1, text.size(), file) == text.size());
    errno = 0;
    ok = step(g_settings_sync.commit_file(file)) && ok;
    errno = 0;
    ok = step(std::fclose(file) == 0) && ok;
    if (!ok) {
        errors.emplace_back(
            tinyformat::format("Unable to write settings file %s: %s", path.string(), std::strerror(cause)));
        return false;
    }
    return true;
}

SettingsValue GetSetting(const Settings& settings, const std::string& section, const std::string& name,
                         bool ignore_default_section_config, bool get_chain_name)
{
    SettingsValue result;
    bool done = false;
    MergeSettings(settings, section, name, [&](SettingsSpan span, Source source) {
        if (done) return;
        // Default-section values of a network-only option do not count off
        // the main network; a negation there still does.
        if (ignore_default_section_config && source == Source::CONFIG_FILE_DEFAULT_SECTION && !span.last_negated()) {
            return;
        }
        // The chain flags are looked up ignoring negations, so that "-noregtest"
        // on the command line does not hide "regtest=1" in the file.
        if (get_chain_name && span.last_negated()) return;

        if (!span.empty()) {
            // The configuration file lets the first value win (counting from
            // its last negation); the other sources the last.
            result = (IsConfigSource(source) && !get_chain_name) ? *span.begin() : span.data[span.size - 1];
            done = true;
        } else if (span.last_negated()) {
            result = false;
            done = true;
        }
    });
    return result;
}

std::vector<SettingsValue> GetSettingsList(const Settings& settings, const std::string& section,
                                           const std::string& name, bool ignore_default_section_config)
{
    std::vector<SettingsValue> result;
    bool done = false;
    bool prev_negated_empty = false;
    MergeSettings(settings, section, name, [&](SettingsSpan span, Source source) {
        // Configuration values are added even after a higher source ended,
        // unless a source ended in a negation while nothing was collected.
        const bool add_zombie_config = IsConfigSource(source) && !prev_negated_empty;

        if (ignore_default_section_config && source == Source::CONFIG_FILE_DEFAULT_SECTION) return;

        if (!done || add_zombie_config) {
            for (const auto& value : span) {
                if (value.isArray()) {
                    result.insert(result.end(), value.getValues().begin(), value.getValues().end());
                } else {
                    result.push_back(value);
                }
            }
        }
        done |= source == Source::FORCED || span.negated() > 0;
        prev_negated_empty |= span.last_negated() && result.empty();
    });
    return result;
}

bool OnlyHasDefaultSectionSetting(const Settings& settings, const std::string& section, const std::string& name)
{
    bool has_default_section_setting = false;
    bool has_other_setting = false;
    MergeSettings(settings, section, name, [&](SettingsSpan span, Source source) {
        if (span.empty()) return;
        if (source == Source::CONFIG_FILE_DEFAULT_SECTION) {
            has_default_section_setting = true;
        } else {
            has_other_setting = true;
        }
    });
    return has_default_section_setting && !has_other_setting;
}

}  // namespace util
