// Whole runs over cards formatted again: the folders and files of the earlier format come back under
// ~LostFiles with their names when the cluster size changed, through the earlier allocation table where
// a copy of it survived. The cards are written by mkfs.fat and mtools, formatted again in place.

#include "EngineTestSupport.h"
#include "FatImage.h"
#include "TestUtil.h"

#include <map>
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

FatImage::Options Format(int aFatBits, uint32_t aSizeKiB, int aSectorsPerCluster) {
    FatImage::Options o;
    o.FatBits = aFatBits;
    o.SizeKiB = aSizeKiB;
    o.SectorsPerCluster = aSectorsPerCluster;
    return o;
}

std::string FullLog(const TempDir& aDir) {
    return test::WithoutRunRecords(test::ReadFileBytes(aDir.File("out/SavedFilesLog-Full.txt")));
}

const char kFound[] = "Note: Folders of an earlier format of this card were found: ";

// What a camera left on the card before it was formatted again: photos in DCIM/100CANON, a folder
// below it, a file in the root folder; with aFragment a clip whose clusters the table links around
// those of a deleted photo, whose bytes are still there. Returns the files by their paths.
std::map<std::string, std::string> FillEarlierCard(FatImage& aImage, bool aFragment) {
    aImage.Mkdir("DCIM");
    aImage.Mkdir("DCIM/100CANON");
    aImage.Mkdir("DCIM/100CANON/SUB");
    std::map<std::string, std::string> files;
    auto write = [&](const std::string& aPath, const std::string& aBytes) {
        aImage.WriteFile(aPath, aBytes);
        files[aPath] = aBytes;
    };
    write("ROOT.TXT", "written before the card was formatted again");
    write("DCIM/100CANON/IMG_0001.JPG", JpegStart(30000, 1));
    write("DCIM/100CANON/IMG_0002.JPG", JpegStart(1000, 2));
    write("DCIM/100CANON/Holiday at the sea.jpg", JpegStart(70001, 3));
    write("DCIM/100CANON/SUB/NOTES.TXT", PatternBytes(2500, 4));
    if (aFragment) {
        // The clip fills the hole a deleted file left, skips the photo after it and goes on behind it;
        // then the photo is deleted, and an empty file takes its entry. Only the table tells the clip's
        // clusters from the photo's.
        aImage.WriteFile("DCIM/100CANON/HOLE.BIN", PatternBytes(5000, 5));
        aImage.WriteFile("DCIM/100CANON/IMG_0003.JPG", JpegStart(5000, 6));
        aImage.Delete("DCIM/100CANON/HOLE.BIN");
        write("DCIM/100CANON/MVI_0004.MOV", PatternBytes(12000, 7));
        const std::vector<uint32_t> clip = aImage.Clusters("DCIM/100CANON/MVI_0004.MOV");
        const uint32_t photo = aImage.FirstCluster("DCIM/100CANON/IMG_0003.JPG");
        EXPECT_TRUE(clip.front() < photo && clip.back() > photo) << "the clip is not fragmented";
        aImage.Delete("DCIM/100CANON/IMG_0003.JPG");
        aImage.WriteFile("DCIM/100CANON/EMPTY.TXT", "");
    }
    return files;
}

struct EarlierCase {
    const char* Name;
    int FatBits;
    uint32_t SizeKiB;
    size_t NewPhotoBytes; // the photo taken after the new format: large enough, it covers the earlier table
    bool Fragment;
    bool TableSurvives;
};

TEST(EarlierFormat, FoldersOfAnotherClusterSizeComeBackWithTheirNames) {
    const EarlierCase cases[] = {
        {"FAT32, the earlier table survives", 32, 266240, 3000, false, true},
        {"FAT32, a new photo over the earlier table", 32, 266240, 1 << 20, false, false},
        {"FAT16, a fragmented clip through the earlier table", 16, 32768, 3000, true, true},
    };
    for (const EarlierCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        FatImage image(dir.File("card.img"), Format(c.FatBits, c.SizeKiB, 2));
        const std::map<std::string, std::string> earlier = FillEarlierCard(image, c.Fragment);
        // Formatted again with 4 KiB clusters, then a photo taken, as a camera does.
        image.Reformat(Format(c.FatBits, c.SizeKiB, 8));
        const std::string photo = JpegStart(c.NewPhotoBytes, 9);
        image.Mkdir("DCIM");
        image.Mkdir("DCIM/100CANON");
        image.WriteFile("DCIM/100CANON/IMG_0101.JPG", photo);

        EngineRun run(image.Path());
        run.Recover(dir.File("out"));
        std::map<std::string, std::string> expected = {{"DCIM/100CANON/IMG_0101.JPG", photo}};
        for (const auto& [path, bytes] : earlier)
            expected["~LostFiles/" + path] = bytes;
        EXPECT_TRUE(test::SameTree(ReadTree(dir.File("out")), expected));
        EXPECT_TRUE(run.Sentences.empty()) << run.Sentences.front();
        const std::string log = FullLog(dir);
        const size_t note = log.find(kFound);
        ASSERT_NE(note, std::string::npos);
        const std::string sentence = log.substr(note, log.find("\r\n", note) - note);
        EXPECT_NE(sentence.find(" clusters of 1024 bytes from sector "), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find("survived in the copy at sector") != std::string::npos, c.TableSurvives)
            << sentence;
    }
}

TEST(EarlierFormat, AFormatWithTheSameGeometryFindsNothingMore) {
    TempDir dir;
    FatImage image(dir.File("card.img"), Format(16, 32768, 8));
    // The earlier folders lie behind a large file, which the new photo only partly covers.
    image.WriteFile("BIG.BIN", PatternBytes(200000, 1));
    const std::map<std::string, std::string> earlier = FillEarlierCard(image, false);
    const uint32_t dcim = image.FirstCluster("DCIM");
    image.Reformat(Format(16, 32768, 8));
    const std::string photo = JpegStart(3000, 9);
    image.WriteFile("IMG_0101.JPG", photo);

    EngineRun run(image.Path());
    run.Recover(dir.File("out"));
    // The lost-folder scan finds the earlier folders in the present numbering (DCIM without its
    // name, which only the overwritten root held), and nothing is found twice.
    std::map<std::string, std::string> expected = {{"IMG_0101.JPG", photo}};
    for (const auto& [path, bytes] : earlier)
        if (path.rfind("DCIM/", 0) == 0)
            expected["~LostFiles/~#" + std::to_string(dcim) + path.substr(4)] = bytes;
    EXPECT_TRUE(test::SameTree(ReadTree(dir.File("out")), expected));
    EXPECT_EQ(FullLog(dir).find(kFound), std::string::npos);
}

} // namespace
} // namespace qrt
