// Structure walkers: where a file of PNG, GIF, BMP, TIFF and the camera raws built on TIFF ends. PNG
// and GIF are walked block by block to their last one, BMP is measured from its headers, a TIFF
// reaches as far as the furthest byte its directories refer to.

#include "recognition/ExtentWalkers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

namespace qrt {

namespace {

// ---- PNG: the signature, then chunks (length, type, data, CRC) up to IEND and its CRC.

bool IsChunkType(const uint8_t* aType) {
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = aType[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

TxFileExtent WalkPng(TxExtentReader& aReader) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, sizeof kSignature, got);
    if (!head || std::memcmp(head, kSignature, got) != 0) return BreaksAt(0);
    if (got < sizeof kSignature) return RunsOut(aReader);
    // The CRC of IEND, whose data is always empty.
    constexpr uint32_t kIendCrc = 0xAE426082;
    uint64_t pos = sizeof kSignature;
    for (bool first = true;; first = false) {
        const uint8_t* chunk = aReader.Bytes(pos, 8);
        if (!chunk) return RunsOut(aReader);
        const uint32_t length =
            (uint32_t{chunk[0]} << 24) | (uint32_t{chunk[1]} << 16) | (uint32_t{chunk[2]} << 8) | chunk[3];
        if (length >= 0x80000000u || !IsChunkType(chunk + 4)) return BreaksAt(pos);
        const bool header = std::memcmp(chunk + 4, "IHDR", 4) == 0;
        if (first != header) return BreaksAt(pos);
        const uint64_t next = pos + 12 + length;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            uint32_t crc = 0;
            if (length != 0) return BreaksAt(pos);
            if (!aReader.U32BE(pos + 8, crc)) return RunsOut(aReader);
            if (crc != kIendCrc) return BreaksAt(pos);
            return EndsAt(aReader, next);
        }
        pos = next;
    }
}

// ---- GIF: header, logical screen, colour table, then extension and image blocks (each with its
// data sub-blocks) up to the trailer 0x3B.

constexpr uint64_t kRanOut = ~0ull;

// The offset after the sub-blocks from aFrom on (each a size byte and that many bytes, up to a size
// 0); kRanOut when the bytes end first.
uint64_t SkipSubBlocks(TxExtentReader& aReader, uint64_t aFrom) {
    uint64_t at = aFrom;
    for (;;) {
        size_t count = 0;
        const uint8_t* span = BytesUpTo(aReader, at, TxExtentReader::kMaxSpan, count);
        if (!span) return kRanOut;
        size_t i = 0;
        while (i < count) {
            const uint8_t size = span[i];
            if (size == 0) return at + i + 1;
            i += 1 + size;
        }
        at += i;
    }
}

uint64_t ColourTableSize(uint8_t aFlags) {
    return (aFlags & 0x80) ? 3ull << ((aFlags & 0x07) + 1) : 0;
}

TxFileExtent WalkGif(TxExtentReader& aReader) {
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, 13, got);
    if (!head || std::memcmp(head, "GIF8", std::min<size_t>(got, 4)) != 0) return BreaksAt(0);
    if (got < 13) return RunsOut(aReader);
    if ((head[4] != '7' && head[4] != '9') || head[5] != 'a') return BreaksAt(0);
    uint64_t pos = 13 + ColourTableSize(head[10]);
    constexpr uint8_t kImage = 0x2C, kExtension = 0x21, kTrailer = 0x3B;
    constexpr uint8_t kMaxCodeSize = 11;
    for (;;) {
        uint8_t block = 0;
        if (!aReader.U8(pos, block)) return RunsOut(aReader);
        if (block == kTrailer) return EndsAt(aReader, pos + 1);
        if (block == kExtension) {
            pos = SkipSubBlocks(aReader, pos + 2);
        } else if (block == kImage) {
            const uint8_t* descriptor = aReader.Bytes(pos, 10);
            if (!descriptor) return RunsOut(aReader);
            const uint64_t data = pos + 10 + ColourTableSize(descriptor[9]);
            uint8_t codeSize = 0;
            if (!aReader.U8(data, codeSize)) return RunsOut(aReader);
            if (codeSize == 0 || codeSize > kMaxCodeSize) return BreaksAt(pos);
            pos = SkipSubBlocks(aReader, data + 1);
        } else {
            return BreaksAt(pos);
        }
        if (pos == kRanOut) return RunsOut(aReader);
    }
}

