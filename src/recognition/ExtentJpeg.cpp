// Structure walker: where a file of JPEG ends. Segments by their lengths, the entropy-coded data after
// each SOS to the next marker, EOI; a Multi-Picture index (APP2 "MPF") adds the images it names after
// the first one's EOI. The date comes from the EXIF block of APP1.

#include "recognition/ExtentWalkers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qrt {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp1 = 0xE1, kApp2 = 0xE2;

bool IsRestart(uint8_t aCode) {
    return aCode >= 0xD0 && aCode <= 0xD7;
}

// The offset of the marker that ends the entropy-coded data from aFrom on: an FF not followed by a
// stuffed 00, a restart marker or another FF (fill). -1 when the bytes run out first.
int64_t EndOfScan(TxExtentReader& aReader, uint64_t aFrom) {
    uint64_t at = aFrom;
    for (;;) {
        size_t count = 0;
        const uint8_t* span = BytesUpTo(aReader, at, TxExtentReader::kMaxSpan, count);
        if (!span) return -1;
        const uint8_t* end = span + count;
        const uint8_t* p = span;
        while (p < end) {
            p = static_cast<const uint8_t*>(std::memchr(p, kMarker, static_cast<size_t>(end - p)));
            if (!p) break;
            if (p + 1 == end) break; // the byte after it is in the next span
            const uint8_t code = p[1];
            if (code == 0x00 || IsRestart(code)) {
                p += 2;
            } else if (code == kMarker) {
                p += 1;
            } else {
                return static_cast<int64_t>(at + static_cast<uint64_t>(p - span));
            }
        }
        if (!p || p >= end) {
            at += count;
        } else {
            // An FF as the span's last byte: read on from it, unless nothing follows it.
            if (count < TxExtentReader::kMaxSpan) return -1;
            at += static_cast<uint64_t>(p - span);
        }
    }
}

// An image a Multi-Picture index names.
struct TxMpImage {
    uint64_t Start = 0; // in the file; 0 for the first image
    uint64_t Size = 0;
};

// The Multi-Picture index of an APP2 "MPF" segment: the TIFF structure at aTiff (offsets relative to
// it) lying before aSegmentEnd. Its MP entries name each image by size and offset; the first image
// has offset 0. False when there is no readable index.
bool ReadMpIndex(TxExtentReader& aReader, uint64_t aTiff, uint64_t aSegmentEnd,
                 std::vector<TxMpImage>& aImages) {
    if (aSegmentEnd <= aTiff || aSegmentEnd - aTiff < 8) return false;
    const uint64_t size = aSegmentEnd - aTiff;
    const uint8_t* head = aReader.Bytes(aTiff, 8);
    if (!head || head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return false;
    const bool big = head[0] == 'M';
    auto u16 = [&](uint64_t aAt, uint16_t& aValue) {
        return aAt + 2 <= size &&
               (big ? aReader.U16BE(aTiff + aAt, aValue) : aReader.U16LE(aTiff + aAt, aValue));
    };
    auto u32 = [&](uint64_t aAt, uint32_t& aValue) {
        return aAt + 4 <= size &&
               (big ? aReader.U32BE(aTiff + aAt, aValue) : aReader.U32LE(aTiff + aAt, aValue));
    };
    uint16_t magic = 0, entries = 0;
    uint32_t directory = 0;
    if (!u16(2, magic) || magic != 42 || !u32(4, directory) || !u16(directory, entries) || entries > 64)
        return false;
    constexpr uint16_t kMpEntry = 0xB002;
    constexpr uint16_t kUndefined = 7;
    constexpr uint32_t kEntrySize = 16, kMaxImages = 256;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t at = directory + 2ull + 12ull * i;
        uint16_t tag = 0, type = 0;
        uint32_t count = 0, offset = 0;
        if (!u16(at, tag) || !u16(at + 2, type) || !u32(at + 4, count) || !u32(at + 8, offset)) return false;
        if (tag != kMpEntry) continue;
        if (type != kUndefined || count == 0 || count % kEntrySize != 0 || count / kEntrySize > kMaxImages)
            return false;
        for (uint32_t k = 0; k < count / kEntrySize; ++k) {
            const uint64_t entry = uint64_t{offset} + uint64_t{k} * kEntrySize;
            uint32_t imageSize = 0, imageOffset = 0;
            if (!u32(entry + 4, imageSize) || !u32(entry + 8, imageOffset)) return false;
            TxMpImage image;
            image.Start = imageOffset == 0 ? 0 : aTiff + imageOffset;
            image.Size = imageSize;
            aImages.push_back(image);
        }
        return true;
    }
    return false;
}

