// qrt-recover run as a program over images written by mkfs.fat and mtools.

#include "DiskLayout.h"
#include "FatImage.h"
#include "TestUtil.h"

#include "core/Version.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qrt {
namespace {

using test::FatImage;
using test::PatternBytes;
using test::ReadFileBytes;
using test::ShellQuote;
using test::TempDir;

const std::string kProgram = QRT_BIN_DIR "/qrt-recover";

struct Result {
    int Code = -1;
    std::string Out;
    std::string Err;
};

// Runs qrt-recover with the arguments (each quoted for the shell); stdout and stderr kept apart.
Result RunProgram(const std::vector<std::string>& aArgs, const std::string& aProgram = kProgram) {
    TempDir dir;
    std::string command = ShellQuote(aProgram);
    for (const std::string& a : aArgs)
        command += " " + ShellQuote(a);
    command = "(" + command + " > " + dir.File("out") + " 2> " + dir.File("err") + ")";
    Result r;
    r.Code = test::RunCommand(command);
    r.Out = ReadFileBytes(dir.File("out"));
    r.Err = ReadFileBytes(dir.File("err"));
    return r;
}

// The files below a folder, with or without the logs (the full log without the line that opens the
// run, which holds its time).
std::map<std::string, std::string> Tree(const std::string& aFolder, bool aWithLogs = false) {
    std::map<std::string, std::string> tree;
    for (const std::string& path : test::ListFilesRecursive(aFolder))
        if (aWithLogs || path.rfind("SavedFilesLog", 0) != 0)
            tree[path] = ReadFileBytes(aFolder + "/" + path);
    if (auto full = tree.find("SavedFilesLog-Full.txt"); full != tree.end())
        full->second.erase(0, full->second.find("\r\n\r\n"));
    return tree;
}

void WriteCard(FatImage& aImage) {
    aImage.Mkdir("DCIM");
    aImage.Mkdir("DCIM/100CAMRA");
    aImage.Mkdir("Docs");
    aImage.WriteFile("DCIM/100CAMRA/IMG_0001.JPG", "\xFF\xD8\xFF\xE0" + PatternBytes(30000, 1));
    aImage.WriteFile("Docs/Letter to Anna.txt", PatternBytes(5000, 2));
    aImage.WriteFile("Docs/Old letter.txt", PatternBytes(7000, 3));
    aImage.WriteFile("README.TXT", PatternBytes(300, 4));
    aImage.Delete("Docs/Old letter.txt");
}

TEST(RecoverCommandTest, HelpVersionAndUsageErrors) {
    Result help = RunProgram({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_EQ(help.Out.rfind("Usage: qrt-recover [options] SOURCE [OUTPUT]\n", 0), 0u);
    Result version = RunProgram({"--version"});
    EXPECT_EQ(version.Code, 0);
    EXPECT_EQ(version.Out, std::string("qrt-recover ") + kVersion + "\n");

    Result none = RunProgram({});
    EXPECT_EQ(none.Code, 2);
    EXPECT_EQ(none.Err, "qrt-recover: missing SOURCE\nTry 'qrt-recover --help' for more information.\n");
    EXPECT_EQ(RunProgram({"--partition", "9", "x.img"}).Code, 2);
    Result missing = RunProgram({"/no/such/card.img", "/tmp/never"});
    EXPECT_EQ(missing.Code, 2);
    EXPECT_EQ(missing.Err,
              "qrt-recover: /no/such/card.img does not exist; give a device such as /dev/sdb or a disk "
              "image file\n");
}

TEST(RecoverCommandTest, ACardComesBackWithASummary) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    WriteCard(image);
    Result r = RunProgram({image.Path(), dir.File("out")});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, ""); // stderr is no terminal: no status line, and nothing went wrong
    EXPECT_NE(
        r.Out.find("Saved 4 files (3 live, 1 deleted, 0 lost, 0 carved) into " + dir.File("out") + "/\n"),
        std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Problems reported: 0\n"), std::string::npos);
    auto tree = Tree(dir.File("out"));
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree["Docs/Letter to Anna.txt"], image.ReadFile("Docs/Letter to Anna.txt"));
    EXPECT_EQ(tree["~DeletedFiles/Docs/Old letter.txt"], PatternBytes(7000, 3));

    Result quiet = RunProgram({"--quiet", image.Path(), dir.File("quiet")});
    EXPECT_EQ(quiet.Code, 0);
    EXPECT_EQ(quiet.Out, "");
    EXPECT_EQ(Tree(dir.File("quiet")), tree);
}

TEST(RecoverCommandTest, AProgressLineIsDrawnOnATerminal) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    WriteCard(image);
    std::string output;
    // script gives the program a terminal for stdout and stderr.
    int rc = test::RunCommand("script -qec " +
                                  ShellQuote(ShellQuote(kProgram) + " " + ShellQuote(image.Path()) + " " +
                                             ShellQuote(dir.File("out"))) +
                                  " /dev/null",
                              &output);
    if (rc == 127) GTEST_SKIP() << "no script(1)";
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("\r  1% Time elapsed: "), std::string::npos) << output;
    EXPECT_NE(output.find("Starting..."), std::string::npos);
    EXPECT_NE(output.find("\r\033[K"), std::string::npos); // the line is erased before the summary
}

