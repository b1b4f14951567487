// The clusters of files whose entries the allocation table no longer links (deleted files, and the
// files of lost folders): chosen for all of them together, so that one bad guess cannot take the
// clusters of a file whose own entry points at them.

#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/FileSystem.h"
#include "engine/dmMain.h"

#include <algorithm>
#include <vector>

QRT_UNIT("dmMain")

namespace qrt {

namespace {

// The clusters a waiting file may still take: free in the table, claimed by nothing the run has
// found, and not the first cluster of a waiting file. Next finds the first of them from a cluster
// on in near-constant time (a union-find over the taken clusters), so collecting stays linear in
// the volume however many files skip over however many taken clusters.
class TxAvailableClusters {
public:
    template <class TAvailable>
    TxAvailableClusters(uint32_t aCount, TAvailable aAvailable) : fNext(size_t(aCount) + 1) {
        for (uint32_t c = 0; c < aCount; ++c)
            fNext[c] = aAvailable(c) ? c : c + 1;
        fNext[aCount] = aCount;
    }

    bool IsAvailable(uint32_t aCluster) const { return fNext[aCluster] == aCluster; }

    // The first available cluster from aCluster on; the cluster count when there is none.
    uint32_t Next(uint32_t aCluster) {
        while (fNext[aCluster] != aCluster) {
            fNext[aCluster] = fNext[fNext[aCluster]];
            aCluster = fNext[aCluster];
        }
        return aCluster;
    }

    void Take(uint32_t aCluster) { fNext[aCluster] = aCluster + 1; }

private:
    std::vector<uint32_t> fNext;
};

// Bytes a deleted entry of unknown (or unbelievable) size is taken to hold.
constexpr int64_t kUnknownSizeGuess = 1048576;

} // namespace

void TdmodMain::ResolvePendingFiles() {
    std::vector<TxPendingFile> pending;
    pending.swap(fPendingFiles);
    if (IsCancelled() || pending.empty()) {
        fPendingStarts.clear();
        return;
    }
    try {
        ChooseClusters(pending);
    } catch (const std::exception& e) {
        HandleException(e);
    }
    fPendingStarts.clear();
}

void TdmodMain::ChooseClusters(const std::vector<TxPendingFile>& aPending) {
    SetPlace("choosing the clusters of the deleted files");
    const uint32_t first = fFileSystem->GetFirstClusterNo();
    const uint32_t count = fFileSystem->ClusterCount;
    const int64_t bytesPerCluster = fFileSystem->GetBytesPerCluster();
    TxAvailableClusters available(count, [&](uint32_t c) {
        if (c < first || ClusterBitmap->GetState(c) != cbUnreached || fPendingStarts.count(c)) return false;
        uint8_t state = 0;
        fFileSystem->GetClusterState(c, state);
        return state == csFree;
    });

    // What each file needs, and how far the free clusters right after its first one take it before
    // something else (a used cluster, another file's start) is in the way.
    struct TxNeed {
        size_t Index;
        int64_t Clusters;
        int64_t Shortfall;
        bool Believable;
    };
    std::vector<TxNeed> needs;
    needs.reserve(aPending.size());
    for (size_t i = 0; i < aPending.size(); ++i) {
        const TxPendingFile& file = aPending[i];
        // A size beyond the data area is the entry's damage: the file is taken to be of unknown size.
        const bool believable = file.Size >= 0 && file.Size <= int64_t{count - first} * bytesPerCluster;
        const int64_t clusters = ClusterCountForSize(fFileSystem, believable ? file.Size : kUnknownSizeGuess);
        int64_t room = 1;
        for (uint32_t c = file.First + 1; room < clusters && c < count && available.IsAvailable(c); ++c)
            ++room;
        needs.push_back(TxNeed{i, clusters, clusters - room, believable});
    }
    // The files that fit in the free clusters after their start go first, then those that must
    // skip over other data, the smallest gap first: a fragmented file never takes the clusters of
    // a whole one that lies in its way.
    std::stable_sort(needs.begin(), needs.end(),
                     [](const TxNeed& a, const TxNeed& b) { return a.Shortfall < b.Shortfall; });

    for (const TxNeed& need : needs) {
        if (IsCancelled()) break;
        const TxPendingFile& file = aPending[need.Index];
        if (IsUIUpdateDue())
            UpdateProgress("Checking for lost files in cluster " + std::to_string(file.First), "...",
                           BitmapPercent(ClusterBitmap));
        PxClusterChain chain = nullptr;
        try {
            AddCluster(chain, file.First);
            // Upwards from the start, round to the first data cluster, and no further than the start.
            bool wrapped = false;
            for (uint32_t c = file.First + 1; chain->ItemCount < need.Clusters;) {
                uint32_t next = available.Next(c);
                if (next >= count && !wrapped) {
                    wrapped = true;
                    next = available.Next(first);
                }
                if (wrapped && next >= file.First) break;
                AddCluster(chain, next);
                available.Take(next);
                c = next + 1;
            }
            LinkToParent(chain, file.Parent);
            if (file.InFixedRoot && chain->ParentClusterNo == -1) chain->ParentClusterNo = 0;
            chain->Name = file.Name;
            chain->Size = need.Believable ? file.Size : -1;
            if (file.Deleted) chain->Flags |= 1;
            AddRecoveredChain(chain);
            if (file.Time) fEntryTimes[chain] = file.Time;
            if (!file.Note.empty()) fChainNotes[chain] = file.Note;
            if (file.ValidSize >= 0 && need.Believable) fValidSizes[chain] = file.ValidSize;
            if (!need.Believable) fGuessedLengths.insert(chain);
            if (!need.Believable)
                fChainNotes[chain] = "its entry gives " + std::to_string(file.Size) +
                                     " bytes, more than the whole volume holds: that size was not believed, "
                                     "and the file was taken to end after " +
                                     std::to_string(chain->ItemCount) + " clusters";
        } catch (const std::exception& e) {
            if (chain && !chain->Owner) DisposeClusterChain(chain);
            HandleException(e);
        }
    }
}

} // namespace qrt
