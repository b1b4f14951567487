// Whole runs over cards whose metadata lies: blank allocation tables, deleted files whose guesses
// overlap, entries that name impossible clusters or sizes, chains that loop, and tables full of
// one-cluster chains. The volumes are written by mkfs.fat and mtools; the damage is patched in.

#include "EngineTestSupport.h"
#include "FatImage.h"
#include "TestUtil.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::EngineRun;
using test::FatGeometry;
using test::FatImage;
using test::JpegStart;
using test::PatternBytes;
using test::ReadTree;
using test::TempDir;

// Reads the full log of a run whose output went to "out" below aDir, and passes it through
// test::WithoutRunRecords before the counts below search it.
std::string FullLog(const TempDir& aDir) {
    return test::WithoutRunRecords(test::ReadFileBytes(aDir.File("out/SavedFilesLog-Full.txt")));
}

// Counts every place aPart occurs, overlapping ones included, because each search restarts one
// byte after the last match: Count("aaa", "aa") is 2. An empty aPart matches at every position and
// at the end, giving aText.size() + 1.
int Count(const std::string& aText, const std::string& aPart) {
    int n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

// Builds a fresh volume of the given FAT width, size in KiB and sectors per cluster; every other
// option keeps FatImage's default.
FatImage MakeCard(const std::string& aPath, int aFatBits, uint32_t aSizeKiB, int aSectorsPerCluster) {
    FatImage::Options o;
    o.FatBits = aFatBits;
    o.SizeKiB = aSizeKiB;
    o.SectorsPerCluster = aSectorsPerCluster;
    return FatImage(aPath, o);
}

// Stores the aWidth low bytes of aValue little-endian from aAt on, as FAT entries store numbers:
// PutLE(b, 28, 18000, 4) writes 0x50 0x46 0x00 0x00. The caller must keep aAt + aWidth within
// aBytes, since operator[] checks nothing.
void PutLE(std::string& aBytes, size_t aAt, uint32_t aValue, int aWidth) {
    for (int i = 0; i < aWidth; ++i)
        aBytes[aAt + i] = char((aValue >> (8 * i)) & 0xFF);
}

// --- blank allocation tables ------------------------------------------------------------------------

struct BlankCase {
    // 12, 16 or 32; with the two fields below it goes straight to MakeCard.
    int FatBits;
    uint32_t SizeKiB;
    int SectorsPerCluster;
};

// With both allocation tables zeroed, every chain is gone and a file can only be read as a run of
// contiguous clusters. Each file here was written in one piece, so all of them must come back
// whole and no sentence may reach the user.
TEST(BlankTables, LiveFilesAndFoldersComeBackWholeAsContiguousClusters) {
    // A 1440 KiB FAT12 volume and a FAT32 volume of 40000 KiB with one sector per cluster, and a
    // 16 MiB FAT16 volume with four.
    for (const BlankCase& c : {BlankCase{12, 1440, 1}, BlankCase{16, 16384, 4}, BlankCase{32, 40000, 1}}) {
        SCOPED_TRACE("FAT" + std::to_string(c.FatBits));
        TempDir dir;
        FatImage image = MakeCard(dir.File("card.img"), c.FatBits, c.SizeKiB, c.SectorsPerCluster);
        // Folders whose entries fill more than one cluster: the entries are made before any data, so
        // that the folders' clusters lie together, as a formatted card's first folders do.
        std::vector<std::pair<std::string, std::string>> entries;
        // 24 text entries in the root and 40 in DCIM.
        for (int i = 0; i < 24; ++i)
            entries.emplace_back("Notes of the day " + std::to_string(i) + ".txt",
                                 "note " + std::to_string(i));
        for (int i = 0; i < 40; ++i)
            entries.emplace_back("DCIM/Holiday picture number " + std::to_string(i) + ".jpg",
                                 JpegStart(700, 10 + i));
        // entries[24] is the first DCIM entry, so DCIM is made right after the 24 root entries.
        // Each file is first written empty, and its bytes follow in the next loop, once every
        // folder entry exists.
        for (const auto& [name, bytes] : entries) {
            if (name == entries[24].first) image.Mkdir("DCIM");
            image.WriteFile(name, "");
        }
        // The tree the output folder must match exactly.
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : entries) {
            image.WriteFile(name, bytes);
            files[name] = bytes;
        }
        // IMG_0001.JPG and BIG.BIN span several clusters at any of the three cluster sizes, and
        // they are the two paths the log check below looks for.
        const std::vector<std::pair<std::string, std::string>> data = {
            {"DCIM/IMG_0001.JPG", JpegStart(30000, 1)},
            {"DCIM/IMG_0002.JPG", JpegStart(5000, 2)},
            {"BIG.BIN", PatternBytes(70000, 3)},
            {"SMALL.TXT", "a few bytes"},
        };
        for (const auto& [name, bytes] : data) {
            image.WriteFile(name, bytes);
            files[name] = bytes;
        }
        FatGeometry g(image);
        // Zeroing happens after every write, so the entries still hold correct first clusters and
        // sizes; only the links between clusters are lost.
        g.ZeroFats(image);

        EngineRun run(image.Path());
        run.Recover(dir.File("out"));
        EXPECT_TRUE(test::SameTree(ReadTree(dir.File("out")), files));
        // gtest builds the message after << only when the check fails, so front() is only called
        // on a list that is not empty.
        EXPECT_TRUE(run.Sentences.empty()) << run.Sentences.front();
        // What was assumed is in the full log, once per file that needed more than one cluster.
        const std::string log = FullLog(dir);
        // Log paths use backslashes and lines end in CRLF, so the expected text spells both out.
        for (const char* path : {"\\DCIM\\IMG_0001.JPG", "\\BIG.BIN"})
            EXPECT_EQ(Count(log, std::string("Note: ") + path +
                                     "\r\n  the allocation table does not link its clusters after cluster "),
                      1)
                << path;
    }
}

