/*
 * Checks when sector 0 of a device counts as a DOS partition table and which of its entries become
 * partitions. There are two routes. NumbersOf runs ReadPartitionEntries over a device held in
 * memory. The fixture maps an image file to a drive path, opens it as drive 128 and calls
 * LoadPartitionTable, which hangs a TxPartitionTable of child accessors on the disk. SetUp
 * registers the marker file system and clears its mount log; TearDown clears the device mapping so
 * the next test cannot open a stale image.
 */
#include "FatImage.h"
#include "RepoTestSupport.h"
#include "TestUtil.h"

#include "disk/DiskAccessor.h"
#include "disk/FileSystemRegistry.h"
#include "disk/PartitionEntries.h"
#include "disk/PartitionTable.h"
#include "support/ListUtils.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qrt {
namespace {

using test::TMbrEntry;

class PartitionTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The marker class lets a test see which accessor mounted the volume an image holds, by
        // way of MountedBy and MountCalls.
        RegisterFileSystemClass(&test::MkfsMarkerClass);
        // The log is shared across tests, so clearing it keeps each test's mount records its own.
        test::CanMountLog().clear();
    }

    // A whole-device accessor on an image, the way drive enumeration opens one.
    std::unique_ptr<TxDiskAccessor> OpenDisk(const std::string& aImage) {
        // The mapping must exist before the accessor is created, because drive 128 is opened
        // through this path; 128 is 0x80, which shows up as "HDD:80" in display names.
        DeviceTableSet("\\\\.\\PhysicalDrive0", aImage);
        auto disk = CreateDiskAccessorForDriveNo(128, true);
        // EXPECT rather than ASSERT, so the accessor is still returned and the caller's checks
        // report what went wrong.
        EXPECT_TRUE(HasGeometry(disk->fParams)) << aImage;
        return disk;
    }
    // The default of 1024 * 1024 bytes gives 2048 sectors of 512 bytes, the same device size
    // NumbersOf uses.
    std::unique_ptr<TxDiskAccessor> OpenHandMade(const std::string& aMbr, uint64_t aBytes = 1024 * 1024) {
        std::string image = fDir.File("handmade.img");
        test::WriteDiskImage(image, aMbr, aBytes);
        return OpenDisk(image);
    }
    void TearDown() override { DeviceTableClear(); }

    TFileSystemRegistryScope fRegistry;
    test::TempDir fDir;
};

// The numbers of the partitions ReadPartitionEntries finds on a device of 2048 sectors whose sector 0 is
// aRecord; false when it finds no table.
bool NumbersOf(const std::string& aRecord, std::vector<int32_t>& aNumbers) {
    std::string device = aRecord;
    // A record shorter than a sector is zero-filled up to 2048 sectors of 512 bytes.
    device.resize(2048 * 512, '\0');
    TxSectorReader read = [&device](uint64_t aSector, uint32_t aCount, uint8_t* aBuffer) {
        // Reads that end past the device fail: sector 2047 with count 1 ends exactly at 1048576
        // bytes and succeeds, while sector 2048 fails.
        if (aSector * 512 + uint64_t{aCount} * 512 > device.size()) return false;
        std::copy_n(device.data() + aSector * 512, size_t{aCount} * 512, aBuffer);
        return true;
    };
    std::vector<TxPartitionEntry> entries;
    bool found = ReadPartitionEntries(read, 512, 2048, entries);
    // Cleared first, so a record with no table leaves only the entries the reader returned, none
    // in every false case below.
    aNumbers.clear();
    for (const TxPartitionEntry& e : entries)
        aNumbers.push_back(e.Number);
    return found;
}

std::string WithBootIndicator(std::string aMbr, int aSlot, uint8_t aValue) {
    // Each 16-byte entry starts at 446 + 16 * slot with its boot indicator, so slot 1 puts the
    // value at offset 462.
    aMbr[446 + 16 * aSlot] = static_cast<char>(aValue);
    return aMbr;
}

