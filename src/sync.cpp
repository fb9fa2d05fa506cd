// Run-time lock checks of the checking build (QRV_CHECK_LOCKS): each thread's
// held locks, and the order in which each pair of locks was first taken.
//
// Two threads that take the same two locks in opposite orders can deadlock,
// even if the tests never hit the unlucky timing. So a blocking lock of b
// while a is held records the ordered pair (a, b) with the held stack of that
// moment; if (b, a) was recorded before, both stacks are printed and the
// process aborts. A try lock cannot deadlock and records no order, though it
// joins the held stack (a lock later taken under it can); re-taking a
// recursive mutex the thread holds records nothing.
//
// Thread safety: the held stack is per thread; the pair records sit under
// one plain standard mutex, which takes part in no check.
#include <sync.h>

#ifdef QRV_CHECK_LOCKS

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

struct LockSite {
    void* cs;
    const char* name;
    const char* file;
    int line;
    bool fTry;
};

using LockStack = std::vector<LockSite>;
using LockPair = std::pair<void*, void*>;

// The held locks of one thread, oldest first. A fixed array: it is trivially
// destructible, so a lock taken while the thread's (or the process's)
// destructors run still finds it.
constexpr size_t MAX_HELD = 128;
struct HeldLocks {
    LockSite sites[MAX_HELD];
    size_t count;
};
thread_local HeldLocks t_held{};

struct LockOrders {
    std::mutex mutex;
    // (a, b): b was taken while a was held, with the held stack of that time
    // (b last).
    std::map<LockPair, LockStack> orders;
    // (b, a) for each recorded (a, b), to forget a mutex in either place.
    std::set<LockPair> reversed;
};

// Never destroyed: mutexes of static objects are deleted after main.
LockOrders& Orders()
{
    static LockOrders* const orders = new LockOrders();
    return *orders;
}

LockStack HeldStack()
{
    return LockStack(t_held.sites, t_held.sites + t_held.count);
}

void PrintStack(const LockStack& stack, void* first, void* second)
{
    for (const LockSite& site : stack) {
        const bool marked = site.cs == first || site.cs == second;
        std::fprintf(stderr, "  %s %s  %s:%d%s\n", marked ? "*" : " ", site.name, site.file, site.line,
                     site.fTry ? " (try)" : "");
    }
}

[[noreturn]] void ReportInversion(const LockStack& earlier, const LockStack& now, void* a, void* b)
{
    const LockSite& taken = now.back();
    const char* held_name = "?";
    for (const LockSite& site : now) {
        if (site.cs == a) held_name = site.name;
    }
    std::fprintf(stderr,
                 "Lock order inversion: %s is taken at %s:%d while %s is held, but earlier %s was taken while "
                 "%s was held; two threads taking them so can deadlock.\n",
                 taken.name, taken.file, taken.line, held_name, held_name, taken.name);
    std::fprintf(stderr, "Earlier order (held locks, oldest first; * marks the pair):\n");
    PrintStack(earlier, a, b);
    std::fprintf(stderr, "Now:\n");
    PrintStack(now, a, b);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void ReportAssertion(const char* what, const char* pszName, const char* pszFile, int nLine)
{
    std::fprintf(stderr, "Lock assertion failed: %s %s at %s:%d. Locks held by this thread, oldest first:\n",
                 pszName, what, pszFile, nLine);
    PrintStack(HeldStack(), nullptr, nullptr);
    std::fflush(stderr);
    std::abort();
}

bool IsHeld(void* cs)
{
    return std::any_of(t_held.sites, t_held.sites + t_held.count, [cs](const LockSite& site) { return site.cs == cs; });
}

} // namespace

void EnterCritical(const char* pszName, const char* pszFile, int nLine, void* cs, bool fTry)
{
    HeldLocks& held = t_held;
    if (held.count == MAX_HELD) {
        std::fprintf(stderr, "More than %zu locks held by one thread, taking %s at %s:%d\n", MAX_HELD, pszName,
                     pszFile, nLine);
        std::abort();
    }
    const bool relock = IsHeld(cs);
    held.sites[held.count++] = LockSite{cs, pszName, pszFile, nLine, fTry};
    if (fTry || relock || held.count == 1) return;

    LockOrders& data = Orders();
    std::lock_guard<std::mutex> guard(data.mutex);
    for (size_t i = 0; i + 1 < held.count; ++i) {
        void* before = held.sites[i].cs;
        const LockPair pair{before, cs};
        if (data.orders.count(pair)) continue;
        const LockStack now = HeldStack();
        const auto opposite = data.orders.find(LockPair{cs, before});
        if (opposite != data.orders.end()) ReportInversion(opposite->second, now, before, cs);
        data.orders.emplace(pair, now);
        data.reversed.emplace(cs, before);
    }
}

void LeaveCritical(void* cs)
{
    HeldLocks& held = t_held;
    for (size_t i = held.count; i-- > 0;) {
        if (held.sites[i].cs != cs) continue;
        std::copy(held.sites + i + 1, held.sites + held.count, held.sites + i);
        --held.count;
        return;
    }
    std::fprintf(stderr, "Lock tracking: releasing a mutex this thread does not hold\n");
    std::abort();
}

void CheckLastCritical(void* cs, const char*& lockname, const char* guardname, const char* file, int line)
{
    const HeldLocks& held = t_held;
    for (size_t i = held.count; i-- > 0;) {
        if (held.sites[i].cs == cs) {
            lockname = held.sites[i].name;
            return;
        }
    }
    // Not held: the release that follows fails on its own.
    lockname = guardname;
}

void DeleteLock(void* cs)
{
    LockOrders& data = Orders();
    std::lock_guard<std::mutex> guard(data.mutex);
    // Pairs with cs first, and through the reverse index those with cs second.
    for (auto it = data.orders.lower_bound(LockPair{cs, nullptr}); it != data.orders.end() && it->first.first == cs;) {
        data.reversed.erase(LockPair{it->first.second, cs});
        it = data.orders.erase(it);
    }
    for (auto it = data.reversed.lower_bound(LockPair{cs, nullptr}); it != data.reversed.end() && it->first == cs;) {
        data.orders.erase(LockPair{it->second, cs});
        it = data.reversed.erase(it);
    }
}

void AssertLockHeldChecked(const char* pszName, const char* pszFile, int nLine, void* cs)
{
    if (!IsHeld(cs)) ReportAssertion("is not held", pszName, pszFile, nLine);
}

void AssertLockNotHeldChecked(const char* pszName, const char* pszFile, int nLine, void* cs)
{
    if (IsHeld(cs)) ReportAssertion("is held", pszName, pszFile, nLine);
}

#endif // QRV_CHECK_LOCKS
