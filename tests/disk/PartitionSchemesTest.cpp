// Partition tables as sfdisk, sgdisk and fdisk write them, whole and damaged: the entries
// ReadPartitionEntries finds, and the partition accessors a disk derives from them.
#include "DiskLayout.h"
#include "FatImage.h"
#include "RepoTestSupport.h"
#include "TestUtil.h"

#include "disk/Crc32.h"
#include "disk/DiskAccessor.h"
#include "disk/FileSystemRegistry.h"
#include "disk/PartitionEntries.h"
#include "disk/PartitionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qrt {
namespace {

using Scheme = TxPartitionScheme;

std::string Describe(const TxPartitionEntry& e) {
    char text[96];
    std::snprintf(text, sizeof text, "%d %s %llu+%llu type %02X", e.Number, PartitionSchemeName(e.Scheme),
                  static_cast<unsigned long long>(e.FirstSector),
                  static_cast<unsigned long long>(e.SectorCount), e.Type);
    return text;
}

std::vector<std::string> Describe(const std::vector<TxPartitionEntry>& aEntries) {
    std::vector<std::string> out;
    for (const TxPartitionEntry& e : aEntries)
        out.push_back(Describe(e));
    return out;
}

// The table of an image file read as a device of aSectorSize-byte sectors, as long as the file.
bool ReadImageTable(const std::string& aImage, uint32_t aSectorSize,
                    std::vector<TxPartitionEntry>& aEntries) {
    int fd = ::open(aImage.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + aImage);
    struct stat st {};
    ::fstat(fd, &st);
    TxSectorReader read = [fd, aSectorSize](uint64_t aSector, uint32_t aCount, uint8_t* aBuffer) {
        size_t bytes = size_t{aCount} * aSectorSize;
        return ::pread(fd, aBuffer, bytes, static_cast<off_t>(aSector * aSectorSize)) ==
               static_cast<ssize_t>(bytes);
    };
    bool found =
        ReadPartitionEntries(read, aSectorSize, static_cast<uint64_t>(st.st_size) / aSectorSize, aEntries);
    ::close(fd);
    return found;
}

// --- Patching images --------------------------------------------------------------------------------

std::string ReadAt(const std::string& aImage, uint64_t aOffset, size_t aCount) {
    std::string bytes(aCount, '\0');
    int fd = ::open(aImage.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), aCount, static_cast<off_t>(aOffset));
    if (fd >= 0) ::close(fd);
    if (got != static_cast<ssize_t>(aCount)) throw std::runtime_error("cannot read " + aImage);
    return bytes;
}

void WriteAt(const std::string& aImage, uint64_t aOffset, const std::string& aBytes) {
    int fd = ::open(aImage.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, aBytes.data(), aBytes.size(), static_cast<off_t>(aOffset)),
              static_cast<ssize_t>(aBytes.size()));
    ::close(fd);
}

std::string Le(uint64_t aValue, size_t aBytes) {
    std::string out;
    for (size_t i = 0; i < aBytes; ++i)
        out += static_cast<char>((aValue >> (8 * i)) & 0xFF);
    return out;
}

uint64_t LeAt(const std::string& aBytes, size_t aAt, size_t aCount) {
    uint64_t v = 0;
    for (size_t i = 0; i < aCount; ++i)
        v |= uint64_t{static_cast<uint8_t>(aBytes[aAt + i])} << (8 * i);
    return v;
}

void FlipByte(const std::string& aImage, uint64_t aOffset) {
    std::string b = ReadAt(aImage, aOffset, 1);
    WriteAt(aImage, aOffset, std::string(1, static_cast<char>(b[0] ^ 0x40)));
}

uint32_t CrcOf(const std::string& aBytes) {
    return Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(aBytes.data()), aBytes.size()));
}

