// Whole runs over cards whose metadata is gone: formatted in a camera, folders wiped, FAT32 deleted
// entries whose high word Windows cleared. Real photos, clips and documents are written with mtools;
// files must come back by their content, cut to their exact sizes, with names wherever an entry
// survives.

#include "EngineTestSupport.h"
#include "FatImage.h"
#include "RealFiles.h"
#include "TestUtil.h"

#include "platform/HostFiles.h"
#include "platform/TextConv.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::EngineRun;
using test::FatGeometry;
using test::FatImage;
using test::ReadTree;
using test::RealFile;
using test::TempDir;

// The real files are made once for the suite: the encoders take a few seconds.
class CarvingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string missing;
        if (!test::HaveEncoders(missing)) {
            sMissing = missing;
            return;
        }
        sFiles = new TempDir;
        sSamples = test::CameraAndPcFiles(*sFiles, 6);
    }
    static void TearDownTestSuite() {
        delete sFiles;
        sFiles = nullptr;
        sSamples.clear();
    }
    void SetUp() override {
        if (!sMissing.empty()) GTEST_SKIP() << sMissing << " is not installed";
    }

    static std::string FullLog(const TempDir& aDir) {
        return test::ReadFileBytes(aDir.File("out/SavedFilesLog-Full.txt"));
    }

    static inline std::string sMissing;
    static inline TempDir* sFiles = nullptr;
    static inline std::vector<RealFile> sSamples;
};

std::set<uint32_t> ClustersOf(const FatImage& aImage, const std::vector<std::string>& aPaths) {
    std::set<uint32_t> clusters;
    for (const std::string& path : aPaths)
        for (uint32_t c : aImage.Clusters(path))
            clusters.insert(c);
    return clusters;
}

int CountExact(const std::map<std::string, std::string>& aTree, const std::string& aBytes) {
    return static_cast<int>(
        std::count_if(aTree.begin(), aTree.end(), [&](const auto& f) { return f.second == aBytes; }));
}

// --- a card formatted in the camera -------------------------------------------------------------

struct FormatCase {
    int FatBits;
    uint32_t SizeKiB;
    int SectorsPerCluster;
};

class FormattedCard : public CarvingTest, public ::testing::WithParamInterface<FormatCase> {};

// The camera formats the card (same geometry: only the boot area, the tables and the root change)
// and takes two photos. Every old file whose clusters the new ones did not overwrite comes back
// exactly once and whole; what is saved by content is never anything but old files' bytes; the
// photos and the clip carry the dates their content holds.
TEST_P(FormattedCard, EveryFileThatSurvivesComesBackOnceAndWhole) {
    const FormatCase& fc = GetParam();
    TempDir dir;
    FatImage::Options options;
    options.FatBits = fc.FatBits;
    options.SizeKiB = fc.SizeKiB;
    options.SectorsPerCluster = fc.SectorsPerCluster;
    FatImage image(dir.File("card.img"), options);
    image.Mkdir("DCIM");
    image.Mkdir("DCIM/100CANON");
    std::vector<std::string> oldPaths;
    for (const RealFile& f : sSamples) {
        // Photos in the camera's folder, the rest (and one photo) in the root, as a PC leaves them.
        const bool inFolder = f.Ext == "jpg" && f.Name != "IMG_0001.JPG";
        oldPaths.push_back((inFolder ? "DCIM/100CANON/" : "") + f.Name);
        image.WriteFile(oldPaths.back(), f.Bytes);
    }
    std::vector<std::set<uint32_t>> oldClusters;
    for (const std::string& path : oldPaths)
        oldClusters.push_back(ClustersOf(image, {path}));

    image.Reformat(options);
    image.Mkdir("DCIM");
    image.Mkdir("DCIM/100CANON");
    const std::string fresh = test::CameraJpeg(*sFiles, 99, 120, "2022:01:02 03:04:05");
    image.WriteFile("DCIM/100CANON/IMG_0100.JPG", fresh);
    const std::set<uint32_t> taken =
        ClustersOf(image, {"DCIM", "DCIM/100CANON", "DCIM/100CANON/IMG_0100.JPG"});

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    const auto tree = ReadTree(dir.File("out"));
    EXPECT_TRUE(test::SameBytes(tree.at("DCIM/100CANON/IMG_0100.JPG"), fresh));

    int survivors = 0;
    for (size_t i = 0; i < sSamples.size(); ++i) {
        const bool overwritten = std::any_of(oldClusters[i].begin(), oldClusters[i].end(),
                                             [&](uint32_t c) { return taken.count(c) > 0; });
        if (overwritten) continue;
        ++survivors;
        EXPECT_EQ(CountExact(tree, sSamples[i].Bytes), 1) << oldPaths[i] << " did not come back once, whole";
    }
    EXPECT_GE(survivors, static_cast<int>(sSamples.size()) - 3);

    // What was found by content is old files' bytes, under the folder of its type, named after its
    // place; a file whose end was overwritten is at most a prefix of an old one.
    int carved = 0;
    for (const auto& [path, bytes] : tree) {
        if (path.rfind("~CarvedFiles/", 0) != 0) continue;
        ++carved;
        const std::string ext = path.substr(path.rfind('.') + 1);
        EXPECT_EQ(path.substr(0, path.find('/', 13) + 1), "~CarvedFiles/" + ext + "/") << path;
        EXPECT_TRUE(
            std::any_of(sSamples.begin(), sSamples.end(),
                        [&](const RealFile& f) { return f.Bytes.compare(0, bytes.size(), bytes) == 0; }))
            << path << " holds bytes of no old file";
        // The photo's EXIF date is the camera's local time; the clip's creation time is universal.
        const TFileTime saved = GetFileModificationTime(dir.File("out/" + path));
        if (bytes == sSamples[0].Bytes) {
            EXPECT_EQ(saved, CalendarToFileTime(2021, 6, 1, 14, 0, 0, false));
        }
        for (const RealFile& f : sSamples) {
            if (f.Name == "MVI_0001.MP4" && bytes == f.Bytes) {
                EXPECT_EQ(saved, CalendarToFileTime(2021, 6, 5, 14, 30, 0, true));
            }
        }
    }
    EXPECT_GT(carved, 0);
    EXPECT_EQ(run.Engine.fSavedCounts.Carved, carved);
    EXPECT_NE(FullLog(dir).find("~CarvedFiles\\"), std::string::npos);

    // Without carving the free space is left alone.
    EngineRun again(image.Path());
    again.Engine.fCarve = false;
    again.Recover(dir.File("out2"));
    for (const auto& [path, bytes] : ReadTree(dir.File("out2")))
        EXPECT_NE(path.rfind("~CarvedFiles/", 0), 0u) << path;
}

