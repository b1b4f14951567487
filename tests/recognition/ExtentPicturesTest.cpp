// Structure walkers for pictures: JPEG (EXIF, thumbnails, progressive, restart markers, Multi-Picture),
// PNG, GIF, BMP, TIFF and the camera raws built on TIFF, on files made by ImageMagick, exiftool and
// ffmpeg.

#include "ExtentTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::Describe;
using test::MeasureBytes;

// Reads the four bytes at aAt as an unsigned little-endian number, lowest byte first. The caller
// keeps aAt + 3 inside aBytes.
uint32_t Le32(const std::string& aBytes, size_t aAt) {
    return uint32_t{static_cast<uint8_t>(aBytes[aAt])} |
           (uint32_t{static_cast<uint8_t>(aBytes[aAt + 1])} << 8) |
           (uint32_t{static_cast<uint8_t>(aBytes[aAt + 2])} << 16) |
           (uint32_t{static_cast<uint8_t>(aBytes[aAt + 3])} << 24);
}
// Reads two little-endian bytes at aAt. In a TIFF this is a directory's entry count.
uint16_t Le16(const std::string& aBytes, size_t aAt) {
    return static_cast<uint16_t>(static_cast<uint8_t>(aBytes[aAt]) |
                                 (static_cast<uint8_t>(aBytes[aAt + 1]) << 8));
}
// Overwrites four existing bytes at aAt with aValue, lowest byte first. The string does not grow,
// so aAt + 3 must already lie inside it.
void PutLe32(std::string& aBytes, size_t aAt, uint32_t aValue) {
    for (size_t i = 0; i < 4; ++i)
        aBytes[aAt + i] = static_cast<char>(aValue >> (8 * i));
}
// Gives the low 16 bits of aValue as two bytes, high byte first, which is the order of a JPEG
// segment length.
std::string Be16(uint32_t aValue) {
    return {static_cast<char>(aValue >> 8), static_cast<char>(aValue)};
}
// Builds aValue as a new 4-byte little-endian string so it can be appended, where PutLe32 can only
// overwrite.
std::string Le32Text(uint32_t aValue) {
    std::string text(4, '\0');
    PutLe32(text, 0, aValue);
    return text;
}

// Prints a date in EXIF's "YYYY:MM:DD HH:MM:SS" layout, with " UTC" appended when Utc is set, so
// it compares directly with the strings given to exiftool.
std::string DateText(const TxContentDate& aDate) {
    // A zero year marks a date the walker did not find.
    if (aDate.Year == 0) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d%s", aDate.Year, aDate.Month, aDate.Day,
                  aDate.Hour, aDate.Minute, aDate.Second, aDate.Utc ? " UTC" : "");
    return text;
}

