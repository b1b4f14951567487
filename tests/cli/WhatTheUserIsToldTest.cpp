// What qrt-recover tells its user, and the exit status that goes with it: a SOURCE that is no card
// (a folder, an empty or tiny file, random bytes, a volume of another file system), --list without
// a FAT volume, an OUTPUT drive that fills up, an OUTPUT folder the user may not write to.

#include "FatImage.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qrt {
namespace {

using test::FatImage;
using test::PatternBytes;
using test::ShellQuote;
using test::TempDir;

const std::string kProgram = QRT_BIN_DIR "/qrt-recover";

// Holds one run's exit status and its stdout and stderr together, as test::RunCommand collects
// them.
struct Outcome {
    int Code = -1;
    std::string Output; // stdout and stderr
};

// aArgs is pasted as it stands, so the caller must quote it. aAs is a prefix, such as a setpriv
// call that runs the program as another user.
Outcome Recover(const std::string& aArgs, const std::string& aAs = "") {
    Outcome r;
    r.Code = test::RunCommand(aAs + ShellQuote(kProgram) + " " + aArgs, &r.Output);
    return r;
}

// command -v exits 0 only when the shell finds aTool.
bool Have(const std::string& aTool) {
    return test::RunCommand("command -v " + aTool) == 0;
}

TEST(WhatTheUserIsTold, SourcesThatHoldNoFatVolumeAreNamedForWhatTheyAre) {
    TempDir dir;
    const std::string folder = dir.File("a folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    test::WriteFileBytes(dir.File("empty.img"), "");
    test::WriteFileBytes(dir.File("one.img"), "x");
    test::WriteFileBytes(dir.File("random.img"), PatternBytes(1 << 20, 5));
    // Make runs after truncate has made a 32 MiB file. Code is the expected exit status and
    // Message a text that must appear somewhere in the output.
    struct Case {
        std::string Source;
        std::string Make; // a command that writes a file system into Source, or empty
        int Code;
        std::string Message;
    };
    const std::string other =
        ", not FAT or exFAT; qrt-recover recovers FAT12, FAT16, FAT32 and exFAT volumes.";
    // A source that is not a usable file ends with 2, like a usage error; one that is readable but
    // holds no FAT ends with 1.
    const Case cases[] = {
        {folder, "", 2, folder + " is a directory; give a device such as /dev/sdb or a disk image file"},
        {dir.File("empty.img"), "", 2, dir.File("empty.img") + " is empty: it holds no volume to recover"},
        {dir.File("one.img"), "", 2, dir.File("one.img") + " holds only 1 byte, too little for a FAT volume"},
        {dir.File("random.img"), "", 1,
         "Sorry, too much damage found: No valid boot sector could be found or recreated!\n"
         "Neither a FAT boot record nor any FAT folder was found on " +
             dir.File("random.img")},
        {dir.File("ext4.img"), "mkfs.ext4 -q", 1,
         dir.File("ext4.img") + " holds a volume formatted as ext4" + other},
        {dir.File("ntfs.img"), "mkfs.ntfs -F -Q", 1,
         dir.File("ntfs.img") + " holds a volume formatted as NTFS" + other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source);
        if (!c.Make.empty()) {
            // The tool is the first word of Make. A missing tool counts as a failure, not a skip,
            // and only that case is passed over.
            std::string tool = c.Make.substr(0, c.Make.find(' '));
            if (!Have(tool)) {
                ADD_FAILURE() << tool << " is missing (scripts/install-deps.sh installs it)";
                continue;
            }
            test::MustRun("truncate -s 32M " + ShellQuote(c.Source) + " && " + c.Make + " " +
                          ShellQuote(c.Source));
        }
        Outcome r = Recover(ShellQuote(c.Source) + " " + ShellQuote(dir.File("out")));
        EXPECT_EQ(r.Code, c.Code) << r.Output;
        EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
        // No developer's text reaches the user.
        EXPECT_EQ(r.Output.find("WTF"), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("Exception"), std::string::npos) << r.Output;
        // Whatever the reason, no output folder is made.
        EXPECT_FALSE(test::PathExists(dir.File("out")));
    }

    // --list names what it sees and fails when no volume is FAT.
    if (Have("mkfs.ext4")) {
        // The ext4 row has no number or scheme and starts at 0 bytes; the status is 1 because
        // nothing listed is FAT.
        Outcome list = Recover("--list " + ShellQuote(dir.File("ext4.img")));
        EXPECT_EQ(list.Code, 1) << list.Output;
        EXPECT_NE(list.Output.find("-       -       0 bytes     32.0 MiB    ext4\n"), std::string::npos)
            << list.Output;
    }
    FatImage card(dir.File("card.img"), FatImage::Options{});
    // A freshly formatted FAT card lists with status 0.
    EXPECT_EQ(Recover("--list " + ShellQuote(card.Path())).Code, 0);
}

TEST(WhatTheUserIsTold, AFullOutputDriveEndsWithExitStatusThree) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    // Six photos of 70000 bytes each: the test expects them to overflow the tmpfs below, so the
    // run must hit a full drive.
    for (int i = 1; i <= 6; ++i)
        image.WriteFile("PHOTO" + std::to_string(i) + ".JPG", PatternBytes(70000, i));
    test::TmpfsMount drive(dir.File("drive"), 192);
    // When the tmpfs cannot be mounted, the reason TmpfsMount gives becomes the skip message.
    if (!drive.Mounted()) GTEST_SKIP() << drive.Why();
    const std::string out = dir.File("drive/out");

    Outcome r = Recover(ShellQuote(image.Path()) + " " + ShellQuote(out));
    EXPECT_EQ(r.Code, 3) << r.Output;
    EXPECT_NE(r.Output.find(
                  "The recovery stopped: the drive of the output folder is full (No space left on device) "
                  "while writing " +
                  out + "/PHOTO"),
              std::string::npos)
        << r.Output;
    // Each file under the output except the two logs counts as saved, and the summary must state
    // that count.
    size_t saved = test::ListFilesRecursive(out).size() - 2; // the two logs
    EXPECT_NE(r.Output.find("Saved " + std::to_string(saved) + " file"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("before the stop; the rest were not saved."), std::string::npos) << r.Output;
    // The file that hit the full drive is named as not saved.
    EXPECT_NE(r.Output.find("could not be saved as " + out + "/PHOTO"), std::string::npos) << r.Output;
}

TEST(WhatTheUserIsTold, AnOutputFolderThatMayNotBeWrittenEndsWithExitStatusThree) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as the user nobody";
    TempDir dir;
    // The temporary folder is opened to everyone, so the user nobody can reach the world-readable
    // image and the locked folder, which no one may write to.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    FatImage image(dir.File("card.img"), FatImage::Options{});
    test::FillSampleCard(image);
    ASSERT_EQ(::chmod(image.Path().c_str(), 0644), 0);
    const std::string locked = dir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);

    // The program runs as nobody, with nogroup and no supplementary groups, so none of root's
    // rights carry over.
    const std::string as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    Outcome r = Recover(ShellQuote(image.Path()) + " " + ShellQuote(locked), as);
    EXPECT_EQ(r.Code, 3) << r.Output;
    EXPECT_NE(r.Output.find("The recovery could not start: Cannot create \"" + locked +
                            "/SavedFilesLog.txt\": Permission denied."),
              std::string::npos)
        << r.Output;
    // The failed start leaves the locked folder empty.
    EXPECT_TRUE(test::ListFilesRecursive(locked).empty());
}

} // namespace
} // namespace qrt