// ---- BMP: the file header holds the file's size; the DIB header and the pixel data it describes
// confirm it, or give the size where that field is 0 or wrong.

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

TxFileExtent WalkBmp(TxExtentReader& aReader) {
    constexpr uint64_t kFileHeader = 14;
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, kFileHeader + 4, got);
    if (!head || std::memcmp(head, "BM", std::min<size_t>(got, 2)) != 0) return BreaksAt(0);
    if (got < kFileHeader + 4) return RunsOut(aReader);
    const uint32_t fileSize = Le32(head + 2);
    const uint32_t pixelsAt = Le32(head + 10);
    const uint32_t dibSize = Le32(head + 14);
    // BITMAPCOREHEADER, OS/2 2.x (short and full), BITMAPINFOHEADER, its V2 and V3 forms, V4, V5.
    static const uint32_t kDibSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kDibSizes), std::end(kDibSizes), dibSize) == std::end(kDibSizes))
        return BreaksAt(0);
    const uint8_t* dib = aReader.Bytes(kFileHeader, dibSize);
    if (!dib) return RunsOut(aReader);
    uint64_t width = 0, height = 0;
    uint16_t planes = 0, bitCount = 0;
    uint32_t compression = 0, imageSize = 0;
    if (dibSize == 12) {
        width = Le16(dib + 4);
        height = Le16(dib + 6);
        planes = Le16(dib + 8);
        bitCount = Le16(dib + 10);
    } else {
        const int32_t w = static_cast<int32_t>(Le32(dib + 4));
        const int32_t h = static_cast<int32_t>(Le32(dib + 8));
        width = w < 0 ? 0 : static_cast<uint64_t>(w);
        height = h < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(h)) : static_cast<uint64_t>(h);
        planes = Le16(dib + 12);
        bitCount = Le16(dib + 14);
        if (dibSize >= 20) compression = Le32(dib + 16);
        if (dibSize >= 24) imageSize = Le32(dib + 20);
    }
    constexpr uint64_t kMaxSide = 1u << 24;
    static const uint16_t kBitCounts[] = {0, 1, 2, 4, 8, 16, 24, 32, 64};
    if (planes != 1 || width == 0 || width > kMaxSide || height == 0 || height > kMaxSide ||
        std::find(std::begin(kBitCounts), std::end(kBitCounts), bitCount) == std::end(kBitCounts) ||
        pixelsAt < kFileHeader + dibSize)
        return BreaksAt(0);

    // Uncompressed rows are padded to 4 bytes; compressed pixel data has the size the header gives.
    constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6, kEmbeddedProfile = 0x4D424544;
    uint64_t pixelBytes = imageSize;
    if (bitCount != 0 && (compression == kRgb ||
                          ((compression == kBitFields || compression == kAlphaBitFields) && dibSize != 64)))
        pixelBytes = (width * bitCount + 31) / 32 * 4 * height;
    if (pixelBytes == 0) {
        // No size to check the header's against: take it as it is when it is at all possible.
        if (fileSize <= pixelsAt) return BreaksAt(0);
        return EndsAt(aReader, fileSize);
    }
    uint64_t expected = uint64_t{pixelsAt} + pixelBytes;
    // A V5 header may place a colour profile after the pixels, at an offset from the header's start.
    if (dibSize == 124 && Le32(dib + 56) == kEmbeddedProfile)
        expected = std::max<uint64_t>(expected, kFileHeader + uint64_t{Le32(dib + 112)} + Le32(dib + 116));
    // Some writers pad the file a little beyond its pixels; a size far off it is not the file's.
    constexpr uint64_t kMaxPadding = 64 * 1024;
    if (fileSize >= expected && fileSize - expected <= kMaxPadding) return EndsAt(aReader, fileSize);
    return EndsAt(aReader, expected);
}

// ---- TIFF and its camera raws: directories (IFDs) of tagged entries; the file reaches as far as
// any of them refers: the directories, entry data too long for its value field, strips, tiles, the
// JPEG of old-style compression, and further directories (SubIFDs, Exif, GPS, interoperability,
// the next-directory chain).

enum class TxTiffFlavour : uint8_t { Tiff, Plain, Cr2, Orf, Rw2 };

struct TxTiffHeader {
    bool BigEndian = false;
    bool BigTiff = false;
    uint64_t HeaderSize = 8;
    uint64_t FirstDirectory = 0;
};

