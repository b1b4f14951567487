// The partitions a device's partition table describes, read from its sectors alone: a DOS master
// boot record with its chain of extended boot records, or a GUID partition table behind a protective
// record. Nothing here knows about accessors; the device is seen through a sector reader.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qrt {

// Where an entry was found: a primary slot of the master boot record, an extended boot record of its
// chain (a logical partition), or the entry array of a GUID partition table.
enum class TxPartitionScheme : uint8_t { MBR, EBR, GPT };

// "MBR", "EBR", "GPT".
const char* PartitionSchemeName(TxPartitionScheme aScheme);

// One partition, in device sectors.
struct TxPartitionEntry {
    // As Linux numbers them: slots 1-4 of the master boot record, logical partitions 5, 6, ... in
    // chain order, GUID partition table entries by their index in the array + 1.
    int32_t Number = 0;
    TxPartitionScheme Scheme = TxPartitionScheme::MBR;
    uint64_t FirstSector = 0;
    uint64_t SectorCount = 0; // never 0
    uint8_t Type = 0;         // the type byte of a DOS entry; 0 for GUID partition table entries
};

// Reads aCount sectors from aSector into aBuffer; false when the device cannot give them all.
using TxSectorReader = std::function<bool(uint64_t aSector, uint32_t aCount, uint8_t* aBuffer)>;

// The partitions of a device, in the order Linux lists them (primary slots, then the logical
// partitions, or the GUID entries in array order). aSectorSize is the device's sector size (a power
// of two from 512 to 65536) and aDeviceSectors its size in sectors: an entry has to start inside the
// device but may run past its end, since an image can be shorter than the disk it was taken from.
// Returns false, with aEntries empty, when sector 0 holds no partition table; true with an empty
// list for a table without partitions.
//
// A DOS table is judged by its start and size fields only, never by its CHS fields, which real cards
// fill with zeros, 0xFE/0xFF or values of another geometry. It needs the signature 0x55AA, a boot
// indicator of 0x00 or 0x80 in every slot (FAT boot code there has other bytes), no used entry
// starting at sector 0 and no two used entries overlapping; four empty slots under a FAT boot record
// are a volume without a table. Entries of type 0xEE make it the protective record of a GUID table,
// which is then read from its primary header or, failing that, from its backup.
bool ReadPartitionEntries(const TxSectorReader& aRead, uint32_t aSectorSize, uint64_t aDeviceSectors,
                          std::vector<TxPartitionEntry>& aEntries);
// The same, also telling which kind of table it found: MBR or GPT.
bool ReadPartitionEntries(const TxSectorReader& aRead, uint32_t aSectorSize, uint64_t aDeviceSectors,
                          std::vector<TxPartitionEntry>& aEntries, TxPartitionScheme& aTableScheme);

} // namespace qrt
