// Whole runs of the engine over volumes written by mkfs.fat and mtools: live trees, deleted files
// and folders, a quick re-format, a wiped root directory and orphan allocation chains.

#include "EngineTestSupport.h"
#include "FatImage.h"
#include "TestUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::EngineRun;
using test::FatImage;
using test::JpegStart;
using test::PatternBytes;
using test::ReadTree;
using test::TempDir;
using test::TreeFile;

std::string Text(size_t aLines, const std::string& aTag) {
    std::string text;
    for (size_t i = 1; i <= aLines; ++i)
        text += "Line " + std::to_string(i) + " of " + aTag +
                ": the quick brown fox jumps over the lazy dog.\r\n";
    return text;
}

// Content that the signature database names: a JPEG or a PNG around pseudo-random bytes.
std::string Png(size_t aSize, uint32_t aSeed) {
    // The eight signature bytes plus aSize - 8 pattern bytes make the result exactly aSize long,
    // so Png(7000, 9) is 7000 bytes.
    return std::string("\x89PNG\r\n\x1A\n", 8) + PatternBytes(aSize - 8, aSeed);
}

// Folders must exist before a file is written into them. Scanning each path's slashes from left to
// right yields parents before children: "DOCS/SUB/deep.bin" gives "DOCS", then "DOCS/SUB". The
// list made keeps a folder shared by several files from being made twice.
void Write(FatImage& aImage, const std::vector<TreeFile>& aFiles) {
    std::vector<std::string> made;
    for (const TreeFile& f : aFiles) {
        for (size_t slash = f.Path.find('/'); slash != std::string::npos;
             slash = f.Path.find('/', slash + 1)) {
            std::string dir = f.Path.substr(0, slash);
            if (std::find(made.begin(), made.end(), dir) == made.end()) {
                aImage.Mkdir(dir);
                made.push_back(dir);
            }
        }
        aImage.WriteFile(f.Path, f.Bytes);
    }
}

// Turns the written tree into the path-to-bytes map that SameTree compares against. A repeated
// path keeps its last bytes.
std::map<std::string, std::string> AsMap(const std::vector<TreeFile>& aFiles) {
    std::map<std::string, std::string> m;
    for (const TreeFile& f : aFiles)
        m[f.Path] = f.Bytes;
    return m;
}

using Geometry = test::FatGeometry;

// --- live files -----------------------------------------------------------------------------------

struct VolumeCase {
    // FAT width passed to the image builder: 12, 16 or 32.
    int FatBits;
    uint32_t SizeKiB;
    // Passed through unchanged; the FAT12 cases give 0.
    int SectorsPerCluster;
    // Selects FatImage::Partitioned (the image with an MBR) instead of a bare volume.
    bool Partitioned;
};

// Label for SCOPED_TRACE, so a failure names its volume, e.g. {16, 16384, 4, true} reads "FAT16
// with MBR".
std::string CaseName(const VolumeCase& c) {
    return "FAT" + std::to_string(c.FatBits) + (c.Partitioned ? " with MBR" : " without MBR");
}

FatImage MakeImage(const std::string& aPath, const VolumeCase& c) {
    FatImage::Options o;
    o.FatBits = c.FatBits;
    o.SizeKiB = c.SizeKiB;
    o.SectorsPerCluster = c.SectorsPerCluster;
    return c.Partitioned ? FatImage::Partitioned(aPath, o) : FatImage(aPath, o);
}

// Each FAT width with and without an MBR. Later tests pick cases by index: 0 is bare FAT12, 2 bare
// FAT16, 4 bare FAT32 and 5 FAT32 with MBR.
const VolumeCase kVolumes[] = {
    {12, 1440, 0, false}, {12, 1440, 0, true},   {16, 16384, 4, false},
    {16, 16384, 4, true}, {32, 40000, 1, false}, {32, 40000, 1, true},
};

