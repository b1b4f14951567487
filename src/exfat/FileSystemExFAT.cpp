// TFileSystemExFAT: mounting an exFAT volume, its allocation table, bitmap and up-case table, its
// chains and the probes the recovery makes.

#include "exfat/FileSystemExFAT.h"

#include "core/Assert.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskStream.h"
#include "disk/LittleEndian.h"
#include "exfat/DirectoryExFAT.h"
#include "platform/TextConv.h"
#include "support/ListUtils.h"

#include <algorithm>
#include <unordered_set>

QRT_UNIT("Disk\\diskIoExFAT")

namespace qrt {

namespace {

constexpr uint32_t kFatBad = 0xFFFFFFF7;
constexpr uint32_t kFatEnd = 0xFFFFFFFF;
// The root folder is read this far for the volume's own entries (they come first).
constexpr uint64_t kRootEntriesBytes = 1 << 20;
// An up-case table holds at most one entry per UTF-16 unit.
constexpr uint64_t kMaxUpCaseBytes = 2 * 0x10000;
// The label entry stores at most 11 UTF-16 units from byte 2, which ends at byte 24 within its 32
// bytes.
constexpr uint32_t kMaxLabelUnits = 11;

// The factory that FileSystemExFATClass hands to the registry.
TxFileSystem* CreateExFAT(TxDiskAccessor* aDisk) {
    return new TFileSystemExFAT(aDisk);
}

// The first bytes of a volume, where both boot regions lie (as many as the device has).
std::vector<uint8_t> ReadBootBytes(TxDiskAccessor* aDisk) {
    const uint32_t bps = aDisk->fParams.BytesPerSector;
    // Reads only whole sectors: a device whose sector size does not divide the boot area gets no
    // bytes, and that is the same as no boot region.
    if (bps == 0 || kExFATBootBytesToRead % bps != 0) return {};
    uint64_t want = kExFATBootBytesToRead;
    const uint64_t size = aDisk->GetSizeInBytes();
    // A size of 0 is taken as unknown, and the full area is tried. A smaller device has its size
    // rounded down to whole sectors.
    if (size != 0 && size < want) want = size / bps * bps;
    std::vector<uint8_t> bytes(want);
    uint32_t got = 0;
    try {
        if (want > 0) got = aDisk->Read(SectorAddress(0), bytes.data(), static_cast<uint32_t>(want));
    } catch (const Exception&) {
        got = 0;
    }
    // Keeps only the bytes actually read; a failed read yields an empty vector.
    bytes.resize(got);
    return bytes;
}

// Whether this device can address the volume: its sectors are whole device sectors, and every
// sector of it has a 32-bit number.
bool FitsDevice(const TxExFATBootFields& aFields, const TxDiskAccessor* aDisk) {
    const uint32_t device = aDisk->fParams.BytesPerSector;
    if (device == 0 || aFields.BytesPerSector() % device != 0) return false;
    // A volume with 4096-byte sectors on a 512-byte device has a ratio of 8, so its length must be
    // at most UINT32_MAX / 8 volume sectors for every device sector number to fit in 32 bits.
    const uint64_t ratio = aFields.BytesPerSector() / device;
    return aFields.VolumeLength <= UINT32_MAX / ratio;
}

// A chain of the given clusters, built at once (cluster by cluster, each addition would check the
// whole chain again); nullptr for none.
PxClusterChain MakeChain(const std::vector<uint32_t>& aClusters) {
    if (aClusters.empty()) return nullptr;
    PxClusterChain chain = nullptr;
    NewClusterChain(chain, static_cast<int32_t>(aClusters.size()));
    std::copy(aClusters.begin(), aClusters.end(), chain->Clusters.begin());
    // The count is set after the copy, so the chain holds all of the clusters at once.
    chain->ItemCount = static_cast<int32_t>(aClusters.size());
    return chain;
}

// What the entries of one cluster are: sound entry sets, other entries a folder holds, and junk.
struct TxClusterEntries {
    // Entries decoded as whole sets with a matching checksum.
    int32_t SoundSets = 0;
    // Entries that belong in a folder without forming a whole set here, such as volume entries or
    // a set cut off by the cluster's end.
    int32_t Plausible = 0;
    // Entries that fit no folder, including sets whose checksum fails.
    int32_t Junk = 0;
    // The cluster's first entry begins a sound set, which is how a folder's first cluster starts.
    bool BeginsWithSet = false;
};

bool IsVolumeEntry(uint8_t aType) {
    // The InUse bit is forced on, so deleted volume entries count as well.
    switch (aType | etInUse) {
    case etAllocationBitmap:
    case etUpCaseTable:
    case etVolumeLabel:
    case etVolumeGuid:
    case 0xA1: // TexFAT padding
    case 0xA2: // Windows CE access control
        return true;
    default:
        return false;
    }
}

bool IsSecondaryEntry(uint8_t aType) {
    switch (aType | etInUse) {
    case etStreamExtension:
    case etFileName:
    case 0xE0: // vendor extension
    case 0xE1: // vendor allocation
        return true;
    default:
        return false;
    }
}

TxClusterEntries JudgeEntries(std::span<const uint8_t> aBytes) {
    TxClusterEntries result;
    const size_t count = aBytes.size() / kExFATEntryBytes;
    bool primarySeen = false;
    for (size_t i = 0; i < count;) {
        const uint8_t type = aBytes[i * kExFATEntryBytes];
        // An end-of-directory entry stops the scan; anything after it is not judged.
        if (type == etEndOfDirectory) break;
        if ((type | etInUse) == etFile) {
            TxExFATFileSet set;
            const TxExFATSetCheck check = DecodeExFATFileSet(aBytes, i, set);
            // Read raw, because a set that does not decode leaves set empty.
            const uint32_t secondaries = aBytes[i * kExFATEntryBytes + 1];
            if (check == TxExFATSetCheck::Sound) {
                ++result.SoundSets;
                if (i == 0) result.BeginsWithSet = true;
                primarySeen = true;
                i += set.EntryCount;
                continue;
            }
            // A set that goes on into the next cluster cannot be judged here.
            if (check == TxExFATSetCheck::NotASet && secondaries >= 2 && secondaries <= 18 &&
                i + secondaries >= count) {
                ++result.Plausible;
                break;
            }
            ++result.Junk;
            // A set with a bad checksum is skipped whole; anything else that is not a set moves on
            // by one entry.
            i += check == TxExFATSetCheck::BadChecksum ? size_t{secondaries} + 1 : 1;
            continue;
        }
        if (IsSecondaryEntry(type)) {
            // Secondary entries ahead of every File entry end a set that began in the cluster before.
            if (primarySeen)
                ++result.Junk;
            else
                ++result.Plausible;
        } else if (IsVolumeEntry(type)) {
            ++result.Plausible;
        } else {
            ++result.Junk;
        }
        ++i;
    }
    return result;
}

} // namespace

// Name, mount probe and factory, as the registry records them.
const TxFileSystemClass FileSystemExFATClass{"TFileSystemExFAT", &TFileSystemExFAT::CanMount, CreateExFAT};

TFileSystemExFAT::TFileSystemExFAT(TxDiskAccessor* aDisk) : TxFileSystem(aDisk) {}

TFileSystemExFAT::~TFileSystemExFAT() {
    if (fSystemChain) {
        try {
            // DisposeClusterChain may throw; the exception is swallowed here.
            DisposeClusterChain(fSystemChain);
        } catch (const Exception&) {
            // Freed all the same; nothing to tell from a destructor.
        }
    }
}

bool TFileSystemExFAT::CanMount(TxDiskAccessor* aDisk) {
    if (aDisk == nullptr || aDisk->fParams.BytesPerSector == 0) return false;
    TxExFATBootFields fields;
    // The same checks that Mount makes, without changing any member.
    return FindExFATBootRegion(ReadBootBytes(aDisk), fields) != TxExFATRegion::None &&
           FitsDevice(fields, aDisk);
}

// --- mounting --------------------------------------------------------------------------------------

bool TFileSystemExFAT::Mount() {
    // Resets the notes and the lazy-load flags, so a remount reads the tables and the label again.
    fMountNotes.clear();
    fTablesLoaded = false;
    fLabelRead = false;
    std::string why;
    TxExFATBootFields fields;
    TxExFATRegion region = FindExFATBootRegion(ReadBootBytes(fDisk), fields, &why);
    if (region == TxExFATRegion::None || !FitsDevice(fields, fDisk)) {
        // With fRegion None, VolumeBytes returns 0 and LoadTables loads nothing.
        fRegion = TxExFATRegion::None;
        return false;
    }
    fBoot = fields;
    fRegion = region;
    if (region == TxExFATRegion::Backup)
        fMountNotes.push_back("The exFAT boot region of this card is damaged (" + why +
                              "); its backup copy was used.");

    const uint32_t deviceBps = fDisk->fParams.BytesPerSector;
    fSectorRatio = fBoot.BytesPerSector() / deviceBps;
    // Cluster and heap figures are converted to device sectors. With a ratio of 8 and 8 volume
    // sectors per cluster, a cluster spans 64 device sectors.
    fSectorsPerCluster = fBoot.SectorsPerCluster() * fSectorRatio;
    const uint32_t heap = fBoot.ClusterHeapOffset * fSectorRatio;
    // Cluster 2 is the first of the heap; the number wraps back as it was made when it is used.
    fClusterZeroSector = heap - 2 * fSectorsPerCluster;
    // Numbers 0 and 1 are reserved, so data clusters run from 2 to ClusterCount - 1.
    ClusterCount = fBoot.ClusterCount + 2;
    fRootAddress = ClusterAddress(static_cast<int32_t>(fBoot.FirstClusterOfRootDirectory));

    // The volume keeps the geometry its boot region gives also where the device ends first (an
    // image of a card that stopped early): the clusters past that end cannot be read.
    fDeviceClusterEnd = UINT32_MAX;
    const uint64_t deviceEnd = fDisk->GetDeviceEnd();
    if (deviceEnd != UINT64_MAX) {
        const uint64_t deviceSectors = deviceEnd / deviceBps;
        const uint64_t onDevice =
            deviceSectors > heap ? (deviceSectors - heap + fSectorsPerCluster - 1) / fSectorsPerCluster : 0;
        if (onDevice + 2 < ClusterCount) {
            fDeviceClusterEnd = static_cast<uint32_t>(onDevice + 2);
            fMountNotes.push_back("The image ends after " + std::to_string(deviceSectors) +
                                  " of the volume's " + std::to_string(fBoot.VolumeLength * fSectorRatio) +
                                  " sectors: clusters " + std::to_string(fDeviceClusterEnd) + " to " +
                                  std::to_string(ClusterCount - 1) +
                                  " lie past its end and are missing; files in them are cut off.");
        }
    }
    return true;
}

void TFileSystemExFAT::Scan() {
    // Mount comes first, then the per-scan records are cleared and the tables loaded, and only
    // then does the base scan run on them.
    if (!Mount())
        throw EioFatalError("No valid exFAT boot region could be found: the main one and its backup are both "
                            "damaged");
    fExtents.clear();
    fReported.clear();
    LoadTables();
    TxFileSystem::Scan();
}

uint64_t TFileSystemExFAT::VolumeBytes() {
    // VolumeLength counts volume sectors, not device sectors.
    return fRegion == TxExFATRegion::None ? 0 : fBoot.VolumeLength * fBoot.BytesPerSector();
}

std::string TFileSystemExFAT::VolumeLabel() {
    // Read once. LoadRootEntries may already have set fLabel and fLabelRead, and then this read is
    // skipped.
    if (!fLabelRead && fRegion != TxExFATRegion::None) {
        fLabelRead = true;
        // The label entry lies among the first entries of the root folder: its first cluster is
        // enough, and needs no table.
        std::vector<uint8_t> cluster(GetBytesPerCluster());
        uint32_t got = 0;
        try {
            // Only the root's first cluster is read raw; no chain is followed.
            got = fDisk->Read(fRootAddress, cluster.data(), static_cast<uint32_t>(cluster.size()));
        } catch (const Exception&) {
            got = 0;
        }
        for (size_t at = 0; at + kExFATEntryBytes <= got && cluster[at] != etEndOfDirectory;
             at += kExFATEntryBytes) {
            // Only an in-use label entry matches; a deleted one has a different type byte.
            if (cluster[at] != etVolumeLabel) continue;
            const TxLEReader entry(std::span<const uint8_t>(cluster).subspan(at, kExFATEntryBytes));
            const uint32_t units = std::min<uint32_t>(entry.U8(1), kMaxLabelUnits);
            fLabel.clear();
            for (uint32_t i = 0; i < units; ++i)
                fLabel.push_back(static_cast<char16_t>(entry.U16(2 + 2 * i)));
            break;
        }
    }
    return Utf16ToUtf8(fLabel);
}

// --- the tables --------------------------------------------------------------------------------------

void TFileSystemExFAT::EnsureTables() {
    // The tables are loaded lazily by the first call that needs the FAT, the bitmap, the up-case
    // table or the system chain; Scan loads them eagerly.
    if (!fTablesLoaded) LoadTables();
}

void TFileSystemExFAT::LoadTables() {
    // Set before loading, so a load that fails part way is not retried on later accesses.
    fTablesLoaded = true;
    fFat.clear();
    fBitmap.clear();
    fUpCase = TxExFATUpCase();
    fSystemClusters.clear();
    if (fSystemChain) DisposeClusterChain(fSystemChain);
    // Unmounted, everything stays empty: every cluster reads as free and every FAT entry as 0.
    if (fRegion == TxExFATRegion::None) return;
    LoadFat();
    LoadRootEntries();
}

void TFileSystemExFAT::LoadFat() {
    // Only the entries of the clusters on the device are held: a boot region that claims far more than
    // the medium has asks for no table of that size.
    const uint32_t entries = ClusterCountOnDevice();
    const uint32_t deviceBps = fDisk->fParams.BytesPerSector;
    const uint64_t tableBytes = uint64_t{fBoot.FatLength} * fBoot.BytesPerSector();
    const uint64_t bytes =
        std::min<uint64_t>(tableBytes, (uint64_t{entries} * 4 + deviceBps - 1) / deviceBps * deviceBps);
    // ActiveFat picks the second table, which lies FatLength volume sectors after the first.
    const uint32_t start = (fBoot.FatOffset + fBoot.ActiveFat() * fBoot.FatLength) * fSectorRatio;
    // Entries that are not read stay 0, which means free.
    fFat.assign(entries, 0);
    if (bytes == 0) return;
    std::unique_ptr<TxDiskStream> stream = TxDiskStream::CreateAtAddress(
        fDisk, static_cast<int64_t>(bytes), SectorAddress(static_cast<int32_t>(start)));
    stream->LoadData();
    const TxLEReader table(std::span<const uint8_t>(stream->fData.get(), static_cast<size_t>(stream->fSize)));
    // Holds stops the copy where the stream's data ends.
    for (uint32_t c = 0; c < entries && table.Holds(size_t{c} * 4, 4); ++c)
        fFat[c] = table.U32(size_t{c} * 4);
    // Any unreadable bytes are reported once, and their entries stay 0.
    if (int64_t unreadable = stream->UnreadableBytes())
        fMountNotes.push_back("The card could not read " + std::to_string(unreadable) +
                              " bytes of its exFAT allocation table: the entries there were taken as empty.");
}

uint32_t TFileSystemExFAT::ClustersFor(uint64_t aBytes, uint32_t aFirst) {
    const uint64_t perCluster = GetBytesPerCluster();
    // Rounded up, with at least one cluster even for length 0. With 4096-byte clusters, 5000 bytes
    // need 2. The count is capped by the clusters that remain from aFirst to the end of the
    // volume.
    const uint64_t needed = std::max<uint64_t>(1, aBytes / perCluster + (aBytes % perCluster != 0));
    const uint64_t room = aFirst < ClusterCount ? ClusterCount - aFirst : 0;
    return static_cast<uint32_t>(std::min(needed, room));
}

std::vector<uint32_t> TFileSystemExFAT::StructureClusters(uint32_t aFirst, uint64_t aLength,
                                                          bool aRunWhenUnlinked) {
    std::vector<uint32_t> clusters;
    if (!IsValidCluster(aFirst)) return clusters;
    const uint32_t needed = ClustersFor(aLength, aFirst);
    std::unordered_set<uint32_t> seen;
    // Follows table links until enough clusters are found, a link is not a valid cluster, or a
    // cluster repeats.
    for (uint32_t c = aFirst; clusters.size() < needed && IsValidCluster(c) && seen.insert(c).second;) {
        clusters.push_back(c);
        c = c < fFat.size() ? fFat[c] : 0;
    }
    // Formatting writes the bitmap and the up-case table in one piece: where the table does not link
    // them that far, they are read from their first cluster on.
    if (aRunWhenUnlinked && clusters.size() < needed) {
        clusters.clear();
        // ClustersFor already capped needed, so the run never goes past the last cluster.
        for (uint32_t k = 0; k < needed; ++k)
            clusters.push_back(aFirst + k);
    }
    return clusters;
}

std::vector<uint8_t> TFileSystemExFAT::ReadClusters(const std::vector<uint32_t>& aClusters,
                                                    uint64_t aLength) {
    const uint32_t perCluster = GetBytesPerCluster();
    // The length is capped to the clusters given: 3 clusters of 4096 bytes hold at most 12288
    // bytes.
    const uint64_t length = std::min<uint64_t>(aLength, uint64_t{perCluster} * aClusters.size());
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    std::vector<uint8_t> cluster(perCluster);
    for (size_t k = 0; uint64_t{k} * perCluster < length; ++k) {
        uint32_t got = 0;
        try {
            got = fDisk->Read(ClusterAddress(static_cast<int32_t>(aClusters[k])), cluster.data(), perCluster);
        } catch (const Exception&) {
            // Each cluster is read on its own, so one failure loses only that cluster's bytes.
            got = 0; // left zero
        }
        const uint64_t at = uint64_t{k} * perCluster;
        // The last cluster copies only up to length, and a short read copies only the bytes it
        // got.
        const size_t n = static_cast<size_t>(std::min<uint64_t>({uint64_t{got}, perCluster, length - at}));
        std::copy(cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(n),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

void TFileSystemExFAT::LoadRootEntries() {
    const uint32_t root = fBoot.FirstClusterOfRootDirectory;
    std::vector<uint8_t> entries =
        ReadClusters(StructureClusters(root, kRootEntriesBytes, false), kRootEntriesBytes);
    bool bitmapFound = false, upCaseFound = false;
    uint32_t bitmapFirst = 0, upCaseFirst = 0, upCaseChecksum = 0;
    uint64_t bitmapLength = 0, upCaseLength = 0;
    const std::span<const uint8_t> all(entries);
    for (size_t at = 0; at + kExFATEntryBytes <= entries.size() && entries[at] != etEndOfDirectory;
         at += kExFATEntryBytes) {
        const TxLEReader entry(all.subspan(at, kExFATEntryBytes));
        // Deleted entries carry their type with InUse clear and match no case.
        switch (entry.U8(0)) {
        case etAllocationBitmap:
            // A volume with two tables has two bitmaps; the one of the active table counts.
            if ((entry.U8(1) & 1) == fBoot.ActiveFat() && !bitmapFound) {
                bitmapFound = true;
                bitmapFirst = entry.U32(20);
                bitmapLength = entry.U64(24);
            }
            break;
        case etUpCaseTable:
            if (!upCaseFound) {
                upCaseFound = true;
                // Table checksum at byte 4, first cluster at 20 and data length at 24.
                upCaseChecksum = entry.U32(4);
                upCaseFirst = entry.U32(20);
                upCaseLength = entry.U64(24);
            }
            break;
        case etVolumeLabel:
            // Taken here only if VolumeLabel has not read the label yet.
            if (!fLabelRead) {
                fLabelRead = true;
                const uint32_t units = std::min<uint32_t>(entry.U8(1), kMaxLabelUnits);
                fLabel.clear();
                for (uint32_t i = 0; i < units; ++i)
                    fLabel.push_back(static_cast<char16_t>(entry.U16(2 + 2 * i)));
            }
            break;
        default:
            break;
        }
    }

    // One bit per cluster on the device; the bits of clusters past its end read as free.
    const uint64_t bitmapBytes = (uint64_t{ClusterCountOnDevice()} - 2 + 7) / 8;
    fBitmap.assign(static_cast<size_t>(bitmapBytes), 0);
    if (bitmapFound && IsValidCluster(bitmapFirst)) {
        const std::vector<uint32_t> clusters = StructureClusters(bitmapFirst, bitmapLength, true);
        // No more than fBitmap holds is read; bits beyond the stored bitmap stay 0, which means
        // free.
        std::vector<uint8_t> bits = ReadClusters(clusters, std::min(bitmapLength, bitmapBytes));
        std::copy(bits.begin(), bits.end(), fBitmap.begin());
        fSystemClusters.insert(fSystemClusters.end(), clusters.begin(), clusters.end());
        // Measured against every cluster of the volume, not only those on the device.
        if (bitmapLength < (uint64_t{fBoot.ClusterCount} + 7) / 8)
            fMountNotes.push_back(
                "The exFAT allocation bitmap of this card is shorter than its clusters need: "
                "the clusters it leaves out were taken as free.");
    } else {
        fMountNotes.push_back(
            "The exFAT allocation bitmap of this card was not found: every cluster was taken as "
            "free except those the allocation table links.");
        // Without the bitmap the table is all there is: what it links is in use.
        for (uint32_t c = 2; c < fFat.size(); ++c)
            if (fFat[c] != 0 && fFat[c] != kFatBad)
                fBitmap[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
    }
    // A table longer than 128 KiB, or one with an invalid first cluster, is not read, and every
    // unit stays its own upper case.
    if (upCaseFound && IsValidCluster(upCaseFirst) && upCaseLength <= kMaxUpCaseBytes) {
        const std::vector<uint32_t> clusters = StructureClusters(upCaseFirst, upCaseLength, true);
        fSystemClusters.insert(fSystemClusters.end(), clusters.begin(), clusters.end());
        if (!fUpCase.Load(ReadClusters(clusters, upCaseLength), upCaseChecksum))
            fMountNotes.push_back(
                "The up-case table of this card is damaged: the names of its files were read "
                "without checking them against their hashes.");
    }
    std::sort(fSystemClusters.begin(), fSystemClusters.end());
    // Sorted and deduplicated, so a cluster shared by the bitmap and the up-case table appears
    // once in the chain.
    fSystemClusters.erase(std::unique(fSystemClusters.begin(), fSystemClusters.end()), fSystemClusters.end());
    fSystemChain = MakeChain(fSystemClusters);
    // The chain is marked as owned by this file system; the destructor and LoadTables dispose of
    // it.
    if (fSystemChain) fSystemChain->Owner = this;
}

bool TFileSystemExFAT::IsAllocated(uint32_t aCluster) {
    EnsureTables();
    // Clusters 0 and 1 have no bit, and clusters past the end of the bitmap read as free.
    if (aCluster < 2) return false;
    const uint32_t bit = aCluster - 2;
    return bit / 8 < fBitmap.size() && (fBitmap[bit / 8] >> (bit % 8)) & 1;
}

uint32_t TFileSystemExFAT::FatEntry(uint32_t aCluster) {
    EnsureTables();
    // Clusters past the held table, such as those past the device's end, read as 0.
    return aCluster < fFat.size() ? fFat[aCluster] : 0;
}

const TxExFATUpCase& TFileSystemExFAT::UpCase() {
    EnsureTables();
    return fUpCase;
}

PxClusterChain TFileSystemExFAT::GetSystemAreaChain() {
    EnsureTables();
    return fSystemChain;
}

void TFileSystemExFAT::NoteExtent(uint32_t aFirstCluster, const TxExtent& aExtent) {
    // A later note for the same first cluster replaces the earlier one.
    fExtents[aFirstCluster] = aExtent;
}

const TFileSystemExFAT::TxExtent* TFileSystemExFAT::FindExtent(uint32_t aFirstCluster) const {
    auto it = fExtents.find(aFirstCluster);
    return it == fExtents.end() ? nullptr : &it->second;
}

bool TFileSystemExFAT::FirstReportOf(uint32_t aFolderCluster, int32_t aIndex) {
    // True only the first time a given folder cluster and index pair is seen.
    return fReported.insert({aFolderCluster, aIndex}).second;
}

// --- clusters and chains -------------------------------------------------------------------------------

uint32_t TFileSystemExFAT::ClusterToSector(uint32_t aCluster) {
    // Unsigned arithmetic wraps modulo 2^32 to undo the wrap made in Mount.
    return aCluster * fSectorsPerCluster + fClusterZeroSector;
}

uint32_t TFileSystemExFAT::GetNextCluster(uint32_t aCluster) {
    return FatEntry(aCluster);
}

void TFileSystemExFAT::GetClusterState(uint32_t aCluster, uint8_t& aState) {
    if (!IsValidCluster(aCluster)) {
        aState = csBad;
        return;
    }
    // The bad mark takes precedence, then the bitmap decides free. An allocated cluster whose link
    // is not a data cluster, whether end mark, 0 or out of range, counts as end of chain, as the
    // clusters of a contiguous file do.
    const uint32_t link = FatEntry(aCluster);
    if (link == kFatBad)
        aState = csBad;
    else if (!IsAllocated(aCluster))
        aState = csFree;
    else if (link >= 2 && link < ClusterCount)
        aState = csInUse;
    else
        aState = csEndOfChain;
}

uint32_t TFileSystemExFAT::ReadChainLink(uint32_t aCluster, uint8_t& aState) {
    // Unlike GetClusterState, only the end mark gives end of chain here; other links that are not
    // clusters read as free. The raw link is returned in every case.
    const uint32_t link = FatEntry(aCluster);
    if (!IsValidCluster(aCluster) || link == kFatBad)
        aState = csBad;
    else if (!IsAllocated(aCluster))
        aState = csFree;
    else if (link >= 2 && link < ClusterCount)
        aState = csInUse;
    else if (link == kFatEnd)
        aState = csEndOfChain;
    else
        aState = csFree;
    return link;
}

bool TFileSystemExFAT::ClusterFullOfEntries(uint32_t aCluster) {
    if (!IsValidCluster(aCluster) || !IsClusterOnDevice(aCluster)) return false;
    std::vector<uint8_t> cluster(GetBytesPerCluster());
    uint32_t got = 0;
    try {
        got = fDisk->Read(ClusterAddress(static_cast<int32_t>(aCluster)), cluster.data(),
                          static_cast<uint32_t>(cluster.size()));
    } catch (const Exception&) {
        return false;
    }
    // A short read, or any entry slot that starts with an end-of-directory byte, means the cluster
    // is not full.
    if (got < cluster.size()) return false;
    for (size_t at = 0; at < cluster.size(); at += kExFATEntryBytes)
        if (cluster[at] == etEndOfDirectory) return false;
    return true;
}

PxClusterChain TFileSystemExFAT::GetClusterChain(uint32_t aFirstCluster, int64_t aSize) {
    QRT_ASSERT(aFirstCluster != 0, "WTF?");
    if (!IsValidCluster(aFirstCluster)) {
        PxClusterChain empty = nullptr;
        // An invalid first cluster gives an empty chain object when a size was asked for, and
        // nullptr otherwise.
        if (aSize > 0) NewClusterChain(empty, 0);
        return empty;
    }
    EnsureTables();
    std::vector<uint32_t> clusters;
    const TxExtent* extent = FindExtent(aFirstCluster);
    if (extent && extent->Contiguous) {
        // A contiguous extent is a run of clusters long enough for its data length; the table is
        // not consulted.
        const uint32_t count = ClustersFor(extent->DataLength, aFirstCluster);
        for (uint32_t k = 0; k < count; ++k)
            clusters.push_back(aFirstCluster + k);
        return MakeChain(clusters);
    }
    // Taken only when the size is negative, no extent was noted, the table entry is 0 and the
    // bitmap marks the cluster in use.
    if (!extent && aSize < 0 && FatEntry(aFirstCluster) == 0 && IsAllocated(aFirstCluster)) {
        // In use, yet without table entry, and no entry read says what it is: a folder written in one
        // piece goes on while its clusters are full of entries.
        clusters.push_back(aFirstCluster);
        for (uint32_t c = aFirstCluster + 1; c < ClusterCount && IsClusterOnDevice(c); ++c) {
            // The run ends at the first cluster after one that still has room for entries, or at
            // one that is free, linked in the table, IsNotedStart, already in a chain, or not a
            // folder.
            if (!ClusterFullOfEntries(c - 1) || !IsAllocated(c) || FatEntry(c) != 0 || IsNotedStart(c) ||
                FindChain(c, 0) != nullptr || !IsDirectoryAtAny(ClusterAddress(static_cast<int32_t>(c))))
                break;
            clusters.push_back(c);
        }
        return MakeChain(clusters);
    }
    // The table's chain: links that are no data cluster end it, and so does a link back into it.
    std::vector<bool> seen;
    // Ends at any link outside 2 to ClusterCount - 1, which includes the end and bad marks.
    for (uint32_t c = aFirstCluster; c >= 2 && c < ClusterCount;) {
        // Loops are caught by a linear search while the chain is short. Past 64 clusters, a flag
        // per cluster keeps each check constant, so a 10000-cluster chain is not searched again at
        // every step.
        if (clusters.size() > 64 && seen.empty()) {
            seen.assign(ClusterCount, false);
            for (uint32_t k : clusters)
                seen[k] = true;
        }
        if (seen.empty() ? std::find(clusters.begin(), clusters.end(), c) != clusters.end() : seen[c]) break;
        if (!seen.empty()) seen[c] = true;
        clusters.push_back(c);
        c = FatEntry(c);
    }
    return MakeChain(clusters);
}

PxClusterChain TFileSystemExFAT::CollectClusters(int64_t aStart, uint8_t aState,
                                                 const TxClusterFilter& aFilter, int64_t aCount) {
    // A count of 0 gives nullptr; any other count gives a chain, empty if nothing is found.
    if (aCount == 0) return nullptr;
    std::vector<uint32_t> clusters;
    ScanClustersRound(
        aStart, aState, aFilter, aCount,
        [this](uint32_t c) {
            uint8_t state = 0;
            GetClusterState(c, state);
            return state;
        },
        [&clusters](uint32_t c) { clusters.push_back(c); });
    PxClusterChain chain = MakeChain(clusters);
    if (!chain) NewClusterChain(chain, 0);
    return chain;
}

void TFileSystemExFAT::AppendNextClusters(PxClusterChain& aChain, uint8_t aState,
                                          const TxClusterFilter& aFilter, int64_t aCount) {
    // A chain with at least one cluster is required, because the search starts after its last
    // cluster.
    CheckNonEmptyChain(this, aChain);
    int64_t remaining = aCount;
    // A negative count has no limit. The loop also ends at the volume or device end, after a
    // cluster not full of entries, on a state other than aState (0 accepts any state), or when the
    // filter refuses.
    while (remaining != 0) {
        const uint32_t last = LastCluster(aChain);
        const uint64_t next = uint64_t{last} + 1;
        if (next >= ClusterCount || !IsClusterOnDevice(static_cast<uint32_t>(next))) break;
        const uint32_t c = static_cast<uint32_t>(next);
        if (!ClusterFullOfEntries(last)) break;
        uint8_t state = 0;
        GetClusterState(c, state);
        if (aState != 0 && state != aState) break;
        int64_t position = c;
        if (aFilter && !aFilter(c, state, 0, position)) break;
        AddCluster(aChain, c);
        if (remaining > 0) --remaining;
    }
}

bool TFileSystemExFAT::FreedClusters(uint32_t aFirst, const std::function<bool(uint32_t)>& aAvailable,
                                     PxClusterChain& aChain) {
    // Returns false when nothing is known: no noted extent, an invalid cluster, or a chained file
    // whose first table entry no longer links. Returns true with a null chain when the first
    // cluster is not usable.
    aChain = nullptr;
    const TxExtent* extent = FindExtent(aFirst);
    if (!extent || !IsValidCluster(aFirst)) return false;
    const uint32_t link = FatEntry(aFirst);
    const bool linked = (link >= 2 && link < ClusterCount) || link == kFatEnd;
    // A chained file whose table entries were cleared with it: nothing is recorded any more.
    if (!extent->Contiguous && !linked) return false;
    auto usable = [&](uint32_t c) {
        // Usable means on the device, free in the bitmap, not marked bad, and accepted by
        // aAvailable.
        return IsValidCluster(c) && IsClusterOnDevice(c) && !IsAllocated(c) && FatEntry(c) != kFatBad &&
               aAvailable(c);
    };
    if (!usable(aFirst)) return true;
    // For example, 10000 bytes in 4096-byte clusters need 3 clusters.
    const uint32_t needed = ClustersFor(extent->DataLength, aFirst);
    std::vector<uint32_t> clusters{aFirst};
    if (extent->Contiguous) {
        // Its run, up to the first cluster that is taken or begins another entry's clusters: past that
        // the file was written over.
        for (uint32_t c = aFirst + 1; clusters.size() < needed && usable(c) && !IsNotedStart(c); ++c)
            clusters.push_back(c);
    } else {
        std::unordered_set<uint32_t> seen{aFirst};
        for (uint32_t c = aFirst; clusters.size() < needed;) {
            const uint32_t n = FatEntry(c);
            // Surviving table links are followed, stopping at a link that is not a cluster, a
            // cluster that is taken, IsNotedStart, or a repeat.
            if (n < 2 || n >= ClusterCount || !usable(n) || IsNotedStart(n) || !seen.insert(n).second) break;
            clusters.push_back(n);
            c = n;
        }
    }
    aChain = MakeChain(clusters);
    return true;
}

// --- folders -----------------------------------------------------------------------------------------

uint8_t TFileSystemExFAT::ProbeDirectory(const TxDiskAddress& aAddress, int32_t& aCode, int32_t,
                                         int32_t& aSoundEntries, TxDiskAddress& aSelf,
                                         TxDiskAddress& aParent) {
    // Every output is reset first, so each early return leaves them defined.
    aCode = 0;
    aSoundEntries = 0;
    aSelf = ClusterAddress(-1);
    aParent = ClusterAddress(-1);
    if (aAddress.Kind != akCluster) return 1;
    const auto cluster = static_cast<uint32_t>(aAddress.Number);
    if (!IsValidCluster(cluster) || !IsClusterOnDevice(cluster)) return 1;
    std::vector<uint8_t> bytes(GetBytesPerCluster());
    uint32_t got = 0;
    try {
        got = fDisk->Read(aAddress, bytes.data(), static_cast<uint32_t>(bytes.size()));
    } catch (const Exception&) {
        return 1;
    }
    // A short read is judged the same as a cluster that is not a folder.
    if (got < bytes.size()) return 1;
    const TxClusterEntries entries = JudgeEntries(bytes);
    aSoundEntries = entries.SoundSets;
    if (entries.SoundSets + entries.Plausible == 0) return 1;
    // aSelf is the probed address only when the cluster begins with a sound set.
    if (entries.BeginsWithSet) aSelf = aAddress;
    if (entries.Junk == 0) return 5;
    // With no junk the result is 5. Otherwise it is 3 when sound sets outnumber junk entries: 4
    // sound sets and 2 junk give 3, and 2 and 2 give 1.
    return entries.SoundSets > entries.Junk ? 3 : 1;
}

bool TFileSystemExFAT::MayBeginDirectory(const uint8_t* aData, uint32_t aSize) {
    return BeginsWithExFATFileSet(std::span<const uint8_t>(aData, aSize));
}

TxDirectoryAccessor* TFileSystemExFAT::GetRootDirectory() {
    // The root accessor is built once and reused after that.
    if (fRootDirectory) return fRootDirectory;
    auto dir = std::make_unique<TDirectoryExFAT>(fDisk);
    // The root chain, filed in slot 0 of the directory chains (found there once filed).
    PxClusterChain chain = nullptr;
    const bool filed = SlotChain(fDirectoryChains, 0) != nullptr;
    // Asks with 0 when slot 0 already holds a chain and with 1 before it does; in both cases the
    // root must come back at index 0.
    const int32_t index =
        FindDirectoryChain(static_cast<uint32_t>(fRootAddress.Number), chain, filed ? 0 : 1);
    QRT_ASSERT(index == 0 && chain != nullptr, "WTF?");
    // The root has no parent folder, so its parent cluster is 0.
    chain->ParentClusterNo = 0;
    dir->OpenStream(TxDiskStream::CreateOnChain(fDisk, -1, chain));
    dir->fIsRoot = true;
    fRootDirectory = dir.release();
    return fRootDirectory;
}

const TxAccessorClass* TFileSystemExFAT::GetAccessorClass(int32_t aKind) {
    return AccessorClassFor(aKind, &TDirectoryExFATClass);
}

} // namespace qrt
