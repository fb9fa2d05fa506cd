#include <util/system.h>

#include <chainparamsbase.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

const char* const VALTRIN_CONF_FILENAME = "quorvalenton.conf";
const char* const VALTRIN_SETTINGS_FILENAME = "settings.json";

ArgsManager gArgs;

// ============================================================================
// Option names and values
// ============================================================================

std::string SettingName(const std::string& arg)
{
    return arg.size() > 0 && arg[0] == '-' ? arg.substr(1) : arg;
}

bool InterpretBool(const std::string& strValue)
{
    if (strValue.empty()) return true;
    return atoi(strValue) != 0;
}

namespace {

// Splits an option key as written (without leading dashes) into its section
// (text before the first point; `section` is left alone when there is none)
// and its bare name, dropping a "no" prefix. Returns whether the key was
// negated.
bool SplitOptionKey(std::string& section, std::string& key)
{
    const std::string::size_type option_index = key.find('.');
    if (option_index != std::string::npos) {
        section = key.substr(0, option_index);
        key.erase(0, option_index + 1);
    }
    if (key.substr(0, 2) == "no") {
        key.erase(0, 2);
        return true;
    }
    return false;
}

bool IsSensitive(const ArgsManager& args, const std::string& bare_name)
{
    const std::optional<unsigned int> flags = args.GetArgFlags("-" + bare_name);
    return flags && (*flags & ArgsManager::SENSITIVE);
}

// Reads one name and value of the command line, the configuration file or the
// settings file: splits off the section, reads a "no" prefix as a negation (or
// a double negative) and keeps any other value as text. `key` comes back as
// the bare name. The double-negative warning never shows the value of a
// SENSITIVE option, nor of an unknown one.
util::SettingsValue InterpretOption(std::string& section, std::string& key, const std::string& value,
                                    const ArgsManager& args)
{
    if (SplitOptionKey(section, key)) {
        if (!value.empty() && atoi(value) == 0) {
            // An unknown name may be a misspelt secret: its value is not shown.
            const bool shown = args.GetArgFlags("-" + key) && !IsSensitive(args, key);
            LogPrintf("Warning: parsed potentially confusing double-negative -%s=%s\n", key, shown ? value : "****");
            return true;
        }
        return false;
    }
    return value;
}

// Whether `c` may be part of an option name as written: ASCII letters and
// digits, "-" and "_", and the "." after a section.
bool IsOptionNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// Where the option name at `pos` of `text` ends: the first character that
// cannot be part of a name, or the end.
std::string::size_type OptionNameEnd(const std::string& text, std::string::size_type pos)
{
    while (pos < text.size() && IsOptionNameChar(text[pos])) ++pos;
    return pos;
}

// `text` ("[-]name[=value]", as written on the command line) with the value
// replaced by "****" when the option it names is SENSITIVE, so that error
// texts, which start-up logs, never carry a secret. The name ends at the
// first character that cannot be part of one ("rpcpassword hunter2",
// "rpcpassword:hunter2"): everything after it may be the secret.
std::string MaskSensitiveAssignment(const ArgsManager& args, const std::string& text)
{
    const std::string::size_type name = std::min(text.find_first_not_of('-'), text.size());
    const std::string::size_type end = OptionNameEnd(text, name);
    if (end == text.size()) return text;  // a bare name carries no value
    std::string key = text.substr(name, end - name);
    std::string section;
    SplitOptionKey(section, key);
    if (!IsSensitive(args, key)) return text;
    return text.substr(0, end) + (text[end] == '=' ? "=" : " ") + "****";
}

// A value as text for messages: the text itself, or its JSON form.
std::string ValueText(const util::SettingsValue& value)
{
    return value.isStr() ? value.get_str() : value.write();
}

// Whether every query can read `value`, a value of the settings file (the
// only source of values that are not text or booleans): text, a boolean, a
// whole number within 64 bits, or a list of these. Null, objects and nested
// lists are not.
bool IsReadableSetting(const util::SettingsValue& value, bool in_list = false)
{
    if (value.isStr() || value.isBool()) return true;
    if (value.isNum()) {
        int64_t unused;
        return ParseInt64(value.getValStr(), &unused);
    }
    if (!value.isArray() || in_list) return false;
    const std::vector<util::SettingsValue>& elements = value.getValues();
    return std::all_of(elements.begin(), elements.end(),
                       [](const util::SettingsValue& e) { return IsReadableSetting(e, /*in_list=*/true); });
}

// Where one value is asked for, a list of the settings file stands for its
// last element, as repeated values on the command line do (an empty list
// for no value).
const util::SettingsValue& SingleValue(const util::SettingsValue& value)
{
    static const util::SettingsValue none;
    if (!value.isArray()) return value;
    return value.empty() ? none : value.getValues().back();
}

// The typed reads of a merged value. Numbers come from the settings file
// only, checked there to be whole numbers within 64 bits; where text is
// wanted they read as their decimal text.
std::string SettingToString(const util::SettingsValue& setting, const std::string& strDefault)
{
    const util::SettingsValue& value = SingleValue(setting);
    if (value.isNull()) return strDefault;
    if (value.isFalse()) return "0";
    if (value.isTrue()) return "1";
    if (value.isNum()) return value.getValStr();
    return value.get_str();
}

int64_t SettingToInt(const util::SettingsValue& setting, int64_t nDefault)
{
    const util::SettingsValue& value = SingleValue(setting);
    if (value.isNull()) return nDefault;
    if (value.isFalse()) return 0;
    if (value.isTrue()) return 1;
    if (value.isNum()) return value.get_int64();
    return atoi64(value.get_str());
}

// Whether `text` is a switch's value as written: none (on), or a whole
// number (a sign and digits). "yes" or "true" is not: it reads as 0.
bool IsSwitchNumber(const std::string& text)
{
    const std::string::size_type sign = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.empty() || std::all_of(text.begin() + sign, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The switches that choose the network (bare names).
bool IsChainSwitch(const std::string& name)
{
    return name == "regtest" || name == "signet" || name == "testnet";
}

// The text of the error that refuses chain switch `option` (as written,
// "-notestnet") given `value`, a word; `where` says where it stands when
// that is not plain (a section of a configuration file).
std::string ChainSwitchWordError(const std::string& option, const std::string& value, const std::string& where = "")
{
    return tinyformat::format("Invalid value for %s: '%s' (a switch takes 1 or 0)%s", option, value, where);
}

bool SettingToBool(const util::SettingsValue& setting, bool fDefault)
{
    const util::SettingsValue& value = SingleValue(setting);
    if (value.isNull()) return fDefault;
    if (value.isBool()) return value.get_bool();
    return InterpretBool(value.isNum() ? value.getValStr() : value.get_str());
}

}  // namespace

// ============================================================================
// Registry and queries
// ============================================================================

ArgsManager::ArgsManager() = default;
ArgsManager::~ArgsManager() = default;

void ArgsManager::AddArg(const std::string& name, const std::string& help, unsigned int flags,
                         const OptionsCategory& cat)
{
    const size_t eq_index = std::min(name.find('='), name.size());
    const std::string arg_name = name.substr(0, eq_index);

    LOCK(cs_args);
    std::map<std::string, Arg>& arg_map = m_available_args[cat];
    const bool inserted = arg_map.emplace(arg_name, Arg{name.substr(eq_index), help, flags}).second;
    assert(inserted);  // an option table registers each name once a category
    (void)inserted;

    if (flags & ArgsManager::NETWORK_ONLY) m_network_only_args.emplace(arg_name);
}

void ArgsManager::AddHiddenArgs(const std::vector<std::string>& names)
{
    for (const std::string& name : names) AddArg(name, "", ArgsManager::ALLOW_ANY, OptionsCategory::HIDDEN);
}

std::optional<unsigned int> ArgsManager::GetArgFlags(const std::string& name) const
{
    LOCK(cs_args);
    for (const auto& arg_map : m_available_args) {
        const auto search = arg_map.second.find(name);
        if (search != arg_map.second.end()) return search->second.m_flags;
    }
    return std::nullopt;
}

void ArgsManager::SelectConfigNetwork(const std::string& network)
{
    LOCK(cs_args);
    m_network = network;
}

bool ArgsManager::UseDefaultSection(const std::string& arg) const
{
    return m_network == CBaseChainParams::MAIN || m_network_only_args.count(arg) == 0;
}

util::SettingsValue ArgsManager::GetSetting(const std::string& arg) const
{
    LOCK(cs_args);
    return util::GetSetting(m_settings, m_network, SettingName(arg), !UseDefaultSection(arg),
                            /*get_chain_name=*/false);
}

std::vector<util::SettingsValue> ArgsManager::GetSettingsList(const std::string& arg) const
{
    LOCK(cs_args);
    return util::GetSettingsList(m_settings, m_network, SettingName(arg), !UseDefaultSection(arg));
}

std::vector<std::string> ArgsManager::GetArgs(const std::string& strArg) const
{
    std::vector<std::string> result;
    for (const util::SettingsValue& value : GetSettingsList(strArg)) {
        result.push_back(value.isFalse() ? "0" : value.isTrue() ? "1" : value.isNum() ? value.getValStr() : value.get_str());
    }
    return result;
}

bool ArgsManager::IsArgSet(const std::string& strArg) const
{
    return !GetSetting(strArg).isNull();
}

bool ArgsManager::IsArgNegated(const std::string& strArg) const
{
    return SingleValue(GetSetting(strArg)).isFalse();
}

std::string ArgsManager::GetArg(const std::string& strArg, const std::string& strDefault) const
{
    return SettingToString(GetSetting(strArg), strDefault);
}

int64_t ArgsManager::GetArg(const std::string& strArg, int64_t nDefault) const
{
    return SettingToInt(GetSetting(strArg), nDefault);
}

bool ArgsManager::GetBoolArg(const std::string& strArg, bool fDefault) const
{
    const util::SettingsValue setting = GetSetting(strArg);
    const util::SettingsValue& value = SingleValue(setting);
    if (value.isStr() && !IsSwitchNumber(value.get_str())) {
        LOCK(cs_args);
        const bool sensitive = (GetArgFlags(strArg).value_or(0) & SENSITIVE) != 0;
        m_nonnumeric_switches[strArg] = sensitive ? "****" : value.get_str();
    }
    return SettingToBool(setting, fDefault);
}

std::map<std::string, std::string> ArgsManager::GetNonNumericSwitches() const
{
    LOCK(cs_args);
    return m_nonnumeric_switches;
}

bool ArgsManager::SoftSetArg(const std::string& strArg, const std::string& strValue)
{
    LOCK(cs_args);  // held across the test and the set
    if (IsArgSet(strArg)) return false;
    ForceSetArg(strArg, strValue);
    return true;
}

bool ArgsManager::SoftSetBoolArg(const std::string& strArg, bool fValue)
{
    return SoftSetArg(strArg, fValue ? std::string("1") : std::string("0"));
}

void ArgsManager::ForceSetArg(const std::string& strArg, const std::string& strValue)
{
    LOCK(cs_args);
    m_settings.forced_settings[SettingName(strArg)] = strValue;
}

// ============================================================================
// Command line
// ============================================================================

bool ArgsManager::ParseParameters(int argc, const char* const argv[], std::string& error)
{
    LOCK(cs_args);
    m_settings.command_line_options.clear();
    m_cmdline_chain_double_negatives.clear();

    for (int i = 1; i < argc; i++) {
        std::string key(argv[i]);
        if (key == "-") break;  // a lone dash ends the options
        std::string val;
        const size_t is_index = key.find('=');
        if (is_index != std::string::npos) {
            val = key.substr(is_index + 1);
            key.erase(is_index);
        }
        if (key.empty() || key[0] != '-') break;

        // "--foo" means "-foo"; only two dashes go.
        if (key.size() > 1 && key[1] == '-') key.erase(0, 1);
        key.erase(0, 1);

        std::string section;
        const util::SettingsValue value = InterpretOption(section, key, val, *this);
        const std::optional<unsigned int> flags = GetArgFlags('-' + key);

        // Sections ("-test.port") are for the configuration file only.
        if (!flags || !section.empty()) {
            // Named without its value: a misspelt "-rpcpasword=..." is a
            // secret all the same.
            const std::string word = MaskedCommandLineWord(argv, i);
            const std::string name =
                word == "****" ? word : word.substr(0, OptionNameEnd(word, word.find_first_not_of('-')));
            error = tinyformat::format("Invalid parameter %s", name);
            return false;
        }
        if (value.isBool() && !(*flags & ALLOW_BOOL)) {
            error = tinyformat::format("Negating of -%s is meaningless and therefore forbidden", key);
            return false;
        }
        // A secret written after a space ("-rpcpassword hunter2") would be
        // read as the next argument: by a client as the command it sends,
        // which the server names in its answer and its log.
        if (is_index == std::string::npos && !value.isBool() && (*flags & SENSITIVE)) {
            error = tinyformat::format("-%s needs a value, written -%s=<value>", key, key);
            return false;
        }
        m_settings.command_line_options[key].push_back(value);
        if (value.isTrue() && IsChainSwitch(key)) m_cmdline_chain_double_negatives[key] = val;
    }

    // -includeconf is read from the configuration file only: included files
    // are resolved against the data directory, which the command line may
    // still change.
    bool success = true;
    if (auto* includes = util::FindKey(m_settings.command_line_options, "includeconf")) {
        for (const auto& include : util::SettingsSpan(*includes)) {
            error += "-includeconf cannot be used from commandline; -includeconf=" + ValueText(include) + "\n";
            success = false;
        }
    }
    return success;
}

std::string ArgsManager::MaskedCommandLineWord(const char* const argv[], int i) const
{
    const std::string previous = i > 1 ? argv[i - 1] : "";
    if (previous.empty() || previous[0] != '-') return argv[i];
    // Whatever the option's own word holds after its name ("-rpcpassword=",
    // "-rpcpassword=my"), the next word may be its value or the rest of it.
    std::string key = previous.substr(std::min(previous.find_first_not_of('-'), previous.size()));
    key.erase(std::min(key.find('='), key.size()));
    std::string section;
    SplitOptionKey(section, key);
    return IsSensitive(*this, key) ? "****" : argv[i];
}

// ============================================================================
// Chain selection, section checks and the argument log
// ============================================================================

std::string ArgsManager::GetChainName() const
{
    // A switch given a word is refused wherever it stands: "-regtest=yes"
    // would read as 0 and leave the main network selected, "-noregtest=yes"
    // as a double negative and select regtest. A switch in a section
    // chooses nothing, but its word is as wrong there.
    {
        LOCK(cs_args);
        for (const ChainOptionInSection& option : m_chain_options_in_sections) {
            std::string section;
            std::string name = option.m_key;
            SplitOptionKey(section, name);
            if (IsChainSwitch(name) && !IsSwitchNumber(option.m_value)) {
                throw std::runtime_error(ChainSwitchWordError(
                    "-" + option.m_key, option.m_value,
                    tinyformat::format(" at %s:%i in section [%s]", option.m_file, option.m_line, option.m_section)));
            }
        }
    }

    // The settings file lies in the chosen network's directory and is read
    // once the choice is made: it chooses nothing, so that every call
    // answers as the first one did (and a switch there stops nothing).
    util::Settings settings = WITH_LOCK(cs_args, return m_settings);
    settings.rw_settings.clear();

    // The chain flags ignore negations, wherever they stand, and sections.
    auto get_net = [&](const std::string& arg) {
        const std::string name = SettingName(arg);
        const util::SettingsValue value = util::GetSetting(settings, /*section=*/"", name,
                                                           /*ignore_default_section_config=*/false,
                                                           /*get_chain_name=*/true);
        const util::SettingsValue& single = SingleValue(value);
        if (single.isStr() && !IsSwitchNumber(single.get_str())) {
            throw std::runtime_error(ChainSwitchWordError(arg, single.get_str()));
        }
        if (single.isTrue()) {
            // A double negative: the source that decided ends in it (each
            // source ending in a negation is passed over), and its word
            // was kept.
            const std::vector<util::SettingsValue>* cmdline = util::FindKey(settings.command_line_options, name);
            const bool from_cmdline = cmdline && !cmdline->empty() && !cmdline->back().isFalse();
            LOCK(cs_args);
            const std::string* word = util::FindKey(
                from_cmdline ? m_cmdline_chain_double_negatives : m_config_chain_double_negatives, name);
            if (word && !IsSwitchNumber(*word)) throw std::runtime_error(ChainSwitchWordError("-no" + name, *word));
        }
        return SettingToBool(value, false);
    };

    const bool fRegTest = get_net("-regtest");
    const bool fSigNet = get_net("-signet");
    const bool fTestNet = get_net("-testnet");
    // Read as the switches are, outside any section: once a network is
    // selected, its section would otherwise be read too, and the name
    // given by a later call would differ from the one selected.
    const util::SettingsValue chain = util::GetSetting(settings, /*section=*/"", "chain",
                                                       /*ignore_default_section_config=*/false,
                                                       /*get_chain_name=*/false);
    const bool is_chain_arg_set = !chain.isNull();

    if (int{is_chain_arg_set} + int{fRegTest} + int{fSigNet} + int{fTestNet} > 1) {
        throw std::runtime_error("Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.");
    }
    if (fRegTest) return CBaseChainParams::REGTEST;
    if (fSigNet) return CBaseChainParams::SIGNET;
    if (fTestNet) return CBaseChainParams::TESTNET;
    // "-chain=" or "-nochain" names no network: it would be the chain "" or
    // "0", unknown, with nothing said of what -chain takes.
    const util::SettingsValue& chain_value = SingleValue(chain);
    if (chain_value.isFalse() || (chain_value.isStr() && chain_value.get_str().empty())) {
        const std::string chains = tinyformat::format("%s, %s, %s or %s", CBaseChainParams::MAIN,
                                                      CBaseChainParams::TESTNET, CBaseChainParams::SIGNET,
                                                      CBaseChainParams::REGTEST);
        throw std::runtime_error(chain_value.isFalse()
                                     ? "-nochain names no network: -chain must name one (" + chains + ")"
                                     : "-chain is empty: it must name the network (" + chains + ")");
    }
    return SettingToString(chain, CBaseChainParams::MAIN);
}

std::vector<ChainOptionInSection> ArgsManager::GetChainOptionsInSections() const
{
    LOCK(cs_args);
    return m_chain_options_in_sections;
}

std::set<std::string> ArgsManager::GetUnsuitableSectionOnlyArgs() const
{
    std::set<std::string> unsuitables;
    LOCK(cs_args);
    if (m_network.empty() || m_network == CBaseChainParams::MAIN) return std::set<std::string>{};
    for (const std::string& arg : m_network_only_args) {
        if (util::OnlyHasDefaultSectionSetting(m_settings, m_network, SettingName(arg))) unsuitables.insert(arg);
    }
    return unsuitables;
}

std::list<SectionInfo> ArgsManager::GetUnrecognizedSections() const
{
    static const std::set<std::string> available_sections{
        CBaseChainParams::REGTEST, CBaseChainParams::SIGNET, CBaseChainParams::TESTNET, CBaseChainParams::MAIN};

    LOCK(cs_args);
    std::list<SectionInfo> unrecognized = m_config_sections;
    unrecognized.remove_if([](const SectionInfo& appeared) { return available_sections.count(appeared.m_name) != 0; });
    return unrecognized;
}

void ArgsManager::logArgsPrefix(const std::string& prefix, const std::string& section,
                                const std::map<std::string, std::vector<util::SettingsValue>>& args) const
{
    const std::string section_str = section.empty() ? "" : "[" + section + "] ";
    for (const auto& arg : args) {
        for (const auto& value : arg.second) {
            const std::optional<unsigned int> flags = GetArgFlags('-' + arg.first);
            if (!flags) continue;
            const std::string value_str = (*flags & SENSITIVE) ? "****" : value.write();
            LogPrintf("%s %s%s=%s\n", prefix, section_str, arg.first, value_str);
        }
    }
}

void ArgsManager::LogArgs() const
{
    LOCK(cs_args);
    for (const auto& section : m_settings.ro_config) {
        logArgsPrefix("Config file arg:", section.first, section.second);
    }
    for (const auto& setting : m_settings.rw_settings) {
        // A settings-file name may carry a section or a "no" prefix; its
        // secrecy is that of the option it names.
        std::string section;
        std::string key = setting.first;
        SplitOptionKey(section, key);
        LogPrintf("Setting file arg: %s = %s\n", setting.first,
                  IsSensitive(*this, key) ? "****" : setting.second.write());
    }
    logArgsPrefix("Command-line arg:", "", m_settings.command_line_options);
}

// ============================================================================
// Data directory
// ============================================================================

namespace {

RecursiveMutex csPathCached;
fs::path pathCached GUARDED_BY(csPathCached);
fs::path pathCachedNetSpecific GUARDED_BY(csPathCached);
fs::path g_blocks_path_cache_net_specific GUARDED_BY(csPathCached);

// What this process created of its data directories and files, in the
// order created (a directory before what is in it).
Mutex g_created_mutex;
std::vector<fs::path> g_created_paths GUARDED_BY(g_created_mutex);

// The directories of `path` and its parents that do not exist yet, the
// outermost first: what creating `path` with its parents creates.
std::vector<fs::path> MissingDirectories(const fs::path& path)
{
    std::vector<fs::path> missing;
    boost::system::error_code ec;
    for (fs::path part = path; !part.empty() && !fs::exists(fs::symlink_status(part, ec)); part = part.parent_path()) {
        if (part.filename() == "." || part.filename() == "..") break;
        missing.insert(missing.begin(), part);
    }
    return missing;
}

// Creates `path` with its parents, as fs::create_directories does, and
// records what it created.
bool CreateAndRecordDirectories(const fs::path& path)
{
    const std::vector<fs::path> missing = MissingDirectories(path);
    const bool created = fs::create_directories(path);
    LOCK(g_created_mutex);
    g_created_paths.insert(g_created_paths.end(), missing.begin(), missing.end());
    return created;
}

// `path` without trailing "." elements ("/a/b/" and "/a/b/." give "/a/b").
fs::path StripRedundantLastElementsOfPath(const fs::path& path)
{
    fs::path result = path;
    while (result.filename().string() == ".") result = result.parent_path();
    assert(fs::equivalent(result, path));
    return result;
}

}  // namespace

std::string DirectoryProblem(const fs::path& path)
{
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) return "";
    if (fs::exists(status)) return "a file is in its place";
    if (!ec || ec == boost::system::errc::no_such_file_or_directory) return "it does not exist";
    // A link loop, a part of the path that may not be searched, a file
    // where a directory must be on the way.
    return ec.message();
}

fs::path GetDefaultDataDir()
{
    const char* pszHome = std::getenv("HOME");
    const fs::path home = (pszHome == nullptr || std::strlen(pszHome) == 0) ? fs::path("/") : fs::path(pszHome);
    return home / ".quorvalenton";
}

const fs::path& GetBlocksDir()
{
    LOCK(csPathCached);
    fs::path& path = g_blocks_path_cache_net_specific;
    if (!path.empty()) return path;

    if (gArgs.IsArgSet("-blocksdir")) {
        const std::string blocksdir = gArgs.GetArg("-blocksdir", "");
        if (blocksdir.empty()) return path;
        path = fs::absolute(blocksdir);
        if (!DirectoryProblem(path).empty()) {
            path = "";
            return path;
        }
    } else {
        path = GetDataDir(false);
    }
    path /= BaseParams().DataDir();
    path /= "blocks";
    CreateAndRecordDirectories(path);
    path = StripRedundantLastElementsOfPath(path);
    return path;
}

const fs::path& GetDataDir(bool fNetSpecific)
{
    LOCK(csPathCached);
    fs::path& path = fNetSpecific ? pathCachedNetSpecific : pathCached;
    if (!path.empty()) return path;

    const std::string datadir = gArgs.GetArg("-datadir", "");
    if (!datadir.empty()) {
        path = fs::absolute(datadir);
        if (!DirectoryProblem(path).empty()) {
            path = "";
            return path;
        }
    } else {
        path = GetDefaultDataDir();
    }
    if (fNetSpecific) path /= BaseParams().DataDir();

    if (CreateAndRecordDirectories(path)) {
        // A new data directory gets its wallets directory at once.
        CreateAndRecordDirectories(path / "wallets");
    }
    path = StripRedundantLastElementsOfPath(path);
    return path;
}

bool CreateDataDirectories(std::string& error)
{
    try {
        GetDataDir(false);
        GetDataDir(true);
        GetBlocksDir();
    } catch (const fs::filesystem_error& e) {
        error = CreateDirectoryErrorText(e);
        return false;
    }
    return true;
}

bool CheckDataDirOption()
{
    const std::string datadir = gArgs.GetArg("-datadir", "");
    return datadir.empty() || DirectoryProblem(fs::absolute(datadir)).empty();
}

std::string DataDirOptionErrorText()
{
    const std::string datadir = gArgs.GetArg("-datadir", "");
    const std::string problem = DirectoryProblem(fs::absolute(datadir));
    if (problem == "a file is in its place") {
        return strprintf("Specified data directory \"%s\" is not a directory: a file is in its place.", datadir);
    }
    if (problem == "it does not exist") return strprintf("Specified data directory \"%s\" does not exist.", datadir);
    return strprintf("Specified data directory \"%s\" cannot be used: %s.", datadir, problem);
}

void RecordCreatedPath(const fs::path& path)
{
    LOCK(g_created_mutex);
    g_created_paths.push_back(path);
}

void RemoveCreatedDataPaths()
{
    std::vector<fs::path> created;
    {
        LOCK(g_created_mutex);
        created.swap(g_created_paths);
    }
    if (created.empty()) return;
    // Another process on the same new directory (two first starts at once)
    // may be using what this one made: nothing is removed unless this
    // process holds the directory's lock.
    boost::system::error_code ec;
    const fs::path chain_dir = WITH_LOCK(csPathCached, return pathCachedNetSpecific);
    if (!chain_dir.empty() && fs::is_directory(chain_dir, ec) && !LockDirectory(chain_dir, ".lock")) return;
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        const fs::file_status status = fs::symlink_status(*it, ec);
        if (fs::is_regular_file(status)) {
            fs::remove(*it, ec);
            continue;
        }
        if (!fs::is_directory(status)) continue;
        // A directory keeps whatever this process did not record making,
        // a log that says why the start failed among them; the lock file
        // made in it goes with it.
        std::vector<fs::path> entries;
        for (fs::directory_iterator entry(*it, ec), end; !ec && entry != end; entry.increment(ec)) {
            entries.push_back(entry->path());
        }
        if (ec) continue;
        if (entries.size() == 1 && entries[0].filename() == ".lock") {
            UnlockDirectory(*it, ".lock");
            fs::remove(entries[0], ec);
        } else if (!entries.empty()) {
            continue;
        }
        fs::remove(*it, ec);
    }
}

