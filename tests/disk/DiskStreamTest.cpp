/*
 * Tests disk streams that read files and runs of sectors from a disk image. They check how a
 * cluster chain turns into areas of consecutive clusters, how positions map to sector addresses,
 * reads across area and sector bounds, loading into memory, cloning, who disposes a chain, and
 * what happens where the image ends early. The fixture image is filled with known pseudo-random
 * bytes, so any range read back is compared with a slice of that text. One test also writes a real
 * FAT16 volume with mtools and compares the streams with what mtools reads.
 */
#include "FatImage.h"
#include "TestFileSystem.h"
#include "TestUtil.h"

#include "core/Application.h"
#include "disk/DiskStream.h"
#include "support/ListUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qrt {
namespace {

// Writes a file into a FAT image with mcopy.
void CopyInto(const test::FatImage& aImage, const std::string& aName, const std::string& aContents) {
    std::string host = aImage.Path() + ".host";
    test::WriteFileBytes(host, aContents);
    // MTOOLS_SKIP_CHECK lets mtools skip its sanity checks of the image, and -o overwrites an
    // existing name without asking.
    test::MustRun("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + test::ShellQuote(aImage.Path()) + " " +
                  test::ShellQuote(host) + " ::/" + aName);
}

// A volume of 64 clusters of 4 sectors (2048 bytes); cluster c starts at sector 4 × c.
class DiskStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        fImage = fDir.File("vol.img");
        // 64 × 2048 bytes from seed 11; the image holds nothing but clusters, so cluster c lies at
        // byte 2048 × c.
        fBytes = test::PatternBytes(64 * 2048, 11);
        test::WriteFileBytes(fImage, fBytes);
        fDisk = test::OpenImageWithFileSystem(fImage, 4, 0, 64);
        fs = static_cast<test::TTestFileSystem*>(fDisk->fFileSystem);
    }
    // The bytes of the volume at a cluster (plus an offset).
    std::string ClusterBytes(uint32_t aCluster, size_t aCount, size_t aOffset = 0) {
        return fBytes.substr(size_t{aCluster} * 2048 + aOffset, aCount);
    }
    std::string ReadAll(TStream& aStream, int64_t aCount) {
        std::string text(static_cast<size_t>(aCount), '\0');
        // The buffer is shrunk to what Read returned, so a short read shows up as a shorter text.
        text.resize(static_cast<size_t>(aStream.Read(text.data(), aCount)));
        return text;
    }

    test::TempDir fDir;
    std::string fImage;
    std::string fBytes;
    std::unique_ptr<TxDiskAccessor> fDisk;
    test::TTestFileSystem* fs = nullptr;
};

TEST_F(DiskStreamTest, ConsecutiveClustersMergeIntoAreas) {
    // Clusters 10 to 12 are consecutive and merge into one 6144-byte area; cluster 20 starts a
    // second area at stream offset 6144.
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({10, 11, 12, 20}));
    ASSERT_EQ(stream->fAreas.Length(), 2);
    EXPECT_EQ(stream->fAreas[0].Address.Kind, akCluster);
    EXPECT_EQ(stream->fAreas[0].Address.Number, 10);
    EXPECT_EQ(stream->fAreas[0].Size, 6144);
    EXPECT_EQ(stream->fAreas[0].StreamOffset, 0);
    EXPECT_EQ(stream->fAreas[1].Address.Number, 20);
    EXPECT_EQ(stream->fAreas[1].Size, 2048);
    EXPECT_EQ(stream->fAreas[1].StreamOffset, 6144);
    EXPECT_EQ(stream->GetSize(), 8192);

    // Seeking converts the cluster into sectors: cluster 20 × 4 is sector 80, with 2048 bytes left
    // to the end of the area.
    EXPECT_EQ(stream->Seek(6144, soBeginning), 6144);
    EXPECT_EQ(stream->fCurrent.Address.Kind, akSector);
    EXPECT_EQ(stream->fCurrent.Address.Number, 80);
    EXPECT_EQ(stream->fCurrent.Address.Offset, 0);
    EXPECT_EQ(stream->fCurrent.Size, 2048);
    // Position 100 stays in sector 40 at offset 100, and 6144 − 100 = 6044 bytes remain in the
    // first area.
    EXPECT_EQ(stream->Seek(100, soBeginning), 100);
    EXPECT_EQ(stream->fCurrent.Address.Number, 40);
    EXPECT_EQ(stream->fCurrent.Address.Offset, 100);
    EXPECT_EQ(stream->fCurrent.Size, 6044);
    // 1100 = 2 × 512 + 76, so the position moves two sectors on, to 42.
    EXPECT_EQ(stream->Seek(1000, soCurrent), 1100);
    EXPECT_EQ(stream->fCurrent.Address.Number, 42);
    EXPECT_EQ(stream->Seek(0, soEnd), 8192);
    EXPECT_EQ(stream->fCurrent.Size, 0);
    EXPECT_ASSERTION(stream->Seek(-1, soBeginning), "WTF?");
}

