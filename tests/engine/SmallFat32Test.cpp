// FAT32 volumes of fewer than 65525 clusters, as mkfs.fat makes them: the layout of the boot record
// makes them FAT32 (as Linux reads them), a run recovers them whole, and the full log says what was
// assumed.

#include "SmallFat32.h"
#include "EngineTestSupport.h"
#include "FatImage.h"
#include "TestUtil.h"

#include "disk/DiskAccessor.h"
#include "fat/FileSystemFAT.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qrt {
namespace {

using test::EngineRun;
using test::FatImage;
using test::PatternBytes;

TEST(SmallFat32, IsReadAsFat32AndRecoveredWhole) {
    // Clusters of 1 and of 4 sectors: 2000 clusters are 1000 KiB and 4000 KiB of data.
    for (int sectorsPerCluster : {1, 4}) {
        SCOPED_TRACE(std::to_string(sectorsPerCluster) + " sectors per cluster");
        test::TempDir dir;
        FatImage image(dir.File("card.img"), test::SmallFat32Options(sectorsPerCluster));
        const std::map<std::string, std::string> live{
            {"Photos/Holiday 2024/beach.jpg", "\xFF\xD8\xFF\xE0" + PatternBytes(120000, 1)},
            {"Photos/notes.txt", PatternBytes(4000, 2)},
            {"Documents/report.doc", PatternBytes(30000, 3)},
            {"top.bin", PatternBytes(200000, 4)},
        };
        image.Mkdir("Photos");
        image.Mkdir("Photos/Holiday 2024");
        image.Mkdir("Documents");
        for (const auto& [path, bytes] : live)
            image.WriteFile(path, bytes);
        const std::string gone = PatternBytes(9000, 5);
        image.WriteFile("Documents/deleted draft.txt", gone);
        image.Delete("Documents/deleted draft.txt");
        test::EndFat32After(image, 2000);

        EngineRun run(image.Path());
        ASSERT_NE(run.Volume(), nullptr);
        auto* fs = dynamic_cast<TFileSystemFATx*>(run.Volume()->fFileSystem);
        ASSERT_NE(fs, nullptr);
        EXPECT_EQ(fs->GetFATBits(), 32);
        EXPECT_EQ(fs->ClusterCount, 2002u);
        run.Recover(dir.File("out"));

        std::map<std::string, std::string> expected = live;
        expected["~DeletedFiles/Documents/deleted draft.txt"] = gone;
        EXPECT_TRUE(test::SameTree(test::ReadTree(dir.File("out")), expected));
        EXPECT_TRUE(run.Problems.empty()) << ::testing::PrintToString(run.Problems);
        const std::string full = test::ReadFileBytes(dir.File("out/SavedFilesLog-Full.txt"));
        EXPECT_NE(
            full.find("Note: The boot record has the layout of FAT32 but only 2000 clusters, fewer than "
                      "FAT32 normally has (65525); the volume was read as FAT32, as its layout says and "
                      "as Linux reads it.\r\n"),
            std::string::npos);
    }
}

} // namespace
} // namespace qrt