INSTANTIATE_TEST_SUITE_P(Cards, FormattedCard,
                         ::testing::Values(FormatCase{32, 131072, 2}, FormatCase{16, 65536, 32}),
                         [](const auto& info) { return "FAT" + std::to_string(info.param.FatBits); });

// A format whose end cannot be told from its content (a gzip archive) ends at the first cluster
// that was never written, not at the bound of 64 MiB of free clusters.
TEST_F(CarvingTest, AFileOfAFormatWithoutWalkerEndsAtTheFirstEmptyCluster) {
    TempDir dir;
    test::WriteFileBytes(dir.File("notes.txt"), test::PatternBytes(50000, 5));
    ASSERT_EQ(test::RunCommand("gzip -9 " + test::ShellQuote(dir.File("notes.txt"))), 0);
    const std::string gz = test::ReadFileBytes(dir.File("notes.txt.gz"));
    FatImage::Options options;
    options.FatBits = 16;
    options.SizeKiB = 32768;
    options.SectorsPerCluster = 8;
    FatImage image(dir.File("card.img"), options);
    image.WriteFile("NOTES.GZ", gz);
    image.Reformat(options);

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    const auto tree = ReadTree(dir.File("out"));
    ASSERT_EQ(run.Engine.fSavedCounts.Carved, 1);
    const std::string& carved = tree.begin()->second;
    EXPECT_EQ(tree.begin()->first.rfind("~CarvedFiles/gz/f", 0), 0u);
    EXPECT_EQ(carved.size(), (gz.size() + 4095) / 4096 * 4096);
    EXPECT_EQ(carved.compare(0, gz.size(), gz), 0);
}

// --- chains whose entries are gone --------------------------------------------------------------