TEST_F(DiskStreamTest, ReadsAcrossAreasAndInsideSectors) {
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({10, 11, 12, 20}));
    // The expected stream is the 6144 bytes of clusters 10 to 12 followed by the 2048 bytes of
    // cluster 20.
    std::string whole = ClusterBytes(10, 6144) + ClusterBytes(20, 2048);
    EXPECT_EQ(ReadAll(*stream, 8192), whole);
    EXPECT_EQ(stream->Read(nullptr, 10), 0); // at the end
    EXPECT_EQ(stream->GetPosition(), 8192);

    struct Case {
        int64_t Position, Count, Expected;
    };
    // The cases cross a sector bound (511 + 2) and the area bound at 6144 (6000 + 500), and run
    // past the end (8000 + 500 yields only 8192 − 8000 = 192). They also include a misaligned read
    // to the end and an empty read.
    for (Case c : {Case{100, 1000, 1000}, Case{6000, 500, 500}, Case{511, 2, 2}, Case{8000, 500, 192},
                   Case{1, 8191, 8191}, Case{0, 0, 0}}) {
        stream->Seek(c.Position, soBeginning);
        std::string got = ReadAll(*stream, c.Count);
        EXPECT_EQ(static_cast<int64_t>(got.size()), c.Expected) << c.Position;
        EXPECT_EQ(got, whole.substr(static_cast<size_t>(c.Position), static_cast<size_t>(c.Expected)))
            << c.Position;
    }
}

TEST_F(DiskStreamTest, YieldsToTheMessageLoop) {
    int turns = 0;
    // SetMessagePump returns the pump it replaces, which is put back at the end of the test.
    auto previous = Application().SetMessagePump([&] { ++turns; });
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({10, 11, 12, 20}));
    char buffer[16];
    stream->Read(buffer, 16);
    EXPECT_EQ(turns, 1); // once per read
    TMemoryStream copy;
    turns = 0;
    stream->CopyToStream(copy);
    EXPECT_GE(turns, 2); // at least once per area
    Application().SetMessagePump(previous);
}

