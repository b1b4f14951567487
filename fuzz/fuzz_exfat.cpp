// exFAT boot regions and entry sets: the boot region checks and the choice of the backup, mounting
// through the registry and the scan of whatever mounts; and, over a sound volume whose folders are
// the input, the entry set decoder, the directory reader (live and deleted sets), the folder probes,
// the chains of noted extents and of the table, the clusters of deleted sets, and the live-tree scan.
//
// Input: a mode byte, then
//   mode bit 0 clear: the device from sector 0 on. The device is as large as the boot region claims
//     (at most 4 MiB; the rest reads as zeros), or as the input when that is larger.
//   mode bit 0 set: a pattern byte, then the volume's bytes from the first entry after the root
//     folder's own (label, bitmap, up-case table) on: the rest of the root folder's first cluster and
//     the clusters after it. mode bits 1-2: 1, 2, 4 or 8 sectors of 512 bytes per cluster; bits 3-5:
//     the table chains the clusters the input covers in runs of that many plus one (the root's first
//     run included), each ending with an end-of-chain entry. Bit k of the pattern byte clear frees
//     every cluster c of the input with c % 8 == k in the allocation bitmap.

#include "FuzzSupport.h"

#include "core/Exceptions.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskStream.h"
#include "exfat/ExFATBootRegion.h"
#include "exfat/ExFATEntries.h"
#include "exfat/ExFATRegistration.h"
#include "exfat/FileSystemExFAT.h"
#include "support/ListUtils.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

using namespace qrt;
using namespace qrt::fuzz;