// A card image with a partition table: slot 1 holds no file system, slot 2 a FAT16 volume, slot 3
// a FAT12 one.
struct ThreeSlots {
    explicit ThreeSlots(const TempDir& aDir) : Path(aDir.File("disk.img")) {
        std::string second = aDir.File("second.img"), third = aDir.File("third.img");
        test::MustRun("mkfs.fat -C -F 16 -n SECOND " + ShellQuote(second) + " 16384 > /dev/null");
        test::MustRun("mkfs.fat -C -F 12 -n THIRD " + ShellQuote(third) + " 1440 > /dev/null");
        std::string mbr(512, '\0');
        auto entry = [&](int slot, uint32_t first, uint32_t count) {
            // An MBR entry is 16 bytes from offset 446: byte 1 to 3 hold the start CHS, 4 the
            // type, 5 to 7 the end CHS, 8 to 11 the first sector and 12 to 15 the sector count,
            // the last two little-endian.
            size_t e = 446 + 16 * slot;
            // Type 0x06 marks every slot as FAT16, even slot 1, which holds nothing, and slot 3,
            // which holds FAT12; the CHS bytes are head 1 sector 1 at the start and all high at
            // the end.
            mbr[e + 1] = 1, mbr[e + 2] = 1, mbr[e + 4] = 0x06, mbr[e + 5] = char(0xFE),
                    mbr[e + 6] = char(0xFF), mbr[e + 7] = char(0xFF);
            for (int i = 0; i < 4; ++i) {
                mbr[e + 8 + i] = char(first >> (8 * i));
                mbr[e + 12 + i] = char(count >> (8 * i));
            }
        };
        // Slots count from 0 here but the program lists them from 1. Sector 2048 is 1.0 MiB, 4096
        // is 2.0 MiB and 36864 is 18.0 MiB, as the --list test expects.
        entry(0, 2048, 2048);
        entry(1, 4096, 32768);
        entry(2, 36864, 2880);
        // 0x55 0xAA at bytes 510 and 511 is the boot signature of an MBR.
        mbr[510] = 0x55, mbr[511] = char(0xAA);
        test::WriteFileBytes(Path, mbr);
        // (36864 + 2880) × 512 = 20348928 bytes, the end of slot 3, so the third volume runs to
        // the disk's last byte.
        test::MustRun("truncate -s " + std::to_string(uint64_t(36864 + 2880) * 512) + " " + ShellQuote(Path));
        test::MustRun("dd if=" + ShellQuote(second) + " of=" + ShellQuote(Path) +
                      " bs=512 seek=4096 conv=notrunc status=none");
        test::MustRun("dd if=" + ShellQuote(third) + " of=" + ShellQuote(Path) +
                      " bs=512 seek=36864 conv=notrunc status=none");
        // Each file holds its own name as contents. mcopy reaches a volume inside the disk through
        // the @@ byte offset, which is 4096 × 512 = 2097152 for the second volume.
        for (auto [offset, name] : {std::pair{4096u, "ON-SECOND.TXT"}, {36864u, "ON-THIRD.TXT"}}) {
            test::WriteFileBytes(aDir.File("f"), name);
            test::MustRun("MTOOLS_SKIP_CHECK=1 mcopy -i " +
                          ShellQuote(Path + "@@" + std::to_string(uint64_t(offset) * 512)) + " " +
                          ShellQuote(aDir.File("f")) + " ::/" + name);
        }
    }
    std::string Path;
};