TEST_F(DiskStreamTest, CopyCutsTheLastClusterAndSavesFiles) {
    test::FatImage::Options o;
    o.FatBits = 16;
    o.SizeKiB = 16384;
    o.SectorsPerCluster = 8; // 4096-byte clusters
    test::FatImage fat(fDir.File("fat16.img"), o);
    // With 4096-byte clusters, A takes 2 clusters (5000 bytes), B takes 3, C takes 1, and D takes
    // 5 (20000 / 4096 rounded up).
    std::string a = test::PatternBytes(5000, 1), b = test::PatternBytes(9000, 2);
    std::string c = test::PatternBytes(3000, 3), d = test::PatternBytes(20000, 4);
    CopyInto(fat, "A.BIN", a);
    CopyInto(fat, "B.BIN", b);
    CopyInto(fat, "C.BIN", c);
    fat.Delete("B.BIN");
    CopyInto(fat, "D.BIN", d); // fills the hole B left, then goes on behind C

    auto disk = test::OpenImage(fat.Path());
    // MountFat16 gives the file system the test reads entries and chains from, and it is attached
    // to the disk by hand.
    auto* fatfs = test::TTestFileSystem::MountFat16(disk.get());
    disk->fFileSystem = fatfs;

    struct Case {
        std::string Name;
        std::string Contents;
        int32_t Clusters;
        int32_t Areas;
    };
    // A's 2 clusters lie together in one area; D's 3 clusters in the hole and 2 clusters after C
    // make two areas.
    for (const Case& k : {Case{"A.BIN", a, 2, 1}, Case{"D.BIN", d, 5, 2}}) {
        test::TTestFileSystem::Entry e = fatfs->RootEntry(k.Name);
        ASSERT_EQ(e.Size, k.Contents.size());
        // D's last cluster holds only 20000 − 4 × 4096 = 3616 bytes of the file, so the copy must
        // stop inside it.
        PxClusterChain chain = fatfs->GetClusterChain(e.FirstCluster, e.Size);
        ASSERT_EQ(chain->ItemCount, k.Clusters) << k.Name;
        auto stream = TxFileStream::CreateOnChain(disk.get(), e.Size, chain);
        EXPECT_EQ(stream->fAreas.Length(), k.Areas) << k.Name;

        TMemoryStream copy;
        // The size check below shows that the copy did not append after these 34 bytes.
        copy.WriteBuffer("stale bytes that the copy replaces", 34);
        stream->CopyToStream(copy);
        EXPECT_EQ(copy.GetSize(), static_cast<int64_t>(k.Contents.size()));
        EXPECT_EQ(std::string(static_cast<char*>(copy.Memory()), k.Contents.size()), k.Contents) << k.Name;

        std::string saved = fDir.File("saved-" + k.Name);
        stream->SaveToFile(saved);
        EXPECT_EQ(test::ReadFileBytes(saved), k.Contents) << k.Name;
        EXPECT_EQ(test::ReadFileBytes(saved), fat.ReadFile(k.Name));
    }
}

TEST_F(DiskStreamTest, LoadedContentsAreReadOnce) {
    PxClusterChain chain = test::MakeChain({3, 4});
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), 3000, chain);
    EXPECT_EQ(stream->LoadData(), stream.get());
    auto* data = static_cast<const char*>(stream->LockData());
    EXPECT_EQ(std::string(data, 3000), ClusterBytes(3, 3000));
    EXPECT_EQ(stream->fDataLocks, 1);
    stream->UnlockData();
    EXPECT_EQ(stream->fDataLocks, 0);

    // Later copies come from memory, not from the device.
    test::WriteFileBytes(fImage, std::string(fBytes.size(), '\0'));
    // The image now holds only zeros, so the bytes of cluster 3 below can only come from the
    // loaded copy; this second LoadData does not read the device again.
    stream->LoadData();
    TMemoryStream copy;
    stream->CopyToStream(copy);
    EXPECT_EQ(std::string(static_cast<char*>(copy.Memory()), 3000), ClusterBytes(3, 3000));
    stream->SaveToFile(fDir.File("loaded.bin"));
    EXPECT_EQ(test::ReadFileBytes(fDir.File("loaded.bin")), ClusterBytes(3, 3000));
    stream->SaveToFile(""); // nothing to do for an empty name

    auto empty = TxDiskStream::CreateOnChain(fDisk.get(), 0, test::MakeChain({5}));
    EXPECT_ASSERTION(empty->LoadData(), "WTF?");
    auto huge = TxDiskStream::CreateAtAddress(fDisk.get(), 0x40000000, SectorAddress(0));
    // A size of 0x40000000 bytes is refused as well, and no buffer is left behind.
    EXPECT_ASSERTION(huge->LoadData(), "WTF?");
    EXPECT_EQ(huge->fData, nullptr);
    auto unloaded = TxDiskStream::CreateAtAddress(fDisk.get(), 512, SectorAddress(0));
    EXPECT_ASSERTION(unloaded->LockData(), "WTF?");
}