void ClearDatadirCache()
{
    LOCK(csPathCached);
    pathCached = fs::path();
    pathCachedNetSpecific = fs::path();
    g_blocks_path_cache_net_specific = fs::path();
}

fs::path GetConfigFile(const std::string& confPath)
{
    return AbsPathForConfigVal(fs::path(confPath), false);
}

fs::path AbsPathForConfigVal(const fs::path& path, bool net_specific)
{
    if (path.has_root_directory()) return path;
    return GetDataDir(net_specific) / path;
}

// ============================================================================
// Configuration file
// ============================================================================

namespace {

// The option name that the text of a configuration line begins with, as an
// error text may show it: the leading name characters when they name a
// registered option (after a section and a "no"), else "". Whatever follows
// the first character that cannot be part of a name, and a name that is no
// option ("rpcpasswordhunter2"), may hold a secret and is never shown.
std::string ShownOptionName(const ArgsManager& args, const std::string& text)
{
    const std::string name = text.substr(0, OptionNameEnd(text, 0));
    std::string section;
    std::string key = name;
    SplitOptionKey(section, key);
    return !key.empty() && args.GetArgFlags("-" + key) ? name : "";
}

// The error text of a configuration line that is not "name=value": the line
// number, the option name when it may be shown, and what was expected.
std::string ConfigLineError(const ArgsManager& args, int linenr, const std::string& text)
{
    const std::string shown = ShownOptionName(args, text);
    if (shown.empty()) return tinyformat::format("parse error on line %i: expected name=value", linenr);
    if (shown.size() < text.size()) {
        return tinyformat::format("parse error on line %i: %s, expected \"=\" after the option name", linenr, shown);
    }
    if (shown.size() > 2 && shown.substr(0, 2) == "no") {
        return tinyformat::format(
            "parse error on line %i: %s, if you intended to specify a negated option, use %s=1 instead", linenr, shown,
            shown);
    }
    return tinyformat::format("parse error on line %i: %s, expected name=value", linenr, shown);
}

// One assignment of a configuration file: the full name (with the section
// in force before a point), the value and the line.
struct ConfigAssignment {
    std::string name;
    std::string value;
    int line;
};

// Pass 1 of reading a configuration stream: its assignments and the records
// of the sections it names. An error text names the line and at most its
// option name, never a value.
bool GetConfigOptions(std::istream& stream, const std::string& filepath, std::string& error,
                      std::vector<ConfigAssignment>& options, std::list<SectionInfo>& sections,
                      const ArgsManager& args)
{
    static const std::string pattern = " \t\r\n";
    std::string str, prefix;
    std::string::size_type pos;
    int linenr = 1;
    while (std::getline(stream, str)) {
        bool used_hash = false;
        if ((pos = str.find('#')) != std::string::npos) {
            str = str.substr(0, pos);
            used_hash = true;
        }
        str = TrimString(str, pattern);
        if (!str.empty()) {
            if (str.front() == '[' && str.back() == ']') {
                const std::string section = str.substr(1, str.size() - 2);
                sections.emplace_back(SectionInfo{section, filepath, linenr});
                prefix = section + '.';
            } else if (str.front() == '-') {
                const std::string::size_type dashes = str.find_first_not_of('-');
                const std::string shown =
                    dashes == std::string::npos ? "" : ShownOptionName(args, str.substr(dashes));
                error = shown.empty()
                            ? tinyformat::format("parse error on line %i: options in configuration file must be "
                                                 "specified without leading -",
                                                 linenr)
                            : tinyformat::format("parse error on line %i: %s, options in configuration file must be "
                                                 "specified without leading -",
                                                 linenr, str.substr(0, dashes) + shown);
                return false;
            } else if ((pos = str.find('=')) != std::string::npos) {
                const std::string written = TrimString(str.substr(0, pos), pattern);
                // "rpcpassword pass=word": what stands before the "=" is no
                // name, and part of it may be the secret.
                if (OptionNameEnd(written, 0) != written.size()) {
                    error = ConfigLineError(args, linenr, written);
                    return false;
                }
                const std::string name = prefix + written;
                const std::string value = TrimString(str.substr(pos + 1), pattern);
                if (used_hash && name.find("rpcpassword") != std::string::npos) {
                    error = tinyformat::format(
                        "parse error on line %i, using # in rpcpassword can be ambiguous and should be avoided",
                        linenr);
                    return false;
                }
                options.push_back({name, value, linenr});
                if ((pos = name.rfind('.')) != std::string::npos && prefix.length() <= pos) {
                    sections.emplace_back(SectionInfo{name.substr(0, pos), filepath, linenr});
                }
            } else {
                error = ConfigLineError(args, linenr, str);
                return false;
            }
        }
        ++linenr;
    }
    return true;
}

}  // namespace