TEST(RecoveryTest, EveryLiveFileComesBackByteForByteAtItsPath) {
    // Root files, an empty file, a non-ASCII long name, a long name with spaces and two folder
    // levels, so that names, zero length and depth are all exercised.
    const std::vector<TreeFile> tree = {
        {"README.TXT", Text(3, "readme")},
        {"EMPTY.TXT", ""},
        {"Été 2024.jpg", JpegStart(3000, 1)},
        {"DOCS/A.TXT", Text(40, "a")},
        {"DOCS/Long file name.txt", PatternBytes(5000, 2)},
        {"DOCS/SUB/deep.bin", PatternBytes(70000, 3)},
        {"DOCS/SUB/EXACT.BIN", PatternBytes(4096, 4)},
    };
    for (const VolumeCase& c : kVolumes) {
        SCOPED_TRACE(CaseName(c));
        TempDir dir;
        FatImage image = MakeImage(dir.File("card.img"), c);
        Write(image, tree);

        EngineRun run(image.Path());
        // Every later step needs a mounted volume, so the test stops for this case if mounting
        // failed.
        ASSERT_NE(run.Volume(), nullptr);
        run.Recover(dir.File("out"));
        EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
        // No message box may be shown for an intact volume.
        EXPECT_TRUE(run.Boxes.empty());
        EXPECT_TRUE(test::SameTree(ReadTree(dir.File("out")), AsMap(tree)));
        // All seven files must be counted as saved, and every one of them as live, since nothing
        // was deleted.
        EXPECT_EQ(run.Engine.fSavedFileCount, int32_t(tree.size()));
        EXPECT_EQ(run.Engine.fSavedCounts.Live, int32_t(tree.size()));
        EXPECT_FALSE(run.Engine.IsRecovering());
    }
}

// --- deleted files and folders --------------------------------------------------------------------

TEST(RecoveryTest, DeletedFilesAndFoldersComeBackUnderDeletedFilesWithTheirNames) {
    const std::vector<TreeFile> tree = {
        {"OLD.TXT", Text(30, "old")},
        {"DOCS/KEEP.TXT", Text(5, "keep")},
        {"DOCS/Report 2024.txt", Text(200, "report")},
        {"Trip/Beach Day.jpg", JpegStart(9000, 5)},
        {"Trip/NOTES.TXT", Text(12, "notes")},
    };
    // FAT12, FAT16 and FAT32, bare, plus FAT32 behind an MBR.
    for (const VolumeCase& c : {kVolumes[0], kVolumes[2], kVolumes[4], kVolumes[5]}) {
        SCOPED_TRACE(CaseName(c));
        TempDir dir;
        FatImage image = MakeImage(dir.File("card.img"), c);
        Write(image, tree);
        image.Delete("OLD.TXT");
        image.Delete("DOCS/Report 2024.txt");
        // Deleting the folder Trip makes both its files deleted entries below a deleted directory.
        // Together with OLD.TXT and the report that gives four deleted files and one live one.
        image.DeleteTree("Trip");

        EngineRun run(image.Path());
        run.Recover(dir.File("out"));
        EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
        // A deleted entry without a long name shows "@" for its lost first character; with a long
        // name the first character comes back from it.
        std::map<std::string, std::string> expected = {
            {"DOCS/KEEP.TXT", tree[1].Bytes},
            {"~DeletedFiles/@LD.TXT", tree[0].Bytes},
            {"~DeletedFiles/DOCS/Report 2024.txt", tree[2].Bytes},
            {"~DeletedFiles/Trip/Beach Day.jpg", tree[3].Bytes},
            {"~DeletedFiles/Trip/@OTES.TXT", tree[4].Bytes},
        };
        EXPECT_TRUE(test::SameTree(ReadTree(dir.File("out")), expected));
        // Only DOCS/KEEP.TXT is still live.
        EXPECT_EQ(run.Engine.fSavedCounts.Live, 1);
        EXPECT_EQ(run.Engine.fSavedCounts.Deleted, 4);
    }
}

// --- lost directories and orphan chains -----------------------------------------------------------

