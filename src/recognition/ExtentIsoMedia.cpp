// Structure walker: where a file of ISO base media: MP4, MOV, 3GP, M4A, HEIC, AVIF, CR3 ends. The file
// is a row of top-level boxes; it ends before the first bytes that are not one, once it holds what a
// movie or an image needs. The sample tables of the movie and the item locations of an image say
// where their data lies, which the boxes walked must cover; the movie header gives the date.

#include "recognition/ExtentWalkers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace qrt {

namespace {

constexpr uint32_t FourCc(const char (&aText)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(aText[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(aText[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(aText[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(aText[3]));
}

bool IsPrintableType(uint32_t aType) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = (aType >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The boxes a file may have at its top level after the file type box.
bool IsTopLevelType(uint32_t aType) {
    static constexpr std::array kTypes = {
        FourCc("moov"), FourCc("mdat"), FourCc("free"), FourCc("skip"), FourCc("wide"), FourCc("uuid"),
        FourCc("meta"), FourCc("pnot"), FourCc("PICT"), FourCc("moof"), FourCc("mfra"), FourCc("sidx"),
        FourCc("ssix"), FourCc("styp"), FourCc("pdin"), FourCc("prft"), FourCc("emsg"), FourCc("udta"),
        FourCc("junk"), FourCc("meco"), FourCc("bloc"), FourCc("abst"), FourCc("afra"), FourCc("sefd"),
    };
    return std::find(kTypes.begin(), kTypes.end(), aType) != kTypes.end();
}

// The boxes an older QuickTime movie may begin with instead of the file type box.
bool IsMovieStartType(uint32_t aType) {
    return aType == FourCc("ftyp") || aType == FourCc("moov") || aType == FourCc("mdat") ||
           aType == FourCc("wide") || aType == FourCc("free") || aType == FourCc("skip") ||
           aType == FourCc("pnot");
}

struct TxBox {
    uint32_t Type = 0;
    uint64_t Start = 0;
    uint64_t Payload = 0; // offset of the payload
    uint64_t End = 0;     // offset after the box
    bool ToEnd = false;   // size 0: the box runs to the end of its parent (of the file, at the top)
};

enum class TxBoxRead { Ok, NoBytes, NotABox };

// The header of the box at aAt inside [.., aParentEnd): a 32-bit size (1: a 64-bit size follows; 0: to
// the parent's end) and four printable type characters.
TxBoxRead ReadBox(TxExtentReader& aReader, uint64_t aAt, uint64_t aParentEnd, TxBox& aBox) {
    const uint8_t* p = aReader.Bytes(aAt, 8);
    if (!p) return TxBoxRead::NoBytes;
    const uint64_t size = static_cast<uint64_t>(p[0]) << 24 | static_cast<uint64_t>(p[1]) << 16 |
                          static_cast<uint64_t>(p[2]) << 8 | p[3];
    aBox.Type = static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
                static_cast<uint32_t>(p[6]) << 8 | p[7];
    if (!IsPrintableType(aBox.Type)) return TxBoxRead::NotABox;
    aBox.Start = aAt;
    aBox.ToEnd = false;
    if (size == 1) {
        uint64_t large = 0;
        if (!aReader.U64BE(aAt + 8, large)) return TxBoxRead::NoBytes;
        if (large < 16) return TxBoxRead::NotABox;
        aBox.Payload = aAt + 16;
        aBox.End = large > aParentEnd - aAt ? aParentEnd + 1 : aAt + large; // past the parent: too long
    } else if (size == 0) {
        aBox.Payload = aAt + 8;
        aBox.End = aParentEnd;
        aBox.ToEnd = true;
    } else if (size < 8) {
        return TxBoxRead::NotABox;
    } else {
        aBox.Payload = aAt + 8;
        aBox.End = size > aParentEnd - aAt ? aParentEnd + 1 : aAt + size;
    }
    return TxBoxRead::Ok;
}

// Calls aVisit for each child box of [aFrom, aTo); stops at the first that is not whole inside.
template <typename F> void ForEachChild(TxExtentReader& aReader, uint64_t aFrom, uint64_t aTo, F&& aVisit) {
    uint64_t at = aFrom;
    while (at < aTo && aTo - at >= 8) {
        TxBox child;
        if (ReadBox(aReader, at, aTo, child) != TxBoxRead::Ok || child.End > aTo) return;
        aVisit(child);
        at = child.End;
    }
}

// What the boxes of a movie or an image say about the file.
struct TxMediaFacts {
    uint64_t DataEnd = 0;           // the end of the last sample or item extent in the file
    bool Fragmented = false;        // the movie goes on in fragments (moof)
    bool MetaSelfContained = false; // the image items have no extent in the file outside the meta box
    TxContentDate Date;
};

// The date aSeconds after 1904-01-01 00:00 UTC, the epoch of movie headers; 0 is no date, and so is one
// a content date cannot hold.
void DateFromMacSeconds(uint64_t aSeconds, TxContentDate& aDate) {
    if (aSeconds == 0) return;
    const uint64_t days = aSeconds / 86400;
    const uint64_t rest = aSeconds % 86400;
    // Count from 0000-03-01 so that the leap day ends a year: 1904-01-01 is day 695361 of that count.
    const int64_t z = static_cast<int64_t>(days) + 695361;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    TxContentDate date;
    date.Year = static_cast<int32_t>(std::min<int64_t>(year, 99999));
    date.Month = static_cast<uint8_t>(month);
    date.Day = static_cast<uint8_t>(day);
    date.Hour = static_cast<uint8_t>(rest / 3600);
    date.Minute = static_cast<uint8_t>(rest / 60 % 60);
    date.Second = static_cast<uint8_t>(rest % 60);
    date.Utc = true;
    if (date.Valid()) aDate = date;
}

void ReadMovieHeader(TxExtentReader& aReader, const TxBox& aBox, TxMediaFacts& aFacts) {
    uint8_t version = 0;
    if (!aReader.U8(aBox.Payload, version)) return;
    uint64_t created = 0;
    if (version == 1) {
        if (aBox.End - aBox.Payload < 12 || !aReader.U64BE(aBox.Payload + 4, created)) return;
    } else {
        uint32_t created32 = 0;
        if (aBox.End - aBox.Payload < 8 || !aReader.U32BE(aBox.Payload + 4, created32)) return;
        created = created32;
    }
    DateFromMacSeconds(created, aFacts.Date);
}

// The sample tables of a track: where its last chunk lies and how long it is.
struct TxTrackTables {
    uint64_t ChunkCount = 0, LastChunkOffset = 0;
    bool HaveOffsets = false;
    uint32_t LastSamplesPerChunk = 0;
    bool HaveChunkMap = false;
    uint32_t SampleSize = 0; // 0: the sizes are listed
    uint32_t SampleCount = 0;
    uint64_t SizeTable = 0; // offset of the first listed size
    bool HaveSizes = false;
};

void ReadSampleTables(TxExtentReader& aReader, const TxBox& aStbl, TxTrackTables& aTables) {
    ForEachChild(aReader, aStbl.Payload, aStbl.End, [&](const TxBox& aBox) {
        const uint64_t body = aBox.Payload + 4; // after version and flags
        uint32_t count = 0;
        if (aBox.End - aBox.Payload < 8 || !aReader.U32BE(body, count)) return;
        if (aBox.Type == FourCc("stco") || aBox.Type == FourCc("co64")) {
            const uint64_t width = aBox.Type == FourCc("stco") ? 4 : 8;
            if (count == 0 || (aBox.End - body - 4) / width < count) return;
            const uint64_t last = body + 4 + (count - 1) * width;
            uint64_t offset = 0;
            uint32_t offset32 = 0;
            if (width == 8 ? !aReader.U64BE(last, offset) : !aReader.U32BE(last, offset32)) return;
            aTables.LastChunkOffset = width == 8 ? offset : offset32;
            aTables.ChunkCount = count;
            aTables.HaveOffsets = true;
        } else if (aBox.Type == FourCc("stsc")) {
            if (count == 0 || (aBox.End - body - 4) / 12 < count) return;
            uint32_t perChunk = 0;
            if (!aReader.U32BE(body + 4 + (count - 1) * 12ull + 4, perChunk)) return;
            aTables.LastSamplesPerChunk = perChunk;
            aTables.HaveChunkMap = true;
        } else if (aBox.Type == FourCc("stsz")) {
            // Sample size, then the count, then the sizes when they vary.
            uint32_t sampleCount = 0;
            if (aBox.End - aBox.Payload < 12 || !aReader.U32BE(body + 4, sampleCount)) return;
            aTables.SampleSize = count;
            aTables.SampleCount = sampleCount;
            aTables.SizeTable = body + 8;
            if (count == 0 && (aBox.End - aTables.SizeTable) / 4 < sampleCount) return;
            aTables.HaveSizes = true;
        }
    });
}

// The end of the track's last chunk: its offset plus the sizes of the samples in it.
uint64_t TrackDataEnd(TxExtentReader& aReader, const TxTrackTables& aTables) {
    if (!aTables.HaveOffsets) return 0;
    uint64_t length = 0;
    if (aTables.HaveChunkMap && aTables.HaveSizes && aTables.LastSamplesPerChunk <= aTables.SampleCount) {
        const uint64_t inChunk = aTables.LastSamplesPerChunk;
        if (aTables.SampleSize != 0) {
            length = inChunk * aTables.SampleSize;
        } else {
            // Sum the last sizes of the table, read in pieces.
            uint64_t at = aTables.SizeTable + (static_cast<uint64_t>(aTables.SampleCount) - inChunk) * 4;
            uint64_t left = inChunk;
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, TxExtentReader::kMaxSpan / 4));
                const uint8_t* p = aReader.Bytes(at, n * 4);
                if (!p) return aTables.LastChunkOffset;
                for (size_t i = 0; i < n; ++i)
                    length += static_cast<uint64_t>(p[4 * i]) << 24 |
                              static_cast<uint64_t>(p[4 * i + 1]) << 16 |
                              static_cast<uint64_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
                at += n * 4;
                left -= n;
            }
        }
    }
    // Numbers from the data are bounded before they are added; a sum that large lies past any file.
    constexpr uint64_t kFar = 1ull << 62;
    return aTables.LastChunkOffset >= kFar || length >= kFar ? kFar : aTables.LastChunkOffset + length;
}

void ReadMovie(TxExtentReader& aReader, const TxBox& aMoov, TxMediaFacts& aFacts) {
    ForEachChild(aReader, aMoov.Payload, aMoov.End, [&](const TxBox& aBox) {
        if (aBox.Type == FourCc("mvhd")) {
            ReadMovieHeader(aReader, aBox, aFacts);
        } else if (aBox.Type == FourCc("mvex")) {
            aFacts.Fragmented = true;
        } else if (aBox.Type == FourCc("trak")) {
            TxTrackTables tables;
            // trak > mdia > minf > stbl
            ForEachChild(aReader, aBox.Payload, aBox.End, [&](const TxBox& aMdia) {
                if (aMdia.Type != FourCc("mdia")) return;
                ForEachChild(aReader, aMdia.Payload, aMdia.End, [&](const TxBox& aMinf) {
                    if (aMinf.Type != FourCc("minf")) return;
                    ForEachChild(aReader, aMinf.Payload, aMinf.End, [&](const TxBox& aStbl) {
                        if (aStbl.Type == FourCc("stbl")) ReadSampleTables(aReader, aStbl, tables);
                    });
                });
            });
            aFacts.DataEnd = std::max(aFacts.DataEnd, TrackDataEnd(aReader, tables));
        }
    });
}

// A number of aWidth bytes (0, 4 or 8) at aAt, big-endian.
bool ReadSized(TxExtentReader& aReader, uint64_t aAt, unsigned aWidth, uint64_t& aValue) {
    aValue = 0;
    if (aWidth == 0) return true;
    if (aWidth == 4) {
        uint32_t v = 0;
        if (!aReader.U32BE(aAt, v)) return false;
        aValue = v;
        return true;
    }
    return aWidth == 8 && aReader.U64BE(aAt, aValue);
}

// The item locations of an image: the end of the last extent in the file, and whether any extent
// lies in the file at all (the others are in the meta box's own data).
void ReadItemLocations(TxExtentReader& aReader, const TxBox& aIloc, TxMediaFacts& aFacts) {
    const uint8_t* p = aReader.Bytes(aIloc.Payload, 8);
    if (!p || aIloc.End - aIloc.Payload < 8) return;
    const unsigned version = p[0];
    if (version > 2) return;
    const unsigned offsetSize = p[4] >> 4, lengthSize = p[4] & 15, baseSize = p[5] >> 4;
    const unsigned indexSize = version >= 1 ? (p[5] & 15) : 0;
    for (unsigned w : {offsetSize, lengthSize, baseSize, indexSize})
        if (w != 0 && w != 4 && w != 8) return;
    // Each extent must take some bytes, so that the walk through them is bounded by the box.
    if (offsetSize + lengthSize + indexSize == 0) return;
    uint64_t at = aIloc.Payload + 6;
    uint64_t items = 0;
    if (version < 2) {
        uint16_t n = 0;
        if (!aReader.U16BE(at, n)) return;
        items = n;
        at += 2;
    } else {
        uint32_t n = 0;
        if (!aReader.U32BE(at, n)) return;
        items = n;
        at += 4;
    }
    const uint64_t idSize = version < 2 ? 2 : 4;
    bool inFile = false;
    uint64_t dataEnd = 0;
    for (uint64_t i = 0; i < items; ++i) {
        if (at >= aIloc.End) return;
        at += idSize;
        uint16_t method = 0;
        if (version >= 1) {
            if (!aReader.U16BE(at, method)) return;
            method &= 15;
            at += 2;
        }
        uint16_t reference = 0, extents = 0;
        uint64_t base = 0;
        if (!aReader.U16BE(at, reference) || !ReadSized(aReader, at + 2, baseSize, base) ||
            !aReader.U16BE(at + 2 + baseSize, extents))
            return;
        at += 4 + baseSize;
        for (uint16_t e = 0; e < extents; ++e) {
            uint64_t offset = 0, length = 0;
            at += indexSize;
            if (at >= aIloc.End || !ReadSized(aReader, at, offsetSize, offset) ||
                !ReadSized(aReader, at + offsetSize, lengthSize, length))
                return;
            at += offsetSize + lengthSize;
            if (method == 0 && reference == 0) {
                inFile = true;
                // Numbers from the data are bounded before they are added.
                if (base < (1ull << 62) && offset < (1ull << 62) && length < (1ull << 62))
                    dataEnd = std::max(dataEnd, base + offset + length);
            }
        }
    }
    if (at > aIloc.End) return;
    aFacts.DataEnd = std::max(aFacts.DataEnd, dataEnd);
    aFacts.MetaSelfContained = !inFile;
}

void ReadImageMeta(TxExtentReader& aReader, const TxBox& aMeta, TxMediaFacts& aFacts) {
    // The meta box of an image is a full box: version and flags come before its children. A
    // QuickTime meta box has none; its first child then starts at once.
    uint64_t from = aMeta.Payload + 4;
    TxBox first;
    if (ReadBox(aReader, aMeta.Payload, aMeta.End, first) == TxBoxRead::Ok && first.End <= aMeta.End &&
        first.Type == FourCc("hdlr"))
        from = aMeta.Payload;
    ForEachChild(aReader, from, aMeta.End, [&](const TxBox& aBox) {
        if (aBox.Type == FourCc("iloc")) ReadItemLocations(aReader, aBox, aFacts);
    });
}

TxFileExtent WalkIsoMedia(TxExtentReader& aReader) {
    TxMediaFacts facts;
    bool haveMovie = false, haveMeta = false, haveData = false, haveFragment = false;
    auto holdsWhatItNeeds = [&] {
        if (!haveMovie && !haveMeta) return false;
        const bool needData = haveMovie || !facts.MetaSelfContained;
        return (!needData || haveData) && (!facts.Fragmented || haveFragment);
    };
    // Ends the walk at aAt, before bytes that do not go on with the file.
    auto endHere = [&](uint64_t aAt) {
        const bool whole = holdsWhatItNeeds() && facts.DataEnd <= aAt;
        TxFileExtent extent = whole ? EndsAt(aReader, aAt) : BreaksAt(aAt);
        extent.Date = facts.Date;
        return extent;
    };
    auto runsOut = [&] {
        TxFileExtent extent = RunsOut(aReader);
        extent.Date = facts.Date;
        return extent;
    };

    const uint64_t limit = aReader.Limit();
    uint64_t at = 0;
    while (true) {
        TxBox box;
        const TxBoxRead read = ReadBox(aReader, at, limit, box);
        if (read == TxBoxRead::NoBytes) {
            // Fewer than a box header's bytes left: the end of the file, or of what there is of it.
            if (at > 0 && holdsWhatItNeeds()) return endHere(at);
            return at == 0 ? BreaksAt(0) : runsOut();
        }
        const bool fits = read == TxBoxRead::Ok;
        const bool known =
            at == 0 ? IsMovieStartType(box.Type) : box.Type != FourCc("ftyp") && IsTopLevelType(box.Type);
        // A box of a type not known at the top is taken only while the file still lacks what it
        // needs, and only whole: bytes after a finished file are never read as more of it.
        const bool taken = fits && (known || (at > 0 && !holdsWhatItNeeds() && box.End <= limit));
        if (!taken) return endHere(at);
        // A box that runs to the end of the file (size 0), or past what there is.
        if (box.ToEnd || box.End > limit) return runsOut();
        if (box.Type == FourCc("moov")) {
            haveMovie = true;
            ReadMovie(aReader, box, facts);
        } else if (box.Type == FourCc("meta")) {
            haveMeta = true;
            ReadImageMeta(aReader, box, facts);
        } else if (box.Type == FourCc("mdat")) {
            haveData = true;
        } else if (box.Type == FourCc("moof")) {
            haveFragment = true;
        }
        at = box.End;
    }
}

} // namespace

void AddIsoMediaWalkers(TxExtentWalkers& aTable) {
    for (const char* extension : {"mp4", "mov", "m4a", "3gp", "heic", "avif", "cr3"})
        aTable[extension] = &WalkIsoMedia;
}

} // namespace qrt