bool ArgsManager::ReadConfigStream(std::istream& stream, const std::string& filepath, std::string& error,
                                   bool ignore_invalid_keys)
{
    LOCK(cs_args);
    std::vector<ConfigAssignment> options;
    if (!GetConfigOptions(stream, filepath, error, options, m_config_sections, *this)) return false;

    for (const ConfigAssignment& option : options) {
        std::string section;
        std::string key = option.name;
        const util::SettingsValue value = InterpretOption(section, key, option.value, *this);
        const std::optional<unsigned int> flags = GetArgFlags('-' + key);
        if (flags) {
            if (value.isBool() && !(*flags & ALLOW_BOOL)) {
                error = tinyformat::format("Negating of -%s is meaningless and therefore forbidden", key);
                return false;
            }
            m_settings.ro_config[section][key].push_back(value);
            if (IsChainSwitch(key) || key == "chain") {
                if (!section.empty()) {
                    m_chain_options_in_sections.push_back(
                        {filepath, option.line, section, option.name.substr(section.size() + 1), option.value});
                } else if (value.isTrue()) {
                    m_config_chain_double_negatives[key] = option.value;
                }
            }
        } else if (ignore_invalid_keys) {
            // A name with blanks in it ("rpcpassword hunter2 x=1") may
            // carry a secret after its first word.
            LogPrintf("Ignoring unknown configuration value %s\n", MaskSensitiveAssignment(*this, option.name));
        } else {
            error = tinyformat::format("Invalid configuration value %s", MaskSensitiveAssignment(*this, option.name));
            return false;
        }
    }
    return true;
}

