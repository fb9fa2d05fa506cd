/*
 * Keeps one free-text warning and two chain flags behind a single mutex and builds the user's text
 * from them on request. The setters overwrite the stored state, so a warning stands until a later
 * call replaces or clears it. GetWarnings reads all three under one lock, so its text reflects a
 * single moment.
 */
#include <warnings.h>

#include <sync.h>
#include <util/string.h>
#include <util/translation.h>

#include <vector>

namespace {

Mutex g_warnings_mutex;
bilingual_str g_misc_warnings GUARDED_BY(g_warnings_mutex);
bool fLargeWorkForkFound GUARDED_BY(g_warnings_mutex) = false;
bool fLargeWorkInvalidChainFound GUARDED_BY(g_warnings_mutex) = false;

} // namespace

void SetMiscWarning(const bilingual_str& warning)
{
    LOCK(g_warnings_mutex);
    g_misc_warnings = warning;
}

void SetfLargeWorkForkFound(bool flag)
{
    LOCK(g_warnings_mutex);
    fLargeWorkForkFound = flag;
}

bool GetfLargeWorkForkFound()
{
    LOCK(g_warnings_mutex);
    return fLargeWorkForkFound;
}

void SetfLargeWorkInvalidChainFound(bool flag)
{
    LOCK(g_warnings_mutex);
    fLargeWorkInvalidChainFound = flag;
}

bilingual_str GetWarnings(bool verbose)
{
    bilingual_str warnings_concise;
    std::vector<bilingual_str> warnings_verbose;

    LOCK(g_warnings_mutex);

    if (!g_misc_warnings.empty()) {
        warnings_concise = g_misc_warnings;
        warnings_verbose.emplace_back(warnings_concise);
    }

    // A flag's text replaces the concise warning but is appended to the verbose list. The fork
    // flag hides the invalid-chain flag in both forms, so at most two texts are joined.
    if (fLargeWorkForkFound) {
        warnings_concise = _("Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.");
        warnings_verbose.emplace_back(warnings_concise);
    } else if (fLargeWorkInvalidChainFound) {
        warnings_concise = _("Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.");
        warnings_verbose.emplace_back(warnings_concise);
    }

    if (verbose) return Join(warnings_verbose, Untranslated("<hr />"));

    return warnings_concise;
}
