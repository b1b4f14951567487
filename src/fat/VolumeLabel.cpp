// The volume label of a FAT boot record.

#include "fat/VolumeLabel.h"

#include "disk/LittleEndian.h"

namespace qrt {

namespace {

bool IsPowerOfTwo(uint32_t aValue) {
    return aValue != 0 && (aValue & (aValue - 1)) == 0;
}

} // namespace

bool FatBootRecordLabel(std::span<const uint8_t> aBootRecord, std::string& aLabel) {
    aLabel.clear();
    if (aBootRecord.size() < 512) return false;
    TxLEReader r(aBootRecord);
    bool jump = r.U8(0) == 0xEB || r.U8(0) == 0xE9;
    uint32_t bytesPerSector = r.U16(11);
    bool sound = jump && r.U16(510) == 0xAA55 && IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 &&
                 bytesPerSector <= 4096 && IsPowerOfTwo(r.U8(13)) && r.U8(16) != 0;
    if (!sound) return false;
    // FAT32 has no root-directory entry count and no 16-bit FAT size; its extended fields sit further on.
    bool fat32 = r.U16(17) == 0 && r.U16(22) == 0;
    size_t signature = fat32 ? 66 : 38;
    if (r.U8(signature) != 0x29) return true; // an old boot record without a label field
    std::string label(reinterpret_cast<const char*>(aBootRecord.data() + signature + 5), 11);
    label = label.substr(0, label.find('\0'));
    label.erase(label.find_last_not_of(' ') + 1);
    if (label == "NO NAME") label.clear();
    aLabel = label;
    return true;
}

} // namespace qrt