// A JPEG of two images the way cameras store a large preview: an APP2 "MPF" segment right after
// the first image's SOI whose MP index names both images (offsets from the index's TIFF header), the
// second image after the first one's EOI. No tool at hand writes one.
std::string MultiPictureJpeg(const std::string& aFirst, const std::string& aSecond) {
    // TIFF header, a directory of three entries (version, number of images, MP entries), then the
    // two 16-byte MP entries.
    constexpr uint32_t kDirectory = 8, kEntries = kDirectory + 2 + 3 * 12 + 4, kTiffSize = kEntries + 32;
    // kEntries is 8 + 2 + 36 + 4 = 50, the offset where the MP entries start. kTiffSize is 50 + 32
    // = 82. The segment length counts its own two bytes and "MPF\0" (4) as well, giving 88.
    constexpr uint32_t kSegmentLength = 2 + 4 + kTiffSize;
    constexpr uint32_t kTiffStart = 2 + 4 + 4; // after SOI, the marker, the length and "MPF\0"
    // The first image grows by the 2-byte APP2 marker plus the 88-byte segment, so the second
    // image starts at the first image's size + 90 in the output.
    const uint32_t firstSize = static_cast<uint32_t>(aFirst.size()) + 2 + kSegmentLength;
    // Builds a 12-byte directory entry: a little-endian tag, a type whose high byte is zero, a
    // count, then 4 bytes of value or offset.
    auto entry = [](uint16_t aTag, uint16_t aType, uint32_t aCount, const std::string& aValue) {
        std::string e;
        e += static_cast<char>(aTag & 0xFF);
        e += static_cast<char>(aTag >> 8);
        e += static_cast<char>(aType);
        e += '\0';
        return e + Le32Text(aCount) + aValue;
    };
    // Little-endian TIFF header whose first directory sits right after it, at 8.
    std::string tiff = std::string("II*\0", 4) + Le32Text(kDirectory);
    tiff += std::string("\3\0", 2);
    // The version is 4 bytes of type 7, so it fits in the entry itself.
    tiff += entry(0xB000, 7, 4, "0100");
    tiff += entry(0xB001, 4, 1, Le32Text(2));
    // 32 bytes, two 16-byte entries, cannot fit in the entry, so the value holds their offset from
    // the TIFF header, 50.
    tiff += entry(0xB002, 7, 32, Le32Text(kEntries));
    // Next-directory offset 0: the index has this one directory.
    tiff += Le32Text(0);
    // First entry: attribute, size, then offset 0, which the index uses for the image that holds
    // it.
    tiff += Le32Text(0x030000) + Le32Text(firstSize) + Le32Text(0) + std::string(4, '\0');
    // Offsets in the index count from the TIFF header, which begins 10 bytes into the file, so the
    // second image's offset is its file position minus 10.
    tiff += Le32Text(0x010001) + Le32Text(static_cast<uint32_t>(aSecond.size())) +
            Le32Text(firstSize - kTiffStart) + std::string(4, '\0');
    const std::string segment = "\xFF\xE2" + Be16(kSegmentLength) + std::string("MPF\0", 4) + tiff;
    // The segment goes right after the first image's SOI, and the second image follows the first
    // one's EOI unchanged.
    return aFirst.substr(0, 2) + segment + aFirst.substr(2) + aSecond;
}

// One test file: a label for traces, the walker to measure it with, and its full contents.
struct TxSample {
    std::string Name;
    std::string Type; // the default extension its walker is registered under
    std::string Bytes;
};