namespace {

// Why the configuration file at `path` cannot be read; empty when it can.
std::string ConfigFileReadProblem(const fs::path& path)
{
    boost::system::error_code ec;
    if (fs::is_directory(path, ec)) return "it is a directory";
    FILE* file = fsbridge::fopen(path, "r");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return "";
}

// Whether `path`, the configuration file -conf=`value` names, can be read;
// otherwise `error` names the option, the path and the cause.
bool CheckNamedConfigFile(const std::string& value, const fs::path& path, std::string& error)
{
    if (value.empty()) {
        error = "-conf is empty: it must name the configuration file";
        return false;
    }
    const std::string cause = ConfigFileReadProblem(path);
    if (cause.empty()) return true;
    error = tinyformat::format("-conf=%s: cannot read \"%s\": %s", value, path.string(), cause);
    return false;
}

}  // namespace

bool ArgsManager::ReadConfigFiles(std::string& error, bool ignore_invalid_keys)
{
    {
        LOCK(cs_args);
        m_settings.ro_config.clear();
        m_config_sections.clear();
        m_config_chain_double_negatives.clear();
        m_chain_options_in_sections.clear();
    }

    // With a -datadir that names no directory, a relative configuration path
    // would resolve against the working directory: read nothing and report
    // the data directory below.
    const std::string confPath = GetArg("-conf", VALTRIN_CONF_FILENAME);
    std::ifstream stream;
    if (CheckDataDirOption()) {
        // The default file is optional; one named with -conf is not: without
        // it the program would run on defaults, the main network's among
        // them, that nobody chose.
        if (IsArgSet("-conf") && !IsArgNegated("-conf") &&
            !CheckNamedConfigFile(confPath, GetConfigFile(confPath), error)) {
            return false;
        }
        stream.open(GetConfigFile(confPath).string());
    }

    if (stream.is_open() && stream.good()) {
        if (!ReadConfigStream(stream, confPath, error, ignore_invalid_keys)) return false;

        // -noincludeconf on the command line disables every include.
        bool use_conf_file;
        {
            LOCK(cs_args);
            use_conf_file = util::FindKey(m_settings.command_line_options, "includeconf") == nullptr;
        }
        if (use_conf_file) {
            std::vector<util::SettingsValue> includes;
            // Appends the includeconf values of `network` from position
            // `skip` on (and after its last negation); returns how many
            // values the section holds.
            auto add_includes = [&](const std::string& network, size_t skip = 0) {
                size_t num_values = 0;
                LOCK(cs_args);
                if (auto* section = util::FindKey(m_settings.ro_config, network)) {
                    if (auto* values = util::FindKey(*section, "includeconf")) {
                        for (size_t i = std::max(skip, util::SettingsSpan(*values).negated()); i < values->size(); ++i) {
                            includes.push_back((*values)[i]);
                        }
                        num_values = values->size();
                    }
                }
                return num_values;
            };

            // The chain section's includes come before the default section's.
            const std::string chain_id = GetChainName();
            const size_t chain_includes = add_includes(chain_id);
            const size_t default_includes = add_includes("");

            for (const util::SettingsValue& include : includes) {
                if (!include.isStr()) {
                    // A double negative ("noincludeconf=0") names no file.
                    error = tinyformat::format("Invalid -includeconf value %s: a file name is required",
                                               ValueText(include));
                    return false;
                }
                const std::string& to_include = include.get_str();
                // The name is relative to the data directory: the message
                // shows where it was looked for, and why it was not read.
                const fs::path include_path = GetConfigFile(to_include);
                const std::string cause = ConfigFileReadProblem(include_path);
                std::ifstream include_config{include_path.string()};
                if (!cause.empty() || !include_config.good()) {
                    error = tinyformat::format("Failed to include configuration file %s: cannot read \"%s\": %s",
                                               to_include, include_path.string(),
                                               cause.empty() ? "the file could not be opened" : cause);
                    return false;
                }
                if (!ReadConfigStream(include_config, to_include, error, ignore_invalid_keys)) return false;
                LogPrintf("Included configuration file %s\n", to_include);
            }

            // Includes do not nest: report what the included files added.
            includes.clear();
            add_includes(chain_id, chain_includes);
            add_includes("", default_includes);
            const std::string chain_id_final = GetChainName();
            if (chain_id_final != chain_id) add_includes(chain_id_final);
            for (const util::SettingsValue& include : includes) {
                std::cerr << tinyformat::format(
                    "warning: -includeconf cannot be used from included files; ignoring -includeconf=%s\n",
                    ValueText(include));
            }
        }
    }

    // The file may have set -datadir.
    ClearDatadirCache();
    if (!CheckDataDirOption()) {
        error = DataDirOptionErrorText();
        error[0] = 's';  // follows "Error reading configuration file: "
        return false;
    }
    return true;
}

