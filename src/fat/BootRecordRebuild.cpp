// The rebuild of a FAT boot record from what is left on a volume: directory starts vote for the
// geometry, media-entry sectors give the tables (see BootRecordRebuild.h).

#include "fat/BootRecordRebuild.h"

#include "core/Application.h"
#include "disk/DiskAccessor.h"
#include "fat/BootRecord.h"
#include "fat/DirEntryCheck.h"
#include "fat/diskFsFAT.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>

namespace qrt {

namespace {

bool IsMediaByte(uint8_t b) {
    return b == 0xF0 || b >= 0xF8;
}

bool AllZero(std::span<const uint8_t> aBytes) {
    return std::all_of(aBytes.begin(), aBytes.end(), [](uint8_t b) { return b == 0; });
}

} // namespace

bool TxBootRecordRebuild::IsFAT32Start(const MediaSector& aSector) {
    // Entry 0 is 0x0FFFFFxx with the media byte, entry 1 an end-of-chain mark (its top bits are
    // reserved or flags). A FAT16 table's fourth byte is the top of its entry 1, never 0x0F.
    const uint8_t* b = aSector.Bytes;
    return b[3] == 0x0F && b[4] == 0xFF && b[5] == 0xFF && b[6] == 0xFF;
}

uint32_t TxBootRecordRebuild::VolumeSectors() const {
    const TxDriveParams& p = fDisk->fParams;
    // FirstSector and LastSector are counted inclusively: FirstSector 63 and LastSector 1062 give
    // 1000 sectors. Without a LastSector, the drive's TotalSectors stands for the volume.
    return p.LastSector != 0 ? p.LastSector - p.FirstSector + 1 : p.TotalSectors;
}

uint32_t TxBootRecordRebuild::ChunkSectors() const {
    // Integer division can give 0 when a sector is larger than kMinReadBytes, so the floor of one
    // sector keeps every read loop moving.
    return std::max<uint32_t>(1, kMinReadBytes / fBytesPerSector);
}

std::vector<uint8_t> TxBootRecordRebuild::ReadSectors(uint32_t aSector, uint32_t aCount) {
    // The buffer shrinks to the bytes the device actually gave: the first short read ends the
    // loop, and the bytes of that partial chunk are kept. Callers tell a failed read by the
    // returned size.
    std::vector<uint8_t> data(size_t(aCount) * fBytesPerSector);
    size_t done = 0;
    for (uint32_t s = 0; s < aCount;) {
        uint32_t n = std::min(ChunkSectors(), aCount - s);
        uint32_t got = fDisk->Read(SectorAddress(static_cast<int32_t>(aSector + s)), data.data() + done,
                                   n * fBytesPerSector);
        done += got;
        if (got < n * fBytesPerSector) break;
        s += n;
    }
    data.resize(done);
    return data;
}

bool TxBootRecordRebuild::Usable() {
    // Sets fBytesPerSector as a side effect, and every read and size computation depends on it, so
    // it must run first. Sectors must hold whole 32-byte directory entries, and a null disk gives
    // 0 and fails.
    fBytesPerSector = fDisk ? fDisk->fParams.BytesPerSector : 0;
    return fBytesPerSector >= 512 && fBytesPerSector % 32 == 0 && VolumeSectors() >= 2;
}

bool TxBootRecordRebuild::Run() {
    // The scan starts at sector 1, so the boot sector being rebuilt is never taken as evidence.
    // ScanVolume gives false when it found no directory start at all.
    if (!Usable() || !ScanVolume(1, VolumeSectors())) return false;
    return Decide();
}

bool TxBootRecordRebuild::RunOnScanned(uint32_t aFrom, uint32_t aTo) {
    if (!Usable()) return false;
    // What was fed in before NextCandidate was set counts only where it lets it.
    if (NextCandidate) {
        std::erase_if(fPairs, [this](const Pair& p) { return !IsCandidate(p.Sector); });
        std::erase_if(fMediaSectors, [this](const MediaSector& m) { return !IsCandidate(m.Sector); });
    }
    if (aFrom < aTo) ScanVolume(aFrom, std::min(aTo, VolumeSectors()));
    if (!GoOn(aTo)) return false;
    // Decide needs both lists in ascending sector order: FindFATCopies stops at the first media
    // sector past the data area and binary-searches its starts. Run scans in ascending order and
    // needs no sort.
    std::sort(fMediaSectors.begin(), fMediaSectors.end(),
              [](const MediaSector& a, const MediaSector& b) { return a.Sector < b.Sector; });
    std::sort(fPairs.begin(), fPairs.end(), [](const Pair& a, const Pair& b) { return a.Sector < b.Sector; });
    return !fPairs.empty() && Decide();
}

bool TxBootRecordRebuild::Decide() {
    uint32_t k = 0;
    int64_t zero = 0;
    AgreeingDirectories = BestGeometry(k, zero);
    // One directory gives a vote for every cluster size, so the geometry is believed only when at
    // least two directory starts agree.
    if (AgreeingDirectories < 2) return false;
    SectorsPerCluster = k;
    ClusterZeroSector = zero;
    DataSector = static_cast<uint32_t>(zero + 2 * int64_t{k});
    uint32_t volume = VolumeSectors();
    // BestGeometry only votes for data starts inside the volume, so this difference cannot wrap.
    uint32_t clusters = (volume - DataSector) / k;
    const int byCount = FatBitsForClusterCount(clusters);
    // The table's first entries tell FAT32 whatever the count of clusters; the count decides the rest.
    bool fat32Start = std::any_of(fMediaSectors.begin(), fMediaSectors.end(), [&](const MediaSector& m) {
        return m.Sector < DataSector && IsFAT32Start(m);
    });
    FatBits = fat32Start ? 32 : byCount;
    bool found = FindFATCopies();
    // A FAT32 first entry that leads to no consistent set of copies is dropped, and the table type
    // the cluster count gives is tried instead.
    if (!found && FatBits != byCount) {
        FatBits = byCount;
        found = FindFATCopies();
    }
    if (!found) return false;
    // A volume image may run on beyond its file system: the clusters end where the FAT ends.
    uint64_t entries = uint64_t{SectorsPerFAT} * fBytesPerSector * 8 / FatBits;
    if (entries <= 2) return false;
    // Example: 49 sectors of a FAT16 table at 512 bytes hold 12544 entries. With 8 sectors per
    // cluster and data at sector 1016, the file system ends at 1016 + 12542 * 8 = 101352, even
    // when the device has 200000 sectors.
    TotalSectors = static_cast<uint32_t>(std::min<uint64_t>(volume, DataSector + (entries - 2) * k));
    clusters = (TotalSectors - DataSector) / k;
    int bits = FatBitsForClusterCount(clusters);
    // The trimmed count must still make FAT12 or FAT16 as chosen. A FAT12 total must fit TotSec16,
    // because ValidateFAT12BootRecord rejects a record whose TotSec16 is 0.
    if (FatBits == 32 ? clusters == 0 : bits != FatBits || (FatBits == 12 && TotalSectors > 0xFFFF))
        return false;
    if (FatBits == 32 && !FindRootCluster()) return false;
    BuildBootSector();
    return true;
}

bool TxBootRecordRebuild::ScanVolume(uint32_t aFrom, uint32_t aTo) {
    uint32_t chunk = ChunkSectors();
    std::vector<uint8_t> buffer(size_t(chunk) * fBytesPerSector);
    for (uint32_t s = aFrom; s < aTo;) {
        Application().ProcessMessages();
        // NextCandidate may jump ahead past sectors it rules out, but never backwards.
        if (NextCandidate) {
            s = std::max(s, NextCandidate(s));
            if (s >= aTo) break;
        }
        if (!GoOn(s)) {
            // A cancelled scan drops every directory start, so Run and RunOnScanned report no
            // result instead of a partial geometry.
            fPairs.clear();
            return false;
        }
        uint32_t n = std::min(chunk, aTo - s);
        uint32_t got =
            fDisk->Read(SectorAddress(static_cast<int32_t>(s)), buffer.data(), n * fBytesPerSector) /
            fBytesPerSector;
        ScanSectors(s, buffer.data(), got);
        // With StopWhenSure, the scan ends as soon as one geometry has kEnoughDirectories votes.
        if (StopWhenSure && int32_t(fPairs.size()) >= kEnoughDirectories) {
            uint32_t k = 0;
            int64_t zero = 0;
            if (BestGeometry(k, zero) >= kEnoughDirectories) break;
        }
        if (got < n) break;
        s += n;
    }
    return !fPairs.empty();
}

void TxBootRecordRebuild::ScanSectors(uint32_t aFirst, const uint8_t* aData, uint32_t aCount) {
    if (fBytesPerSector == 0 && !Usable()) return;
    const uint32_t total = VolumeSectors();
    for (uint32_t j = 0; j < aCount; ++j) {
        std::span<const uint8_t> sector(aData + size_t(j) * fBytesPerSector, fBytesPerSector);
        // A table copy starts with a media byte followed by two 0xFF bytes. At most 4096 such
        // sectors are kept, and their first bytes are stored so the table type can be judged
        // later.
        if (IsMediaByte(sector[0]) && sector[1] == 0xFF && sector[2] == 0xFF && fMediaSectors.size() < 4096 &&
            IsCandidate(aFirst + j)) {
            MediaSector m{aFirst + j, {}};
            std::copy_n(sector.begin(), sizeof m.Bytes, m.Bytes);
            fMediaSectors.push_back(m);
        }
        if (sector[0] == '.' && sector[1] == ' ' && IsCandidate(aFirst + j)) {
            // A sector beginning with the "." entry is probed as the start of a subdirectory. The
            // cluster size is still unknown, so the bound allows one cluster per sector. The "."
            // entry names the directory's own cluster and ".." its parent's, with 0 for the root.
            TxDirProbe probe = ProbeDirectoryBytes(sector, true, 32, total + 2);
            if (probe.Result > crFailed && probe.DotStart && probe.Self >= 2)
                fPairs.push_back({aFirst + j, probe.Self, probe.Parent});
        }
    }
}

int32_t TxBootRecordRebuild::BestGeometry(uint32_t& aK, int64_t& aZero) const {
    int64_t total = VolumeSectors();
    int32_t best = 0;
    for (uint32_t k = 1; k <= 128; k *= 2) {
        std::map<int64_t, int32_t> votes;
        for (const Pair& p : fPairs) {
            // Example: a directory start at sector 2000 naming cluster 5 and another at 2400
            // naming cluster 55 both give cluster zero 1960 for k = 8 (2000 - 40 and 2400 - 440).
            // They agree on no other k.
            int64_t zero = int64_t{p.Sector} - int64_t{k} * p.Self;
            int64_t data = zero + 2 * int64_t{k};
            if (k == LeftOutSectorsPerCluster && zero == LeftOutClusterZero) continue;
            if (data >= 1 && data < total) ++votes[zero];
        }
        // A tie goes to the larger cluster size.
        for (const auto& [zero, count] : votes) {
            // Because of >=, a tie goes to the later candidate: the larger cluster size, and
            // within one size the larger cluster zero, since the map is iterated in ascending
            // order.
            if (count >= best) {
                best = count;
                aK = k;
                aZero = zero;
            }
        }
    }
    return best;
}

bool TxBootRecordRebuild::IsCandidate(uint32_t aSector) {
    if (!NextCandidate) return true;
    // Caches the range [fSkippedFrom, fSkippedTo] from the last NextCandidate call, so sectors
    // asked for in ascending order cost one call per range. Only the range's end, the sector
    // NextCandidate returned, counts as a candidate.
    if (aSector < fSkippedFrom || aSector > fSkippedTo) {
        fSkippedFrom = aSector;
        fSkippedTo = std::max(aSector, NextCandidate(aSector));
    }
    return aSector == fSkippedTo;
}

std::vector<uint32_t> TxBootRecordRebuild::DirectoryClusters() const {
    std::vector<uint32_t> clusters;
    if (SectorsPerCluster == 0) return clusters;
    // Keeps the directories whose sector agrees with the chosen geometry. Starts that voted for
    // other geometries are left out.
    for (const Pair& p : fPairs)
        if (int64_t{p.Sector} == ClusterZeroSector + int64_t{SectorsPerCluster} * p.Self)
            clusters.push_back(p.Self);
    return clusters;
}

bool TxBootRecordRebuild::FindFATCopies() {
    uint64_t clusters = (VolumeSectors() - DataSector) / SectorsPerCluster;
    std::vector<MediaSector> found;
    for (const MediaSector& m : fMediaSectors) {
        if (m.Sector >= DataSector) break;
        // Entry 1 follows entry 0: FAT16 keeps two flag bits in its top, FAT32 its top four bits clear.
        bool fits = FatBits == 32 ? IsFAT32Start(m) : FatBits == 16 ? (m.Bytes[3] & 0x3F) == 0x3F : true;
        if (fits) found.push_back(m);
    }
    if (found.empty()) return false;
    // The media byte of the last fitting sector decides, and only sectors with the same media byte
    // count as copy starts.
    Media = found.back().Bytes[0];
    std::vector<uint32_t> starts;
    for (const MediaSector& m : found)
        if (m.Bytes[0] == Media) starts.push_back(m.Sector);
    auto isStart = [&](uint32_t s) { return std::binary_search(starts.begin(), starts.end(), s); };
    uint64_t bitsNeeded = (clusters + 2) * FatBits;
    uint64_t bitsPerSector = uint64_t{fBytesPerSector} * 8;
    // The least table size in sectors, rounded up. Example: 12373 FAT16 clusters need (12373 + 2)
    // * 16 = 198000 bits, which at 4096 bits per sector is 49 sectors.
    auto minimum = static_cast<uint32_t>((bitsNeeded + bitsPerSector - 1) / bitsPerSector);

    uint32_t last = 0, size = 0;
    if (FatBits == 32) {
        // The last copy ends where the data area begins.
        for (auto it = starts.rbegin(); it != starts.rend() && !size; ++it)
            if (DataSector - *it >= minimum) last = *it, size = DataSector - *it;
    } else {
        // The last copy leaves room for itself and a root directory before the data area.
        for (auto it = starts.rbegin(); it != starts.rend() && !last; ++it)
            if (uint64_t{*it} + minimum < DataSector) last = *it;
        if (last) {
            // The copy before it gives the size; without one, the root directory's start does.
            for (uint32_t s : starts)
                if (s < last && last - s >= minimum && uint64_t{last} + (last - s) < DataSector)
                    size = last - s;
            if (!size) size = RefineFATSize(last, minimum);
        }
    }
    if (!last || !size) return false;
    uint32_t first = last, count = 1;
    // first > size keeps at least one reserved sector before the first copy, since the validations
    // reject a RsvdSecCnt of 0.
    while (first > size && isStart(first - size)) {
        first -= size;
        ++count;
    }
    ReservedSectors = first;
    FATCount = count;
    SectorsPerFAT = size;
    if (FatBits != 32) {
        RootDirSectors = DataSector - (last + size);
        // RootEntCnt is a 16-bit field, so a longer root directory cannot be written into the
        // record.
        if (uint64_t{RootDirSectors} * fBytesPerSector / 32 > 0xFFFF) return false;
    }
    // NumFATs is a single byte.
    return count <= 255;
}

uint32_t TxBootRecordRebuild::RefineFATSize(uint32_t aLastCopy, uint32_t aMinimum) {
    uint32_t from = aLastCopy + aMinimum;
    if (from >= DataSector) return aMinimum;
    // A table is larger than the least its clusters need by less than the largest FAT16 table; the
    // search reads no more than that, whatever a damaged card makes the gap.
    const uint32_t most = (65536 * 2 + fBytesPerSector - 1) / fBytesPerSector;
    std::vector<uint8_t> gap = ReadSectors(from, std::min(DataSector - from, most));
    uint32_t clusterBound = (VolumeSectors() - DataSector) / SectorsPerCluster + 2;
    for (size_t i = 0; (i + 1) * fBytesPerSector <= gap.size(); ++i) {
        std::span<const uint8_t> sector(gap.data() + i * fBytesPerSector, fBytesPerSector);
        // Unused table sectors are zero, so the first sector that is not zero and whose first
        // entry checks as sound is taken as the root directory's start. The table then spans
        // minimum + i sectors; when no such sector is found, the minimum is kept.
        if (AllZero(sector)) continue;
        int32_t problem = 0;
        if (CheckFATDirEntry(sector.first<32>(), problem, false, FatBits, clusterBound) == crSound)
            return aMinimum + static_cast<uint32_t>(i);
    }
    return aMinimum;
}

bool TxBootRecordRebuild::IsRootCluster(const std::vector<uint8_t>& aData, bool aNeedsChild) const {
    // A short read, so less than a whole cluster, is never taken as the root.
    if (aData.size() < size_t(SectorsPerCluster) * fBytesPerSector) return false;
    uint32_t clusterBound = (TotalSectors - DataSector) / SectorsPerCluster + 2;
    TxDirProbe probe = ProbeDirectoryBytes(aData, false, 32, clusterBound);
    // The root has no "." entry, so a cluster that starts with one is a subdirectory.
    if (probe.Result != crSound || probe.DotStart) return false;
    std::set<uint32_t> children;
    for (const Pair& p : fPairs)
        if (p.Parent == 0) children.insert(p.Self);
    // At cluster 2, a sound cluster is enough when no child of the root is known, otherwise it
    // must at least not start with the end marker.
    if (!aNeedsChild) return children.empty() || aData[0] != 0;
    for (size_t at = 0; at + 32 <= aData.size() && aData[at] != 0; at += 32) {
        TFATDirEntry e;
        std::copy_n(aData.begin() + static_cast<std::ptrdiff_t>(at), 32, e.begin());
        // A live short entry with the directory attribute whose first cluster is a known child
        // ties the cluster to the root.
        if (e[0] != 0xE5 && !IsLongNameEntry(e) && (EntryAttr(e) & 0x10) &&
            children.count(EntryFirstCluster(e)))
            return true;
    }
    return false;
}

bool TxBootRecordRebuild::FindRootCluster() {
    // Cluster 2, where the tools put it, when it holds directory entries.
    RootCluster = 2;
    // Always returns true: when nothing is found, cluster 2 is kept as the root.
    if (IsRootCluster(ReadSectors(DataSector, SectorsPerCluster), false)) return true;
    // Otherwise the first cluster that lists a child of the root.
    bool anyChild = std::any_of(fPairs.begin(), fPairs.end(), [](const Pair& p) { return p.Parent == 0; });
    if (anyChild) {
        // Each read covers whole clusters, at least one, so the cluster counter advances exactly
        // once per cluster read.
        uint32_t perRead = std::max<uint32_t>(1, ChunkSectors() / SectorsPerCluster) * SectorsPerCluster;
        uint32_t cluster = 2;
        for (uint32_t s = DataSector; s + SectorsPerCluster <= TotalSectors; s += perRead) {
            Application().ProcessMessages();
            if (!GoOn(s)) break;
            std::vector<uint8_t> data = ReadSectors(s, std::min(perRead, TotalSectors - s));
            size_t clusterBytes = size_t(SectorsPerCluster) * fBytesPerSector;
            for (size_t at = 0; at + clusterBytes <= data.size(); at += clusterBytes, ++cluster) {
                std::vector<uint8_t> one(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + clusterBytes));
                if (IsRootCluster(one, true)) {
                    RootCluster = cluster;
                    return true;
                }
            }
            // A short read ends the search: the clusters after it cannot be numbered.
            if (data.size() < size_t(std::min(perRead, TotalSectors - s)) * fBytesPerSector) break;
        }
    }
    // Nothing better: cluster 2 (the mount then finds an empty or damaged root).
    RootCluster = 2;
    return true;
}