TEST(RecoverCommandTest, PartitionsAreListedAndChosenByNumber) {
    TempDir dir;
    ThreeSlots disk(dir);
    // --list prints one row per table slot, with sizes in MiB and a dash where no file system was
    // recognized.
    Result list = RunProgram({"--list", disk.Path});
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_EQ(list.Out, "Volumes on " + disk.Path +
                            ":\n"
                            "number  scheme  start       size        holds   label\n"
                            "1       MBR     1.0 MiB     1.0 MiB     -\n"
                            "2       MBR     2.0 MiB     16.0 MiB    FAT16   SECOND\n"
                            "3       MBR     18.0 MiB    1.4 MiB     FAT12   THIRD\n");

    // Without --partition the first slot that holds a FAT volume.
    EXPECT_EQ(RunProgram({disk.Path, dir.File("first")}).Code, 0);
    // Slot 1 has no FAT volume and is passed over, so the default run recovers slot 2.
    EXPECT_EQ(Tree(dir.File("first")),
              (std::map<std::string, std::string>{{"ON-SECOND.TXT", "ON-SECOND.TXT"}}));
    EXPECT_EQ(RunProgram({"--partition", "3", disk.Path, dir.File("third")}).Code, 0);
    EXPECT_EQ(Tree(dir.File("third")),
              (std::map<std::string, std::string>{{"ON-THIRD.TXT", "ON-THIRD.TXT"}}));

    // No slot 4 exists in the table, so asking for it is a usage error with status 2.
    Result empty = RunProgram({"-p", "4", disk.Path, dir.File("none")});
    EXPECT_EQ(empty.Code, 2);
    EXPECT_EQ(empty.Err, "qrt-recover: the partition table holds no partition 4\n");
    // Slot 1 holds nothing a FAT volume could be rebuilt from.
    Result broken = RunProgram({"-p", "1", disk.Path, dir.File("broken")});
    EXPECT_EQ(broken.Code, 1);
    EXPECT_EQ(broken.Err, "Sorry, too much damage found: No valid boot sector could be found or recreated!\n"
                          "Neither a FAT boot record nor any FAT folder was found on " +
                              disk.Path + ".\n");
    // A run that fails for damage leaves no output folder behind.
    EXPECT_FALSE(test::PathExists(dir.File("broken")));
}

