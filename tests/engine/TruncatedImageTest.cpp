// Recovery from an image that ends before its volume does: a copy of a card that stopped early. The
// volume keeps the geometry of its boot record and what lies past the end of the image is missing: a
// file that lies on the image comes back byte for byte, a file that runs past its end is saved as far
// as the image goes and reported once as cut off, a file wholly past it is reported and not saved,
// and the folder tree stays whole as far as its clusters are on the image. Each cut is compared with
// a run over the same image padded with zeros to its full size, and with the files as mcopy reads
// them from the card before the cut.

#include "EngineTestSupport.h"
#include "FatImage.h"
#include "TestUtil.h"

#include "disk/DiskAccessor.h"
#include "fat/FileSystemFAT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::EngineRun;
using test::FatImage;
using test::PatternBytes;
using test::ShellQuote;

// A file or folder written onto the card: where a run puts it, how the logs name it, its bytes as
// mcopy reads them from the uncut card and its clusters in chain order (taken before a deletion).
struct CardFile {
    std::string Path; // the mtools way
    bool Deleted = false;
    bool Folder = false;
    std::string Output; // below the output folder
    std::string Logged; // the volume path the logs and problems give
    std::string Bytes;
    std::vector<uint32_t> Clusters;
};

// Folders and files in the order mtools lays them out from the start of the data area: two folders
// of files, a deleted file, a folder of 40 long-named entries that takes several clusters, a folder
// of larger files with one deleted, and a folder written last.
class Card {
public:
    Card(const std::string& aPath, const FatImage::Options& aOptions) : Image(aPath, aOptions) {
        Mkdir("DOCS");
        Add("DOCS/A.TXT", 3000);
        Add("DOCS/BIG1.BIN", 700000);
        Mkdir("PICS");
        Add("PICS/P1.JPG", 500000);
        Mkdir("PICS/SUB");
        Add("PICS/SUB/S.BIN", 300000);
        Add("gone photo.jpg", 200000, true);
        Mkdir("MANY");
        for (int i = 10; i < 50; ++i)
            Add("MANY/entry number " + std::to_string(i) + ".txt", 1500);
        Mkdir("LATE");
        Add("LATE/L1.BIN", 1200000);
        Add("LATE/deleted late file.bin", 400000, true);
        Add("LATE/L2.BIN", 900000);
        Add("LATE/L3.BIN", 800000);
        Add("LATE/L4.BIN", 300000);
        Mkdir("TAIL");
        Add("TAIL/T1.BIN", 500000);

        // The files as mcopy reads them, and their clusters, before anything is deleted.
        const std::string copy = aPath + ".files";
        test::MustRun("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + ShellQuote(aPath) + " ::/ " + ShellQuote(copy));
        std::string list = "MTOOLS_SKIP_CHECK=1 mshowfat -i " + ShellQuote(aPath);
        for (const CardFile& f : Files)
            list += " " + ShellQuote("::/" + f.Path);
        std::string shown;
        test::RunCommand(list, &shown);
        for (CardFile& f : Files) {
            if (!f.Folder) f.Bytes = test::ReadFileBytes(copy + "/" + f.Path);
            size_t line = shown.find("::/" + f.Path + " <");
            if (line == std::string::npos) throw std::runtime_error("mshowfat: no " + f.Path + "\n" + shown);
            for (size_t at = shown.find('<', line); at < shown.find('\n', line);
                 at = shown.find('<', at + 1)) {
                char* end = nullptr;
                uint32_t first = static_cast<uint32_t>(std::strtoul(shown.c_str() + at + 1, &end, 10));
                uint32_t last = *end == '-' ? static_cast<uint32_t>(std::strtoul(end + 1, &end, 10)) : first;
                for (uint32_t c = first; c <= last; ++c)
                    f.Clusters.push_back(c);
            }
        }
        std::filesystem::remove_all(copy);
        for (const CardFile& f : Files)
            if (f.Deleted) Image.Delete(f.Path);

        EngineRun probe(aPath);
        auto* fs = dynamic_cast<TFileSystemFATx*>(probe.Volume()->fFileSystem);
        if (!fs) throw std::runtime_error("the card does not mount");
        ClusterZeroSector = fs->fClusterZeroSector;
        // The fixed root area of FAT16 lies just before cluster 2.
        RootCluster = fs->fRootAddress.Kind == akCluster ? static_cast<uint32_t>(fs->fRootAddress.Number) : 2;
        SectorsPerCluster = fs->fSectorsPerCluster;
        ClusterCount = fs->ClusterCount;
        Reserved = fs->fReservedSectors;
        SectorsPerFAT = fs->fSectorsPerFAT;
    }

    // Whether the entry of a folder lies on an image that ends at aCut: the root, and each folder
    // above it, are there whole.
    bool Listed(const std::string& aFolder, uint64_t aCut) const {
        size_t slash = aFolder.rfind('/');
        if (slash == std::string::npos) return ClusterOffset(RootCluster) < aCut;
        const CardFile& parent = File(aFolder.substr(0, slash));
        return Listed(parent.Path, aCut) && ClusterOffset(parent.Clusters.back() + 1) <= aCut;
    }
    const CardFile& File(const std::string& aPath) const {
        for (const CardFile& f : Files)
            if (f.Path == aPath) return f;
        throw std::runtime_error("no file " + aPath);
    }
    uint64_t ClusterOffset(uint32_t aCluster) const {
        return (uint64_t{aCluster} * SectorsPerCluster + ClusterZeroSector) * 512;
    }
    // Bytes of a file that lie before aCut: its clusters in order up to the first one the cut
    // reaches.
    int64_t BytesBefore(const CardFile& aFile, uint64_t aCut) const {
        const uint64_t bytesPerCluster = uint64_t{SectorsPerCluster} * 512;
        uint64_t held = 0;
        for (uint32_t c : aFile.Clusters) {
            uint64_t start = ClusterOffset(c);
            if (start + bytesPerCluster > aCut) {
                held += aCut > start ? aCut - start : 0;
                break;
            }
            held += bytesPerCluster;
        }
        return static_cast<int64_t>(std::min<uint64_t>(held, aFile.Bytes.size()));
    }

    FatImage Image;
    std::vector<CardFile> Files;
    uint32_t ClusterZeroSector = 0, SectorsPerCluster = 0, ClusterCount = 0, Reserved = 0, SectorsPerFAT = 0;
    uint32_t RootCluster = 0;

private:
    void Mkdir(const std::string& aPath) {
        Image.Mkdir(aPath);
        Add(aPath, 0);
        Files.back().Folder = true;
    }
    void Add(const std::string& aPath, size_t aSize, bool aDeleted = false) {
        if (aSize) Image.WriteFile(aPath, PatternBytes(aSize, static_cast<uint32_t>(Files.size() + 1)));
        CardFile f;
        f.Path = aPath;
        f.Deleted = aDeleted;
        f.Output = (aDeleted ? "~DeletedFiles/" : "") + aPath;
        f.Logged = "\\" + aPath;
        std::replace(f.Logged.begin(), f.Logged.end(), '/', '\\');
        Files.push_back(f);
    }
};

// What a run left: its files, problems (as the crash reporter got them), full log and geometry.
struct RunResult {
    std::map<std::string, std::string> Tree;
    std::vector<std::string> Problems;
    std::string FullLog;
    uint32_t ClusterCount = 0, ClusterCountOnDevice = 0;
    std::vector<std::string> Notes;
};

RunResult Recover(const std::string& aImage, const std::string& aOut) {
    RunResult result;
    EngineRun run(aImage);
    EXPECT_NE(run.Volume(), nullptr);
    if (!run.Volume()) return result;
    run.Recover(aOut);
    result.Tree = test::ReadTree(aOut);
    result.Problems = run.Problems;
    result.FullLog = test::ReadFileBytes(aOut + "/SavedFilesLog-Full.txt");
    TxFileSystem* fs = run.Volume()->fFileSystem;
    result.ClusterCount = fs->ClusterCount;
    result.ClusterCountOnDevice = fs->ClusterCountOnDevice();
    result.Notes = fs->MountNotes();
    return result;
}

int64_t Count(const std::vector<std::string>& aTexts, const std::string& aText) {
    return std::count(aTexts.begin(), aTexts.end(), aText);
}

bool AllZeros(const std::string& aBytes) {
    return std::all_of(aBytes.begin(), aBytes.end(), [](char c) { return c == 0; });
}

struct CutCase {
    const char* Name;
    int FatBits;
    // Where the image ends, as a byte offset into the card.
    std::function<uint64_t(const Card&)> CutAt;
    // A problem the run must report besides those of the files and of the folders past the end, or
    // nullptr.
    std::function<std::string(const Card&)> Extra;
    bool Empty = false; // nothing of the data area is on the image
};

FatImage::Options CardOptions(int aFatBits) {
    FatImage::Options o;
    o.FatBits = aFatBits;
    // FAT16 of 1 KiB clusters on 8 MiB; FAT32 of 512-byte clusters on the least size FAT32 takes.
    o.SizeKiB = aFatBits == 16 ? 8192 : 33300;
    o.SectorsPerCluster = aFatBits == 16 ? 2 : 1;
    return o;
}

const CutCase kCuts[] = {
    // The copy that stopped at 60% of the card, in the middle of a sector.
    {"60 percent", 16, [](const Card&) { return uint64_t{8192} * 1024 * 6 / 10; }, nullptr},
    {"a cluster boundary in the middle of a file", 16,
     [](const Card& c) {
         const CardFile& f = c.File("LATE/L2.BIN");
         return c.ClusterOffset(f.Clusters[f.Clusters.size() / 2]);
     },
     nullptr},
    // The second cluster of a folder: what it lists there and after is lost, and that is told.
    {"inside a folder", 16,
     [](const Card& c) { return c.ClusterOffset(c.Image.Clusters("MANY").at(1)) + 100; },
     [](const Card& c) {
         return std::string("EReadError: The folder \\MANY is cut off: the image ends ") +
                std::to_string(c.SectorsPerCluster * 512 + 100) +
                " bytes into it, and what it lists after that is lost";
     }},
    {"FAT32, five bytes into a cluster of a deleted file", 32,
     [](const Card& c) {
         const CardFile& f = c.File("LATE/deleted late file.bin");
         return c.ClusterOffset(f.Clusters[f.Clusters.size() / 2]) + 5;
     },
     nullptr},
    // Nothing of the data area is on the image: the run ends without a file and says why.
    {"FAT32, inside the first allocation table", 32,
     [](const Card& c) { return (uint64_t{c.Reserved} + c.SectorsPerFAT / 2) * 512 + 7; },
     [](const Card&) {
         return std::string(
             "EReadError: The folder \\ lies past the end of the image: what it lists is lost");
     },
     true},
};

TEST(TruncatedImage, FilesComeBackAsFarAsTheImageGoes) {
    int32_t cutOffFiles = 0, missingFiles = 0;
    for (const CutCase& cut : kCuts) {
        SCOPED_TRACE(cut.Name);
        test::TempDir dir;
        Card card(dir.File("card.img"), CardOptions(cut.FatBits));
        const uint64_t full = test::FileSize(card.Image.Path());
        const uint64_t at = cut.CutAt(card);
        ASSERT_LT(at, full);
        const std::string cutImage = dir.File("cut.img"), padded = dir.File("padded.img");
        std::filesystem::copy_file(card.Image.Path(), cutImage);
        std::filesystem::resize_file(cutImage, at);
        std::filesystem::copy_file(cutImage, padded);
        std::filesystem::resize_file(padded, full);

        RunResult cutRun = Recover(cutImage, dir.File("out-cut"));
        RunResult padRun = Recover(padded, dir.File("out-padded"));

        // The volume keeps its geometry; the mount says where the image ends.
        EXPECT_EQ(cutRun.ClusterCount, card.ClusterCount);
        EXPECT_EQ(padRun.ClusterCount, card.ClusterCount);
        EXPECT_LT(cutRun.ClusterCountOnDevice, card.ClusterCount);
        EXPECT_EQ(
            std::count_if(cutRun.Notes.begin(), cutRun.Notes.end(),
                          [](const std::string& n) { return n.rfind("The image ends after ", 0) == 0; }),
            1);
        EXPECT_NE(cutRun.FullLog.find("Note: The image ends after "), std::string::npos);
        EXPECT_TRUE(padRun.Notes.empty());
        for (const std::string& p : cutRun.Problems)
            EXPECT_EQ(p.find("EAssertionFailed"), std::string::npos) << p;

        // Every file the card lists comes back as far as the image holds it: whole, cut off and
        // reported once, or reported and not saved.
        std::vector<std::string> expectedProblems;
        int32_t whole = 0, cutOff = 0, missing = 0;
        for (const CardFile& f : card.Files) {
            // A folder that the image still lists but does not hold is told about.
            if (f.Folder) {
                if (card.Listed(f.Path, at) && card.ClusterOffset(f.Clusters.front()) >= at)
                    expectedProblems.push_back("EReadError: The folder " + f.Logged +
                                               " lies past the end of the image: what it lists is lost");
                continue;
            }
            // What the card still lists is what the run over the padded image finds.
            if (!padRun.Tree.count(f.Output)) {
                EXPECT_EQ(cutRun.Tree.count(f.Output), 0u) << f.Path;
                continue;
            }
            SCOPED_TRACE(f.Path);
            const int64_t held = card.BytesBefore(f, at);
            const int64_t size = static_cast<int64_t>(f.Bytes.size());
            if (held == size) {
                ++whole;
                EXPECT_TRUE(test::SameBytes(cutRun.Tree[f.Output], f.Bytes));
                EXPECT_TRUE(test::SameBytes(padRun.Tree[f.Output], f.Bytes));
            } else if (held > 0) {
                ++cutOff;
                EXPECT_TRUE(test::SameBytes(cutRun.Tree[f.Output], f.Bytes.substr(0, size_t(held))));
                EXPECT_TRUE(test::SameBytes(padRun.Tree[f.Output].substr(0, size_t(held)),
                                            f.Bytes.substr(0, size_t(held))));
                expectedProblems.push_back("EReadError: " + f.Logged + " is cut off: the image ends " +
                                           std::to_string(held) + " bytes into it");
                EXPECT_NE(cutRun.FullLog.find("Cut off: " + f.Logged + "\r\n  the image ends " +
                                              std::to_string(held) + " bytes into it: those " +
                                              std::to_string(held) + " of its " + std::to_string(size) +
                                              " bytes were saved\r\n"),
                          std::string::npos);
            } else {
                ++missing;
                EXPECT_EQ(cutRun.Tree.count(f.Output), 0u);
                expectedProblems.push_back("EReadError: " + f.Logged +
                                           " is cut off: the image ends before it, so nothing of it could "
                                           "be saved");
                EXPECT_NE(cutRun.FullLog.find("Not saved: " + f.Logged + "\r\n  the image ends before it"),
                          std::string::npos);
            }
        }
        if (cut.Extra) expectedProblems.push_back(cut.Extra(card));
        for (const std::string& p : expectedProblems)
            EXPECT_EQ(Count(cutRun.Problems, p), 1) << p;
        EXPECT_EQ(cutRun.Problems.size(), expectedProblems.size())
            << ::testing::PrintToString(cutRun.Problems);

        // Nothing comes back that the padded image does not give, nothing longer, and no folder of the
        // image ends up among the lost ones. Files without a name are numbered in the order they are
        // saved, which the files past the end change: they are matched by their bytes. What only the
        // padded image gives lay past the end.
        std::vector<std::string> padLost;
        for (const auto& [path, bytes] : padRun.Tree)
            if (path.rfind("~LostFiles/", 0) == 0) padLost.push_back(bytes);
        for (const auto& [path, bytes] : cutRun.Tree) {
            EXPECT_NE(path.rfind("~LostFiles/~#", 0), 0u) << path;
            if (path.rfind("~LostFiles/", 0) == 0) {
                auto match = std::find_if(padLost.begin(), padLost.end(), [&](const std::string& p) {
                    return p.size() >= bytes.size() && p.compare(0, bytes.size(), bytes) == 0;
                });
                ASSERT_NE(match, padLost.end()) << path;
                padLost.erase(match);
                continue;
            }
            ASSERT_EQ(padRun.Tree.count(path), 1u) << path;
            EXPECT_TRUE(test::SameBytes(padRun.Tree[path].substr(0, bytes.size()), bytes)) << path;
        }
        for (const std::string& bytes : padLost)
            EXPECT_TRUE(AllZeros(bytes)) << bytes.size() << " bytes";

        // Every cut but the one before the data area leaves whole files.
        if (cut.Empty)
            EXPECT_TRUE(cutRun.Tree.empty());
        else
            EXPECT_GT(whole, 0);
        cutOffFiles += cutOff;

        missingFiles += missing;
    }
    // The cuts reach files of every kind.
    EXPECT_GT(cutOffFiles, 0);
    EXPECT_GT(missingFiles, 0);
}

} // namespace
} // namespace qrt
