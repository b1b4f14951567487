// The parts of qrt-recover that need no volume: the command line, the status line and the mount
// table reader.

#include "TestUtil.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "platform/MountInfo.h"

#include <string>
#include <vector>

namespace qrt {
namespace {

// Each case checks the result and the exact error text; the source, output and partition are
// compared only for accepted cases.
TEST(CliOptionsTest, ArgumentsAndTheirErrors) {
    struct Case {
        std::vector<std::string> Args;
        bool Ok;
        const char* Source;
        const char* Output;
        int32_t Partition;
        // Empty for accepted cases, since ParseCliOptions leaves the error text empty when it
        // succeeds.
        const char* Error;
    } cases[] = {
        {{"card.img"}, true, "card.img", "", 0, ""},
        {{"/dev/sdb", "out"}, true, "/dev/sdb", "out", 0, ""},
        {{"-p", "2", "card.img", "out"}, true, "card.img", "out", 2, ""},
        {{"card.img", "--partition=4"}, true, "card.img", "", 4, ""},
        {{"--partition", "3", "--quiet", "--", "-odd name", "out"}, true, "-odd name", "out", 3, ""},
        {{}, false, "", "", 0, "missing SOURCE"},
        {{"a", "b", "c"}, false, "", "", 0, "too many arguments (c)"},
        {{"--partition", "5", "a"}, true, "a", "", 5, ""},
        {{"--partition", "256", "a"},
         false,
         "",
         "",
         0,
         "invalid partition number '256' (1 to 255, as --list shows them)"},
        {{"--partition=0", "a"},
         false,
         "",
         "",
         0,
         "invalid partition number '0' (1 to 255, as --list shows them)"},
        {{"a", "--partition"},
         false,
         "",
         "",
         0,
         "option --partition needs a partition number (as --list shows them)"},
        {{"--offset", "2048s", "-p", "1", "a"},
         false,
         "",
         "",
         1,
         "--offset and --partition exclude each other"},
        {{"--offset=1q", "a"},
         false,
         "",
         "",
         0,
         "invalid offset '1q' (bytes, or a number followed by s, K or M)"},
        {{"--frobnicate", "a"}, false, "", "", 0, "unknown option --frobnicate"},
        {{"--list", "a", "b"}, false, "", "", 0, "--list takes no OUTPUT"},
        {{"a", ""}, false, "", "", 0, "OUTPUT is empty"},
    };
    for (const Case& c : cases) {
        TCliOptions options;
        std::string error;
        std::string trace;
        for (const std::string& a : c.Args)
            trace += "[" + a + "]";
        // The trace wraps each argument in brackets, so a failing case is named and an empty
        // argument shows as "[]".
        SCOPED_TRACE(trace);
        EXPECT_EQ(ParseCliOptions(c.Args, options, error), c.Ok);
        EXPECT_EQ(error, c.Error);
        // For a rejected case only the result and the error text count.
        if (!c.Ok) continue;
        EXPECT_EQ(options.Source, c.Source);
        EXPECT_EQ(options.Output, c.Output);
        EXPECT_EQ(options.Partition, c.Partition);
    }
    // Places on the source: bytes, sectors, KiB, MiB.
    struct Offset {
        const char* Text;
        uint64_t Value;
        bool InSectors;
    } offsets[] = {
        {"1048576", 1048576, false}, {"2048s", 2048, true}, {"64K", 65536, false}, {"1M", 1048576, false}};
    for (const Offset& o : offsets) {
        TCliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCliOptions({"--offset", o.Text, "card.img"}, options, error)) << error;
        EXPECT_TRUE(options.HasOffset);
        EXPECT_EQ(options.Offset, o.Value) << o.Text;
        EXPECT_EQ(options.OffsetInSectors, o.InSectors) << o.Text;
    }