TEST_F(DiskStreamTest, CreationRules) {
    // -2 is refused while -1 is taken elsewhere; a null disk, and a null chain with size -1, are
    // refused.
    EXPECT_ASSERTION(TxDiskStream::CreateOnChain(fDisk.get(), -2, nullptr), "WTF?");
    EXPECT_ASSERTION(TxDiskStream::CreateOnChain(nullptr, -1, nullptr), "WTF?");
    EXPECT_ASSERTION(TxDiskStream::CreateOnChain(fDisk.get(), -1, nullptr), "WTF?");
    PxClusterChain empty = nullptr;
    NewClusterChain(empty, 2);
    EXPECT_ASSERTION(TxDiskStream::CreateOnChain(fDisk.get(), -1, empty), "WTF? ItemCount=0");
    DisposeClusterChain(empty);

    // Size 0: an empty stream that is never positioned; saving it makes an empty file.
    auto none = TxDiskStream::CreateOnChain(fDisk.get(), 0, nullptr);
    EXPECT_EQ(none->GetSize(), 0);
    EXPECT_TRUE(none->fAreas.Empty());
    EXPECT_EQ(none->fCurrent.Size, -1);
    test::WriteFileBytes(fDir.File("empty.bin"), "old contents");
    // SaveToFile truncates the existing file rather than leaving its old text.
    none->SaveToFile(fDir.File("empty.bin"));
    EXPECT_EQ(test::ReadFileBytes(fDir.File("empty.bin")), "");

    // At a sector address: a run of sectors of the given size.
    auto run = TxDiskStream::CreateAtAddress(fDisk.get(), 1000, SectorAddress(7));
    EXPECT_EQ(run->fChain, nullptr);
    EXPECT_EQ(ReadAll(*run, 1000), fBytes.substr(7 * 512, 1000));
    // At a sector address the size must be given, and other address kinds are not implemented.
    EXPECT_ASSERTION(TxDiskStream::CreateAtAddress(fDisk.get(), -1, SectorAddress(7)), "UNIMPLEMENTED!!");
    EXPECT_ASSERTION(TxDiskStream::CreateAtAddress(fDisk.get(), 10, TxDiskAddress{0, akOther, 1}),
                     "UNIMPLEMENTED!!");

    // At a cluster address: only a catalogued chain.
    EXPECT_ASSERTION(TxDiskStream::CreateAtAddress(fDisk.get(), -1, ClusterAddress(30)), "WTF?");
    // The link 30, 31, 40 gives a chain that FindFileChain finds, and the stream at cluster 30
    // below takes that same object.
    fs->Link({30, 31, 40});
    PxClusterChain filed = nullptr;
    fs->FindFileChain(30, filed, 1);
    {
        auto atCluster = TxDiskStream::CreateAtAddress(fDisk.get(), -1, ClusterAddress(30));
        EXPECT_EQ(atCluster->fChain, filed);
        // Without a size, the stream covers all three clusters, 3 × 2048 = 6144 bytes, read as
        // clusters 30 and 31 together and then cluster 40.
        EXPECT_EQ(atCluster->GetSize(), 3 * 2048);
        EXPECT_EQ(atCluster->GetFileSystem(), fs);
        EXPECT_EQ(ReadAll(*atCluster, 6144), ClusterBytes(30, 4096) + ClusterBytes(40, 2048));
    }
    EXPECT_EQ(fs->FindChain(30, 2), filed); // the list's chain outlives the stream

    // Size 0 at an address: the stream owns an empty chain of its own.
    auto owning = TxDiskStream::CreateAtAddress(fDisk.get(), 0, ClusterAddress(30));
    ASSERT_NE(owning->fChain, nullptr);
    EXPECT_EQ(owning->fChain->Owner, nullptr);
    EXPECT_EQ(owning->fChain->ItemCount, 0);

    // Explicit areas.
    TxDiskAreas areas;
    // Three sectors from sector 9 make 1536 bytes, so a 2000-byte read returns 1536.
    MakeSectorRunAreas(fDisk.get(), 9, 3, areas);
    auto onAreas = TxDiskStream::CreateOnAreas(fDisk.get(), -1, areas);
    EXPECT_EQ(onAreas->GetSize(), 1536);
    EXPECT_TRUE(onAreas->fAreas.SharesWith(areas));
    EXPECT_EQ(ReadAll(*onAreas, 2000), fBytes.substr(9 * 512, 1536));
    EXPECT_ASSERTION(TxDiskStream::CreateOnAreas(fDisk.get(), -1, TxDiskAreas()), "WTF?");
    TxDiskAreas clusterAreas;
    ChainToAreas(fDisk.get(), filed, clusterAreas);
    // Areas in cluster units, as ChainToAreas makes them, are not taken here, while sector areas
    // are.
    EXPECT_ASSERTION(TxDiskStream::CreateOnAreas(fDisk.get(), -1, clusterAreas), "UNIMPLEMENTED!!");

    auto entry = TxFileStream::CreateForEntry("A.TXT", -1, ClusterAddress(5), 0);
    // A stream made for an entry has no disk and no areas, but keeps the file-stream class name.
    EXPECT_EQ(entry->fDisk, nullptr);
    EXPECT_TRUE(entry->fAreas.Empty());
    EXPECT_STREQ(entry->ClassName(), "TxFileStream");
}