// The header, when its magic is one the flavour uses: TIFF (and BigTIFF) "II*\0"/"MM\0*", the raws
// built on plain TIFF the same without BigTIFF, CR2 "II*\0" with "CR" 2 at 8, ORF "IIRO"/"IIRS"/"MMOR",
// RW2 "IIU\0". 0 when it is not; -1 when the candidate ends inside it.
int ReadTiffHeader(TxExtentReader& aReader, TxTiffFlavour aFlavour, TxTiffHeader& aHeader) {
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, 16, got);
    if (!head) return 0;
    if (got < 4) return head[0] == 'I' || head[0] == 'M' ? -1 : 0;
    if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return 0;
    aHeader.BigEndian = head[0] == 'M';
    const uint16_t magic =
        aHeader.BigEndian ? static_cast<uint16_t>((head[2] << 8) | head[3]) : Le16(head + 2);
    bool ok = false;
    switch (aFlavour) {
    case TxTiffFlavour::Tiff:
        ok = magic == 42 || magic == 43;
        break;
    case TxTiffFlavour::Plain:
        ok = magic == 42;
        break;
    case TxTiffFlavour::Cr2:
        ok = magic == 42 && !aHeader.BigEndian && (got < 11 || std::memcmp(head + 8, "CR\x02", 3) == 0);
        break;
    case TxTiffFlavour::Orf:
        ok = magic == 0x4F52 || (magic == 0x5352 && !aHeader.BigEndian);
        break;
    case TxTiffFlavour::Rw2:
        ok = magic == 0x55 && !aHeader.BigEndian;
        break;
    }
    if (!ok) return 0;
    aHeader.BigTiff = magic == 43;
    aHeader.HeaderSize = aHeader.BigTiff ? 16 : 8;
    if (got < aHeader.HeaderSize) return -1;
    if (aHeader.BigTiff) {
        // Offsets are 8 bytes wide, after a word 0.
        uint64_t first = 0;
        for (size_t i = 0; i < 8; ++i)
            first |= uint64_t{head[8 + (aHeader.BigEndian ? 7 - i : i)]} << (8 * i);
        if (!(aHeader.BigEndian ? (head[4] == 0 && head[5] == 8) : (head[4] == 8 && head[5] == 0)) ||
            head[6] != 0 || head[7] != 0)
            return 0;
        aHeader.FirstDirectory = first;
    } else {
        const uint32_t first = aHeader.BigEndian ? (uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) |
                                                       (uint32_t{head[6]} << 8) | head[7]
                                                 : Le32(head + 4);
        aHeader.FirstDirectory = first;
    }
    return 1;
}

class TxTiffWalk {
public:
    TxTiffWalk(TxExtentReader& aReader, const TxTiffHeader& aHeader)
        : fReader(aReader), fHeader(aHeader), fCountWidth(aHeader.BigTiff ? 8 : 2),
          fEntrySize(aHeader.BigTiff ? 20 : 12), fFieldWidth(aHeader.BigTiff ? 8 : 4) {}

    TxFileExtent Run() {
        if (fHeader.FirstDirectory < fHeader.HeaderSize) return BreaksAt(0);
        fEnd = fHeader.HeaderSize;
        fPending.push_back(fHeader.FirstDirectory);
        while (!fPending.empty() && fSeen.size() < kMaxDirectories) {
            const uint64_t directory = fPending.back();
            fPending.pop_back();
            if (!fSeen.insert(directory).second) continue; // a loop, or one referred to twice
            const Step step = Visit(directory);
            if (step == Step::RanOut) return RunsOut(fReader);
            if (step == Step::Broke) return BreaksAt(fBreak);
        }
        return EndsAt(fReader, fEnd);
    }

private:
    enum class Step : uint8_t { Ok, RanOut, Broke };

    struct TxEntry {
        uint16_t Tag = 0, Type = 0;
        uint64_t Count = 0;
        uint64_t Field = 0; // where its value field is
        uint64_t Value = 0; // the field as an offset
    };

    static constexpr size_t kMaxDirectories = 4096;
    // The values a walk reads, in one entry and in all of them: directories whose entries list one
    // long table of offsets again and again would otherwise cost memory and time without end.
    static constexpr uint64_t kMaxValues = 1u << 22;
    static constexpr uint64_t kMaxCount = 1ull << 40;

    // Bytes per value of each field type: BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED,
    // SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD, then (after two unused) BigTIFF's LONG8, SLONG8, IFD8.
    static uint64_t TypeSize(uint16_t aType) {
        static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        return aType < std::size(kSizes) ? kSizes[aType] : 0;
    }

