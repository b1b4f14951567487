// Structure walkers of the media formats (RIFF, ISO base media, MP3, Ogg, FLAC, Matroska) on files
// made at test time by ffmpeg, sox and ImageMagick: where each file ends behind slack, cut short, or
// with its structure damaged.

#include "ExtentTestSupport.h"
#include "TestUtil.h"
#include "recognition/FileExtent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::Describe;
using test::MeasureBytes;

// ---------------------------------------------------------------------------------------------
// Building blocks for the files and the damage made by hand
// ---------------------------------------------------------------------------------------------

std::string Be32(uint64_t aValue) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(aValue >> (8 * (3 - i)));
    return s;
}

std::string Be64(uint64_t aValue) {
    return Be32(aValue >> 32) + Be32(aValue & 0xFFFFFFFFu);
}

std::string Le32(uint64_t aValue) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(aValue >> (8 * i));
    return s;
}

uint32_t ReadBe32(const std::string& aBytes, size_t aAt) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<uint8_t>(aBytes.at(aAt + i));
    return v;
}

uint32_t ReadLe32(const std::string& aBytes, size_t aAt) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<uint8_t>(aBytes.at(aAt + i));
    return v;
}

std::string IsoBox(const std::string& aType, const std::string& aPayload) {
    return Be32(8 + aPayload.size()) + aType + aPayload;
}

// A Canon CR3 laid out as the camera writes it: file type, movie with its header and the track of the
// raw data (64-bit chunk offsets), XMP and preview boxes, then the media data. No tool writes one.
std::string MakeCr3(uint64_t aCreated1904) {
    const std::string ftyp = IsoBox("ftyp", "crx " + Be32(1) + "crx isom");
    std::string mvhd = std::string("\x01\0\0\0", 4) + Be64(aCreated1904) + Be64(aCreated1904) + Be32(1000) +
                       Be64(2000) + std::string(80, '\0');
    const std::string canon =
        IsoBox("uuid", std::string("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46"
                                   "\x2b\x6a\x48",
                                   16) +
                           IsoBox("CNCV", "CanonCR3_001/00.09.00/00.00.00"));
    const std::string xmp = IsoBox("uuid", std::string(16, '\x42') + "<x:xmpmeta/>");
    const std::string preview = IsoBox("uuid", std::string(16, '\x43') + std::string(300, '\x11'));
    const std::string raw = test::PatternBytes(5000, 3);
    // One chunk of one sample: the raw image, at the start of the media data.
    auto stbl = [&](uint64_t aOffset) {
        const std::string full(4, '\0');
        return IsoBox("stbl", IsoBox("stsc", full + Be32(1) + Be32(1) + Be32(1) + Be32(1)) +
                                  IsoBox("stsz", full + Be32(0) + Be32(1) + Be32(raw.size())) +
                                  IsoBox("co64", full + Be32(1) + Be64(aOffset)));
    };
    auto moov = [&](uint64_t aOffset) {
        const std::string trak = IsoBox("trak", IsoBox("mdia", IsoBox("minf", stbl(aOffset))));
        return IsoBox("moov", canon + IsoBox("mvhd", mvhd) + trak);
    };
    const uint64_t dataAt = ftyp.size() + moov(0).size() + xmp.size() + preview.size() + 8;
    return ftyp + moov(dataAt) + xmp + preview + IsoBox("mdat", raw);
}

// ---------------------------------------------------------------------------------------------
// The samples
// ---------------------------------------------------------------------------------------------

// The structure a sample's damage hits.
enum class TxDamage {
    HalveBoxSize,    // the 32-bit big-endian size of the box named by the landmark, halved
    DoubleChunkSize, // the 32-bit little-endian size of a RIFF chunk, doubled (it crosses its parent)
    FrameHeader,     // the header of a frame in the middle (found by ffprobe) zeroed
    PageLacing,      // the first lacing value of a page in the middle changed: the page's size
    ElementSize,     // the last byte of the first Cluster's size changed by one
};

