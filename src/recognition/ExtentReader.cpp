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

// Bytes has three outcomes: a refusal, a pointer into the window when it already covers the span,
// or a new window read at aOffset. Checking aCount against fLimit - aOffset only after aOffset <
// fLimit keeps the sum from wrapping past 2^64.
const uint8_t* TxExtentReader::Bytes(uint64_t aOffset, size_t aCount) {
    if (aCount == 0 || aCount > kMaxSpan || aOffset >= fLimit || aCount > fLimit - aOffset) return nullptr;
    // fEnd starts at ~0ull and only shrinks once a short read is seen, so later requests past it
    // fail without reading the source again.
    if (aOffset + aCount > fEnd) return nullptr;
    if (aOffset >= fStart && aOffset + aCount <= fStart + fValid) return fWindow.data() + (aOffset - fStart);
    // Load a new window at aOffset; the bytes before it are rarely read again by a walker, which
    // goes forward.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, fLimit - aOffset));
    // Resizing may move the buffer, so a pointer from an earlier call must not be used after this
    // one.
    fWindow.resize(std::max(want, aCount));
    fStart = aOffset;
    fValid = fSource.ReadAt(aOffset, fWindow.data(), want);
    // A short read fixes where the source ends. Example: limit 5,000,000 at offset 0 with want
    // 1,048,576 and 300,000 bytes read gives fEnd 300,000, and Available() then reports 300,000.
    if (fValid < want) fEnd = std::min(fEnd, aOffset + fValid);
    // The window keeps the bytes that were read, so a shorter request inside them is served on the
    // next call.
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

// The loop takes the last byte first and shifts it up. Example: bytes 0x34 0x12 read as a uint16_t
// give 0x1234.
template <typename T> T FromLE(const uint8_t* p) {
    T v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = static_cast<T>((v << 8) | p[i]);
    return v;
}

// The loop takes the first byte first. Example: bytes 0x12 0x34 give 0x1234.
template <typename T> T FromBE(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>((v << 8) | p[i]);
    return v;
}

// A single Bytes call for sizeof(T) either yields every byte or fails, and on failure aValue is
// left untouched.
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
    // The loop stops once fewer bytes remain before aTo than the pattern is long.
    while (at < aTo && aTo - at >= aSize) {
        const size_t span = static_cast<size_t>(std::min<uint64_t>(kPiece, aTo - at));
        const uint8_t* p = Bytes(at, span);
        size_t got = span;
        // Since aTo is at most fLimit, a failure here means the source gave out, and fEnd now
        // tells where. The piece is cut down to the bytes it has.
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
        // A piece cut short by the source, or one smaller than the pattern, is the last piece to
        // search.
        if (got < span || got < aSize) return -1;
        // Example: with pieces of 65,536 bytes and a 4-byte pattern, the next piece starts 65,533
        // bytes on. A match that begins in the piece's last 3 bytes is then seen whole.
        at += got - (aSize - 1);
    }
    return -1;
}

// Each search resumes one byte after the previous hit, so overlapping occurrences count. Example:
// "aa" in "aaa" is found at 0 and then 1, so the result is 1.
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

// The length is checked only against the limit, not against Available().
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

// A break at offset 0 means the first bytes did not match, so it reports NotThisFormat rather than
// Broken.
TxFileExtent BreaksAt(uint64_t aOffset) {
    TxFileExtent extent;
    extent.End = aOffset == 0 ? TxExtentEnd::NotThisFormat : TxExtentEnd::Broken;
    extent.Length = aOffset;
    return extent;
}

// The first request is the smallest of aMax, kMaxSpan and what the limit leaves. If it fails, it
// is retried cut down to Available().
const uint8_t* BytesUpTo(TxExtentReader& aReader, uint64_t aOffset, size_t aMax, size_t& aCount) {
    aCount = 0;
    if (aOffset >= aReader.Limit()) return nullptr;
    size_t n = static_cast<size_t>(
        std::min<uint64_t>(std::min(aMax, TxExtentReader::kMaxSpan), aReader.Limit() - aOffset));
    const uint8_t* p = aReader.Bytes(aOffset, n);
    if (!p) {
        // The source gave out before the limit: what it has from aOffset on.
        if (aReader.Available() <= aOffset) return nullptr;
        n = static_cast<size_t>(std::min<uint64_t>(n, aReader.Available() - aOffset));
        p = aReader.Bytes(aOffset, n);
        if (!p) return nullptr;
    }
    aCount = n;
    return p;
}

