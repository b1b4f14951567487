#pragma once

#include "core/TObject.h"
#include "disk/ClusterChain.h"
#include "disk/DiskTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qrt {

class TxDiskAccessor;
class TxDirectoryAccessor;
class TxClusterBitmap;
class TPointerList;
class TxFileSystem;

// Allocation states of a cluster as GetClusterState reports them.
enum : uint8_t { csFree = 2, csEndOfChain = 3, csInUse = 4, csBad = 5 };

// Kinds of GetAccessorClass.
enum : int32_t {
    akDirectoryAccessor = 1,
    akFileAccessor = 2,
    akDiskAccessorFirst = 3,
    akDiskAccessorLast = 5
};

// A class-object for the accessors a file system hands out: the directory accessor class (which
// creates directory accessors for a disk) and the two stream classes (CreateDirectory nullptr).
struct TxAccessorClass {
    const char* Name;
    TxDirectoryAccessor* (*CreateDirectory)(TxDiskAccessor* aDisk);
};

// A class-object for the file-system registry: the class's name, its class operation CanMount and
// its virtual constructor.
struct TxFileSystemClass {
    const char* Name;
    bool (*CanMount)(TxDiskAccessor* aDisk);
    TxFileSystem* (*Create)(TxDiskAccessor* aDisk);
};

// The filter of CollectClusters: given a cluster, its allocation state, a reserved argument (0) and
// the scan position, it answers whether the cluster is taken. It may move the position, and it ends
// the scan by setting the position to -1 (and answering false). Callers bind their own object in
// the function (a lambda capturing it, for instance).
using TxClusterFilter =
    std::function<bool(uint32_t aCluster, uint8_t aState, int32_t aReserved, int64_t& aPosition)>;

// The abstract volume mounted on a disk accessor: its cluster geometry and the catalogue of every
// chain known on it, in three lists sorted by first cluster after their reserved slots:
//   fFileChains       no reserved slot
//   fDirectoryChains  slot 0: the root directory's chain (a hole until known)
//   fOtherChains      slot 0: the free-area chain, slot 1: the bad-cluster-area chain
// Every chain filed in a list has that list as its Owner; the lists own their chains.
// The FAT classes derive from it and supply the abstract operations.
class TxFileSystem : public TObject {
public:
    QRT_CLASSNAME(TxFileSystem)

    explicit TxFileSystem(TxDiskAccessor* aDisk);
    // Clears the accessor's reference, frees the bitmap, the root directory and every filed chain.
    ~TxFileSystem() override;
    TxFileSystem(const TxFileSystem&) = delete;
    TxFileSystem& operator=(const TxFileSystem&) = delete;

    // --- geometry and chains ---
    virtual uint32_t GetBytesPerCluster();
    virtual uint32_t GetDefaultSectorsPerCluster(uint32_t aTotalSectors);
    virtual uint32_t GetFirstClusterNo();
    // The chain that the allocation table gives from aFirstCluster; aSize (-1 unknown) sizes it.
    virtual PxClusterChain GetClusterChain(uint32_t aFirstCluster, int64_t aSize) = 0;
    // Clusters in allocation state aState (0 any) from aStart (-1 = GetFirstClusterNo) on, at most
    // aCount (-1 all), taken through the filter when one is given.
    virtual PxClusterChain CollectClusters(int64_t aStart, uint8_t aState, const TxClusterFilter& aFilter,
                                           int64_t aCount) = 0;
    // CollectClusters from LastCluster(aChain) + 1, appended to the chain.
    virtual void AppendNextClusters(PxClusterChain& aChain, uint8_t aState, const TxClusterFilter& aFilter,
                                    int64_t aCount);
    // The accessor class of a root-directory entry, by name.
    virtual const TxAccessorClass* GetEntryClass(const std::string& aName);
    // 1 the directory accessor class, 2 the file stream class, 3..5 the disk stream class.
    virtual const TxAccessorClass* GetAccessorClass(int32_t aKind) = 0;
    const TxAccessorClass* GetDirectoryClass();