struct TxMediaSample {
    const char* File;      // the name it is made under (and the test's name)
    const char* Extension; // the walker
    const char* Tool;      // nullptr: built by hand
    const char* Command;
    const char* Needs; // the encoders (ffmpeg) or the format (ImageMagick) the command uses
    TxDamage Damage;
    const char* Landmark = ""; // where the damaged size is: the bytes searched for
    int SizeAt = 0;            // the size field's offset from the landmark
};

#define QRT_AV "-f lavfi -i testsrc=duration=2:size=320x240:rate=25 -f lavfi -i sine=duration=2 "
#define QRT_TONE "-f lavfi -i sine=duration=2 "
#define QRT_FFMPEG "ffmpeg -nostdin -v error -y "
#define QRT_DATE "-metadata creation_time=2021-06-05T14:30:00Z "

const TxMediaSample kSamples[] = {
    {"moov_last.mp4", "mp4", "ffmpeg", QRT_FFMPEG QRT_AV "-c:v libx264 -c:a aac " QRT_DATE "moov_last.mp4",
     "libx264 aac", TxDamage::HalveBoxSize, "mdat", -4},
    {"faststart.mp4", "mp4", "ffmpeg",
     QRT_FFMPEG QRT_AV "-c:v libx264 -c:a aac -movflags +faststart faststart.mp4", "libx264 aac",
     TxDamage::HalveBoxSize, "mdat", -4},
    {"camera.mov", "mov", "ffmpeg", QRT_FFMPEG QRT_AV "-c:v mpeg4 -c:a pcm_s16le " QRT_DATE "camera.mov",
     "mpeg4 pcm_s16le", TxDamage::HalveBoxSize, "mdat", -4},
    {"phone.3gp", "3gp", "ffmpeg",
     QRT_FFMPEG
     "-f lavfi -i testsrc=duration=2:size=176x144:rate=15 -f lavfi -i sine=duration=2:sample_rate=8000 "
     "-c:v h263 -c:a aac -ac 1 phone.3gp",
     "h263 aac", TxDamage::HalveBoxSize, "mdat", -4},
    {"song.m4a", "m4a", "ffmpeg", QRT_FFMPEG QRT_TONE "-c:a aac -metadata title=Tone song.m4a", "aac",
     TxDamage::HalveBoxSize, "mdat", -4},
    {"image.heic", "heic", "convert", "convert -size 96x64 gradient:red-blue image.heic", "HEIC",
     TxDamage::HalveBoxSize, "mdat", -4},
    {"image.avif", "avif", "convert", "convert -size 96x64 gradient:red-blue image.avif", "AVIF",
     TxDamage::HalveBoxSize, "mdat", -4},
    {"raw.cr3", "cr3", nullptr, "", "", TxDamage::HalveBoxSize, "mdat", -4},
    {"ffmpeg.wav", "wav", "ffmpeg", QRT_FFMPEG QRT_TONE "ffmpeg.wav", "pcm_s16le", TxDamage::DoubleChunkSize,
     "data", 4},
    // 8-bit mono, one sample: an odd data chunk and its pad byte.
    {"odd.wav", "wav", "sox", "sox -n -b 8 -c 1 -r 8000 odd.wav synth 0.000125 sine 440", "",
     TxDamage::DoubleChunkSize, "data", 4},
    {"clip.avi", "avi", "ffmpeg", QRT_FFMPEG QRT_AV "-c:v mpeg4 -c:a libmp3lame clip.avi", "mpeg4 libmp3lame",
     TxDamage::DoubleChunkSize, "movi", -4},
    {"lossy.webp", "webp", "convert", "convert -size 96x64 gradient:red-blue lossy.webp", "WEBP",
     TxDamage::DoubleChunkSize, "VP8", 4},
    {"alpha.webp", "webp", "convert",
     "convert -size 96x64 gradient:red-blue -alpha set -channel A -evaluate set 50% -define "
     "webp:lossless=true "
     "alpha.webp",
     "WEBP", TxDamage::DoubleChunkSize, "VP8", 4},
    {"tagged.mp3", "mp3", "ffmpeg",
     QRT_FFMPEG QRT_TONE "-c:a libmp3lame -metadata title=Tone -write_id3v1 1 tagged.mp3", "libmp3lame",
     TxDamage::FrameHeader},
    {"bare.mp3", "mp3", "ffmpeg",
     QRT_FFMPEG QRT_TONE "-c:a libmp3lame -write_xing 0 -id3v2_version 0 bare.mp3", "libmp3lame",
     TxDamage::FrameHeader},
    {"song.ogg", "ogg", "ffmpeg", QRT_FFMPEG QRT_TONE "-c:a libvorbis song.ogg", "libvorbis",
     TxDamage::PageLacing},
    // Two logical streams, multiplexed: the file ends with the last page of the later one.
    {"movie.ogv", "ogg", "ffmpeg", QRT_FFMPEG QRT_AV "-c:v libtheora -c:a libvorbis -f ogg movie.ogv",
     "libtheora libvorbis", TxDamage::PageLacing},
    {"song.flac", "flac", "ffmpeg", QRT_FFMPEG QRT_TONE "-c:a flac song.flac", "flac", TxDamage::FrameHeader},
    // Written to a pipe: STREAMINFO without the total of samples, nor the real largest frame.
    {"piped.flac", "flac", "ffmpeg", QRT_FFMPEG QRT_TONE "-c:a flac -f flac - > piped.flac", "flac",
     TxDamage::FrameHeader},
    {"clip.mkv", "mkv", "ffmpeg", QRT_FFMPEG QRT_AV "-c:v libx264 -c:a flac clip.mkv", "libx264 flac",
     TxDamage::ElementSize},
    {"clip.webm", "webm", "ffmpeg",
     QRT_FFMPEG QRT_AV "-c:v libvpx -deadline realtime -cpu-used 8 -c:a libvorbis clip.webm",
     "libvpx libvorbis", TxDamage::ElementSize},
};