TEST(RecoverCommandTest, ACardWhoseBootRecordIsDamagedComesBackAsIntact) {
    // Sectors 0 to 11 wiped (boot sector and the start of the first FAT), or only the bytes-per-sector
    // field zeroed: a damaged boot record that keeps its 0x55AA signature, which must not pass for an
    // empty partition table.
    enum Damage { WipedSectors, ZeroBytesPerSector };
    // Each case is one layout and one kind of damage. FAT16 and FAT32 are tried with and without
    // an MBR; FAT12 is tried only unpartitioned and only with the zeroed field.
    struct Case {
        int FatBits;
        uint32_t SizeKiB;
        int SectorsPerCluster;
        bool Partitioned;
        Damage Kind;
    } cases[] = {{16, 16384, 4, false, WipedSectors},       {16, 16384, 4, true, WipedSectors},
                 {32, 40000, 1, false, WipedSectors},       {32, 40000, 1, true, WipedSectors},
                 {16, 16384, 4, false, ZeroBytesPerSector}, {32, 40000, 1, false, ZeroBytesPerSector},
                 {12, 1440, 1, false, ZeroBytesPerSector}};
    for (const Case& c : cases) {
        SCOPED_TRACE("FAT" + std::to_string(c.FatBits) + (c.Partitioned ? " with MBR" : "") +
                     (c.Kind == WipedSectors ? ", sectors 0-11 wiped" : ", bytes per sector zeroed"));
        TempDir dir;
        FatImage::Options o;
        o.FatBits = c.FatBits;
        o.SizeKiB = c.SizeKiB;
        o.SectorsPerCluster = c.SectorsPerCluster;
        // For a partitioned image the FatImage offsets count from the volume's start, so the
        // damage below hits the volume's boot sector and not the MBR.
        FatImage image = c.Partitioned ? FatImage::Partitioned(dir.File("card.img"), o)
                                       : FatImage(dir.File("card.img"), o);
        WriteCard(image);
        // The intact recovery is made from the undamaged image first and serves as the expected
        // result.
        ASSERT_EQ(RunProgram({image.Path(), dir.File("intact")}).Code, 0);
        // Offset 11 is where the FAT boot sector keeps its two-byte bytes-per-sector field; the
        // signature at 510 stays as it was.
        if (c.Kind == WipedSectors)
            image.ZeroSectors(0, 12);
        else
            image.WriteBytes(11, std::string(2, '\0'));
        Result r = RunProgram({image.Path(), dir.File("damaged")});
        EXPECT_EQ(r.Code, 0) << r.Err;
        // The logs are compared too, so the damaged run must report the same files. Tree strips
        // the timed opening of the full log.
        EXPECT_EQ(Tree(dir.File("damaged"), true), Tree(dir.File("intact"), true));
    }
}

// Partitions in an extended partition and in a GPT are listed with their numbers and schemes and
// recovered by number.
TEST(RecoverCommandTest, LogicalAndGptPartitionsAreListedAndRecovered) {
    TempDir dir;
    FatImage::Options fat16;
    fat16.FatBits = 16;
    fat16.SizeKiB = 8192;
    fat16.SectorsPerCluster = 2;
    fat16.Label = "LOGICAL";
    const std::string dos = dir.File("dos.img");
    // The 40 MiB table has primary 1 at 1.0 MiB for 4 MiB and an extended partition of type 5 from
    // sector 12288 to the end. Inside it are two logical partitions at 7.0 and 16.0 MiB, each
    // 16384 sectors, the 8 MiB of the volume.
    test::SfdiskLayout(dos, 40,
                       "label: dos\nstart=2048, size=8192, type=6\nstart=12288, type=5\n"
                       "start=14336, size=16384, type=6\nstart=32768, size=16384, type=6\n");
    // mkfs.fat writes each volume at its sector inside the existing disk. The label changes before
    // the second volume, so the list can tell the two apart.
    FatImage::AtSector(dos, fat16, 14336).WriteFile("FIVE.TXT", "in partition five");
    fat16.Label = "SIX";
    FatImage::AtSector(dos, fat16, 32768).WriteFile("SIX.TXT", "in partition six");
    Result list = RunProgram({"--list", dos});
    EXPECT_EQ(list.Code, 0) << list.Err;
    // Logical partitions are numbered from 5 with the EBR scheme. Rows 1 and 5 are adjacent, so
    // the extended partition itself gets no row between them.
    EXPECT_NE(list.Out.find("1       MBR     1.0 MiB     4.0 MiB     -\n"
                            "5       EBR     7.0 MiB     8.0 MiB     FAT16   LOGICAL\n"
                            "6       EBR     16.0 MiB    8.0 MiB     FAT16   SIX\n"),
              std::string::npos)
        << list.Out;
    EXPECT_EQ(RunProgram({"-p", "6", dos, dir.File("six")}).Code, 0);
    EXPECT_EQ(Tree(dir.File("six")), (std::map<std::string, std::string>{{"SIX.TXT", "in partition six"}}));

    const std::string gpt = dir.File("gpt.img");
    // In sgdisk's type codes, 0700 is basic data and 8300 a Linux file system. Partition 2 at
    // sector 18432 starts at 9.0 MiB.
    test::SgdiskLayout(gpt, 40, "-n 1:2048:+8M -t 1:0700 -n 2:18432:+8M -t 2:8300");
    fat16.Label = "DATA";
    FatImage::AtSector(gpt, fat16, 2048).WriteFile("ONE.TXT", "on a basic data partition");
    fat16.Label = "LINUX";
    FatImage::AtSector(gpt, fat16, 18432).WriteFile("TWO.TXT", "on a partition typed for Linux");
    list = RunProgram({"--list", gpt});
    // The volume is listed as FAT16 whatever type the GPT entry names.
    EXPECT_NE(list.Out.find("1       GPT     1.0 MiB     8.0 MiB     FAT16   DATA\n"
                            "2       GPT     9.0 MiB     8.0 MiB     FAT16   LINUX\n"),
              std::string::npos)
        << list.Out;
    // Without --partition, the first FAT partition, number 1, is recovered.
    EXPECT_EQ(RunProgram({gpt, dir.File("first")}).Code, 0);
    EXPECT_EQ(Tree(dir.File("first")),
              (std::map<std::string, std::string>{{"ONE.TXT", "on a basic data partition"}}));
    // --partition=2 tests the option's equals form.
    EXPECT_EQ(RunProgram({"--partition=2", gpt, dir.File("second")}).Code, 0);
    EXPECT_EQ(Tree(dir.File("second")),
              (std::map<std::string, std::string>{{"TWO.TXT", "on a partition typed for Linux"}}));
}

