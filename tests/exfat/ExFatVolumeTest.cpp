// An exFAT card written by the exfat-fuse driver, read through TFileSystemExFAT: the registry mounts it
// after the FAT classes, the directory reader gives every entry set (names in any script, 64-bit
// sizes, times with their 10 ms parts and UTC offsets, deleted sets), chains follow NoFatChain and the
// table, and the probes and states the recovery relies on hold. Damaged sets are reported and skipped.

#include "ExFatImage.h"
#include "TestUtil.h"

#include "core/Hooks.h"
#include "core/Streams.h"
#include "disk/ClusterBitmap.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskStream.h"
#include "disk/FileSystemRegistry.h"
#include "exfat/ExFATRegistration.h"
#include "exfat/FileSystemExFAT.h"
#include "fat/FATRegistration.h"
#include "fat/FileSystemFAT.h"
#include "support/ListUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace qrt;
using namespace qrt::test;

namespace {

// The card every test here reads (written once): folders, names in Japanese, Cyrillic and emoji, a
// name of three File Name entries, a file the driver had to chain (another file was written between
// its two halves), files in one piece, an empty file, a deleted file and a deleted folder.
struct HostFile {
    // Path on the card relative to its root, with '/' between folders; its hash also names the
    // host copy that cp reads, so two rows with one path would share a host file.
    std::string Path;
    // The exact contents written, compared byte for byte with what the stream reads back; an empty
    // string means the file has no cluster, and the chain test skips it.
    std::string Bytes;
};
const std::string kJapanese = "\xe5\xa4\x8f\xe4\xbc\x91\xe3\x81\xbf 2023.jpg"; // 夏休み 2023.jpg
const std::string kCyrillic = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe";              // Фото
const std::string kEmoji = "\xf0\x9f\x8e\x89 party.txt";                       // 🎉 party.txt
const std::string kLongName = "A file name long enough for three name entries.txt";
// report.txt was last written at 2021-06-05 14:30:01 UTC: an odd second, kept in the 10 ms field.
constexpr uint64_t kReportTime = (1622903401ull + 11644473600ull) * 10000000ull;

// The files still present after the setup script, in a fixed order: the setup picks rows 0 to 4 by
// index (4 is Docs/fragmented.bin, whose bytes are split in two), so inserting or reordering rows
// changes which contents the script writes to which name. Each call builds the vector and its
// pattern bytes anew.
std::vector<HostFile> LiveFiles() {
    return {
        {kCyrillic + "/" + kJapanese, PatternBytes(60000, 1)},
        {kCyrillic + "/" + kEmoji, PatternBytes(1500, 2)},
        {"Docs/" + kLongName, PatternBytes(9000, 3)},
        {"Docs/report.txt", "quarterly figures\n"},
        {"Docs/fragmented.bin", PatternBytes(20000, 4)},
        {"Docs/spacer.bin", PatternBytes(10000, 5)},
        {"big.bin", PatternBytes(300000, 6)},
        {"empty.txt", ""},
    };
}

class ExFatVolumeTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. When the image tool is unavailable it returns before creating
    // anything, leaving sDir and sCard null; SetUp then skips every test, so no test reaches them.
    // The host files must be written before Write runs the script that copies them.
    static void SetUpTestSuite() {
        if (!ExFatImage::Unavailable().empty()) return;
        sDir = new TempDir;
        // The card is 48 MiB, labelled HOLIDAYS, with 4 KiB clusters; these are the values the
        // registry test reads back from the mounted volume.
        sCard = new ExFatImage(sDir->File("card.img"), "48M", "-L HOLIDAYS -c 4K");
        for (const HostFile& f : LiveFiles())
            WriteFileBytes(sDir->File(std::to_string(std::hash<std::string>()(f.Path))), f.Bytes);
        // 7000 bytes need two 4 KiB clusters, the run the deleted-file test expects for old.txt.
        WriteFileBytes(sDir->File("old"), PatternBytes(7000, 7));
        auto host = [](const std::string& aPath) {
            return ShellQuote(sDir->File(std::to_string(std::hash<std::string>()(aPath))));
        };
        // Split at 10000 bytes, the first half fills three clusters (12288 bytes). spacer.bin then
        // takes the clusters after them, so the appended second 10000 bytes cannot extend that run
        // and the file ends up chained.
        const std::string fragmented = LiveFiles()[4].Bytes;
        WriteFileBytes(sDir->File("half1"), fragmented.substr(0, 10000));
        WriteFileBytes(sDir->File("half2"), fragmented.substr(10000));
        // The script uses $M as the card's mount point and runs in order: spacer.bin and
        // between.txt must be written between the two halves of fragmented.bin and gone.bin, and
        // the deletions come last. The last argument is the time zone the tests read as UTC+9,
        // while touch gives report.txt its time in UTC.
        sCard->Write("mkdir \"$M/" + kCyrillic +
                         "\" \"$M/Docs\" \"$M/Trip\"\n"
                         "cp " +
                         host(LiveFiles()[0].Path) + " \"$M/" + kCyrillic + "/" + kJapanese +
                         "\"\n"
                         "cp " +
                         host(LiveFiles()[1].Path) + " \"$M/" + kCyrillic + "/" + kEmoji +
                         "\"\n"
                         "cp " +
                         host(LiveFiles()[2].Path) + " \"$M/Docs/" + kLongName +
                         "\"\n"
                         "cp " +
                         host(LiveFiles()[3].Path) +
                         " \"$M/Docs/report.txt\"\n"
                         "cp " +
                         ShellQuote(sDir->File("old")) +
                         " \"$M/Docs/old.txt\"\n"
                         "cat " +
                         ShellQuote(sDir->File("half1")) +
                         " > \"$M/Docs/fragmented.bin\"\n"
                         "cp " +
                         host("Docs/spacer.bin") +
                         " \"$M/Docs/spacer.bin\"\n"
                         "cat " +
                         ShellQuote(sDir->File("half2")) +
                         " >> \"$M/Docs/fragmented.bin\"\n"
                         "cp " +
                         host("big.bin") +
                         " \"$M/big.bin\"\n"
                         ": > \"$M/empty.txt\"\n"
                         "echo one > \"$M/Trip/one.txt\"\n"
                         "TZ=UTC touch -d '2021-06-05 14:30:01' \"$M/Docs/report.txt\"\n"
                         // Chained by the driver, and deleted: it clears the table entries.
                         "cat " +
                         ShellQuote(sDir->File("half1")) +
                         " > \"$M/Docs/gone.bin\"\n"
                         "echo x > \"$M/Docs/between.txt\"\n"
                         "cat " +
                         ShellQuote(sDir->File("half2")) +
                         " >> \"$M/Docs/gone.bin\"\n"
                         "rm \"$M/Docs/gone.bin\"\n"
                         // Deleted last, so that no later file takes their entries or clusters.
                         "rm \"$M/Docs/old.txt\"\n"
                         "rm -r \"$M/Trip\"\n",
                     "JST-9");
    }
    // Deleting null pointers does nothing, so this also holds when SetUpTestSuite returned early.
    static void TearDownTestSuite() {
        delete sCard;
        sCard = nullptr;
        delete sDir;
        sDir = nullptr;
    }