// Builds every sample once per suite, then shares it across the tests below, which look samples up
// by name through File.
class ExtentPictures : public test::SampleSuite<TxSample> {
protected:
    static void SetUpTestSuite() {
        // Missing tools are recorded in sMissing, and no sample is built at all when any is
        // absent.
        for (const char* tool : {"convert", "exiftool"})
            if (!test::HasTool(tool)) sMissing += std::string(tool) + " is not installed; ";
        if (!sMissing.empty()) return;
        test::TempDir dir;
        // Each command runs in the same temporary directory, so later commands can read files made
        // by earlier ones. Because of that, the order of the make calls matters: progressive.jpg,
        // exif.jpg and modified.jpg start from base.jpg, and the raws start from plain.tif and
        // motorola.tif.
        auto make = [&dir](const std::string& aName, const std::string& aType, const std::string& aCommand) {
            sSamples.push_back({aName, aType, test::MakeFile(dir, aCommand, aName)});
        };
        // The same seed and size give the same plasma picture for every TIFF variant, so they
        // differ only in how they are stored.
        const std::string plasma = "convert -seed 8 -size 300x200 plasma:fractal ";
        make("base.jpg", "jpg", "convert -seed 4 -size 320x240 plasma:fractal -quality 90 base.jpg");
        make("progressive.jpg", "jpg", "convert base.jpg -interlace Plane progressive.jpg");
        make("exif.jpg", "jpg",
             "convert -size 96x72 gradient:white-navy thumb.jpg && cp base.jpg exif.jpg && exiftool -q "
             "-overwrite_original -DateTimeOriginal='2021:07:14 09:26:53' '-ThumbnailImage<=thumb.jpg' "
             "exif.jpg");
        make("modified.jpg", "jpg",
             "cp base.jpg modified.jpg && exiftool -q -overwrite_original -ModifyDate='2019:01:02 03:04:05' "
             "modified.jpg");
        make("image.png", "png", "convert -seed 5 -size 150x100 plasma:fractal image.png");
        make("two-frames.gif", "gif",
             "convert -seed 6 -size 61x40 plasma:fractal plasma:fractal -delay 20 -loop 0 two-frames.gif");
        make("v5.bmp", "bmp", "convert -seed 7 -size 61x40 plasma:fractal v5.bmp");
        make("info.bmp", "bmp", "convert -seed 7 -size 61x40 plasma:fractal BMP3:info.bmp");
        make("palette.bmp", "bmp",
             "convert -seed 7 -size 61x40 plasma:fractal -colors 16 -type palette BMP3:palette.bmp");
        make("plain.tif", "tif", plasma + "-compress none plain.tif");
        make("lzw.tif", "tif", plasma + "-compress lzw lzw.tif");
        make("jpeg.tif", "tif", plasma + "-compress jpeg jpeg.tif");
        // exiftool rewrites a TIFF with its directories first, so only the tiles reach the end.
        make("tiled.tif", "tif",
             plasma + "-define tiff:tile-geometry=64x64 tiles.tif && " +
                 "exiftool -q -Artist=x -o tiled.tif tiles.tif");
        make("motorola.tif", "tif", plasma + "-define tiff:endian=msb motorola.tif");
        make("pages.tif", "tif", plasma + "plasma:fractal plasma:fractal -compress lzw pages.tif");
        make("bigtiff.tif", "tif", plasma + "TIFF64:bigtiff.tif");
        make("exif.tif", "tif",
             "cp plain.tif exif.tif && exiftool -q -overwrite_original "
             "-DateTimeOriginal='2022:03:04 05:06:07' exif.tif");
        make("camera.nef", "nef",
             "cp motorola.tif camera.nef && exiftool -q -overwrite_original -Make=NIKON camera.nef");
        make("camera.dng", "dng", "exiftool -q -DNGVersion=1.4.0.0 -o camera.dng plain.tif");

        // Derived: what no tool writes. The raws whose magic differs from TIFF's get it patched into a
        // TIFF whose first directory is not at offset 8 (the bytes there are pixel data).
        const std::string plain = File("plain.tif");
        const std::string motorola = File("motorola.tif");
        // The CR2 patch overwrites bytes 8 to 11, so the first directory must lie elsewhere or the
        // patch would destroy it. The size check keeps the replacements inside the file.
        if (plain.size() > 16 && Le32(plain, 4) != 8) {
            std::string cr2 = plain, orf = plain, rw2 = plain;
            cr2.replace(8, 4, std::string("CR\2\0", 4));
            // Bytes 2 and 3 hold TIFF's magic number. Here it is replaced by the ORF letters,
            // keeping the little-endian "II" order mark.
            orf.replace(2, 2, "RO");
            rw2.replace(2, 2, std::string("U\0", 2));
            sSamples.push_back({"camera.cr2", "cr2", cr2});
            sSamples.push_back({"camera.orf", "orf", orf});
            sSamples.push_back({"camera.rw2", "rw2", rw2});
        } else {
            ADD_FAILURE() << "plain.tif has its first directory at 8; the raws cannot be made from it";
        }
        // The same ORF patch on the big-endian "MM" file, with the letters in the order used for
        // that byte order.
        if (motorola.size() > 8)
            sSamples.push_back({"motorola.orf", "orf", motorola.substr(0, 2) + "OR" + motorola.substr(4)});
        sSamples.push_back(
            {"multi-picture.jpg", "jpg", MultiPictureJpeg(File("base.jpg"), File("progressive.jpg"))});
        for (const char* bmp : {"v5.bmp", "palette.bmp"}) {
            // The file size field left 0, and wrong: the headers and the pixels give the size.
            std::string zero = File(bmp), wrong = File(bmp);
            // Bytes 2 to 5 of a BMP file header hold the file size.
            PutLe32(zero, 2, 0);
            // A size far beyond the real file, to check that the walker relies on the headers and
            // pixels instead.
            PutLe32(wrong, 2, 0x7FFFFFF0);
            sSamples.push_back({std::string(bmp) + " without its size", "bmp", zero});
            sSamples.push_back({std::string(bmp) + " with a wrong size", "bmp", wrong});
        }
    }
};

