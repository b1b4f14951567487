// The output folder: nothing that exists in it is ever replaced (the user's files, an earlier run's,
// the image being recovered, entries of the same name, card files named like the logs); a drive
// that fills up, is read-only or loses the folder stops the run, which says so, and the logs list
// exactly what is on disk; problems reach the user as sentences, folded by kind.

#include "EngineTestSupport.h"
#include "FatImage.h"
#include "TestUtil.h"

#include "core/Application.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "disk/DiskTypes.h"
#include "engine/HostPath.h"
#include "engine/RunProblems.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qrt::test {
namespace {

// The volume paths of the short log as host paths below the output folder ("\DOCS\A.TXT" is
// "DOCS/A.TXT"; "?\X" lies in "~LostFiles").
std::vector<std::string> LoggedFiles(const std::string& aOutput) {
    std::vector<std::string> files;
    for (std::string line : LogLines(aOutput + "/SavedFilesLog.txt")) {
        std::replace(line.begin(), line.end(), '\\', '/');
        // rfind with position 0 only tests for the "?/" prefix; every other line loses its leading
        // '/'.
        files.push_back(line.rfind("?/", 0) == 0 ? "~LostFiles/" + line.substr(2) : line.substr(1));
    }
    // Sorted, so the list can be compared with FilesOnDisk and with fixed lists.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> FilesOnDisk(const std::string& aOutput) {
    std::vector<std::string> files;
    for (const auto& [path, bytes] : ReadTree(aOutput))
        files.push_back(path);
    return files;
}

// Matches any sentence containing aText, not only whole sentences.
bool AnySentenceHas(const EngineRun& aRun, const std::string& aText) {
    for (const std::string& s : aRun.Sentences)
        if (s.find(aText) != std::string::npos) return true;
    return false;
}

TEST(OutputFolderTest, NothingThatExistsIsReplaced) {
    TempDir dir;
    const std::string out = dir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    // The image being recovered lies in the output folder, and the card holds a file of its name.
    FatImage image(out + "/card.img", FatImage::Options{});
    image.Mkdir("DOCS");
    image.WriteFile("DOCS/NOTES.TXT", "notes from the card");
    image.WriteFile("card.img", "a file on the card");
    image.WriteFile("SavedFilesLog.txt", "a card file named like the log");
    image.WriteFile("A.TXT", "first A");
    image.WriteFile("B.TXT", "second entry, also named A.TXT");
    // A damaged folder holding two entries of the same name.
    image.WriteBytes(image.RootEntryOffset("B       TXT"), "A       TXT");
    // Taken after every patch, so any change made by the run shows.
    const std::string source = ReadFileBytes(image.Path());
    // The user's own file where a recovered one would go.
    ASSERT_EQ(::mkdir((out + "/DOCS").c_str(), 0755), 0);
    WriteFileBytes(out + "/DOCS/NOTES.TXT", "the user's notes");

    EngineRun run(image.Path());
    run.Recover(out);
    // The message after << is only built on failure, so front() is called only when the list is
    // not empty.
    EXPECT_TRUE(run.Problems.empty()) << run.Problems.front();
    ASSERT_EQ(run.Outcomes.size(), 1u);
    EXPECT_EQ(run.Outcomes[0].End, TxRunEnd::Finished);

    EXPECT_TRUE(ReadFileBytes(image.Path()) == source) << "the image being recovered changed";
    auto tree = ReadTree(out);
    EXPECT_EQ(tree["DOCS/NOTES.TXT"], "the user's notes");
    // Each clash gets " (2)" before the extension rather than replacing or being skipped.
    EXPECT_EQ(tree["DOCS/NOTES (2).TXT"], "notes from the card");
    EXPECT_EQ(tree["card (2).img"], "a file on the card");
    EXPECT_EQ(tree["SavedFilesLog (2).txt"], "a card file named like the log");
    EXPECT_EQ(tree["A.TXT"], "first A");
    EXPECT_EQ(tree["A (2).TXT"], "second entry, also named A.TXT");
    // The short log is the run's own and lists each file under the name it was saved as.
    EXPECT_EQ(LoggedFiles(out), (std::vector<std::string>{"A (2).TXT", "A.TXT", "DOCS/NOTES (2).TXT",
                                                          "SavedFilesLog (2).txt", "card (2).img"}));
}

TEST(OutputFolderTest, AFullDriveStopsTheRunAndTheLogsListExactlyWhatIsOnDisk) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    image.Mkdir("DCIM");
    for (int i = 1; i <= 8; ++i)
        image.WriteFile("DCIM/IMG_000" + std::to_string(i) + ".JPG", PatternBytes(60000 + i, i));
    // A tmpfs mount; where it cannot be mounted the test is skipped with the reason.
    TmpfsMount drive(dir.File("drive"), 256);
    if (!drive.Mounted()) GTEST_SKIP() << drive.Why();
    const std::string out = dir.File("drive/out");

