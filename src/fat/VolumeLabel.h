#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qrt {

// The volume label a FAT boot record carries in its extended boot record (at offset 43 on FAT12 and
// FAT16, 71 on FAT32): trailing blanks removed, "NO NAME" (what formatters write for none) as empty.
// False when the bytes are no FAT boot record or carry no extended boot signature.
bool FatBootRecordLabel(std::span<const uint8_t> aBootRecord, std::string& aLabel);

} // namespace qrt
