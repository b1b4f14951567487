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
                        QRT_ASSERT(!rec.Name.empty(), "WTF?");
                        bool isDirectory = (rec.Attr & faDirectory) != 0;
                        bool isDots = rec.Name == "." || rec.Name == "..";
                        if (!SearchIsDeleted(rec)) {
                            if (isDirectory) {
                                if (rec.Size != 0)
                                    QRT_FAIL("WTF? " + aDirectory->GetPath() + "\\" + rec.Name);
                                if (!isDots) {
                                    std::unique_ptr<TxDirectoryAccessor> sub = aDirectory->CreateSibling();
                                    sub->OpenEntry(rec);
                                    if (PxClusterChain chain = sub->GetChain()) chain->Name = rec.Name;
                                    RecoverDirectory(sub.get(), aOptions);
                                }
                            } else if (aOptions & roLive) {
                                RecoverEntry(aDirectory, rec);
                            }
                        } else if (aOptions & roDeleted) {
                            if (!isDirectory)
                                RecoverEntry(aDirectory, rec);
                            else if (!isDots)
                                RecoverLostDirectory(SearchFirstCluster(rec), rec.Name, aOptions,
                                                     aDirectory->GetChain(), IsFixedRoot(aDirectory));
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

void TdmodMain::RecoverEntry(TxDirectoryAccessor* aDirectory, const TxSearchRec& aRec) {
    if (aRec.Attr & faVolumeID) return;
    if (SearchIsDeleted(aRec)) {
        RecoverLostFile(aRec, aDirectory->GetChain(), IsFixedRoot(aDirectory));
        return;
    }
    std::unique_ptr<TxDiskStream> stream = TxDiskStream::CreateAtAddress(
        aDirectory->fDisk, aRec.Size, ClusterAddress(static_cast<int32_t>(SearchFirstCluster(aRec))));
    PxClusterChain chain = stream->fChain;
    QRT_ASSERT(chain != nullptr, "WTF?");
    chain->Name = aRec.Name;
    LinkEmptyFileChain(chain, aDirectory);
    NoteEntryTime(chain, aRec);
    try {
        SaveFile(*stream);
    } catch (...) {
        fEntryTimes.erase(chain);
        throw;
    }
    fEntryTimes.erase(chain);
}

} // namespace qrt