// ============================================================================
// Settings file
// ============================================================================

namespace {

void SaveErrors(const std::vector<std::string>& errors, std::vector<std::string>* error_out)
{
    for (const std::string& error : errors) {
        if (error_out) {
            error_out->emplace_back(error);
        } else {
            LogPrintf("%s\n", error);
        }
    }
}

}  // namespace

bool ArgsManager::GetSettingsPath(fs::path* filepath, bool temp) const
{
    if (IsArgNegated("-settings")) return false;
    if (filepath) {
        std::string settings = GetArg("-settings", VALTRIN_SETTINGS_FILENAME);
        if (temp) settings += ".tmp";
        *filepath = AbsPathForConfigVal(fs::path(settings), /*net_specific=*/true);
    }
    return true;
}

bool ArgsManager::ReadSettingsFile(std::vector<std::string>* errors)
{
    fs::path path;
    if (!GetSettingsPath(&path, /*temp=*/false)) return true;  // the file is disabled

    LOCK(cs_args);
    m_settings.rw_settings.clear();
    std::vector<std::string> read_errors;
    if (!util::ReadSettings(path, m_settings.rw_settings, read_errors)) {
        SaveErrors(read_errors, errors);
        return false;
    }
    // A value no query can read would stop the program later, far from
    // here, with a bare type error: refused now, with the file and the name.
    std::vector<std::string> type_errors;
    for (const auto& setting : m_settings.rw_settings) {
        std::string section;
        std::string key = setting.first;
        SplitOptionKey(section, key);
        if (!GetArgFlags('-' + key)) {
            LogPrintf("Ignoring unknown rw_settings value %s\n", setting.first);
        } else if (!IsReadableSetting(setting.second)) {
            type_errors.push_back(tinyformat::format(
                "Found value of the wrong type for setting %s in settings file %s (allowed: text, true or false, a "
                "whole number, or a list of these)",
                setting.first, path.string()));
        }
    }
    SaveErrors(type_errors, errors);
    return type_errors.empty();
}