// Seconds from 1904-01-01 to 2023-03-04 05:06:07, the date of the hand-built CR3.
constexpr uint64_t kCr3Created = 3760751167;

// Why a program cannot make a file here: it is not installed, or lacks an encoder (ffmpeg) or a
// format it can write (ImageMagick) of aNeeds. Empty when it can.
std::string Missing(const std::string& aTool, const std::string& aNeeds) {
    if (!test::HasTool(aTool)) return aTool + " is not installed";
    const bool ffmpeg = aTool == "ffmpeg", convert = aTool == "convert";
    if (aNeeds.empty() || (!ffmpeg && !convert)) return {};
    static std::map<std::string, std::string> lists;
    if (!lists.count(aTool))
        test::RunCommand(ffmpeg ? "ffmpeg -hide_banner -encoders" : "convert -list format", &lists[aTool]);
    std::istringstream needs(aNeeds);
    for (std::string need; needs >> need;) {
        bool listed = false;
        std::istringstream lines(lists[aTool]);
        for (std::string line; !listed && std::getline(lines, line);) {
            // ffmpeg: " A....D flac   FLAC (...)"; ImageMagick: "     HEIC* HEIC      rw+   ...".
            std::istringstream words(line);
            std::string first, second, third;
            words >> first >> second >> third;
            if (ffmpeg) listed = second == need;
            if (convert)
                listed = (first == need || first == need + "*") && third.find('w') != std::string::npos;
        }
        if (!listed) return aTool + " cannot write " + need;
    }
    return {};
}

// The bytes of a sample, made once for all tests; empty with aWhy set when it cannot be made here.
const std::string& SampleBytes(const TxMediaSample& aSample, std::string& aWhy) {
    static test::TempDir dir;
    static std::map<std::string, std::string> made;
    auto it = made.find(aSample.File);
    if (it != made.end()) return it->second;
    std::string bytes;
    if (!aSample.Tool) {
        bytes = MakeCr3(kCr3Created);
    } else if (aWhy = Missing(aSample.Tool, aSample.Needs); !aWhy.empty()) {
        static const std::string none;
        return none;
    } else {
        bytes = test::MakeFile(dir, aSample.Command, aSample.File);
    }
    return made.emplace(aSample.File, bytes).first->second;
}

