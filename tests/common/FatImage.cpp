/*
 * Builds FAT test images with mkfs.fat, fills and reads them with mtools, and patches their bytes
 * directly. A FatImage keeps the image path, the byte offset where its volume starts and its
 * sector size. Each mtools call reaches the volume through that offset, and ReadBytes and
 * WriteBytes count from the volume's start, not the file's. FatGeometry derives the layout from
 * the boot sector read through ReadBytes, then patches FAT entries and finds directory entries
 * with it. Every external tool runs through RunOrThrow, so a failure throws std::runtime_error
 * carrying the tool's output.
 */
#include "FatImage.h"

#include "TestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace qrt::test {

namespace {

// mkfs.fat creating aPath, or with an offset, writing into the existing file from that sector on.
std::string MkfsCommand(const std::string& aPath, const FatImage::Options& o, uint64_t aOffsetSectors = 0) {
    // With an offset, mkfs.fat formats inside the existing file from that sector on; without one,
    // -C creates the file. SizeKiB goes last as the size in KiB.
    std::string cmd = aOffsetSectors ? "mkfs.fat --offset " + std::to_string(aOffsetSectors) : "mkfs.fat -C";
    cmd += " -F " + std::to_string(o.FatBits) + " -f " + std::to_string(o.FatCount);
    // A value of 0 or less leaves the sectors per cluster and the root entries to mkfs.fat, and -S
    // is added only for a sector size other than 512.
    if (o.SectorsPerCluster > 0) cmd += " -s " + std::to_string(o.SectorsPerCluster);
    if (o.SectorSize != 512) cmd += " -S " + std::to_string(o.SectorSize);
    if (o.RootEntries > 0) cmd += " -r " + std::to_string(o.RootEntries);
    if (!o.Label.empty()) cmd += " -n " + ShellQuote(o.Label);
    // ExtraMkfsArgs goes in unquoted, so it can carry several options.
    if (!o.ExtraMkfsArgs.empty()) cmd += " " + o.ExtraMkfsArgs;
    return cmd + " " + ShellQuote(aPath) + " " + std::to_string(o.SizeKiB);
}

void Check(int rc, const std::string& aCommand, const std::string& aOutput) {
    if (rc != 0) throw std::runtime_error("command failed: " + aCommand + "\n" + aOutput);
}

void RunOrThrow(const std::string& aCommand) {
    std::string output;
    Check(RunCommand(aCommand, &output), aCommand, output);
}

} // namespace

FatImage::FatImage(const std::string& aPath, const Options& aOptions)
    : fPath(aPath), fOffset(0), fSectorSize(aOptions.SectorSize) {
    ::unlink(aPath.c_str());
    RunOrThrow(MkfsCommand(aPath, aOptions));
}

