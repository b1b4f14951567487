/*
 * Tests that scanning a FAT16 volume files its live files and directories as cluster chains, marks
 * their clusters in a bitmap, and carries on past damaged entries. SetUp builds the image with
 * FatImage, and some tests then patch raw directory-entry bytes and call Open again so the file
 * system reads the patched image before Scan. ReporterSpy replaces the exception handler for its
 * lifetime, which lets a test check what Scan reported. ByName and EntryOffset turn chain lists
 * and raw directory bytes into lookups.
 */
#include "FatImage.h"
#include "TestDirectory.h"
#include "TestUtil.h"

#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DiskStream.h"
#include "support/ListUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::FatImage;

// Collects what the crash reporter receives while it lives.
class ReporterSpy {
public:
    ReporterSpy() {
        // Keeps the handler it replaces so the destructor can restore it. The lambda captures
        // this, so the spy must outlive the scan it watches.
        fPrevious = SetExceptionHandler(
            [this](const std::exception& e) { Messages.push_back(test::AssertionText(e)); });
    }
    ~ReporterSpy() { SetExceptionHandler(fPrevious); }
    std::vector<std::string> Messages;

private:
    TExceptionHandler fPrevious;
};

// Null slots are skipped, such as slot 0 of the directory list when the root has no chain. A later
// chain with the same name replaces an earlier one in the map.
std::map<std::string, PxClusterChain> ByName(const TPointerList* aList) {
    std::map<std::string, PxClusterChain> chains;
    for (int32_t i = 0; i < aList->Count; ++i)
        if (auto chain = static_cast<PxClusterChain>(aList->Get(i))) chains[chain->Name] = chain;
    return chains;
}

// The bytes of a directory entry given by its 11-byte short name, in the root area or a cluster.
uint64_t EntryOffset(FatImage& aImage, uint64_t aDirOffset, size_t aDirSize, const std::string& aName11) {
    std::string dir = aImage.ReadBytes(aDirOffset, aDirSize);
    // Walks the directory in 32-byte entries and matches the space-padded 11-byte name at the
    // start of each, e.g. "A       TXT". It throws if no entry matches.
    for (size_t at = 0; at + 32 <= dir.size(); at += 32)
        if (dir.compare(at, 11, aName11) == 0) return aDirOffset + at;
    throw std::runtime_error("no entry " + aName11);
}

// ROOT.TXT, EMPTY.TXT (no data), DOCS\A.TXT, DOCS\SUB\B.BIN on FAT16, GONE.TXT deleted.
class LiveTreeScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        FatImage::Options options;
        // 512-byte sectors at 2 per cluster give 1024-byte clusters, so 3000 bytes take 3 clusters
        // and 5000 take 5, as the counts below expect.
        options.FatBits = 16;
        options.SizeKiB = 8192;
        options.SectorsPerCluster = 2;
        image = std::make_unique<FatImage>(tmp.File("v.img"), options);
        image->WriteFile("ROOT.TXT", test::PatternBytes(100, 1));
        image->WriteFile("GONE.TXT", test::PatternBytes(3000, 2));
        image->WriteFile("EMPTY.TXT", "");
        image->Mkdir("DOCS");
        image->WriteFile("DOCS/A.TXT", test::PatternBytes(3000, 3));
        image->Mkdir("DOCS/SUB");
        image->WriteFile("DOCS/SUB/B.BIN", test::PatternBytes(5000, 4));
        // GONE.TXT is deleted only after the other files are written, so its root entry remains as
        // a deleted entry that the scan must skip.
        image->Delete("GONE.TXT");
        Open();
    }

    void Open() {
        // Releases the previous accessor before opening the image again. Tests call Open after
        // patching bytes so that Scan sees the patched image.
        disk.reset();
        disk = test::OpenImage(image->Path());
        fs = test::TTreeFileSystem::Attach(disk.get());
    }

    // Cluster and root positions are sector numbers, and multiplying by 512 turns them into byte
    // offsets for reading and patching the image.
    uint64_t ClusterOffset(uint32_t aCluster) const { return uint64_t{fs->ClusterToSector(aCluster)} * 512; }
    uint64_t RootOffset() const { return uint64_t{fs->RootDirSector} * 512; }

    test::TempDir tmp;
    std::unique_ptr<FatImage> image;
    std::unique_ptr<TxDiskAccessor> disk;
    test::TTreeFileSystem* fs = nullptr;
};