#define QRT_SAMPLE(sample, bytes)                                                                            \
    std::string why_;                                                                                        \
    const std::string& bytes = SampleBytes(sample, why_);                                                    \
    if (!why_.empty()) GTEST_SKIP() << why_;                                                                 \
    ASSERT_FALSE(bytes.empty())

// Where ffprobe finds the frames of a file (their byte offsets).
std::vector<size_t> FramePositions(const std::string& aBytes, const std::string& aName) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File(aName), aBytes);
    std::string output;
    if (test::RunCommand("ffprobe -v error -show_entries packet=pos -of csv=p=0 " +
                             test::ShellQuote(dir.File(aName)),
                         &output) != 0)
        return {};
    std::vector<size_t> positions;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            positions.push_back(std::stoul(line));
    std::sort(positions.begin(), positions.end());
    return positions;
}

// The sample with its structure damaged; empty when the structure to damage was not found.
std::string Damaged(const TxMediaSample& aSample, std::string aBytes) {
    switch (aSample.Damage) {
    case TxDamage::HalveBoxSize: {
        const size_t found = aBytes.find(aSample.Landmark);
        if (found == std::string::npos) return {};
        const size_t at = found + aSample.SizeAt;
        aBytes.replace(at, 4, Be32(ReadBe32(aBytes, at) / 2));
        return aBytes;
    }
    case TxDamage::DoubleChunkSize: {
        const size_t found = aBytes.find(aSample.Landmark, 12);
        if (found == std::string::npos) return {};
        const size_t at = found + aSample.SizeAt;
        aBytes.replace(at, 4, Le32(ReadLe32(aBytes, at) * 2 + 2));
        return aBytes;
    }
    case TxDamage::FrameHeader: {
        const std::vector<size_t> frames = FramePositions(aBytes, aSample.File);
        if (frames.size() < 8) return {};
        aBytes.replace(frames[frames.size() / 2], 4, std::string(4, '\0'));
        return aBytes;
    }
    case TxDamage::PageLacing: {
        std::vector<size_t> pages;
        for (size_t at = aBytes.find("OggS"); at != std::string::npos; at = aBytes.find("OggS", at + 1))
            pages.push_back(at);
        if (pages.size() < 4) return {};
        const size_t lacing = pages[pages.size() / 2] + 27;
        aBytes[lacing] = static_cast<char>(static_cast<uint8_t>(aBytes[lacing]) == 255 ? 200 : 255);
        return aBytes;
    }
    case TxDamage::ElementSize: {
        const size_t cluster = aBytes.find("\x1F\x43\xB6\x75");
        if (cluster == std::string::npos) return {};
        const size_t sizeLength = std::countl_zero(static_cast<uint8_t>(aBytes[cluster + 4])) + 1;
        char& last = aBytes[cluster + 4 + sizeLength - 1];
        last = static_cast<char>(static_cast<uint8_t>(last) + 1);
        return aBytes;
    }
    }
    return {};
}

void PrintTo(const TxMediaSample& aSample, std::ostream* aOut) {
    *aOut << aSample.File;
}

class ExtentMediaSamples : public ::testing::TestWithParam<TxMediaSample> {};

// The file, whatever follows it on the card, is cut at its last byte.
TEST_P(ExtentMediaSamples, EndsAtTheFilesLastByte) {
    const TxMediaSample& sample = GetParam();
    QRT_SAMPLE(sample, bytes);
    // Old data, zeros, or nothing at all.
    for (const std::string& slack :
         {test::PatternBytes(70000, 11), std::string(70000, '\0'), std::string()}) {
        EXPECT_EQ(Describe(MeasureBytes(sample.Extension, bytes + slack)),
                  Describe({TxExtentEnd::Complete, bytes.size(), {}}))
            << slack.size() << " bytes after it";
    }
}

