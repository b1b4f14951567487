/*
 * Reads whole sectors from a device or from one volume on it, by sector or cluster address. Open
 * learns the geometry once. SeekAddress turns an address into a byte offset on the device,
 * relative to the volume's FirstSector. ReadSectors then reads from that offset in pieces.
 * SeekAddress and ReadSectors share fDevicePosition: when the handle already stands where a read
 * should start, no seek is made, and any failure makes the position unknown. ConvertAddress and
 * cluster seeks use the mounted file system's cluster geometry. The free functions build
 * whole-device accessors from a drive number or a letter, and probe for file systems that did not
 * mount.
 */
#include "disk/DiskAccessor.h"

#include "core/Assert.h"
#include "disk/FileSystem.h"
#include "disk/PartitionTable.h"
#include "platform/FileSystemProbe.h"

#include <algorithm>
#include <cstdio>

QRT_UNIT("Disk\\DiskIO")

namespace qrt {

namespace {

// MediaKind from the media type of the drive-geometry reply.
uint16_t MediaKindOf(int32_t aMediaType, uint16_t aCurrent) {
    // Zero is unknown, and the removable and fixed types map directly. The two numeric ranges map
    // to floppy. Any other value keeps the kind the parameters already had.
    if (aMediaType == 0) return mkUnknown;
    if (aMediaType == DeviceMediaRemovable) return mkRemovable;
    if (aMediaType == DeviceMediaFixed) return mkFixedDisk;
    if ((aMediaType >= 1 && aMediaType <= 10) || (aMediaType >= 13 && aMediaType <= 22)) return mkFloppy;
    return aCurrent;
}

} // namespace

TxDiskAccessor::TxDiskAccessor() {
    InitDriveParams(fParams);
}

TxDiskAccessor::~TxDiskAccessor() {
    Close();
    // Both clear this accessor's reference to themselves when they go.
    delete fPartitionTable;
    delete fFileSystem;
}

void TxDiskAccessor::Close() {
    if (fHandle != InvalidDeviceHandle) {
        DeviceClose(fHandle);
        fHandle = InvalidDeviceHandle;
    }
    fDevicePosition = UnknownPosition;
}

bool TxDiskAccessor::IsClosed() {
    return fHandle == InvalidDeviceHandle;
}

void TxDiskAccessor::Open(bool aReadOnly) {
    QRT_ASSERT(IsValidDriveParams(fParams), "WTF?");
    // Closing first releases any earlier handle and resets fDevicePosition to UnknownPosition, so
    // the first read after opening always seeks.
    Close();
    // The device is opened for reading whatever the caller asks: no part of the system writes.
    fHandle = DeviceOpen(fParams.DevicePath);
    fReadOnly = aReadOnly;
    // fReadOnly is recorded even when the open failed. Geometry is queried only while it is not
    // known, so a reopen keeps the parameters already learned.
    if (fHandle == InvalidDeviceHandle || HasGeometry(fParams)) return;

    TDeviceGeometry geometry;
    // A failed geometry query leaves the parameters unchanged.
    if (!DeviceGetGeometry(fHandle, geometry)) return;
    fParams.Cylinders = static_cast<uint32_t>(geometry.Cylinders);
    fParams.TracksPerCylinder = geometry.TracksPerCylinder;
    fParams.SectorsPerTrack = geometry.SectorsPerTrack;
    fParams.BytesPerSector = geometry.BytesPerSector;
    // The reported disk size is preferred over the CHS product, e.g. 1,953,525,168 sectors from
    // 1,000,204,886,016 bytes at 512 bytes per sector.
    if (geometry.DiskSize > 0 && geometry.BytesPerSector != 0) {
        fParams.TotalSectors =
            static_cast<uint32_t>(static_cast<uint64_t>(geometry.DiskSize) / geometry.BytesPerSector);
    } else {
        fParams.TotalSectors = fParams.Cylinders * fParams.TracksPerCylinder * fParams.SectorsPerTrack;
    }
    fParams.MediaKind = MediaKindOf(geometry.MediaType, fParams.MediaKind);
    // A whole device spans sector 0 to its last sector.
    fParams.FirstSector = 0;
    fParams.LastSector = fParams.TotalSectors - 1;
}

uint32_t TxDiskAccessor::Read(const TxDiskAddress& aAddress, void* aBuffer, uint32_t aByteCount) {
    // Reads start on a sector boundary, so an in-sector offset is not accepted.
    QRT_ASSERT(aAddress.Offset == 0, "WTF?");
    // An accessor whose geometry is unknown cannot be read.
    QRT_ASSERT(fParams.BytesPerSector != 0, "WTF?");
    QRT_ASSERT(aByteCount % fParams.BytesPerSector == 0,
               "WTF? aByteCount: " + std::to_string(aByteCount) +
                   ", BytesPerSector: " + std::to_string(fParams.BytesPerSector));
    if (IsClosed()) Open(true);
    SeekAddress(aAddress);
    return ReadSectors(aBuffer, aByteCount / fParams.BytesPerSector);
}

void TxDiskAccessor::SeekAddress(const TxDiskAddress& aAddress) {
    uint32_t sector = 0;
    switch (aAddress.Kind) {
    case akSector:
        // Sector numbers are volume-relative. Cluster N starts at N*SectorsPerCluster +
        // ClusterZeroSector, e.g. with 8 sectors per cluster, cluster-zero sector 100 and
        // FirstSector 2048, cluster 5 is device sector 40+100+2048 = 2188.
        sector = static_cast<uint32_t>(aAddress.Number) + fParams.FirstSector;
        break;
    case akCluster:
        QRT_ASSERT(fFileSystem != nullptr, "WTF?");
        sector = static_cast<uint32_t>(aAddress.Number) * fFileSystem->fSectorsPerCluster +
                 fFileSystem->fClusterZeroSector + fParams.FirstSector;
        break;
    default:
        QRT_FAIL("UNIMPLEMENTED!");
    }
    uint64_t offset = uint64_t{sector} * fParams.BytesPerSector;
    // Continuing where the last read ended needs no seek.
    if (offset == fDevicePosition) return;
    // Only an offset strictly beyond the device's end skips the seek; an offset exactly at the end
    // is still sought.
    if (fParams.TotalSectors != 0 && offset > uint64_t{fParams.TotalSectors} * fParams.BytesPerSector) {
        // Nothing is there to read; ReadSectors answers without touching the device.
        fDevicePosition = offset;
        return;
    }
    // The position is made unknown before raising, so the next seek is not skipped on a stale
    // value.
    if (!DeviceSeek(fHandle, offset)) {
        fDevicePosition = UnknownPosition;
        RaiseOSError(DeviceLastError());
    }
    fDevicePosition = offset;
}

uint32_t TxDiskAccessor::ReadSectors(void* aBuffer, uint32_t aCount) {
    // The byte count must fit the 32-bit return value.
    uint64_t total = uint64_t{fParams.BytesPerSector} * aCount;
    QRT_ASSERT(total <= UINT32_MAX, "WTF?");
    if (fParams.TotalSectors != 0 && fDevicePosition != UnknownPosition &&
        fDevicePosition > uint64_t{fParams.TotalSectors} * fParams.BytesPerSector) {
        // SeekAddress left the handle where it was: past the end of the device nothing is read.
        fDevicePosition = UnknownPosition;
        return 0;
    }
    auto* target = static_cast<uint8_t*>(aBuffer);
    uint32_t remaining = static_cast<uint32_t>(total);
    uint32_t done = 0;
    bool ok = true;
    while (remaining != 0 && ok) {
        uint32_t piece = std::min(remaining, MaxReadPiece);
        int64_t got = DeviceRead(fHandle, target + done, piece);
        ok = got == piece;
        // Only complete pieces advance the tracked position; once it is unknown it stays unknown
        // for the rest of the read.
        if (!ok || fDevicePosition == UnknownPosition)
            fDevicePosition = UnknownPosition;
        else
            fDevicePosition += piece;
        // A short piece still counts what it delivered; an error result adds nothing. Either way
        // the loop ends after it.
        if (got > 0) {
            done += static_cast<uint32_t>(got);
            remaining -= static_cast<uint32_t>(got);
        }
    }
    // For example, 600 sectors of 512 bytes go out as pieces of 262144 and 45056 bytes; if the
    // second returns 20000, the result is 282144.
    return static_cast<uint32_t>(total) - remaining;
}

void TxDiskAccessor::ConvertAddress(int32_t aKind, const TxDiskAddress& aSource, TxDiskAddress& aResult) {
    const TxDiskAddress source = aSource; // aResult may be aSource
    TxFileSystem* fs = fFileSystem;
    aResult.Kind = aKind;
    switch (aKind) {
    case akSector:
        switch (source.Kind) {
        case akSector:
            aResult.Number = source.Number;
            aResult.Offset = source.Offset;
            return;
        // The offset is split into whole sectors and a remainder: cluster 5, offset 1300, 512-byte
        // sectors, 8 per cluster, cluster-zero sector 100 gives sector 5*8+100+2 = 142, offset
        // 276. FirstSector is not added: the result stays volume-relative.
        case akCluster: {
            QRT_ASSERT(fs != nullptr, "WTF?");
            QRT_ASSERT(fParams.BytesPerSector != 0, "WTF?");
            uint32_t bps = fParams.BytesPerSector;
            uint32_t offset = static_cast<uint32_t>(source.Offset);
            aResult.Number = static_cast<int32_t>(
                offset / bps + static_cast<uint32_t>(source.Number) * fs->fSectorsPerCluster +
                fs->fClusterZeroSector);
            aResult.Offset = static_cast<int32_t>(offset % bps);
            return;
        }
        default:
            QRT_FAIL("UNIMPLEMENTED!!");
        }
    case akCluster:
        switch (source.Kind) {
        // This is the reverse of the case above: sector 142, offset 276 gives d = 42, cluster 42/8
        // = 5, offset (42%8)*512+276 = 1300. The sector must lie above the cluster-zero sector.
        case akSector: {
            QRT_ASSERT(fs != nullptr, "WTF?");
            QRT_ASSERT(static_cast<uint32_t>(source.Number) > fs->fClusterZeroSector, "WTF?");
            QRT_ASSERT(fs->fSectorsPerCluster != 0, "WTF?");
            uint32_t d = static_cast<uint32_t>(source.Number) - fs->fClusterZeroSector;
            aResult.Number = static_cast<int32_t>(d / fs->fSectorsPerCluster);
            aResult.Offset =
                static_cast<int32_t>((d % fs->fSectorsPerCluster) * fParams.BytesPerSector) + source.Offset;
            return;
        }
        case akCluster:
            aResult.Number = source.Number;
            aResult.Offset = source.Offset;
            return;
        default:
            QRT_FAIL("UNIMPLEMENTED!!");
        }
    default:
        QRT_FAIL("UNIMPLEMENTED!!");
    }
}

bool TxDiskAccessor::CheckMedia() {
    QRT_ASSERT(!IsClosed(), "WTF?");
    return DeviceCheckVerify(fHandle);
}

bool TxDiskAccessor::ReservedQuery() {
    QRT_ASSERT(!IsClosed(), "WTF?");
    QRT_FAIL("UNIMPLEMENTED!");
}

uint64_t TxDiskAccessor::GetSizeInBytes() {
    // A nonzero LastSector bounds the volume inclusively from FirstSector; otherwise the whole
    // TotalSectors count applies.
    if (fParams.LastSector != 0) {
        uint32_t sectors = fParams.LastSector - fParams.FirstSector + 1;
        return uint64_t{fParams.BytesPerSector} * sectors;
    }
    return uint64_t{fParams.BytesPerSector} * fParams.TotalSectors;
}

uint64_t TxDiskAccessor::GetDeviceEnd() const {
    // A partition accessor carries the whole device's sector count.
    if (fParams.TotalSectors == 0) return UINT64_MAX;
    // For example, with TotalSectors 1000, FirstSector 200 and 512-byte sectors, the device ends
    // 800*512 = 409600 bytes into the volume.
    if (fParams.FirstSector >= fParams.TotalSectors) return 0;
    return uint64_t{fParams.TotalSectors - fParams.FirstSector} * fParams.BytesPerSector;
}

std::string TxDiskAccessor::GetDisplayName() {
    std::string result;
    if (fParams.DriveNo >= 0) {
        char hex[8];
        // The low byte is printed as two hex digits, e.g. drive 128 gives "HDD:80 ".
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(fParams.DriveNo) & 0xFFu);
        result += "HDD:" + std::string(hex) + " ";
    }
    // PartitionNo 255 marks a whole device; other partitions are shown counted from 1.
    if (fParams.PartitionNo != 255) result += "[part" + std::to_string(fParams.PartitionNo + 1) + "] ";
    if (HasDriveLetter(this)) result += "- " + fParams.DevicePath + " ";
    return result;
}

