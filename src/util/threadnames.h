// Thread names. Each thread names itself once when it starts: the operating
// system sees "v-" followed by its role (the kernel keeps 15 bytes, so a role
// of up to 13 characters shows whole), and the role alone becomes the
// thread's internal name, which the logger can print in front of each line.
// Nothing here logs, so the logger can rely on it.
//
// Thread safety: each call affects only the calling thread.
#ifndef QRV_UTIL_THREADNAMES_H_
#define QRV_UTIL_THREADNAMES_H_

#include <string>

namespace util {

// Sets the system name of the calling thread to "v-" + name and the internal
// name to `name`.
void ThreadRename(std::string&& name);

// Sets only the internal name of the calling thread.
void ThreadSetInternalName(std::string&& name);

// The calling thread's internal name; empty when none was set.
const std::string& ThreadGetInternalName();

} // namespace util

#endif // QRV_UTIL_THREADNAMES_H_
