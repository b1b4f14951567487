// Whole runs over exFAT cards: the live tree, deleted files and folders, lost folders, orphan chains
// and carving, over cards written by mkfs.exfat and the exfat-fuse driver, with the damage the driver
// cannot make patched in (a broken main boot region, a damaged entry set, a folder whose entries lost
// their InUse bits, a wiped folder), a file above 4 GiB, and an exFAT partition listed for the user.

#include "../exfat/ExFatImage.h"
#include "EngineTestSupport.h"
#include "RealFiles.h"
#include "TestUtil.h"

#include "disk/DiskAccessor.h"
#include "engine/RecoverySource.h"
#include "exfat/ExFATEntries.h"
#include "exfat/ExFATRegistration.h"
#include "fat/FATRegistration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qrt {
namespace {

using test::EngineRun;
using test::ExFatImage;
using test::MustRun;
using test::PatternBytes;
using test::ReadTree;
using test::SameTree;
using test::ShellQuote;
using test::TempDir;

const std::string kJapanese = "\xe5\xa4\x8f\xe4\xbc\x91\xe3\x81\xbf 2023.txt"; // 夏休み 2023.txt
const std::string kCyrillic = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe";              // Фото
const std::string kBeach = "\xd0\x9f\xd0\xbb\xd1\x8f\xd0\xb6.txt";             // Пляж.txt
const std::string kEmoji = "\xf0\x9f\x8e\x89 party.txt";                       // 🎉 party.txt
// Docs/report.txt was last written at 2021-06-05 14:30:01 UTC.
constexpr time_t kReportTime = 1622903401;

std::string FullLog(const TempDir& aDir) {
    return test::WithoutRunRecords(test::ReadFileBytes(aDir.File("out/SavedFilesLog-Full.txt")));
}

class ExFatRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ExFatImage::Unavailable().empty()) GTEST_SKIP() << ExFatImage::Unavailable();
        RegisterFATFileSystems();
        RegisterExFATFileSystem();
    }

    // Puts aBytes in a host file and answers its quoted path, for the driver's scripts.
    std::string Host(const std::string& aBytes) {
        const std::string path = fDir.File("host" + std::to_string(fHostFiles++));
        test::WriteFileBytes(path, aBytes);
        return ShellQuote(path);
    }

    // A card as a camera and a PC leave it, and what a recovery of it must bring back: the live tree
    // (names in three scripts, a file the driver had to chain, files in one piece, an empty one), a
    // deleted file in one piece, a deleted file the driver had chained (its table entries cleared
    // with it), and a deleted folder with a subfolder.
    ExFatImage MakeCard(std::map<std::string, std::string>& aExpected) {
        ExFatImage card(fDir.File("card.img"), "64M", "-L HOLIDAYS -c 4K");
        const std::map<std::string, std::string> live = {
            {kCyrillic + "/" + kJapanese, PatternBytes(60000, 1)},
            {kCyrillic + "/" + kEmoji, PatternBytes(1500, 2)},
            {"Docs/report.txt", "quarterly figures\n"},
            {"Docs/spacer.bin", PatternBytes(10000, 3)},
            {"Docs/between.bin", PatternBytes(9000, 4)},
            {"big.bin", PatternBytes(300000, 5)},
            {"empty.txt", ""},
        };
        const std::string fragmented = PatternBytes(20000, 6), gone = PatternBytes(30000, 7);
        const std::string old = PatternBytes(7000, 8), beach = PatternBytes(45000, 9), day = "day two\n";
        std::string script = "mkdir \"$M/" + kCyrillic + "\" \"$M/Docs\" \"$M/Trip\" \"$M/Trip/Day 2\"\n";
        for (const auto& [path, bytes] : live)
            script += "cat " + Host(bytes) + " > \"$M/" + path + "\"\n";
        script += "cat " + Host(old) +
                  " > \"$M/Docs/old draft.txt\"\n"
                  "cat " +
                  Host(beach) +
                  " > \"$M/Trip/Beach.bin\"\n"
                  "cat " +
                  Host(day) + " > \"$M/Trip/" + kBeach +
                  "\"\n"
                  "cat " +
                  Host(day) +
                  " > \"$M/Trip/Day 2/notes.txt\"\n"
                  // Each of these two is written in two halves with another file between them.
                  "cat " +
                  Host(fragmented.substr(0, 10000)) +
                  " > \"$M/Docs/fragmented.bin\"\n"
                  "cat " +
                  Host(gone.substr(0, 12000)) +
                  " > \"$M/Docs/gone.bin\"\n"
                  "cat " +
                  Host(PatternBytes(5000, 10)) +
                  " > \"$M/Docs/wedge.bin\"\n"
                  "cat " +
                  Host(fragmented.substr(10000)) +
                  " >> \"$M/Docs/fragmented.bin\"\n"
                  "cat " +
                  Host(gone.substr(12000)) +
                  " >> \"$M/Docs/gone.bin\"\n"
                  "TZ=UTC touch -d '2021-06-05 14:30:01' \"$M/Docs/report.txt\"\n"
                  "rm \"$M/Docs/gone.bin\" \"$M/Docs/old draft.txt\"\n"
                  "rm -r \"$M/Trip\"\n";
        card.Write(script, "JST-9");
        aExpected = live;
        aExpected["Docs/fragmented.bin"] = fragmented;
        aExpected["Docs/wedge.bin"] = PatternBytes(5000, 10);
        aExpected["~DeletedFiles/Docs/old draft.txt"] = old;
        aExpected["~DeletedFiles/Docs/gone.bin"] = gone;
        aExpected["~DeletedFiles/Trip/Beach.bin"] = beach;
        aExpected["~DeletedFiles/Trip/" + kBeach] = day;
        aExpected["~DeletedFiles/Trip/Day 2/notes.txt"] = day;
        return card;
    }

    TempDir fDir;
    int fHostFiles = 0;
};