    // Skips each test when the image tool is missing, matching the early return in SetUpTestSuite.
    // The handler turns every exception reported through the hooks into a line in fReports, so
    // tests can count reports; TearDown puts back the previous handler.
    void SetUp() override {
        if (!ExFatImage::Unavailable().empty()) GTEST_SKIP() << ExFatImage::Unavailable();
        RegisterFATFileSystems();
        RegisterExFATFileSystem();
        fPrevious = SetExceptionHandler(
            [this](const std::exception& e) { fReports.push_back(DescribeException(e)); });
    }
    void TearDown() override { SetExceptionHandler(fPrevious); }

    // The card opened read-only and mounted through the registry.
    std::unique_ptr<TxDiskAccessor> Open(const std::string& aPath) {
        auto disk = std::make_unique<TxDiskAccessor>();
        disk->fParams.DevicePath = aPath;
        // true opens the device read-only, so no test writes to the shared card; MountFileSystem
        // then tries the registered classes and leaves the one that mounted in fFileSystem.
        disk->Open(true);
        disk->MountFileSystem();
        return disk;
    }
    // Gives null when the mounted file system is not exFAT, as for the FAT image, and also when
    // fFileSystem is null.
    static TFileSystemExFAT* ExFat(TxDiskAccessor* aDisk) {
        return dynamic_cast<TFileSystemExFAT*>(aDisk->fFileSystem);
    }

