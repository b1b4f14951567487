#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrt::test {

// A FAT volume image written by the real tools: mkfs.fat makes the file system and mtools fills it.
// Volume paths are given the mtools way, with '/' ("DOCS/A.TXT"); long and non-ASCII names are
// written as long-name entries by mtools.
class FatImage {
public:
    struct Options {
        int FatBits = 16;          // 12, 16 or 32
        uint32_t SizeKiB = 16384;  // size of the volume
        int SectorsPerCluster = 0; // 0 = mkfs.fat's choice
        int SectorSize = 512;
        int FatCount = 2;
        int RootEntries = 0;       // FAT12/16: 0 = mkfs.fat's choice
        std::string Label;         // empty = no label
        std::string ExtraMkfsArgs; // anything else for mkfs.fat
    };

    // Creates the image file aPath (replacing it) holding one FAT volume, without a partition table.
    FatImage(const std::string& aPath, const Options& aOptions);
    // Creates aPath with an MBR and one FAT partition starting at aStartSector (the partition type
    // byte is 0x0C for FAT32, 0x06 otherwise).
    static FatImage Partitioned(const std::string& aPath, const Options& aOptions,
                                uint32_t aStartSector = 2048);
    // Writes a FAT volume into the existing image aPath (a disk partitioned by sfdisk or sgdisk, say)
    // from sector aStartSector on, in the volume's sectors, with mkfs.fat --offset; the rest of the
    // image stays as it was. mtools then reach the volume at its byte offset.
    static FatImage AtSector(const std::string& aPath, const Options& aOptions, uint64_t aStartSector);

    const std::string& Path() const { return fPath; }
    uint64_t VolumeOffset() const { return fOffset; }
    // Formats the volume again in place, as a camera or a quick format does: mkfs.fat writes its
    // boot sectors, allocation tables and root directory, and the data area keeps what it held.
    void Reformat(const Options& aOptions);

    void Mkdir(const std::string& aVolumePath);
    // Writes a file with the given contents (through a temporary host file and mcopy).
    void WriteFile(const std::string& aVolumePath, const std::string& aContents);
    void CopyIn(const std::string& aHostFile, const std::string& aVolumePath);
    void Delete(const std::string& aVolumePath);
    void DeleteTree(const std::string& aVolumePath);
    // Reads a file back with mcopy.
    std::string ReadFile(const std::string& aVolumePath) const;
    // The clusters of a file or directory in chain order, as mshowfat reports them ("<3-5> <9>" is
    // 3, 4, 5, 9), and the first of them.
    std::vector<uint32_t> Clusters(const std::string& aVolumePath) const;
    uint32_t FirstCluster(const std::string& aVolumePath) const;

    // Raw access to the image bytes at a volume-relative byte offset.
    std::string ReadBytes(uint64_t aVolumeOffset, size_t aCount) const;
    void WriteBytes(uint64_t aVolumeOffset, const std::string& aBytes);
    // The volume offset of the entry of the fixed root directory (FAT12/16) whose 11-byte short name
    // is aShortName ("A       TXT"); throws when there is none.
    uint64_t RootEntryOffset(const std::string& aShortName) const;
    // Overwrites aCount sectors from aFirstSector (volume-relative, 512-byte units unless the volume's
    // sectors are larger) with zeros.
    void ZeroSectors(uint32_t aFirstSector, uint32_t aCount);

private:
    FatImage(std::string aPath, uint64_t aOffset, int aSectorSize)
        : fPath(std::move(aPath)), fOffset(aOffset), fSectorSize(aSectorSize) {}
    std::string Target(const std::string& aVolumePath) const;
    void Mtools(const std::string& aCommand) const;

    std::string fPath;
    uint64_t fOffset = 0;
    int fSectorSize = 512;
};

// The layout numbers of a FAT volume, read from its boot sector, and the offsets (volume-relative)
// they give; with writers for the damage the tools cannot make.
struct FatGeometry {
    explicit FatGeometry(const FatImage& aImage);

    uint64_t FatOffset(uint32_t aCopy) const {
        return uint64_t(Reserved + aCopy * FatSectors) * BytesPerSector;
    }
    uint64_t RootOffset() const { return FatOffset(Fats); }
    uint64_t ClusterOffset(uint32_t aCluster) const {
        return RootOffset() + uint64_t(RootSectors) * BytesPerSector +
               uint64_t(aCluster - 2) * ClusterBytes();
    }
    uint32_t ClusterBytes() const { return BytesPerSector * SectorsPerCluster; }
    // Sets the allocation-table entry of aCluster in every FAT copy.
    void SetFatEntry(FatImage& aImage, uint32_t aCluster, uint32_t aValue) const;
    // Zeroes every FAT copy whole.
    void ZeroFats(FatImage& aImage) const;
    // The volume offset of the short entry named aShortName (11 bytes, "A       TXT"; a deleted one
    // with its first byte 0xE5) in the aBytes-long directory area at aArea; throws when there is none.
    uint64_t EntryOffset(const FatImage& aImage, uint64_t aArea, size_t aBytes,
                         const std::string& aShortName) const;

    int FatBits;
    uint32_t BytesPerSector, SectorsPerCluster, Reserved, Fats, RootEntries, FatSectors, RootCluster,
        RootSectors, ClusterCount;
};

// Fills a card with what every phase of a run has something to read in: files, a long name, a
// subdirectory, a deleted file and a deleted directory tree.
void FillSampleCard(FatImage& aImage);

} // namespace qrt::test