TEST_P(ExtentMediaSamples, CutShortIsTruncated) {
    const TxMediaSample& sample = GetParam();
    QRT_SAMPLE(sample, bytes);
    // A cut between two frames of a stream without tags looks like its end to any walker; these cuts
    // fall inside frames of the samples made here.
    for (size_t cut : {bytes.size() / 3 + 5, bytes.size() * 2 / 3 + 1, bytes.size() - 1}) {
        const TxFileExtent extent = MeasureBytes(sample.Extension, bytes.substr(0, cut));
        EXPECT_EQ(Describe(extent), Describe({TxExtentEnd::Truncated, cut, {}})) << "cut at " << cut;
    }
}

TEST_P(ExtentMediaSamples, DamagedStructureIsNeverComplete) {
    const TxMediaSample& sample = GetParam();
    QRT_SAMPLE(sample, bytes);
    if (sample.Damage == TxDamage::FrameHeader) QRT_SKIP_WITHOUT_TOOL("ffprobe");
    const std::string damaged = Damaged(sample, bytes);
    ASSERT_FALSE(damaged.empty()) << "no structure to damage found";
    for (const std::string& slack : {test::PatternBytes(70000, 5), std::string(70000, '\0')}) {
        const TxFileExtent extent = MeasureBytes(sample.Extension, damaged + slack);
        EXPECT_TRUE(extent.End == TxExtentEnd::Broken || extent.End == TxExtentEnd::NotThisFormat)
            << Describe(extent);
        EXPECT_LE(extent.Length, bytes.size()) << Describe(extent);
    }
}

