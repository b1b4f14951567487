/*
 * Builds 512-byte FAT boot sectors from field values and checks what the FAT12, FAT16 and FAT32
 * validators return for each: both the verdict and the problem code. Every case starts from one of
 * three consistent layouts and changes one or two fields. The table gives the expected outcome of
 * all three validators for every case, which fixes the order in which each validator makes its
 * checks. Separate tests cover a buffer too short for the signature, little-endian field reading,
 * the reader's bounds checks and the default cluster sizes by volume size.
 */
#include "TestUtil.h"

#include "fat/BootRecord.h"
#include "fat/FileSystemFAT.h"
#include "disk/LittleEndian.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qrt {
namespace {

// The fields of a hand-made boot record. The three layouts below are consistent volumes of their
// type; the cases change one thing at a time.
struct BootSpec {
    // Defaults shared by the three layouts; 0xEB is a short jump, and 0xAA55 is the boot
    // signature, read little-endian at offsets 510 and 511.
    uint8_t Jump = 0xEB;
    uint16_t BytsPerSec = 512;
    uint8_t SecPerClus = 1;
    uint16_t RsvdSecCnt = 1;
    uint8_t NumFATs = 2;
    // 224 entries of 32 bytes fill 14 sectors of 512 bytes, the root area the FAT12 layout counts.
    uint16_t RootEntCnt = 224;
    uint16_t TotSec16 = 0;
    uint8_t Media = 0xF8;
    uint16_t FATSz16 = 0;
    uint32_t TotSec32 = 0;
    uint32_t FATSz32 = 0;
    uint16_t ExtFlags = 0;
    uint32_t RootClus = 0;
    uint16_t Signature = 0xAA55;
};

// Writes each field at its boot-sector offset, low byte first, and leaves every other byte zero;
// width is the field's size in bytes, and bits of value above that width are dropped.
std::vector<uint8_t> Build(const BootSpec& s) {
    std::vector<uint8_t> b(512, 0);
    auto put = [&](size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i)
            b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, s.Jump, 1);
    put(11, s.BytsPerSec, 2);
    put(13, s.SecPerClus, 1);
    put(14, s.RsvdSecCnt, 2);
    put(16, s.NumFATs, 1);
    put(17, s.RootEntCnt, 2);
    put(19, s.TotSec16, 2);
    put(21, s.Media, 1);
    put(22, s.FATSz16, 2);
    put(32, s.TotSec32, 4);
    put(36, s.FATSz32, 4);
    put(40, s.ExtFlags, 2);
    put(44, s.RootClus, 4);
    // The signature goes at 510, so a buffer cut to 510 bytes holds none.
    put(510, s.Signature, 2);
    return b;
}

// FAT12 with 4084 clusters: 1 reserved + 2 × 16 FAT + 14 root sectors = 47, then the data area.
BootSpec Fat12Layout() {
    BootSpec s;
    // 16 sectors hold 8192 bytes, more than the 6129 bytes that 4086 entries of 12 bits need.
    s.FATSz16 = 16;
    // 47 + 4084 is 4131 sectors, so exactly 4084 one-sector clusters follow the root area.
    s.TotSec16 = 47 + 4084;
    return s;
}

// FAT16 as mkfs.fat makes it on 20 MB: 4 reserved, 2 × 40 FAT, 32 root sectors, 9971 clusters of 4.
BootSpec Fat16Layout() {
    BootSpec s;
    s.SecPerClus = 4;
    s.RsvdSecCnt = 4;
    s.RootEntCnt = 512;
    s.FATSz16 = 40;
    // 40000 - (4 + 80 + 32) = 39884 sectors, or 9971 clusters of 4 sectors; 40 FAT sectors hold
    // 10240 16-bit entries.
    s.TotSec16 = 40000;
    return s;
}