TEST_F(DiskStreamTest, WritingAndResizingAreRefused) {
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({3}));
    // Each change is refused with an assertion; AddCluster with cluster 3, already in the chain,
    // is taken for a loop.
    EXPECT_ASSERTION(stream->Write("x", 1), "Writing is not supported!");
    EXPECT_ASSERTION(stream->SetSize(10), "UNIMPLEMENTED!!");
    EXPECT_ASSERTION(stream->ReservedOperation(1, 2), "UNIMPLEMENTED!!");
    EXPECT_ASSERTION(stream->AddCluster(3, 0), "WTF? Circular reference?");
    EXPECT_EQ(stream->fChain->ItemCount, 1); // nothing is added
}

TEST_F(DiskStreamTest, ClonesShareChainAndAreas) {
    fs->Link({12, 13});
    PxClusterChain filed = nullptr;
    fs->FindDirectoryChain(12, filed, 1);
    auto stream = TxFileStream::CreateOnChain(fDisk.get(), -1, filed);
    stream->LoadData();
    stream->Seek(100, soBeginning);
    // The clone keeps the class, the chain object, the shared areas and the position, but not the
    // loaded data.
    std::unique_ptr<TxDiskStream> clone = stream->Clone();
    EXPECT_STREQ(clone->ClassName(), "TxFileStream");
    EXPECT_EQ(clone->fChain, filed);
    EXPECT_TRUE(clone->fAreas.SharesWith(stream->fAreas));
    EXPECT_EQ(clone->GetPosition(), 100);
    EXPECT_EQ(clone->fData, nullptr);
    // With the original gone, the clone still reads: 10 bytes of cluster 12 from offset 100.
    stream.reset();
    EXPECT_EQ(ReadAll(*clone, 10), ClusterBytes(12, 10, 100));

    // A chain without another owner would be disposed by both streams.
    auto owner = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({20}));
    EXPECT_ASSERTION(owner->Clone(), "WTF?");
}

