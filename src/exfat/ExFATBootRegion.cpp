// The exFAT boot region: decoding and checking the boot sector, the region's checksum, and the choice
// between the main region and its backup.

#include "exfat/ExFATBootRegion.h"

#include "disk/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace qrt {

namespace {

bool Fail(std::string* aWhy, const char* aText) {
    if (aWhy) *aWhy = aText;
    return false;
}

} // namespace

bool DecodeExFATBootSector(std::span<const uint8_t> aSector, TxExFATBootFields& aFields, std::string* aWhy) {
    // The fields are reset first, so a sector that fails leaves them at their defaults rather than
    // at a previous volume's values.
    aFields = TxExFATBootFields{};
    if (aSector.size() < 512) return Fail(aWhy, "its boot sector could not be read whole");
    const TxLEReader r(aSector);
    static const uint8_t kJump[3] = {0xEB, 0x76, 0x90};
    // The name is checked before the jump, so a sector that is not exFAT at all gets that reason
    // in aWhy rather than the jump's.
    if (std::memcmp(aSector.data() + 3, "EXFAT   ", 8) != 0)
        return Fail(aWhy, "its boot sector does not name exFAT");
    if (std::memcmp(aSector.data(), kJump, 3) != 0)
        return Fail(aWhy, "its boot sector has the wrong jump code");
    if (r.U8(510) != 0x55 || r.U8(511) != 0xAA) return Fail(aWhy, "its boot sector has lost its signature");
    // Where FAT keeps its parameters, exFAT keeps zeros, so that no FAT reader takes the volume.
    const auto zeros = r.Bytes(11, 53);
    if (std::any_of(zeros.begin(), zeros.end(), [](uint8_t b) { return b != 0; }))
        return Fail(aWhy, "its boot sector holds FAT parameters");

    TxExFATBootFields f;
    f.PartitionOffset = r.U64(64);
    f.VolumeLength = r.U64(72);
    f.FatOffset = r.U32(80);
    f.FatLength = r.U32(84);
    f.ClusterHeapOffset = r.U32(88);
    f.ClusterCount = r.U32(92);
    f.FirstClusterOfRootDirectory = r.U32(96);
    f.VolumeSerialNumber = r.U32(100);
    f.FileSystemRevision = r.U16(104);
    f.VolumeFlags = r.U16(106);
    f.BytesPerSectorShift = r.U8(108);
    f.SectorsPerClusterShift = r.U8(109);
    f.NumberOfFats = r.U8(110);
    f.PercentInUse = r.U8(112);

    if (f.BytesPerSectorShift < 9 || f.BytesPerSectorShift > 12)
        return Fail(aWhy, "its boot sector gives an impossible sector size");
    // A cluster may be at most 2^25 bytes (32 MiB), so the two shifts together may not pass 25;
    // with 512-byte sectors (shift 9) this allows up to 2^16 sectors per cluster.
    if (f.SectorsPerClusterShift > 25 - f.BytesPerSectorShift)
        return Fail(aWhy, "its boot sector gives an impossible cluster size");
    if (f.NumberOfFats != 1 && f.NumberOfFats != 2)
        return Fail(aWhy, "its boot sector gives an impossible number of allocation tables");
    if ((f.FileSystemRevision >> 8) != 1) return Fail(aWhy, "its boot sector gives an unknown revision");
    const uint64_t bps = f.BytesPerSector();
    // At least 1 MiB, as exFAT asks.
    if (f.VolumeLength < (uint64_t{1} << 20) / bps)
        return Fail(aWhy, "its boot sector gives too small a volume");
    if (f.ClusterCount == 0 || f.ClusterCount > kExFATMaxClusterCount)
        return Fail(aWhy, "its boot sector gives an impossible count of clusters");
    // The allocation tables lie after the boot regions and before the cluster heap, each large
    // enough for an entry per cluster (and the two reserved entries).
    const uint64_t tableBytes = (uint64_t{f.ClusterCount} + 2) * 4;
    // The tables may not begin inside the main or backup boot region (the first 24 sectors), and
    // all of them must end by the start of the cluster heap.
    if (f.FatOffset < 2 * kExFATBootRegionSectors || uint64_t{f.FatLength} * bps < tableBytes ||
        uint64_t{f.FatOffset} + uint64_t{f.FatLength} * f.NumberOfFats > f.ClusterHeapOffset)
        return Fail(aWhy, "its boot sector places the allocation tables impossibly");
    if (uint64_t{f.ClusterHeapOffset} + uint64_t{f.ClusterCount} * f.SectorsPerCluster() > f.VolumeLength)
        return Fail(aWhy, "its boot sector gives a cluster heap larger than the volume");
    // Clusters are numbered from 2, so the last one is ClusterCount + 1.
    if (f.FirstClusterOfRootDirectory < 2 || f.FirstClusterOfRootDirectory > uint64_t{f.ClusterCount} + 1)
        return Fail(aWhy, "its boot sector names a root folder cluster the volume does not have");
    aFields = f;
    return true;
}

uint32_t ExFATBootChecksum(std::span<const uint8_t> aBytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < aBytes.size(); ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        // Each step rotates the sum right by one bit and adds the byte. For example, a sum of 3
        // followed by byte 5 gives 0x80000000 + 1 + 5.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + aBytes[i];
    }
    return sum;
}

bool CheckExFATBootRegion(std::span<const uint8_t> aRegion, TxExFATBootFields& aFields, std::string* aWhy) {
    TxExFATBootFields fields;
    if (!DecodeExFATBootSector(aRegion, fields, aWhy)) return false;
    const size_t bps = fields.BytesPerSector();
    if (aRegion.size() < kExFATBootRegionSectors * bps)
        return Fail(aWhy, "its boot region could not be read whole");
    // The checksum covers sectors 0 to 10, and sector 11 must hold it in every four-byte word.
    // With 512-byte sectors that is 128 copies, and any one that differs fails the region.
    const uint32_t sum = ExFATBootChecksum(aRegion.first(11 * bps));
    const TxLEReader checksums(aRegion.subspan(11 * bps, bps));
    for (size_t at = 0; at < bps; at += 4)
        if (checksums.U32(at) != sum) return Fail(aWhy, "its boot region does not match its checksum");
    aFields = fields;
    return true;
}

TxExFATRegion FindExFATBootRegion(std::span<const uint8_t> aBytes, TxExFATBootFields& aFields,
                                  std::string* aWhy) {
    aFields = TxExFATBootFields{};
    // CheckExFATBootRegion writes aFields only on success, so the reset above is what a caller
    // sees when both regions fail.
    if (CheckExFATBootRegion(aBytes, aFields, aWhy)) return TxExFATRegion::Main;
    // The backup lies at sector 12 of its own sector size, which its boot sector must give.
    for (uint8_t shift = 9; shift <= 12; ++shift) {
        // The backup starts at sector 12, which is 6144 bytes in at shift 9 and 49152 at shift 12.
        // Larger shifts lie farther in, so once one is past the end of the bytes, so are the rest.
        const size_t at = size_t{kExFATBootRegionSectors} << shift;
        if (at >= aBytes.size()) break;
        TxExFATBootFields backup;
        // aWhy is not passed here, so it keeps the main region's reason. A backup whose sector
        // size differs from the offset it was found at is not taken.
        if (CheckExFATBootRegion(aBytes.subspan(at), backup) && backup.BytesPerSectorShift == shift) {
            aFields = backup;
            return TxExFATRegion::Backup;
        }
    }
    return TxExFATRegion::None;
}

} // namespace qrt
