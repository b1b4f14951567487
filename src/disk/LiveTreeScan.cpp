// The live-tree scan of TxFileSystem: the chain catalogue rebuilt from the directory tree.

#include "core/Application.h"
#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskStream.h"
#include "disk/FileSystem.h"
#include "support/ListUtils.h"

#include <memory>
#include <utility>
#include <vector>

QRT_UNIT("Disk\\DiskIO")

namespace qrt {

namespace {

// Walks one directory and, depth first, every live subdirectory below it. Folders whose clusters
// the allocation table does not link are continued before they are read; files are continued once
// the whole tree is catalogued (ContinueFiles), when every live chain has claimed its clusters.
class TxLiveTreeWalk {
public:
    explicit TxLiveTreeWalk(TxFileSystem* aFileSystem) : fs(aFileSystem) {}

    void ContinueFiles() {
        for (const auto& [chain, size] : fShortFiles)
            fs->ContinueUnlinkedFile(chain, size);
    }

    void Walk(TxDirectoryAccessor* aDir) {
        TxSearchRec rec;
        if (aDir->FindFirst("*.*", faAnyFile, sfLive, rec) != kFindOk) return;
        std::unique_ptr<TxDirectoryAccessor> child;
        try {
            child = aDir->CreateSibling();
            Application().ProcessMessages();
            do {
                FileEntry(aDir, child.get(), rec);
            } while (aDir->FindNext(rec) == kFindOk);
        } catch (...) {
            aDir->FindClose(rec);
            throw;
        }
        aDir->FindClose(rec);
    }

private:
    void FileEntry(TxDirectoryAccessor* aDir, TxDirectoryAccessor* aChild, const TxSearchRec& aRec) {
        // A damaged entry (a name that begins with a blank, no first cluster for a non-empty file, a
        // first cluster the volume does not have) has no chain to file; the entries after it are
        // still walked, and the recovery reports it.
        if (aRec.Name.empty() || static_cast<uint8_t>(aRec.Name[0]) <= 32) return;
        bool isDirectory = false;
        if (aRec.Attr & faDirectory) {
            if (aRec.Name == "." || aRec.Name == "..") return;
            isDirectory = true;
        }
        uint32_t first = SearchFirstCluster(aRec);
        if (first == 0 || !fs->IsValidCluster(first)) return;
        // A directory that is already catalogued (the root, or a directory met before through a
        // damaged entry) is not walked twice: a cycle in the tree would never end. A file entry
        // that points at a folder's cluster is damaged as well.
        PxClusterChain known = nullptr;
        if (fs->FindDirectoryChain(first, known, 0) >= 0) return;
        PxClusterChain chain = fs->GetClusterChain(first, aRec.Size);
        QRT_ASSERT(chain != nullptr, "WTF?");
        try {
            fs->FindChainIndex(isDirectory ? fs->fDirectoryChains : fs->fFileChains, chain, 1);
        } catch (...) {
            if (!chain->Owner) DisposeClusterChain(chain);
            throw;
        }
        if (!chain->Owner) {
            std::string dump = ChainToString(chain);
            DisposeClusterChain(chain);
            QRT_FAIL("WTF? " + dump);
        }
        if (PxClusterChain parent = aDir->GetChain()) {
            chain->ParentClusterNo = static_cast<int32_t>(FirstCluster(parent));
            chain->ParentChain = parent;
        } else if (aDir->IsRoot()) {
            // A root directory in a fixed sector area has no chain: its children get the FAT
            // convention for the root, parent cluster 0.
            chain->ParentClusterNo = 0;
        }
        chain->Name = aRec.Name;
        if (isDirectory) {
            fs->ContinueUnlinkedDirectory(chain);
            aChild->OpenStream(TxDiskStream::CreateOnChain(fs->fDisk, -1, chain));
            fs->fClusterBitmap->MarkChain(chain, 1);
            try {
                Walk(aChild);
            } catch (const EReadError& e) {
                // A directory the device cannot read is skipped; its siblings are still walked.
                HandleException(e);
            }
        } else {
            fs->fClusterBitmap->MarkChain(chain, 2);
            if (int64_t{chain->ItemCount} * fs->GetBytesPerCluster() < aRec.Size)
                fShortFiles.emplace_back(chain, aRec.Size);
        }
    }