bool ArgsManager::WriteSettingsFile(std::vector<std::string>* errors) const
{
    fs::path path, path_tmp;
    if (!GetSettingsPath(&path, /*temp=*/false) || !GetSettingsPath(&path_tmp, /*temp=*/true)) {
        throw std::logic_error("Attempt to write settings file when dynamic settings are disabled.");
    }

    LOCK(cs_args);
    std::vector<std::string> write_errors;
    if (!util::WriteSettings(path_tmp, m_settings.rw_settings, write_errors)) {
        SaveErrors(write_errors, errors);
        return false;
    }
    if (!RenameOver(path_tmp, path)) {
        SaveErrors({tinyformat::format("Failed renaming settings file %s to %s: %s", path_tmp.string(), path.string(),
                                       std::strerror(errno))},
                   errors);
        return false;
    }
    // The rename is an entry of the directory: until the directory is on
    // disk, a power loss may bring the old file back.
    if (!util::g_settings_sync.commit_directory(path.parent_path())) {
        SaveErrors({tinyformat::format("Failed syncing the directory of settings file %s", path.string())}, errors);
        return false;
    }
    return true;
}

bool ArgsManager::InitSettings(std::string& error)
{
    if (!GetSettingsPath()) return true;  // the file is disabled

    // One line, as every start-up error, the causes after the colon.
    std::vector<std::string> errors;
    if (!ReadSettingsFile(&errors)) {
        error = tinyformat::format("Failed loading settings file: %s", Join(errors, "; "));
        return false;
    }
    // What the write makes, a first start's settings file or the temporary
    // file a failed write leaves, is recorded as made by this start.
    fs::path path, path_tmp;
    GetSettingsPath(&path, /*temp=*/false);
    GetSettingsPath(&path_tmp, /*temp=*/true);
    boost::system::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(path, ec));
    const bool tmp_existed = fs::exists(fs::symlink_status(path_tmp, ec));
    const bool written = WriteSettingsFile(&errors);
    if (!existed && fs::exists(fs::symlink_status(path, ec))) RecordCreatedPath(path);
    if (!tmp_existed && fs::exists(fs::symlink_status(path_tmp, ec))) RecordCreatedPath(path_tmp);
    if (!written) {
        error = tinyformat::format("Failed saving settings file: %s", Join(errors, "; "));
        return false;
    }
    return true;
}

