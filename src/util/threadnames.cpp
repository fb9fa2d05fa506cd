#include <util/threadnames.h>

#include <utility>

#include <sys/prctl.h>

namespace {

thread_local std::string g_thread_name;

// The kernel keeps the first 15 bytes; a failing call is ignored.
void SetThreadName(const char* name)
{
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

void SetInternalName(std::string&& name)
{
    g_thread_name = std::move(name);
}

} // namespace

namespace util {

void ThreadRename(std::string&& name)
{
    SetThreadName(("v-" + name).c_str());
    SetInternalName(std::move(name));
}

void ThreadSetInternalName(std::string&& name)
{
    SetInternalName(std::move(name));
}

const std::string& ThreadGetInternalName()
{
    return g_thread_name;
}

} // namespace util
