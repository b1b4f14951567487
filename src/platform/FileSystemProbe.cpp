/*
 * Identifies the file system in a byte range of an open device with libblkid superblock probing,
 * and maps type names to display names. ProbeFileSystemType is ProbeFileSystem with the label
 * dropped.
 */
#include "platform/FileSystemProbe.h"

#include <blkid/blkid.h>

#include <utility>

namespace qrt {

bool ProbeFileSystem(TDeviceHandle aHandle, uint64_t aOffset, uint64_t aSize, std::string& aType,
                     std::string& aLabel) {
    aType.clear();
    aLabel.clear();
    // Both outputs are cleared first, so every false result leaves them empty.
    if (aHandle == InvalidDeviceHandle || aSize == 0) return false;
    blkid_probe probe = blkid_new_probe();
    if (!probe) return false;
    // The probe reads through the handle, which is open read-only.
    if (blkid_probe_set_device(probe, aHandle, static_cast<blkid_loff_t>(aOffset),
                               static_cast<blkid_loff_t>(aSize)) == 0 &&
        blkid_probe_enable_superblocks(probe, 1) == 0 &&
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL) == 0 &&
        blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "TYPE", &value, &length) == 0 && value) aType = value;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value) aLabel = value;
    }
    blkid_free_probe(probe);
    // Success depends on the type alone; a file system without a label still gives true.
    return !aType.empty();
}

std::string ProbeFileSystemType(TDeviceHandle aHandle, uint64_t aOffset, uint64_t aSize) {
    std::string type, label;
    ProbeFileSystem(aHandle, aOffset, aSize, type, label);
    return type;
}

std::string FileSystemDisplayName(const std::string& aType) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"vfat", "FAT"},          {"msdos", "FAT"},        {"exfat", "exFAT"},
        {"ntfs", "NTFS"},         {"hfsplus", "HFS+"},     {"hfs", "HFS"},
        {"apfs", "APFS"},         {"iso9660", "ISO 9660"}, {"udf", "UDF"},
        {"btrfs", "Btrfs"},       {"xfs", "XFS"},          {"f2fs", "F2FS"},
        {"swap", "Linux swap"},   {"crypto_LUKS", "LUKS"}, {"BitLocker", "BitLocker"},
        {"squashfs", "SquashFS"}, {"LVM2_member", "LVM"},  {"linux_raid_member", "Linux RAID"},
    };
    for (const auto& [type, name] : kNames)
        if (aType == type) return name;
    // Unlisted types pass through unchanged, so "ext4" stays "ext4".
    return aType;
}

} // namespace qrt