// ============================================================================
// Help
// ============================================================================

namespace {
constexpr int screenWidth = 79;
constexpr int optIndent = 2;
constexpr int msgIndent = 7;
}  // namespace

std::string HelpMessageGroup(const std::string& message)
{
    return message + "\n\n";
}

std::string HelpMessageOpt(const std::string& option, const std::string& message)
{
    return std::string(optIndent, ' ') + option + "\n" + std::string(msgIndent, ' ') +
           FormatParagraph(message, screenWidth - msgIndent, msgIndent) + "\n\n";
}

std::string ArgsManager::GetHelpMessage() const
{
    const bool show_debug = GetBoolArg("-help-debug", false);

    std::string usage;
    LOCK(cs_args);
    for (const auto& arg_map : m_available_args) {
        switch (arg_map.first) {
        case OptionsCategory::OPTIONS: usage += HelpMessageGroup("Options:"); break;
        case OptionsCategory::CONNECTION: usage += HelpMessageGroup("Connection options:"); break;
        case OptionsCategory::WALLET: usage += HelpMessageGroup("Wallet options:"); break;
        case OptionsCategory::WALLET_DEBUG_TEST:
            if (show_debug) usage += HelpMessageGroup("Wallet debugging/testing options:");
            break;
        case OptionsCategory::ZMQ: usage += HelpMessageGroup("ZeroMQ notification options:"); break;
        case OptionsCategory::DEBUG_TEST: usage += HelpMessageGroup("Debugging/Testing options:"); break;
        case OptionsCategory::CHAINPARAMS: usage += HelpMessageGroup("Chain selection options:"); break;
        case OptionsCategory::NODE_RELAY: usage += HelpMessageGroup("Node relay options:"); break;
        case OptionsCategory::BLOCK_CREATION: usage += HelpMessageGroup("Block creation options:"); break;
        case OptionsCategory::RPC: usage += HelpMessageGroup("RPC server options:"); break;
        case OptionsCategory::GUI: usage += HelpMessageGroup("UI Options:"); break;
        case OptionsCategory::COMMANDS: usage += HelpMessageGroup("Commands:"); break;
        case OptionsCategory::REGISTER_COMMANDS: usage += HelpMessageGroup("Register Commands:"); break;
        case OptionsCategory::HIDDEN: break;
        }
        // Hidden options are never listed; nothing follows them.
        if (arg_map.first == OptionsCategory::HIDDEN) break;

        for (const auto& arg : arg_map.second) {
            if (show_debug || !(arg.second.m_flags & ArgsManager::DEBUG_ONLY)) {
                const std::string name = arg.second.m_help_param.empty() ? arg.first : arg.first + arg.second.m_help_param;
                usage += HelpMessageOpt(name, arg.second.m_help_text);
            }
        }
    }
    return usage;
}