// FAT32 as mkfs.fat makes it on 40 MB: 32 reserved, 2 × 616 FAT, 78736 clusters of 1 sector.
BootSpec Fat32Layout() {
    BootSpec s;
    s.RsvdSecCnt = 32;
    // FAT32 keeps its root folder in clusters, so there are no root entries and no root sectors.
    s.RootEntCnt = 0;
    // 616 sectors hold 78848 entries of 32 bits, enough for 78736 clusters plus the two reserved
    // ones.
    s.FATSz32 = 616;
    // 80000 - 32 - 1232 = 78736 sectors, one cluster each.
    s.TotSec32 = 80000;
    // Cluster 2 is the first data cluster.
    s.RootClus = 2;
    return s;
}

using Validation = uint8_t (*)(std::span<const uint8_t>, int32_t&);

// The verdict and problem code expected from one validator; a pass carries problem 0.
struct Expect {
    uint8_t Result;
    int32_t Problem;
};

// Spec builds the fields anew on each call; Fat12, Fat16 and Fat32 are the answers each validator
// must give for them.
struct ValidationCase {
    const char* Name;
    std::function<BootSpec()> Spec;
    Expect Fat12, Fat16, Fat32;
};

// The FAT12 and FAT16 validators pass with crPassedFAT1216, the FAT32 one with crSound.
constexpr Expect kFat1216Pass{crPassedFAT1216, 0};
constexpr Expect kFat32Pass{crSound, 0};
constexpr Expect Fails(int32_t aProblem) {
    return {crFailed, aProblem};
}

// Captures the layout function and the change by value and applies them to a fresh BootSpec on
// each call, so no case sees another's edits.
template <typename F> std::function<BootSpec()> From(BootSpec (*aLayout)(), F aChange) {
    return [=] {
        BootSpec s = aLayout();
        aChange(s);
        return s;
    };
}