// A copy that stopped early is listed as such and recovers as far as it goes.
TEST(RecoverCommandTest, AnImageCutShortSaysWhereItEnds) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    WriteCard(image);
    // 16384 × 1024 × 6 / 10 = 10066329 bytes, 60% of the 16 MiB image, which the program reports
    // as 9.6 MiB.
    test::MustRun("truncate -s " + std::to_string(16384 * 1024 * 6 / 10) + " " + ShellQuote(image.Path()));
    Result list = RunProgram({"--list", image.Path()});
    EXPECT_EQ(list.Code, 0) << list.Err;
    // The note about the cut stands on its own indented line under the volume's row.
    EXPECT_NE(list.Out.find("FAT16\n        the image ends at 9.6 MiB of this 16.0 MiB volume\n"),
              std::string::npos)
        << list.Out;
    Result r = RunProgram({image.Path(), dir.File("out")});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err.find("did not make sense"), std::string::npos) << r.Err;
    // This file must lie in the kept part of the image, and it comes back whole.
    EXPECT_EQ(Tree(dir.File("out"))["Docs/Letter to Anna.txt"], PatternBytes(5000, 2));
}

// An image whose partition table is gone: --offset names where the volume starts.
TEST(RecoverCommandTest, AVolumeIsFoundAtAGivenOffset) {
    TempDir dir;
    FatImage::Options o;
    o.Label = "AT-OFFSET";
    // The volume starts at sector 2048 behind an MBR, and the intact run finds it through the
    // table.
    FatImage image = FatImage::Partitioned(dir.File("card.img"), o, 2048);
    WriteCard(image);
    ASSERT_EQ(RunProgram({image.Path(), dir.File("intact")}).Code, 0);
    // Zeroing sector 0 removes the MBR with its signature, so only --offset can find the volume.
    test::MustRun("dd if=/dev/zero of=" + ShellQuote(image.Path()) +
                  " bs=512 count=1 conv=notrunc status=none");

    // These are three spellings of one place: 2048 sectors of 512 bytes, one MiB, and 1048576
    // plain bytes.
    for (const char* place : {"2048s", "1M", "1048576"}) {
        SCOPED_TRACE(place);
        Result list = RunProgram({"--list", "--offset", place, image.Path()});
        EXPECT_EQ(list.Code, 0) << list.Err;
        // A volume found by offset has no number or scheme, shown as dashes.
        EXPECT_NE(list.Out.find("-       -       1.0 MiB     16.0 MiB    FAT16   AT-OFFSET\n"),
                  std::string::npos)
            << list.Out;
    }
    Result r = RunProgram({"--offset", "2048s", image.Path(), dir.File("at")});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(Tree(dir.File("at")), Tree(dir.File("intact")));

    // 1000 bytes is not a whole number of 512-byte sectors, which is a usage error with status 2.
    Result odd = RunProgram({"--offset", "1000", image.Path(), dir.File("odd")});
    EXPECT_EQ(odd.Code, 2);
    EXPECT_NE(odd.Err.find("is not a multiple of the sector size (512 bytes)"), std::string::npos) << odd.Err;
}