// A boot sector as mkfs.fat writes it, with aTable (64 bytes) over its table area.
std::string FatBootSector(const test::TempDir& aDir, const std::string& aTable) {
    std::string image = aDir.File("boot.img");
    test::FatImage(image, test::FatOptions(12, 1024));
    std::string sector = test::ReadFileBytes(image).substr(0, 512);
    // Only offsets 446..509 are replaced; the 0x55AA signature mkfs.fat wrote at 510 stays in
    // place.
    sector.replace(446, 64, aTable);
    return sector;
}

// What makes sector 0 a DOS table: the signature, boot indicators, entries that neither cover sector 0
// nor overlap; never the CHS fields. Which entries are partitions: a type and a size, a start inside
// the device.
TEST_F(PartitionTableTest, MbrRecordRules) {
    TMbrEntry zero;
    TMbrEntry endKeyBelowStart = test::UsableEntry(63, 100);
    endKeyBelowStart.StartHead = 113;
    endKeyBelowStart.StartCylinder = 16;
    endKeyBelowStart.EndHead = 69;
    endKeyBelowStart.EndCylinder = 65;
    TMbrEntry chsZero = test::UsableEntry(200, 100);
    // Every CHS field except StartCylinder is zeroed, while the LBA start and size stay usable.
    chsZero.StartHead = chsZero.StartSector = chsZero.EndHead = chsZero.EndSector = chsZero.EndCylinder = 0;
    const std::string twoEntries = test::MakeMbr({test::UsableEntry(63, 100), test::UsableEntry(200, 100)});
    std::string swapped = test::MakeMbr({});
    // The signature's two bytes trade places, so the record carries them in the wrong order.
    std::swap(swapped[510], swapped[511]);
    // The 64-byte table area of a valid record holding one entry at sector 1024 of 16 sectors,
    // used for the sound FAT case.
    const std::string entryText(test::MakeMbr({test::UsableEntry(1024, 16)}).substr(446, 64));

    struct Case {
        const char* What;
        std::string Record;
        bool Table;
        std::vector<int32_t> Numbers;
    };
    // Touching versus overlap: 63 + 137 = 200, so the first entry ends at 199 where the second
    // begins at 200; with 138 it ends at 200 and the two share a sector. A start of 2048 lies past
    // the last sector (2047) and is dropped, while a start of 2000 with 100 sectors is kept
    // although it runs past the end.
    const Case cases[] = {
        {"signature and four zero entries", test::MakeMbr({}), true, {}},
        {"no signature", test::MakeMbr({test::UsableEntry(63, 1000)}, false), false, {}},
        {"the signature's bytes swapped", swapped, false, {}},
        {"CHS fields play no part", test::MakeMbr({endKeyBelowStart, chsZero}), true, {1, 2}},
        {"types other than 0 all make partitions",
         test::MakeMbr({test::UsableEntry(63, 100, 0x07), test::UsableEntry(200, 100, 0x0C),
                        test::UsableEntry(400, 100, 0x83), test::UsableEntry(600, 100, 0x01)}),
         true,
         {1, 2, 3, 4}},
        {"type 0 and size 0 are empty slots",
         test::MakeMbr({test::UsableEntry(63, 100, 0x00), test::UsableEntry(200, 0), zero,
                        test::UsableEntry(400, 100)}),
         true,
         {4}},
        {"boot indicator 0x80", WithBootIndicator(twoEntries, 1, 0x80), true, {1, 2}},
        {"boot indicator 0x01", WithBootIndicator(twoEntries, 1, 0x01), false, {}},
        {"a foreign boot indicator in an empty slot", WithBootIndicator(twoEntries, 3, 0x20), false, {}},
        {"entries that touch",
         test::MakeMbr({test::UsableEntry(63, 137), test::UsableEntry(200, 100)}),
         true,
         {1, 2}},
        {"entries that overlap",
         test::MakeMbr({test::UsableEntry(63, 138), test::UsableEntry(200, 100)}),
         false,
         {}},
        {"an entry over sector 0", test::MakeMbr({test::UsableEntry(0, 100)}), false, {}},
        {"an entry starting at the end of the device",
         test::MakeMbr({test::UsableEntry(63, 100), test::UsableEntry(2048, 100)}),
         true,
         {1}},
        {"an entry running past the end of the device",
         test::MakeMbr({test::UsableEntry(2000, 100)}),
         true,
         {1}},
        {"an extended partition without records: not a partition itself",
         test::MakeMbr({test::UsableEntry(63, 100), test::UsableEntry(200, 1000, 0x0F)}),
         true,
         {1}},
        {"type 0xEE without a GUID partition table",
         test::MakeMbr({test::UsableEntry(1, 2047, 0xEE)}),
         false,
         {}},
        {"a FAT boot sector with an empty table area", FatBootSector(fDir, std::string(64, '\0')), false, {}},
        {"a FAT boot sector with boot code over the table area",
         FatBootSector(fDir, "\r\nPress any key to restart\r\n" + std::string(36, '\0')),
         false,
         {}},
        {"a FAT boot sector with a sound table", FatBootSector(fDir, entryText), true, {1}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> numbers;
        EXPECT_EQ(NumbersOf(c.Record, numbers), c.Table) << c.What;
        EXPECT_EQ(numbers, c.Numbers) << c.What;
    }
}

TEST_F(PartitionTableTest, CardWithFatPartition) {
    std::string image = fDir.File("card.img");
    // FAT16 of 16384 KiB behind a table, so the single partition starts at sector 2048 and spans
    // 32768 sectors of 512 bytes.
    test::FatImage::Partitioned(image, test::FatOptions(16, 16384), 2048);
    auto disk = OpenDisk(image);
    EXPECT_TRUE(TxPartitionTable::CanLoad(disk.get()));

    disk->LoadPartitionTable();
    TxPartitionTable* table = disk->fPartitionTable;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->fDisk, disk.get());
    EXPECT_TRUE(table->IsValid());
    EXPECT_EQ(disk->fFileSystem, nullptr); // a disk with a table never mounts its whole extent
    ASSERT_EQ(table->GetPartitionCount(), 1);

    TxDiskAccessor* part = table->GetPartition(0);
    EXPECT_EQ(table->IndexOf(part), 0);
    EXPECT_EQ(table->IndexOf(disk.get()), kNotInList);
    EXPECT_EQ(part->fParent, disk.get());
    // The partition keeps the whole device's path and drive number; PartitionNo is the slot index,
    // 0 here, not the entry's number 1.
    EXPECT_EQ(part->fParams.DevicePath, "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(part->fParams.DriveNo, 128);
    EXPECT_EQ(part->fParams.PartitionNo, 0);
    EXPECT_EQ(part->fParams.BytesPerSector, 512u);
    // TotalSectors stays the device's count; the partition's extent is carried by FirstSector and
    // LastSector alone.
    EXPECT_EQ(part->fParams.TotalSectors, disk->fParams.TotalSectors);
    EXPECT_EQ(part->fParams.MediaKind, disk->fParams.MediaKind);
    EXPECT_EQ(part->fParams.FirstSector, 2048u);
    // 2048 + 32768 - 1 = 34815, the last sector inside the partition.
    EXPECT_EQ(part->fParams.LastSector, 2048u + 32768 - 1);
    EXPECT_EQ(part->GetSizeInBytes(), 16384u * 1024);
    // "part1" follows the entry's Number, which is one more than PartitionNo.
    EXPECT_EQ(part->GetDisplayName(), "HDD:80 [part1] ");
    EXPECT_EQ(table->GetScheme(), TxPartitionScheme::MBR);
    EXPECT_EQ(table->GetEntry(0).Number, 1);
    EXPECT_EQ(table->GetEntry(0).Scheme, TxPartitionScheme::MBR);
    EXPECT_EQ(table->GetEntry(0).Type, 0x06);
    EXPECT_EQ(table->GetEntry(0).FirstSector, 2048u);
    EXPECT_EQ(table->GetEntry(0).SectorCount, 32768u);
    // The partition mounted what starts at its own sector 0: the volume, not the master boot record.
    EXPECT_EQ(test::MountedBy(part), "MkfsMarker");
    EXPECT_EQ(static_cast<test::TMarkerFileSystem*>(part->fFileSystem)->MountCalls, 1);
    // The partition opens its own handle rather than sharing the disk's.
    EXPECT_NE(part->fHandle, disk->fHandle);

    // The copy of sector 0 is kept.
    EXPECT_EQ(table->fSector[510], 0x55);
    // Bytes 8..11 of the first entry hold the little-endian LBA start: 0x00, 0x08 gives 0x0800 =
    // 2048.
    EXPECT_EQ(table->fSector[446 + 8], 0x00);
    EXPECT_EQ(table->fSector[446 + 9], 0x08);
}

TEST_F(PartitionTableTest, HandMadeRecords) {
    struct Case {
        const char* What;
        std::string Mbr;
        bool Table;
        std::vector<uint8_t> Slots; // slots of the derived partitions
    };
    TMbrEntry lowerEnd = test::UsableEntry(200, 1000);
    // Zeroing EndHead puts the end key below the start key while leaving the LBA fields unchanged.
    lowerEnd.EndHead = 0;
    // Starts inside the device, but its last sector is beyond what a 32-bit sector number reaches.
    TMbrEntry past32Bits = test::UsableEntry(63, 0xFFFFFFFFu);
    // Unlike MbrRecordRules, Slots lists PartitionNo values, so a partition from slot 1 checks as
    // 1 even when it is the first one found.
    const Case cases[] = {
        {"signature and four zero entries", test::MakeMbr({}), true, {}},
        {"no signature", test::MakeMbr({test::UsableEntry(63, 1000)}, false), false, {}},
        {"an end key below its start key",
         test::MakeMbr({test::UsableEntry(63, 100), lowerEnd}),
         true,
         {0, 1}},
        {"types play no part",
         test::MakeMbr({test::UsableEntry(63, 100, 0x07), test::UsableEntry(200, 100, 0x01),
                        test::UsableEntry(400, 100, 0x0C), test::UsableEntry(600, 100, 0x83)}),
         true,
         {0, 1, 2, 3}},
        {"an empty slot is skipped", test::MakeMbr({TMbrEntry{}, test::UsableEntry(63, 1000)}), true, {1}},
        {"an extent past sector 2^32-1 is skipped", test::MakeMbr({past32Bits}), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto disk = OpenHandMade(c.Mbr);
        disk->LoadPartitionTable();
        // Whether a table exists is checked first; cases without one stop here.
        ASSERT_EQ(disk->fPartitionTable != nullptr, c.Table);
        if (!c.Table) continue;
        ASSERT_EQ(disk->fPartitionTable->GetPartitionCount(), static_cast<int32_t>(c.Slots.size()));
        for (size_t i = 0; i < c.Slots.size(); ++i) {
            TxDiskAccessor* part = disk->fPartitionTable->GetPartition(static_cast<int32_t>(i));
            // Partitions come in slot order, and each one reports the slot it came from.
            EXPECT_EQ(part->fParams.PartitionNo, c.Slots[i]);
            EXPECT_EQ(part->fFileSystem, nullptr); // zeros carry no volume
        }
    }
}

TEST_F(PartitionTableTest, PartitionExtent) {
    // Slot 0 is empty, so the only partition comes from slot 1: sectors 63..62 + 1000 = 1062, and
    // 1000 * 512 = 512000 bytes.
    auto disk = OpenHandMade(test::MakeMbr({TMbrEntry{}, test::UsableEntry(63, 1000)}));
    disk->LoadPartitionTable();
    ASSERT_EQ(disk->fPartitionTable->GetPartitionCount(), 1);
    TxDiskAccessor* part = disk->fPartitionTable->GetPartition(0);
    EXPECT_EQ(part->fParams.FirstSector, 63u);
    EXPECT_EQ(part->fParams.LastSector, 1062u);
    EXPECT_EQ(part->GetSizeInBytes(), 512000u);
    // Slot 1 gives entry number 2, hence "part2".
    EXPECT_EQ(part->GetDisplayName(), "HDD:80 [part2] ");
}

TEST_F(PartitionTableTest, UnpartitionedCards) {
    // mkfs.fat leaves the entry positions of its boot sector zero, the signature in place: still a
    // FAT volume, not a partition table without partitions.
    struct Card {
        int FatBits;
        uint32_t SizeKiB;
        int SectorSize;
    };
    // FAT12 with 4096-byte sectors checks that the sector size the accessor reports follows the
    // image rather than a fixed 512.
    for (Card c : {Card{16, 16384, 512}, Card{12, 16384, 4096}, Card{32, 34000, 512}}) {
        SCOPED_TRACE(c.FatBits);
        std::string image = fDir.File("plain" + std::to_string(c.FatBits) + ".img");
        test::FatImage(image, test::FatOptions(c.FatBits, c.SizeKiB, c.SectorSize));
        auto disk = OpenDisk(image);
        ASSERT_EQ(disk->fParams.BytesPerSector, static_cast<uint32_t>(c.SectorSize));
        EXPECT_FALSE(TxPartitionTable::CanLoad(disk.get()));
        disk->LoadPartitionTable();
        EXPECT_EQ(disk->fPartitionTable, nullptr);
        // LoadPartitionTable does not mount the volume when no table is found; mounting takes a
        // separate MountFileSystem call.
        EXPECT_EQ(disk->fFileSystem, nullptr);
    }
}

TEST_F(PartitionTableTest, ShortRecordLoadsNothing) {
    std::string image = fDir.File("tiny.img");
    // An image of 300 bytes holds less than one sector, so sector 0 cannot be read whole.
    test::WriteFileBytes(image, test::MakeMbr({test::UsableEntry(63, 1000)}).substr(0, 300));
    DeviceTableSet("\\\\.\\PhysicalDrive0", image);
    auto disk = CreateDiskAccessorForDriveNo(128, true);
    EXPECT_FALSE(TxPartitionTable::CanLoad(disk.get()));
    // Building and loading a table directly on an unreadable disk leaves it with zero partitions
    // instead of failing.
    TxPartitionTable table(disk.get());
    table.Load();
    EXPECT_EQ(table.GetPartitionCount(), 0);

    TxDiskAccessor unknown; // no geometry, nothing to read
    EXPECT_FALSE(TxPartitionTable::CanLoad(&unknown));
}

TEST_F(PartitionTableTest, OwnershipRules) {
    auto disk = OpenHandMade(test::MakeMbr({test::UsableEntry(63, 1000)}));
    disk->LoadPartitionTable();
    ASSERT_NE(disk->fPartitionTable, nullptr);
    // Once a disk has a table, loading again or mounting the whole disk fails the "WTF?"
    // assertion.
    EXPECT_ASSERTION(disk->LoadPartitionTable(), "WTF?");
    EXPECT_ASSERTION(disk->MountFileSystem(), "WTF?");

    // Freeing the table frees its partitions and clears the disk's reference.
    delete disk->fPartitionTable;
    EXPECT_EQ(disk->fPartitionTable, nullptr);

    // A mounted disk never gets a table, and mounting twice keeps the first file system.
    std::string image = fDir.File("plain.img");
    test::FatImage(image, test::FatOptions(12, 1024));
    auto volume = OpenDisk(image);
    // A mounted disk keeps its file system: a second mount leaves the pointer unchanged, and a
    // later load adds no table.
    volume->MountFileSystem();
    TxFileSystem* first = volume->fFileSystem;
    ASSERT_NE(first, nullptr);
    volume->MountFileSystem();
    EXPECT_EQ(volume->fFileSystem, first);
    volume->LoadPartitionTable();
    EXPECT_EQ(volume->fPartitionTable, nullptr);

    // A table built without a disk fails the assertion on IsValid and Load alike.
    TxPartitionTable orphan(nullptr);
    EXPECT_ASSERTION(orphan.IsValid(), "WTF?");
    EXPECT_ASSERTION(orphan.Load(), "WTF?");
}

} // namespace
} // namespace qrt