    EngineRun run(image.Path());
    run.Recover(out);
    ASSERT_EQ(run.Outcomes.size(), 1u);
    EXPECT_EQ(run.Outcomes[0].End, TxRunEnd::OutputFailed);
    EXPECT_NE(run.Outcomes[0].Reason.find("the drive of the output folder is full (No space left on device)"),
              std::string::npos)
        << run.Outcomes[0].Reason;
    EXPECT_TRUE(AnySentenceHas(run, "could not be saved as " + out + "/DCIM/")) << run.Sentences.size();

    // Some came back, the rest did not, and nothing is half written.
    std::vector<std::string> logged = LoggedFiles(out);
    // Between one and seven of the eight files were saved before the drive filled.
    EXPECT_GE(logged.size(), 1u);
    EXPECT_LT(logged.size(), 8u);
    // The logs and the disk must agree exactly, so no half-written file may stay behind.
    EXPECT_EQ(FilesOnDisk(out), logged);
    EXPECT_EQ(run.Engine.fSavedFileCount, static_cast<int32_t>(logged.size()));
    for (const std::string& path : logged)
        EXPECT_TRUE(ReadFileBytes(out + "/" + path) == image.ReadFile(path)) << path;
    std::string full = ReadFileBytes(out + "/SavedFilesLog-Full.txt");
    EXPECT_NE(full.find("Not saved: \\DCIM\\"), std::string::npos);
    EXPECT_NE(full.find("End of the run: stopped\r\n  The recovery stopped: "), std::string::npos);
}

TEST(OutputFolderTest, AReadOnlyDriveLetsNoRunStart) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    FillSampleCard(image);
    TmpfsMount drive(dir.File("drive"), 256, true);
    if (!drive.Mounted()) GTEST_SKIP() << drive.Why();

    EngineRun run(image.Path());
    run.Recover(dir.File("drive/out"));
    ASSERT_EQ(run.Outcomes.size(), 1u);
    EXPECT_EQ(run.Outcomes[0].End, TxRunEnd::OutputFailed);
    // The run ends before it starts, since the output folder cannot even be created.
    EXPECT_FALSE(run.Outcomes[0].Started);
    EXPECT_EQ(run.Outcomes[0].Reason, "The recovery could not start: Cannot create directory \"" +
                                          dir.File("drive/out/") + "\": Read-only file system.");
    EXPECT_FALSE(run.Engine.IsRecovering());
    EXPECT_EQ(run.Engine.fSavedFileCount, 0);
}