std::unique_ptr<TxDiskAccessor> CreateDiskAccessorForDriveNo(int aDriveNo, bool aReadOnly) {
    QRT_ASSERT(aDriveNo < 256, "WTF?");
    auto disk = std::make_unique<TxDiskAccessor>();
    disk->fParams.DriveNo = static_cast<int16_t>(aDriveNo);
    disk->fParams.PartitionNo = 255;
    // Drives 0 and 1 are the letters A and B. Others must be 128 or above and name physical drive
    // aDriveNo-128, e.g. 129 gives PhysicalDrive1.
    if (aDriveNo == 0 || aDriveNo == 1) {
        disk->fParams.DevicePath = std::string("\\\\.\\") + static_cast<char>('A' + aDriveNo) + ":";
    } else {
        QRT_ASSERT(disk->fParams.DriveNo >= 128, "WTF?");
        disk->fParams.DevicePath = "\\\\.\\PhysicalDrive" + std::to_string(aDriveNo - 128);
    }
    disk->Open(aReadOnly);
    return disk;
}

std::unique_ptr<TxDiskAccessor> CreateDiskAccessorForLetter(char aLetter, bool aReadOnly) {
    auto disk = std::make_unique<TxDiskAccessor>();
    disk->fParams.DriveNo = -1;
    disk->fParams.PartitionNo = 255;
    // Only an uppercase letter sets a device path; Open is called either way.
    if (aLetter >= 'A' && aLetter <= 'Z') disk->fParams.DevicePath = std::string("\\\\.\\") + aLetter + ":";
    disk->Open(aReadOnly);
    return disk;
}

bool HasDriveLetter(const TxDiskAccessor* aDisk) {
    return DriveLetterOf(aDisk->fParams) != '\0';
}

bool IsRemovableDisk(const TxDiskAccessor* aDisk) {
    return IsRemovableMedia(aDisk->fParams);
}

std::string OtherFileSystemName(TxDiskAccessor* aDisk) {
    // Nothing is probed for a null accessor or one that already has a mounted file system.
    if (!aDisk || aDisk->fFileSystem) return {};
    const TxDriveParams& p = aDisk->fParams;
    // The probe opens and closes its own handle, so the accessor's handle and tracked position are
    // left as they were.
    TDeviceHandle handle = DeviceOpen(p.DevicePath);
    if (handle == InvalidDeviceHandle) return {};
    // A whole device starts at sector 0; a partition, or a volume at an offset, where it starts.
    std::string type =
        ProbeFileSystemType(handle, uint64_t{p.FirstSector} * p.BytesPerSector, aDisk->GetSizeInBytes());
    DeviceClose(handle);
    if (type.empty() || type == "vfat" || type == "msdos") return {};
    return FileSystemDisplayName(type);
}

} // namespace qrt
