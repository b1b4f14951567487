// One recovery run: the mount sequence, the six phases, cancellation and the error boundaries.

#include "core/Application.h"
#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskTypes.h"
#include "disk/FileSystem.h"
#include "engine/dmMain.h"
#include "fat/BootRecordRebuild.h"
#include "fat/FileSystemFAT.h"
#include "support/ListUtils.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

QRT_UNIT("dmMain")

namespace qrt {

namespace {

// While a run lasts, what is handed to the crash reporter goes to the run's own reporter; aOuter
// keeps the reporter installed before, to which the run's reporter passes the developer's text.
class TxRunReporterScope {
public:
    TxRunReporterScope(TExceptionHandler& aOuter, TExceptionHandler aRunHandler) : fOuter(aOuter) {
        fOuter = SetExceptionHandler(std::move(aRunHandler));
    }
    ~TxRunReporterScope() {
        SetExceptionHandler(std::move(fOuter));
        fOuter = nullptr;
    }
    TxRunReporterScope(const TxRunReporterScope&) = delete;
    TxRunReporterScope& operator=(const TxRunReporterScope&) = delete;

private:
    TExceptionHandler& fOuter;
};

} // namespace

void TdmodMain::RecoverFileSystem(TxFileSystem* aFileSystem) {
    QRT_ASSERT(aFileSystem != nullptr, "WTF?");
    TxRunReporterScope reporter(fOuterHandler, [this](const std::exception& e) { ReportProblem(e); });
    try {
        // Creates the output folder and the logs; the short log of an earlier run goes.
        BeginRecovery();
    } catch (const EHostFileError& e) {
        // A run that cannot start writes nothing and says why.
        ReportToErrorLog(e);
        fOutcome =
            TxRunOutcome{TxRunEnd::OutputFailed, "The recovery could not start: " + e.Message + ".", false};
        if (fView) fView->ShowOutcome(fOutcome);
        return;
    }
    bool fatal = false;
    try {
        try {
            QRT_ASSERT(ClusterBitmap != nullptr, "ClusterBitmap is required for lost files & dirs!");
            SetPlace("reading the card's boot record, allocation table and folders");
            aFileSystem->Scan();
            // What the mount assumed or found about the card (a boot record outside the usual rules,
            // an image that ends before its volume) goes on record.
            for (const std::string& note : aFileSystem->MountNotes())
                LogRecord("Note: " + note);
            // The mount sequence may have found the geometry elsewhere than the mount did (a backup
            // or rebuilt boot record): the bitmap follows the cluster count the scan settled on.
            if (ClusterBitmap->fCount != aFileSystem->ClusterCount) {
                delete ClusterBitmap;
                ClusterBitmap = nullptr;
                ClusterBitmap = new TxClusterBitmap(aFileSystem->ClusterCount);
            }
            ClusterBitmap->MarkChain(aFileSystem->GetBadClusterAreaChain(), cbBadArea);
            // The volume's own structures in the data area (exFAT's bitmap and up-case table) are no
            // lost data: nothing takes them.
            if (PxClusterChain system = aFileSystem->GetSystemAreaChain())
                ClusterBitmap->MarkChain(system, cbBadArea);

            RecoverLiveTree();
            RecoverDeletedTree();
            ScanUnreachedClusters();
            ResolvePendingFiles();
            AssembleOrphanChains();
            CollectKnownFileChains();
            QueueOrphanChains();
            SaveRecoveredChains();
            RecoverEarlierFormat();
            CarveFreeClusters();
        } catch (const std::exception& e) {
            if (auto* damage = dynamic_cast<const EioFatalError*>(&e)) {
                // No usable volume: that is how the run ended, not one of its problems.
                fatal = true;
                fOutcome =
                    TxRunOutcome{TxRunEnd::NoVolume, "Sorry, too much damage found: " + damage->Message};
                MessageBox(fOutcome.Reason, Application().Title,
                           MB_OK | MB_ICONHAND | MB_DEFBUTTON2 | MB_TOPMOST);
                ReportToErrorLog(e);
            } else {
                HandleException(e);
            }
        }
        FinishRun(fatal);
    } catch (...) {
        EndRecovery();
        throw;
    }
    EndRecovery();
    // Closing the logs can fail too, on drives that report a full disk only then.
    if (OutputStopped() && fOutcome.End == TxRunEnd::Finished) fOutcome = OutputFailedOutcome();
    if (fView) fView->ShowOutcome(fOutcome);
}

namespace {

// Phases 1 and 2: the tree walk from a copy of the root directory with the given options.
void WalkTree(TdmodMain& aEngine, TxRecoveryOptions aOptions) {
    std::unique_ptr<TxDirectoryAccessor> root(aEngine.fDirectoryClass->CreateDirectory(aEngine.fDisk));
    root->Assign(aEngine.fFileSystem->GetRootDirectory());
    aEngine.RecoverDirectory(root.get(), aOptions);
}

} // namespace

void TdmodMain::RecoverLiveTree() {
    if (IsCancelled()) return;
    fWalkedDirectories.clear();
    try {
        WalkTree(*this, roLive);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TdmodMain::RecoverDeletedTree() {
    if (IsCancelled()) return;
    fWalkedDirectories.clear();
    try {
        WalkTree(*this, roDeleted);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TdmodMain::ScanClusters(const char* aPlace, const std::function<void(uint32_t aCluster)>& aVisit) {
    uint32_t first = fFileSystem->GetFirstClusterNo();
    // Clusters past the end of a cut-off image hold nothing to find.
    uint32_t count = fFileSystem->ClusterCountOnDevice();
    fScanPlace = aPlace;
    for (uint32_t c = first; c < count; ++c) {
        if (ClusterBitmap->GetState(c) != cbUnreached) continue;
        fPlace.clear();
        fScanCluster = c;
        try {
            aVisit(c);
        } catch (const std::exception& e) {
            HandleException(e);
            continue;
        }
        if (IsCancelled()) break;
    }
    fScanPlace = nullptr;
}

namespace {

// Whether a cluster may begin a directory (a "." entry on FAT, a sound entry set on exFAT, as the file
// system's MayBeginDirectory says): the volume is read ahead in large pieces, so the scan of a mostly
// free volume reads it once, sequentially, instead of probing cluster after cluster. A cluster that
// could not be read counts as a candidate (the probe then decides). Each piece read is also shown to
// the engine, which notes the clusters that begin like a file for the carving phase.
class TxDirectoryStarts {
public:
    TxDirectoryStarts(TdmodMain& aEngine, TxDiskAccessor* aDisk, TxFileSystem* aFileSystem)
        : fEngine(aEngine), fDisk(aDisk), fFileSystem(aFileSystem),
          fBytesPerCluster(aFileSystem->GetBytesPerCluster()), fCount(aFileSystem->ClusterCountOnDevice()) {
        fClustersPerRead = std::max<uint32_t>(1, kReadBytes / std::max<uint32_t>(1, fBytesPerCluster));
    }

    bool MayStartDirectory(uint32_t aCluster) {
        if (aCluster < fFirst || aCluster >= fFirst + fLoaded) Load(aCluster);
        if (aCluster >= fFirst + fValid) return true;
        const uint8_t* entry = fBuffer.data() + size_t(aCluster - fFirst) * fBytesPerCluster;
        return fFileSystem->MayBeginDirectory(entry, fBytesPerCluster);
    }

private:
    static constexpr uint32_t kReadBytes = 1 << 20;

    void Load(uint32_t aCluster) {
        fFirst = aCluster;
        fLoaded = std::min(fClustersPerRead, fCount - aCluster);
        fBuffer.resize(size_t(fLoaded) * fBytesPerCluster);
        uint32_t got = 0;
        try {
            got = fDisk->Read(ClusterAddress(static_cast<int32_t>(aCluster)), fBuffer.data(),
                              static_cast<uint32_t>(fBuffer.size()));
        } catch (const Exception&) {
            got = 0;
        }
        fValid = got / fBytesPerCluster;
        if (fValid > 0) fEngine.NotePiece(fFirst, fBuffer.data(), fValid);
    }

    TdmodMain& fEngine;
    TxDiskAccessor* fDisk;
    TxFileSystem* fFileSystem;
    uint32_t fBytesPerCluster;
    uint32_t fCount;
    uint32_t fClustersPerRead = 1;
    uint32_t fFirst = 0;
    uint32_t fLoaded = 0;
    uint32_t fValid = 0;
    std::vector<uint8_t> fBuffer;
};

} // namespace

void TdmodMain::ScanUnreachedClusters() {
    if (IsCancelled()) return;
    QRT_ASSERT(ClusterBitmap != nullptr, "ClusterBitmap is required for lost files&dirs!");
    fFileSystem->_relinkChains();
    // Folders of an earlier format are looked for on FAT volumes only (RecoverEarlierFormat).
    if (dynamic_cast<TFileSystemFATx*>(fFileSystem)) {
        fEarlierSearch = std::make_unique<TxBootRecordRebuild>(fDisk);
        fEarlierSearch->StopWhenSure = false;
    }
    TxDirectoryStarts starts(*this, fDisk, fFileSystem);
    ScanClusters("looking for lost folders at cluster ", [this, &starts](uint32_t c) {
        // The first cluster of a file waiting for its clusters is that file's.
        if (fPendingStarts.count(c)) return;
        PxClusterChain chain = nullptr;
        if (fFileSystem->FindFileChain(c, chain, 0) >= 0 && chain) {
            AddRecoveredChain(chain);
        } else if (starts.MayStartDirectory(c)) {
            RecoverLostDirectory(c, std::string(), roLive | roDeleted, nullptr);
        } else if (IsUIUpdateDue()) {
            // What RecoverLostDirectory shows before its probe turns the cluster down.
            UpdateProgress("Checking for lost directories in cluster " + std::to_string(c), "...",
                           BitmapPercent(ClusterBitmap));
        }
    });
}

void TdmodMain::CollectKnownFileChains() {
    if (IsCancelled()) return;
    QRT_ASSERT(ClusterBitmap != nullptr, "ClusterBitmap is required for lost files&dirs!");
    fFileSystem->_relinkChains();
    ScanClusters("collecting file chains at cluster ", [this](uint32_t c) {
        PxClusterChain chain = nullptr;
        if (fFileSystem->FindFileChain(c, chain, 0) >= 0 && chain) AddRecoveredChain(chain);
    });
}

void TdmodMain::SaveRecoveredChains() {
    if (IsCancelled()) return;
    fFileSystem->_relinkChains();
    for (int32_t i = 0; i < fRecoveredChains->Count; ++i) {
        auto chain = static_cast<PxClusterChain>(fRecoveredChains->Get(i));
        try {
            SetPlace("saving the file found at cluster " + std::to_string(chain ? FirstCluster(chain) : 0));
            SaveChain(chain);
        } catch (const std::exception& e) {
            HandleException(e);
            continue;
        }
        if (IsCancelled()) return;
    }
}

} // namespace qrt
