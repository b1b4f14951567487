// The exFAT boot region: what mkfs.exfat writes decodes to what dump.exfat reports, a damaged main
// region gives way to its backup (also on 4096-byte sectors), and fields that cannot be are refused.

#include "ExFatImage.h"
#include "TestUtil.h"

#include "exfat/ExFATBootRegion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>

using namespace qrt;
using namespace qrt::test;

namespace {

// Views the string's own storage as bytes, without a copy, so the span is valid only while aText
// lives unchanged; a temporary argument such as ReadBytes(...) lasts to the end of the full
// expression, which covers each call here.
std::span<const uint8_t> Bytes(const std::string& aText) {
    return {reinterpret_cast<const uint8_t*>(aText.data()), aText.size()};
}

// A number dump.exfat prints after aLabel.
uint64_t Dumped(const std::string& aDump, const std::string& aLabel) {
    std::smatch m;
    // aLabel is a regex, so callers escape its parentheses; the value is hex with 0x or decimal,
    // and base 0 lets stoull pick by prefix ("0x800" gives 2048, "2048" stays 2048). A missing
    // label gives UINT64_MAX, which fails the comparison instead of matching a zero field.
    if (!std::regex_search(aDump, m, std::regex(aLabel + R"(:\s*(0x[0-9a-f]+|\d+))"))) return UINT64_MAX;
    return std::stoull(m[1].str(), nullptr, 0);
}

class ExFatBootRegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only mkfs.exfat is probed; the 4096-byte-sector test also checks ExFatImage::Unavailable
        // for loop devices and mounting.
        if (RunCommand("command -v mkfs.exfat >/dev/null") != 0)
            GTEST_SKIP() << "mkfs.exfat is missing (scripts/install-deps.sh installs it)";
    }
    TempDir fDir;
};

TEST_F(ExFatBootRegionTest, TheMainRegionOfAFormattedCardDecodesAsDumpExfatReadsIt) {
    // -c 16K sets the cluster size, which the BytesPerCluster check below expects as 16384.
    ExFatImage card(fDir.File("card.img"), "96M", "-L CARD -c 16K");
    std::string dump;
    ASSERT_EQ(RunCommand("dump.exfat " + ShellQuote(card.Path()), &dump), 0) << dump;
    TxExFATBootFields f;
    // A pristine card must decode from its main region, not the backup.
    ASSERT_EQ(FindExFATBootRegion(Bytes(card.ReadBytes(0, kExFATBootBytesToRead)), f), TxExFATRegion::Main);
    EXPECT_EQ(f.VolumeLength, Dumped(dump, R"(Volume Length\(sectors\))"));
    EXPECT_EQ(f.FatOffset, Dumped(dump, R"(FAT Offset\(sector offset\))"));
    EXPECT_EQ(f.FatLength, Dumped(dump, R"(FAT Length\(sectors\))"));
    EXPECT_EQ(f.ClusterHeapOffset, Dumped(dump, R"(Cluster Heap Offset \(sector offset\))"));
    EXPECT_EQ(f.ClusterCount, Dumped(dump, "Cluster Count"));
    EXPECT_EQ(f.FirstClusterOfRootDirectory, Dumped(dump, R"(Root Cluster \(cluster offset\))"));
    EXPECT_EQ(f.VolumeSerialNumber, Dumped(dump, "Volume Serial"));
    EXPECT_EQ(f.BytesPerCluster(), 16384u);
    EXPECT_EQ(f.NumberOfFats, 1);
}

