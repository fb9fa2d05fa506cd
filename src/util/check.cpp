/*
 * Builds the text that a failed check carries: the place first, then the condition, then where to
 * report it.
 */
#include <util/check.h>

#include <tinyformat.h>

const char* const ISSUE_TRACKER_URL = "https://github.com/quorvalenton/quorvalenton/issues";

std::string StrFormatInternalBug(const char* msg, const char* file, int line, const char* func)
{
    return tinyformat::format("%s:%d (%s)\nInternal bug detected: '%s'\nYou may report this issue here: %s\n",
                              file, line, func, msg, ISSUE_TRACKER_URL);
}