INSTANTIATE_TEST_SUITE_P(, ExtentMediaSamples, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<TxMediaSample>& aInfo) {
                             std::string name = aInfo.param.File;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

const TxMediaSample& Sample(const char* aFile) {
    return *std::find_if(std::begin(kSamples), std::end(kSamples),
                         [&](const TxMediaSample& s) { return std::strcmp(s.File, aFile) == 0; });
}

// ---------------------------------------------------------------------------------------------
// The date of a movie
// ---------------------------------------------------------------------------------------------

TEST(ExtentMediaDates, MovieHeaderGivesTheCreationTime) {
    struct {
        const char* File;
        TxContentDate Expected;
    } const cases[] = {
        {"moov_last.mp4", {2021, 6, 5, 14, 30, 0, true}}, // version 0: 32-bit seconds
        {"camera.mov", {2021, 6, 5, 14, 30, 0, true}},
        {"raw.cr3", {2023, 3, 4, 5, 6, 7, true}}, // version 1: 64-bit seconds
        {"faststart.mp4", {}},                    // made without a date: the header holds 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        std::string why;
        const std::string& bytes = SampleBytes(Sample(c.File), why);
        if (!why.empty()) continue;
        const TxFileExtent extent = MeasureBytes(Sample(c.File).Extension, bytes);
        ASSERT_EQ(extent.End, TxExtentEnd::Complete) << Describe(extent);
        const TxContentDate& d = extent.Date;
        EXPECT_EQ(std::vector<int>({d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.Utc}),
                  std::vector<int>({c.Expected.Year, c.Expected.Month, c.Expected.Day, c.Expected.Hour,
                                    c.Expected.Minute, c.Expected.Second, c.Expected.Utc}));
    }
}

// ---------------------------------------------------------------------------------------------
// Layouts the tools do not write, made from their files
// ---------------------------------------------------------------------------------------------

// Older QuickTime cameras start a movie without a file type box. The ftyp box is turned into another
// box of the same size, so that the sample offsets in the movie still hold.
TEST(ExtentMediaLayouts, MovieWithoutFileTypeBox) {
    QRT_SAMPLE(Sample("camera.mov"), bytes);
    for (const char* first : {"mdat", "wide", "free"}) {
        std::string movie = bytes;
        movie.replace(4, 4, first);
        const TxFileExtent extent = MeasureBytes("mov", movie + test::PatternBytes(5000, 1));
        EXPECT_EQ(Describe(extent), Describe({TxExtentEnd::Complete, bytes.size(), {}})) << first;
    }
}

// The "free" box ffmpeg leaves before the media data is where a 64-bit size goes: the two headers
// become one mdat header with a largesize.
TEST(ExtentMediaLayouts, MediaDataWithLargeSize) {
    QRT_SAMPLE(Sample("moov_last.mp4"), bytes);
    const size_t mdat = bytes.find("mdat") - 4;
    ASSERT_EQ(bytes.substr(mdat - 4, 4), "free");
    std::string movie = bytes;
    const uint64_t size = ReadBe32(bytes, mdat) + 8;
    movie.replace(mdat - 8, 16, Be32(1) + "mdat" + Be64(size));
    EXPECT_EQ(Describe(MeasureBytes("mp4", movie + std::string(3000, '\0'))),
              Describe({TxExtentEnd::Complete, bytes.size(), {}}));
    // A size smaller than the header is none.
    movie.replace(mdat, 8, Be64(15));
    EXPECT_EQ(MeasureBytes("mp4", movie).End, TxExtentEnd::Broken);
}

// An AVI over a gibibyte goes on in AVIX chunks.
TEST(ExtentMediaLayouts, OpenDmlAviTakesTheAvixChunksThatFollow) {
    QRT_SAMPLE(Sample("clip.avi"), bytes);
    const std::string frame = "00dc" + Le32(6) + "abcdef";
    const std::string movi = "LIST" + Le32(4 + frame.size()) + "movi" + frame;
    const std::string avix = "RIFF" + Le32(4 + movi.size()) + "AVIX" + movi;
    const std::string file = bytes + avix + avix;
    EXPECT_EQ(Describe(MeasureBytes("avi", file + test::PatternBytes(3000, 2))),
              Describe({TxExtentEnd::Complete, file.size(), {}}));
    EXPECT_EQ(Describe(MeasureBytes("avi", file.substr(0, file.size() - 3))),
              Describe({TxExtentEnd::Truncated, file.size() - 3, {}}));
    // An AVIX whose chunk runs past it.
    std::string broken = file;
    broken.replace(bytes.size() + avix.size() + 16, 4, Le32(500));
    EXPECT_EQ(MeasureBytes("avi", broken + std::string(3000, '\0')).End, TxExtentEnd::Broken);
}

// An APEv2 tag after the frames belongs to the file, with its header or only its footer, before an
// ID3v1 tag or without one.
TEST(ExtentMediaLayouts, Mp3KeepsItsApeTag) {
    QRT_SAMPLE(Sample("bare.mp3"), bytes);
    const std::string item = Le32(4) + Le32(0) + std::string("Title\0Tone", 10);
    auto apeBlock = [&](bool aHeader) {
        const uint32_t flags = (1u << 31) | (aHeader ? 1u << 29 : 0);
        return "APETAGEX" + Le32(2000) + Le32(item.size() + 32) + Le32(1) + Le32(flags) +
               std::string(8, '\0');
    };
    const std::string withHeader = apeBlock(true) + item + apeBlock(false);
    const std::string footerOnly = item + apeBlock(false);
    const std::string id3v1 = "TAG" + std::string(125, ' ');
    for (const std::string& tags : {withHeader, withHeader + id3v1, footerOnly, footerOnly + id3v1}) {
        const std::string file = bytes + tags;
        EXPECT_EQ(Describe(MeasureBytes("mp3", file + test::PatternBytes(4000, 9))),
                  Describe({TxExtentEnd::Complete, file.size(), {}}));
    }
}

// Sizes written as unknown (all value bits set), as by a recorder that could not go back to write them.
TEST(ExtentMediaLayouts, MatroskaElementsOfUnknownSize) {
    if (const std::string why = Missing("ffmpeg", "libvpx libvorbis"); !why.empty()) GTEST_SKIP() << why;
    // Written to a pipe: the Segment's size is unknown, so the file goes on as far as there are bytes.
    test::TempDir dir;
    const std::string piped = test::MakeFile(
        dir,
        QRT_FFMPEG QRT_AV "-c:v libvpx -deadline realtime -cpu-used 8 -c:a libvorbis -f webm - > piped.webm",
        "piped.webm");
    ASSERT_FALSE(piped.empty());
    const std::string candidate = piped + test::PatternBytes(3000, 4);
    EXPECT_EQ(Describe(MeasureBytes("webm", candidate)),
              Describe({TxExtentEnd::Truncated, candidate.size(), {}}));

    // A Cluster of unknown size in a Segment of known size ends where the next child of the Segment
    // begins. No tool writes one.
    QRT_SAMPLE(Sample("clip.mkv"), bytes);
    const size_t cluster = bytes.find("\x1F\x43\xB6\x75");
    ASSERT_NE(cluster, std::string::npos);
    std::string open = bytes;
    const size_t length = std::countl_zero(static_cast<uint8_t>(open[cluster + 4])) + 1;
    open[cluster + 4] = static_cast<char>(0xFF >> (length - 1));
    for (size_t i = 1; i < length; ++i)
        open[cluster + 4 + i] = '\xFF';
    EXPECT_EQ(Describe(MeasureBytes("mkv", open + test::PatternBytes(3000, 4))),
              Describe({TxExtentEnd::Complete, bytes.size(), {}}));
}

// ---------------------------------------------------------------------------------------------
// The walkers jump over the media data
// ---------------------------------------------------------------------------------------------

// A candidate of several gibibytes held as a few pieces in memory, zeros elsewhere, that counts the
// bytes a walker asks for.
class TxSparseSource : public IExtentSource {
public:
    TxSparseSource(uint64_t aLimit) : fLimit(aLimit) {}
    void Put(uint64_t aOffset, const std::string& aBytes) { fPieces[aOffset] = aBytes; }
    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        if (aOffset >= fLimit) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(aCount, fLimit - aOffset));
        auto* out = static_cast<char*>(aBuffer);
        std::memset(out, 0, n);
        for (const auto& [at, piece] : fPieces) {
            const uint64_t from = std::max(at, aOffset), to = std::min(at + piece.size(), aOffset + n);
            if (from < to) std::memcpy(out + (from - aOffset), piece.data() + (from - at), to - from);
        }
        fRead += n;
        return n;
    }
    uint64_t Limit() const override { return fLimit; }
    uint64_t Read() const { return fRead; }

