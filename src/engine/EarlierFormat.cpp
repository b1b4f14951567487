// After phase 6: folders of an earlier format of the card, whose cluster size or data area differ
// from the present boot record's, and their files.
//
// A card formatted again with another cluster size keeps the folders of its earlier format where the
// present boot record does not describe them: their "." entries name their clusters in the earlier
// numbering, so the lost-folder scan of phase 3 never recognises them. The sectors no saved file
// claims are searched for directory starts, which vote for the earlier geometry; the earlier volume
// is then mounted beside the present one and, for the length of this step, takes its place, so that
// the engine's own lost-folder machinery recovers the earlier folders and files under "~LostFiles\".

#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/FileSystem.h"
#include "engine/dmMain.h"
#include "fat/BootRecordRebuild.h"
#include "fat/EarlierFormatFAT.h"
#include "fat/FileSystemFAT.h"
#include "support/ListUtils.h"

#include <algorithm>
#include <memory>
#include <utility>

QRT_UNIT("dmMain")

namespace qrt {

namespace {

// The sectors the present volume uses: its boot area and tables (everything before its data area)
// and the clusters the run has claimed. Sectors past its last cluster are used by nothing.
class TxPresentVolume {
public:
    TxPresentVolume(TxFileSystem* aFileSystem, const TxClusterBitmap* aBitmap)
        : fDataStart(aFileSystem->ClusterToSector(2)), fSectorsPerCluster(aFileSystem->fSectorsPerCluster),
          fCount(std::min(aFileSystem->ClusterCount, aBitmap->fCount)), fBitmap(aBitmap) {
        QRT_ASSERT(fSectorsPerCluster != 0, "WTF?");
    }

    uint32_t SectorsPerCluster() const { return fSectorsPerCluster; }
    int64_t ClusterZeroSector() const {
        return static_cast<int64_t>(fDataStart) - 2 * int64_t{fSectorsPerCluster};
    }

    // No sector of [aFirst, aFirst + aCount) is used.
    bool Untouched(uint64_t aFirst, uint64_t aCount) const {
        if (aCount == 0) return true;
        if (aFirst < fDataStart) return false;
        const uint64_t last = ClusterOf(aFirst + aCount - 1);
        for (uint64_t c = ClusterOf(aFirst); c <= last && c < fCount; ++c)
            if (fBitmap->GetState(static_cast<uint32_t>(c)) != cbUnreached) return false;
        return true;
    }

    // The first sector from aSector on that may hold what an earlier format left: a sector before the
    // data area (where the earlier tables began too, their starts are looked for there) or an unused
    // one.
    uint32_t NextCandidate(uint32_t aSector) const {
        if (aSector < fDataStart) return aSector;
        uint64_t c = ClusterOf(aSector);
        const uint64_t from = c;
        while (c < fCount && fBitmap->GetState(static_cast<uint32_t>(c)) != cbUnreached)
            ++c;
        if (c == from) return aSector;
        return static_cast<uint32_t>(std::min<uint64_t>(SectorOf(c), UINT32_MAX));
    }

    // Marks the present clusters that hold any sector of [aFirst, aFirst + aCount) as aState where
    // nothing claims them yet.
    void Claim(TxClusterBitmap* aBitmap, uint64_t aFirst, uint64_t aCount, uint8_t aState) const {
        if (aCount == 0) return;
        const uint64_t first = ClusterOf(std::max<uint64_t>(aFirst, fDataStart));
        const uint64_t last = aFirst + aCount - 1 < fDataStart ? 0 : ClusterOf(aFirst + aCount - 1);
        for (uint64_t c = first; c <= last && c < fCount; ++c)
            if (aBitmap->GetState(static_cast<uint32_t>(c)) == cbUnreached)
                aBitmap->SetState(static_cast<uint32_t>(c), aState);
    }

private:
    uint64_t ClusterOf(uint64_t aSector) const { return 2 + (aSector - fDataStart) / fSectorsPerCluster; }
    uint64_t SectorOf(uint64_t aCluster) const { return fDataStart + (aCluster - 2) * fSectorsPerCluster; }