// --- the card as the driver left it, and with its main boot region broken ------------------------------

class ExFatCardTest : public ExFatRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExFatCardTest, TheLiveTreeAndTheDeletedFilesAndFoldersComeBackWithTheirNames) {
    const bool brokenBoot = GetParam();
    std::map<std::string, std::string> expected;
    ExFatImage card = MakeCard(expected);
    if (brokenBoot) card.WriteBytes(0, std::string(512, '\0'));

    EngineRun run(card.Path());
    ASSERT_NE(run.Volume(), nullptr);
    run.Recover(fDir.File("out"));
    EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
    EXPECT_TRUE(SameTree(ReadTree(fDir.File("out")), expected));
    EXPECT_EQ(run.Engine.fSavedCounts.Live, 9);
    EXPECT_EQ(run.Engine.fSavedCounts.Deleted, 5);

    struct stat st {};
    ASSERT_EQ(::stat(fDir.File("out/Docs/report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kReportTime) << "written in UTC+9, saved in UTC";
    const std::string log = FullLog(fDir);
    const std::string note =
        "Note: The exFAT boot region of this card is damaged (its boot sector does not name "
        "exFAT); its backup copy was used.";
    EXPECT_EQ(log.find(note) != std::string::npos, brokenBoot) << log.substr(0, 2000);
    EXPECT_NE(log.find("\\Docs\\report.txt: ["), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BootRegions, ExFatCardTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) {
                             return aInfo.param ? std::string("MainRegionBroken") : std::string("AsWritten");
                         });

// --- damage the driver does not make -----------------------------------------------------------------

TEST_F(ExFatRunTest, ADamagedEntrySetIsReportedAndOnlyItsFileIsMissing) {
    std::map<std::string, std::string> expected;
    ExFatImage card = MakeCard(expected);
    // A letter of the name changed: the set's checksum no longer holds.
    card.WriteBytes(card.Find("Docs/report.txt").Offset + 64 + 2, "R");

    EngineRun run(card.Path());
    run.Recover(fDir.File("out"));
    const std::map<std::string, std::string> tree = ReadTree(fDir.File("out"));
    EXPECT_EQ(tree.count("Docs/Report.txt"), 0u);
    for (const auto& [path, bytes] : expected)
        EXPECT_EQ(tree.count(path), path == "Docs/report.txt" ? 0u : 1u) << path;
    ASSERT_EQ(run.Sentences.size(), 1u);
    EXPECT_EQ(run.Sentences[0].rfind("The folder \\Docs holds a damaged entry (entry ", 0), 0u)
        << run.Sentences[0];
    EXPECT_NE(FullLog(fDir).find("Problem: " + run.Sentences[0]), std::string::npos);
}

// A clip whose recording was cut off: its entry reserves more than was written (the valid data
// length, which the driver cannot leave short, is patched, with the set's checksum). What lies past
// it on the card is stale and comes back as the zeros the volume reads there.
TEST_F(ExFatRunTest, BytesPastTheValidDataLengthComeBackAsZeros) {
    std::map<std::string, std::string> expected;
    ExFatImage card = MakeCard(expected);
    const std::string whole = expected.at("big.bin");
    const ExFatImage::Entry entry = card.Find("big.bin");
    std::string set = card.ReadBytes(entry.Offset, 32 * entry.EntryCount);
    const uint64_t valid = 100000;
    for (int i = 0; i < 8; ++i)
        set[32 + 8 + i] = static_cast<char>((valid >> (8 * i)) & 0xFF);
    const uint16_t checksum = ExFATSetChecksum(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(set.data()), set.size()), true);
    set[2] = static_cast<char>(checksum & 0xFF);
    set[3] = static_cast<char>(checksum >> 8);
    card.WriteBytes(entry.Offset, set);

    EngineRun run(card.Path());
    run.Recover(fDir.File("out"));
    const std::map<std::string, std::string> tree = ReadTree(fDir.File("out"));
    EXPECT_TRUE(test::SameBytes(tree.at("big.bin"),
                                whole.substr(0, valid) + std::string(whole.size() - valid, '\0')));
    EXPECT_NE(FullLog(fDir).find("\\big.bin\r\n  its entry says only its first 100000 bytes were written"),
              std::string::npos);
}

TEST_F(ExFatRunTest, AFolderWhoseEntriesLostTheirInUseBitsComesBackAsDeleted) {
    std::map<std::string, std::string> unused;
    ExFatImage card = MakeCard(unused);
    // A deletion the bitmap never heard of: the folder's set and the sets inside it are marked
    // deleted, their clusters stay allocated.
    const std::string script = "mkdir \"$M/Album\"\n"
                               "cat " +
                               Host(PatternBytes(70000, 20)) +
                               " > \"$M/Album/first.bin\"\n"
                               "cat " +
                               Host(PatternBytes(3000, 21)) + " > \"$M/Album/" + kEmoji + "\"\n";
    card.Write(script);
    for (const std::string& path : {std::string("Album/first.bin"), "Album/" + kEmoji, std::string("Album")})
        card.ClearInUse(card.Find(path));

    EngineRun run(card.Path());
    run.Recover(fDir.File("out"));
    const std::map<std::string, std::string> tree = ReadTree(fDir.File("out"));
    EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
    ASSERT_TRUE(tree.count("~DeletedFiles/Album/first.bin"));
    EXPECT_TRUE(test::SameBytes(tree.at("~DeletedFiles/Album/first.bin"), PatternBytes(70000, 20)));
    ASSERT_TRUE(tree.count("~DeletedFiles/Album/" + kEmoji));
    EXPECT_TRUE(test::SameBytes(tree.at("~DeletedFiles/Album/" + kEmoji), PatternBytes(3000, 21)));
}

TEST_F(ExFatRunTest, ADeletedFileWhoseTableStillLinksItsClustersGetsThoseClusters) {
    ExFatImage card(fDir.File("card.img"), "32M", "-c 4K");
    const std::string clip = PatternBytes(40000, 40);
    card.Write("mkdir \"$M/Cam\"\n"
               "cat " +
               Host(clip.substr(0, 16000)) +
               " > \"$M/Cam/clip.mts\"\n"
               "cat " +
               Host(PatternBytes(12000, 41)) +
               " > \"$M/Cam/wedge.bin\"\n"
               "cat " +
               Host(clip.substr(16000)) +
               " >> \"$M/Cam/clip.mts\"\n"
               "rm \"$M/Cam/wedge.bin\"\n");
    // The clip deleted as a camera deletes (its table entries kept), and the entries of the file that
    // lay between its halves gone: the free clusters right after its first half are that file's.
    const ExFatImage::Entry entry = card.Find("Cam/clip.mts");
    ASSERT_FALSE(entry.Contiguous);
    card.WriteBytes(entry.Offset + 32 * entry.EntryCount, std::string(3 * 32, '\0'));
    card.ClearInUse(entry);
    card.Free(card.Clusters(entry));

    EngineRun run(card.Path());
    run.Recover(fDir.File("out"));
    EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
    const std::map<std::string, std::string> tree = ReadTree(fDir.File("out"));
    ASSERT_TRUE(tree.count("~DeletedFiles/Cam/clip.mts"));
    EXPECT_TRUE(test::SameBytes(tree.at("~DeletedFiles/Cam/clip.mts"), clip));
}

TEST_F(ExFatRunTest, LostFoldersOrphanChainsAndCarvedFilesComeBackUnderTheirFolders) {
    std::string missing;
    if (!test::HaveEncoders(missing)) GTEST_SKIP() << missing << " is not installed";
    ExFatImage card(fDir.File("card.img"), "64M", "-c 4K");
    const std::string photo = test::CameraJpeg(fDir, 3, 120, "2021:06:05 14:30:00");
    const std::string chained = PatternBytes(30000, 30);
    card.Write("mkdir -p \"$M/Album/Sub\" \"$M/Orphans\"\n"
               "cat " +
               Host(PatternBytes(8000, 31)) +
               " > \"$M/Album/Sub/kept.bin\"\n"
               "cat " +
               Host("names survive\n") + " > \"$M/Album/Sub/" + kJapanese +
               "\"\n"
               "cat " +
               Host(chained.substr(0, 10000)) +
               " > \"$M/Orphans/chained.bin\"\n"
               "cat " +
               Host(PatternBytes(4000, 32)) +
               " > \"$M/Album/wedge.bin\"\n"
               "cat " +
               Host(chained.substr(10000)) +
               " >> \"$M/Orphans/chained.bin\"\n"
               "cat " +
               Host(photo) +
               " > \"$M/Orphans/photo.jpg\"\n"
               "rm \"$M/Orphans/photo.jpg\"\n");
    // The folder Album wiped: Sub, still allocated, is reached by nothing. The sets of the chained
    // file and the deleted photo wiped: the table still links the one, the other is only content.
    const ExFatImage::Entry album = card.Find("Album");
    card.WriteBytes(card.ClusterOffset(album.FirstCluster), std::string(4096, '\0'));
    const ExFatImage::Entry orphans = card.Find("Orphans");
    card.WriteBytes(card.ClusterOffset(orphans.FirstCluster), std::string(4096, '\0'));

    EngineRun run(card.Path());
    run.Recover(fDir.File("out"));
    const std::map<std::string, std::string> tree = ReadTree(fDir.File("out"));
    std::map<std::string, std::string> lostFolder, rest;
    for (const auto& [path, bytes] : tree) {
        std::string folder, name;
        if (test::SplitLostDirectoryPath(path, folder, name))
            lostFolder[name] = bytes;
        else
            rest[path] = bytes;
    }
    EXPECT_TRUE(SameTree(lostFolder, {{"kept.bin", PatternBytes(8000, 31)}, {kJapanese, "names survive\n"}}));
    // The orphan chain holds its clusters whole: the file and the rest of its last cluster.
    ASSERT_TRUE(rest.count("~LostFiles/UnknownFile0")) << "orphan chain";
    EXPECT_EQ(rest.at("~LostFiles/UnknownFile0").size(), 32768u);
    EXPECT_EQ(rest.at("~LostFiles/UnknownFile0").substr(0, chained.size()), chained);
    std::string carved;
    for (const auto& [path, bytes] : rest)
        if (path.rfind("~CarvedFiles/jpg/", 0) == 0) carved = bytes;
    EXPECT_TRUE(test::SameBytes(carved, photo));
    EXPECT_TRUE(rest.count("Album/wedge.bin") == 0) << "its folder's entries are gone";
}

// --- sizes beyond 32 bits, and the card as the user sees it listed --------------------------------------

TEST_F(ExFatRunTest, AFileAbove4GiBComesBackWhole) {
    // The driver writes every byte of a file it extends (it keeps no file sparse), so the image is
    // made sparse again afterwards; the recovered file takes 5 GiB of disk until the test ends.
    ExFatImage card(fDir.File("big.img"), "6G", "-L LARGE");
    const std::string tail = "the last bytes of a very large file";
    const uint64_t size = (5ull << 30) + 12345;
    card.Write("truncate -s " + std::to_string(size - tail.size()) +
               " \"$M/movie.mts\"\n"
               "cat " +
               Host(tail) + " >> \"$M/movie.mts\"\n");
    test::RunCommand("fallocate --dig-holes " + ShellQuote(card.Path()));

    EngineRun run(card.Path());
    run.Recover(fDir.File("out"));
    EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
    const std::string saved = fDir.File("out/movie.mts");
    EXPECT_EQ(test::FileSize(saved), int64_t(size));
    std::ifstream in(saved, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - tail.size() - 16));
    std::string end(tail.size() + 16, '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, std::string(16, '\0') + tail);
    ::unlink(saved.c_str());
}

TEST_F(ExFatRunTest, AnExFatPartitionIsListedWithItsLabelAndChosenForTheRun) {
    const std::string disk = fDir.File("disk.img");
    // A card with an MBR whose one partition (type 7) holds the exFAT volume.
    MustRun("truncate -s 40M " + ShellQuote(disk) +
            " && printf 'label: dos\\nstart=2048, type=7\\n' | sfdisk -q " + ShellQuote(disk) +
            " && dev=$(losetup -f --show -o 1048576 " + ShellQuote(disk) +
            ") && mkfs.exfat -L PHONE $dev >/dev/null; rc=$?; losetup -d $dev; exit $rc");
    TxRecoverySource source;
    std::string error;
    ASSERT_TRUE(source.Open(disk, error)) << error;
    ASSERT_EQ(source.Volumes().size(), 1u);
    const TxVolumeFacts facts = TxRecoverySource::Facts(source.Volumes()[0]);
    EXPECT_EQ(facts.Holds, "exFAT");
    EXPECT_EQ(facts.Label, "PHONE");
    EXPECT_EQ(facts.Start, 1048576u);
    EXPECT_EQ(facts.Size, 39u << 20);
    EXPECT_EQ(facts.Claimed, 39u << 20);
    const TxSourceVolume* chosen = source.Select(0, error);
    ASSERT_NE(chosen, nullptr) << error;
    std::string other;
    EXPECT_EQ(PrepareVolume(chosen->Disk, other), TxVolumeReadiness::Ready);
}

} // namespace
} // namespace qrt
