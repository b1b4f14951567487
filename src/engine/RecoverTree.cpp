// Phases 1 and 2 of a run: the walk of the live directory tree.

#include "core/Application.h"
#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskStream.h"
#include "disk/FileSystem.h"
#include "engine/dmMain.h"

#include <memory>

QRT_UNIT("dmMain")

namespace qrt {

namespace {

// A root directory held in a fixed sector area (FAT12/16) has no chain.
bool IsFixedRoot(TxDirectoryAccessor* aDirectory) {
    return aDirectory->GetChain() == nullptr && aDirectory->IsRoot();
}

// Gives a chain made for an empty file (which has no clusters and so no catalogued parent) the
// directory it was found in.
void LinkEmptyFileChain(PxClusterChain aChain, TxDirectoryAccessor* aDirectory) {
    if (!aChain || aChain->ItemCount != 0 || aChain->ParentClusterNo != -1) return;
    if (PxClusterChain parent = aDirectory->GetChain()) {
        aChain->ParentChain = parent;
        aChain->ParentClusterNo = static_cast<int32_t>(FirstCluster(parent));
    } else if (aDirectory->IsRoot()) {
        aChain->ParentClusterNo = 0;
    }
}

// A folder that runs past the end of the device (an image cut short) is read as far as the device
// goes. When its entries go on up to there, those after it are lost, and that is told.
void ReportCutFolder(TxDirectoryAccessor* aDirectory) {
    TxDiskStream* stream = aDirectory->GetStream();
    if (!stream || !stream->fData) return;
    const int64_t cut = stream->CutOffAt();
    if (cut < 0 || cut >= stream->fSize) return;
    // An entry whose first byte is 0 ends the folder: one before the end of the image means nothing
    // of it is missing.
    for (int64_t at = 0; at + 32 <= cut; at += 32)
        if (stream->fData[static_cast<size_t>(at)] == 0) return;
    const std::string folder = FolderName(aDirectory->GetPath());
    HandleException(EReadError(
        cut == 0 ? "The folder " + folder + " lies past the end of the image: what it lists is lost"
                 : "The folder " + folder + " is cut off: the image ends " + std::to_string(cut) +
                       " bytes into it, and what it lists after that is lost"));
}

// The volume path of an entry of a directory.
std::string EntryPath(TxDirectoryAccessor* aDirectory, const std::string& aName) {
    return aDirectory->GetPath() + "\\" + aName;
}

} // namespace

void TdmodMain::RecoverDirectory(TxDirectoryAccessor* aDirectory, TxRecoveryOptions aOptions) {
    if (IsCancelled()) return;
    // A directory reached a second time (a damaged entry pointing at an ancestor or elsewhere in the
    // tree) is not walked again.
    if (!fWalkedDirectories.insert(aDirectory->GetFirstCluster()).second) return;
    BeginRecovery();
    try {
        try {
            if (fRunDepth > kMaxDirectoryDepth)
                throw Exception("The directory tree is deeper than " + std::to_string(kMaxDirectoryDepth) +
                                " levels: " + aDirectory->GetPath());
            if (PxClusterChain own = aDirectory->GetChain()) {
                MarkChainClusters(own);
                if (own->ParentClusterNo != -1)
                    RecoverLostDirectory(static_cast<uint32_t>(own->ParentClusterNo), std::string(), aOptions,
                                         nullptr);
            }
            const std::string place = "reading the folder " + FolderName(aDirectory->GetPath());
            SetPlace(place);
            TxSearchRec rec;
            // Live entries always come back, so deleted entries inside live subdirectories are reached.
            const bool found = aDirectory->FindFirst("*.*", faAnyFile, aOptions | roLive, rec) == kFindOk;
            // Told in the walk of the live tree only, not again in that of the deleted entries.
            if (aOptions & roLive) ReportCutFolder(aDirectory);
            if (found) {
                try {
                    if (IsUIUpdateDue() && !rec.Name.empty() && rec.Name[0] != '.')
                        UpdateProgress(aDirectory->GetPath(), rec.Name, BitmapPercent(ClusterBitmap));
                    do {
                        // Each entry starts out at the folder's place; saving a file names the file.
                        SetPlace(place);
                        try {
                            RecoverDirectoryEntry(aDirectory, rec, aOptions);
                        } catch (const EioFatalError&) {
                            throw;
                        } catch (const std::exception& e) {
                            // One bad entry does not end its folder: the next entry is handled.
                            HandleException(e);
                        }
                        if (IsCancelled()) break;
                    } while (aDirectory->FindNext(rec) == kFindOk);
                } catch (...) {
                    aDirectory->FindClose(rec);
                    throw;
                }
                aDirectory->FindClose(rec);
            }
        } catch (const std::exception& e) {
            if (auto* fatal = dynamic_cast<const EioFatalError*>(&e))
                MessageBox("Sorry, too much damage found: " + fatal->Message, Application().Title,
                           MB_OK | MB_ICONHAND | MB_DEFBUTTON2 | MB_TOPMOST);
            HandleException(e);
        }
    } catch (...) {
        EndRecovery();
        throw;
    }
    EndRecovery();
}

void TdmodMain::RecoverDirectoryEntry(TxDirectoryAccessor* aDirectory, const TxSearchRec& aRec,
                                      TxRecoveryOptions aOptions) {
    QRT_ASSERT(!aRec.Name.empty(), "WTF?");
    const bool isDirectory = (aRec.Attr & faDirectory) != 0;
    const bool isDots = aRec.Name == "." || aRec.Name == "..";
    if (SearchIsDeleted(aRec)) {
        if (!(aOptions & roDeleted)) return;
        if (!isDirectory)
            RecoverEntry(aDirectory, aRec);
        else if (!isDots)
            RecoverLostDirectory(SearchFirstCluster(aRec), aRec.Name, aOptions, aDirectory->GetChain(),
                                 IsFixedRoot(aDirectory));
        return;
    }
    if (!isDirectory) {
        if (aOptions & roLive) RecoverEntry(aDirectory, aRec);
        return;
    }
    if (isDots) return;
    const std::string path = EntryPath(aDirectory, aRec.Name);
    const uint32_t first = SearchFirstCluster(aRec);
    if (!fFileSystem->IsValidCluster(first)) {
        // Told in the walk of the live tree only, not again in that of the deleted entries.
        if (aOptions & roLive) {
            const std::string reason =
                "its entry names cluster " + std::to_string(first) + ", which this volume does not have";
            ReportFileDamage("Not read: " + path + "\r\n  " + reason,
                             "The folder " + path + " could not be read: " + reason + ".");
        }
        return;
    }
    if (aRec.Size != 0 && (aOptions & roLive))
        LogRecord("Note: " + path + "\r\n  its entry gives a size of " + std::to_string(aRec.Size) +
                  " bytes, which folders do not have: it was read as a folder");
    std::unique_ptr<TxDirectoryAccessor> sub = aDirectory->CreateSibling();
    sub->OpenEntry(aRec);
    if (PxClusterChain chain = sub->GetChain()) chain->Name = aRec.Name;
    RecoverDirectory(sub.get(), aOptions);
}

void TdmodMain::RecoverEntry(TxDirectoryAccessor* aDirectory, const TxSearchRec& aRec) {
    if (aRec.Attr & faVolumeID) return;
    if (SearchIsDeleted(aRec)) {
        RecoverLostFile(aRec, aDirectory->GetChain(), IsFixedRoot(aDirectory));
        return;
    }
    // An entry that names no cluster of a file (a damaged one) is told and skipped; the folder's other
    // entries are still saved.
    const uint32_t first = SearchFirstCluster(aRec);
    PxClusterChain chain = nullptr;
    std::string reason;
    if (aRec.Size > 0 && first == 0)
        reason = "its entry gives " + std::to_string(aRec.Size) + " bytes but names no cluster";
    else if (aRec.Size > 0 && !fFileSystem->IsValidCluster(first))
        reason = "its entry names cluster " + std::to_string(first) + ", which this volume does not have";
    else if (aRec.Size > 0 && fFileSystem->FindFileChain(first, chain, 0) < 0) {
        PxClusterChain folder = nullptr;
        if (fFileSystem->FindDirectoryChain(first, folder, 0) >= 0)
            reason = "its entry names cluster " + std::to_string(first) + ", where a folder begins";
        else // not catalogued by the scan (its walk ended early): the table's chain, as it stands
            fFileSystem->FindFileChain(first, chain, 1);
    }
    if (!reason.empty()) {
        const std::string path = EntryPath(aDirectory, aRec.Name);
        ReportFileDamage("Not saved: " + path + "\r\n  " + reason, path + " was not saved: " + reason + ".");
        return;
    }
    std::unique_ptr<TxDiskStream> stream =
        aRec.Size > 0 ? TxDiskStream::CreateOnChain(aDirectory->fDisk, aRec.Size, chain)
                      : TxDiskStream::CreateAtAddress(aDirectory->fDisk, 0, ClusterAddress(0));
    chain = stream->fChain;
    QRT_ASSERT(chain != nullptr, "WTF?");
    chain->Name = aRec.Name;
    LinkEmptyFileChain(chain, aDirectory);
    if (uint64_t time = EntryTime(aRec)) fEntryTimes[chain] = time;
    if (aRec.ValidSize >= 0) fValidSizes[chain] = aRec.ValidSize;
    try {
        SaveFile(*stream);
    } catch (...) {
        fEntryTimes.erase(chain);
        fValidSizes.erase(chain);
        throw;
    }
    fEntryTimes.erase(chain);
    fValidSizes.erase(chain);
}

} // namespace qrt