    uint64_t fDataStart;
    uint32_t fSectorsPerCluster;
    uint32_t fCount;
    const TxClusterBitmap* fBitmap;
};

// The queue of the chains of the earlier volume. A chain leaving it is disposed when the queue owns
// it; chains filed in the earlier file system's lists go with that file system. The class name stays
// the queue's, "TPointerList", as the full log shows the owners of chains.
class TxEarlierChainList : public TPointerList {
public:
    ~TxEarlierChainList() override { Clear(); }
};

void ReleaseEarlierChain(void* aItem) {
    auto chain = static_cast<PxClusterChain>(aItem);
    if (!chain || !dynamic_cast<TxEarlierChainList*>(chain->Owner)) return;
    try {
        DisposeClusterChain(chain);
    } catch (const Exception& e) {
        HandleException(e);
    }
}

// Runs its action when the scope is left, however it is left.
template <class TAction> class TxOnExit {
public:
    explicit TxOnExit(TAction aAction) : fAction(std::move(aAction)) {}
    ~TxOnExit() { fAction(); }
    TxOnExit(const TxOnExit&) = delete;
    TxOnExit& operator=(const TxOnExit&) = delete;

private:
    TAction fAction;
};

// The volume's sectors, as far as the device holds them.
uint64_t VolumeSectors(const TxDiskAccessor* aDisk) {
    const TxDriveParams& p = aDisk->fParams;
    return p.LastSector != 0 ? uint64_t{p.LastSector} - p.FirstSector + 1 : p.TotalSectors;
}

} // namespace

void TdmodMain::RecoverEarlierFormat() {
    if (IsCancelled() || !fDisk || !ClusterBitmap) return;
    auto* present = dynamic_cast<TFileSystemFATx*>(fFileSystem);
    if (!present || fDisk->fFileSystem != present) return;
    try {
        SetPlace("looking for folders of an earlier format of the card");
        const TxPresentVolume used(present, ClusterBitmap);

        // 1. Directory starts in the sectors nothing claims vote for a geometry other than the present
        // one. Phase 3 fed the search the pieces of the data area it read; the sectors before the data
        // area (where the earlier tables began) are read now.
        const std::unique_ptr<TxBootRecordRebuild> fed = std::move(fEarlierSearch);
        if (!fed) return;
        TxBootRecordRebuild& search = *fed;
        search.NextCandidate = [&used](uint32_t aSector) { return used.NextCandidate(aSector); };
        search.LeftOutSectorsPerCluster = used.SectorsPerCluster();
        search.LeftOutClusterZero = used.ClusterZeroSector();
        search.Progress = [this](uint32_t aSector, uint32_t) {
            if (IsUIUpdateDue())
                UpdateProgress("Looking for folders of an earlier format of the card",
                               "sector " + std::to_string(aSector), -1);
            return !IsCancelled();
        };
        if (!search.RunOnScanned(1, present->ClusterToSector(2)) || IsCancelled()) return;
        // The present geometry means nothing new; a geometry the device cannot hold is no format it had.
        if (search.SectorsPerCluster == used.SectorsPerCluster() &&
            search.ClusterZeroSector == used.ClusterZeroSector())
            return;
        const uint64_t volumeSectors = VolumeSectors(fDisk);
        if (search.ClusterZeroSector + 2 * int64_t{search.SectorsPerCluster} < 1 ||
            uint64_t{search.DataSector} >= volumeSectors || search.TotalSectors > volumeSectors)
            return;
        std::unique_ptr<TFileSystemFATx> earlier = MountEarlierFormat(fDisk, search);
        if (!earlier || earlier->ClusterCountOnDevice() <= earlier->GetFirstClusterNo()) return;

        // 2. The earlier clusters that share a sector with anything the present volume uses are
        // claimed from the start (as a bad area: nothing takes them).
        const uint32_t k = earlier->fSectorsPerCluster;
        auto bitmap = std::make_unique<TxClusterBitmap>(earlier->ClusterCount);
        for (uint32_t c = earlier->GetFirstClusterNo(); c < earlier->ClusterCount; ++c)
            if (!used.Untouched(earlier->ClusterToSector(c), k)) bitmap->SetState(c, cbBadArea);

        // 3. The earlier allocation table, where a copy of it is still whole; otherwise a blank one.
        const int32_t table = ChooseEarlierTable(
            *earlier, [&used](uint32_t aFirst, uint32_t aCount) { return used.Untouched(aFirst, aCount); });

        const uint32_t tableSector =
            table < 0 ? 0
                      : earlier->fReservedSectors + static_cast<uint32_t>(table) * earlier->fSectorsPerFAT;
        LogRecord("Note: Folders of an earlier format of this card were found: " +
                  std::to_string(earlier->ClusterCount - 2) + " clusters of " +
                  std::to_string(earlier->GetBytesPerCluster()) + " bytes from sector " +
                  std::to_string(earlier->ClusterToSector(2)) +
                  " on, where the present format has clusters of " +
                  std::to_string(present->GetBytesPerCluster()) + " bytes from sector " +
                  std::to_string(present->ClusterToSector(2)) + " on. " +
                  (table >= 0 ? "Its allocation table survived in the copy at sector " +
                                    std::to_string(tableSector) + " and gave the files' clusters."
                              : "No copy of its allocation table survived: each file was taken to lie in the "
                                "free clusters that follow its first one.") +
                  " Their files were saved under ~LostFiles.");
        if (IsCancelled()) return;

        // 4. The earlier volume takes the present one's place while its folders are recovered, with the
        // run's notes about chains and clusters set aside (they name the present volume's); whatever
        // happens, the present one is back afterwards, and the present clusters that hold what was
        // found are claimed, so that no later phase saves those bytes again.
        TxClusterBitmap* const presentBitmap = ClusterBitmap;
        TPointerList* const presentQueue = fRecoveredChains;
        const TxAccessorClass* const presentDirectoryClass = fDirectoryClass;
        auto queue = std::make_unique<TxEarlierChainList>();
        queue->OwnsItems = true;
        queue->OnRelease = ReleaseEarlierChain;
        decltype(fEntryTimes) entryTimes;
        decltype(fChainNotes) chainNotes;
        decltype(fGuessedLengths) guessedLengths;
        decltype(fPendingFiles) pendingFiles;
        decltype(fPendingStarts) pendingStarts;
        decltype(fLostDirectoriesInProgress) inProgress;
        // Deleted entries the carving phase may name hold clusters and parents of the earlier volume:
        // they go with it.
        decltype(fAmbiguousStarts) ambiguousStarts;
        auto exchange = [&] {
            std::swap(fEntryTimes, entryTimes);
            std::swap(fChainNotes, chainNotes);
            std::swap(fGuessedLengths, guessedLengths);
            std::swap(fPendingFiles, pendingFiles);
            std::swap(fPendingStarts, pendingStarts);
            std::swap(fLostDirectoriesInProgress, inProgress);
            std::swap(fAmbiguousStarts, ambiguousStarts);
        };
        exchange();
        fFileSystem = earlier.get();
        fDisk->fFileSystem = earlier.get();
        ClusterBitmap = bitmap.get();
        fRecoveredChains = queue.get();
        fDirectoryClass = earlier->GetDirectoryClass();
        TxOnExit restore([&] {
            fFileSystem = present;
            fDisk->fFileSystem = present;
            ClusterBitmap = presentBitmap;
            fRecoveredChains = presentQueue;
            fDirectoryClass = presentDirectoryClass;
            exchange();
            try {
                for (uint32_t c = earlier->GetFirstClusterNo(); c < bitmap->fCount; ++c) {
                    const uint8_t state = bitmap->GetState(c);
                    if (state == cbNamedChain || state == cbUnnamedChain)
                        used.Claim(presentBitmap, earlier->ClusterToSector(c), k, cbNamedChain);
                }
            } catch (const Exception& e) {
                HandleException(e);
            }
            // The queue goes before the file system whose lists own some of its chains.
            queue.reset();
        });

        // The earlier root folder names the folders and files it lists, when nothing has written over
        // it since: FAT32's root cluster must lie in unused sectors, FAT12/16's fixed root area too.
        TxDirectoryAccessor* root = nullptr;
        const bool rootUntouched =
            earlier->fRootAddress.Kind == akCluster
                ? earlier->IsValidCluster(static_cast<uint32_t>(earlier->fRootAddress.Number)) &&
                      earlier->IsClusterOnDevice(static_cast<uint32_t>(earlier->fRootAddress.Number)) &&
                      bitmap->GetState(static_cast<uint32_t>(earlier->fRootAddress.Number)) == cbUnreached
                : earlier->fRootDirSectors > 0 &&
                      used.Untouched(static_cast<uint32_t>(earlier->fRootAddress.Number),
                                     static_cast<uint32_t>(earlier->fRootDirSectors));
        int32_t code = 0;
        if (rootUntouched && earlier->ProbeRoot(code, 0) == crSound) {
            root = earlier->GetRootDirectory();
            if (PxClusterChain chain = root->GetChain()) MarkChainClusters(chain);
        }
        RecoverEarlierFolders(root, search.DirectoryClusters());
        ResolvePendingFiles();
        SaveRecoveredChains();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TdmodMain::NotePiece(uint32_t aFirst, const uint8_t* aData, uint32_t aClusters) {
    NoteFileStarts(aFirst, aData, aClusters);
    if (fEarlierSearch)
        fEarlierSearch->ScanSectors(fFileSystem->ClusterToSector(aFirst), aData,
                                    aClusters * fFileSystem->fSectorsPerCluster);
}

void TdmodMain::RecoverEarlierFolders(TxDirectoryAccessor* aRoot, const std::vector<uint32_t>& aStarts) {
    const TxRecoveryOptions options = roLive | roDeleted;
    // The root's entries first, so that its folders keep their names; they have no parent folder to
    // go in, and land in "~LostFiles\" itself.
    if (aRoot) {
        const std::string place = "reading the root folder of the card's earlier format";
        SetPlace(place);
        TxSearchRec rec;
        try {
            if (aRoot->FindFirst("*.*", faAnyFile, options, rec) == kFindOk) {
                try {
                    do {
                        SetPlace(place);
                        try {
                            if (!(rec.Attr & faDirectory))
                                RecoverLostFile(rec, nullptr);
                            else if (rec.Name != "." && rec.Name != "..")
                                RecoverLostDirectory(SearchFirstCluster(rec), rec.Name, options, nullptr);
                        } catch (const std::exception& e) {
                            HandleException(e);
                        }
                        if (IsCancelled()) break;
                    } while (aRoot->FindNext(rec) == kFindOk);
                } catch (...) {
                    aRoot->FindClose(rec);
                    throw;
                }
                aRoot->FindClose(rec);
            }
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    // Then every directory start the search found: those the root's walk did not reach come back as
    // lost folders, with the folders below them.
    for (uint32_t cluster : aStarts) {
        if (IsCancelled()) return;
        try {
            RecoverLostDirectory(cluster, std::string(), options, nullptr);
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
}

} // namespace qrt
