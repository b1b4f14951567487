// The carving phase: files found by their content in the clusters nothing else claimed, cut where
// their format says they end, saved under "~CarvedFiles\<type>\" (or, when a deleted entry names
// the same start and size, under that entry's name and folder).

#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskTypes.h"
#include "disk/FileSystem.h"
#include "engine/dmMain.h"
#include "platform/TextConv.h"
#include "recognition/FileExtent.h"
#include "recognition/HeaderMatching.h"
#include "support/ListUtils.h"
#include "support/StreamUtils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

QRT_UNIT("dmMain")

namespace qrt {

namespace {

// How many bytes of a cluster the signature checks look at when phase 3 notes file starts, and when
// the carving phase tells the type of a start again from a window that does not end at a piece.
constexpr size_t kTypeWindow = 256 * 1024;

// The most a carved file of a type may reach: the formats with a walker end by their structure, up
// to what a FAT file can hold; pictures are never that large; a format without a walker ends at the
// next file's start or at this bound.
uint64_t CarveBound(const std::string& aExt, bool aHasWalker) {
    static const std::array<const char*, 5> kPictures = {"jpg", "png", "gif", "bmp", "webp"};
    if (!aHasWalker) return uint64_t{64} << 20;
    if (std::find(kPictures.begin(), kPictures.end(), aExt) != kPictures.end()) return uint64_t{256} << 20;
    return 0xFFFFFFFFull;
}

// Every byte the same (a cluster never written, or wiped): each byte equals the one after it.
bool OneRepeatedByte(const uint8_t* aData, size_t aSize) {
    return aSize > 0 && std::memcmp(aData, aData + 1, aSize - 1) == 0;
}

// Reads the volume by clusters in pieces of 4 MiB, keeping the last two pieces: the walkers read
// forward, and the next start lies in the piece the last file ended in, so each cluster is read
// once. A piece the device cannot read gives nothing (the candidate ends there).
class TxClusterPieces {
public:
    TxClusterPieces(TxDiskAccessor* aDisk, uint32_t aBytesPerCluster, uint32_t aClusterCount)
        : fDisk(aDisk), fBytesPerCluster(aBytesPerCluster), fCount(aClusterCount),
          fClustersPerPiece(std::max<uint32_t>(1, kPieceBytes / aBytesPerCluster)) {}

    // Up to aSize bytes from byte aOffset of the clusters that follow aCluster on the volume.
    size_t Read(uint32_t aCluster, uint64_t aOffset, uint8_t* aBuffer, size_t aSize) {
        size_t done = 0;
        while (done < aSize) {
            const uint64_t at = uint64_t{aCluster} * fBytesPerCluster + aOffset + done;
            const uint64_t cluster = at / fBytesPerCluster;
            if (cluster >= fCount) break;
            const Piece& piece = Load(static_cast<uint32_t>(cluster / fClustersPerPiece));
            const uint64_t pieceStart = uint64_t{piece.Index} * fClustersPerPiece * fBytesPerCluster;
            const uint64_t inPiece = at - pieceStart;
            if (inPiece >= piece.Bytes.size()) break;
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(aSize - done, piece.Bytes.size() - inPiece));
            std::memcpy(aBuffer + done, piece.Bytes.data() + inPiece, n);
            done += n;
        }
        return done;
    }

private:
    static constexpr uint32_t kPieceBytes = 4 << 20;
    struct Piece {
        uint32_t Index = ~0u;
        std::vector<uint8_t> Bytes;
    };

    const Piece& Load(uint32_t aIndex) {
        for (Piece& p : fPieces)
            if (p.Index == aIndex) return p;
        Piece& p = fPieces[fNext];
        fNext ^= 1;
        p.Index = aIndex;
        const uint32_t first = aIndex * fClustersPerPiece;
        const uint32_t clusters = std::min(fClustersPerPiece, fCount - first);
        p.Bytes.resize(size_t{clusters} * fBytesPerCluster);
        uint32_t got = 0;
        try {
            got = fDisk->Read(ClusterAddress(static_cast<int32_t>(first)), p.Bytes.data(),
                              static_cast<uint32_t>(p.Bytes.size()));
        } catch (const Exception&) {
            got = 0;
        }
        p.Bytes.resize(got);
        return p;
    }

