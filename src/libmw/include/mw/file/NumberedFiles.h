// Removal of superseded numbered accumulator files ("O000007.dat",
// "leaf000007.dat", ...).
//
// Thread safety: as the file system's calls.
#ifndef QRV_LIBMW_MW_FILE_NUMBEREDFILES_H_
#define QRV_LIBMW_MW_FILE_NUMBEREDFILES_H_

#include <mw/file/FilePath.h>

#include <cstdint>

// Deletes the files of the checkpoints below `current`, down to the first
// one that is missing. The oldest go first, so a removal cut short (a crash)
// leaves a contiguous run of old files just below `current`, which the next
// cleanup finds and removes. `path_of(k)` names the file of checkpoint k.
template <typename PathOf>
void RemoveOlderNumberedFiles(uint32_t current, PathOf path_of)
{
    uint32_t oldest = current;
    while (oldest > 0 && path_of(oldest - 1).Exists()) --oldest;
    for (uint32_t k = oldest; k < current; ++k) path_of(k).Remove();
}

#endif  // QRV_LIBMW_MW_FILE_NUMBEREDFILES_H_
