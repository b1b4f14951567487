// Little-endian fields of on-disk bytes, every read checked against the buffer.

#include "disk/LittleEndian.h"

#include "core/Assert.h"

// Reads little-endian integers and byte spans at given offsets of a byte buffer. Every read passes
// through At, which asserts that the whole field lies inside the buffer before handing out a
// pointer, so U8 to U64 and Bytes share that one check.
QRT_UNIT("Disk\\DiskIO")

namespace qrt {

const uint8_t* TxLEReader::At(size_t aOffset, size_t aWidth) const {
    QRT_ASSERT(Holds(aOffset, aWidth), "WTF?");
    return fBytes.data() + aOffset;
}

std::span<const uint8_t> TxLEReader::Bytes(size_t aOffset, size_t aCount) const {
    return {At(aOffset, aCount), aCount};
}

uint8_t TxLEReader::U8(size_t aOffset) const {
    return *At(aOffset, 1);
}

uint16_t TxLEReader::U16(size_t aOffset) const {
    const uint8_t* p = At(aOffset, 2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TxLEReader::U32(size_t aOffset) const {
    const uint8_t* p = At(aOffset, 4);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint64_t TxLEReader::U64(size_t aOffset) const {
    // Two checked 32-bit reads, the lower-addressed one giving the low word.
    return uint64_t{U32(aOffset)} | (uint64_t{U32(aOffset + 4)} << 32);
}

} // namespace qrt
