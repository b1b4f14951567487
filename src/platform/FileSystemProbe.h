#pragma once

#include "platform/DeviceIO.h"

#include <cstdint>
#include <string>

namespace qrt {

// Names the file system of a volume the way the system's own tools (blkid, lsblk, mount) name it,
// through libblkid: the recovery can then say what a volume holds when it holds no FAT file system
// ("an exFAT volume", "an ext4 file system") instead of calling it damaged.

// The type of the file system in aSize bytes from aOffset of an open device or image (DeviceOpen):
// "vfat", "exfat", "ntfs", "ext4", "hfsplus", "iso9660", ...; empty when none is recognised.
std::string ProbeFileSystemType(TDeviceHandle aHandle, uint64_t aOffset, uint64_t aSize);
// The same, with the volume's label (empty when it has none). False when nothing is recognised.
bool ProbeFileSystem(TDeviceHandle aHandle, uint64_t aOffset, uint64_t aSize, std::string& aType,
                     std::string& aLabel);
// A name for users: "FAT", "exFAT", "NTFS", "ext4", "HFS+", "ISO 9660", ...; other types as they are.
std::string FileSystemDisplayName(const std::string& aType);

} // namespace qrt