    // --- mounting and checking ---
    virtual bool Mount();
    // Rebuilds the catalogue from the live directory tree (LiveTreeScan.cpp): the lists are emptied,
    // the bitmap cleared, and every live file and directory from the root down is filed with its
    // name and parent and marked (directories 1, files 2). What the walk raises goes to the crash
    // reporter; the scan then ends normally with the catalogue as far as it got.
    virtual void Scan();
    virtual bool RecreateBootRecord();
    uint8_t Check(int32_t aFlag);
    virtual uint8_t CheckEx(int32_t& aCode, int32_t aFlag);

    // --- directory probes ---
    // Reads the block at aAddress and reports whether it looks like a directory; a status above 2 is
    // a directory start whose "." and ".." addresses are returned in aSelf and aParent.
    virtual uint8_t ProbeDirectory(const TxDiskAddress& aAddress, int32_t& aCode, int32_t aFlag,
                                   int32_t& aSoundEntries, TxDiskAddress& aSelf, TxDiskAddress& aParent) = 0;
    virtual uint8_t ProbeRoot(int32_t& aCode, int32_t aFlag);
    virtual uint8_t CheckDirectoryCluster(uint32_t aCluster, int32_t& aCode, int32_t aFlag);
    virtual bool IsRootDirectory(int32_t aReserved, int32_t aFlag);
    virtual bool IsSubdirectoryCluster(uint32_t aCluster, int32_t aFlag);
    virtual bool IsDirectoryAt(const TxDiskAddress& aAddress, int32_t aFlag);
    virtual bool IsDirectoryAtAny(const TxDiskAddress& aAddress);

    virtual bool IsValidCluster(uint32_t aCluster);
    // Whether the cluster begins before the end of the device. A volume larger than what holds it
    // (an image cut short) keeps its geometry: the clusters from ClusterCountOnDevice() up to
    // ClusterCount are the volume's, but nothing of them can be read.
    bool IsClusterOnDevice(uint32_t aCluster) const { return aCluster < ClusterCountOnDevice(); }
    // The bound of the clusters that begin on the device (at most ClusterCount): scans of the data
    // area need go no further.
    uint32_t ClusterCountOnDevice() const {
        return fDeviceClusterEnd < ClusterCount ? fDeviceClusterEnd : ClusterCount;
    }
    virtual PxClusterChain GetFreeAreaChain();
    virtual PxClusterChain GetBadClusterAreaChain();
    virtual TxDirectoryAccessor* GetRootDirectory() = 0;
    // Creation of entries: a read-only volume offers none; each fails with "UNIMPLEMENTED!".
    virtual void CreateFileEntry();
    virtual void CreateDirectoryEntry();
    virtual void CreateVolumeEntry();
    virtual uint32_t ClusterToSector(uint32_t aCluster) = 0;
    virtual uint32_t GetNextCluster(uint32_t aCluster) = 0;
    virtual void GetClusterState(uint32_t aCluster, uint8_t& aState) = 0;

    // What computing the geometry found or assumed that the user should know, as sentences about the
    // card for the full log: the type read from a boot record that breaks the usual rules, an image
    // that ends before its volume does. Made anew each time the geometry is computed (Mount, Scan);
    // empty for a volume as its boot record describes it.
    const std::vector<std::string>& MountNotes() const { return fMountNotes; }

    // --- chains the allocation table does not link as far as their entries need ---
    // A blank or damaged table leaves a live file's clusters unlinked (its first cluster reads as
    // free, or its chain ends or loops back before its size). Such a file is taken to go on in the
    // clusters that follow its last linked one, as far as its size needs, while they are free in the
    // table and claimed by no other catalogued chain; a folder likewise, while its last cluster is
    // full of entries and the next one holds entries too. Sizes larger than the volume are not
    // believed and extend nothing. Returns the clusters added.
    int32_t ContinueUnlinkedFile(PxClusterChain aChain, int64_t aSize);
    int32_t ContinueUnlinkedDirectory(PxClusterChain aChain);
    // What was assumed about a catalogued chain, as a sentence for the full log; nullptr when
    // nothing was. Cleared by Scan.
    const std::string* ChainNote(const TxClusterChain* aChain) const;