    // One options object serves both calls; each call checks only its own flag.
    TCliOptions help;
    std::string error;
    EXPECT_TRUE(ParseCliOptions({"--help"}, help, error));
    EXPECT_TRUE(help.Help);
    EXPECT_TRUE(ParseCliOptions({"-V"}, help, error));
    EXPECT_TRUE(help.Version);
}

// StatusLine(width) gives one character less than the width: 50 gives 49 and 10 gives 9. When the
// line is too long, the folder is shortened from the left to "...A", keeping its end, while the
// file name stays whole.
TEST(ConsoleViewTest, TheStatusLineFitsTheTerminalAndKeepsTheEndOfThePath) {
    TConsoleView view(false);
    view.SetDirectoryText("\\DCIM\\100CAMRA");
    view.SetFileText("IMG_0001.JPG");
    view.SetElapsedText("Time elapsed: 0:00:01.50");
    view.SetPercent(42);
    EXPECT_EQ(view.StatusLine(200), " 42% Time elapsed: 0:00:01.50  \\DCIM\\100CAMRA  IMG_0001.JPG");
    std::string narrow = view.StatusLine(50);
    EXPECT_EQ(narrow.size(), 49u);
    EXPECT_EQ(narrow, " 42% Time elapsed: 0:00:01.50  ...A  IMG_0001.JPG");
    EXPECT_EQ(view.StatusLine(10).size(), 9u);
    // A CR LF pair becomes one space and the spaces after it stay: "a\r\n  Fragment" becomes "a"
    // followed by three spaces and then "Fragment".
    EXPECT_EQ(OneLine("a\r\n  Fragment #1:\r\n    5,6\r\n]"), "a   Fragment #1:     5,6 ]");
}

TEST(MountInfoTest, LinesOfTheMountTableAndTheMountHoldingAPath) {
    // The unparsable last line is dropped, leaving 5 entries; the escaped "\040" in the fourth
    // line decodes to a space.
    const std::string text = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                             "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "40 28 8:17 / /media/card rw,relatime - vfat /dev/sdb1 rw\n"
                             "41 28 7:0 / /mnt/with\\040blank rw - ext2 /dev/loop0 rw\n"
                             "42 40 8:18 / /media/card/inner rw - vfat /dev/sdb2 rw\n"
                             "broken line\n";
    std::vector<TMountEntry> mounts = ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[1].Source, "/dev/sda1");
    EXPECT_EQ(mounts[2].Major, 8u);
    EXPECT_EQ(mounts[2].Minor, 17u);
    EXPECT_EQ(mounts[3].MountPoint, "/mnt/with blank");
    // The deepest mount whose point is a whole-component prefix wins: "/media/cardigan" falls back
    // to "/", and "/media/card/inner/x" goes to sdb2 rather than sdb1.
    struct Case {
        const char* Path;
        const char* Source;
    } cases[] = {
        {"/home/user/out", "/dev/sda1"},      {"/media/card", "/dev/sdb1"},
        {"/media/card/DCIM", "/dev/sdb1"},    {"/media/cardigan", "/dev/sda1"},
        {"/media/card/inner/x", "/dev/sdb2"}, {"/mnt/with blank/a", "/dev/loop0"},
    };
    for (const Case& c : cases) {
        const TMountEntry* m = FindMountOf(mounts, c.Path);
        ASSERT_NE(m, nullptr) << c.Path;
        EXPECT_EQ(m->Source, c.Source) << c.Path;
    }
}

// Neither an image file in an ordinary folder nor an image path that does not exist counts as the
// device of the output folder.
TEST(MountInfoTest, AnImageFileIsNeverTheDeviceOfAnOrdinaryFolder) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("card.img"), std::string(4096, '\0'));
    EXPECT_FALSE(OutputLiesOnSource(dir.File("out"), dir.File("card.img")));
    EXPECT_FALSE(OutputLiesOnSource(dir.File("out"), dir.File("missing.img")));
}

} // namespace
} // namespace qrt
