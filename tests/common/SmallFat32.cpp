/*
 * Cuts a FAT32 image, filled beforehand through mtools, down to fewer clusters: it rewrites the
 * boot-sector sizes and FSInfo, truncates the file and has fsck.fat check the result.
 */
#include "SmallFat32.h"

#include "TestUtil.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qrt::test {

namespace {

// Little-endian read, highest byte first: the bytes 0x00 0x02 give 512.
uint32_t Le(const std::string& aBytes, size_t aAt, int aWidth) {
    uint32_t value = 0;
    for (int i = aWidth - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(aBytes.at(aAt + static_cast<size_t>(i)));
    return value;
}

std::string LeBytes(uint32_t aValue, int aWidth) {
    std::string bytes;
    for (int i = 0; i < aWidth; ++i)
        bytes += static_cast<char>((aValue >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

FatImage::Options SmallFat32Options(int aSectorsPerCluster) {
    FatImage::Options options;
    options.FatBits = 32;
    options.SectorsPerCluster = aSectorsPerCluster;
    // Some 66000 clusters behind 32 reserved sectors and two tables of about 520 sectors.
    options.SizeKiB = (32 + 2 * 520 + 66000u * static_cast<uint32_t>(aSectorsPerCluster)) / 2;
    return options;
}

void EndFat32After(FatImage& aImage, uint32_t aClusters) {
    const std::string boot = aImage.ReadBytes(0, 512);
    const uint32_t bps = Le(boot, 11, 2), reserved = Le(boot, 14, 2), fats = Le(boot, 16, 1);
    const uint32_t perCluster = Le(boot, 13, 1), perFAT = Le(boot, 36, 4), fsInfo = Le(boot, 48, 2);
    // FAT32 leaves the 16-bit table size at offset 22 at zero and keeps its table size at offset
    // 36.
    if (Le(boot, 22, 2) != 0 || perFAT == 0 || bps != 512)
        throw std::runtime_error(aImage.Path() + " holds no FAT32 volume of 512-byte sectors");
    // FAT32 has no fixed root area, so 32 reserved sectors, two 520-sector tables and 1000
    // one-sector clusters give 2072 sectors.
    const uint32_t total = reserved + fats * perFAT + aClusters * perCluster;
    // In the boot sector and in sector 6, the 16-bit total at offset 19 is zeroed so that the
    // 32-bit total at offset 32 counts.
    for (uint32_t sector : {0u, 6u}) {
        aImage.WriteBytes(uint64_t{sector} * bps + 19, LeBytes(0, 2));
        aImage.WriteBytes(uint64_t{sector} * bps + 32, LeBytes(total, 4));
    }
    // FSInfo's free count and next free cluster: unknown.
    aImage.WriteBytes(uint64_t{fsInfo} * bps + 488, LeBytes(0xFFFFFFFF, 4) + LeBytes(0xFFFFFFFF, 4));
    // The file size adds VolumeOffset because WriteBytes offsets are volume-relative.
    if (::truncate(aImage.Path().c_str(),
                   static_cast<off_t>(aImage.VolumeOffset() + uint64_t{total} * bps)) != 0)
        throw std::runtime_error("cannot cut " + aImage.Path());
    std::string report;
    if (RunCommand("fsck.fat -n " + ShellQuote(aImage.Path()), &report) != 0)
        throw std::runtime_error("fsck.fat does not take the volume:\n" + report);
}

} // namespace qrt::test
