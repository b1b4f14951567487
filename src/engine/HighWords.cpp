// Deleted entries of FAT32 volumes whose first cluster lost its high word: Windows clears it when
// it deletes a file, so on a volume of more than 65535 clusters the low word alone names the wrong
// cluster. The right one is the free cluster with that low word that begins like the entry's type.

#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskTypes.h"
#include "disk/FileSystem.h"
#include "engine/dmMain.h"
#include "fat/FileSystemFAT.h"
#include "recognition/HeaderMatching.h"
#include "recognition/HexUtils.h"
#include "support/PathUtils.h"
#include "support/StreamUtils.h"

#include <algorithm>
#include <vector>

QRT_UNIT("dmMain")

namespace qrt {

bool TdmodMain::BeginsAs(uint32_t aCluster, const std::string& aExt) {
    // The checks of most types look at the first few KiB; OOXML names its parts a little further on.
    constexpr uint32_t kBytes = 64 * 1024;
    const uint64_t left =
        uint64_t{fFileSystem->ClusterCountOnDevice() - aCluster} * fFileSystem->GetBytesPerCluster();
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kBytes, left)));
    if (head.empty()) return false;
    uint32_t got = 0;
    try {
        got = fDisk->Read(ClusterAddress(static_cast<int32_t>(aCluster)), head.data(),
                          static_cast<uint32_t>(head.size()));
    } catch (const Exception&) {
        return false;
    }
    TMemoryView view(head.data(), got);
    TFileTypeMatch match;
    return got > 0 && FileRecognizers().RecognizeStream(view, match, aExt);
}

uint32_t TdmodMain::RestoreHighWord(uint32_t aCluster, const TxSearchRec& aRec, PxClusterChain aParent,
                                    bool aInFixedRoot, std::string& aNote) {
    if (aCluster > 0xFFFF || fFileSystem->ClusterCount <= 0x10000 ||
        !dynamic_cast<TFileSystemFAT32*>(fFileSystem))
        return aCluster;
    const std::string ext = LowerCaseAscii(ExtractFileExt(aRec.Name));
    if (ext.size() < 2 || !FileRecognizers().HasExtension(ext)) return aCluster;
    // A free cluster nothing claims, not another file's start.
    auto isFree = [this](uint32_t c) {
        if (!fFileSystem->IsValidCluster(c) || c >= fFileSystem->ClusterCountOnDevice() ||
            ClusterBitmap->GetState(c) != cbUnreached || fPendingStarts.count(c))
            return false;
        uint8_t state = 0;
        fFileSystem->GetClusterState(c, state);
        return state == csFree;
    };
    if (isFree(aCluster) && BeginsAs(aCluster, ext)) return aCluster;

    std::vector<uint32_t> candidates;
    for (uint64_t c = aCluster + 0x10000ull; c < fFileSystem->ClusterCount; c += 0x10000)
        if (isFree(static_cast<uint32_t>(c)) && BeginsAs(static_cast<uint32_t>(c), ext))
            candidates.push_back(static_cast<uint32_t>(c));
    if (candidates.empty()) return aCluster;
    const std::string lowWord = "its entry names cluster " + std::to_string(aCluster) +
                                ", which lost its high word when the file was deleted";
    if (candidates.size() == 1) {
        aNote = lowWord + "; cluster " + std::to_string(candidates[0]) +
                " is the only free cluster with that low word that begins like a " + ext +
                " file, and was taken";
        return candidates[0];
    }
    // Which of them is the file's may still be told by its size once the candidates are carved.
    std::string list;
    for (uint32_t c : candidates) {
        list += (list.empty() ? "" : ", ") + std::to_string(c);
        fAmbiguousStarts[c].push_back(TxPendingFile{c, aRec.Size, aRec.Name, aParent, aInFixedRoot, true,
                                                    EntryTime(aRec), std::string()});
    }
    LogRecord("Note: the deleted file " + aRec.Name + ": " + lowWord + "; clusters " + list +
              " all begin like a " + ext + " file, so none was taken for it by its entry");
    return 0;
}

} // namespace qrt