// The CHS bytes (start head, sector, cylinder; end head, sector, cylinder) of slot aSlot of sector 0.
void SetChs(const std::string& aImage, int aSlot, std::array<uint8_t, 6> aChs) {
    uint64_t at = 446 + 16 * aSlot;
    WriteAt(aImage, at + 1, std::string(reinterpret_cast<const char*>(aChs.data()), 3));
    WriteAt(aImage, at + 5, std::string(reinterpret_cast<const char*>(aChs.data()) + 3, 3));
}

// A GUID partition table header of a 512-byte-sector image, patched field by field; Save rewrites
// the header's CRC (unless told not to) and, when asked, the CRC of the entry array it describes.
class GptHeader {
public:
    GptHeader(std::string aImage, uint64_t aLba)
        : fImage(std::move(aImage)), fAt(aLba * 512), fBytes(ReadAt(fImage, fAt, 512)) {}

    uint64_t Get(size_t aField, size_t aSize) const { return LeAt(fBytes, aField, aSize); }
    void Set(size_t aField, uint64_t aValue, size_t aSize) {
        fBytes.replace(aField, aSize, Le(aValue, aSize));
    }

    void Save(bool aFixArrayCrc = false, bool aFixCrc = true) {
        if (aFixArrayCrc) {
            std::string array = ReadAt(fImage, Get(72, 8) * 512, Get(80, 4) * Get(84, 4));
            Set(88, CrcOf(array), 4);
        }
        if (aFixCrc) {
            std::string header = fBytes.substr(0, std::min<uint64_t>(Get(12, 4), 512));
            header.replace(16, 4, std::string(4, '\0'));
            Set(16, CrcOf(header), 4);
        }
        WriteAt(fImage, fAt, fBytes);
    }
    uint64_t ArrayOffset() const { return Get(72, 8) * 512; }

private:
    std::string fImage;
    uint64_t fAt;
    std::string fBytes;
};

// --- Layouts ------------------------------------------------------------------------------------------

TxPartitionEntry Entry(int32_t aNumber, Scheme aScheme, uint64_t aFirst, uint64_t aCount, uint8_t aType = 0) {
    TxPartitionEntry e;
    e.Number = aNumber;
    e.Scheme = aScheme;
    e.FirstSector = aFirst;
    e.SectorCount = aCount;
    e.Type = aType;
    return e;
}

void TwoPrimaries(const std::string& aImage) {
    test::SfdiskLayout(aImage, 24,
                       "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=20480, type=c\n");
}
const std::vector<TxPartitionEntry> kTwoPrimaries = {Entry(1, Scheme::MBR, 2048, 16384, 0x06),
                                                     Entry(2, Scheme::MBR, 18432, 20480, 0x0C)};

// The extended partition spans sectors 10240-47103; its records lie at 10240, 20480 and 30720.
void Logicals(const std::string& aImage) {
    test::SfdiskLayout(aImage, 24,
                       "label: dos\nstart=2048, size=8192, type=6\nstart=10240, size=36864, type=5\n"
                       "start=12288, size=8192, type=6\nstart=22528, size=8192, type=b\n"
                       "start=32768, size=8192, type=e\n");
}
const std::vector<TxPartitionEntry> kLogicals = {
    Entry(1, Scheme::MBR, 2048, 8192, 0x06), Entry(5, Scheme::EBR, 12288, 8192, 0x06),
    Entry(6, Scheme::EBR, 22528, 8192, 0x0B), Entry(7, Scheme::EBR, 32768, 8192, 0x0E)};

// Microsoft basic data and Linux filesystem: both hold FAT volumes, the type decides nothing.
void TwoGuidPartitions(const std::string& aImage) {
    test::SgdiskLayout(aImage, 24, "-n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:8300");
}
const std::vector<TxPartitionEntry> kTwoGuidPartitions = {Entry(1, Scheme::GPT, 2048, 16384),
                                                          Entry(2, Scheme::GPT, 18432, 16384)};
constexpr uint64_t kGptLastSector = 24 * 2048 - 1;

struct LayoutCase {
    const char* What;
    std::function<void(const std::string&)> Make;
    std::function<void(const std::string&)> Damage; // after the volumes are written; may be empty
    bool Table;
    std::vector<TxPartitionEntry> Entries;
    uint32_t SectorSize = 512;
};

class PartitionSchemesTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFileSystemClass(&test::MkfsMarkerClass); }
    void TearDown() override { DeviceTableClear(); }

    TFileSystemRegistryScope fRegistry;
    test::TempDir fDir;
};

TEST_F(PartitionSchemesTest, RealLayouts) {
    const LayoutCase cases[] = {
        {"sfdisk: two primary partitions", TwoPrimaries, nullptr, true, kTwoPrimaries},
        {"sfdisk: an extended partition with three logical ones", Logicals, nullptr, true, kLogicals},
        {"sgdisk: basic data and Linux filesystem", TwoGuidPartitions, nullptr, true, kTwoGuidPartitions},
        {"sgdisk: a 512-entry array using entries 200 and 300",
         [](const std::string& i) { test::SgdiskLayout(i, 24, "-S 512 -n 200:2048:+4M -n 300:0:+4M"); },
         nullptr,
         true,
         {Entry(200, Scheme::GPT, 2048, 8192), Entry(300, Scheme::GPT, 10240, 8192)}},
        {"fdisk: GPT on 4096-byte sectors",
         [](const std::string& i) {
             test::FdiskLayout(i, 64, 4096, "g\nn\n1\n256\n+8M\nt\n11\nn\n2\n\n+8M\nw\n");
         },
         nullptr,
         true,
         {Entry(1, Scheme::GPT, 256, 2048), Entry(2, Scheme::GPT, 2304, 2048)},
         4096},

        // CHS fields play no part: zeros, 0xFF, and an end head below the start head (cylinder 16
        // head 113 to cylinder 65 head 69, which a head-first comparison took for an end before
        // the start).
        {"CHS fields zero, and an end head below the start head", TwoPrimaries,
         [](const std::string& i) {
             SetChs(i, 0, {0, 0, 0, 0, 0, 0});
             SetChs(i, 1, {113, 1, 16, 69, 63, 65});
         },
         true, kTwoPrimaries},
        {"CHS fields 0xFF", TwoPrimaries,
         [](const std::string& i) {
             SetChs(i, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
             SetChs(i, 1, {0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF});
         },
         true, kTwoPrimaries},

        // The backup copy of a GUID partition table stands in for a damaged primary one.
        {"GPT: a flipped byte in the primary header", TwoGuidPartitions,
         [](const std::string& i) { FlipByte(i, 512 + 60); }, true, kTwoGuidPartitions},
        {"GPT: a flipped byte in the primary entry array", TwoGuidPartitions,
         [](const std::string& i) { FlipByte(i, 2 * 512 + 60); }, true, kTwoGuidPartitions},
        // A disk grown after partitioning: the backup stays where the primary header says.
        {"GPT on a grown disk: the backup where the sound primary header points", TwoGuidPartitions,
         [](const std::string& i) {
             test::MustRun("truncate -s 32M " + test::ShellQuote(i));
             FlipByte(i, 2 * 512 + 60);
         },
         true, kTwoGuidPartitions},
        {"GPT on a grown disk: a damaged primary header leaves only the last sector to look in",
         TwoGuidPartitions,
         [](const std::string& i) {
             test::MustRun("truncate -s 32M " + test::ShellQuote(i));
             FlipByte(i, 512 + 60);
         },
         false,
         {}},

        // Chains of extended boot records that go wrong end; what was found before stays.
        {"an EBR chain linking back to its first record", Logicals,
         [](const std::string& i) {
             WriteAt(i, 30720 * 512 + 446 + 16,
                     std::string("\0\0\0\0\x05\0\0\0", 8) + Le(0, 4) + Le(2048, 4));
         },
         true, kLogicals},
        {"an EBR link out of the extended partition",
         Logicals,
         [](const std::string& i) { WriteAt(i, 20480 * 512 + 446 + 16 + 8, Le(36864, 4)); },
         true,
         {kLogicals[0], kLogicals[1], kLogicals[2]}},

        // An image of the first 12 MiB of a disk: the partition starting inside is kept whole, the
        // one after the end is not.
        {"an image shorter than its disk",
         [](const std::string& i) {
             test::SfdiskLayout(i, 32,
                                "label: dos\nstart=2048, size=8192, type=6\nstart=10240, size=16384, type=6\n"
                                "start=26624, size=4096, type=6\n");
         },
         [](const std::string& i) { test::MustRun("truncate -s 12M " + test::ShellQuote(i)); },
         true,
         {Entry(1, Scheme::MBR, 2048, 8192, 0x06), Entry(2, Scheme::MBR, 10240, 16384, 0x06)}},
    };

    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::string image = fDir.File("disk.img");
        c.Make(image);
        // A small FAT volume at the start of every partition that is to be found.
        for (const TxPartitionEntry& e : c.Entries) {
            test::FatImage::Options o = test::FatOptions(12, 0, static_cast<int>(c.SectorSize));
            o.SizeKiB = static_cast<uint32_t>(std::min<uint64_t>(e.SectorCount * c.SectorSize / 1024, 4096));
            test::FatImage::AtSector(image, o, e.FirstSector);
        }
        if (c.Damage) c.Damage(image);

        std::vector<TxPartitionEntry> entries;
        ASSERT_EQ(ReadImageTable(image, c.SectorSize, entries), c.Table);
        EXPECT_EQ(Describe(entries), Describe(c.Entries));
        if (c.SectorSize != 512) continue; // an image file is a device of 512-byte sectors

        // The same through the device layer: one accessor per entry that a PartitionNo can number.
        DeviceTableSet("\\\\.\\PhysicalDrive0", image);
        auto disk = CreateDiskAccessorForDriveNo(128, true);
        EXPECT_EQ(TxPartitionTable::CanLoad(disk.get()), c.Table);
        disk->LoadPartitionTable();
        if (!c.Table) {
            EXPECT_EQ(disk->fPartitionTable, nullptr);
            continue;
        }
        TxPartitionTable* table = disk->fPartitionTable;
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->IsValid());
        EXPECT_EQ(table->GetScheme(), c.Entries[0].Scheme == Scheme::GPT ? Scheme::GPT : Scheme::MBR);
        std::vector<TxPartitionEntry> numbered;
        std::copy_if(c.Entries.begin(), c.Entries.end(), std::back_inserter(numbered),
                     [](const TxPartitionEntry& e) { return e.Number <= 255; });
        ASSERT_EQ(table->GetPartitionCount(), static_cast<int32_t>(numbered.size()));
        for (int32_t i = 0; i < table->GetPartitionCount(); ++i) {
            const TxPartitionEntry& e = numbered[static_cast<size_t>(i)];
            TxDiskAccessor* part = table->GetPartition(i);
            EXPECT_EQ(Describe(table->GetEntry(i)), Describe(e));
            EXPECT_EQ(part->fParams.PartitionNo, e.Number - 1);
            EXPECT_EQ(part->fParams.FirstSector, e.FirstSector);
            EXPECT_EQ(part->fParams.LastSector, e.FirstSector + e.SectorCount - 1);
            EXPECT_EQ(part->GetDisplayName(), "HDD:80 [part" + std::to_string(e.Number) + "] ");
            EXPECT_EQ(test::MountedBy(part), "MkfsMarker") << Describe(e);
        }
        disk.reset();
        DeviceTableClear();
    }
}