    // --- what a volume type tells beyond the FAT rules (the FAT classes keep these defaults) ---
    // The name users know the file system by ("exFAT"); empty for the FAT classes, which the front
    // ends name by their FAT type. With it: the volume's label and the bytes its boot structures
    // claim for it (0 when not known).
    virtual std::string FileSystemName() { return {}; }
    virtual std::string VolumeLabel() { return {}; }
    virtual uint64_t VolumeBytes() { return 0; }
    // Whether a folder's first entries name the folder itself and its parent ("." and ".." on FAT):
    // a lost folder is then known by them and leads to its parent. exFAT folders name neither.
    virtual bool DirectoriesNameTheirParent() const { return true; }
    // Whether a cluster's bytes (aSize of them) may begin a folder: the quick test the search for lost
    // folders makes before it probes a cluster. FAT: a "." entry.
    virtual bool MayBeginDirectory(const uint8_t* aData, uint32_t aSize);
    // The clusters of the data area that hold the volume's own structures rather than files (exFAT's
    // allocation bitmap and up-case table), which no folder reaches; nullptr when there are none.
    // The chain stays the file system's.
    virtual PxClusterChain GetSystemAreaChain() { return nullptr; }
    // The allocation table's record of a cluster for the search of chains no folder reaches: the
    // next cluster, and in aState csInUse (it links to that cluster), csEndOfChain (it ends a chain)
    // or anything else (it is no part of a chain the table records). By default the cluster's
    // GetClusterState and GetNextCluster.
    virtual uint32_t ReadChainLink(uint32_t aCluster, uint8_t& aState);
    // The clusters of a deleted file or folder that begins at aFirst, a cluster free on the volume, as
    // the volume itself still records them (exFAT's entries say whether a file's clusters are
    // contiguous and how long it is, and its table may still link a deleted chain). aAvailable says
    // whether the recovery may still take a cluster. True when the volume records them: aChain gets
    // the clusters still available from aFirst on (nullptr when none is; a new chain nobody owns).
    // False when it records nothing: the recovery's own rules for such files apply. The FAT file
    // systems record nothing.
    virtual bool FreedClusters(uint32_t aFirst, const std::function<bool(uint32_t aCluster)>& aAvailable,
                               PxClusterChain& aChain);

    // --- the catalogue ---
    virtual int32_t GetReservedCount(const TPointerList* aList);
    virtual void RelinkChainList(TPointerList* aList);
    // Flags: 1 = create (file) the chain when absent; 2 is not supported ("UNFINISHED!!").
    virtual int32_t FindChainByCluster(TPointerList* aList, uint32_t aCluster, int32_t aFlags,
                                       PxClusterChain& aChain);
    virtual int32_t FindChainIndex(TPointerList* aList, PxClusterChain aChain, int32_t aFlags);
    // aWhich 1: directory chains, 2: file chains, other: both; never creates.
    virtual PxClusterChain FindChain(uint32_t aCluster, int32_t aWhich);
    virtual int32_t FindChainAnywhere(uint32_t aCluster, TPointerList*& aList, int32_t aFlags,
                                      PxClusterChain& aChain);
    virtual int32_t LocateChain(PxClusterChain aChain, TPointerList*& aList);
    virtual int32_t IndexOfDirectoryChain(PxClusterChain aChain);
    virtual int32_t FindDirectoryChain(uint32_t aCluster, PxClusterChain& aChain, int32_t aFlags);
    virtual int32_t IndexOfFileChain(PxClusterChain aChain);
    virtual int32_t FindFileChain(uint32_t aCluster, PxClusterChain& aChain, int32_t aFlags);
    virtual void _relinkChains();

