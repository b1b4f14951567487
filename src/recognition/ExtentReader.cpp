// The walkers' reader: a window of the candidate read forward in pieces of a mebibyte.

#include "recognition/ExtentReader.h"

#include <algorithm>
#include <cstring>

namespace qrt {

size_t TxMemoryExtentSource::ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) {
    if (aOffset >= fSize) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(aCount, fSize - aOffset));
    std::memcpy(aBuffer, fData + aOffset, n);
    return n;
}

TxExtentReader::TxExtentReader(IExtentSource& aSource) : fSource(aSource), fLimit(aSource.Limit()) {}

const uint8_t* TxExtentReader::Bytes(uint64_t aOffset, size_t aCount) {
    if (aCount == 0 || aCount > kMaxSpan || aOffset >= fLimit || aCount > fLimit - aOffset) return nullptr;
    if (aOffset + aCount > fEnd) return nullptr;
    if (aOffset >= fStart && aOffset + aCount <= fStart + fValid) return fWindow.data() + (aOffset - fStart);
    // Load a new window at aOffset; the bytes before it are rarely read again by a walker, which
    // goes forward.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, fLimit - aOffset));
    fWindow.resize(std::max(want, aCount));
    fStart = aOffset;
    fValid = fSource.ReadAt(aOffset, fWindow.data(), want);
    if (fValid < want) fEnd = std::min(fEnd, aOffset + fValid);
    if (aCount > fValid) return nullptr;
    return fWindow.data();
}

bool TxExtentReader::U8(uint64_t aOffset, uint8_t& aValue) {
    const uint8_t* p = Bytes(aOffset, 1);
    if (!p) return false;
    aValue = p[0];
    return true;
}

namespace {

template <typename T> T FromLE(const uint8_t* p) {
    T v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = static_cast<T>((v << 8) | p[i]);
    return v;
}

template <typename T> T FromBE(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>((v << 8) | p[i]);
    return v;
}

template <typename T, bool Big> bool ReadNumber(TxExtentReader& aReader, uint64_t aOffset, T& aValue) {
    const uint8_t* p = aReader.Bytes(aOffset, sizeof(T));
    if (!p) return false;
    aValue = Big ? FromBE<T>(p) : FromLE<T>(p);
    return true;
}

} // namespace

bool TxExtentReader::U16LE(uint64_t aOffset, uint16_t& aValue) {
    return ReadNumber<uint16_t, false>(*this, aOffset, aValue);
}
bool TxExtentReader::U16BE(uint64_t aOffset, uint16_t& aValue) {
    return ReadNumber<uint16_t, true>(*this, aOffset, aValue);
}
bool TxExtentReader::U32LE(uint64_t aOffset, uint32_t& aValue) {
    return ReadNumber<uint32_t, false>(*this, aOffset, aValue);
}
bool TxExtentReader::U32BE(uint64_t aOffset, uint32_t& aValue) {
    return ReadNumber<uint32_t, true>(*this, aOffset, aValue);
}
bool TxExtentReader::U64LE(uint64_t aOffset, uint64_t& aValue) {
    return ReadNumber<uint64_t, false>(*this, aOffset, aValue);
}
bool TxExtentReader::U64BE(uint64_t aOffset, uint64_t& aValue) {
    return ReadNumber<uint64_t, true>(*this, aOffset, aValue);
}

int64_t TxExtentReader::Find(const void* aPattern, size_t aSize, uint64_t aFrom, uint64_t aTo) {
    if (aSize == 0 || aSize > kMaxSpan) return -1;
    aTo = std::min(aTo, fLimit);
    const auto* pattern = static_cast<const uint8_t*>(aPattern);
    // Pieces overlap by the pattern's length less one, so an occurrence across two is found.
    constexpr size_t kPiece = kMaxSpan;
    uint64_t at = aFrom;
    while (at < aTo && aTo - at >= aSize) {
        const size_t span = static_cast<size_t>(std::min<uint64_t>(kPiece, aTo - at));
        const uint8_t* p = Bytes(at, span);
        size_t got = span;
        if (!p) {
            // The source ends inside this piece: search what is there.
            if (fEnd <= at) return -1;
            got = static_cast<size_t>(std::min<uint64_t>(span, fEnd - at));
            p = Bytes(at, got);
            if (!p) return -1;
        }
        if (got >= aSize) {
            const uint8_t* hit = std::search(p, p + got, pattern, pattern + aSize);
            if (hit != p + got) return static_cast<int64_t>(at + static_cast<uint64_t>(hit - p));
        }
        if (got < span || got < aSize) return -1;
        at += got - (aSize - 1);
    }
    return -1;
}

int64_t TxExtentReader::FindLast(const void* aPattern, size_t aSize, uint64_t aFrom, uint64_t aTo) {
    int64_t last = -1;
    for (int64_t at = Find(aPattern, aSize, aFrom, aTo); at >= 0;
         at = Find(aPattern, aSize, static_cast<uint64_t>(at) + 1, aTo))
        last = at;
    return last;
}

int64_t TxExtentReader::FindByte(uint8_t aByte, uint64_t aFrom, uint64_t aTo) {
    return Find(&aByte, 1, aFrom, aTo);
}

TxFileExtent EndsAt(const TxExtentReader& aReader, uint64_t aLength) {
    TxFileExtent extent;
    if (aLength <= aReader.Limit()) {
        extent.End = TxExtentEnd::Complete;
        extent.Length = aLength;
    } else {
        extent = RunsOut(aReader);
    }
    return extent;
}

TxFileExtent RunsOut(const TxExtentReader& aReader) {
    TxFileExtent extent;
    extent.End = TxExtentEnd::Truncated;
    extent.Length = aReader.Available();
    return extent;
}

TxFileExtent BreaksAt(uint64_t aOffset) {
    TxFileExtent extent;
    extent.End = aOffset == 0 ? TxExtentEnd::NotThisFormat : TxExtentEnd::Broken;
    extent.Length = aOffset;
    return extent;
}

} // namespace qrt