void SetupHelpOptions(ArgsManager& args)
{
    args.AddArg("-?", "Print this help message and exit", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    args.AddHiddenArgs({"-h", "-help"});
}

bool HelpRequested(const ArgsManager& args)
{
    return args.IsArgSet("-?") || args.IsArgSet("-h") || args.IsArgSet("-help") || args.IsArgSet("-help-debug");
}

// ============================================================================
// Directory lock
// ============================================================================

namespace {

Mutex cs_dir_locks;
// Locks held by this process, keyed by the lock file's canonical path.
std::map<std::string, std::unique_ptr<fsbridge::FileLock>> dir_locks GUARDED_BY(cs_dir_locks);

// The key of a lock file. Locks on a file belong to the process, and closing
// any descriptor of the file drops them; so every spelling of one directory
// (relative, through a link, with "." elements) must find the same entry
// rather than open the file a second time.
std::string LockKey(const fs::path& directory, const std::string& lockfile_name)
{
    boost::system::error_code ec;
    fs::path dir = fs::canonical(directory, ec);
    if (ec) dir = fs::absolute(directory);
    return (dir / lockfile_name).string();
}

}  // namespace

bool LockDirectory(const fs::path& directory, const std::string lockfile_name, bool probe_only,
                   std::string* open_error)
{
    LOCK(cs_dir_locks);
    const fs::path pathLockFile = directory / lockfile_name;
    const std::string key = LockKey(directory, lockfile_name);

    // This process already holds the lock.
    if (dir_locks.count(key)) return true;

    // Make sure the lock file exists and can be opened as the lock opens it.
    // One that cannot is no lock another process holds; and when it was
    // never made, the lock's own open would name a missing file as the cause.
    const int fd = ::open(pathLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const std::string cause =
            tinyformat::format("The lock file \"%s\" cannot be opened: %s", pathLockFile.string(), std::strerror(errno));
        if (open_error) *open_error = cause;
        return error("Error while attempting to lock directory %s: %s", directory, cause);
    }
    ::close(fd);
    auto lock = std::make_unique<fsbridge::FileLock>(pathLockFile);
    if (!lock->TryLock()) {
        return error("Error while attempting to lock directory %s: %s", directory, lock->GetReason());
    }
    // A probe releases the lock at once, when `lock` is destroyed.
    if (!probe_only) dir_locks.emplace(key, std::move(lock));
    return true;
}

void UnlockDirectory(const fs::path& directory, const std::string& lockfile_name)
{
    LOCK(cs_dir_locks);
    dir_locks.erase(LockKey(directory, lockfile_name));
}

void ReleaseDirectoryLocks()
{
    LOCK(cs_dir_locks);
    dir_locks.clear();
}

// ============================================================================
// File utilities
// ============================================================================

bool DirIsWritable(const fs::path& directory) { return DirectoryWriteProblem(directory).empty(); }

std::string WriteErrorCause(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return "no write permission";
    case ENOSPC:
    case EDQUOT:
        return "disk full";
    case EROFS:
        return "read-only file system";
    default:
        return std::strerror(err);
    }
}

std::string DirectoryWriteProblem(const fs::path& directory)
{
    const fs::path probe = directory / fs::unique_path(".write-probe-%%%%-%%%%-%%%%-%%%%");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return WriteErrorCause(errno);
    ::close(fd);
    boost::system::error_code ec;
    fs::remove(probe, ec);
    return "";
}

namespace {
constexpr uint64_t MIN_DISK_SPACE = 52428800;  // 50 MiB
}  // namespace

bool CheckDiskSpace(const fs::path& dir, uint64_t additional_bytes)
{
    const uint64_t free_bytes_available = fs::space(dir).available;
    return free_bytes_available >= MIN_DISK_SPACE + additional_bytes;
}

std::string DiskSpaceLowText(const fs::path& dir, uint64_t additional_bytes)
{
    const auto mib = [](uint64_t bytes) { return strprintf("%.1f MiB", bytes / 1048576.0); };
    boost::system::error_code ec;
    const fs::space_info space = fs::space(dir, ec);
    if (ec) {
        return strprintf("Disk space is too low! The free space of \"%s\" cannot be read: %s", dir.string(),
                         ec.message());
    }
    return strprintf("Disk space is too low! \"%s\" has %s free, at least %s needed", dir.string(),
                     mib(space.available), mib(MIN_DISK_SPACE + additional_bytes));
}

std::streampos GetFileSize(const char* path, std::streamsize max)
{
    std::ifstream file(path, std::ios::binary);
    file.ignore(max);
    return file.gcount();
}

bool FileCommit(FILE* file)
{
    if (std::fflush(file) != 0) {
        LogPrintf("%s: fflush failed: %d\n", "FileCommit", errno);
        return false;
    }
    if (fdatasync(fileno(file)) != 0 && errno != EINVAL) {
        // EINVAL: the descriptor does not support synchronisation.
        LogPrintf("%s: fdatasync failed: %d\n", "FileCommit", errno);
        return false;
    }
    return true;
}

bool DirectoryCommit(const fs::path& dirname)
{
    const int fd = open(dirname.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        LogPrintf("%s: open failed: %d\n", "DirectoryCommit", errno);
        return false;
    }
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    if (!ok) LogPrintf("%s: fsync failed: %d\n", "DirectoryCommit", errno);
    close(fd);
    return ok;
}

bool TruncateFile(FILE* file, unsigned int length)
{
    return ftruncate(fileno(file), length) == 0;
}

int RaiseFileDescriptorLimit(int nMinFD)
{
    struct rlimit limitFD;
    if (getrlimit(RLIMIT_NOFILE, &limitFD) != -1) {
        if (limitFD.rlim_cur < (rlim_t)nMinFD) {
            limitFD.rlim_cur = nMinFD;
            if (limitFD.rlim_cur > limitFD.rlim_max) limitFD.rlim_cur = limitFD.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limitFD);
            getrlimit(RLIMIT_NOFILE, &limitFD);
        }
        return limitFD.rlim_cur;
    }
    return nMinFD;  // getrlimit failed, assume it's fine
}

void AllocateFileRange(FILE* file, unsigned int offset, unsigned int length)
{
    const off_t nEndPos = (off_t)offset + length;
    if (posix_fallocate(fileno(file), 0, nEndPos) == 0) return;

    // The file system refused: write zeros instead.
    static const char buf[65536] = {};
    if (std::fseek(file, offset, SEEK_SET)) return;
    while (length > 0) {
        unsigned int now = 65536;
        if (length < now) now = length;
        std::fwrite(buf, 1, now, file);  // advisory: the result is not checked
        length -= now;
    }
}

bool RenameOver(fs::path src, fs::path dest)
{
    return std::rename(src.string().c_str(), dest.string().c_str()) == 0;
}

bool TryCreateDirectories(const fs::path& p)
{
    try {
        return fs::create_directories(p);
    } catch (const fs::filesystem_error&) {
        if (!fs::exists(p) || !fs::is_directory(p)) throw;
    }
    // create_directories did not create the path.
    return false;
}

std::string CreateDirectoryErrorText(const fs::filesystem_error& e)
{
    // The library reports a file in the way as "File exists" or "Not a
    // directory", naming the directory to create rather than the file: the
    // deepest part of the path that exists is the one to name.
    const fs::path& path = e.path1();
    boost::system::error_code ec;
    for (fs::path part = path; !part.empty(); part = part.parent_path()) {
        const fs::file_status status = fs::status(part, ec);
        if (!fs::exists(status)) continue;
        if (!fs::is_directory(status)) {
            if (part == path) return strprintf("Cannot create directory \"%s\": a file is in its place", path.string());
            return strprintf("Cannot create directory \"%s\": \"%s\" is not a directory", path.string(),
                             part.string());
        }
        break;
    }
    return strprintf("Cannot create directory \"%s\": %s", path.string(), WriteErrorCause(e.code().value()));
}