    std::string ChainListName(const TPointerList* aList);
    void CheckChainList(const TPointerList* aList);
    int32_t AddDirectoryChain(PxClusterChain aChain);

    // The names of the two special chains; the NULs keep any real file name from equalling them.
    static const std::string FreeAreaName;       // NUL "FREE" NUL "AREA" NUL
    static const std::string BadClusterAreaName; // NUL "BAD" NUL "CLUSTER" NUL "AREA" NUL

    TxDiskAccessor* fDisk;
    TxDirectoryAccessor* fRootDirectory = nullptr; // owned
    TxClusterBitmap* fClusterBitmap = nullptr;     // owned
    uint32_t fClusterZeroSector = 0;
    uint32_t fSectorsPerCluster = 0;
    uint32_t ClusterCount = 0;
    // The first cluster that begins past the end of the device; UINT32_MAX when the device holds
    // the whole volume (or its end is not known). Set with the geometry.
    uint32_t fDeviceClusterEnd = UINT32_MAX;
    TxDiskAddress fRootAddress;
    TPointerList* fDirectoryChains;
    TPointerList* fFileChains;
    TPointerList* fOtherChains;

protected:
    // The chain in a slot, nullptr for a hole or a slot beyond the list's end.
    static PxClusterChain SlotChain(const TPointerList* aList, int32_t aIndex);
    bool IsRootCluster(uint32_t aCluster) const;
    bool IsUnclaimedFreeCluster(uint32_t aCluster);
    // GetAccessorClass for a volume type whose folders aDirectoryClass reads; its files and areas
    // are read by the disk layer's stream classes.
    static const TxAccessorClass* AccessorClassFor(int32_t aKind, const TxAccessorClass* aDirectoryClass);
    // The scan of CollectClusters, whatever a volume type reads its states from: from aStart (a start
    // outside the data clusters begins at the first) once round the data clusters, aStateOf(c) giving
    // each cluster's state; the clusters in state aState (0 any) that the filter takes go to aTake,
    // at most aCount of them (-1 all). The filter may skip ahead within the round, or end it.
    template <class TStateOf, class TTake>
    void ScanClustersRound(int64_t aStart, uint8_t aState, const TxClusterFilter& aFilter, int64_t aCount,
                           TStateOf aStateOf, TTake aTake) {
        const uint32_t first = GetFirstClusterNo();
        if (aCount == 0 || ClusterCount <= first) return;
        const uint64_t range = ClusterCount - first;
        const uint32_t start =
            aStart >= first && aStart < ClusterCount ? static_cast<uint32_t>(aStart) : first;
        int64_t remaining = aCount;
        uint64_t travelled = 0; // clusters from start to c, going round
        uint32_t c = start;
        for (;;) {
            const uint8_t state = aStateOf(c);
            if (aState == 0 || state == aState) {
                int64_t position = c;
                if (!aFilter || aFilter(c, state, 0, position)) {
                    aTake(c);
                    if (remaining > 0 && --remaining == 0) break;
                }
                if (position == -1) break;
                if (position != c) {
                    if (position < first || position >= ClusterCount) break;
                    const uint64_t offset = (static_cast<uint64_t>(position) + range - start) % range;
                    if (offset < travelled) break;
                    travelled = offset;
                    c = static_cast<uint32_t>(position);
                }
            }
            if (++travelled >= range) break;
            c = c + 1 == ClusterCount ? first : c + 1;
        }
    }

    std::vector<std::string> fMountNotes;                               // see MountNotes
    std::unordered_map<const TxClusterChain*, std::string> fChainNotes; // see ChainNote

private:
    // A slot of the sorted part visited by a lookup: it must hold a non-empty chain of the list.
    PxClusterChain SortedSlot(const TPointerList* aList, int32_t aIndex);
    PxClusterChain GetAreaChain(int32_t aSlot, uint8_t aState, const std::string& aName);
    void CheckParentIndex(int32_t aParentClusterNo, int32_t aIndex);
};

} // namespace qrt
