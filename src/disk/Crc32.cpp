// The CRC-32 of IEEE 802.3, computed a byte at a time from a table built at compile time.
#include "disk/Crc32.h"

#include <array>

namespace qrt {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t Crc32(std::span<const uint8_t> aBytes, uint32_t aCrc) {
    uint32_t c = ~aCrc;
    for (uint8_t b : aBytes)
        c = kTable[(c ^ b) & 0xFFu] ^ (c >> 8);
    return ~c;
}

} // namespace qrt