namespace {

// The numbers of a TIFF structure in its byte order, at offsets relative to its start and within it.
class TxTiffNumbers {
public:
    // aEnd must not be before aStart, or fSize wraps; ReadExifDate checks this before building
    // one.
    TxTiffNumbers(TxExtentReader& aReader, uint64_t aStart, uint64_t aEnd, bool aBig)
        : fReader(aReader), fStart(aStart), fSize(aEnd - aStart), fBig(aBig) {}
    // Written as a subtraction so that a huge aOffset taken from the file cannot overflow aOffset
    // + aCount.
    bool Fits(uint64_t aOffset, uint64_t aCount) const {
        return aOffset <= fSize && aCount <= fSize - aOffset;
    }
    bool U16(uint64_t aOffset, uint16_t& aValue) {
        if (!Fits(aOffset, 2)) return false;
        return fBig ? fReader.U16BE(fStart + aOffset, aValue) : fReader.U16LE(fStart + aOffset, aValue);
    }
    bool U32(uint64_t aOffset, uint32_t& aValue) {
        if (!Fits(aOffset, 4)) return false;
        return fBig ? fReader.U32BE(fStart + aOffset, aValue) : fReader.U32LE(fStart + aOffset, aValue);
    }
    const uint8_t* Bytes(uint64_t aOffset, size_t aCount) {
        return Fits(aOffset, aCount) ? fReader.Bytes(fStart + aOffset, aCount) : nullptr;
    }

private:
    TxExtentReader& fReader;
    uint64_t fStart, fSize;
    bool fBig;
};

// The entry of aTag in the directory at aDirectory: its type, count and value field (the offset
// of its data where that is longer than 4 bytes). False when the directory has no such entry.
bool FindTiffEntry(TxTiffNumbers& aTiff, uint32_t aDirectory, uint16_t aTag, uint16_t& aType,
                   uint32_t& aCount, uint32_t& aValue) {
    uint16_t entries = 0;
    // Capping the count at 1024 bounds the scan when a directory count is garbage.
    if (!aTiff.U16(aDirectory, entries) || entries == 0 || entries > 1024) return false;
    for (uint32_t i = 0; i < entries; ++i) {
        // Each entry is 12 bytes after the 2-byte count. Example: entry 3 starts at aDirectory + 2
        // + 36.
        const uint64_t at = aDirectory + 2 + 12ull * i;
        uint16_t tag = 0;
        if (!aTiff.U16(at, tag)) return false;
        if (tag != aTag) continue;
        return aTiff.U16(at + 2, aType) && aTiff.U32(at + 4, aCount) && aTiff.U32(at + 8, aValue);
    }
    return false;
}

// "YYYY:MM:DD HH:MM:SS" as EXIF writes its dates.
bool ParseExifDateText(const uint8_t* aText, TxContentDate& aDate) {
    // Only the digit positions are checked; the characters at 4, 7, 10, 13 and 16 are not looked
    // at.
    auto number = [aText](size_t aAt, size_t aDigits, int32_t& aValue) {
        aValue = 0;
        for (size_t i = aAt; i < aAt + aDigits; ++i) {
            if (aText[i] < '0' || aText[i] > '9') return false;
            aValue = aValue * 10 + (aText[i] - '0');
        }
        return true;
    };
    int32_t year, month, day, hour, minute, second;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second))
        return false;
    TxContentDate date;
    date.Year = year;
    date.Month = static_cast<uint8_t>(month);
    date.Day = static_cast<uint8_t>(day);
    date.Hour = static_cast<uint8_t>(hour);
    date.Minute = static_cast<uint8_t>(minute);
    date.Second = static_cast<uint8_t>(second);
    date.Utc = false;
    // aDate is written only when Valid() accepts the date, so a failed parse leaves the caller's
    // value as it was.
    if (!date.Valid()) return false;
    aDate = date;
    return true;
}

bool ReadTiffDate(TxTiffNumbers& aTiff, uint32_t aDirectory, uint16_t aTag, TxContentDate& aDate) {
    uint16_t type = 0;
    uint32_t count = 0, value = 0;
    constexpr uint16_t kAscii = 2;
    // ASCII type with at least 19 characters means the text is longer than 4 bytes, so value is
    // its offset from the TIFF start.
    if (!FindTiffEntry(aTiff, aDirectory, aTag, type, count, value) || type != kAscii || count < 19)
        return false;
    // Going through TxTiffNumbers keeps the 19 bytes inside aTiffEnd.
    const uint8_t* text = aTiff.Bytes(value, 19);
    return text && ParseExifDateText(text, aDate);
}

} // namespace

TxContentDate ReadExifDate(TxExtentReader& aReader, uint64_t aTiffStart, uint64_t aTiffEnd) {
    TxContentDate date;
    // The 8-byte header is needed: byte order, magic and the first directory's offset.
    if (aTiffEnd <= aTiffStart || aTiffEnd - aTiffStart < 8) return date;
    const uint8_t* head = aReader.Bytes(aTiffStart, 2);
    // "II" selects little-endian and "MM" big-endian; any other pair is not TIFF.
    if (!head || head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return date;
    TxTiffNumbers tiff(aReader, aTiffStart, aTiffEnd, head[0] == 'M');
    uint16_t magic = 0;
    uint32_t first = 0;
    // BigTIFF (43) has other directories; the raws' own magic numbers have the classic ones.
    if (!tiff.U16(2, magic) || magic == 43 || !tiff.U32(4, first)) return date;
    constexpr uint16_t kDateTime = 0x0132, kExifDirectory = 0x8769, kDateTimeOriginal = 0x9003;
    uint16_t type = 0;
    uint32_t count = 0, exif = 0;
    // The Exif pointer must have count 1, its value being the sub-directory's offset. The date
    // found there takes precedence.
    if (FindTiffEntry(tiff, first, kExifDirectory, type, count, exif) && count == 1 &&
        ReadTiffDate(tiff, exif, kDateTimeOriginal, date))
        return date;
    // On failure the date keeps its default, which is the value returned.
    ReadTiffDate(tiff, first, kDateTime, date);
    return date;
}

} // namespace qrt
