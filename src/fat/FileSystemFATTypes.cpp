/*
 * Supplies the FAT12, FAT16 and FAT32 variants of the file system with their per-type hooks: boot
 * record size, mount test, default cluster size, media mark, layout and FAT entry reads. Each
 * ComputeGeometry follows the same order. It copies the boot fields, saves the old reserved and
 * per-FAT sector counts, and applies the common geometry. It then places the root and data areas
 * and sets ClusterCount to the data clusters plus 2. Last, it hands the saved values to
 * FinishGeometry. The three registration records tie each class name to its CanMount test and
 * factory.
 */
#include "core/Assert.h"
#include "disk/DiskAccessor.h"
#include "fat/FATEntries.h"
#include "fat/FileSystemFAT.h"

#include <span>
#include <string>

QRT_UNIT("Disk\\diskIoFAT")

namespace qrt {

namespace {

// Default cluster sizes by volume size: the result moves to a row's value as long as the volume has
// at least that row's sectors. 0 = too small for the type.
struct TxClusterSizeRow {
    uint32_t Sectors;
    uint32_t SectorsPerCluster;
};

// FAT12 and FAT16 share this table. With 100000 sectors the lookup passes the 32680 row and stops
// at 262144, giving 2. Below 32680 sectors the result is the first row's 0.
constexpr TxClusterSizeRow kFAT16ClusterSizes[] = {{8400, 0},     {32680, 2},    {262144, 4},  {524288, 8},
                                                   {1048576, 16}, {2097152, 32}, {4194304, 64}};
constexpr TxClusterSizeRow kFAT32ClusterSizes[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}};

// The first row's Sectors is never compared; its value is the start. The loop stops at the first
// row whose Sectors exceeds the volume, so rows must ascend. With the FAT32 table, 100000 sectors
// stays at 0, and 1000000 sectors gives 1.
uint32_t LookUpClusterSize(std::span<const TxClusterSizeRow> aTable, uint32_t aTotalSectors) {
    uint32_t result = aTable[0].SectorsPerCluster;
    for (size_t i = 1; i < aTable.size() && aTotalSectors >= aTable[i].Sectors; ++i)
        result = aTable[i].SectorsPerCluster;
    return result;
}

// FAT12 and FAT16: the fixed root directory follows the FATs, the data area follows the root.
// Returns the first sector of the data area.
uint64_t LayOutFixedRoot(TFileSystemFATx& aFs, const TxFATBootFields& f) {
    uint32_t rootSectors = RootDirSectorsOf(f);
    QRT_ASSERT(rootSectors != 0, "WTF?");
    aFs.fRootDirSectors = static_cast<int32_t>(rootSectors);
    QRT_ASSERT(f.FATSz16 != 0, "WTF?");
    aFs.fSectorsPerFAT = f.FATSz16;
    // With 1 reserved sector and 2 FATs of 9 sectors, the root starts at sector 19. A 14-sector
    // root puts the data area at sector 33.
    uint32_t rootSector = f.RsvdSecCnt + uint32_t{f.NumFATs} * f.FATSz16;
    aFs.fRootAddress = SectorAddress(static_cast<int32_t>(rootSector));
    uint64_t firstData = uint64_t{rootSector} + rootSectors;
    // The first data cluster is numbered 2, so cluster zero sits two clusters before the data
    // area: 33 − 2 × 1 = 31. This needs fSectorsPerCluster, so SetCommonGeometry must run first.
    aFs.fClusterZeroSector = static_cast<uint32_t>(firstData) - 2 * aFs.fSectorsPerCluster;
    return firstData;
}

// The data area from aFirstData to the end of the volume. Returns its count of clusters; the data
// clusters are numbered from 2, so the cluster bound is that count plus 2.
uint32_t SetDataArea(TFileSystemFATx& aFs, uint64_t aFirstData, uint32_t aTotalSectors) {
    aFs.fTotalSectors = aTotalSectors;
    // The reserved, FAT and root areas must fit into the volume.
    QRT_ASSERT(aFirstData <= aTotalSectors, "WTF?");
    // With 2880 total sectors and the data area at 33, there are 2847 data sectors. At 1 sector
    // per cluster that is 2847 clusters. Sectors left over after the division are not counted.
    aFs.fDataSectors = aTotalSectors - static_cast<uint32_t>(aFirstData);
    return aFs.fDataSectors / aFs.fSectorsPerCluster;
}

// Each factory returns a new object that the caller owns.
TxFileSystem* CreateFAT12(TxDiskAccessor* aDisk) {
    return new TFileSystemFAT12(aDisk);
}
TxFileSystem* CreateFAT16(TxDiskAccessor* aDisk) {
    return new TFileSystemFAT16(aDisk);
}
TxFileSystem* CreateFAT32(TxDiskAccessor* aDisk) {
    return new TFileSystemFAT32(aDisk);
}

} // namespace

