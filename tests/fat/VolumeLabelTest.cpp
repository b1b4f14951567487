// The volume label of FAT boot records written by mkfs.fat.

#include "FatImage.h"
#include "TestUtil.h"

#include "fat/VolumeLabel.h"

#include <gtest/gtest.h>

#include <string>

namespace qrt {
namespace {

// A view over the string's bytes, valid only while aText lives; sector and noise outlive every
// call that uses them.
std::span<const uint8_t> Bytes(const std::string& aText) {
    return {reinterpret_cast<const uint8_t*>(aText.data()), aText.size()};
}

TEST(VolumeLabelTest, TheBootRecordsLabelOfEveryFatType) {
    test::TempDir dir;
    struct Case {
        int FatBits;
        uint32_t SizeKiB;
        std::string Label;
        std::string Expected;
    };
    const Case cases[] = {
        {12, 1440, "FLOPPY", "FLOPPY"},
        {16, 16384, "CARD 16", "CARD 16"},
        {32, 34000, "ELEVENCHARS", "ELEVENCHARS"},
        {16, 16384, "", ""}, // mkfs.fat writes "NO NAME"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FatBits);
        test::FatImage::Options options;
        options.FatBits = c.FatBits;
        options.SizeKiB = c.SizeKiB;
        options.Label = c.Label;
        std::string image = dir.File("label.img");
        test::FatImage(image, options);
        std::string sector = test::ReadFileBytes(image).substr(0, 512);
        // Seeded with "x" so the test shows that each call overwrites the label, including with an
        // empty one.
        std::string label = "x";
        EXPECT_TRUE(FatBootRecordLabel(Bytes(sector), label));
        EXPECT_EQ(label, c.Expected);
    }

    // Pattern bytes are no boot record. The call returns false and clears the label, and a span
    // shorter than a sector fails too.
    std::string noise = test::PatternBytes(512, 4);
    std::string label = "x";
    EXPECT_FALSE(FatBootRecordLabel(Bytes(noise), label));
    EXPECT_EQ(label, "");
    EXPECT_FALSE(FatBootRecordLabel(Bytes(noise).first(100), label));
}

} // namespace
} // namespace qrt