TEST_F(ExtentPictures, FilesEndAtTheirLastByteWhateverFollows) {
    for (const TxSample& sample : sSamples) {
        SCOPED_TRACE(sample.Name);
        // An empty sample means its command failed, and asserting here stops the test instead of
        // measuring nothing.
        ASSERT_FALSE(sample.Bytes.empty());
        test::ExpectEndsAtItsSize(sample.Type, sample.Bytes);
    }
}

TEST_F(ExtentPictures, CutFilesAreTruncated) {
    for (const TxSample& sample : sSamples) {
        SCOPED_TRACE(sample.Name);
        // Cuts once in the middle and once just before the last byte, so even a missing final byte
        // must be noticed.
        for (size_t cut : {sample.Bytes.size() / 2, sample.Bytes.size() - 1})
            test::ExpectTruncatedWhenCut(sample.Type, sample.Bytes, cut);
    }
}

TEST_F(ExtentPictures, DamagedStructureIsNeverComplete) {
    struct TxDamage {
        const char* What;
        const char* Sample;
        const char* Type;
        std::function<void(std::string&)> Patch;
    };
    // Bytes 4 to 7 of a little-endian TIFF give the first directory's offset.
    auto tiffDirectory = [](const std::string& aBytes) { return Le32(aBytes, 4); };
    const TxDamage damages[] = {
        {"SOI overwritten", "base.jpg", "jpg", [](std::string& b) { b[1] = 0x00; }},
        {"first segment one byte longer", "base.jpg", "jpg",
         [](std::string& b) { b[5] = static_cast<char>(b[5] + 1); }},
        {"EXIF segment shorter (its thumbnail's EOI shows)", "exif.jpg", "jpg",
         [](std::string& b) {
             // Finds the first APP1 segment, the EXIF one, and reads its big-endian length from
             // the two bytes after the marker.
             const size_t app1 = b.find("\xFF\xE1");
             const uint32_t length =
                 (uint32_t{static_cast<uint8_t>(b[app1 + 2])} << 8) | static_cast<uint8_t>(b[app1 + 3]);
             // Shortening the segment by one byte puts its end inside the EXIF data.
             b.replace(app1 + 2, 2, Be16(length - 1));
         }},
        {"MP index names no image where the second one is", "multi-picture.jpg", "jpg",
         [](std::string& b) {
             // "MPF" starts 4 bytes before the TIFF header. Adding 50 reaches the entries, 16
             // skips the first entry, and 8 skips attribute and size to reach the second image's
             // offset. Adding 2 moves that offset past the second image's SOI.
             const size_t entry = b.find("MPF") + 4 + 50 + 16 + 8;
             PutLe32(b, entry, Le32(b, entry) + 2);
         }},
        {"chunk length with the top bit", "image.png", "png",
         [](std::string& b) { b[b.find("IDAT") - 4] = '\x80'; }},
        {"chunk type not letters", "image.png", "png", [](std::string& b) { b[b.find("IDAT") + 2] = '@'; }},
        {"IEND without its CRC", "image.png", "png", [](std::string& b) { b[b.size() - 1] = 0; }},
        {"GIF version", "two-frames.gif", "gif", [](std::string& b) { b[4] = '8'; }},
        {"trailer overwritten", "two-frames.gif", "gif", [](std::string& b) { b.back() = 0x00; }},
        {"second image separator", "two-frames.gif", "gif",
         [](std::string& b) { b[b.rfind("\x21\xF9\x04") + 8] = 0x2D; }},
        {"DIB header size", "info.bmp", "bmp", [](std::string& b) { b[14] = 0x29; }},
        {"planes", "v5.bmp", "bmp", [](std::string& b) { b[26] = 2; }},
        {"first directory inside the header", "plain.tif", "tif", [](std::string& b) { PutLe32(b, 4, 4); }},
        {"directory of no entries", "plain.tif", "tif",
         [&](std::string& b) { b[tiffDirectory(b)] = b[tiffDirectory(b) + 1] = 0; }},
        {"directory of absurdly many entries", "lzw.tif", "tif",
         [&](std::string& b) { b[tiffDirectory(b)] = b[tiffDirectory(b) + 1] = '\xFF'; }},
        {"a plain TIFF is no CR2", "plain.tif", "cr2", [](std::string&) {}},
        {"a plain TIFF is no ORF", "plain.tif", "orf", [](std::string&) {}},
        {"a plain TIFF is no RW2", "plain.tif", "rw2", [](std::string&) {}},
        {"a BigTIFF is no NEF", "bigtiff.tif", "nef", [](std::string&) {}},
    };
    // Each damage starts from a fresh copy of its sample, so patches never combine.
    for (const TxDamage& damage : damages) {
        SCOPED_TRACE(std::string(damage.Sample) + ": " + damage.What);
        std::string bytes = File(damage.Sample);
        ASSERT_FALSE(bytes.empty());
        damage.Patch(bytes);
        // 5000 bytes follow the damaged file, so a walker that ran past the damage would report a
        // length beyond the file's size.
        const TxFileExtent extent = MeasureBytes(damage.Type, bytes + test::PatternBytes(5000, 3));
        // Either a broken walk or a rejected format passes. A raw checked against a plain TIFF,
        // for example, is expected to be rejected.
        EXPECT_TRUE(extent.End == TxExtentEnd::Broken || extent.End == TxExtentEnd::NotThisFormat)
            << Describe(extent);
        // The walker may stop early at the damage, but must never claim the appended bytes.
        EXPECT_LE(extent.Length, bytes.size());
    }
}