TEST(BlankTables, AFileStopsWhereAnotherFileBegins) {
    TempDir dir;
    FatImage image = MakeCard(dir.File("card.img"), 16, 16384, 4);
    // With 2048-byte clusters A takes 5 clusters and B the next 2.
    const std::string a = PatternBytes(9000, 1), b = PatternBytes(4000, 2);
    image.WriteFile("A.BIN", a);
    image.WriteFile("B.BIN", b);
    FatGeometry g(image);
    // A's entry claims twice its size: the clusters after its own are B's.
    uint64_t entry = image.RootEntryOffset("A       BIN");
    std::string bytes = image.ReadBytes(entry, 32);
    // Bytes 28 to 31 of a FAT entry hold the file size, and 18000 bytes would need 9 such
    // clusters, 4 of them B's.
    PutLE(bytes, 28, 18000, 4);
    image.WriteBytes(entry, bytes);
    // The tables are blanked after the patch, so only the entry's size and the contiguous layout
    // tell where A ends.
    g.ZeroFats(image);

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    auto out = ReadTree(dir.File("out"));
    // The size rounded up to whole clusters: for 2048-byte clusters, (9000 + 2047) / 2048 = 5, and
    // 5 * 2048 = 10240.
    const size_t held = (9000 + g.ClusterBytes() - 1) / g.ClusterBytes() * g.ClusterBytes();
    // A's own clusters, up to where B begins: its bytes and the slack of its last cluster.
    EXPECT_EQ(out["A.BIN"].size(), held);
    EXPECT_TRUE(test::SameBytes(out["A.BIN"].substr(0, a.size()), a));
    EXPECT_TRUE(test::SameBytes(out["B.BIN"], b));
    // Only A is reported; B, whose clusters A's entry overlapped, comes back without a sentence.
    ASSERT_EQ(run.Sentences.size(), 1u);
    EXPECT_EQ(run.Sentences[0], "\\A.BIN is incomplete: its entry gives 18000 bytes, but only " +
                                    std::to_string(held) + " of them could be found on the card.");
    EXPECT_EQ(Count(FullLog(dir), "Incomplete: \\A.BIN\r\n"), 1);
}

// --- deleted files ------------------------------------------------------------------------------------