    uint64_t Number(const uint8_t* p, size_t aWidth) const {
        uint64_t v = 0;
        for (size_t i = 0; i < aWidth; ++i)
            v = (v << 8) | p[fHeader.BigEndian ? i : aWidth - 1 - i];
        return v;
    }

    Step Fail(uint64_t aAt) {
        fBreak = aAt;
        return Step::Broke;
    }

    void Reach(uint64_t aOffset, uint64_t aCount) {
        // Past 2^64 cannot be, but so far reaches beyond any candidate anyway.
        fEnd = std::max<uint64_t>(fEnd, aOffset > ~0ull - aCount ? ~0ull : aOffset + aCount);
    }

    // The values of an entry holding offsets or sizes (SHORT, LONG, IFD, LONG8, IFD8).
    Step Values(const TxEntry& aEntry, uint64_t aDirectory, std::vector<uint64_t>& aValues) {
        aValues.clear();
        const uint64_t size = TypeSize(aEntry.Type);
        if (aEntry.Type != 3 && aEntry.Type != 4 && aEntry.Type != 13 && aEntry.Type != 16 &&
            aEntry.Type != 18)
            return Step::Ok;
        if (aEntry.Count > fValuesLeft) return Fail(aDirectory);
        fValuesLeft -= aEntry.Count;
        const uint64_t at = aEntry.Count * size <= fFieldWidth ? aEntry.Field : aEntry.Value;
        if (at > fReader.Limit() || aEntry.Count * size > fReader.Limit() - at) return Step::RanOut;
        const uint64_t perSpan = TxExtentReader::kMaxSpan / size;
        for (uint64_t done = 0; done < aEntry.Count;) {
            const uint64_t n = std::min(perSpan, aEntry.Count - done);
            const uint8_t* p = fReader.Bytes(at + done * size, static_cast<size_t>(n * size));
            if (!p) return Step::RanOut;
            for (uint64_t i = 0; i < n; ++i)
                aValues.push_back(Number(p + i * size, static_cast<size_t>(size)));
            done += n;
        }
        return Step::Ok;
    }

    // Pieces of image data: offsets and byte counts in two entries of the same directory.
    Step Pieces(const TxEntry* aOffsets, const TxEntry* aCounts, uint64_t aDirectory) {
        if (!aOffsets || !aCounts) return Step::Ok;
        std::vector<uint64_t> offsets, counts;
        Step step = Values(*aOffsets, aDirectory, offsets);
        if (step == Step::Ok) step = Values(*aCounts, aDirectory, counts);
        if (step != Step::Ok) return step;
        for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
            if (counts[i] != 0) Reach(offsets[i], counts[i]);
        return Step::Ok;
    }

    Step Visit(uint64_t aDirectory) {
        if (aDirectory < fHeader.HeaderSize) return Fail(fHeader.HeaderSize);
        const uint8_t* p = fReader.Bytes(aDirectory, fCountWidth);
        if (!p) return Step::RanOut;
        const uint64_t count = Number(p, fCountWidth);
        // A directory fills at most one span: some 4000 entries, far more than any file has.
        const uint64_t maxCount = (TxExtentReader::kMaxSpan - 2 * fFieldWidth) / fEntrySize;
        if (count == 0 || count > maxCount) return Fail(aDirectory);
        const uint64_t size = fCountWidth + count * fEntrySize + fFieldWidth;
        p = fReader.Bytes(aDirectory, static_cast<size_t>(size));
        if (!p) return Step::RanOut;
        Reach(aDirectory, size);

        std::vector<TxEntry> entries(static_cast<size_t>(count));
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint8_t* e = p + fCountWidth + i * fEntrySize;
            TxEntry& entry = entries[i];
            entry.Tag = static_cast<uint16_t>(Number(e, 2));
            entry.Type = static_cast<uint16_t>(Number(e + 2, 2));
            entry.Count = Number(e + 4, fFieldWidth);
            entry.Field = aDirectory + fCountWidth + i * fEntrySize + 4 + fFieldWidth;
            entry.Value = Number(e + 4 + fFieldWidth, fFieldWidth);
        }
        const uint64_t next = Number(p + size - fFieldWidth, fFieldWidth);

        constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324,
                           kTileByteCounts = 325, kJpegOffset = 513, kJpegLength = 514, kSubDirectories = 330,
                           kExif = 34665, kGps = 34853, kInteroperability = 40965;
        const TxEntry* strips[2] = {};
        const TxEntry* tiles[2] = {};
        const TxEntry* jpeg[2] = {};
        std::vector<const TxEntry*> directories;
        for (const TxEntry& entry : entries) {
            const uint64_t typeSize = TypeSize(entry.Type);
            if (typeSize == 0) continue; // a type this reader does not know: skipped, as TIFF wants
            if (entry.Count > kMaxCount) return Fail(aDirectory);
            const uint64_t bytes = entry.Count * typeSize;
            if (bytes > fFieldWidth) Reach(entry.Value, bytes);
            if (entry.Tag == kStripOffsets || entry.Tag == kStripByteCounts)
                strips[entry.Tag == kStripByteCounts] = &entry;
            else if (entry.Tag == kTileOffsets || entry.Tag == kTileByteCounts)
                tiles[entry.Tag == kTileByteCounts] = &entry;
            else if (entry.Tag == kJpegOffset || entry.Tag == kJpegLength)
                jpeg[entry.Tag == kJpegLength] = &entry;
            else if (entry.Tag == kSubDirectories || entry.Tag == kExif || entry.Tag == kGps ||
                     entry.Tag == kInteroperability)
                directories.push_back(&entry);
        }
        for (const TxEntry* const* pair : {strips, tiles, jpeg}) {
            const Step step = Pieces(pair[0], pair[1], aDirectory);
            if (step != Step::Ok) return step;
        }
        std::vector<uint64_t> offsets;
        for (const TxEntry* entry : directories) {
            const Step step = Values(*entry, aDirectory, offsets);
            if (step != Step::Ok) return step;
            for (uint64_t offset : offsets) {
                if (offset < fHeader.HeaderSize) return Fail(aDirectory);
                Queue(offset);
            }
        }
        if (next != 0) {
            if (next < fHeader.HeaderSize) return Fail(aDirectory);
            Queue(next);
        }
        return Step::Ok;
    }

    // A directory to visit, unless it was visited already.
    void Queue(uint64_t aDirectory) {
        if (!fSeen.count(aDirectory)) fPending.push_back(aDirectory);
    }

    TxExtentReader& fReader;
    const TxTiffHeader fHeader;
    const size_t fCountWidth, fEntrySize, fFieldWidth;
    uint64_t fEnd = 0;
    uint64_t fBreak = 0;
    uint64_t fValuesLeft = kMaxValues;
    std::vector<uint64_t> fPending;
    std::set<uint64_t> fSeen;
};

TxFileExtent WalkTiffFlavour(TxExtentReader& aReader, TxTiffFlavour aFlavour) {
    TxTiffHeader header;
    const int found = ReadTiffHeader(aReader, aFlavour, header);
    if (found == 0) return BreaksAt(0);
    if (found < 0) return RunsOut(aReader);
    TxFileExtent extent = TxTiffWalk(aReader, header).Run();
    if (extent.End != TxExtentEnd::NotThisFormat) extent.Date = ReadExifDate(aReader, 0, aReader.Available());
    return extent;
}

TxFileExtent WalkTiff(TxExtentReader& aReader) {
    return WalkTiffFlavour(aReader, TxTiffFlavour::Tiff);
}
TxFileExtent WalkPlainTiffRaw(TxExtentReader& aReader) {
    return WalkTiffFlavour(aReader, TxTiffFlavour::Plain);
}
TxFileExtent WalkCr2(TxExtentReader& aReader) {
    return WalkTiffFlavour(aReader, TxTiffFlavour::Cr2);
}
TxFileExtent WalkOrf(TxExtentReader& aReader) {
    return WalkTiffFlavour(aReader, TxTiffFlavour::Orf);
}
TxFileExtent WalkRw2(TxExtentReader& aReader) {
    return WalkTiffFlavour(aReader, TxTiffFlavour::Rw2);
}

} // namespace

void AddPictureWalkers(TxExtentWalkers& aTable) {
    aTable["png"] = &WalkPng;
    aTable["gif"] = &WalkGif;
    aTable["bmp"] = &WalkBmp;
    aTable["tif"] = &WalkTiff;
    for (const char* raw : {"nef", "arw", "dng", "pef"})
        aTable[raw] = &WalkPlainTiffRaw;
    aTable["cr2"] = &WalkCr2;
    aTable["orf"] = &WalkOrf;
    aTable["rw2"] = &WalkRw2;
}

} // namespace qrt