const TxFileSystemClass FileSystemFAT12Class{"TFileSystemFAT12", &TFileSystemFAT12::CanMount, &CreateFAT12};
const TxFileSystemClass FileSystemFAT16Class{"TFileSystemFAT16", &TFileSystemFAT16::CanMount, &CreateFAT16};
const TxFileSystemClass FileSystemFAT32Class{"TFileSystemFAT32", &TFileSystemFAT32::CanMount, &CreateFAT32};

// --- FAT12 ----------------------------------------------------------------------------------------

uint32_t TFileSystemFAT12::BootRecordSize() {
    // FAT12 and FAT16 pass 512 here, where FAT32 passes 1024.
    return BootRecordSizeFor(fDisk->fParams.BytesPerSector, 512);
}

bool TFileSystemFAT12::CanMount(TxDiskAccessor* aDisk) {
    // A zero sector size is refused before any record size is computed from it.
    if (aDisk == nullptr || aDisk->fParams.BytesPerSector == 0) return false;
    return CanMountWith(aDisk, BootRecordSizeFor(aDisk->fParams.BytesPerSector, 512),
                        &ValidateFAT12BootRecord);
}

uint8_t TFileSystemFAT12::CheckBootRecord(int32_t& aProblem) {
    return CheckBootRecordWith(&ValidateFAT12BootRecord, aProblem);
}

uint32_t TFileSystemFAT12::GetDefaultSectorsPerCluster(uint32_t aTotalSectors) {
    return LookUpClusterSize(kFAT16ClusterSizes, aTotalSectors);
}

uint32_t TFileSystemFAT12::GetMediaEntry() {
    // The 12-bit form of the mark FAT entry 0 carries. For example, Media 0xF8 gives 0xFF8; FAT16
    // gives 0xFFF8 and FAT32 gives 0x0FFFFFF8.
    return 0xF00 + BootFields().Media;
}

void TFileSystemFAT12::ComputeGeometry() {
    const TxFATBootFields f = BootFields();
    // Both counts are captured before SetCommonGeometry overwrites them, so FinishGeometry sees
    // the previous values.
    uint32_t oldReserved = fReservedSectors, oldPerFAT = fSectorsPerFAT;
    SetCommonGeometry(f);
    uint64_t firstData = LayOutFixedRoot(*this, f);
    QRT_ASSERT(f.TotSec16 != 0, "WTF?");
    uint32_t count = SetDataArea(*this, firstData, f.TotSec16);
    // FAT12 takes its total only from TotSec16, and its cluster count must stay below the FAT16
    // minimum.
    QRT_ASSERT(count < kMinFAT16ClusterCount, "WTF?");
    // Data clusters are numbered from 2, so the bound is the count plus 2; for example, 2847
    // clusters gives 2849.
    ClusterCount = count + 2;
    FinishGeometry(oldReserved, oldPerFAT);
}

uint32_t TFileSystemFAT12::ReadFATEntry(const uint8_t* aData, uint32_t aCluster) {
    // A failed range check yields 0, which reads as a free entry. In a chain walk this ends the
    // walk, since links below 2 stop it.
    if (!CheckEntryRead(aData, aCluster, true, TxFAT12Entries::EntryEnd(aCluster))) return 0;
    return TxFAT12Entries::Decode(aData, aCluster);
}

