#pragma once

// TFileSystemExFAT: an exFAT volume as the recovery engine walks it (the boot region, the allocation
// table, the allocation bitmap, the up-case table, the volume label), and its class-object for the
// file-system registry.

#include "disk/FileSystem.h"
#include "exfat/ExFATBootRegion.h"
#include "exfat/ExFATEntries.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qrt {

// An exFAT volume. Its geometry is kept in the device's sectors: cluster c starts at sector
// c * fSectorsPerCluster + fClusterZeroSector, the data clusters are 2 .. ClusterCount - 1 (the
// boot sector's count plus the two reserved entries, as on FAT).
//
// What is free is the allocation bitmap's to say, not the table's: a file written in one piece
// (NoFatChain) has no table entries at all, and a deleted file leaves its entries behind on most
// systems. GetClusterState reports a cluster whose bitmap bit is clear as csFree, one the table marks
// bad as csBad, and an allocated one as csInUse when its entry links to a data cluster, otherwise
// csEndOfChain.
//
// How far a file or folder reaches is its entry set's to say: each set the directory reader decodes
// is noted here by its first cluster (NoteExtent), and a chain from a noted cluster is the
// contiguous run of its length when the set says NoFatChain, else the table's chain. The root
// folder, the bitmap and the up-case table follow the table.
class TFileSystemExFAT : public TxFileSystem {
public:
    QRT_CLASSNAME(TFileSystemExFAT)

    explicit TFileSystemExFAT(TxDiskAccessor* aDisk);
    ~TFileSystemExFAT() override;

    // A volume whose main boot region, or else its backup, passes every check, in sectors this
    // device can address.
    static bool CanMount(TxDiskAccessor* aDisk);

    // --- TxFileSystem ---
    // Reads the boot region (the backup when the main one fails) and computes the geometry; false
    // when neither region can be believed.
    bool Mount() override;
    // Mounts again, reads the allocation table, the bitmap and the up-case table, then the live tree.
    // No boot region to believe raises EioFatalError.
    void Scan() override;
    uint32_t GetFirstClusterNo() override { return 2; }
    uint32_t ClusterToSector(uint32_t aCluster) override;
    // A noted NoFatChain extent, else the table's chain from aFirstCluster (ending at a link that is
    // no data cluster and at a cluster met before). An allocated cluster without table entry that no
    // entry describes is a folder written in one piece when aSize is unknown: it goes on while its
    // clusters are full of entries and the next allocated cluster holds entries too. A first cluster
    // outside the data clusters gives nullptr (an empty chain when aSize > 0).
    PxClusterChain GetClusterChain(uint32_t aFirstCluster, int64_t aSize) override;
    PxClusterChain CollectClusters(int64_t aStart, uint8_t aState, const TxClusterFilter& aFilter,
                                   int64_t aCount) override;
    // A lost folder goes on into the clusters after it only while its last cluster is full of entries
    // (an exFAT folder has no first entries that would tell where the next folder begins).
    void AppendNextClusters(PxClusterChain& aChain, uint8_t aState, const TxClusterFilter& aFilter,
                            int64_t aCount) override;
    const TxAccessorClass* GetAccessorClass(int32_t aKind) override;
    // A cluster whose entries up to the end marker are entry sets and the other entries a folder
    // holds: crSound (5) when all are, 3 when most are, 1 when it holds none or is no folder. aSelf is
    // the probed cluster when it begins with a sound file entry set (or the root's own entries);
    // aParent stays null: exFAT folders do not name their parent.
    uint8_t ProbeDirectory(const TxDiskAddress& aAddress, int32_t& aCode, int32_t aFlag,
                           int32_t& aSoundEntries, TxDiskAddress& aSelf, TxDiskAddress& aParent) override;
    TxDirectoryAccessor* GetRootDirectory() override;
    uint32_t GetNextCluster(uint32_t aCluster) override;
    void GetClusterState(uint32_t aCluster, uint8_t& aState) override;

