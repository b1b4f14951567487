#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrt {

class TxDiskAccessor;

// The source of a recovery, from a device or image to a volume a run can walk: the one place that
// opens a source, finds its volumes (a FAT or exFAT volume at sector 0, the partitions of its MBR,
// EBR chain or GPT, or a volume at a given offset), makes the chosen one usable (mounted, or rebuilt
// from the FAT folders left on it) and checks that an output folder does not lie on it. The command
// line, the wizard and the whole-run fuzz target use it.

// One volume of a source.
struct TxSourceVolume {
    int32_t Number = 0; // the partition's number as Linux gives it; 0 for the whole device or an offset
    std::string Scheme; // "MBR", "EBR" (a logical partition), "GPT"; empty without a partition table
    TxDiskAccessor* Disk = nullptr; // owned by the source
};

// What a volume holds, for listing it.
struct TxVolumeFacts {
    uint64_t Start = 0;     // bytes from the start of the device
    uint64_t Size = 0;      // bytes the partition table (or, on a whole device, the device) gives it
    uint64_t Claimed = 0;   // bytes its boot record (or region) claims (0 without a mounted file system)
    uint64_t Available = 0; // bytes of the volume the device holds (less than the claim on a cut-off copy)
    std::string Holds;      // "FAT12", "FAT16", "FAT32", "exFAT", another file system's name, or empty
    std::string Label;      // the volume label
};

class TxRecoverySource {
public:
    TxRecoverySource();
    ~TxRecoverySource();
    TxRecoverySource(const TxRecoverySource&) = delete;
    TxRecoverySource& operator=(const TxRecoverySource&) = delete;

    // Opens aPath read-only and finds its volumes. A device whose sector 0 holds a FAT boot record (or
    // an exFAT boot region, the main one or its backup) is one volume; otherwise each partition of its
    // partition table is one; a device with neither, or whose sector 0 passed as a partition table
    // without a partition (a damaged boot record that kept its signature), is one volume to rebuild.
    // False with aError, a sentence about aPath, when it is no device or image that can be read (a
    // folder, an empty or too small file, a device without the rights to read it).
    bool Open(const std::string& aPath, std::string& aError);
    // Open, then the volume that starts aOffset bytes into the device (for an image whose partition
    // table is gone) becomes the only one.
    bool OpenAt(const std::string& aPath, uint64_t aOffset, std::string& aError);

    const std::vector<TxSourceVolume>& Volumes() const { return fVolumes; }
    bool HasPartitionTable() const;
    // Volume number aNumber (a partition's number); with 0 the first volume that holds a FAT or exFAT file
    // system, else the first volume. nullptr with aError when there is no such volume.
    const TxSourceVolume* Select(int32_t aNumber, std::string& aError) const;
    TxDiskAccessor* Device() const { return fDisk.get(); }

    static TxVolumeFacts Facts(const TxSourceVolume& aVolume);

private:
    std::unique_ptr<TxDiskAccessor> fDisk;
    std::unique_ptr<TxDiskAccessor> fOffsetVolume;
    std::vector<TxSourceVolume> fVolumes;
};

// Whether a volume can be recovered, and what to tell the user when not.
enum class TxVolumeReadiness {
    Ready,            // a FAT or exFAT file system is mounted on it (found, or FAT rebuilt from its folders)
    OtherFileSystem,  // it holds another file system, named in aOther
    NothingToRebuild, // neither a FAT boot record nor any FAT folder was found on it
};
// Makes a volume usable for a run: a mounted FAT or exFAT volume is ready; one that holds another file
// system is left alone; otherwise the FAT folders on the medium are searched, the boot record is
// rebuilt from them and the volume mounted with it. An empty partition table the volume carries
// (a damaged boot record that kept its signature) is dropped first.
TxVolumeReadiness PrepareVolume(TxDiskAccessor* aDisk, std::string& aOther);

// Whether writing below aOutput would write onto the device aDevicePath names (a device table name,
// a device node or an image): the device itself, one of its partitions, or the loop device of an
// image. aReason names that device. Asked before the source is read.
bool OutputLiesOnDevice(const std::string& aOutput, const std::string& aDevicePath,
                        std::string* aReason = nullptr);

} // namespace qrt