TEST(RecoverCommandTest, AVolumeBeyondRepairEndsWithExitCodeOne) {
    TempDir dir;
    // A 1 MiB file of zeros holds no boot sector and no folder.
    test::WriteFileBytes(dir.File("blank.img"), std::string(1 << 20, '\0'));
    Result r = RunProgram({dir.File("blank.img"), dir.File("out")});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, "Sorry, too much damage found: No valid boot sector could be found or recreated!\n"
                     "Neither a FAT boot record nor any FAT folder was found on " +
                         dir.File("blank.img") + ".\n");
}

TEST(RecoverCommandTest, TheSignatureDatabaseComesFromBesideTheProgram) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    // The JPEG header lets the signature database name the data by its content.
    image.WriteFile("PHOTO.JPG", "\xFF\xD8\xFF\xE0" + PatternBytes(3000, 5));
    // The photo's directory entry is destroyed; its clusters are still allocated.
    test::MustRun("MTOOLS_SKIP_CHECK=1 mattrib -i " + ShellQuote(image.Path()) + " +h ::/PHOTO.JPG");
    std::string boot = image.ReadBytes(0, 512);
    // On FAT12 and FAT16 the root folder follows the reserved sectors (byte 14) and each FAT copy:
    // the FAT count (byte 16) times the sectors per FAT (bytes 22 and 23). This sum reads only the
    // low byte of the reserved count and multiplies by 512, so it needs fewer than 256 reserved
    // sectors of 512 bytes.
    uint32_t root =
        (uint8_t(boot[14]) + uint8_t(boot[16]) * (uint8_t(boot[22]) | uint8_t(boot[23]) << 8)) * 512;
    // The first root entry becomes a deleted entry, 0xE5 followed by zeros in place of name,
    // cluster and size, so nothing ties the data to a name.
    image.WriteBytes(root, "\xE5" + std::string(31, '\0'));

    EXPECT_EQ(RunProgram({image.Path(), dir.File("with")}).Code, 0);
    // With the database, the lost data is saved as UnknownFile0 with the .jpg extension.
    EXPECT_TRUE(test::PathExists(dir.File("with/~LostFiles/UnknownFile0.jpg")));

    // A copy of the program without the database beside it names nothing by content.
    std::string lonely = dir.File("bin/qrt-recover");
    // The copy sits alone in a new bin folder, so nothing the program looks for beside itself is
    // there.
    test::MustRun("mkdir -p " + ShellQuote(dir.File("bin")) + " && cp " + ShellQuote(kProgram) + " " +
                  ShellQuote(lonely));
    Result r = RunProgram({image.Path(), dir.File("without")}, lonely);
    EXPECT_EQ(r.Code, 0);
    EXPECT_NE(r.Err.find("warning: no signature database"), std::string::npos) << r.Err;
    // Without the database, the same data is saved without an extension.
    EXPECT_TRUE(test::PathExists(dir.File("without/~LostFiles/UnknownFile0")));
}

