#include <timedata.h>

#include <netaddress.h>
#include <node/ui_interface.h>
#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <warnings.h>

#include <set>
#include <string>

namespace {

// The product name in the clock warning.
constexpr const char* PACKAGE_NAME = "Quorvalenton Core";

// Samples kept, and addresses heard, at most.
constexpr unsigned int TIMEDATA_MAX_SAMPLES = 200;
// Offsets strictly inside this window (and not 0) count as a clock that
// agrees with ours.
constexpr int64_t CLOCK_SANE_WINDOW = 5 * 60;

Mutex g_timeoffset_mutex;
int64_t nTimeOffset GUARDED_BY(g_timeoffset_mutex) = 0;
std::set<CNetAddr> setKnown GUARDED_BY(g_timeoffset_mutex);
CMedianFilter<int64_t> vTimeOffsets GUARDED_BY(g_timeoffset_mutex){TIMEDATA_MAX_SAMPLES, 0};
bool fDone GUARDED_BY(g_timeoffset_mutex) = false;

}  // namespace

int64_t GetTimeOffset()
{
    LOCK(g_timeoffset_mutex);
    return nTimeOffset;
}

int64_t GetAdjustedTime()
{
    return GetTime() + GetTimeOffset();
}

void AddTimeData(const CNetAddr& ip, int64_t nOffsetSample)
{
    bool raise_warning = false;
    {
        LOCK(g_timeoffset_mutex);
        // Only the first sample of each address counts, and only from the
        // first addresses heard.
        if (setKnown.size() == TIMEDATA_MAX_SAMPLES) return;
        if (!setKnown.insert(ip).second) return;

        vTimeOffsets.input(nOffsetSample);
        LogPrint(BCLog::NET, "added time data, samples %d, offset %+d (%+d minutes)\n", vTimeOffsets.size(),
                 nOffsetSample, nOffsetSample / 60);

        // With the initial 0 the filter first holds five samples after the
        // fourth peer; an odd count keeps the median one of the samples.
        if (vTimeOffsets.size() < 5 || vTimeOffsets.size() % 2 != 1) return;

        const int64_t nMedian = vTimeOffsets.median();
        const std::vector<int64_t> vSorted = vTimeOffsets.sorted();
        const int64_t max_adjustment = std::max<int64_t>(0, gArgs.GetArg("-maxtimeadjustment", DEFAULT_MAX_TIME_ADJUSTMENT));
        if (nMedian >= -max_adjustment && nMedian <= max_adjustment) {
            nTimeOffset = nMedian;
        } else {
            nTimeOffset = 0;
            if (!fDone) {
                // Warn only when no peer's clock agrees with ours: then ours
                // is the likely culprit.
                bool fMatch = false;
                for (const int64_t nOffset : vSorted) {
                    if (nOffset != 0 && nOffset > -CLOCK_SANE_WINDOW && nOffset < CLOCK_SANE_WINDOW) fMatch = true;
                }
                if (!fMatch) {
                    fDone = true;
                    raise_warning = true;
                }
            }
        }

        if (LogAcceptCategory(BCLog::NET)) {
            std::string log_message;
            for (const int64_t n : vSorted) {
                log_message += strprintf("%+d  ", n);
            }
            log_message += "|  ";
            LogPrint(BCLog::NET, "%snTimeOffset = %+d  (%+d minutes)\n", log_message, nTimeOffset, nTimeOffset / 60);
        }
    }

    // Outside the lock: the message box may wait for the user, and every
    // reader of the adjusted time would wait with it.
    if (raise_warning) {
        const bilingual_str strMessage =
            strprintf(_("Please check that your computer's date and time are correct! If your clock is wrong, %s will not work properly."),
                      PACKAGE_NAME);
        SetMiscWarning(strMessage);
        uiInterface.ThreadSafeMessageBox(strMessage, "", CClientUIInterface::MSG_WARNING);
    }
}

void TestOnlyResetTimeData()
{
    LOCK(g_timeoffset_mutex);
    nTimeOffset = 0;
    setKnown.clear();
    vTimeOffsets = CMedianFilter<int64_t>(TIMEDATA_MAX_SAMPLES, 0);
    fDone = false;
}