TEST_F(ExtentPictures, TiffDirectoryLoopsEndTheWalk) {
    // The last directory of a multi-page TIFF pointing back at the first one, and the first at itself.
    std::string pages = File("pages.tif");
    ASSERT_FALSE(pages.empty());
    // A directory's next-directory offset sits after its 2-byte count and 12 bytes per entry.
    const uint32_t first = Le32(pages, 4);
    uint32_t last = first;
    // Follows the chain to the directory whose next offset is 0. The ten-step bound ends the
    // search even if the chain is longer or already loops.
    for (int i = 0; i < 10 && Le32(pages, last + 2 + 12 * Le16(pages, last)) != 0; ++i)
        last = Le32(pages, last + 2 + 12 * Le16(pages, last));
    // Only a file of several directories gives a loop distinct from the self-reference.
    ASSERT_NE(last, first);
    std::string loop = pages, self = pages;
    PutLe32(loop, last + 2 + 12 * Le16(pages, last), first);
    // Entry counts are read from the unpatched pages, and they are unchanged in both copies.
    PutLe32(self, first + 2 + 12 * Le16(pages, first), first);
    for (const std::string* bytes : {&loop, &self}) {
        // The zero bytes appended after the file are not part of it, so the length must stop at
        // the file's own end.
        const TxFileExtent extent = MeasureBytes("tif", *bytes + std::string(1000, '\0'));
        EXPECT_EQ(extent.End, TxExtentEnd::Complete) << Describe(extent);
        // With the first directory pointing at itself, the later pages are no longer reached, so
        // the lower bound is only the first directory's offset. The loop still reaches every
        // directory, so it must cover the whole file.
        EXPECT_GE(extent.Length, bytes == &self ? first : pages.size()) << Describe(extent);
        EXPECT_LE(extent.Length, pages.size()) << Describe(extent);
    }
}

