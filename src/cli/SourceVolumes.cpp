/*
 * Opens a command-line source and finds the volumes on it. Open classifies the path, rejecting
 * missing paths, directories, other files and images under 512 bytes. It then opens the disk and
 * builds fVolumes: the whole disk as slot 0 when a file system is found on it, else one entry per
 * partition-table partition, else the whole disk alone. Select picks one of those volumes. TypeOf,
 * FormatSize and Describe build the --list lines.
 */
#include "cli/SourceVolumes.h"

#include "disk/DiskAccessor.h"
#include "disk/FileSystemRegistry.h"
#include "disk/PartitionTable.h"
#include "fat/FileSystemFAT.h"
#include "platform/DeviceIO.h"
#include "platform/DriveDiscovery.h"

#include <cerrno>
#include <cstdio>

namespace qrt {

TCliSource::TCliSource() = default;
TCliSource::~TCliSource() = default;

namespace {

constexpr const char* kGiveASource = "give a device such as /dev/sdb or a disk image file";

} // namespace

bool TCliSource::Open(const std::string& aPath, std::string& aError) {
    fVolumes.clear();
    uint64_t size = 0;
    int error = 0;
    // SourceKindOf fills size and, for a path it cannot look at, the errno in error; ENOENT gets a
    // plain "does not exist".
    switch (SourceKindOf(DeviceResolve(aPath), size, error)) {
    case TSourceKind::Missing:
        aError = error == ENOENT ? aPath + " does not exist; " + kGiveASource
                                 : aPath + " cannot be looked at: " + SysErrorMessage(error);
        return false;
    case TSourceKind::Directory:
        aError = aPath + " is a directory; " + kGiveASource;
        return false;
    case TSourceKind::Other:
        aError = aPath + " is neither a disk nor a disk image file; " + kGiveASource;
        return false;
    case TSourceKind::ImageFile:
        // An empty image is rejected first. Anything under 512 bytes is too small for a boot
        // sector, e.g. 300 bytes gives "holds only 300 bytes".
        if (size == 0) {
            aError = aPath + " is empty: it holds no volume to recover";
            return false;
        }
        if (size < 512) {
            aError = aPath + " holds only " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                     ", too little for a FAT volume (its boot sector alone takes 512)";
            return false;
        }
        break;
    case TSourceKind::BlockDevice:
        break;
    }
    fDisk = std::make_unique<TxDiskAccessor>();
    fDisk->fParams.DevicePath = aPath;
    fDisk->Open(true);
    if (fDisk->IsClosed()) {
        int why = DeviceLastError();
        aError = aPath + " cannot be read: " + SysErrorMessage(why);
        // Without read rights, the message also names the device's owning group, unless that group
        // is root or could not be found.
        if (why == EACCES || why == EPERM) {
            std::string group = OwnerGroupOf(DeviceResolve(aPath));
            aError += ". Run qrt-recover as root";
            if (!group.empty() && group != "root")
                aError += ", or as a member of the group \"" + group + "\"";
        }
        return false;
    }
    // A device that opened but reports zero sectors or zero sector size has no medium to read.
    if (fDisk->fParams.TotalSectors == 0 || fDisk->fParams.BytesPerSector == 0) {
        aError = aPath + " reports no size: is there a card in the reader?";
        return false;
    }
    // A file system found on the whole disk makes it the only volume, at slot 0, and the partition
    // table is not loaded.
    if (FindFileSystemClass(fDisk.get()) != nullptr) {
        // A volume without a partition table (the usual memory card image).
        fDisk->MountFileSystem();
        fVolumes.push_back({0, fDisk.get()});
        return true;
    }
    fDisk->LoadPartitionTable();
    if (TxPartitionTable* table = fDisk->fPartitionTable) {
        for (int32_t i = 0; i < table->GetPartitionCount(); ++i) {
            TxDiskAccessor* p = table->GetPartition(i);
            // Slots are PartitionNo plus one, so they start at 1 and 0 stays free for the whole
            // device.
            fVolumes.push_back({static_cast<int32_t>(p->fParams.PartitionNo) + 1, p});
        }
    }
    // With no file system and no partitions, the whole disk is kept as one volume so it can still
    // be rebuilt.
    if (fVolumes.empty()) fVolumes.push_back({0, fDisk.get()});
    return true;
}

bool TCliSource::HasPartitionTable() const {
    return fDisk && fDisk->fPartitionTable != nullptr;
}

const TCliVolume* TCliSource::Select(int32_t aSlot, std::string& aError) const {
    // A nonzero slot needs a partition table and must match a listed volume exactly; it is never
    // replaced by another volume.
    if (aSlot != 0) {
        if (!HasPartitionTable()) {
            aError = "the source has no partition table; leave out --partition";
            return nullptr;
        }
        for (const TCliVolume& v : fVolumes)
            if (v.Slot == aSlot) return &v;
        aError = "slot " + std::to_string(aSlot) + " of the partition table holds no partition";
        return nullptr;
    }
    // Slot 0 takes the first volume with a mounted file system, else the first volume.
    for (const TCliVolume& v : fVolumes)
        if (v.Disk->fFileSystem) return &v;
    if (fVolumes.empty()) {
        aError = "no volume found";
        return nullptr;
    }
    return &fVolumes.front();
}

std::string TCliSource::TypeOf(TxDiskAccessor* aDisk) {
    if (auto* fat = dynamic_cast<TFileSystemFATx*>(aDisk->fFileSystem))
        return "FAT" + std::to_string(fat->GetFATBits());
    std::string other = OtherFileSystemName(aDisk);
    return other.empty() ? "-" : other;
}

std::string TCliSource::FormatSize(uint64_t aBytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (aBytes < 1024) return std::to_string(aBytes) + " bytes";
    double value = static_cast<double>(aBytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string TCliSource::Describe(const TCliVolume& aVolume) {
    std::string label;
    if (auto* fat = dynamic_cast<TFileSystemFATx*>(aVolume.Disk->fFileSystem)) {
        // A boot record that fails to read leaves the label blank instead of ending the listing.
        try {
            if (const uint8_t* boot = fat->GetBootRecord())
                FatBootRecordLabel(boot, fat->GetBootRecordSize(), label);
        } catch (const Exception&) {
            label.clear();
        }
    }
    std::string slot = aVolume.Slot == 0 ? "-" : std::to_string(aVolume.Slot);
    char line[256];
    std::snprintf(line, sizeof line, "%-6s%-7s%-12s%s", slot.c_str(), TypeOf(aVolume.Disk).c_str(),
                  FormatSize(aVolume.Disk->GetSizeInBytes()).c_str(), label.c_str());
    std::string text = line;
    // Drops the padding left when the label is empty.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool MountByRebuilding(TxDiskAccessor* aDisk) {
    if (aDisk->fPartitionTable && aDisk->fPartitionTable->GetPartitionCount() == 0)
        delete aDisk->fPartitionTable;
    // True only when MountRebuilt returns a file system.
    return TFileSystemFATx::MountRebuilt(aDisk) != nullptr;
}

} // namespace qrt