    std::string FileSystemName() override { return "exFAT"; }
    std::string VolumeLabel() override;
    uint64_t VolumeBytes() override;
    bool DirectoriesNameTheirParent() const override { return false; }
    bool MayBeginDirectory(const uint8_t* aData, uint32_t aSize) override;
    PxClusterChain GetSystemAreaChain() override;
    // Only allocated clusters make chains: csInUse for a link, csEndOfChain for the end of a chain,
    // csFree for a cluster without table entry (written in one piece; what it held is left to the
    // search by content).
    uint32_t ReadChainLink(uint32_t aCluster, uint8_t& aState) override;
    // For a deleted set noted at aFirst: a NoFatChain file's run of its length, or the chain its table
    // entries still link, as far as the clusters are free, available and no other set's first
    // cluster. A chained file whose first entry no longer links anything is left to the recovery.
    bool FreedClusters(uint32_t aFirst, const std::function<bool(uint32_t aCluster)>& aAvailable,
                       PxClusterChain& aChain) override;

    // --- exFAT ---
    const TxExFATBootFields& BootFields() const { return fBoot; }
    // The backup boot region was used: the main one failed its checks.
    bool UsedBackupBootRegion() const { return fRegion == TxExFATRegion::Backup; }
    // Whether the allocation bitmap marks the cluster as in use.
    bool IsAllocated(uint32_t aCluster);
    // The table entry of a cluster (0 for one whose entry could not be read).
    uint32_t FatEntry(uint32_t aCluster);
    // The card's up-case table (Loaded() false when the card's own could not be read).
    const TxExFATUpCase& UpCase();

    // What an entry set says of the clusters from its first one on.
    struct TxExtent {
        uint64_t DataLength = 0;
        bool Contiguous = false; // NoFatChain
        bool Directory = false;
    };
    // The directory reader notes every set it decodes; the last one read for a cluster counts.
    void NoteExtent(uint32_t aFirstCluster, const TxExtent& aExtent);
    const TxExtent* FindExtent(uint32_t aFirstCluster) const;
    // True the first time a damaged entry set at aIndex of the folder that begins at aFolderCluster is
    // met: each is reported once, however often its folder is read.
    bool FirstReportOf(uint32_t aFolderCluster, int32_t aIndex);

private:
    // The tables read once per mount: the allocation table, the bitmap, the up-case table.
    void EnsureTables();
    void LoadTables();
    void LoadFat();
    // The root folder's own entries: the bitmap, the up-case table and the label.
    void LoadRootEntries();
    // The clusters of a structure of aLength bytes: its table chain as far as that length needs, or
    // (aRunWhenUnlinked) the run of its length from aFirst when the table does not link it that far.
    std::vector<uint32_t> StructureClusters(uint32_t aFirst, uint64_t aLength, bool aRunWhenUnlinked);
    // Reads aLength bytes of a structure's clusters (zeros where the device fails).
    std::vector<uint8_t> ReadClusters(const std::vector<uint32_t>& aClusters, uint64_t aLength);
    bool IsNotedStart(uint32_t aCluster) const { return fExtents.count(aCluster) != 0; }
    // Whether every 32-byte entry of the cluster's bytes is in use (no end marker): only then does a
    // folder go on into another cluster.
    bool ClusterFullOfEntries(uint32_t aCluster);
    // Clusters needed for aBytes (at least one), no more than the volume has from aFirst on.
    uint32_t ClustersFor(uint64_t aBytes, uint32_t aFirst);

    TxExFATBootFields fBoot;
    TxExFATRegion fRegion = TxExFATRegion::None;
    uint32_t fSectorRatio = 1; // device sectors per volume sector
    bool fTablesLoaded = false;
    std::vector<uint32_t> fFat;   // the entries of the clusters on the device
    std::vector<uint8_t> fBitmap; // bit c - 2 for cluster c
    TxExFATUpCase fUpCase;
    std::u16string fLabel;
    bool fLabelRead = false;
    std::vector<uint32_t> fSystemClusters;
    PxClusterChain fSystemChain = nullptr; // owned
    std::unordered_map<uint32_t, TxExtent> fExtents;
    std::set<std::pair<uint32_t, int32_t>> fReported;
};

// The class-object the file-system registry holds.
extern const TxFileSystemClass FileSystemExFATClass;

} // namespace qrt
