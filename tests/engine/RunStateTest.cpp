// The engine's small routines: elapsed time, percentages, the log appender, safe host paths and
// parent links.

#include "TestUtil.h"

#include "disk/ClusterBitmap.h"
#include "disk/ClusterChain.h"
#include "engine/HostPath.h"
#include "engine/dmMain.h"

#include <cstdint>
#include <pwd.h>
#include <string>

namespace qrt {
namespace {

using test::AssertionText;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Hours are not capped at 24, and hundredths are truncated, not rounded: 999 ms shows .99.
// UINT32_MAX is 4294967295 ms, which is 1193 h (4294800000 ms) plus 167295 ms, that is 2 min
// 47.295 s, shown as 47.29. Zero gives an empty string.
TEST(RunStateTest, FormatElapsedReadsHoursMinutesSecondsHundredths) {
    struct Case {
        uint32_t Ms;
        const char* Text;
    } cases[] = {
        {0, ""},
        {1, "0:00:00.00"},
        {999, "0:00:00.99"},
        {187250, "0:03:07.25"},
        {3600000, "1:00:00.00"},
        {100u * 3600000u + 59u * 60000u + 1010u, "100:59:01.01"},
        {UINT32_MAX, "1193:02:47.29"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatElapsed(c.Ms), c.Text) << c.Ms;
}

// For the wrap case, 4294967295 - 4294967200 = 95, and 95 + 50 = 145.
TEST(RunStateTest, ElapsedTicksSurviveTheWrapOfTheTick) {
    EXPECT_EQ(ElapsedTicks(100, 250), 150u);
    EXPECT_EQ(ElapsedTicks(7, 7), 0u);
    // Across the wrap: the distance to the largest value plus the later tick.
    EXPECT_EQ(ElapsedTicks(4294967200u, 50), 4294967295u - 4294967200u + 50u);
}

// A null bitmap gives -1. Otherwise the used count times 100 is divided by the cluster count and
// truncated.
TEST(RunStateTest, BitmapPercentIsTruncatedAndFitsHugeVolumes) {
    EXPECT_EQ(BitmapPercent(nullptr), -1);
    TxClusterBitmap small(7);
    EXPECT_EQ(BitmapPercent(&small), 0);
    // Two clusters set to these two states count as two used ones.
    small.SetState(1, cbNamedChain);
    small.SetState(2, cbBadArea);
    EXPECT_EQ(BitmapPercent(&small), 28); // 2 * 100 / 7
    // Hundreds of millions of clusters: the product is formed in 64 bits.
    TxClusterBitmap huge(300000000);
    // 299999999 * 100 = 29999999900 is beyond 32 bits. Divided by 300000000 that gives 99.99…,
    // which truncates to 99.
    huge.fUsedCount = 299999999;
    EXPECT_EQ(BitmapPercent(&huge), 99);
    huge.fUsedCount = 300000000;
    EXPECT_EQ(BitmapPercent(&huge), 100);
}

// Each call adds CRLF, even to an empty line or one that already ends in CRLF, so "third\r\n" is
// stored as "third\r\n\r\n". A missing parent folder throws Exception.
TEST(RunStateTest, AppendLineToFileCreatesThenAppendsWithCrLf) {
    TempDir dir;
    std::string log = dir.File("log.txt");
    AppendLineToFile(log, "first");
    AppendLineToFile(log, "");
    AppendLineToFile(log, "third\r\n");
    EXPECT_EQ(ReadFileBytes(log), "first\r\n\r\nthird\r\n\r\n");
    EXPECT_THROW(AppendLineToFile(dir.File("missing/log.txt"), "x"), Exception);
}

// Backslashes separate components. A "." or ".." component gets a "_" prefix, an empty component
// becomes "_", and a '/' or NUL inside a name becomes '_', so no component can climb out of the
// output folder.
TEST(HostPathTest, EveryComponentBecomesASafeName) {
    struct Case {
        const char* Volume;
        const char* Host;
    } cases[] = {
        {"DOCS\\A.TXT", "DOCS/A.TXT"},
        {"~LostFiles\\~#1234\\photo.jpg", "~LostFiles/~#1234/photo.jpg"},
        {"..\\..\\etc\\passwd", "_../_../etc/passwd"},
        {"~DeletedFiles\\.\\x", "~DeletedFiles/_./x"},
        {"a\\\\b", "a/_/b"},
        {"dir\\name/with/slashes", "dir/name_with_slashes"},
        {"trailing\\", "trailing/_"},
        {"..", "_.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeToHostPath(c.Volume), c.Host) << c.Volume;
    EXPECT_EQ(SafeHostName(std::string("nul\0inside", 10)), "nul_inside");
}

TEST(HostPathTest, OverlongNamesAreCutBeforeTheExtensionOnACharacterBoundary) {
    // 100 é of two bytes each, then "x.jpeg", is 206 bytes. Doubled, it is 412 bytes with ".jpeg"
    // only at its end.
    std::string name;
    for (int i = 0; i < 100; ++i)
        name += "\xC3\xA9"; // é, two bytes
    name += "x.jpeg";
    std::string safe = SafeHostName(name + name);
    EXPECT_LE(safe.size(), kMaxHostNameBytes);
    EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
    // No UTF-8 character is cut: the byte before the extension ends a character.
    std::string base = safe.substr(0, safe.size() - 5);
    // Every é is two bytes, so an odd base length would mean a split character.
    EXPECT_EQ(base.size() % 2, 0u);
    EXPECT_EQ(base.substr(base.size() - 2), "\xC3\xA9");
}

// A chain of one cluster, owned by nobody.
struct Chain {
    // AddCluster on the null ptr starts a chain holding aCluster; the destructor disposes of it.
    explicit Chain(uint32_t aCluster) { AddCluster(ptr, aCluster); }
    ~Chain() { DisposeClusterChain(ptr); }
    PxClusterChain ptr = nullptr;
};

// A null parent leaves ParentChain null and ParentClusterNo at -1. A real parent records its chain
// and its first cluster, 10. A different parent asserts, with a message naming the parent's path,
// the recorded cluster and the new parent's first cluster.
TEST(LinkToParentTest, RecordsTheParentOnceAndRefusesAnother) {
    Chain parent(10), other(20), child(30);
    LinkToParent(child.ptr, nullptr);
    EXPECT_EQ(child.ptr->ParentChain, nullptr);
    EXPECT_EQ(child.ptr->ParentClusterNo, -1);

    LinkToParent(child.ptr, parent.ptr);
    EXPECT_EQ(child.ptr->ParentChain, parent.ptr);
    EXPECT_EQ(child.ptr->ParentClusterNo, 10);
    LinkToParent(child.ptr, parent.ptr); // the same parent again changes nothing

    // Gives the parent a name, so the assertion text shows its path "\DOCS".
    parent.ptr->Name = "DOCS";
    parent.ptr->ParentClusterNo = 0;
    EXPECT_ASSERTION(LinkToParent(child.ptr, other.ptr),
                     "WTF? Parent:\"\\DOCS\", ClusterChain.ParentClusterNo: 10, aParent.Clusters[0]: 20");

    Chain orphan(40);
    // A cluster number recorded without any ParentChain produces the second assertion form, which
    // compares 77 with the new parent's first cluster, 20.
    orphan.ptr->ParentClusterNo = 77;
    EXPECT_ASSERTION(LinkToParent(orphan.ptr, other.ptr),
                     "WTF? ClusterChain.ParentClusterNo=77, _clusterFirst(aParent)=20");
}

TEST(RunStateTest, DefaultOutputFolderLiesBelowHomeAndHoldsNoUnsafeCharacter) {
    std::string name = DateFolderName();
    EXPECT_FALSE(name.empty());
    // The date folder name must hold none of the characters listed, so it is valid on common file
    // systems.
    EXPECT_EQ(name.find_first_of("\"*/:<>?\\|"), std::string::npos) << name;
    std::string folder = DefaultOutputFolder();
    EXPECT_NE(folder.find("/QRTWizard/Recovered/" + name + "/"), std::string::npos) << folder;

    // Started through pkexec (as root), the folder lies in the home of the user who started it.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ::setenv("PKEXEC_UID", std::to_string(nobody->pw_uid).c_str(), 1);
    // With PKEXEC_UID set to nobody's uid, the folder is built from nobody's home directory and
    // not from the current user's. The variable is unset right after, so later tests see the
    // normal home.
    folder = DefaultOutputFolder();
    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(folder, std::string(nobody->pw_dir) + "/QRTWizard/Recovered/" + name + "/");
}

} // namespace
} // namespace qrt
