#include <util/process.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/time.h>

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>

namespace {

// Taken while static objects are made, before main runs.
const int64_t nStartupTime = GetTime();

const char* const pszModule = "quorvalenton";

/** A readable name of the exception's dynamic type. */
std::string ExceptionTypeName(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    if (*mangled == '*') ++mangled;
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name;
}

// The report's lines, without their line ends.
std::vector<std::string> ExceptionReportLines(const std::exception* pex, const char* pszThread)
{
    if (pex) {
        return {strprintf("EXCEPTION: %s       ", ExceptionTypeName(*pex)), strprintf("%s       ", pex->what()),
                strprintf("%s in %s       ", pszModule, pszThread)};
    }
    return {"UNKNOWN EXCEPTION       ", strprintf("%s in %s       ", pszModule, pszThread)};
}

} // namespace

void SetupEnvironment()
{
    // A locale named by the environment that the system lacks makes the
    // standard library throw later, from places that cannot recover; use
    // one that every system has instead.
    try {
        std::locale("");
    } catch (const std::runtime_error&) {
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    // Set the path locale explicitly, here on the main thread, so that its
    // lazy initialisation cannot race between threads later.
    std::locale loc = boost::filesystem::path::imbue(std::locale::classic());
    boost::filesystem::path::imbue(loc);
}

bool SetupNetworking() { return true; }

int GetNumCores() { return std::thread::hardware_concurrency(); }

int64_t GetStartupTime() { return nStartupTime; }

void ScheduleBatchPriority()
{
    const static sched_param param{};
    const int rc = pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    if (rc != 0) LogPrintf("Failed to pthread_setschedparam: %s\n", std::strerror(rc));
}

void runCommand(const std::string& strCommand)
{
    if (strCommand.empty()) return;
    int nErr = ::system(strCommand.c_str());
    if (nErr) LogPrintf("runCommand error: system(%s) returned %d\n", strCommand, nErr);
}

std::string ShellEscape(const std::string& arg)
{
    std::string escaped = "'";
    for (char c : arg) {
        if (c == '\'') {
            escaped += "'\"'\"'";
        } else {
            escaped += c;
        }
    }
    escaped += "'";
    return escaped;
}

void PrintExceptionContinue(const std::exception* pex, const char* pszThread)
{
    const std::vector<std::string> lines = ExceptionReportLines(pex, pszThread);
    // The log takes the report one line a message: a line break in the
    // exception's text stays escaped within its line.
    LogPrintf("************************\n");
    for (const std::string& line : lines) {
        LogPrintf("%s\n", line);
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    tfm::format(std::cerr, "\n\n************************\n%s\n", text);
}