uint32_t TFileSystemFAT12::ReadFATEntryState(const uint8_t* aData, uint32_t aClusterNo, uint8_t& aState) {
    uint32_t value = ReadFATEntry(aData, aClusterNo);
    aState = ClassifyFATEntry<TxFAT12Entries>(value);
    return value;
}

// --- FAT16 ----------------------------------------------------------------------------------------

uint32_t TFileSystemFAT16::BootRecordSize() {
    return BootRecordSizeFor(fDisk->fParams.BytesPerSector, 512);
}

bool TFileSystemFAT16::CanMount(TxDiskAccessor* aDisk) {
    if (aDisk == nullptr || aDisk->fParams.BytesPerSector == 0) return false;
    return CanMountWith(aDisk, BootRecordSizeFor(aDisk->fParams.BytesPerSector, 512),
                        &ValidateFAT16BootRecord);
}

uint8_t TFileSystemFAT16::CheckBootRecord(int32_t& aProblem) {
    return CheckBootRecordWith(&ValidateFAT16BootRecord, aProblem);
}

uint32_t TFileSystemFAT16::GetDefaultSectorsPerCluster(uint32_t aTotalSectors) {
    return LookUpClusterSize(kFAT16ClusterSizes, aTotalSectors);
}

uint32_t TFileSystemFAT16::GetMediaEntry() {
    return 0xFF00 + BootFields().Media;
}

void TFileSystemFAT16::ComputeGeometry() {
    const TxFATBootFields f = BootFields();
    QRT_ASSERT(f.BytsPerSec != 0, "WTF?");
    uint32_t oldReserved = fReservedSectors, oldPerFAT = fSectorsPerFAT;
    SetCommonGeometry(f);
    uint64_t firstData = LayOutFixedRoot(*this, f);
    uint32_t total = f.TotSec16;
    // A zero 16-bit total means the count is in TotSec32. The volume must then hold at least 32768
    // KiB; for example, 512 × 65536 / 1024 = 32768 passes.
    if (total == 0) {
        QRT_ASSERT(f.TotSec32 != 0 && uint64_t{f.BytsPerSec} * f.TotSec32 / 1024 >= 32768, "WTF?");
        total = f.TotSec32;
    }
    uint32_t count = SetDataArea(*this, firstData, total);
    // FAT16 requires its cluster count to lie between the FAT16 and FAT32 minimums.
    QRT_ASSERT(count >= kMinFAT16ClusterCount && count < kMinFAT32ClusterCount, "WTF?");
    ClusterCount = count + 2;
    FinishGeometry(oldReserved, oldPerFAT);
}

uint32_t TFileSystemFAT16::ReadFATEntry(const uint8_t* aData, uint32_t aCluster) {
    if (!CheckEntryRead(aData, aCluster, true, TxFAT16Entries::EntryEnd(aCluster))) return 0;
    return TxFAT16Entries::Decode(aData, aCluster);
}

uint32_t TFileSystemFAT16::ReadFATEntryState(const uint8_t* aData, uint32_t aClusterNo, uint8_t& aState) {
    uint32_t value = ReadFATEntry(aData, aClusterNo);
    aState = ClassifyFATEntry<TxFAT16Entries>(value);
    return value;
}

// --- FAT32 ----------------------------------------------------------------------------------------

uint32_t TFileSystemFAT32::BootRecordSize() {
    return BootRecordSizeFor(fDisk->fParams.BytesPerSector, 1024);
}

bool TFileSystemFAT32::CanMount(TxDiskAccessor* aDisk) {
    if (aDisk == nullptr || aDisk->fParams.BytesPerSector == 0) return false;
    return CanMountWith(aDisk, BootRecordSizeFor(aDisk->fParams.BytesPerSector, 1024),
                        &ValidateFAT32BootRecord);
}

uint8_t TFileSystemFAT32::CheckBootRecord(int32_t& aProblem) {
    return CheckBootRecordWith(&ValidateFAT32BootRecord, aProblem);
}

uint32_t TFileSystemFAT32::GetDefaultSectorsPerCluster(uint32_t aTotalSectors) {
    return LookUpClusterSize(kFAT32ClusterSizes, aTotalSectors);
}