TxFileExtent WalkJpeg(TxExtentReader& aReader) {
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, 3, got);
    const uint8_t kStart[3] = {kMarker, kSoi, kMarker};
    if (!head || std::memcmp(head, kStart, got) != 0) return BreaksAt(0);
    if (got < 3) return RunsOut(aReader);

    TxContentDate date;
    uint64_t mpTiff = 0, mpSegmentEnd = 0;
    uint64_t pos = 2;
    uint64_t end = 0;
    auto runsOut = [&] {
        TxFileExtent extent = RunsOut(aReader);
        extent.Date = date;
        return extent;
    };
    for (;;) {
        // A marker: FF, any number of fill FFs, its code.
        uint8_t byte = 0;
        if (!aReader.U8(pos, byte)) return runsOut();
        if (byte != kMarker) return BreaksAt(pos);
        uint64_t at = pos + 1;
        uint8_t code = kMarker;
        while (code == kMarker) {
            if (!aReader.U8(at++, code)) return runsOut();
        }
        if (code == kEoi) {
            end = at;
            break;
        }
        // Standalone markers carry no length; SOI again, 00 and the reserved codes are no marker here.
        if (code == 0x01 || IsRestart(code)) {
            pos = at;
            continue;
        }
        if (code == kSoi || code < 0xC0) return BreaksAt(pos);
        uint16_t length = 0;
        if (!aReader.U16BE(at, length)) return runsOut();
        if (length < 2) return BreaksAt(pos);
        const uint64_t body = at + 2;
        const uint64_t segmentEnd = at + length;
        if (code == kApp1 && date.Year == 0 && length >= 2 + 6 + 8) {
            const uint8_t* id = aReader.Bytes(body, 6);
            if (id && std::memcmp(id, "Exif\0\0", 6) == 0) date = ReadExifDate(aReader, body + 6, segmentEnd);
        } else if (code == kApp2 && mpTiff == 0 && length >= 2 + 4 + 8) {
            const uint8_t* id = aReader.Bytes(body, 4);
            if (id && std::memcmp(id, "MPF\0", 4) == 0) {
                mpTiff = body + 4;
                mpSegmentEnd = segmentEnd;
            }
        }
        pos = segmentEnd;
        if (code == kSos) {
            const int64_t marker = EndOfScan(aReader, segmentEnd);
            if (marker < 0) return runsOut();
            pos = static_cast<uint64_t>(marker);
        }
    }

    // The images of a Multi-Picture file follow the first one; each must begin with SOI.
    std::vector<TxMpImage> images;
    if (mpTiff != 0 && ReadMpIndex(aReader, mpTiff, mpSegmentEnd, images)) {
        for (const TxMpImage& image : images) {
            if (image.Start == 0) continue;
            if (image.Start < end) continue; // an index entry that cannot be right: ignored
            uint16_t soi = 0;
            if (!aReader.U16BE(image.Start, soi)) return runsOut();
            if (soi != 0xFFD8) return BreaksAt(image.Start);
            end = std::max(end, image.Start + image.Size);
        }
    }
    TxFileExtent extent = EndsAt(aReader, end);
    extent.Date = date;
    return extent;
}

} // namespace

void AddJpegWalkers(TxExtentWalkers& aTable) {
    aTable["jpg"] = &WalkJpeg;
}

} // namespace qrt