// Several changes are written with the comma operator, so each lambda body stays a single
// statement that sets two or more fields.
const ValidationCase kCases[] = {
    // The three layouts are exclusive: each passes only its own validation.
    {"fat12 layout", From(Fat12Layout, [](BootSpec&) {}), kFat1216Pass, Fails(fpClusterCountRange),
     Fails(fpBadFATSize)},
    {"fat16 layout", From(Fat16Layout, [](BootSpec&) {}), Fails(fpClusterCountRange), kFat1216Pass,
     Fails(fpBadFATSize)},
    {"fat32 layout", From(Fat32Layout, [](BootSpec&) {}), Fails(fpBadFATSize), Fails(fpBadFATSize),
     kFat32Pass},
    // 4085 clusters are one too many for FAT12 and the fewest FAT16 takes.
    {"4085 clusters", From(Fat12Layout, [](BootSpec& s) { s.TotSec16 = 47 + 4085; }),
     Fails(fpClusterCountRange), kFat1216Pass, Fails(fpBadFATSize)},
    {"4085 clusters, jump E9", From(Fat12Layout, [](BootSpec& s) { s.TotSec16 = 47 + 4085, s.Jump = 0xE9; }),
     Fails(fpBadJump), kFat1216Pass, Fails(fpBadFATSize)},
    {"jump 90", From(Fat32Layout, [](BootSpec& s) { s.Jump = 0x90; }), Fails(fpBadJump), Fails(fpBadJump),
     Fails(fpBadJump)},
    {"jump E9 on FAT32", From(Fat32Layout, [](BootSpec& s) { s.Jump = 0xE9; }), Fails(fpBadJump),
     Fails(fpBadFATSize), kFat32Pass},
    // The signature is checked first, whatever else is wrong.
    {"no signature", From(Fat12Layout, [](BootSpec& s) { s.Signature = 0x55AA, s.Jump = 0; }),
     Fails(fpNoSignature), Fails(fpNoSignature), Fails(fpNoSignature)},
    {"sector size 1000", From(Fat16Layout, [](BootSpec& s) { s.BytsPerSec = 1000; }),
     Fails(fpBadBytesPerSector), Fails(fpBadBytesPerSector), Fails(fpBadBytesPerSector)},
    // A cluster size of 0 or 3 is refused before any division by it.
    {"cluster size 0", From(Fat16Layout, [](BootSpec& s) { s.SecPerClus = 0; }),
     Fails(fpBadSectorsPerCluster), Fails(fpBadSectorsPerCluster), Fails(fpBadSectorsPerCluster)},
    {"cluster size 3", From(Fat32Layout, [](BootSpec& s) { s.SecPerClus = 3; }),
     Fails(fpBadSectorsPerCluster), Fails(fpBadSectorsPerCluster), Fails(fpBadSectorsPerCluster)},
    {"cluster size 255", From(Fat12Layout, [](BootSpec& s) { s.SecPerClus = 255; }),
     Fails(fpBadSectorsPerCluster), Fails(fpBadSectorsPerCluster), Fails(fpBadSectorsPerCluster)},
    {"no reserved sectors", From(Fat12Layout, [](BootSpec& s) { s.RsvdSecCnt = 0; }),
     Fails(fpNoReservedSectors), Fails(fpNoReservedSectors), Fails(fpNoReservedSectors)},
    {"no FATs", From(Fat32Layout, [](BootSpec& s) { s.NumFATs = 0; }), Fails(fpNoFATs), Fails(fpNoFATs),
     Fails(fpNoFATs)},
    {"FAT12 without FATSz16", From(Fat12Layout, [](BootSpec& s) { s.FATSz16 = 0; }), Fails(fpBadFATSize),
     Fails(fpBadFATSize), Fails(fpBadFATSize)},
    // FAT12 never uses TotSec32.
    {"FAT12 in TotSec32", From(Fat12Layout, [](BootSpec& s) { s.TotSec32 = s.TotSec16, s.TotSec16 = 0; }),
     Fails(fpBadTotalSectors), Fails(fpBadTotalSectors), Fails(fpBadFATSize)},
    {"root entries not whole sectors", From(Fat12Layout, [](BootSpec& s) { s.RootEntCnt = 17; }),
     Fails(fpBadRootEntryCount), Fails(fpBadRootEntryCount), Fails(fpBadFATSize)},
    {"FAT16 without root entries", From(Fat16Layout, [](BootSpec& s) { s.RootEntCnt = 0; }),
     Fails(fpBadRootEntryCount), Fails(fpBadRootEntryCount), Fails(fpBadFATSize)},
    // TotSec32 on FAT16 must describe 32 MiB or more.
    {"FAT16 31.99 MiB in TotSec32",
     From(Fat16Layout, [](BootSpec& s) { s.TotSec16 = 0, s.TotSec32 = 65535, s.FATSz16 = 64; }),
     Fails(fpBadTotalSectors), Fails(fpBadTotalSectors), Fails(fpBadFATSize)},
    {"FAT16 32 MiB in TotSec32",
     From(Fat16Layout, [](BootSpec& s) { s.TotSec16 = 0, s.TotSec32 = 65536, s.FATSz16 = 64; }),
     Fails(fpBadTotalSectors), kFat1216Pass, Fails(fpBadFATSize)},
    {"FAT16 32 MiB of 4096-byte sectors",
     From(Fat16Layout,
          [](BootSpec& s) {
              // 8192 sectors of 4096 bytes are exactly 32 MiB; 128 root entries fill one sector; 4
              // + 8 + 1 sectors leave 8179 clusters, and 4 FAT sectors hold 8192 16-bit entries.
              s.BytsPerSec = 4096, s.TotSec16 = 0, s.TotSec32 = 8192, s.SecPerClus = 1, s.FATSz16 = 4,
              s.RootEntCnt = 128;
          }),
     Fails(fpBadTotalSectors), kFat1216Pass, Fails(fpBadFATSize)},
    // 65524 clusters are the most FAT16 takes.
    {"FAT16 65524 clusters",
     From(Fat16Layout,
          [](BootSpec& s) {
              // 1 reserved + 2 × 256 FAT + 32 root sectors (512 entries) = 545 sectors before the
              // data area, so exactly 65524 clusters follow; 256 sectors hold 65536 16-bit
              // entries.
              s.SecPerClus = 1, s.RsvdSecCnt = 1, s.FATSz16 = 256, s.TotSec16 = 0, s.TotSec32 = 545 + 65524;
          }),
     Fails(fpBadTotalSectors), kFat1216Pass, Fails(fpBadFATSize)},
    {"FAT16 65525 clusters",
     From(Fat16Layout,
          [](BootSpec& s) {
              // One cluster more, 65525, beyond FAT16's limit, although the table could still hold
              // the 65527 entries.
              s.SecPerClus = 1, s.RsvdSecCnt = 1, s.FATSz16 = 256, s.TotSec16 = 0, s.TotSec32 = 545 + 65525;
          }),
     Fails(fpBadTotalSectors), Fails(fpClusterCountRange), Fails(fpBadFATSize)},
    // FATSz16 on FAT32 fails before FATSz32 is looked at.
    {"FAT32 with FATSz16", From(Fat32Layout, [](BootSpec& s) { s.FATSz16 = 1; }), Fails(fpBadTotalSectors),
     Fails(fpBadRootEntryCount), Fails(fpBadFATSize)},
    {"FAT32 without FATSz32", From(Fat32Layout, [](BootSpec& s) { s.FATSz32 = 0; }), Fails(fpBadFATSize),
     Fails(fpBadFATSize), Fails(fpBadFATSize)},
    // TotSec16, when set, is the size (as Linux reads it): here too small for the tables.
    {"FAT32 with TotSec16", From(Fat32Layout, [](BootSpec& s) { s.TotSec16 = 1000; }), Fails(fpBadFATSize),
     Fails(fpBadFATSize), Fails(fpBadTotalSectors)},
    {"FAT32 without TotSec32", From(Fat32Layout, [](BootSpec& s) { s.TotSec32 = 0; }), Fails(fpBadFATSize),
     Fails(fpBadFATSize), Fails(fpBadTotalSectors)},
    {"FAT32 with root entries", From(Fat32Layout, [](BootSpec& s) { s.RootEntCnt = 512; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), Fails(fpBadRootEntryCount)},
    // The layout makes FAT32, not the count of clusters: mkfs.fat -F 32 makes small volumes too, with
    // their size in TotSec16, and Linux mounts them.
    {"FAT32 65524 clusters", From(Fat32Layout, [](BootSpec& s) { s.TotSec32 = 32 + 1232 + 65524; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), kFat32Pass},
    {"FAT32 65525 clusters", From(Fat32Layout, [](BootSpec& s) { s.TotSec32 = 32 + 1232 + 65525; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), kFat32Pass},
    {"FAT32 1984 clusters in TotSec16",
     From(Fat32Layout, [](BootSpec& s) { s.FATSz32 = 16, s.TotSec32 = 0, s.TotSec16 = 32 + 32 + 1984; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), kFat32Pass},
    {"FAT32 without data clusters", From(Fat32Layout, [](BootSpec& s) { s.TotSec32 = 32 + 1232; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), Fails(fpClusterCountRange)},
    {"FAT32 root cluster 0", From(Fat32Layout, [](BootSpec& s) { s.RootClus = 0; }), Fails(fpBadFATSize),
     Fails(fpBadFATSize), Fails(fpNoRootCluster)},
    // Cluster numbers from 0x0FFFFFF7 up would read as bad or end-of-chain marks.
    {"FAT32 beyond 0x0FFFFFF5 clusters",
     From(Fat32Layout, [](BootSpec& s) { s.NumFATs = 1, s.FATSz32 = 0x04000000, s.TotSec32 = 0xFFFFFFFF; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), Fails(fpClusterCountRange)},
    // Reserved, FAT and root areas beyond the total sectors: the difference must not wrap round.
    {"FAT12 areas beyond the volume", From(Fat12Layout, [](BootSpec& s) { s.TotSec16 = 46; }),
     Fails(fpBadTotalSectors), Fails(fpBadTotalSectors), Fails(fpBadFATSize)},
    {"FAT16 areas beyond the volume", From(Fat16Layout, [](BootSpec& s) { s.TotSec16 = 115; }),
     Fails(fpBadTotalSectors), Fails(fpBadTotalSectors), Fails(fpBadFATSize)},
    {"FAT32 areas beyond the volume", From(Fat32Layout, [](BootSpec& s) { s.TotSec32 = 1000; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), Fails(fpBadTotalSectors)},
    {"FAT32 FAT size wrapping round", From(Fat32Layout, [](BootSpec& s) { s.FATSz32 = 0x80000000; }),
     Fails(fpBadFATSize), Fails(fpBadFATSize), Fails(fpBadTotalSectors)},
    // A table too small for the clusters would be read beyond its end.
    {"FAT12 table too small", From(Fat12Layout, [](BootSpec& s) { s.FATSz16 = 2, s.TotSec16 = 19 + 1000; }),
     Fails(fpBadFATSize), Fails(fpClusterCountRange), Fails(fpBadFATSize)},
    {"FAT16 table too small", From(Fat16Layout, [](BootSpec& s) { s.FATSz16 = 38; }),
     Fails(fpClusterCountRange), Fails(fpBadFATSize), Fails(fpBadFATSize)},
    {"FAT32 table too small", From(Fat32Layout, [](BootSpec& s) { s.FATSz32 = 600; }), Fails(fpBadFATSize),
     Fails(fpBadFATSize), Fails(fpBadFATSize)},
};

TEST(BootRecordValidation, EachTypeChecksItsFieldsInOrder) {
    const Validation validations[] = {&ValidateFAT12BootRecord, &ValidateFAT16BootRecord,
                                      &ValidateFAT32BootRecord};
    for (const ValidationCase& c : kCases) {
        // Each case builds its sector once, and all three validators read the same bytes.
        std::vector<uint8_t> boot = Build(c.Spec());
        const Expect expected[] = {c.Fat12, c.Fat16, c.Fat32};
        for (int type = 0; type < 3; ++type) {
            // The trace names both case and type, since each case yields three results.
            SCOPED_TRACE(std::string(c.Name) + ", FAT" + (type == 0 ? "12" : type == 1 ? "16" : "32"));
            // Starts at -1, so a validator that leaves it unset fails the check even on a pass,
            // where 0 is expected.
            int32_t problem = -1;
            uint8_t result = validations[type](boot, problem);
            EXPECT_EQ(result, expected[type].Result);
            EXPECT_EQ(problem, expected[type].Problem);
        }
    }
}

TEST(BootRecordValidation, BufferTooShortForTheSignatureFails) {
    std::vector<uint8_t> boot = Build(Fat16Layout());
    // 510 bytes end just before the signature, so every validator must stop with fpNoSignature
    // without reading the two bytes beyond the buffer.
    boot.resize(510);
    int32_t problem = 0;
    EXPECT_EQ(ValidateFAT12BootRecord(boot, problem), crFailed);
    EXPECT_EQ(problem, fpNoSignature);
    EXPECT_EQ(ValidateFAT16BootRecord(boot, problem), crFailed);
    EXPECT_EQ(ValidateFAT32BootRecord(boot, problem), crFailed);
    EXPECT_EQ(problem, fpNoSignature);
}

TEST(BootRecordValidation, FieldsAreReadLittleEndianAtTheirOffsets) {
    BootSpec s = Fat32Layout();
    // 0x0081 has two distinct bytes, so a swapped byte order would read differently.
    s.ExtFlags = 0x0081;
    // 0x01020304 has four distinct bytes, so a swapped order or a shifted offset gives another
    // number.
    s.RootClus = 0x01020304;
    s.Media = 0xF0;
    // Build is the same writer the validation cases use, so these checks tie ReadBootFields to the
    // offsets those cases rely on.
    TxFATBootFields f = ReadBootFields(Build(s));
    EXPECT_EQ(f.RsvdSecCnt, 32);
    EXPECT_EQ(f.FATSz32, 616u);
    EXPECT_EQ(f.TotSec32, 80000u);
    EXPECT_EQ(f.ExtFlags, 0x0081);
    EXPECT_EQ(f.RootClus, 0x01020304u);
    EXPECT_EQ(f.Media, 0xF0);
    EXPECT_EQ(f.Signature, 0xAA55);
}

TEST(LittleEndianReader, ReadsInsideTheBufferOnly) {
    // Five bytes, at indexes 0 to 4.
    const uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0xFF};
    TxLEReader r(bytes);
    EXPECT_EQ(r.U16(0), 0x1234);
    EXPECT_EQ(r.U32(0), 0x56781234u);
    // From index 1, the bytes 0x12, 0x78, 0x56 and 0xFF read as 0xFF567812.
    EXPECT_EQ(r.U32(1), 0xFF567812u);
    EXPECT_EQ(r.U8(4), 0xFF);
    // At index 4 only one byte remains, so a 16-bit read must trip the assertion.
    EXPECT_ASSERTION(r.U16(4), "WTF?");
    EXPECT_ASSERTION(r.U32(2), "WTF?");
    EXPECT_ASSERTION(r.U8(5), "WTF?");
    // SIZE_MAX - 1 plus 4 wraps round in size_t, so a bounds check that adds before it compares
    // would let this read through; the reader must still assert.
    EXPECT_ASSERTION(r.U32(SIZE_MAX - 1), "WTF?");
}

TEST(DefaultSectorsPerCluster, FollowsTheSizeTables) {
    // The classes are built with a null accessor; the size tables are computed without a disk.
    TFileSystemFAT12 fat12(nullptr);
    TFileSystemFAT16 fat16(nullptr);
    TFileSystemFAT32 fat32(nullptr);
    struct Row {
        TFileSystemFATx* Fs;
        uint32_t Sectors;
        uint32_t Expected;
    };
    // In 512-byte sectors, FAT16 gets 0 below 32680 sectors (just under 16 MiB), 2 up to 262143, 4
    // at 128 MiB and 64 from 2 GiB up to the largest count. FAT32 gets 0 below 532480 sectors (260
    // MiB), 1 up to just under 8 GiB, 8 at 8 GiB, 16 at 16 GiB and 32 from 32 GiB up. The FAT12
    // rows give 0 at 8400 sectors and 8 at 524288.
    const Row rows[] = {
        {&fat16, 0, 0},           {&fat16, 32679, 0},    {&fat16, 32680, 2},       {&fat16, 262143, 2},
        {&fat16, 262144, 4},      {&fat16, 4194304, 64}, {&fat16, 0xFFFFFFFF, 64}, {&fat12, 8400, 0},
        {&fat12, 524288, 8},      {&fat32, 66599, 0},    {&fat32, 532479, 0},      {&fat32, 532480, 1},
        {&fat32, 16777215, 1},    {&fat32, 16777216, 8}, {&fat32, 33554432, 16},   {&fat32, 67108864, 32},
        {&fat32, 0xFFFFFFFF, 32},
    };
    for (const Row& row : rows) {
        // The class name keeps the rows apart in the trace, since several rows share a sector
        // count.
        SCOPED_TRACE(std::string(row.Fs->ClassName()) + " " + std::to_string(row.Sectors));
        EXPECT_EQ(row.Fs->GetDefaultSectorsPerCluster(row.Sectors), row.Expected);
    }
}

} // namespace
} // namespace qrt