FatImage FatImage::Partitioned(const std::string& aPath, const Options& aOptions, uint32_t aStartSector) {
    std::string volume = aPath + ".volume";
    ::unlink(volume.c_str());
    RunOrThrow(MkfsCommand(volume, aOptions));
    // The offset and sector count assume 512-byte sectors whatever aOptions.SectorSize is.
    // Example: start 2048 and 16384 KiB give offset 1048576 and 32768 sectors.
    uint64_t offset = uint64_t(aStartSector) * 512;
    uint64_t volumeBytes = uint64_t(aOptions.SizeKiB) * 1024;
    uint32_t sectorCount = static_cast<uint32_t>(volumeBytes / 512);
    // An MBR with one entry: CHS fields filled so that the end key is above the start key.
    std::string mbr(512, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            mbr[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    size_t e = 446;
    mbr[e + 1] = 1; // start head
    mbr[e + 2] = 1; // start sector
    mbr[e + 3] = 0; // start cylinder
    // 0x0C is the FAT32 LBA type and 0x06 the FAT16 type; FAT12 volumes are typed 0x06 as well.
    mbr[e + 4] = static_cast<char>(aOptions.FatBits == 32 ? 0x0C : 0x06);
    mbr[e + 5] = static_cast<char>(0xFE); // end head
    mbr[e + 6] = static_cast<char>(0xFF); // end sector and cylinder bits
    mbr[e + 7] = static_cast<char>(0xFF); // end cylinder
    put32(e + 8, aStartSector);
    put32(e + 12, sectorCount);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    {
        // The truncating write leaves a 512-byte file holding only the MBR. dd with notrunc then
        // writes the volume past it and grows the file to the volume's end.
        std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
        out.write(mbr.data(), 512);
    }
    RunOrThrow("dd if=" + ShellQuote(volume) + " of=" + ShellQuote(aPath) +
               " bs=512 seek=" + std::to_string(aStartSector) + " conv=notrunc status=none");
    ::unlink(volume.c_str());
    return FatImage(aPath, offset, aOptions.SectorSize);
}

FatImage FatImage::AtSector(const std::string& aPath, const Options& aOptions, uint64_t aStartSector) {
    RunOrThrow(MkfsCommand(aPath, aOptions, aStartSector));
    // The volume's byte offset is the start sector times the configured sector size.
    return FatImage(aPath, aStartSector * static_cast<uint64_t>(aOptions.SectorSize), aOptions.SectorSize);
}

void FatImage::Reformat(const Options& aOptions) {
    std::string cmd = MkfsCommand(fPath, aOptions, fOffset / static_cast<uint64_t>(fSectorSize));
    // Without -C mkfs.fat writes into the file as it is.
    if (fOffset == 0) cmd.replace(0, std::string("mkfs.fat -C").size(), "mkfs.fat");
    RunOrThrow(cmd);
}

std::string FatImage::Target(const std::string& aVolumePath) const {
    // mtools addresses a volume that starts inside the file as image@@offset, and paths on the
    // volume as ::/path.
    std::string image = fOffset ? fPath + "@@" + std::to_string(fOffset) : fPath;
    return "-i " + ShellQuote(image) + " " + ShellQuote("::/" + aVolumePath);
}

void FatImage::Mtools(const std::string& aCommand) const {
    RunOrThrow("MTOOLS_SKIP_CHECK=1 " + aCommand);
}

void FatImage::Mkdir(const std::string& aVolumePath) {
    Mtools("mmd " + Target(aVolumePath));
}

void FatImage::WriteFile(const std::string& aVolumePath, const std::string& aContents) {
    std::string host = fPath + ".in";
    WriteFileBytes(host, aContents);
    // The contents pass through a host file next to the image, which is removed after the copy.
    CopyIn(host, aVolumePath);
    ::unlink(host.c_str());
}

void FatImage::CopyIn(const std::string& aHostFile, const std::string& aVolumePath) {
    // -o lets mcopy overwrite a file of the same name on the volume without asking.
    Mtools("mcopy -o " + std::string("-i ") +
           ShellQuote(fOffset ? fPath + "@@" + std::to_string(fOffset) : fPath) + " " +
           ShellQuote(aHostFile) + " " + ShellQuote("::/" + aVolumePath));
}

void FatImage::Delete(const std::string& aVolumePath) {
    Mtools("mdel " + Target(aVolumePath));
}

void FatImage::DeleteTree(const std::string& aVolumePath) {
    Mtools("mdeltree " + Target(aVolumePath));
}

std::string FatImage::ReadFile(const std::string& aVolumePath) const {
    std::string host = fPath + ".out";
    ::unlink(host.c_str());
    Mtools("mcopy -n " + Target(aVolumePath) + " " + ShellQuote(host));
    std::string bytes = ReadFileBytes(host);
    ::unlink(host.c_str());
    return bytes;
}

std::vector<uint32_t> FatImage::Clusters(const std::string& aVolumePath) const {
    std::string out;
    // The parse takes each run as <first> or <first-last>. Example: "<5-7> <12>" gives 5, 6, 7 and
    // 12.
    if (RunCommand("MTOOLS_SKIP_CHECK=1 mshowfat " + Target(aVolumePath), &out) != 0)
        throw std::runtime_error("mshowfat: " + out);
    std::vector<uint32_t> clusters;
    const char* p = out.c_str();
    while ((p = std::strchr(p, '<')) != nullptr) {
        char* end = nullptr;
        uint32_t first = static_cast<uint32_t>(std::strtoul(p + 1, &end, 10)), last = first;
        // A < not followed by digits means the output is not a chain, and the whole output is
        // thrown.
        if (end == p + 1) throw std::runtime_error("mshowfat: " + out);
        if (*end == '-') last = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
        for (uint32_t c = first; c <= last; ++c)
            clusters.push_back(c);
        p = end;
    }
    return clusters;
}

uint32_t FatImage::FirstCluster(const std::string& aVolumePath) const {
    std::vector<uint32_t> clusters = Clusters(aVolumePath);
    if (clusters.empty()) throw std::runtime_error("mshowfat: no clusters for " + aVolumePath);
    return clusters.front();
}

std::string FatImage::ReadBytes(uint64_t aVolumeOffset, size_t aCount) const {
    std::ifstream in(fPath, std::ios::binary);
    // Offsets count from the volume's start, so fOffset is added.
    in.seekg(static_cast<std::streamoff>(fOffset + aVolumeOffset));
    std::string bytes(aCount, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(aCount));
    // A read past the end of the file returns only the bytes that exist, possibly none.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void FatImage::WriteBytes(uint64_t aVolumeOffset, const std::string& aBytes) {
    // Opening for input and output keeps the file's length and contents; a missing file or a
    // failed write throws.
    std::fstream out(fPath, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(fOffset + aVolumeOffset));
    out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    if (!out) throw std::runtime_error("cannot patch " + fPath);
}

uint64_t FatImage::RootEntryOffset(const std::string& aShortName) const {
    std::string b = ReadBytes(0, 512);
    // Reads the boot sector fields: bytes per sector at 11, root entries at 17, reserved sectors
    // at 14, FAT count at 16 and sectors per FAT at 22, all little-endian. Example: 4 reserved
    // sectors and 2 FATs of 32 sectors of 512 bytes put the root at (4 + 64) × 512 = 34816. Only
    // FAT12 and FAT16 keep their root in this fixed place.
    uint32_t bps = uint8_t(b[11]) | uint8_t(b[12]) << 8;
    uint32_t entries = uint8_t(b[17]) | uint8_t(b[18]) << 8;
    uint64_t root = (uint32_t(uint8_t(b[14]) | uint8_t(b[15]) << 8) +
                     uint8_t(b[16]) * uint32_t(uint8_t(b[22]) | uint8_t(b[23]) << 8)) *
                    uint64_t{bps};
    std::string dir = ReadBytes(root, size_t{entries} * 32);
    for (size_t at = 0; at + 32 <= dir.size(); at += 32)
        if (dir.compare(at, 11, aShortName) == 0) return root + at;
    throw std::runtime_error("no root entry " + aShortName + " in " + fPath);
}

void FatImage::ZeroSectors(uint32_t aFirstSector, uint32_t aCount) {
    // Sectors count from the volume's start, in the image's sector size.
    WriteBytes(uint64_t(aFirstSector) * fSectorSize, std::string(size_t(aCount) * fSectorSize, '\0'));
}

FatGeometry::FatGeometry(const FatImage& aImage) {
    std::string b = aImage.ReadBytes(0, 512);
    auto u8 = [&](size_t at) { return uint32_t(uint8_t(b[at])); };
    auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    BytesPerSector = u16(11);
    SectorsPerCluster = u8(13);
    Reserved = u16(14);
    Fats = u8(16);
    RootEntries = u16(17);
    // A zero 16-bit FAT size at 22 marks FAT32, whose FAT size sits at 36 and whose root cluster
    // sits at 44. FAT12 and FAT16 keep RootCluster at 0.
    FatSectors = u16(22) ? u16(22) : u32(36);
    RootCluster = u16(22) ? 0 : u32(44);
    // Root sectors round up: 512 entries of 32 bytes in 512-byte sectors give 32.
    RootSectors = (RootEntries * 32 + BytesPerSector - 1) / BytesPerSector;
    const uint32_t total = u16(19) ? u16(19) : u32(32);
    // Data sectors are what the total leaves after the reserved, FAT and root sectors; the total
    // is the 16-bit count at 19, or else the 32-bit count at 32.
    const uint32_t data = total - Reserved - Fats * FatSectors - RootSectors;
    ClusterCount = data / SectorsPerCluster + 2;
    // ClusterCount includes the two reserved FAT entries, hence +2 and -2, and fewer than 4085
    // data clusters means FAT12. Example: 32668 data sectors at 4 per cluster give 8167 clusters,
    // so FAT16.
    FatBits = u16(22) == 0 ? 32 : ClusterCount - 2 < 4085 ? 12 : 16;
}

void FatGeometry::SetFatEntry(FatImage& aImage, uint32_t aCluster, uint32_t aValue) const {
    // Every FAT copy gets the same value.
    for (uint32_t copy = 0; copy < Fats; ++copy) {
        const uint64_t fat = FatOffset(copy);
        if (FatBits == 12) {
            // FAT12 packs two entries into three bytes, and cluster n starts at byte n × 3 / 2. An
            // odd cluster takes the high 12 bits of the little-endian pair and an even one the low
            // 12, and the other 4 bits keep the neighbour's. Example: cluster 5 is at byte 7, in
            // the high bits.
            const uint64_t at = fat + aCluster * 3 / 2;
            std::string pair = aImage.ReadBytes(at, 2);
            uint32_t v = uint8_t(pair[0]) | uint8_t(pair[1]) << 8;
            v = aCluster & 1 ? (v & 0x000F) | (aValue & 0xFFF) << 4 : (v & 0xF000) | (aValue & 0xFFF);
            aImage.WriteBytes(at, std::string{char(v & 0xFF), char(v >> 8)});
        } else {
            // FAT16 and FAT32 entries are 2 and 4 bytes, written little-endian at cluster × width.
            const int width = FatBits / 8;
            std::string bytes;
            for (int i = 0; i < width; ++i)
                bytes += char((aValue >> (8 * i)) & 0xFF);
            aImage.WriteBytes(fat + uint64_t(aCluster) * width, bytes);
        }
    }
}

void FatGeometry::ZeroFats(FatImage& aImage) const {
    // Each copy is cleared over its whole FatSectors length.
    for (uint32_t copy = 0; copy < Fats; ++copy)
        aImage.WriteBytes(FatOffset(copy), std::string(size_t(FatSectors) * BytesPerSector, '\0'));
}

uint64_t FatGeometry::EntryOffset(const FatImage& aImage, uint64_t aArea, size_t aBytes,
                                  const std::string& aShortName) const {
    // Scans aBytes from aArea in 32-byte entries for the 11-byte short name, and throws if no
    // entry matches.
    std::string dir = aImage.ReadBytes(aArea, aBytes);
    for (size_t at = 0; at + 32 <= dir.size(); at += 32)
        if (dir.compare(at, 11, aShortName) == 0) return aArea + at;
    throw std::runtime_error("no entry " + aShortName + " in " + aImage.Path());
}

void FillSampleCard(FatImage& aImage) {
    // The sample holds a long file name, a nested folder, a file with a JPEG header, a folder
    // deleted with its contents and a deleted file in the root.
    aImage.Mkdir("DOCS");
    aImage.Mkdir("DOCS/Deeper");
    aImage.WriteFile("DOCS/A letter with a long name.txt", PatternBytes(3000, 1));
    aImage.WriteFile("DOCS/Deeper/B.BIN", PatternBytes(9000, 2));
    aImage.WriteFile("PHOTO.JPG", "\xff\xd8\xff\xe0" + PatternBytes(5000, 3));
    aImage.Mkdir("OLD");
    aImage.WriteFile("OLD/GONE.TXT", "deleted with its folder");
    aImage.DeleteTree("OLD");
    aImage.WriteFile("LOST.TXT", "deleted");
    aImage.Delete("LOST.TXT");
}

} // namespace qrt::test