TEST_F(LiveTreeScanTest, CataloguesTheLiveTree) {
    ReporterSpy reporter;
    fs->Scan();
    EXPECT_TRUE(reporter.Messages.empty());

    auto files = ByName(fs->fFileChains);
    auto dirs = ByName(fs->fDirectoryChains);
    // Empty files, deleted files, "." and ".." are not filed.
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(fs->fDirectoryChains->Get(0), nullptr); // the root has no chain here
    PxClusterChain root = files.at("ROOT.TXT");
    EXPECT_EQ(FirstCluster(root), fs->RootEntry("ROOT.TXT").FirstCluster);
    EXPECT_EQ(root->ItemCount, 1);
    EXPECT_EQ(files.at("A.TXT")->ItemCount, 3); // 3000 bytes in 1024-byte clusters
    EXPECT_EQ(files.at("B.BIN")->ItemCount, 5);

    // Children of a root without chain carry parent cluster 0; deeper ones their directory.
    PxClusterChain docs = dirs.at("DOCS"), sub = dirs.at("SUB");
    EXPECT_EQ(root->ParentClusterNo, 0);
    EXPECT_EQ(root->ParentChain, nullptr);
    EXPECT_EQ(docs->ParentClusterNo, 0);
    EXPECT_EQ(files.at("A.TXT")->ParentChain, docs);
    EXPECT_EQ(files.at("A.TXT")->ParentClusterNo, static_cast<int32_t>(FirstCluster(docs)));
    EXPECT_EQ(sub->ParentChain, docs);
    EXPECT_EQ(files.at("B.BIN")->ParentChain, sub);
    for (auto& [name, chain] : files)
        EXPECT_EQ(chain->Owner, fs->fFileChains) << name;

    // Paths come from parent links, which are set up only after relinking.
    fs->_relinkChains();
    EXPECT_EQ(ChainPath(files.at("B.BIN")), "\\DOCS\\SUB\\B.BIN");
    EXPECT_EQ(ChainPath(root), "\\ROOT.TXT");

    // Directory clusters are marked 1, file clusters 2, and nothing else.
    TxClusterBitmap* bitmap = fs->fClusterBitmap;
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->fCount, fs->ClusterCount);
    EXPECT_EQ(bitmap->GetState(FirstCluster(docs)), 1);
    EXPECT_EQ(bitmap->GetState(LastCluster(files.at("B.BIN"))), 2);
    // ROOT.TXT 1 + A.TXT 3 + B.BIN 5 file clusters, plus both directories. EMPTY.TXT has no
    // clusters, and the clusters GONE.TXT used are not counted.
    const int32_t used = 1 + 3 + 5 + docs->ItemCount + sub->ItemCount;
    EXPECT_EQ(bitmap->fUsedCount, used);

    // A second scan starts over and comes to the same catalogue.
    fs->Scan();
    EXPECT_EQ(ByName(fs->fFileChains).size(), 3u);
    EXPECT_EQ(ByName(fs->fDirectoryChains).size(), 2u);
    EXPECT_EQ(fs->fClusterBitmap->fUsedCount, used);
}

TEST_F(LiveTreeScanTest, AFileWithDataButNoClusterIsSkippedAndTheWalkGoesOn) {
    uint64_t docs = EntryOffset(*image, RootOffset(), 512, "DOCS       ");
    // Bytes 26 and 27 of an entry hold the low word of its first cluster, little-endian.
    uint32_t docsCluster = static_cast<uint8_t>(image->ReadBytes(docs + 26, 1)[0]) |
                           (static_cast<uint8_t>(image->ReadBytes(docs + 27, 1)[0]) << 8);
    uint64_t a = EntryOffset(*image, ClusterOffset(docsCluster), 1024, "A       TXT");
    // A first cluster of 0 is written while the size stays 3000, so the entry claims data but has
    // no cluster.
    image->WriteBytes(a + 26, std::string(2, '\0'));
    Open();

    ReporterSpy reporter;
    fs->Scan();
    EXPECT_TRUE(reporter.Messages.empty());
    // Everything but the damaged entry is filed, also what DOCS holds after it.
    auto files = ByName(fs->fFileChains);
    EXPECT_EQ(files.count("A.TXT"), 0u);
    EXPECT_EQ(files.count("ROOT.TXT"), 1u);
    EXPECT_EQ(files.count("B.BIN"), 1u);
}

TEST_F(LiveTreeScanTest, ADirectoryThatPointsBackIsWalkedOnce) {
    uint64_t docs = EntryOffset(*image, RootOffset(), 512, "DOCS       ");
    std::string docsCluster = image->ReadBytes(docs + 26, 2);
    uint32_t cluster = static_cast<uint8_t>(docsCluster[0]) | (static_cast<uint8_t>(docsCluster[1]) << 8);
    uint64_t sub = EntryOffset(*image, ClusterOffset(cluster), 1024, "SUB        ");
    // SUB's first cluster now names DOCS's cluster, so walking SUB leads back to DOCS. B.BIN
    // becomes unreachable, and SUB itself is not filed.
    image->WriteBytes(sub + 26, docsCluster); // DOCS\SUB is DOCS again
    Open();

    ReporterSpy reporter;
    fs->Scan();
    EXPECT_TRUE(reporter.Messages.empty());
    auto dirs = ByName(fs->fDirectoryChains);
    EXPECT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs.count("DOCS"), 1u);
    EXPECT_EQ(ByName(fs->fFileChains).size(), 2u); // ROOT.TXT and A.TXT
}

TEST_F(LiveTreeScanTest, AFileSystemWithoutRootDirectoryReportsAndEnds) {
    // Opens the image with a file system that has no root directory, so Scan has nothing to walk.
    auto plain = test::OpenImageWithFileSystem(image->Path(), 2, 0, 100);
    ReporterSpy reporter;
    plain->fFileSystem->Scan();
    // Exactly one report is expected, and the bitmap is still allocated for the cluster count the
    // file system was given.
    EXPECT_EQ(reporter.Messages, std::vector<std::string>{"WTF?"});
    EXPECT_EQ(plain->fFileSystem->fClusterBitmap->fCount, 100u);
}

} // namespace
} // namespace qrt