TEST(OutputFolderTest, AnOutputFolderRemovedDuringTheRunStopsIt) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    image.Mkdir("MANY");
    for (int i = 0; i < 12; ++i)
        image.WriteFile("MANY/F" + std::to_string(i) + ".BIN", PatternBytes(3000 + i, i));
    const std::string out = dir.File("out");
    EngineRun run(image.Path());
    // Once two files are saved, the folder goes (the message pump runs while files are copied).
    bool removed = false;
    // The pump is called during the copying, so the folder disappears in the middle of the run
    // once the short log lists at least two files.
    Application().SetMessagePump([&] {
        if (!removed && PathExists(out + "/SavedFilesLog.txt") &&
            LogLines(out + "/SavedFilesLog.txt").size() >= 2) {
            removed = true;
            MustRun("rm -rf " + ShellQuote(out));
        }
    });
    run.Recover(out);
    // The lambda refers to this test's locals, so the pump must be cleared before they go out of
    // scope.
    Application().SetMessagePump(nullptr);

    ASSERT_TRUE(removed);
    ASSERT_EQ(run.Outcomes.size(), 1u);
    EXPECT_EQ(run.Outcomes[0].End, TxRunEnd::OutputFailed);
    EXPECT_NE(run.Outcomes[0].Reason.find("the output folder is gone"), std::string::npos)
        << run.Outcomes[0].Reason;
    // The vanished folder is not made again.
    EXPECT_FALSE(PathExists(out));
    // Allows one file beyond the two logged, for one that was already being saved when the folder
    // went.
    EXPECT_LE(run.Engine.fSavedFileCount, 3);
}

TEST(OutputFolderTest, AFinishedRunEndsAtOneHundredPercent) {
    TempDir dir;
    FatImage image(dir.File("card.img"), FatImage::Options{});
    FillSampleCard(image);
    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    ASSERT_EQ(run.Outcomes.size(), 1u);
    EXPECT_EQ(run.Outcomes[0].End, TxRunEnd::Finished);
    // LastPercent must reach exactly 100 when the run finishes.
    EXPECT_EQ(run.LastPercent, 100);
    EXPECT_GT(run.Engine.fSavedFileCount, 0);
}

TEST(RunProblemsTest, SentencesSayWhatHappenedWhereAndFoldByKind) {
    struct Case {
        std::exception_ptr Error;
        const char* Place;
        const char* Sentence;
    };
    // Wraps each exception by value, so that it keeps its own type when rethrown.
    auto raise = [](auto e) { return std::make_exception_ptr(e); };
    // The place is woven into the sentence, except for the fatal error, which needs none, and the
    // directory read error, whose own message is complete and only gains a final period.
    const Case cases[] = {
        {raise(EAssertionFailed("WTF? (Disk\\diskIoFAT, line 60)")), "reading the folder \\DCIM",
         "Something on the card did not make sense while reading the folder \\DCIM; that part was skipped."},
        {raise(EReadError("Stream read error")), "saving \\A.TXT",
         "Part of the card could not be read while saving \\A.TXT."},
        {raise(EOSError("System Error.  Code: 5.\r\nInput/output error", EIO)),
         "looking for lost folders at cluster 7",
         "The card could not be read while looking for lost folders at cluster 7: Input/output error."},
        {raise(EioFatalError("No valid FAT copy could be found or recreated!")), "",
         "Sorry, too much damage found: No valid FAT copy could be found or recreated!"},
        {raise(EReadError("Cannot read the directory \"\\DCIM\": 512 of its 2048 bytes are unreadable")), "x",
         "Cannot read the directory \"\\DCIM\": 512 of its 2048 bytes are unreadable."},
        {raise(std::bad_alloc()), "saving \\BIG.MOV",
         "There was not enough memory while saving \\BIG.MOV; that part was skipped."},
    };
    for (const Case& c : cases) {
        try {
            // Rethrown and caught as std::exception, so ProblemSentence must tell the kinds apart
            // through a base reference.
            std::rethrow_exception(c.Error);
        } catch (const std::exception& e) {
            EXPECT_EQ(ProblemSentence(e, c.Place), c.Sentence);
        }
    }

    TxRunProblems problems;
    // Add returns how many problems of the same kind came before: messages that differ only in
    // their numbers are one kind, even when the numbers differ in length (12, 13, 1400).
    EXPECT_EQ(problems.Add("Unreadable at cluster 12."), 0);
    EXPECT_EQ(problems.Add("Something else."), 0);
    EXPECT_EQ(problems.Add("Unreadable at cluster 13."), 1);
    EXPECT_EQ(problems.Add("Unreadable at cluster 1400."), 2);
    EXPECT_EQ(problems.Count(), 4);
    ASSERT_EQ(problems.Kinds().size(), 2u);
    // Kinds are listed in the order they first appeared, and each keeps the text of its first
    // message.
    EXPECT_EQ(problems.Kinds()[0].First, "Unreadable at cluster 12.");
    EXPECT_EQ(problems.Kinds()[0].Count, 3);
}