TEST(DeletedFiles, AFragmentedFileDoesNotTakeTheClustersOfTheWholeOnesInItsWay) {
    TempDir dir;
    FatImage image = MakeCard(dir.File("card.img"), 16, 16384, 4);
    // The size of a cluster on this card. Every file size below is a whole number of them, except
    // P2, which ends 100 bytes short of its last cluster.
    const uint32_t cluster = 2048;
    image.WriteFile("A.BIN", PatternBytes(10 * cluster, 1));
    image.WriteFile("HOLE.BIN", PatternBytes(10 * cluster, 2));
    image.WriteFile("C.BIN", PatternBytes(10 * cluster, 3));
    // P2 is 100 bytes short of 20 clusters, so its guess must stop inside its last cluster.
    const std::string p1 = JpegStart(20 * cluster, 4), p2 = JpegStart(20 * cluster - 100, 5),
                      clip = PatternBytes(30 * cluster, 6);
    image.WriteFile("P1.JPG", p1);
    image.WriteFile("P2.JPG", p2);
    // The clip fills the hole, skips C and the photos and ends after them; its entry takes the
    // hole's place in the folder, before the photos' entries.
    image.Delete("HOLE.BIN");
    image.WriteFile("CLIP.BIN", clip);
    // These checks confirm the layout the test depends on: a 30-cluster clip whose 11th cluster
    // lies beyond P2's last, with its entry ahead of P1's. If the writer placed things otherwise,
    // the test would prove nothing.
    ASSERT_EQ(image.Clusters("CLIP.BIN").size(), 30u);
    ASSERT_GT(image.Clusters("CLIP.BIN")[10], image.Clusters("P2.JPG").back());
    ASSERT_LT(image.RootEntryOffset("CLIP    BIN"), image.RootEntryOffset("P1      JPG"));
    for (const char* name : {"CLIP.BIN", "P1.JPG", "P2.JPG"})
        image.Delete(name);

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    auto out = ReadTree(dir.File("out"));
    // A deleted entry loses its first name byte, so the file comes back in ~DeletedFiles with '@'
    // in its place.
    EXPECT_TRUE(test::SameBytes(out["~DeletedFiles/@1.JPG"], p1));
    EXPECT_TRUE(test::SameBytes(out["~DeletedFiles/@2.JPG"], p2));
    // The clip must come back whole too: its guess may not take the photos' 40 clusters, and has
    // to go on past them.
    EXPECT_TRUE(test::SameBytes(out["~DeletedFiles/@LIP.BIN"], clip));
    EXPECT_TRUE(run.Sentences.empty()) << run.Sentences.front();
}

TEST(DeletedFiles, OneWhoseFirstClusterHoldsOtherContentIsReported) {
    TempDir dir;
    FatImage image = MakeCard(dir.File("card.img"), 16, 16384, 4);
    image.WriteFile("PHOTO.JPG", JpegStart(6000, 1));
    image.WriteFile("GOOD.JPG", JpegStart(6000, 2));
    FatGeometry g(image);
    const uint32_t first = image.FirstCluster("PHOTO.JPG");
    image.Delete("PHOTO.JPG");
    image.Delete("GOOD.JPG");
    // Only the start of PHOTO's first cluster is overwritten, so the file no longer begins with a
    // JPEG header while the rest of its clusters stay as they were.
    image.WriteBytes(g.ClusterOffset(first), "Some other text took its place.");

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    // GOOD.JPG, also deleted, is left untouched and must add no sentence.
    ASSERT_EQ(run.Sentences.size(), 1u);
    EXPECT_EQ(run.Sentences[0], "The deleted file \\@HOTO.JPG does not begin like a .jpg file: another "
                                "file has probably overwritten it.");
    EXPECT_EQ(Count(FullLog(dir), "Doubtful: \\@HOTO.JPG\r\n"), 1);
}

// --- impossible entries, sizes and chains --------------------------------------------------------------

