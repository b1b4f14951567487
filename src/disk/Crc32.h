// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as GPT headers and entry arrays carry it.
#pragma once

#include <cstdint>
#include <span>

namespace qrt {

// The CRC-32 of aBytes. Pass the result of an earlier call as aCrc to continue over more bytes:
// Crc32(b, Crc32(a)) is the CRC of a followed by b. "123456789" gives 0xCBF43926.
uint32_t Crc32(std::span<const uint8_t> aBytes, uint32_t aCrc = 0);

} // namespace qrt