TEST(RunProblemsTest, AFullOrGoneOutputStopsTheRunAFileTheDriveRefusesDoesNot) {
    for (int code : {ENOSPC, EDQUOT, EROFS, EACCES, ENOENT, EIO})
        EXPECT_TRUE(IsOutputExhausted(code)) << code;
    // These fail a single file without meaning the output folder as a whole is unusable, so the
    // run goes on.
    for (int code : {EFBIG, ENAMETOOLONG, EINVAL, EEXIST})
        EXPECT_FALSE(IsOutputExhausted(code)) << code;
    EXPECT_EQ(OutputExhaustedReason(ENOSPC),
              "the drive of the output folder is full (No space left on device)");
}

TEST(HostPathTest, FreeNamesAreNumberedBeforeTheExtension) {
    EXPECT_EQ(NumberedName("IMG_0001.JPG", 2), "IMG_0001 (2).JPG");
    // Only the last dot starts the extension, and a leading dot does not count as one.
    EXPECT_EQ(NumberedName("archive.tar.gz", 3), "archive.tar (3).gz");
    EXPECT_EQ(NumberedName("README", 2), "README (2)");
    EXPECT_EQ(NumberedName(".profile", 2), ".profile (2)");
    // The name is already 255 bytes, so adding " (12)" means cutting the stem to keep the result
    // at kMaxHostNameBytes while the number and extension survive.
    std::string longest = std::string(251, 'x') + ".jpg";
    std::string numbered = NumberedName(longest, 12);
    EXPECT_EQ(numbered.size(), kMaxHostNameBytes);
    EXPECT_EQ(numbered.substr(numbered.size() - 10), "x (12).jpg");
}

TEST(HostPathTest, ARunRemembersItsFoldersAndTheNumbersItGaveOut) {
    TempDir dir;
    const std::string base = dir.Path() + "/";
    WriteFileBytes(dir.File("A"), "a file where a folder is wanted");
    TxOutputFolders folders;
    folders.Reset(base);
    // The base folder is returned but not remembered; Find reports only folders that Make created.
    EXPECT_EQ(folders.Make(""), base);
    EXPECT_EQ(folders.Find(""), nullptr);
    EXPECT_EQ(folders.Find("A/B/"), nullptr);
    // A file already named A is in the way, so the folder is made as "A_" instead.
    EXPECT_EQ(folders.Make("A/B/"), base + "A_/B/");
    EXPECT_TRUE(PathExists(dir.File("A_/B")));
    ASSERT_NE(folders.Find("A/B/"), nullptr);
    EXPECT_EQ(*folders.Find("A/B/"), base + "A_/B/");
    // A folder removed behind the run's back is made again once the run forgets.
    ASSERT_EQ(::rmdir(dir.File("A_/B").c_str()), 0);
    // Forget clears the remembered folders, so Make checks the disk again and recreates what is
    // gone.
    folders.Forget();
    EXPECT_EQ(folders.Find("A/B/"), nullptr);
    EXPECT_EQ(folders.Make("A/B/"), base + "A_/B/");
    EXPECT_TRUE(PathExists(dir.File("A_/B")));
    EXPECT_THROW(folders.Make(std::string(300, 'n') + "/"), EHostFileError); // too long a name

    // Numbers go on from the last one given out; names taken before the run are skipped.
    WriteFileBytes(dir.File("y.jpg"), "");
    WriteFileBytes(dir.File("y (2).jpg"), "");
    TxFreeNames names;
    std::vector<std::string> saved;
    for (const char* name : {"x.jpg", "x.jpg", "y.jpg", "x.jpg", "y.jpg"}) {
        std::string savedName;
        EXPECT_NE(names.Create(base, name, savedName), nullptr);
        saved.push_back(savedName);
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"x.jpg", "x (2).jpg", "y (3).jpg", "x (3).jpg", "y (4).jpg"}));
}

} // namespace
} // namespace qrt::test