    TxDiskAccessor* fDisk;
    uint32_t fBytesPerCluster;
    uint32_t fCount;
    uint32_t fClustersPerPiece;
    std::array<Piece, 2> fPieces;
    int fNext = 0;
};

// A candidate: the unclaimed clusters that follow its start, up to a limit.
class TxCarveSource : public IExtentSource {
public:
    TxCarveSource(TxClusterPieces& aPieces, uint32_t aFirst, uint64_t aLimit)
        : fPieces(aPieces), fFirst(aFirst), fLimit(aLimit) {}
    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        if (aOffset >= fLimit) return 0;
        aCount = static_cast<size_t>(std::min<uint64_t>(aCount, fLimit - aOffset));
        return fPieces.Read(fFirst, aOffset, static_cast<uint8_t*>(aBuffer), aCount);
    }
    uint64_t Limit() const override { return fLimit; }

private:
    TxClusterPieces& fPieces;
    uint32_t fFirst;
    uint64_t fLimit;
};

} // namespace

uint64_t ContentTime(const TxContentDate& aDate) {
    // A camera writes its own local time, as the card's directory entries do.
    return aDate.Valid() ? CalendarToFileTime(aDate.Year, aDate.Month, aDate.Day, aDate.Hour, aDate.Minute,
                                              aDate.Second, aDate.Utc)
                         : 0;
}

void TdmodMain::NoteFileStarts(uint32_t aFirst, const uint8_t* aData, uint32_t aClusters) {
    if (!fCarve || !ClusterBitmap) return;
    const size_t bytesPerCluster = fFileSystem->GetBytesPerCluster();
    for (uint32_t k = 0; k < aClusters; ++k) {
        const uint32_t c = aFirst + k;
        if (c < fStartsNotedTo || ClusterBitmap->GetState(c) != cbUnreached) continue;
        const uint8_t* data = aData + size_t{k} * bytesPerCluster;
        if (OneRepeatedByte(data, bytesPerCluster)) {
            if (fBlankClusters.size() <= c) fBlankClusters.resize(fFileSystem->ClusterCountOnDevice());
            if (c < fBlankClusters.size()) fBlankClusters[c] = true;
            continue;
        }
        const size_t window = std::min(size_t{aClusters - k} * bytesPerCluster, kTypeWindow);
        const std::string ext = FileRecognizers().ExtensionOfContent(data, window);
        if (ext.empty()) continue;
        auto type = std::find(fStartTypes.begin(), fStartTypes.end(), ext);
        if (type == fStartTypes.end()) type = fStartTypes.insert(fStartTypes.end(), ext);
        fFileStarts.push_back(TxFileStart{c, static_cast<uint16_t>(type - fStartTypes.begin())});
    }
    fStartsNotedTo = std::max(fStartsNotedTo, aFirst + aClusters);
}

