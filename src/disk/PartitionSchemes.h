// What the readers of the two partition schemes share: the device they read (reader, sector size and
// size) and sectors held with bounds-checked little-endian fields; and the reader of each scheme.
#pragma once

#include "disk/LittleEndian.h"
#include "disk/PartitionEntries.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qrt {

// The device a table is read from.
struct TxPartitionDevice {
    const TxSectorReader& Read;
    uint32_t SectorSize;
    uint64_t Sectors;

    // Whether aCount sectors from aSector lie inside the device.
    bool Holds(uint64_t aSector, uint64_t aCount) const {
        return aSector < Sectors && aCount <= Sectors - aSector;
    }
};

// Whole sectors read from a device. Every field access is checked against what was read: an offset
// out of range is a fault of the caller, which must check lengths taken from the disk first.
class TxSectorBuffer {
public:
    // Reads aCount sectors from aSector; false (and nothing held) when they are not all inside the
    // device or the device cannot give them.
    bool Read(const TxPartitionDevice& aDevice, uint64_t aSector, uint32_t aCount);

    size_t Size() const { return fBytes.size(); }
    uint8_t U8(size_t aAt) const { return Fields().U8(aAt); }
    uint16_t U16(size_t aAt) const { return Fields().U16(aAt); }
    uint32_t U32(size_t aAt) const { return Fields().U32(aAt); }
    uint64_t U64(size_t aAt) const { return Fields().U64(aAt); }
    std::span<const uint8_t> Bytes(size_t aAt, size_t aCount) const { return Fields().Bytes(aAt, aCount); }

private:
    TxLEReader Fields() const { return TxLEReader(fBytes); }

    std::vector<uint8_t> fBytes;
};

// What sector 0 holds, as a DOS table sees it.
enum class TxMbrVerdict : uint8_t {
    NoTable,    // no signature, a foreign boot indicator, a FAT boot record, or entries that clash
    Table,      // a DOS table: its partitions, logical ones included, are in the list
    Protective, // an entry of type 0xEE: the disk carries a GUID partition table
};

// Reads the DOS table in aSector0 and follows its extended partitions.
TxMbrVerdict ReadMbrScheme(const TxPartitionDevice& aDevice, const TxSectorBuffer& aSector0,
                           std::vector<TxPartitionEntry>& aEntries);

// Reads the GUID partition table: the primary header at sector 1 with its entry array, or when
// either fails, the backup header and its array. False when neither copy is sound.
bool ReadGptScheme(const TxPartitionDevice& aDevice, std::vector<TxPartitionEntry>& aEntries);

} // namespace qrt
