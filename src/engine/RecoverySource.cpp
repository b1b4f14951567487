// The source of a recovery: opening a device or image, its volumes, making one ready for a run.

#include "engine/RecoverySource.h"

#include "core/Exceptions.h"
#include "disk/DiskAccessor.h"
#include "disk/FileSystem.h"
#include "disk/FileSystemRegistry.h"
#include "disk/PartitionEntries.h"
#include "disk/PartitionTable.h"
#include "fat/FileSystemFAT.h"
#include "fat/VolumeLabel.h"
#include "platform/DeviceIO.h"
#include "platform/MountInfo.h"

#include <algorithm>
#include <cerrno>

namespace qrt {

namespace {

// Appended after a semicolon to the messages for a missing path, a directory or any other kind of
// file, so each of them also says what a source may be.
constexpr const char* kGiveASource = "give a device such as /dev/sdb or a disk image file";

// Why aPath cannot be a source, or empty when it may be one.
std::string SourceProblem(const std::string& aPath) {
    // SourceKindOf fills these: the size matters only for an image file, the error only for a path
    // that could not be looked at.
    uint64_t size = 0;
    int error = 0;
    switch (SourceKindOf(DeviceResolve(aPath), size, error)) {
    case TSourceKind::Missing:
        // Only a path that does not exist gets the hint. Any other lookup error is told with the
        // system's message.
        return error == ENOENT ? aPath + " does not exist; " + kGiveASource
                               : aPath + " cannot be looked at: " + SysErrorMessage(error);
    case TSourceKind::Directory:
        return aPath + " is a directory; " + kGiveASource;
    case TSourceKind::Other:
        return aPath + " is neither a disk nor a disk image file; " + kGiveASource;
    case TSourceKind::ImageFile:
        if (size == 0) return aPath + " is empty: it holds no volume to recover";
        // A 100-byte image gives "holds only 100 bytes" and a 1-byte one "holds only 1 byte".
        // Anything from 512 bytes up is let through to the mount.
        if (size < 512)
            return aPath + " holds only " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                   ", too little for a FAT volume (its boot sector alone takes 512)";
        return {};
    case TSourceKind::BlockDevice:
        return {};
    }
    // Reached only for a kind outside the cases above.
    return {};
}

uint64_t DeviceBytes(const TxDiskAccessor* aDisk) {
    // The first factor is widened to 64 bits so the product cannot overflow. For example, 512
    // bytes per sector and 4,000,000 sectors give 2,048,000,000 bytes.
    return uint64_t{aDisk->fParams.BytesPerSector} * aDisk->fParams.TotalSectors;
}

} // namespace

TxRecoverySource::TxRecoverySource() = default;

TxRecoverySource::~TxRecoverySource() {
    // The offset volume reads through the device's parameters; it goes first.
    fVolumes.clear();
    fOffsetVolume.reset();
    fDisk.reset();
}

bool TxRecoverySource::Open(const std::string& aPath, std::string& aError) {
    // Open starts from nothing, so one source object can be opened again. The order is the same as
    // in the destructor.
    fVolumes.clear();
    fOffsetVolume.reset();
    fDisk.reset();
    aError = SourceProblem(aPath);
    if (!aError.empty()) return false;

    fDisk = std::make_unique<TxDiskAccessor>();
    fDisk->fParams.DevicePath = aPath;
    fDisk->Open(true);
    // A failed open shows only as a closed accessor, so the reason is read from the device's last
    // error. Permission errors add advice, naming the device's group when that group is not root.
    if (fDisk->IsClosed()) {
        int why = DeviceLastError();
        aError = aPath + " cannot be read: " + SysErrorMessage(why);
        if (why == EACCES || why == EPERM) {
            std::string group = OwnerGroupOf(DeviceResolve(aPath));
            aError += ". Run the recovery as root";
            if (!group.empty() && group != "root")
                aError += ", or as a member of the group \"" + group + "\"";
        }
        return false;
    }
    // Besides telling of an empty reader, this guard keeps OpenAt's remainder and division by the
    // sector size from dividing by zero.
    if (fDisk->fParams.TotalSectors == 0 || fDisk->fParams.BytesPerSector == 0) {
        aError = aPath + " reports no size: is there a card in the reader?";
        return false;
    }

    // A file system found from sector 0 makes the whole device the single volume, numbered 0 and
    // with no scheme name.
    if (FindFileSystemClass(fDisk.get()) != nullptr) {
        // A volume without a partition table: the usual memory card.
        fDisk->MountFileSystem();
        fVolumes.push_back({0, std::string(), fDisk.get()});
        return true;
    }
    // Otherwise each partition of the table becomes a volume, with its number and the name of its
    // table's scheme.
    fDisk->LoadPartitionTable();
    if (TxPartitionTable* table = fDisk->fPartitionTable) {
        for (int32_t i = 0; i < table->GetPartitionCount(); ++i) {
            const TxPartitionEntry& entry = table->GetEntry(i);
            fVolumes.push_back({entry.Number, PartitionSchemeName(entry.Scheme), table->GetPartition(i)});
        }
    }
    // No table, or one without a partition: the whole device, to be rebuilt.
    if (fVolumes.empty()) fVolumes.push_back({0, std::string(), fDisk.get()});
    return true;
}

bool TxRecoverySource::OpenAt(const std::string& aPath, uint64_t aOffset, std::string& aError) {
    if (!Open(aPath, aError)) return false;
    const TxDriveParams& device = fDisk->fParams;
    // With 512-byte sectors, an offset of 1,048,576 starts the volume at sector 2048, while an
    // offset of 1000 is turned down.
    if (aOffset % device.BytesPerSector != 0) {
        aError = "the offset " + std::to_string(aOffset) + " is not a multiple of the sector size (" +
                 std::to_string(device.BytesPerSector) + " bytes) of " + aPath;
        return false;
    }
    uint64_t first = aOffset / device.BytesPerSector;
    if (first >= device.TotalSectors) {
        aError = "the offset " + std::to_string(aOffset) + " lies beyond the end of " + aPath + " (" +
                 std::to_string(DeviceBytes(fDisk.get())) + " bytes)";
        return false;
    }
    fVolumes.clear();
    // The table (or the file system) found on the whole device makes way for the volume asked for.
    delete fDisk->fPartitionTable;
    fOffsetVolume = std::make_unique<TxDiskAccessor>();
    // The offset volume copies the device's parameters and is reached through its parent. It spans
    // from the asked-for sector to the device's last sector.
    fOffsetVolume->fParent = fDisk.get();
    fOffsetVolume->fParams = device;
    fOffsetVolume->fParams.FirstSector = static_cast<uint32_t>(first);
    fOffsetVolume->fParams.LastSector = device.TotalSectors - 1;
    fOffsetVolume->MountFileSystem();
    fVolumes.push_back({0, std::string(), fOffsetVolume.get()});
    return true;
}

bool TxRecoverySource::HasPartitionTable() const {
    // False once an offset volume has taken the place of the table.
    return fDisk && fDisk->fPartitionTable != nullptr && !fOffsetVolume;
}

const TxSourceVolume* TxRecoverySource::Select(int32_t aNumber, std::string& aError) const {
    // A nonzero number asks for a partition and needs a table. Zero takes the first volume with a
    // mounted file system, else the first volume.
    if (aNumber != 0) {
        if (!HasPartitionTable()) {
            aError = "the source has no partition table; leave out --partition";
            return nullptr;
        }
        for (const TxSourceVolume& v : fVolumes)
            if (v.Number == aNumber) return &v;
        aError = "the partition table holds no partition " + std::to_string(aNumber);
        return nullptr;
    }
    for (const TxSourceVolume& v : fVolumes)
        if (v.Disk->fFileSystem) return &v;
    // Every successful Open and OpenAt leaves at least one volume, so this list is empty only when
    // no source was opened.
    if (fVolumes.empty()) {
        aError = "no volume found";
        return nullptr;
    }
    return &fVolumes.front();
}

TxVolumeFacts TxRecoverySource::Facts(const TxSourceVolume& aVolume) {
    TxVolumeFacts facts;
    TxDiskAccessor* disk = aVolume.Disk;
    const uint32_t bps = disk->fParams.BytesPerSector;
    // Start is a byte offset, sector times sector size. Claimed is the size that the file system's
    // own records give.
    facts.Start = uint64_t{disk->fParams.FirstSector} * bps;
    facts.Size = disk->GetSizeInBytes();
    const uint64_t device = DeviceBytes(disk);
    if (auto* fat = dynamic_cast<TFileSystemFATx*>(disk->fFileSystem)) {
        facts.Holds = "FAT" + std::to_string(fat->GetFATBits());
        facts.Claimed = uint64_t{fat->fTotalSectors} * bps;
        // A label that cannot be read is left empty instead of ending the facts.
        try {
            if (const uint8_t* boot = fat->GetBootRecord())
                FatBootRecordLabel(std::span<const uint8_t>(boot, fat->GetBootRecordSize()), facts.Label);
        } catch (const Exception&) {
            facts.Label.clear();
        }
    } else if (TxFileSystem* fs = disk->fFileSystem) {
        // Another file system this program reads (exFAT) names itself.
        facts.Holds = fs->FileSystemName();
        facts.Claimed = fs->VolumeBytes();
        try {
            facts.Label = fs->VolumeLabel();
        } catch (const Exception&) {
            facts.Label.clear();
        }
    } else {
        // With no mounted file system, only the name of another recognized file system is given.
        facts.Holds = OtherFileSystemName(disk);
    }
    // The larger of Size and Claimed, cut to what the device holds past Start. For example, a
    // device of 1,000,000 bytes, Start 100,000, Size 800,000 and Claimed 950,000 give 900,000. A
    // Start at or past the device's end gives 0.
    uint64_t extent = std::max(facts.Size, facts.Claimed);
    facts.Available = std::min(extent, device > facts.Start ? device - facts.Start : 0);
    return facts;
}

TxVolumeReadiness PrepareVolume(TxDiskAccessor* aDisk, std::string& aOther) {
    aOther.clear();
    // A mounted volume needs nothing. Another known file system is named, not rebuilt.
    if (aDisk->fFileSystem) return TxVolumeReadiness::Ready;
    aOther = OtherFileSystemName(aDisk);
    if (!aOther.empty()) return TxVolumeReadiness::OtherFileSystem;
    // Sector 0 passed as a partition table without a partition: a damaged boot record that kept its
    // signature, which the rebuild replaces.
    if (aDisk->fPartitionTable && aDisk->fPartitionTable->GetPartitionCount() == 0)
        delete aDisk->fPartitionTable;
    // A table that still lists partitions is not replaced. Without a table, whether MountRebuilt
    // succeeds decides readiness.
    if (aDisk->fPartitionTable) return TxVolumeReadiness::NothingToRebuild;
    return TFileSystemFATx::MountRebuilt(aDisk) ? TxVolumeReadiness::Ready
                                                : TxVolumeReadiness::NothingToRebuild;
}

bool OutputLiesOnDevice(const std::string& aOutput, const std::string& aDevicePath, std::string* aReason) {
    // The device path is resolved first, so the output is compared with the device it names.
    return OutputLiesOnSource(aOutput, DeviceResolve(aDevicePath), aReason);
}

} // namespace qrt