TEST_F(ExFatBootRegionTest, ADamagedMainRegionGivesWayToItsBackup) {
    ExFatImage card(fDir.File("card.img"), "16M");
    const std::string pristine = card.ReadBytes(0, kExFATBootBytesToRead);
    TxExFATBootFields formatted;
    // The fields of the undamaged card are the baseline each case's decoded ClusterCount is
    // checked against.
    ASSERT_TRUE(CheckExFATBootRegion(Bytes(pristine), formatted));
    // Each case patches its own copy of pristine, so damage never carries over from one case to
    // the next.
    auto patched = [&](uint64_t aAt, const std::string& aBytes) {
        std::string copy = pristine;
        copy.replace(aAt, aBytes.size(), aBytes);
        return copy;
    };
    struct Case {
        const char* What;
        std::string Bytes;
        TxExFATRegion Expected;
        const char* Why; // what the main region was refused for
    };
    // Sectors 0 to 11 hold the main region (boot sector, extended boot sectors from 1, checksum
    // sector at 11) and the backup starts at sector 12; offset 510 is the boot signature. Wiping
    // sectors 0 and 12 leaves no usable region.
    const Case cases[] = {
        {"as formatted", pristine, TxExFATRegion::Main, ""},
        {"boot sector wiped", patched(0, std::string(512, '\0')), TxExFATRegion::Backup,
         "does not name exFAT"},
        {"an extended boot sector changed", patched(3 * 512 + 100, "\x5A"), TxExFATRegion::Backup,
         "checksum"},
        {"checksum sector wiped", patched(11 * 512, std::string(512, '\0')), TxExFATRegion::Backup,
         "checksum"},
        {"signature lost", patched(510, std::string(2, '\0')), TxExFATRegion::Backup, "signature"},
        {"the backup damaged only", patched(12 * 512 + 200, "\x5A"), TxExFATRegion::Main, ""},
        {"both boot sectors wiped",
         patched(12 * 512, std::string(512, '\0')).replace(0, 512, std::string(512, '\0')),
         TxExFATRegion::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TxExFATBootFields f;
        std::string why;
        EXPECT_EQ(FindExFATBootRegion(Bytes(c.Bytes), f, &why), c.Expected);
        // A region found from either copy must give the same ClusterCount as the formatted card.
        if (c.Expected != TxExFATRegion::None) {
            EXPECT_EQ(f.ClusterCount, formatted.ClusterCount);
        }
        // The reason is only checked when the main region was refused.
        if (c.Expected == TxExFATRegion::Backup) {
            EXPECT_NE(why.find(c.Why), std::string::npos) << why;
        }
    }
}

TEST_F(ExFatBootRegionTest, TheBackupOfAVolumeOf4096ByteSectorsIsFoundAtItsOwnSector12) {
    if (!ExFatImage::Unavailable().empty()) GTEST_SKIP() << ExFatImage::Unavailable();
    const std::string image = fDir.File("4k.img");
    // A loop device of 4096-byte sectors makes mkfs.exfat write a volume of such sectors.
    MustRun("truncate -s 32M " + ShellQuote(image) + " && dev=$(losetup -f --show --sector-size 4096 " +
            ShellQuote(image) + ") && mkfs.exfat $dev >/dev/null; rc=$?; losetup -d $dev; exit $rc");
    // At 4096-byte sectors the main boot sector fills the first 4096 bytes, and the backup lies at
    // 12 × 4096 = 49152, so only sector-sized offsets can find it.
    std::string bytes = ReadFileBytes(image).substr(0, kExFATBootBytesToRead);
    bytes.replace(0, 4096, std::string(4096, '\0'));
    TxExFATBootFields f;
    ASSERT_EQ(FindExFATBootRegion(Bytes(bytes), f), TxExFATRegion::Backup);
    EXPECT_EQ(f.BytesPerSectorShift, 12);
    // 32 MiB divided by 4096-byte sectors (shift 12) gives 8192 sectors.
    EXPECT_EQ(f.VolumeLength, 8192u);
}

TEST_F(ExFatBootRegionTest, FieldsThatCannotBeAreRefused) {
    ExFatImage card(fDir.File("card.img"), "16M");
    const std::string sector = card.ReadBytes(0, 512);
    // Copies the good sector and overwrites aBytes from offset aAt, one field per case.
    auto with = [&](size_t aAt, std::initializer_list<uint8_t> aBytes) {
        std::string copy = sector;
        size_t i = aAt;
        for (uint8_t b : aBytes)
            copy[i++] = static_cast<char>(b);
        return copy;
    };
    TxExFATBootFields f;
    ASSERT_TRUE(DecodeExFATBootSector(Bytes(sector), f));
    // Valid root clusters run from 2 to clusters + 1, so clusters + 2 is the first past the last;
    // only its low two bytes are written.
    const uint32_t clusters = f.ClusterCount;
    struct Case {
        const char* What;
        std::string Sector;
    };
    // Offsets follow the exFAT boot sector: 11 starts the zeroed FAT parameter area, 72
    // VolumeLength (2047 sectors is one short of 1 MiB), 80 FatOffset, 84 FatLength, 92
    // ClusterCount, 96 root cluster, 105 major revision, 108 and 109 the sector and cluster shifts
    // (13 gives 8 KiB; 9 + 17 gives 64 MiB), 110 NumberOfFats.
    const Case cases[] = {
        {"FAT parameters where exFAT keeps zeros", with(11, {0x00, 0x02})},
        {"sectors of 8 KiB", with(108, {13})},
        {"clusters above 32 MiB", with(109, {17})},
        {"three allocation tables", with(110, {3})},
        {"revision 2", with(105, {2})},
        {"root folder in cluster 1", with(96, {1, 0, 0, 0})},
        {"root folder past the last cluster",
         with(96, {uint8_t(clusters + 2), uint8_t((clusters + 2) >> 8), 0, 0})},
        {"a table too small for the clusters", with(84, {1, 0, 0, 0})},
        {"a table inside the boot regions", with(80, {12, 0, 0, 0})},
        {"more clusters than the volume holds", with(92, {0xFF, 0xFF, 0, 0})},
        {"a volume under 1 MiB", with(72, {0xFF, 0x07, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        std::string why;
        // Each refusal must also give a reason; f is reused and its contents after a refusal are
        // not checked.
        EXPECT_FALSE(DecodeExFATBootSector(Bytes(c.Sector), f, &why)) << c.What;
        EXPECT_FALSE(why.empty()) << c.What;
    }
}

} // namespace
