/*
 * Builds the byte layout of small FAT12, FAT16 and FAT32 volumes for the fuzz targets. Make
 * chooses defaults for the type, then works out the size of each allocation table and the total
 * sector count from the cluster count. BootSector encodes those fields into the boot record.
 * PutEntry and GetEntry pack and unpack entries of 12, 16 or 32 bits in a table buffer, and
 * EmptyFAT uses PutEntry to fill in the reserved entries.
 */
#include "FuzzVolume.h"

#include <cstring>

namespace qrt::fuzz {

namespace {

void Put(uint8_t* p, uint32_t aValue, int aBytes) {
    for (int i = 0; i < aBytes; ++i)
        p[i] = static_cast<uint8_t>(aValue >> (8 * i));
}

// Rounds the bit count up to whole bytes; for example, 1502 FAT12 entries take 18024 bits, which
// is 2253 bytes.
uint64_t EntryBytes(int aFatBits, uint64_t aEntries) {
    return (aEntries * uint64_t(aFatBits) + 7) / 8;
}

} // namespace

TFuzzVolume TFuzzVolume::Make(int aFatBits, uint32_t aSectorsPerCluster, uint32_t aFATCount,
                              uint32_t aClusters) {
    TFuzzVolume v;
    v.FatBits = aFatBits;
    v.SectorsPerCluster = aSectorsPerCluster;
    v.FATCount = aFATCount;
    // Any bit count other than 12 or 16 is treated as FAT32; only FAT12 changes the media byte,
    // and the other types keep 0xF8.
    switch (aFatBits) {
    case 12:
        v.ReservedSectors = 1;
        v.RootEntries = 224;
        v.Clusters = 1500;
        v.Media = 0xF0;
        break;
    case 16:
        v.ReservedSectors = 1;
        v.RootEntries = 512;
        v.Clusters = 4200;
        break;
    default:
        v.FatBits = 32;
        v.ReservedSectors = 32;
        v.RootEntries = 0;
        v.Clusters = 65600;
        break;
    }
    if (aClusters != 0) v.Clusters = aClusters;
    // The +2 covers the reserved entries 0 and 1; for example, FAT16 with 4200 clusters gives 4202
    // entries, which is 8404 bytes, rounded up to 17 sectors.
    uint64_t tableBytes = EntryBytes(v.FatBits, uint64_t(v.Clusters) + 2);
    v.SectorsPerFAT = static_cast<uint32_t>((tableBytes + v.BytesPerSector - 1) / v.BytesPerSector);
    // For example, FAT16 with 2 sectors per cluster takes 1 reserved sector, plus 2 tables of 17
    // sectors, plus 32 root sectors, plus 8400 data sectors, giving 8467 sectors.
    v.TotalSectors = v.ReservedSectors + v.FATCount * v.SectorsPerFAT + v.RootDirSectors() +
                     v.Clusters * v.SectorsPerCluster;
    return v;
}

std::array<uint8_t, 512> TFuzzVolume::BootSector() const {
    std::array<uint8_t, 512> b{};
    b[0] = 0xEB;
    b[1] = FatBits == 32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    std::memcpy(&b[3], "MSWIN4.1", 8);
    Put(&b[11], BytesPerSector, 2);
    b[13] = static_cast<uint8_t>(SectorsPerCluster);
    Put(&b[14], ReservedSectors, 2);
    b[16] = static_cast<uint8_t>(FATCount);
    Put(&b[17], RootEntries, 2);
    // FAT32 always uses the 32-bit total field, and the other types use it only when the count
    // does not fit in 16 bits.
    if (FatBits != 32 && TotalSectors < 65536)
        Put(&b[19], TotalSectors, 2);
    else
        Put(&b[32], TotalSectors, 4);
    b[21] = Media;
    Put(&b[24], 63, 2);
    Put(&b[26], 255, 2);
    if (FatBits == 32) {
        Put(&b[36], SectorsPerFAT, 4);
        Put(&b[44], RootCluster, 4);
        Put(&b[48], 1, 2); // FSInfo sector
        Put(&b[50], 6, 2); // backup boot sector
        // 0x29 marks the extended boot record, and the 19 bytes that follow hold the 11-byte label
        // and the 8-byte type string; these fields start 28 bytes later on FAT32.
        b[66] = 0x29;
        std::memcpy(&b[71], "FUZZ       FAT32   ", 19);
    } else {
        Put(&b[22], SectorsPerFAT, 2);
        b[38] = 0x29;
        std::memcpy(&b[43], FatBits == 12 ? "FUZZ       FAT12   " : "FUZZ       FAT16   ", 19);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

uint32_t TFuzzVolume::EndOfChain() const {
    return FatBits == 12 ? 0xFFF : FatBits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

void TFuzzVolume::PutEntry(std::vector<uint8_t>& aTable, uint32_t aCluster, uint32_t aValue) const {
    switch (FatBits) {
    case 12: {
        // A FAT12 entry starts at cluster × 1.5 bytes. Cluster 5 starts at byte 7 and, being odd,
        // fills the high 12 bits of bytes 7–8; the low nibble of byte 7, which belongs to cluster
        // 4, is kept.
        size_t at = aCluster + aCluster / 2;
        if (at + 1 >= aTable.size()) return;
        uint32_t pair = aTable[at] | (aTable[at + 1] << 8);
        pair =
            (aCluster & 1) ? (pair & 0x000F) | ((aValue & 0xFFF) << 4) : (pair & 0xF000) | (aValue & 0xFFF);
        Put(&aTable[at], pair, 2);
        break;
    }
    case 16:
        // An entry is written only if all of its bytes fit inside the table; otherwise it is
        // dropped.
        if (size_t{aCluster} * 2 + 2 <= aTable.size()) Put(&aTable[size_t{aCluster} * 2], aValue, 2);
        break;
    default:
        if (size_t{aCluster} * 4 + 4 <= aTable.size()) Put(&aTable[size_t{aCluster} * 4], aValue, 4);
        break;
    }
}

uint32_t TFuzzVolume::GetEntry(const std::vector<uint8_t>& aTable, uint32_t aCluster) const {
    // For FAT12, cluster × 12 / 8 gives the same byte as cluster + cluster / 2 in PutEntry; for
    // example, both give byte 7 for cluster 5.
    const size_t at = static_cast<size_t>(EntryOffset(aCluster));
    switch (FatBits) {
    case 12:
        if (at + 1 >= aTable.size()) return 0;
        return (aCluster & 1) ? (aTable[at] | aTable[at + 1] << 8) >> 4
                              : (aTable[at] | aTable[at + 1] << 8) & 0xFFF;
    case 16:
        return at + 2 <= aTable.size() ? uint32_t(aTable[at] | aTable[at + 1] << 8) : 0;
    default:
        return at + 4 <= aTable.size() ? uint32_t(aTable[at] | aTable[at + 1] << 8 | aTable[at + 2] << 16) |
                                             uint32_t(aTable[at + 3]) << 24
                                       : 0;
    }
}

std::vector<uint8_t> TFuzzVolume::EmptyFAT() const {
    std::vector<uint8_t> table(FATBytes(), 0);
    // Puts the media byte in the low bits and sets every other bit of the entry; for example, 0xF8
    // on FAT16 gives 0xFFF8.
    uint32_t mediaEntry = FatBits == 12   ? 0xF00u + Media
                          : FatBits == 16 ? 0xFF00u + Media
                                          : 0x0FFFFF00u + Media;
    PutEntry(table, 0, mediaEntry);
    PutEntry(table, 1, EndOfChain());
    // Marks the FAT32 root cluster as the end of its own chain, so the root directory is seen as
    // allocated.
    if (FatBits == 32) PutEntry(table, RootCluster, EndOfChain());
    return table;
}

} // namespace qrt::fuzz
