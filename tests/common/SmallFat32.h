#pragma once

#include "FatImage.h"

#include <cstdint>

namespace qrt::test {

// FAT32 volumes of fewer than 65525 clusters, with files on them. mkfs.fat makes such volumes
// (-F 32 on a small size; Linux mounts them and fsck.fat accepts them), but mtools reads them as
// FAT12 or FAT16 and cannot write to them. So the card is made in two steps: a FAT32 volume large
// enough for mtools (SmallFat32Options) is written with its files, then EndFat32After makes it end
// after aClusters clusters: its total sectors are lowered in the boot sector and in the backup boot
// sector, the free count of FSInfo is made unknown, and the image file ends with the volume. Its
// tables keep the size mkfs.fat gave them, more than the clusters need, which the layout allows.
// The files must lie in the clusters that remain (mtools fills the volume from its start).

// Options of the large volume: FAT32 of some 66000 clusters of aSectorsPerCluster sectors.
FatImage::Options SmallFat32Options(int aSectorsPerCluster = 1);
// Cuts the volume down to aClusters clusters as described; fails unless fsck.fat then finds the
// volume sound.
void EndFat32After(FatImage& aImage, uint32_t aClusters);

} // namespace qrt::test