// A directory whose thousands of SubIFD entries each list the same long table of offsets: millions of
// offsets to read and queue where the file holds a few thousand. The walk stops at that directory
// instead of spending memory and time on them.
TEST_F(ExtentPictures, TiffDirectoriesListingOneTableOverAndOverBreakTheFile) {
    std::string bytes = File("plain.tif");
    ASSERT_FALSE(bytes.empty());
    const uint32_t first = Le32(bytes, 4);
    // Offset of the single directory's next-directory field, which gets linked to the new
    // directory below.
    const uint32_t next = first + 2 + 12 * Le16(bytes, first);
    ASSERT_EQ(Le32(bytes, next), 0u);
    constexpr uint32_t kEntries = 2000, kOffsets = 4096;
    // The table of 4096 offsets, each pointing back at the first directory, starts at the file's
    // old end.
    const auto table = static_cast<uint32_t>(bytes.size());
    for (uint32_t i = 0; i < kOffsets; ++i)
        bytes += Le32Text(first);
    const auto directory = static_cast<uint32_t>(bytes.size());
    // Entry count 2000, little-endian.
    bytes += std::string{static_cast<char>(kEntries & 0xFF), static_cast<char>(kEntries >> 8)};
    for (uint32_t i = 0; i < kEntries; ++i)
        bytes += std::string("\x4A\x01\x04\x00", 4) + Le32Text(kOffsets) + Le32Text(table); // SubIFDs, LONG
    bytes += Le32Text(0);
    // Chains the new directory after the first one, so the walk reaches it.
    PutLe32(bytes, next, directory);

    const TxFileExtent extent = MeasureBytes("tif", bytes + std::string(1000, '\0'));
    EXPECT_EQ(extent.End, TxExtentEnd::Broken) << Describe(extent);
    // The extent ends exactly where the offending directory starts. 2000 entries of 4096 offsets
    // each would be 8,192,000 offsets, and none of them is counted.
    EXPECT_EQ(extent.Length, directory) << Describe(extent);
}

TEST_F(ExtentPictures, DatesComeFromExif) {
    const std::pair<const char*, const char*> cases[] = {
        {"exif.jpg", "2021:07:14 09:26:53"},     // DateTimeOriginal, beside a thumbnail
        {"modified.jpg", "2019:01:02 03:04:05"}, // only DateTime of the first directory
        {"base.jpg", "none"},
        {"exif.tif", "2022:03:04 05:06:07"},
    };
    for (const auto& [name, date] : cases) {
        SCOPED_TRACE(name);
        // The walker type is the extension after the last dot, "jpg" for "exif.jpg".
        const std::string type = std::string(name).substr(std::string(name).rfind('.') + 1);
        const TxFileExtent extent = MeasureBytes(type, File(name));
        EXPECT_EQ(DateText(extent.Date), date);
    }
    // The thumbnail is there, with an EOI of its own before the image's.
    EXPECT_NE(File("exif.jpg").find("\xFF\xD8\xFF", 2), std::string::npos);
}

TEST(ExtentJpeg, RestartMarkersAreScanData) {
    QRT_SKIP_WITHOUT_TOOL("ffmpeg");
    test::TempDir dir;
    // ffmpeg's MJPEG encoder puts a restart marker between its slices.
    const std::string jpeg =
        test::MakeFile(dir,
                       "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 "
                       "-threads 4 -slices 4 -c:v mjpeg -pix_fmt yuvj420p restart.jpg",
                       "restart.jpg");
    ASSERT_FALSE(jpeg.empty());
    // A DRI segment, marker FFDD, sets a restart interval. Without it the file has no restart
    // markers, and the test would prove nothing.
    ASSERT_NE(jpeg.find("\xFF\xDD"), std::string::npos) << "no DRI segment: no restart markers to test";
    test::ExpectEndsAtItsSize("jpg", jpeg);
    test::ExpectTruncatedWhenCut("jpg", jpeg, jpeg.size() - 1);
}

} // namespace
} // namespace qrt
