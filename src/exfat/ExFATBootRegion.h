#pragma once

// The exFAT boot region: its main boot sector's fields, the checks that decide whether a region can
// be believed (the fields against each other and the checksum sector), and the choice between the
// main region at sector 0 and its backup at sector 12.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qrt {

// Sectors of one boot region: the boot sector, eight extended boot sectors, the OEM parameters, a
// reserved sector and the checksum sector.
inline constexpr uint32_t kExFATBootRegionSectors = 12;
// The largest sector an exFAT volume has (BytesPerSectorShift 12).
inline constexpr uint32_t kExFATMaxSectorBytes = 4096;
// Both regions in sectors of the largest size: what has to be read to find either.
inline constexpr uint32_t kExFATBootBytesToRead = 2 * kExFATBootRegionSectors * kExFATMaxSectorBytes;
// The most data clusters a volume may have here: the bound FAT32 has, which keeps the two bits per
// cluster the recovery keeps within 64 MiB. Cards use far fewer (a 2 TB card has 16 Mi clusters of
// 128 KiB).
inline constexpr uint32_t kExFATMaxClusterCount = 0x0FFFFFF5;

// The fields of the main boot sector the system reads (the names Microsoft's exFAT documentation gives).
// Sector counts are in the volume's own sectors of 1 << BytesPerSectorShift bytes.
struct TxExFATBootFields {
    uint64_t PartitionOffset = 0;             // offset 64
    uint64_t VolumeLength = 0;                // 72
    uint32_t FatOffset = 0;                   // 80
    uint32_t FatLength = 0;                   // 84
    uint32_t ClusterHeapOffset = 0;           // 88
    uint32_t ClusterCount = 0;                // 92: data clusters, numbered from 2
    uint32_t FirstClusterOfRootDirectory = 0; // 96
    uint32_t VolumeSerialNumber = 0;          // 100
    uint16_t FileSystemRevision = 0;          // 104: minor in the low byte, major in the high byte
    uint16_t VolumeFlags = 0;                 // 106: bit 0 ActiveFat, bit 1 VolumeDirty
    uint8_t BytesPerSectorShift = 0;          // 108
    uint8_t SectorsPerClusterShift = 0;       // 109
    uint8_t NumberOfFats = 0;                 // 110
    uint8_t PercentInUse = 0;                 // 112

    uint32_t BytesPerSector() const { return uint32_t{1} << BytesPerSectorShift; }
    uint32_t SectorsPerCluster() const { return uint32_t{1} << SectorsPerClusterShift; }
    uint64_t BytesPerCluster() const { return uint64_t{1} << (BytesPerSectorShift + SectorsPerClusterShift); }
    // The copy of the allocation table (and of the allocation bitmap) in use: 0, or 1 on a volume
    // with two tables whose ActiveFat flag is set.
    uint32_t ActiveFat() const { return NumberOfFats == 2 && (VolumeFlags & 1) ? 1 : 0; }
};

// Decodes and checks one boot sector (at least 512 bytes): the jump, the name "EXFAT   ", the
// zeros where FAT keeps its parameters, the signature, and fields that fit each other (sector and
// cluster sizes, the tables and the cluster heap inside the volume, the root directory among the
// clusters). False, with a sentence in aWhy when given, for a sector that fails.
bool DecodeExFATBootSector(std::span<const uint8_t> aSector, TxExFATBootFields& aFields,
                           std::string* aWhy = nullptr);

// The checksum of a boot region: over its first eleven sectors (aBytes), VolumeFlags and
// PercentInUse left out (they change without the checksum being written again).
uint32_t ExFATBootChecksum(std::span<const uint8_t> aBytes);

// Checks one boot region that starts at aRegion[0]: its boot sector decodes, the region is whole,
// and its checksum sector holds the checksum of the eleven sectors before it, repeated.
bool CheckExFATBootRegion(std::span<const uint8_t> aRegion, TxExFATBootFields& aFields,
                          std::string* aWhy = nullptr);

// Which boot region of a volume can be believed.
enum class TxExFATRegion { None, Main, Backup };

// Finds the boot region in the first bytes of a volume (kExFATBootBytesToRead, or as many as the
// device has): the main region at sector 0, else the backup region at sector 12 (sector 12 of the
// size the backup's own boot sector gives). aWhy tells, when asked, why the main region was not
// taken.
TxExFATRegion FindExFATBootRegion(std::span<const uint8_t> aBytes, TxExFATBootFields& aFields,
                                  std::string* aWhy = nullptr);

} // namespace qrt
