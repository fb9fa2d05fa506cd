#include <clientversion.h>

#include <tinyformat.h>
#include <util/translation.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

const std::string CLIENT_NAME("QuorvalentonCore");
const std::string CLIENT_BUILD("v0.21.2.2-ace20r1hw");

namespace {

// Holder texts. The second project shares the code base's early history; its
// line is added to licence texts that carry this product's first year.
constexpr const char* COPYRIGHT_HOLDERS_TEMPLATE = "The %s developers";
constexpr const char* PRODUCT_DISPLAY_NAME = "Quorvalenton Core";
constexpr const char* SECOND_PROJECT_NAME = "Quorvalenton Foundation";
constexpr const char* SECOND_PROJECT_HOLDERS = "The Quorvalenton Foundation developers";
constexpr const char* PRODUCT_FIRST_YEAR = "2019";
constexpr const char* SECOND_PROJECT_FIRST_YEAR = "2016";

std::string FormatVersion(int nVersion)
{
    if (nVersion % 100 == 0) {
        return tfm::format("%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100);
    }
    return tfm::format("%d.%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100,
                       nVersion % 100);
}

template <size_t T>
bool sanity_test_memcpy()
{
    unsigned int memcpy_test[T];
    // Starts zeroed so that an element the copy missed differs from its index; only element 0
    // would match anyway.
    unsigned int memcpy_verify[T] = {};
    for (unsigned int i = 0; i != T; ++i) memcpy_test[i] = i;

    memcpy_int(memcpy_verify, memcpy_test, sizeof(memcpy_test));

    for (unsigned int i = 0; i != T; ++i) {
        if (memcpy_verify[i] != i) return false;
    }
    return true;
}

bool sanity_test_widen(char testchar)
{
    const std::ctype<char>& test(std::use_facet<std::ctype<char>>(std::locale()));
    // 'b' is what narrow returns when it has no conversion, so a failed round trip shows up only
    // if testchar is something other than 'b'.
    return test.narrow(test.widen(testchar), 'b') == testchar;
}

bool sanity_test_list(unsigned int size)
{
    std::list<unsigned int> test;
    for (unsigned int i = 0; i != size; ++i) test.push_back(i + 1);

    if (test.size() != size) return false;

    while (!test.empty()) {
        // The values were pushed as 1 to size, so the last one must equal the current length after
        // every pop: 100 with 100 left, then 99 with 99.
        if (test.back() != test.size()) return false;
        test.pop_back();
    }
    return true;
}

bool sanity_test_range_fmt()
{
    std::string test;
    try {
        // The string is empty, so at(1) must throw; a different exception, or none, falls through
        // to false.
        test.at(1);
    } catch (const std::out_of_range&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

std::string FormatFullVersion() { return CLIENT_BUILD; }

std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments)
{
    std::ostringstream ss;
    ss << "/";
    ss << name << ":" << FormatVersion(nClientVersion);
    if (!comments.empty()) {
        // The first comment is written before the loop so that "; " appears only between comments:
        // {"a", "b"} gives "(a; b)".
        auto it(comments.begin());
        ss << "(" << *it;
        for (++it; it != comments.end(); ++it) ss << "; " << *it;
        ss << ")";
    }
    ss << "/";
    return ss.str();
}

std::string CopyrightHolders(const std::string& strPrefix)
{
    const std::string holders_template = _(COPYRIGHT_HOLDERS_TEMPLATE).translated;
    const std::string copyright_devs = tfm::format(holders_template, PRODUCT_DISPLAY_NAME);
    std::string strCopyrightHolders = strPrefix + copyright_devs;

    // Looks at the formatted holder text, not the prefix, so a translation that already names the
    // second project gets no extra line.
    if (copyright_devs.find(SECOND_PROJECT_NAME) == std::string::npos) {
        const std::string::size_type year_pos = strPrefix.find(PRODUCT_FIRST_YEAR);
        if (year_pos != std::string::npos) {
            std::string prefix = strPrefix;
            prefix.replace(year_pos, std::strlen(PRODUCT_FIRST_YEAR), SECOND_PROJECT_FIRST_YEAR);
            strCopyrightHolders += "\n" + prefix + SECOND_PROJECT_HOLDERS;
        }
    }
    return strCopyrightHolders;
}

void* memcpy_int(void* dest, const void* src, size_t n) { return std::memcpy(dest, src, n); }

bool glibc_sanity_test() { return sanity_test_memcpy<1025>(); }

bool glibcxx_sanity_test()
{
    if (!sanity_test_widen('a')) return false;
    if (!sanity_test_list(100)) return false;
    if (!sanity_test_range_fmt()) return false;
    return true;
}