void TxBootRecordRebuild::BuildBootSector() {
    fBoot.fill(0);
    auto put16 = [&](size_t at, uint32_t v) {
        fBoot[at] = static_cast<uint8_t>(v & 0xFF);
        fBoot[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // Copies the text without its terminating zero.
    auto text = [&](size_t at, const char* s) { std::memcpy(fBoot.data() + at, s, std::strlen(s)); };
    const TxDriveParams& p = fDisk->fParams;
    fBoot[0] = 0xEB;
    // 0xEB is the short jump the validations accept. Its displacement is larger for FAT32, whose
    // record holds more fields.
    fBoot[1] = FatBits == 32 ? 0x58 : 0x3C;
    fBoot[2] = 0x90;
    text(3, "QRTBUILT");
    put16(11, fBytesPerSector);
    fBoot[13] = static_cast<uint8_t>(SectorsPerCluster);
    put16(14, ReservedSectors);
    fBoot[16] = static_cast<uint8_t>(FATCount);
    // RootEntCnt is written back as a count of entries, 32 bytes each, from the root's sectors.
    put16(17, FatBits == 32 ? 0 : RootDirSectors * fBytesPerSector / 32);
    // FAT12 and FAT16 use TotSec16 when it fits, and FAT32 always uses TotSec32. The FAT32
    // validation takes TotSec32 when TotSec16 is 0.
    if (FatBits != 32 && TotalSectors <= 0xFFFF)
        put16(19, TotalSectors);
    else
        put32(32, TotalSectors);
    fBoot[21] = Media;
    put16(22, FatBits == 32 ? 0 : SectorsPerFAT);
    put16(24, p.SectorsPerTrack);
    put16(26, p.TracksPerCylinder);
    // The drive's first sector is written as the count of hidden sectors.
    put32(28, p.FirstSector);
    // The extended fields follow the FAT32 fields at 64, otherwise they start at 36.
    size_t extended = 36;
    if (FatBits == 32) {
        put32(36, SectorsPerFAT);
        put32(44, RootCluster);
        extended = 64;
    }
    fBoot[extended] = 0x80;     // drive number
    fBoot[extended + 2] = 0x29; // extended boot signature
    text(extended + 7, "NO NAME    ");
    text(extended + 18, FatBits == 12 ? "FAT12   " : FatBits == 16 ? "FAT16   " : "FAT32   ");
    // The two bytes read as 0xAA55 little-endian, the Signature the validations check first.
    fBoot[510] = 0x55;
    fBoot[511] = 0xAA;
}

} // namespace qrt