    // Every record of a folder, live and deleted, by name.
    struct Record {
        bool Directory;
        bool Deleted;
        // Length in bytes; a folder reports 0 here.
        int64_t Size;
        uint32_t FirstCluster;
        // A FILETIME count of 100 ns ticks since 1601, the same scale as kReportTime.
        uint64_t WriteTime;
    };
    // Asks for live and deleted entries together and keys them by name, so a deleted entry and a
    // live entry with one name collapse into whichever comes later. When FindFirst finds nothing,
    // the map is empty and FindClose is not called.
    static std::map<std::string, Record> List(TxDirectoryAccessor* aDir) {
        std::map<std::string, Record> out;
        TxSearchRec rec;
        if (aDir->FindFirst("*.*", faAnyFile, sfLive | sfDeleted, rec) != kFindOk) return out;
        do {
            out[rec.Name] = {(rec.Attr & faDirectory) != 0, SearchIsDeleted(rec), rec.Size,
                             SearchFirstCluster(rec), rec.FindData.ftLastWriteTime};
        } while (aDir->FindNext(rec) == kFindOk);
        aDir->FindClose(rec);
        return out;
    }

    // Built once and shared by every test; tests that change the card first make a copy with
    // CopyOf, so this image stays as the script wrote it.
    static TempDir* sDir;
    static ExFatImage* sCard;
    // Filled by the handler installed in SetUp; each test gets a new fixture, so it starts empty.
    std::vector<std::string> fReports;
    TExceptionHandler fPrevious;
};

// Both stay null when the image tool is unavailable.
TempDir* ExFatVolumeTest::sDir = nullptr;
ExFatImage* ExFatVolumeTest::sCard = nullptr;

TEST_F(ExFatVolumeTest, TheRegistryMountsExFatCardsAfterTheFatClasses) {
    // The FAT classes come first and keep their volumes.
    const std::string fat = sDir->File("fat.img");
    MustRun("mkfs.fat -C " + ShellQuote(fat) + " 4096 >/dev/null");
    std::unique_ptr<TxDiskAccessor> fatDisk = Open(fat);
    // A plain FAT image must still mount as a FAT class, so registering exFAT does not take FAT
    // volumes away from them.
    EXPECT_NE(dynamic_cast<TFileSystemFATx*>(fatDisk->fFileSystem), nullptr);
    // exFAT is registered behind FAT32, so the FAT classes are asked first.
    EXPECT_GT(FileSystemClasses().IndexOf(&FileSystemExFATClass),
              FileSystemClasses().IndexOf(&FileSystemFAT32Class));

    std::unique_ptr<TxDiskAccessor> disk = Open(sCard->Path());
    TFileSystemExFAT* fs = ExFat(disk.get());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->FileSystemName(), "exFAT");
    EXPECT_EQ(fs->VolumeLabel(), "HOLIDAYS");
    // 48 << 20 is 50331648 bytes, the whole 48M image.
    EXPECT_EQ(fs->VolumeBytes(), 48ull << 20);
    EXPECT_EQ(fs->GetBytesPerCluster(), 4096u);
    // Cluster numbers start at 2, so ClusterCount is the boot record's count plus 2, and
    // ClusterCount - 1 is the highest cluster, the one the chain test probes.
    EXPECT_EQ(fs->ClusterCount, fs->BootFields().ClusterCount + 2);
    // The main boot region was read, and the backup was not needed.
    EXPECT_FALSE(fs->UsedBackupBootRegion());
    EXPECT_TRUE(fs->MountNotes().empty());
}

