#include <validation.h>

#include <chain.h>
#include <consensus/validation.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <warnings.h>

RecursiveMutex cs_main;

bool fPruneMode = false;

std::set<CBlockIndex*> setDirtyBlockIndex;

CChain& ChainActive()
{
    LOCK(::cs_main);
    static CChain g_active_chain;
    return g_active_chain;
}

bool AbortNode(const std::string& strMessage, bilingual_str userMessage)
{
    SetMiscWarning(Untranslated(strMessage));
    LogPrintf("*** %s\n", strMessage);
    if (userMessage.empty()) {
        userMessage = _("A fatal internal error occurred, see debug.log for details");
    }
    InitError(userMessage);
    StartShutdown();
    return false;
}

bool AbortNode(BlockValidationState& state, const std::string& strMessage, const bilingual_str& userMessage)
{
    AbortNode(strMessage, userMessage);
    return state.Error(strMessage);
}