TEST(BadEntries, AnImpossibleFirstClusterSkipsOnlyItsOwnEntry) {
    // Each case writes one bad first cluster into BAD.JPG's entry; Reason is the text expected in
    // both the sentence and the log.
    struct Case {
        const char* Name;
        uint32_t Cluster; // 0: the volume's cluster count plus 5
        uint32_t Size;
        std::string Reason;
    };
    // 0xFFF0 lies in the FAT16 range of reserved values. "beyond the volume" leaves Reason empty
    // because its cluster number is only known once the volume is made. Clusters 0 and 1 never
    // hold data on FAT.
    const std::vector<Case> cases = {
        {"reserved value", 0xFFF0, 5000, "its entry names cluster 65520, which this volume does not have"},
        {"beyond the volume", 0, 5000, ""},
        {"cluster 1", 1, 5000, "its entry names cluster 1, which this volume does not have"},
        {"no cluster", 0xFFFFFFFF, 5000, "its entry gives 5000 bytes but names no cluster"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        FatImage image = MakeCard(dir.File("card.img"), 16, 16384, 4);
        image.Mkdir("DCIM");
        const std::string before = JpegStart(3000, 1), after = JpegStart(7000, 2),
                          root = PatternBytes(100, 3);
        image.WriteFile("DCIM/A.JPG", before);
        image.WriteFile("DCIM/BAD.JPG", JpegStart(5000, 4));
        image.WriteFile("DCIM/C.JPG", after);
        image.WriteFile("ROOT.BIN", root);
        FatGeometry g(image);
        // Maps the two markers: 0 becomes a cluster past the volume's last, and 0xFFFFFFFF writes
        // 0, meaning no cluster at all.
        const uint32_t cluster = c.Cluster == 0            ? g.ClusterCount + 5
                                 : c.Cluster == 0xFFFFFFFF ? 0
                                                           : c.Cluster;
        // Only DCIM's first cluster is searched for the entry, and that cluster holds DCIM's few
        // entries.
        const uint64_t entry = g.EntryOffset(image, g.ClusterOffset(image.FirstCluster("DCIM")),
                                             g.ClusterBytes(), "BAD     JPG");
        std::string bytes = image.ReadBytes(entry, 32);
        // Only the low 16-bit first-cluster field at offset 26 is written, which is all a FAT16
        // entry uses. Every value the cases produce fits in it.
        PutLE(bytes, 26, cluster, 2);
        image.WriteBytes(entry, bytes);

        EngineRun run(image.Path());
        run.Recover(dir.File("out"));
        auto out = ReadTree(dir.File("out"));
        EXPECT_TRUE(test::SameBytes(out["DCIM/A.JPG"], before));
        EXPECT_TRUE(test::SameBytes(out["DCIM/C.JPG"], after));
        EXPECT_TRUE(test::SameBytes(out["ROOT.BIN"], root));
        // A, C and ROOT.BIN before and after it must survive, and the bad entry alone is dropped.
        EXPECT_EQ(out.count("DCIM/BAD.JPG"), 0u);
        const std::string reason = c.Reason.empty() ? "its entry names cluster " + std::to_string(cluster) +
                                                          ", which this volume does not have"
                                                    : c.Reason;
        EXPECT_EQ(run.Sentences, std::vector<std::string>{"\\DCIM\\BAD.JPG was not saved: " + reason + "."});
        EXPECT_EQ(Count(FullLog(dir), "Not saved: \\DCIM\\BAD.JPG\r\n  " + reason), 1);
        // The bad entry must come back as a report, never as an EAssertionFailed caught by the
        // run.
        for (const std::string& p : run.Problems)
            EXPECT_EQ(p.find("EAssertionFailed"), std::string::npos) << p;
    }
}

TEST(BadEntries, SizesBeyondTheChainAreNeverPaddedAndSizesBeyondTheVolumeNotBelieved) {
    TempDir dir;
    FatImage image = MakeCard(dir.File("card.img"), 16, 16384, 4);
    FatGeometry g(image);
    // At 2048-byte clusters head fills 4 clusters, loop 5, after 1, gone 2 and next 3.
    const std::string head = PatternBytes(8192, 1), gone = PatternBytes(4096, 2), next = JpegStart(6000, 3),
                      loop = PatternBytes(5 * 2048, 4), after = PatternBytes(2048, 5);
    image.WriteFile("BIG.BIN", head);
    image.WriteFile("LOOP.BIN", loop);
    image.WriteFile("AFTER.BIN", after);
    image.WriteFile("GONE.BIN", gone);
    image.WriteFile("NEXT.JPG", next);
    image.Delete("GONE.BIN");
    image.Delete("NEXT.JPG");
    // BIG.BIN claims 3 GiB and GONE.BIN almost 4 GiB (both read as unsigned 32-bit sizes) on a
    // 16 MiB volume; LOOP.BIN's chain turns back to its second cluster after its fourth.
    for (const auto& [name, size] :
         {std::pair{"BIG     BIN", 0xC0000000u}, {"\xE5ONE    BIN", 0xFFFFFF00u}}) {
        const uint64_t entry = image.RootEntryOffset(name);
        std::string bytes = image.ReadBytes(entry, 32);
        PutLE(bytes, 28, size, 4);
        image.WriteBytes(entry, bytes);
    }
    const std::vector<uint32_t> chain = image.Clusters("LOOP.BIN");
    // The chain now runs chain[0], chain[1], chain[2], chain[3] and back to chain[1], so only its
    // first 4 clusters can be read.
    g.SetFatEntry(image, chain[3], chain[1]);

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    auto out = ReadTree(dir.File("out"));
    EXPECT_TRUE(test::SameBytes(out["BIG.BIN"], head));
    // Four clusters of 2048 bytes: the loop's first visit, and no padding up to the 10240 bytes
    // the entry claims.
    EXPECT_TRUE(test::SameBytes(out["LOOP.BIN"], loop.substr(0, 4 * 2048)));
    EXPECT_TRUE(test::SameBytes(out["AFTER.BIN"], after));
    // The deleted file after the unbelievable one keeps its clusters.
    EXPECT_TRUE(test::SameBytes(out["~DeletedFiles/@EXT.JPG"], next));
    const std::string& guessed = out["~DeletedFiles/@ONE.BIN"];
    // The size is not believed, so the guess is capped; it must hold at least GONE's real bytes
    // and at most 1 MiB.
    EXPECT_LE(guessed.size(), 1048576u);
    EXPECT_TRUE(test::SameBytes(guessed.substr(0, gone.size()), gone));

    const std::string log = FullLog(dir);
    EXPECT_EQ(
        Count(log, "Incomplete: \\BIG.BIN\r\n  its entry gives 3221225472 bytes, but only 4 cluster(s)"), 1);
    EXPECT_EQ(Count(log, "Incomplete: \\LOOP.BIN\r\n  its entry gives 10240 bytes, but only 4 cluster(s)"),
              1);
    EXPECT_EQ(Count(log, "Note: \\@ONE.BIN\r\n  its entry gives 4294967040 bytes, more than the "
                         "whole volume holds"),
              1);
    // On failure both the sentences and the whole log are printed.
    EXPECT_EQ(run.Sentences.size(), 2u) << ::testing::PrintToString(run.Sentences) << log;
}

// --- floods of chains ---------------------------------------------------------------------------------

TEST(OrphanChains, ChainsOfOneRepeatedByteAreCountedNotSaved) {
    TempDir dir;
    // One sector per cluster, so clusters 100, 200 and 300 hold the written bytes right at their
    // starts.
    FatImage image = MakeCard(dir.File("card.img"), 16, 16384, 1);
    FatGeometry g(image);
    // A table full of one-cluster chains that nothing reaches: most hold zeros or 0xFF, a few hold
    // data.
    const uint32_t chains = 3000;
    // 0xFFFF ends a FAT16 chain, so each of clusters 2 to 3001 becomes a one-cluster chain that no
    // entry reaches.
    for (uint32_t c = 2; c < 2 + chains; ++c)
        g.SetFatEntry(image, c, 0xFFFF);
    image.WriteBytes(g.ClusterOffset(100), std::string(512, '\xFF'));
    // The text ends in 'y' after 500 'x's, so it is not one repeated byte and must be saved.
    const std::string photo = JpegStart(512, 1), text = std::string(500, 'x') + "y";
    image.WriteBytes(g.ClusterOffset(200), photo);
    image.WriteBytes(g.ClusterOffset(300), text);

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    auto out = ReadTree(dir.File("out"));
    // Only the photo's and the text's clusters are expected to come back as files.
    EXPECT_EQ(out.size(), 2u);
    // 2998 = 3000 chains minus the two with data; cluster 100's 0xFF bytes count with the
    // zero-filled ones.
    EXPECT_EQ(run.Engine.fBlankChainCount, int32_t(chains - 2));
    EXPECT_EQ(Count(test::ReadFileBytes(dir.File("out/SavedFilesLog-Full.txt")),
                    "Note: " + std::to_string(chains - 2) +
                        " chain(s) of clusters without a name held nothing but "
                        "one repeated byte"),
              1);
}

} // namespace
} // namespace qrt