namespace {

constexpr uint64_t kMaxDevice = 4 << 20;
constexpr int kMaxDepth = 3;
constexpr int kMaxEntries = 2000;

// The built volume: 512-byte sectors, both boot regions, one table of 8 sectors at sector 24, the
// cluster heap at sector 32: cluster 2 the bitmap, 3 the up-case table, 4 the root folder.
constexpr uint32_t kFatOffset = 24;
constexpr uint32_t kFatLength = 8;
constexpr uint32_t kHeapOffset = 32;
constexpr uint32_t kClusterCount = 1000;
constexpr uint32_t kRoot = 4;

void Put16(std::vector<uint8_t>& aBytes, size_t aAt, uint32_t aValue) {
    aBytes[aAt] = uint8_t(aValue);
    aBytes[aAt + 1] = uint8_t(aValue >> 8);
}
void Put32(std::vector<uint8_t>& aBytes, size_t aAt, uint32_t aValue) {
    Put16(aBytes, aAt, aValue);
    Put16(aBytes, aAt + 2, aValue >> 16);
}
void Put64(std::vector<uint8_t>& aBytes, size_t aAt, uint64_t aValue) {
    Put32(aBytes, aAt, uint32_t(aValue));
    Put32(aBytes, aAt + 4, uint32_t(aValue >> 32));
}

// Both boot regions of the built volume, each with its checksum sector.
std::vector<uint8_t> BootRegions(uint32_t aSectorsPerClusterShift) {
    std::vector<uint8_t> region(12 * 512);
    const uint8_t head[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    std::copy(std::begin(head), std::end(head), region.begin());
    const uint64_t length =
        std::max<uint64_t>(2048, kHeapOffset + (uint64_t{kClusterCount} << aSectorsPerClusterShift));
    Put64(region, 72, length);
    Put32(region, 80, kFatOffset);
    Put32(region, 84, kFatLength);
    Put32(region, 88, kHeapOffset);
    Put32(region, 92, kClusterCount);
    Put32(region, 96, kRoot);
    Put32(region, 100, 0x1234ABCD);
    Put16(region, 104, 0x0100);
    region[108] = 9;
    region[109] = uint8_t(aSectorsPerClusterShift);
    region[110] = 1;
    region[510] = 0x55;
    region[511] = 0xAA;
    for (uint32_t s = 1; s <= 8; ++s)
        Put32(region, s * 512 + 508, 0xAA550000);
    const uint32_t sum = ExFATBootChecksum(std::span<const uint8_t>(region).first(11 * 512));
    for (size_t at = 11 * 512; at < 12 * 512; at += 4)
        Put32(region, at, sum);
    std::vector<uint8_t> both(region);
    both.insert(both.end(), region.begin(), region.end());
    return both;
}

// A compressed up-case table: a-z to A-Z, every other unit itself.
std::vector<uint8_t> UpCaseTable() {
    std::vector<uint8_t> table;
    auto unit = [&](uint32_t aValue) {
        table.push_back(uint8_t(aValue));
        table.push_back(uint8_t(aValue >> 8));
    };
    unit(0xFFFF);
    unit('a');
    for (uint32_t c = 'A'; c <= 'Z'; ++c)
        unit(c);
    unit(0xFFFF);
    unit(0x10000 - 'z' - 1);
    return table;
}

void CheckRecord(const TxSearchRec& aRec) {
    Expect(!aRec.Name.empty(), "a returned entry has a name");
    Expect(aRec.Name == aRec.FindData.cFileName, "the search record and its find data agree");
    Expect(aRec.Name.find_first_of(std::string("/\\\0", 3)) == std::string::npos,
           "no delimiter or NUL inside a name");
    Expect(aRec.Size >= 0, "a size is never negative");
    Expect(!(aRec.Attr & faDirectory) || aRec.Size == 0, "a folder carries no file size");
}

void Walk(TFileSystemExFAT* aFs, TxDirectoryAccessor* aDir, int aDepth, int& aEntries) {
    TxSearchRec rec;
    std::vector<uint32_t> folders;
    if (aDir->FindFirst("*.*", faAnyFile, sfLive | sfDeleted, rec) == kFindOk) {
        try {
            do {
                CheckRecord(rec);
                const uint32_t first = SearchFirstCluster(rec);
                if (aFs->IsValidCluster(first)) {
                    Expect(aFs->FindExtent(first) != nullptr, "every set read is noted by its first cluster");
                    if ((rec.Attr & faDirectory) && folders.size() < 4) folders.push_back(first);
                }
            } while (++aEntries < kMaxEntries && aDir->FindNext(rec) == kFindOk);
        } catch (...) {
            aDir->FindClose(rec);
            throw;
        }
        aDir->FindClose(rec);
    }
    if (aDepth >= kMaxDepth) return;
    for (uint32_t first : folders) {
        try {
            std::unique_ptr<TxDirectoryAccessor> child = aDir->CreateSibling();
            child->OpenAddress(ClusterAddress(static_cast<int32_t>(first)), -1);
            Walk(aFs, child.get(), aDepth + 1, aEntries);
        } catch (const Exception&) {
            // A folder that leads nowhere usable; its siblings are still read.
        }
    }
}

void ExerciseVolume(TFileSystemExFAT* aFs, uint32_t aClusters, const std::vector<uint8_t>& aClusterBytes) {
    int entries = 0;
    TxDirectoryAccessor* root = aFs->GetRootDirectory();
    Expect(root != nullptr, "a mounted volume has a root folder");
    std::unique_ptr<TxDirectoryAccessor> view = root->CreateSibling();
    view->Assign(root);
    Walk(aFs, view.get(), 0, entries);
    view.reset();

    const uint32_t bytesPerCluster = aFs->GetBytesPerCluster();
    for (uint32_t c = kRoot; c < kRoot + std::min<uint32_t>(aClusters, 64); ++c) {
        int32_t code = 0, sound = 0;
        TxDiskAddress self, parent;
        const uint8_t result = aFs->ProbeDirectory(ClusterAddress(int32_t(c)), code, 0, sound, self, parent);
        Expect(result == 1 || result == 3 || result == 5, "a folder probe answers on its scale");
        Expect(IsNullAddress(parent), "an exFAT folder names no parent");
        const size_t at = size_t(c - kRoot) * bytesPerCluster;
        if (!IsNullAddress(self) && at + bytesPerCluster <= aClusterBytes.size())
            Expect(aFs->MayBeginDirectory(aClusterBytes.data() + at, bytesPerCluster),
                   "a probed folder start passes the quick test too");
        // The chains the recovery asks for: of the table or a noted extent, and of a deleted set.
        PxClusterChain chain = aFs->GetClusterChain(c, -1);
        if (chain) {
            CheckChain(aFs, chain);
            DisposeClusterChain(chain);
        }
        PxClusterChain freed = nullptr;
        if (aFs->FreedClusters(
                c, [](uint32_t) { return true; }, freed) &&
            freed) {
            CheckChain(aFs, freed);
            Expect(FirstCluster(freed) == c, "the clusters of a deleted set begin at its first cluster");
            DisposeClusterChain(freed);
        }
        uint8_t state = 0;
        aFs->ReadChainLink(c, state);
    }

    aFs->TxFileSystem::Scan();
    aFs->CheckChainList(aFs->fDirectoryChains);
    aFs->CheckChainList(aFs->fFileChains);
}

void BootRegionMode(const uint8_t* aData, size_t aSize) {
    static TMemoryImage image;
    TxExFATBootFields fields;
    const std::span<const uint8_t> bytes(aData, std::min<size_t>(aSize, kExFATBootBytesToRead));
    if (FindExFATBootRegion(bytes, fields) != TxExFATRegion::None) {
        Expect(uint64_t{fields.FatOffset} + uint64_t{fields.FatLength} * fields.NumberOfFats <=
                   fields.ClusterHeapOffset,
               "the tables of an accepted region lie before the cluster heap");
        Expect(uint64_t{fields.ClusterHeapOffset} +
                       (uint64_t{fields.ClusterCount} << fields.SectorsPerClusterShift) <=
                   fields.VolumeLength,
               "the clusters of an accepted region lie inside the volume");
        Expect(fields.FirstClusterOfRootDirectory >= 2 &&
                   fields.FirstClusterOfRootDirectory <= fields.ClusterCount + 1,
               "the root folder of an accepted region is one of its clusters");
    }
    const uint64_t claimed = fields.VolumeLength * (fields.BytesPerSectorShift ? fields.BytesPerSector() : 0);
    image.Reset(std::max<uint64_t>(aSize, std::min<uint64_t>(claimed, kMaxDevice)));
    image.Write(0, aData, aSize);
    std::unique_ptr<TxDiskAccessor> disk = OpenDevice(image.Path());
    try {
        disk->MountFileSystem();
        if (auto* fs = dynamic_cast<TFileSystemExFAT*>(disk->fFileSystem)) {
            fs->VolumeLabel();
            fs->Scan();
            fs->GetSystemAreaChain();
        }
    } catch (const Exception&) {
        // Consistency failures and read errors are the system's answer to volumes it cannot use.
    }
}

void EntrySetMode(TInputReader& aInput, uint8_t aMode) {
    static TMemoryImage image;
    const uint32_t shift = (aMode >> 1) & 3;
    const uint32_t run = ((aMode >> 3) & 7) + 1;
    const uint8_t pattern = aInput.Byte();
    const std::span<const uint8_t> rest(aInput.Rest(), aInput.RestSize());

    // The entry set decoder straight on the bytes.
    for (size_t i = 0; i < rest.size() / 32 && i < size_t{kMaxEntries}; ++i) {
        TxExFATFileSet set;
        if (DecodeExFATFileSet(rest, i, set) == TxExFATSetCheck::Sound) {
            Expect(set.EntryCount >= 3 && set.EntryCount <= 19, "a sound set has 2 to 18 secondary entries");
            Expect(!set.Name.empty() && set.Name.size() <= 255, "a sound set names 1 to 255 characters");
            Expect(i + set.EntryCount <= rest.size() / 32, "a sound set lies inside the bytes");
            ExFATTimeToFileTime(set.LastModifiedTimestamp, set.LastModified10ms, set.LastModifiedUtcOffset);
        }
    }

    const uint32_t bytesPerCluster = 512u << shift;
    const std::vector<uint8_t> upcase = UpCaseTable();
    // The root folder's own entries, then the input.
    std::vector<uint8_t> folder(96, 0);
    folder[0] = etVolumeLabel;
    folder[1] = 4;
    const char label[] = "FUZZ";
    for (int i = 0; i < 4; ++i)
        Put16(folder, 2 + 2 * size_t(i), uint8_t(label[i]));
    folder[32] = etAllocationBitmap;
    Put32(folder, 32 + 20, 2);
    Put64(folder, 32 + 24, (kClusterCount + 7) / 8);
    folder[64] = etUpCaseTable;
    Put32(folder, 64 + 4, ExFATTableChecksum(upcase));
    Put32(folder, 64 + 20, 3);
    Put64(folder, 64 + 24, upcase.size());
    folder.insert(folder.end(), rest.begin(), rest.end());
    const uint32_t clusters = std::max<uint32_t>(
        1, std::min<uint32_t>(uint32_t((folder.size() + bytesPerCluster - 1) / bytesPerCluster),
                              kClusterCount - 2));
    folder.resize(size_t(clusters) * bytesPerCluster);

    std::vector<uint8_t> table(kFatLength * 512);
    Put32(table, 0, 0xFFFFFFF8);
    Put32(table, 4, 0xFFFFFFFF);
    Put32(table, 8, 0xFFFFFFFF);
    Put32(table, 12, 0xFFFFFFFF);
    std::vector<uint8_t> bitmap(bytesPerCluster);
    bitmap[0] = 0x03;
    for (uint32_t i = 0; i < clusters; ++i) {
        const uint32_t c = kRoot + i;
        const bool last = (i + 1) % run == 0 || i + 1 == clusters;
        Put32(table, size_t(c) * 4, last ? 0xFFFFFFFF : c + 1);
        if ((pattern >> (c % 8)) & 1 || i == 0) bitmap[(c - 2) / 8] |= uint8_t(1u << ((c - 2) % 8));
    }

    const uint64_t heap = uint64_t{kHeapOffset} * 512;
    image.Reset(heap + uint64_t{kClusterCount} * bytesPerCluster);
    const std::vector<uint8_t> boot = BootRegions(shift);
    image.Write(0, boot.data(), boot.size());
    image.Write(uint64_t{kFatOffset} * 512, table.data(), table.size());
    image.Write(heap, bitmap.data(), bitmap.size());
    image.Write(heap + bytesPerCluster, upcase.data(), upcase.size());
    image.Write(heap + 2ull * bytesPerCluster, folder.data(), folder.size());

    std::unique_ptr<TxDiskAccessor> disk = OpenDevice(image.Path());
    try {
        disk->MountFileSystem();
        auto* fs = dynamic_cast<TFileSystemExFAT*>(disk->fFileSystem);
        Expect(fs != nullptr, "the built volume mounts as exFAT");
        fs->Scan();
        Expect(fs->VolumeLabel() == "FUZZ", "the built volume keeps its label");
        Expect(fs->UpCase().Loaded(), "the built volume's up-case table is read");
        ExerciseVolume(fs, clusters, folder);
    } catch (const Exception&) {
        // Consistency failures are the system's answer to entries it cannot use.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareProcess();
    RegisterExFATFileSystem();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    TInputReader input(aData, aSize);
    const uint8_t mode = input.Byte();
    if (mode & 1)
        EntrySetMode(input, mode);
    else
        BootRegionMode(input.Rest(), input.RestSize());
    return 0;
}