// Checks that every file of aTree below a top folder came back inside one lost directory
// "~LostFiles/~#N/" (one N per top folder), with its path below the top folder and its bytes.
void ExpectInLostDirectories(const std::map<std::string, std::string>& aOut,
                             const std::vector<TreeFile>& aTree) {
    // Maps each top folder to the lost directory where its first file was found. Because emplace
    // keeps the first value, every later file of that folder is checked against it.
    std::map<std::string, std::string> lostDirOfTop;
    for (const TreeFile& f : aTree) {
        size_t slash = f.Path.find('/');
        // Root files have no top folder and are not expected in a lost directory.
        if (slash == std::string::npos) continue;
        std::string top = f.Path.substr(0, slash);
        std::string rest = f.Path.substr(slash + 1);
        std::string found;
        // The whole output is searched, and the last path whose rest and bytes both match wins.
        for (const auto& [path, bytes] : aOut) {
            std::string lostDir, lostRest;
            if (test::SplitLostDirectoryPath(path, lostDir, lostRest) && lostRest == rest && bytes == f.Bytes)
                found = lostDir;
        }
        EXPECT_FALSE(found.empty()) << f.Path << " not found in a lost directory";
        if (found.empty()) continue;
        auto [it, inserted] = lostDirOfTop.emplace(top, found);
        EXPECT_EQ(it->second, found) << "files of " << top << " went to different lost directories";
    }
}

TEST(RecoveryTest, AfterAQuickReformatSubdirectoriesComeBackFromLostDirectories) {
    const std::vector<TreeFile> tree = {
        {"DOCS/A.TXT", Text(40, "a")},
        {"DOCS/SUB/B.BIN", PatternBytes(9000, 6)},
        {"DOCS/SUB/Long Name Inside.txt", Text(70, "inside")},
        {"PICS/Holiday Photo.jpg", JpegStart(12000, 7)},
    };
    // Bare FAT16 and bare FAT32. The command below reuses the case's FAT width and sectors per
    // cluster.
    for (const VolumeCase& c : {kVolumes[2], kVolumes[4]}) {
        SCOPED_TRACE(CaseName(c));
        TempDir dir;
        FatImage image = MakeImage(dir.File("card.img"), c);
        Write(image, tree);
        // mkfs.fat over the existing image with the same geometry: a new, empty FAT and root.
        test::MustRun("mkfs.fat -F " + std::to_string(c.FatBits) + " -s " +
                      std::to_string(c.SectorsPerCluster) + " " + test::ShellQuote(image.Path()) +
                      " > /dev/null");

        EngineRun run(image.Path());
        run.Recover(dir.File("out"));
        EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
        auto out = ReadTree(dir.File("out"));
        ExpectInLostDirectories(out, tree);
        // Every file lies below a folder, so an equal count means nothing came back besides the
        // lost-directory copies.
        EXPECT_EQ(out.size(), tree.size());
    }
}

TEST(RecoveryTest, WithTheRootWipedRootFilesComeBackByContentAndFoldersAsLostDirectories) {
    const std::vector<TreeFile> tree = {
        {"PHOTO.JPG", JpegStart(5000, 8)},
        {"Scan of a letter.png", Png(7000, 9)},
        {"DOCS/A.TXT", Text(40, "a")},
        {"DOCS/SUB/B.BIN", PatternBytes(9000, 10)},
    };
    for (const VolumeCase& c : {kVolumes[2], kVolumes[4]}) {
        SCOPED_TRACE(CaseName(c));
        TempDir dir;
        FatImage image = MakeImage(dir.File("card.img"), c);
        Write(image, tree);
        Geometry g(image);
        // On FAT32 the root is a cluster chain starting at RootCluster, and only its first cluster
        // is zeroed. On FAT12/16 it is a fixed area of RootEntries 32-byte entries.
        if (c.FatBits == 32)
            image.WriteBytes(g.ClusterOffset(g.RootCluster), std::string(g.ClusterBytes(), '\0'));
        else
            image.WriteBytes(g.RootOffset(), std::string(g.RootEntries * 32, '\0'));

        EngineRun run(image.Path());
        run.Recover(dir.File("out"));
        EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
        auto out = ReadTree(dir.File("out"));
        ExpectInLostDirectories(out, tree);
        // The root's files: one chain each, named by content, holding the file and its cluster's
        // slack. No cluster starts a second chain.
        std::map<std::string, std::string> unknown;
        // The key is the text from the first '.', so "~LostFiles/UnknownFile0.jpg" is filed under
        // ".jpg".
        for (const auto& [path, bytes] : out)
            if (path.rfind("~LostFiles/UnknownFile", 0) == 0) unknown[path.substr(path.find('.'))] = bytes;
        ASSERT_EQ(unknown.size(), 2u);
        for (const auto& [ext, original] :
             {std::pair{std::string(".jpg"), tree[0].Bytes}, {".png", tree[1].Bytes}}) {
            ASSERT_TRUE(unknown.count(ext)) << ext;
            const std::string& bytes = unknown[ext];
            // A chain is saved in whole clusters. With 2048-byte clusters, for example, the
            // 5000-byte JPEG needs (5000 + 2047) / 2048 = 3 clusters, which is 6144 bytes. The
            // PNG's 7000 bytes also need 3.
            EXPECT_EQ(bytes.size() % g.ClusterBytes(), 0u);
            EXPECT_EQ(bytes.size() / g.ClusterBytes(),
                      (original.size() + g.ClusterBytes() - 1) / g.ClusterBytes());
            // Only the file's own length is compared; the rest is cluster slack.
            EXPECT_TRUE(test::SameBytes(bytes.substr(0, original.size()), original));
        }
        // Every output, including the lost-directory copies, counts as lost.
        EXPECT_EQ(run.Engine.fSavedCounts.Lost, int32_t(out.size()));
    }
}