    TxFileSystem* fs;
    // Files whose chains hold fewer bytes than their entries give.
    std::vector<std::pair<PxClusterChain, int64_t>> fShortFiles;
};

// Whether a folder cluster is full of entries: a folder goes on into another cluster only then.
bool IsFullOfEntries(const std::vector<uint8_t>& aCluster) {
    for (size_t at = 0; at + 32 <= aCluster.size(); at += 32)
        if (aCluster[at] == 0) return false;
    return !aCluster.empty();
}

// Appends aCount clusters from aFirst on to a filed chain in one step: cluster by cluster, each
// addition would check the whole chain against the volume again.
void AppendClusterRun(PxClusterChain aChain, uint32_t aFirst, int32_t aCount) {
    if (aCount <= 0) return;
    PxClusterChain run = nullptr;
    NewClusterChain(run, aCount);
    for (int32_t i = 0; i < aCount; ++i)
        run->Clusters[static_cast<size_t>(i)] = aFirst + static_cast<uint32_t>(i);
    run->ItemCount = aCount;
    try {
        AppendChain(aChain, run);
    } catch (...) {
        DisposeClusterChain(run);
        throw;
    }
    DisposeClusterChain(run);
}

std::string ClusterRange(uint32_t aFirst, uint32_t aLast) {
    return aFirst == aLast ? "cluster " + std::to_string(aFirst)
                           : "clusters " + std::to_string(aFirst) + "-" + std::to_string(aLast);
}

} // namespace

void TxFileSystem::Scan() {
    // The cached root directory reads the root chain, which the lists are about to release.
    delete fRootDirectory;
    fRootDirectory = nullptr;
    fFileChains->Clear();
    fDirectoryChains->Clear();
    fDirectoryChains->EnsureCapacity(GetReservedCount(fDirectoryChains));
    fOtherChains->Clear();
    fOtherChains->EnsureCapacity(GetReservedCount(fOtherChains));
    if (fClusterBitmap && fClusterBitmap->fCount == ClusterCount) {
        fClusterBitmap->Clear();
    } else {
        delete fClusterBitmap;
        fClusterBitmap = nullptr;
        fClusterBitmap = new TxClusterBitmap(ClusterCount);
    }
    fChainNotes.clear();
    TxLiveTreeWalk walk(this);
    try {
        TxDirectoryAccessor* root = GetRootDirectory();
        QRT_ASSERT(root != nullptr, "WTF?");
        walk.Walk(root);
    } catch (const Exception& e) {
        HandleException(e);
    }
    try {
        walk.ContinueFiles();
    } catch (const Exception& e) {
        HandleException(e);
    }
}

// A cluster after a chain that may continue it: free in the table, on the device, and claimed by
// no catalogued chain (the scan has marked the clusters of every chain it filed).
bool TxFileSystem::IsUnclaimedFreeCluster(uint32_t aCluster) {
    if (!IsValidCluster(aCluster) || !IsClusterOnDevice(aCluster)) return false;
    if (fClusterBitmap && fClusterBitmap->GetState(aCluster) != 0) return false;
    uint8_t state = 0;
    GetClusterState(aCluster, state);
    return state == csFree;
}

int32_t TxFileSystem::ContinueUnlinkedFile(PxClusterChain aChain, int64_t aSize) {
    CheckNonEmptyChain(this, aChain);
    const int64_t bytesPerCluster = GetBytesPerCluster();
    // A size beyond the data area is the entry's damage, not the table's.
    if (aSize <= 0 || aSize > int64_t{ClusterCount} * bytesPerCluster) return 0;
    const int64_t needed = ClusterCountForSize(this, aSize);
    const uint32_t last = LastCluster(aChain);
    int32_t added = 0;
    for (uint32_t c = last + 1; aChain->ItemCount + added < needed && IsUnclaimedFreeCluster(c); ++c) {
        if (fClusterBitmap) fClusterBitmap->SetState(c, 2);
        ++added;
    }
    AppendClusterRun(aChain, last + 1, added);
    if (added > 0)
        fChainNotes[aChain] = "the allocation table does not link its clusters after cluster " +
                              std::to_string(last) + ": the file was taken to go on in the free " +
                              ClusterRange(last + 1, last + added) + " that follow";
    return added;
}

int32_t TxFileSystem::ContinueUnlinkedDirectory(PxClusterChain aChain) {
    CheckNonEmptyChain(this, aChain);
    uint32_t last = LastCluster(aChain);
    uint8_t state = 0;
    GetClusterState(last, state);
    // A folder whose chain ends where the table says it does is whole.
    if (state == csEndOfChain) return 0;
    const uint32_t linkedEnd = last;
    std::vector<uint8_t> cluster(GetBytesPerCluster()), next(cluster.size());
    int32_t added = 0;
    // A cluster that cannot be read ends the folder where it is.
    auto read = [this](uint32_t aCluster, std::vector<uint8_t>& aBuffer, uint32_t aCount) {
        try {
            return fDisk->Read(ClusterAddress(static_cast<int32_t>(aCluster)), aBuffer.data(), aCount) == aCount;
        } catch (const EReadError&) {
            return false;
        }
    };
    for (;;) {
        if (!read(last, cluster, static_cast<uint32_t>(cluster.size())) || !IsFullOfEntries(cluster)) break;
        const uint32_t c = last + 1;
        if (!IsUnclaimedFreeCluster(c) || FindChain(c, 0) != nullptr) break;
        // The next cluster must hold entries, and not begin a folder of its own.
        if (!read(c, next, static_cast<uint32_t>(next.size())) || next[0] == 0 ||
            (next[0] == '.' && next[1] == ' ') || !IsDirectoryAtAny(ClusterAddress(static_cast<int32_t>(c))))
            break;
        last = c;
        ++added;
    }
    AppendClusterRun(aChain, linkedEnd + 1, added);
    if (added > 0)
        fChainNotes[aChain] = "the allocation table does not link the folder's clusters after cluster " +
                              std::to_string(linkedEnd) + ": the " + ClusterRange(linkedEnd + 1, last) +
                              " that follow hold folder entries and were read as the rest of it";
    return added;
}

const std::string* TxFileSystem::ChainNote(const TxClusterChain* aChain) const {
    auto it = fChainNotes.find(aChain);
    return it == fChainNotes.end() ? nullptr : &it->second;
}

} // namespace qrt
