#include <wallet/load.h>

bool VerifyWallets(interfaces::Chain&) { return true; }
bool LoadWallets(interfaces::Chain&) { return true; }
void StartWallets(CScheduler&, const ArgsManager&) {}
void FlushWallets() {}
void StopWallets() {}
void UnloadWallets() {}
void MaybeCompactWalletDB() {}