// Each check on a GUID partition table header, its array and its entries, made to fail on its own
// (CRCs rewritten to match what was patched). A header or array that fails in the primary copy gives
// way to the backup, and in both copies leaves no table; an entry that fails is left out.
TEST_F(PartitionSchemesTest, DamagedGptCopies) {
    using Patch = std::function<void(GptHeader&, const std::string& aImage)>;
    struct Case {
        const char* What;
        Patch Apply;
        bool Table; // whether the patched copy is still read
        std::vector<TxPartitionEntry> Entries;
    };
    const Case cases[] = {
        {"a flipped byte in the header",
         [](GptHeader& h, const std::string&) {
             h.Set(60, h.Get(60, 1) ^ 1, 1);
             h.Save(false, false);
         },
         false,
         {}},
        {"a flipped byte in the entry array",
         [](GptHeader& h, const std::string& i) { FlipByte(i, h.ArrayOffset() + 60); },
         false,
         {}},
        {"a header size below 92",
         [](GptHeader& h, const std::string&) {
             h.Set(12, 91, 4);
             h.Save();
         },
         false,
         {}},
        {"a header size above the sector",
         [](GptHeader& h, const std::string&) {
             h.Set(12, 513, 4);
             h.Save();
         },
         false,
         {}},
        {"the header's own sector number wrong",
         [](GptHeader& h, const std::string&) {
             h.Set(24, h.Get(24, 8) + 1, 8);
             h.Save();
         },
         false,
         {}},
        {"the first usable sector above the last",
         [](GptHeader& h, const std::string&) {
             h.Set(40, h.Get(48, 8) + 1, 8);
             h.Save();
         },
         false,
         {}},
        // 256 entries of 64 bytes cover the same bytes: the array's CRC still holds.
        {"entries of 64 bytes",
         [](GptHeader& h, const std::string&) {
             h.Set(80, 256, 4);
             h.Set(84, 64, 4);
             h.Save();
         },
         false,
         {}},
        {"entries of 132 bytes",
         [](GptHeader& h, const std::string&) {
             h.Set(80, 124, 4);
             h.Set(84, 132, 4);
             h.Save(true);
         },
         false,
         {}},
        {"an entry array of 8 MiB",
         [](GptHeader& h, const std::string&) {
             h.Set(72, 2, 8);
             h.Set(80, 65536, 4);
             h.Save(true);
         },
         false,
         {}},
        {"an entry array running past the device",
         [](GptHeader& h, const std::string&) {
             h.Set(72, kGptLastSector - 1, 8);
             h.Save();
         },
         false,
         {}},
        {"an entry ending before it starts",
         [](GptHeader& h, const std::string& i) {
             WriteAt(i, h.ArrayOffset() + 128 + 40, Le(18431, 8));
             h.Save(true);
         },
         true,
         {kTwoGuidPartitions[0]}},
        {"an entry starting past the device",
         [](GptHeader& h, const std::string& i) {
             WriteAt(i, h.ArrayOffset() + 128 + 32, Le(kGptLastSector + 1, 8) + Le(kGptLastSector + 100, 8));
             h.Save(true);
         },
         true,
         {kTwoGuidPartitions[0]}},
    };
    std::string image = fDir.File("gpt.img");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<TxPartitionEntry> entries;
        TwoGuidPartitions(image);
        GptHeader primary(image, 1);
        c.Apply(primary, image);
        EXPECT_TRUE(ReadImageTable(image, 512, entries));
        // A header or array that fails gives way to the backup; a sound copy loses only the entry.
        EXPECT_EQ(Describe(entries), Describe(c.Table ? c.Entries : kTwoGuidPartitions));

        GptHeader backup(image, kGptLastSector);
        c.Apply(backup, image);
        EXPECT_EQ(ReadImageTable(image, 512, entries), c.Table);
        EXPECT_EQ(Describe(entries), Describe(c.Entries));
    }
}

TEST(PartitionEntriesTest, Crc32AndSchemeNames) {
    auto crc = [](const std::string& s) { return CrcOf(s); };
    EXPECT_EQ(crc(""), 0u);
    EXPECT_EQ(crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    // Continued over a second piece, it is the CRC of both.
    std::string a = "12345", b = "6789";
    EXPECT_EQ(Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()), crc(a)),
              0xCBF43926u);

    EXPECT_STREQ(PartitionSchemeName(Scheme::MBR), "MBR");
    EXPECT_STREQ(PartitionSchemeName(Scheme::EBR), "EBR");
    EXPECT_STREQ(PartitionSchemeName(Scheme::GPT), "GPT");
}

} // namespace
} // namespace qrt