TEST_F(DiskStreamTest, ChainOwnership) {
    // Disposed by the stream: a chain without owner, and one the stream owns (the sanitizer build
    // reports a leak otherwise). Kept: a chain with another owner.
    PxClusterChain own = test::MakeChain({5});
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), -1, own);
    own->Owner = stream.get();
    stream.reset();
    // The stream is a temporary, so its ownerless chain is disposed at the end of this statement.
    TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({6}));

    TPointerList queue;
    queue.OwnsItems = false;
    PxClusterChain kept = test::MakeChain({7});
    // An owner other than the stream keeps the chain alive: its first cluster is still read after
    // the temporary stream is gone, and the test disposes the chain itself.
    kept->Owner = &queue;
    TxDiskStream::CreateOnChain(fDisk.get(), -1, kept);
    EXPECT_EQ(FirstCluster(kept), 7u);
    DisposeClusterChain(kept);
}

TEST_F(DiskStreamTest, ShortReadWhileCopyingLeavesZerosAndGoesOn) {
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({60, 61, 62, 63}));
    std::string before = ReadAll(*stream, 8192);
    // The cut falls inside cluster 61: cluster 60 stays whole and 700 bytes of 61 remain, so the
    // stream's first 2048 + 700 = 2748 bytes are all that can be read.
    std::filesystem::resize_file(fImage, 61 * 2048 + 700);
    TMemoryStream copy;
    stream->CopyToStream(copy);
    // What the device still holds is copied; the rest of the chain reads as zeros and is listed.
    std::string expected = before.substr(0, 2048 + 700) + std::string(8192 - 2048 - 700, '\0');
    std::string copied(static_cast<const char*>(copy.Memory()), static_cast<size_t>(copy.GetSize()));
    EXPECT_EQ(copied, expected);
    ASSERT_EQ(stream->Unreadable().size(), 1u);
    // The unreadable range starts at 2748 and covers 8192 − 2748 = 5444 bytes.
    EXPECT_EQ(stream->Unreadable()[0].Offset, 2048 + 700);
    EXPECT_EQ(stream->UnreadableBytes(), 8192 - 2048 - 700);
    stream->Seek(0, soBeginning);
    EXPECT_EQ(ReadAll(*stream, 8192).size(), 2048u + 700u);
}

// A volume that runs on past the end of its device (an image cut short before it was opened): what
// lies past the end is missing, not damaged. A copy ends with the last byte there, to the byte; the
// loaded contents hold zeros for the rest; either tells where the device ended.
TEST_F(DiskStreamTest, StreamsEndWhereTheDeviceEnds) {
    std::filesystem::resize_file(fImage, 61 * 2048 + 700);
    // Reopened after the cut, the disk reports its end in whole sectors: 61 × 2048 + 512 = 125440,
    // short of the file's 125628 bytes.
    fDisk = test::OpenImageWithFileSystem(fImage, 4, 0, 64);
    EXPECT_EQ(fDisk->GetDeviceEnd(), 61u * 2048 + 512);
    // Size 7000 ends 7000 − 4096 = 2904 bytes into cluster 61, of which the image holds 700.
    auto stream = TxDiskStream::CreateOnChain(fDisk.get(), 7000, test::MakeChain({20, 60, 61, 62, 63}));
    TMemoryStream copy;
    stream->CopyToStream(copy);
    EXPECT_EQ(std::string(static_cast<const char*>(copy.Memory()), static_cast<size_t>(copy.GetSize())),
              ClusterBytes(20, 2048) + ClusterBytes(60, 2048) + ClusterBytes(61, 700));
    // CutOffAt is the stream offset where the data ends: 2048 + 2048 + 700 = 4796.
    EXPECT_EQ(stream->CutOffAt(), 2 * 2048 + 700);
    EXPECT_TRUE(stream->Unreadable().empty());

    stream->LoadData();
    std::string loaded(static_cast<const char*>(stream->LockData()), 7000);
    stream->UnlockData();
    EXPECT_EQ(loaded, ClusterBytes(20, 2048) + ClusterBytes(60, 2048) + ClusterBytes(61, 700) +
                          std::string(7000 - 2 * 2048 - 700, '\0'));
    EXPECT_EQ(stream->CutOffAt(), 2 * 2048 + 700);
    // After loading, the 7000 − 4796 = 2204 zero bytes count as unreadable.
    EXPECT_EQ(stream->UnreadableBytes(), 7000 - 2 * 2048 - 700);

    // A stream wholly on the device meets no end. A read far past the end reads nothing and raises
    // nothing, and the next read lands where it is asked to.
    auto whole = TxDiskStream::CreateOnChain(fDisk.get(), -1, test::MakeChain({3}));
    TMemoryStream small;
    whole->CopyToStream(small);
    EXPECT_EQ(whole->CutOffAt(), -1);
    std::string buffer(1024, 'x');
    EXPECT_EQ(fDisk->Read(SectorAddress(100000), buffer.data(), 1024), 0u);
    // Sector 4 starts cluster 1, so the read gives the pattern from byte 2048.
    EXPECT_EQ(fDisk->Read(SectorAddress(4), buffer.data(), 512), 512u);
    EXPECT_EQ(buffer.substr(0, 512), ClusterBytes(1, 512));
}