private:
    uint64_t fLimit;
    std::map<uint64_t, std::string> fPieces;
    uint64_t fRead = 0;
};

TEST(ExtentMediaSpeed, WalkersJumpOverTheMediaData) {
    constexpr uint64_t kData = 5ull << 30; // past what 32-bit sizes hold
    // A movie whose media data is 5 GiB: a 64-bit mdat size, the movie box after it.
    {
        QRT_SAMPLE(Sample("moov_last.mp4"), bytes);
        const size_t mdat = bytes.find("mdat") - 4;
        const size_t moov = bytes.find("moov") - 4;
        const uint64_t end = mdat - 8 + kData + (bytes.size() - moov);
        TxSparseSource source(end + 100000);
        source.Put(0, bytes.substr(0, mdat - 8) + Be32(1) + "mdat" + Be64(kData));
        source.Put(mdat - 8 + kData, bytes.substr(moov));
        const TxFileExtent extent = MeasureExtent("mp4", source);
        EXPECT_EQ(Describe(extent), Describe({TxExtentEnd::Complete, end, {}}));
        EXPECT_LT(source.Read(), 8u << 20);
    }
    // A WAV of 3 GiB of samples.
    {
        QRT_SAMPLE(Sample("ffmpeg.wav"), bytes);
        const size_t data = bytes.find("data");
        const uint64_t samples = 3ull << 30;
        std::string head = bytes.substr(0, data + 8);
        head.replace(4, 4, Le32(head.size() - 8 + samples));
        head.replace(data + 4, 4, Le32(samples));
        TxSparseSource source(head.size() + samples + 100000);
        source.Put(0, head);
        const TxFileExtent extent = MeasureExtent("wav", source);
        EXPECT_EQ(Describe(extent), Describe({TxExtentEnd::Complete, head.size() + samples, {}}));
        EXPECT_LT(source.Read(), 8u << 20);
    }
}

} // namespace
} // namespace qrt