void TdmodMain::CarveFreeClusters() {
    if (IsCancelled() || !fCarve || fFileStarts.empty()) return;
    SetPlace("looking for files by their content");
    const uint32_t bytesPerCluster = fFileSystem->GetBytesPerCluster();
    const uint32_t count = fFileSystem->ClusterCountOnDevice();
    TxClusterPieces pieces(fDisk, bytesPerCluster, count);
    std::vector<TxFileStart> starts;
    starts.swap(fFileStarts);
    std::stable_sort(starts.begin(), starts.end(),
                     [](const TxFileStart& a, const TxFileStart& b) { return a.Cluster < b.Cluster; });
    std::vector<uint8_t> head(kTypeWindow);
    // The first claimed cluster at or after the last start whose run was measured. The starts are
    // taken in increasing order and a saved file claims clusters from its own start on, so what lies
    // between a start and this end stays unclaimed: each cluster's state is looked at once.
    uint32_t runEnd = 0;
    size_t next = 0; // the first start that may still be the next one

    for (size_t i = 0; i < starts.size(); ++i) {
        const uint32_t first = starts[i].Cluster;
        if (first >= count || ClusterBitmap->GetState(first) != cbUnreached) continue;
        // The type again, from a window that starts at the file (phase 3's ended at its piece).
        const size_t got = pieces.Read(first, 0, head.data(), head.size());
        std::string ext = FileRecognizers().ExtensionOfContent(head.data(), got);
        if (ext.empty()) ext = fStartTypes[starts[i].Type];
        const bool walker = HasExtentWalker(ext);

        // The next start after this one (a start that a saved file has claimed since lies inside it,
        // and so behind the end of this run), and the unclaimed clusters from this one on.
        next = std::max(next, i + 1);
        while (next < starts.size() && starts[next].Cluster <= first)
            ++next;
        const uint32_t nextStart = next < starts.size() ? starts[next].Cluster : count;
        if (runEnd <= first) {
            runEnd = first;
            while (runEnd < count && ClusterBitmap->GetState(runEnd) == cbUnreached)
                ++runEnd;
        }
        const uint64_t boundClusters = std::max<uint64_t>(1, CarveBound(ext, walker) / bytesPerCluster);
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(runEnd - first, boundClusters));
        // Where the end cannot be told, the file goes no further than the next start, nor into a
        // cluster that was never written (or wiped): a file's clusters hold its data.
        uint32_t toNext = std::min(run, nextStart - first);
        for (uint32_t k = 1; k < toNext; ++k)
            if (first + k < fBlankClusters.size() && fBlankClusters[first + k]) {
                toNext = k;
                break;
            }

        TxFileExtent extent;
        uint64_t length = uint64_t{toNext} * bytesPerCluster;
        std::string note;
        if (walker) {
            TxCarveSource source(pieces, first, uint64_t{run} * bytesPerCluster);
            extent = MeasureExtent(ext, source);
            switch (extent.End) {
            case TxExtentEnd::NotThisFormat:
                continue;
            case TxExtentEnd::Complete:
                length = extent.Length;
                break;
            case TxExtentEnd::Broken:
                length = extent.Length;
                note = "its content breaks off " + std::to_string(length) +
                       " bytes into it: that much was saved";
                break;
            case TxExtentEnd::Truncated:
                note = "its content goes on past the free clusters that follow it: the " +
                       std::to_string(length) + " bytes up to the next file or empty cluster were saved";
                break;
            }
        } else {
            note = "the ." + ext +
                   " format's end cannot be told from its content: its clusters up to the next "
                   "file's start or the first empty cluster (" +
                   std::to_string(length) + " bytes) were saved";
        }
        if (length == 0) continue;
        const uint32_t clusters = static_cast<uint32_t>((length + bytesPerCluster - 1) / bytesPerCluster);

        PxClusterChain chain = nullptr;
        try {
            for (uint32_t k = 0; k < clusters; ++k)
                AddCluster(chain, first + k);
            chain->Size = static_cast<int64_t>(length);
            // A stable name from where the file starts on the volume.
            char name[32];
            std::snprintf(name, sizeof name, "f%08u.", fFileSystem->ClusterToSector(first));
            chain->Name = name + ext;
            const bool joined = JoinDeletedEntry(chain, first, length);
            if (uint64_t time = ContentTime(extent.Date); time && !EntryTimeOf(chain))
                fEntryTimes[chain] = time;
            if (!note.empty()) fChainNotes[chain] = note;
            AddRecoveredChain(chain);
            fCarvedFolder = joined ? std::string() : "~CarvedFiles\\" + ext + "\\";
            if (IsUIUpdateDue())
                UpdateProgress("Looking for files by their content in cluster " + std::to_string(first),
                               "...", BitmapPercent(ClusterBitmap));
            SaveChain(chain);
        } catch (const std::exception& e) {
            if (chain && !chain->Owner) DisposeClusterChain(chain);
            HandleException(e);
        }
        fCarvedFolder.clear();
        if (IsCancelled()) break;
    }
}

bool TdmodMain::JoinDeletedEntry(PxClusterChain aChain, uint32_t aFirst, uint64_t aLength) {
    auto it = fAmbiguousStarts.find(aFirst);
    if (it == fAmbiguousStarts.end()) return false;
    // The entry whose size is the carved file's, when exactly one is.
    const TxPendingFile* match = nullptr;
    for (const TxPendingFile& entry : it->second) {
        if (entry.Size != static_cast<int64_t>(aLength)) continue;
        if (match) return false;
        match = &entry;
    }
    if (!match) return false;
    LinkToParent(aChain, match->Parent);
    if (match->InFixedRoot && aChain->ParentClusterNo == -1) aChain->ParentClusterNo = 0;
    aChain->Name = match->Name;
    if (match->Deleted) aChain->Flags |= 1;
    if (match->Time) fEntryTimes[aChain] = match->Time;
    fChainNotes[aChain] =
        "its entry's first cluster had lost its high word; of the clusters it could be, the "
        "file found by its content at cluster " +
        std::to_string(aFirst) + " has the entry's size";
    // The entry is placed: the other candidates are no longer its.
    const std::string name = match->Name;
    const PxClusterChain parent = match->Parent;
    for (auto& [cluster, entries] : fAmbiguousStarts)
        std::erase_if(entries, [&](const TxPendingFile& e) { return e.Name == name && e.Parent == parent; });
    return true;
}

} // namespace qrt