TEST_F(DiskStreamTest, AreaRoutines) {
    TxDiskAreas areas;
    MakeSectorAreas(17, 1000, areas);
    ASSERT_EQ(areas.Length(), 1);
    EXPECT_EQ(areas[0].Address.Number, 17);
    EXPECT_EQ(areas[0].Size, 1000);
    EXPECT_EQ(areas[0].StreamOffset, 0);

    TxDiskArea at;
    // Position 700 = 512 + 188 lies in sector 18 at offset 188, with 1000 − 700 = 300 bytes left
    // in area 0.
    EXPECT_EQ(FindAreaAt(fDisk.get(), areas, at, true, 700), 0);
    EXPECT_EQ(at.Address.Number, 18);
    EXPECT_EQ(at.Address.Offset, 188);
    EXPECT_EQ(at.Size, 300);
    EXPECT_EQ(at.StreamOffset, 700);
    EXPECT_EQ(FindAreaAt(fDisk.get(), areas, at, true, -5), -1);
    EXPECT_EQ(at.Size, -1);
    EXPECT_EQ(at.StreamOffset, -1);
    EXPECT_ASSERTION(FindAreaAt(fDisk.get(), TxDiskAreas(), at, true, 0), "WTF?");

    PxClusterChain chain = test::MakeChain({7, 8, 2, 3, 4, 9});
    // ChainToAreas replaces the list's single area; the runs 7–8, 2–4 and 9 make three areas, the
    // last starting at 5 × 2048.
    ChainToAreas(fDisk.get(), chain, areas);
    ASSERT_EQ(areas.Length(), 3);
    EXPECT_EQ(areas[1].Address.Number, 2);
    EXPECT_EQ(areas[1].Size, 3 * 2048);
    EXPECT_EQ(areas[2].StreamOffset, 5 * 2048);
    // Without the conversion to sectors the position stays in cluster units.
    EXPECT_EQ(FindAreaAt(fDisk.get(), areas, at, false, 4096 + 2048 + 100), 1);
    EXPECT_EQ(at.Address.Kind, akCluster);
    EXPECT_EQ(at.Address.Number, 3);
    EXPECT_EQ(at.Address.Offset, 100);
    EXPECT_ASSERTION(AreasToChain(fDisk.get(), areas), "UNIMPLEMENTED!!");
    ChainToAreas(fDisk.get(), nullptr, areas);
    EXPECT_TRUE(areas.Empty());
    DisposeClusterChain(chain);
}

} // namespace
} // namespace qrt