// The root directory is wiped while the allocation table still links every file: each chain comes
// back named by its content and cut where its content ends, not at its last cluster. A photo with
// data after its end (as some phones write) ends in a later cluster than its content: it keeps them.
TEST_F(CarvingTest, OrphanChainsAreCutWhereTheirContentEnds) {
    TempDir dir;
    FatImage::Options options;
    options.FatBits = 16;
    options.SizeKiB = 32768;
    options.SectorsPerCluster = 16;
    FatImage image(dir.File("card.img"), options);
    for (const RealFile& f : sSamples)
        image.WriteFile(f.Name, f.Bytes);
    const std::string trailer = sSamples[1].Bytes + "SEFH" + test::PatternBytes(30000, 9);
    image.WriteFile("TRAILER.JPG", trailer);
    FatGeometry g(image);
    image.WriteBytes(g.RootOffset(), std::string(size_t(g.RootSectors) * g.BytesPerSector, '\0'));

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    const auto tree = ReadTree(dir.File("out"));
    for (const RealFile& f : sSamples)
        EXPECT_EQ(CountExact(tree, f.Bytes), 1) << f.Name << " was not cut to its size";
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const auto& f) {
        return f.second.size() == (trailer.size() + 8191) / 8192 * 8192 &&
               f.second.compare(0, trailer.size(), trailer) == 0;
    })) << "the photo with data after its end lost it";
    EXPECT_NE(FullLog(dir).find("no entry gives its size: its content as a .jpg file ends after"),
              std::string::npos);
}

// --- FAT32 entries whose high word Windows cleared ----------------------------------------------

// Three deleted photos above cluster 65535 whose entries lost their high words; the clusters their
// low words name belong to a live file. A's high word is told by the one free cluster that begins
// like a photo; B and C share a low word, so both clusters fit both entries, and their sizes tell
// which is which once the clusters are carved.
TEST_F(CarvingTest, Fat32DeletedEntriesGetTheirHighWordBack) {
    TempDir dir;
    const std::string a = test::CameraJpeg(*sFiles, 21, 30, "2021:07:01 10:00:00");
    const std::string b = test::CameraJpeg(*sFiles, 22, 20, "2021:07:02 10:00:00");
    const std::string c = test::CameraJpeg(*sFiles, 23, 40, "2021:07:03 10:00:00");
    ASSERT_NE(b.size(), c.size());
    auto clusters = [](const std::string& s) { return uint32_t((s.size() + 511) / 512); };
    const uint32_t low = 50;
    const uint32_t bAt = 0x10000 + low, aAt = bAt + clusters(b), cAt = 0x20000 + low;
    FatImage::Options options;
    options.FatBits = 32;
    options.SectorsPerCluster = 1;
    options.SizeKiB = (cAt + clusters(c) + 600) / 2 + 1200;
    FatImage image(dir.File("card.img"), options);
    // mtools takes the free clusters in order from cluster 3 on (2 is the root).
    image.WriteFile("KEEP.BIN", std::string(size_t(bAt - 3) * 512, 'k'));
    image.WriteFile("Photo B.jpg", b);
    image.WriteFile("Photo A.jpg", a);
    image.WriteFile("FILLER.BIN", std::string(size_t(cAt - aAt - clusters(a)) * 512, 'f'));
    image.WriteFile("Photo C.jpg", c);
    ASSERT_EQ(image.FirstCluster("Photo B.jpg"), bAt);
    ASSERT_EQ(image.FirstCluster("Photo A.jpg"), aAt);
    ASSERT_EQ(image.FirstCluster("Photo C.jpg"), cAt);
    for (const char* name : {"Photo A.jpg", "Photo B.jpg", "Photo C.jpg"})
        image.Delete(name);
    // Every deleted short entry of the root loses its high word (bytes 20-21), as Windows leaves it.
    FatGeometry g(image);
    const uint64_t rootAt = g.ClusterOffset(g.RootCluster);
    const std::string root = image.ReadBytes(rootAt, g.ClusterBytes());
    for (size_t at = 0; at + 32 <= root.size(); at += 32)
        if (uint8_t(root[at]) == 0xE5 && root[at + 11] != 0x0F)
            image.WriteBytes(rootAt + at + 20, std::string(2, '\0'));

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    const auto tree = ReadTree(dir.File("out"));
    EXPECT_TRUE(test::SameBytes(tree.at("~DeletedFiles/Photo A.jpg"), a));
    EXPECT_TRUE(test::SameBytes(tree.at("~DeletedFiles/Photo B.jpg"), b));
    EXPECT_TRUE(test::SameBytes(tree.at("~DeletedFiles/Photo C.jpg"), c));
    const std::string log = FullLog(dir);
    EXPECT_NE(log.find("cluster " + std::to_string(aAt) + " is the only free cluster with that low word"),
              std::string::npos);
    EXPECT_NE(
        log.find("clusters " + std::to_string(bAt) + ", " + std::to_string(cAt) + " all begin like a .jpg"),
        std::string::npos);
}

} // namespace
} // namespace qrt