TEST_F(ExFatVolumeTest, EveryEntrySetBecomesARecordWithItsNameSizeAndTimes) {
    std::unique_ptr<TxDiskAccessor> disk = Open(sCard->Path());
    TFileSystemExFAT* fs = ExFat(disk.get());
    fs->Scan();
    // A separate accessor is set to the root, so the ChangeDirectory calls below move this copy
    // and not the file system's root.
    std::unique_ptr<TxDirectoryAccessor> dir = fs->GetRootDirectory()->CreateSibling();
    dir->Assign(fs->GetRootDirectory());
    std::map<std::string, Record> root = List(dir.get());
    // Five records: Фото, Docs, big.bin, empty.txt and the deleted Trip.
    ASSERT_EQ(root.size(), 5u) << "the bitmap, up-case table and label are no records";
    EXPECT_TRUE(root.at(kCyrillic).Directory);
    EXPECT_EQ(root.at(kCyrillic).Size, 0) << "a folder's length is no file size";
    EXPECT_EQ(root.at("big.bin").Size, 300000);
    EXPECT_EQ(root.at("empty.txt").Size, 0);
    // An empty file has no cluster, so its first cluster is 0.
    EXPECT_EQ(root.at("empty.txt").FirstCluster, 0u);
    EXPECT_TRUE(root.at("Trip").Deleted && root.at("Trip").Directory);
    EXPECT_FALSE(root.at("Docs").Deleted);

    ASSERT_TRUE(dir->ChangeDirectory("Docs"));
    std::map<std::string, Record> docs = List(dir.get());
    EXPECT_EQ(docs.at(kLongName).Size, 9000);
    EXPECT_EQ(docs.at("report.txt").WriteTime, kReportTime) << "written in UTC+9, read back in UTC";
    EXPECT_TRUE(docs.at("old.txt").Deleted);
    EXPECT_EQ(docs.at("old.txt").Size, 7000);
    // The leading backslash starts the path at the root, because dir is in Docs by now.
    ASSERT_TRUE(dir->ChangeDirectory("\\" + kCyrillic));
    std::map<std::string, Record> photos = List(dir.get());
    EXPECT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos.at(kJapanese).Size, 60000);
    EXPECT_EQ(photos.at(kEmoji).Size, 1500);
    // The message, and so front(), is evaluated only when the expectation fails, that is when
    // fReports is not empty.
    EXPECT_TRUE(fReports.empty()) << fReports.front();
}

TEST_F(ExFatVolumeTest, ChainsFollowNoFatChainAndTheTable) {
    std::unique_ptr<TxDiskAccessor> disk = Open(sCard->Path());
    TFileSystemExFAT* fs = ExFat(disk.get());
    fs->Scan();
    for (const HostFile& f : LiveFiles()) {
        SCOPED_TRACE(f.Path);
        // Empty files have no first cluster and so no chain.
        if (f.Bytes.empty()) continue;
        const ExFatImage::Entry entry = sCard->Find(f.Path);
        PxClusterChain chain = nullptr;
        // Looks up the chain the scan recorded for this first cluster; a negative result means the
        // scan never catalogued the file.
        ASSERT_GE(fs->FindFileChain(entry.FirstCluster, chain, 0), 0) << "catalogued by the scan";
        std::unique_ptr<TxDiskStream> stream =
            TxDiskStream::CreateOnChain(disk.get(), int64_t(f.Bytes.size()), chain);
        TMemoryStream copy;
        stream->CopyToStream(copy);
        EXPECT_EQ(std::string(static_cast<const char*>(copy.Memory()), size_t(copy.GetSize())), f.Bytes);
        uint8_t state = 0;
        // The last cluster must read as end of chain for contiguous files as well as chained ones.
        fs->GetClusterState(LastCluster(chain), state);
        EXPECT_EQ(state, csEndOfChain);
        bool consecutive = true;
        // The chain is consecutive exactly when the driver stored the file in one piece, and the
        // two must agree.
        for (int32_t i = 1; i < chain->ItemCount; ++i)
            consecutive = consecutive && chain->Clusters[i] == chain->Clusters[i - 1] + 1;
        EXPECT_EQ(consecutive, entry.Contiguous);
        if (f.Path == "Docs/fragmented.bin") {
            EXPECT_FALSE(entry.Contiguous) << "the driver had to chain it";
            // Its first cluster is linked onward in the table, so it must read as in use and not
            // as end of chain.
            fs->GetClusterState(chain->Clusters[0], state);
            EXPECT_EQ(state, csInUse);
        }
    }
    // The bitmap and the up-case table are claimed as the volume's own; a free cluster is free.
    PxClusterChain system = fs->GetSystemAreaChain();
    ASSERT_NE(system, nullptr);
    // 0x81 and 0x82 are the exFAT root entry types of the allocation bitmap and the up-case table;
    // the clusters of both must lie in the system chain.
    EXPECT_TRUE(ChainContains(system, sCard->RootStructure(0x81)));
    EXPECT_TRUE(ChainContains(system, sCard->RootStructure(0x82)));
    uint8_t state = 0;
    // The 48 MiB card is mostly empty, so its last cluster is free.
    fs->GetClusterState(fs->ClusterCount - 1, state);
    EXPECT_EQ(state, csFree);
}