TEST(RecoverCommandTest, CtrlCEndsTheRunWithExitCode130AndCompleteLogs) {
    // strace delivers the interrupt the moment the program creates DOCS/A.TXT, in the middle of the
    // run and without any timing.
    if (test::RunCommand("strace -o /dev/null true") != 0) GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    image.Mkdir("DOCS");
    image.WriteFile("DOCS/A.TXT", PatternBytes(200000, 6));
    image.WriteFile("DOCS/B.TXT", PatternBytes(1000, 7));
    image.WriteFile("LATER.TXT", PatternBytes(1000, 8));
    const std::string out = dir.File("out");
    // strace -P traces only calls on the output's DOCS/A.TXT path, and inject=openat:signal=SIGINT
    // raises SIGINT when that call opens it; -f follows child processes too.
    std::string output;
    // The sanitizer's leak checker cannot work under ptrace.
    int status =
        test::RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P " +
                             ShellQuote(out + "/DOCS/A.TXT") + " -e inject=openat:signal=SIGINT " +
                             ShellQuote(kProgram) + " " + ShellQuote(image.Path()) + " " + ShellQuote(out),
                         &output);
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(status, 130) << output;
    // The file being copied is finished and listed; nothing after it is started.
    EXPECT_EQ(ReadFileBytes(out + "/DOCS/A.TXT"), PatternBytes(200000, 6));
    // The short log lists each saved file as a backslash path ending in CRLF, and it must hold
    // A.TXT alone.
    EXPECT_EQ(ReadFileBytes(out + "/SavedFilesLog.txt"), "\\DOCS\\A.TXT\r\n");
    EXPECT_FALSE(test::PathExists(out + "/LATER.TXT"));
    EXPECT_NE(output.find("Interrupted after saving 1 file (1 live, 0 deleted, 0 lost, 0 carved)"),
              std::string::npos)
        << output;
}

// Writing onto the device being recovered is refused before it is read. A loop device with a
// mounted file system plays the card; the test needs the rights to set one up.
TEST(RecoverCommandTest, AnOutputOnTheSourceDeviceIsRefused) {
    TempDir dir;
    std::string image = dir.File("card.img"), mnt = dir.File("mnt"), loop;
    // An ext2 volume on an 8 MiB image gives a mountable file system that holds no FAT.
    test::MustRun("truncate -s 8M " + ShellQuote(image) + " && mkfs.ext2 -q " + ShellQuote(image) +
                  " && mkdir " + ShellQuote(mnt));
    // losetup -f --show attaches the image to a free loop device and prints its name. If that
    // fails or prints nothing, the test is skipped.
    if (test::RunCommand("losetup -f --show " + ShellQuote(image), &loop) != 0 || loop.empty())
        GTEST_SKIP() << "no loop device: " << loop;
    // This removes the newline after the printed device name.
    loop.erase(loop.find_last_not_of("\n") + 1);
    // If the mount fails, the loop device is detached before the skip.
    if (test::RunCommand("mount " + ShellQuote(loop) + " " + ShellQuote(mnt)) != 0) {
        test::RunCommand("losetup -d " + ShellQuote(loop));
        GTEST_SKIP() << "cannot mount " << loop;
    }
    // All three runs happen while mounted, and the cleanup comes before any check, so a failed
    // expectation leaves no mount or loop device behind.
    Result device = RunProgram({loop, mnt + "/out"});
    // deeper/out does not exist yet, and the run must still see that it would lie on the mounted
    // device.
    Result file = RunProgram({image, mnt + "/deeper/out"});
    Result elsewhere = RunProgram({loop, dir.File("elsewhere")});
    test::RunCommand("umount " + ShellQuote(mnt));
    test::RunCommand("losetup -d " + ShellQuote(loop));

    EXPECT_EQ(device.Code, 2);
    // The message must begin with the refusal and name the device that the output lies on.
    EXPECT_EQ(device.Err.rfind("qrt-recover: refusing to write into " + mnt + "/out: it lies on " + loop, 0),
              0u)
        << device.Err;
    EXPECT_EQ(file.Code, 2) << file.Err; // the image file is the loop device's backing file
    EXPECT_NE(file.Err.find("refusing to write into"), std::string::npos);
    EXPECT_FALSE(test::PathExists(mnt + "/out"));
    EXPECT_EQ(elsewhere.Code, 1); // an ext2 volume: no FAT to recover, but the output was allowed
}

} // namespace
} // namespace qrt