TEST(RecoveryTest, AnOrphanChainThatRunsBackwardsIsAssembledOnce) {
    TempDir dir;
    FatImage::Options o;
    o.FatBits = 16;
    o.SectorsPerCluster = 4;
    FatImage image(dir.File("card.img"), o);
    Geometry g(image);
    // Exactly three clusters long, so the chain has no partial last cluster.
    const std::string photo = JpegStart(3 * g.ClusterBytes(), 11);
    const std::string small = Png(300, 12);
    image.WriteFile("PHOTO.JPG", photo);
    image.WriteFile("SMALL.PNG", small);
    // Move the photo's three clusters to 60, 40 and 80 clusters beyond its start, linked in that
    // order, so the chain's second cluster comes first in the scan and its head last but one.
    uint32_t first = 0;
    {
        // The photo is written first, so its entry is the root's first 32 bytes.
        std::string root = image.ReadBytes(g.RootOffset(), 32);
        // Bytes 26 and 27 of a FAT directory entry hold the low 16 bits of the first cluster,
        // little-endian.
        first = uint8_t(root[26]) | uint32_t(uint8_t(root[27])) << 8;
    }
    // A scan in cluster order meets first+40 (the chain's second cluster) before first+60 (its
    // head), and meets the tail first+80 last.
    const uint32_t moved[3] = {first + 60, first + 40, first + 80};
    for (uint32_t k = 0; k < 3; ++k) {
        image.WriteBytes(g.ClusterOffset(moved[k]), photo.substr(k * g.ClusterBytes(), g.ClusterBytes()));
        // Zeroing the old clusters leaves no second copy of the photo's bytes to be found by
        // content.
        image.WriteBytes(g.ClusterOffset(first + k), std::string(g.ClusterBytes(), '\0'));
    }
    // A FAT16 entry is two bytes, little-endian.
    auto entry = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // Every FAT copy gets the same links, so the copies agree.
    for (uint32_t copy = 0; copy < g.Fats; ++copy) {
        for (uint32_t k = 0; k < 3; ++k)
            image.WriteBytes(g.FatOffset(copy) + 2 * (first + k), entry(0));
        image.WriteBytes(g.FatOffset(copy) + 2 * moved[0], entry(moved[1]));
        image.WriteBytes(g.FatOffset(copy) + 2 * moved[1], entry(moved[2]));
        // 0xFFFF marks the end of the chain in FAT16.
        image.WriteBytes(g.FatOffset(copy) + 2 * moved[2], entry(0xFFFF));
    }
    // With the root wiped, both files survive only as orphan chains.
    image.WriteBytes(g.RootOffset(), std::string(g.RootEntries * 32, '\0'));

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
    auto out = ReadTree(dir.File("out"));
    // Two outputs means the backwards chain was not also saved from its middle cluster.
    ASSERT_EQ(out.size(), 2u);
    // The PNG is compared only over its own length; the rest is its cluster's slack.
    EXPECT_TRUE(test::SameBytes(out["~LostFiles/UnknownFile0.png"].substr(0, small.size()), small));
    // The photo fills its three clusters exactly, so the whole output must match it.
    EXPECT_TRUE(test::SameBytes(out["~LostFiles/UnknownFile1.jpg"], photo));
}

} // namespace
} // namespace qrt
