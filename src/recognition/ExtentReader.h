// Bounds-checked reading of a candidate file for the structure walkers: little- and big-endian
// numbers at any offset and pattern searches, served from a window of the source that is read
// forward in large pieces.
#pragma once

#include "recognition/FileExtent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrt {

class TxExtentReader {
public:
    explicit TxExtentReader(IExtentSource& aSource);

    uint64_t Limit() const { return fLimit; }
    // The bytes there are: the limit, or less where the source gave out before it.
    uint64_t Available() const { return fLimit < fEnd ? fLimit : fEnd; }
    // aCount bytes at aOffset (at most kMaxSpan), valid until the next call; nullptr when they are not
    // all there (past the limit, or unreadable).
    const uint8_t* Bytes(uint64_t aOffset, size_t aCount);
    // Whether the byte at aOffset can be read (the candidate reaches that far).
    bool Has(uint64_t aOffset) { return Bytes(aOffset, 1) != nullptr; }
    // Numbers at aOffset; false when not all their bytes are there.
    bool U8(uint64_t aOffset, uint8_t& aValue);
    bool U16LE(uint64_t aOffset, uint16_t& aValue);
    bool U16BE(uint64_t aOffset, uint16_t& aValue);
    bool U32LE(uint64_t aOffset, uint32_t& aValue);
    bool U32BE(uint64_t aOffset, uint32_t& aValue);
    bool U64LE(uint64_t aOffset, uint64_t& aValue);
    bool U64BE(uint64_t aOffset, uint64_t& aValue);
    // The first offset in [aFrom, aTo) where aPattern (aSize bytes, 1 to kMaxSpan) begins and lies
    // whole before aTo and the limit; -1 when there is none.
    int64_t Find(const void* aPattern, size_t aSize, uint64_t aFrom, uint64_t aTo);
    // The same, the last occurrence.
    int64_t FindLast(const void* aPattern, size_t aSize, uint64_t aFrom, uint64_t aTo);
    // The first offset in [aFrom, aTo) holding aByte; -1 when none.
    int64_t FindByte(uint8_t aByte, uint64_t aFrom, uint64_t aTo);

    // The longest span Bytes serves.
    static constexpr size_t kMaxSpan = 64 * 1024;

private:
    static constexpr size_t kWindow = 1024 * 1024;

    IExtentSource& fSource;
    const uint64_t fLimit;
    std::vector<uint8_t> fWindow;
    uint64_t fStart = 0;   // offset of fWindow[0]
    size_t fValid = 0;     // bytes of fWindow that hold data
    uint64_t fEnd = ~0ull; // where the source gave out short, once seen
};

// A finished walk: Complete at aLength when it lies within the limit, Truncated otherwise.
TxFileExtent EndsAt(const TxExtentReader& aReader, uint64_t aLength);
// The walk ran out of bytes: Truncated at what is available.
TxFileExtent RunsOut(const TxExtentReader& aReader);
// The structure broke at aOffset.
TxFileExtent BreaksAt(uint64_t aOffset);

// Up to aMax bytes at aOffset (at most kMaxSpan): as many as the candidate has there, their number in
// aCount; nullptr (aCount 0) when it has none.
const uint8_t* BytesUpTo(TxExtentReader& aReader, uint64_t aOffset, size_t aMax, size_t& aCount);

// The date of an EXIF block: the TIFF structure at aTiffStart, its offsets relative to that start and
// its data before aTiffEnd. DateTimeOriginal of the Exif directory, else DateTime of the first
// directory, in local time; Year 0 when neither is there or valid.
TxContentDate ReadExifDate(TxExtentReader& aReader, uint64_t aTiffStart, uint64_t aTiffEnd);

} // namespace qrt
