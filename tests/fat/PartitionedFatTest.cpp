// FAT volumes in the partitions of real partition tables (sfdisk with logical partitions, sgdisk with
// GUID types that say nothing of FAT): each partition accessor mounts its own volume.
#include "DiskLayout.h"
#include "FatTestSupport.h"
#include "TestUtil.h"

#include "disk/ClusterChain.h"
#include "disk/FileSystemRegistry.h"
#include "disk/PartitionTable.h"
#include "fat/FATRegistration.h"
#include "support/ListUtils.h"

#include <gtest/gtest.h>

#include <functional>

namespace qrt {
namespace {

// Whether the scanned volume holds a file chain at aPath ("\NAME.TXT").
bool HasFile(TFileSystemFATx* aFs, const std::string& aPath) {
    // Runs before each lookup, so the chain list is read as this call leaves it; the test calls
    // Scan once per volume and then this once per path.
    aFs->_relinkChains();
    for (int32_t i = 0; i < aFs->fFileChains->Count; ++i) {
        auto chain = static_cast<PxClusterChain>(aFs->fFileChains->Get(i));
        // Null entries are skipped, and the first chain with the path answers, so a duplicate path
        // changes nothing.
        if (chain && ChainPath(chain) == aPath) return true;
    }
    return false;
}

// For each case the tool writes the table, each partition is formatted at its first sector with a
// file named after its number, and then the image is opened as a disk. The test checks each
// partition's number, start, FAT class and files.
TEST(PartitionedFat, EveryPartitionMountsItsOwnVolume) {
    struct Volume {
        int32_t Number;
        uint64_t FirstSector;
        int FatBits;
        uint32_t SizeKiB;
        const char* ClassName;
    };
    struct Case {
        const char* What;
        std::function<void(const std::string&)> Make;
        std::vector<Volume> Volumes;
    };
    // Sector numbers in the sfdisk case: the extended partition starts at 34816, logical 5 at
    // 36864 (2048 sectors in, room for its boot record), and logical 6 at 36864 + 8192 + 2048 =
    // 47104. Sizes in KiB are half the sector counts: 8192 sectors are 4096 KiB. In the sgdisk
    // case partition 2 starts right after 2048 + 32768 sectors (+16M).
    const Case cases[] = {
        {"sfdisk: a primary partition and two logical ones",
         [](const std::string& i) {
             test::SfdiskLayout(i, 64,
                                "label: dos\nstart=2048, size=32768, type=6\nstart=34816, type=5\n"
                                "start=36864, size=8192, type=1\nstart=47104, size=68000, type=c\n");
         },
         {{1, 2048, 16, 16384, "TFileSystemFAT16"},
          {5, 36864, 12, 4096, "TFileSystemFAT12"},
          {6, 47104, 32, 34000, "TFileSystemFAT32"}}},
        {"sgdisk: Microsoft basic data and Linux filesystem",
         [](const std::string& i) {
             test::SgdiskLayout(i, 64, "-n 1:2048:+16M -t 1:0700 -n 2:0:+34M -t 2:8300");
         },
         {{1, 2048, 16, 16384, "TFileSystemFAT16"}, {2, 34816, 32, 34000, "TFileSystemFAT32"}}},
    };

    TFileSystemRegistryScope scope;
    RegisterFATFileSystems();
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::string image = dir.File("disk.img");
        c.Make(image);
        for (const Volume& v : c.Volumes) {
            test::FatImage::Options o =
                test::VolumeOptions(v.FatBits, v.SizeKiB, 2, v.FatBits == 32 ? "-s 1" : "");
            // Each volume lands at its partition's start, so a volume that reached past its own
            // partition, or the wrong start, would show a foreign PART file.
            test::FatImage volume = test::FatImage::AtSector(image, o, v.FirstSector);
            volume.WriteFile("PART" + std::to_string(v.Number) + ".TXT",
                             "partition " + std::to_string(v.Number));
        }

        auto disk = test::OpenImage(image);
        disk->LoadPartitionTable();
        TxPartitionTable* table = disk->fPartitionTable;
        ASSERT_NE(table, nullptr);
        // The extended container of type 5 gets no entry, so the sfdisk case has three partitions,
        // not four.
        ASSERT_EQ(table->GetPartitionCount(), static_cast<int32_t>(c.Volumes.size()));
        for (int32_t i = 0; i < table->GetPartitionCount(); ++i) {
            // Expects the table to list partitions in the same order as c.Volumes, with logicals
            // after the primary.
            const Volume& v = c.Volumes[static_cast<size_t>(i)];
            SCOPED_TRACE(v.Number);
            TxDiskAccessor* part = table->GetPartition(i);
            EXPECT_EQ(table->GetEntry(i).Number, v.Number);
            EXPECT_EQ(part->fParams.FirstSector, v.FirstSector);
            // The file system was chosen when the table was loaded. A partition not recognised as
            // FAT leaves the cast null, and the assertion stops that case.
            auto* fs = dynamic_cast<TFileSystemFATx*>(part->fFileSystem);
            ASSERT_NE(fs, nullptr);
            EXPECT_STREQ(fs->ClassName(), v.ClassName);
            fs->Scan();
            // Its own file, and none of the other volumes'.
            for (const Volume& other : c.Volumes)
                EXPECT_EQ(HasFile(fs, "\\PART" + std::to_string(other.Number) + ".TXT"),
                          other.Number == v.Number)
                    << other.Number;
        }
    }
}

} // namespace
} // namespace qrt