TEST_F(ExFatVolumeTest, FoldersAreToldByTheirFirstEntrySetAndNameNoParent) {
    std::unique_ptr<TxDiskAccessor> disk = Open(sCard->Path());
    TFileSystemExFAT* fs = ExFat(disk.get());
    fs->Scan();
    const uint32_t docs = sCard->Find("Docs").FirstCluster;
    const uint32_t file = sCard->Find("big.bin").FirstCluster;
    int32_t code = 0, sound = 0;
    TxDiskAddress self, parent;
    // Probing the first cluster of Docs gives that cluster as its own address and no parent, since
    // exFAT folders hold no entry that names their parent.
    EXPECT_EQ(fs->ProbeDirectory(ClusterAddress(int32_t(docs)), code, 0, sound, self, parent), 5);
    EXPECT_TRUE(SameAddress(self, ClusterAddress(int32_t(docs))));
    EXPECT_TRUE(IsNullAddress(parent));
    EXPECT_GE(sound, 4);
    // A file's first cluster scores lower than a folder's.
    EXPECT_EQ(fs->ProbeDirectory(ClusterAddress(int32_t(file)), code, 0, sound, self, parent), 1);
    EXPECT_FALSE(fs->DirectoriesNameTheirParent());

    // One 4 KiB cluster of raw bytes from each: the folder's begins with entry sets, the file's
    // with its data.
    const std::string folderBytes = sCard->ReadBytes(sCard->ClusterOffset(docs), 4096);
    const std::string fileBytes = sCard->ReadBytes(sCard->ClusterOffset(file), 4096);
    EXPECT_TRUE(fs->MayBeginDirectory(reinterpret_cast<const uint8_t*>(folderBytes.data()), 4096));
    EXPECT_FALSE(fs->MayBeginDirectory(reinterpret_cast<const uint8_t*>(fileBytes.data()), 4096));
}

