// The FAT file system an earlier format of a volume left behind: mounted beside the present one with
// the geometry a search of the unused sectors found, and the allocation table that survived, if any.

#pragma once

#include "fat/FileSystemFAT.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qrt {

class TxBootRecordRebuild;

// Creates the FAT file system of the type and geometry the rebuild found on aDisk, its boot record the
// rebuilt one, and mounts it, without making it the disk's file system: the present volume stays
// mounted there, and the caller puts this one in its place while it reads the earlier volume. nullptr
// when the rebuilt record does not pass the checks of its type.
std::unique_ptr<TFileSystemFATx> MountEarlierFormat(TxDiskAccessor* aDisk, const TxBootRecordRebuild& aFound);

// Chooses the allocation table of a file system MountEarlierFormat made. A copy counts when every
// sector of it passes aUntouched (the first sector and the count: nothing written since lies there)
// and its entry 0 is the media entry; of those, the one with the fewest problems is read (the first on
// a tie). When none counts, the table is taken as blank: every entry reads as free, so the files are
// taken to lie in contiguous free clusters, as on a volume whose tables were wiped. Returns the copy
// read, or -1 for a blank table.
int32_t ChooseEarlierTable(TFileSystemFATx& aFileSystem,
                           const std::function<bool(uint32_t aFirst, uint32_t aCount)>& aUntouched);

} // namespace qrt