uint32_t TFileSystemFAT32::GetMediaEntry() {
    return 0x0FFFFF00 + BootFields().Media;
}

void TFileSystemFAT32::ComputeGeometry() {
    const TxFATBootFields f = BootFields();
    QRT_ASSERT(f.RootEntCnt == 0, "WTF?");
    uint32_t oldReserved = fReservedSectors, oldPerFAT = fSectorsPerFAT;
    SetCommonGeometry(f);
    // A nonzero FATSz16 is taken before FATSz32.
    fSectorsPerFAT = f.FATSz16 != 0 ? f.FATSz16 : f.FATSz32;
    QRT_ASSERT(fSectorsPerFAT != 0, "WTF?");
    // FAT32 has no fixed root, so data follows the FATs directly. For example, 32 reserved sectors
    // and 2 FATs of 1000 put the data area at 2032.
    uint64_t firstData = uint64_t{f.NumFATs} * fSectorsPerFAT + f.RsvdSecCnt;
    fClusterZeroSector = static_cast<uint32_t>(firstData) - 2 * fSectorsPerCluster;
    fRootAddress = ClusterAddress(static_cast<int32_t>(f.RootClus));
    // −1 records that there is no fixed root area. Root handling goes by fRootAddress being a
    // cluster address.
    fRootDirSectors = -1;
    uint32_t count = SetDataArea(*this, firstData, f.TotSec16 != 0 ? f.TotSec16 : f.TotSec32);
    // Cluster numbers from 0x0FFFFFF7 up would be read as bad or end-of-chain marks.
    QRT_ASSERT(count >= 1 && count <= 0x0FFFFFF5, "WTF?");
    ClusterCount = count + 2;
    // The record's layout, not its count of clusters, makes it FAT32 (as Linux reads such volumes;
    // mkfs.fat makes them on request): worth a word, since other systems may take it for FAT12/16.
    if (count < kMinFAT32ClusterCount)
        fMountNotes.push_back("The boot record has the layout of FAT32 but only " + std::to_string(count) +
                              " clusters, fewer than FAT32 normally has (" +
                              std::to_string(kMinFAT32ClusterCount) +
                              "); the volume was read as FAT32, as its layout says and as Linux reads it.");
    FinishGeometry(oldReserved, oldPerFAT);
}

int32_t TFileSystemFAT32::GetActiveFATIndex() {
    // Bit 7 of ExtFlags selects a single active FAT named by the low four bits. With 2 FATs, 0x81
    // gives 1, while 0x83 names copy 3, which is out of range, so it falls back to 0. With bit 7
    // clear the result is always 0.
    uint16_t flags = BootFields().ExtFlags;
    if ((flags & 0x80) == 0) return 0;
    int32_t index = flags & 0x0F;
    return index < fFATCount ? index : 0;
}

uint32_t TFileSystemFAT32::ReadFATEntry(const uint8_t* aData, uint32_t aCluster) {
    // A failed check returns 0, which a chain walk reads as its end.
    if (!CheckEntryRead(aData, aCluster, false, TxFAT32Entries::EntryEnd(aCluster))) return 0;
    return TxFAT32Entries::Decode(aData, aCluster);
}

uint32_t TFileSystemFAT32::ReadFATEntryState(const uint8_t* aData, uint32_t aClusterNo, uint8_t& aState) {
    // The cluster must lie below ClusterCount. The entry is then checked and decoded here
    // directly, not through ReadFATEntry.
    QRT_ASSERT(aClusterNo < ClusterCount, "WTF? aClusterNo=" + std::to_string(aClusterNo) +
                                              ", ClusterCount=" + std::to_string(ClusterCount));
    uint32_t value = CheckEntryRead(aData, aClusterNo, true, TxFAT32Entries::EntryEnd(aClusterNo))
                         ? TxFAT32Entries::Decode(aData, aClusterNo)
                         : 0;
    // The state is derived from the decoded value, so a failed check is classified as the value 0.
    aState = ClassifyFATEntry<TxFAT32Entries>(value);
    return value;
}

} // namespace qrt