TEST_F(ExFatVolumeTest, ADeletedFileGetsTheClustersItsEntryStillRecords) {
    // The fragmented file deleted as cameras and other systems delete: the entries' InUse bits and
    // its bits in the bitmap cleared, its table entries left as they were.
    ExFatImage card = ExFatImage::CopyOf(*sCard, sDir->File("deleted.img"));
    const ExFatImage::Entry fragmented = card.Find("Docs/fragmented.bin");
    // The clusters are read before anything is cleared, while the entry and the table still give
    // them.
    const std::vector<uint32_t> chained = card.Clusters(fragmented);
    card.ClearInUse(fragmented);
    card.Free(chained);

    std::unique_ptr<TxDiskAccessor> disk = Open(card.Path());
    TFileSystemExFAT* fs = ExFat(disk.get());
    fs->Scan(); // reads every folder, deleted sets included
    std::unique_ptr<TxDirectoryAccessor> dir = fs->GetRootDirectory()->CreateSibling();
    dir->Assign(fs->GetRootDirectory());
    const std::map<std::string, Record> root = List(dir.get());
    ASSERT_TRUE(dir->ChangeDirectory("Docs"));
    const std::map<std::string, Record> docs = List(dir.get());
    // Wraps FreedClusters and copies the first ItemCount clusters before the chain is disposed. It
    // expects success, so the failing case at the end calls FreedClusters directly.
    auto freed = [&](uint32_t aFirst, const std::function<bool(uint32_t)>& aAvailable) {
        PxClusterChain chain = nullptr;
        std::vector<uint32_t> clusters;
        EXPECT_TRUE(fs->FreedClusters(aFirst, aAvailable, chain));
        if (chain) clusters.assign(chain->Clusters.begin(), chain->Clusters.begin() + chain->ItemCount);
        DisposeClusterChain(chain);
        return clusters;
    };
    auto any = [](uint32_t) { return true; };

    EXPECT_EQ(freed(fragmented.FirstCluster, any), chained) << "the table still links it";
    const uint32_t old = docs.at("old.txt").FirstCluster;
    // 7000 bytes need two 4 KiB clusters, old and old + 1.
    EXPECT_EQ(freed(old, any), (std::vector<uint32_t>{old, old + 1})) << "7000 bytes in one piece";
    // A predicate that refuses old + 1 cuts the run to one cluster.
    EXPECT_EQ(freed(old, [old](uint32_t c) { return c != old + 1; }), std::vector<uint32_t>{old})
        << "its run ends at the first cluster the recovery has given to another file";
    const uint32_t trip = root.at("Trip").FirstCluster;
    // Trip held only one.txt, so its entries fit in one cluster.
    EXPECT_EQ(freed(trip, any), std::vector<uint32_t>{trip}) << "a deleted folder of one cluster";

    // The driver clears the table entries of a chained file it deletes: nothing records its clusters
    // any more, and the recovery's own rules for such files apply.
    PxClusterChain chain = nullptr;
    // gone.bin was chained and its table entries were cleared when it was deleted, so
    // FreedClusters reports failure and leaves chain null.
    EXPECT_FALSE(fs->FreedClusters(docs.at("gone.bin").FirstCluster, any, chain));
    EXPECT_EQ(chain, nullptr);
}

TEST_F(ExFatVolumeTest, ADamagedEntrySetIsReportedOnceAndSkipped) {
    // A copy again, so the damage below never reaches the shared card.
    ExFatImage card = ExFatImage::CopyOf(*sCard, sDir->File("damaged.img"));
    // The set begins with its File entry, followed by the Stream Extension at byte 32 and the
    // first File Name entry at byte 64, whose first character sits at byte 2 of that entry;
    // writing R there turns report.txt into Report.txt on disk.
    const ExFatImage::Entry report = card.Find("Docs/report.txt");
    // A letter of its name changed: the set's checksum no longer matches.
    card.WriteBytes(report.Offset + 64 + 2, "R");

    std::unique_ptr<TxDiskAccessor> disk = Open(card.Path());
    TFileSystemExFAT* fs = ExFat(disk.get());
    fs->Scan();
    std::unique_ptr<TxDirectoryAccessor> dir = fs->GetRootDirectory()->CreateSibling();
    dir->Assign(fs->GetRootDirectory());
    ASSERT_TRUE(dir->ChangeDirectory("Docs"));
    const std::map<std::string, Record> docs = List(dir.get());
    // Neither spelling may appear: the set is dropped, not listed under the changed name.
    EXPECT_EQ(docs.count("report.txt") + docs.count("Report.txt"), 0u);
    EXPECT_EQ(docs.count(kLongName), 1u) << "the sets around it are read";
    EXPECT_EQ(docs.count("fragmented.bin"), 1u);
    // Reads the same folder a second time, which must not report the set again.
    List(dir.get());
    ASSERT_EQ(fReports.size(), 1u) << "reported once, however often its folder is read";
    EXPECT_NE(fReports[0].find("The folder \\Docs holds a damaged entry"), std::string::npos) << fReports[0];
}

} // namespace
