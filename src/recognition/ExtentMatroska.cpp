// Structure walker: where a Matroska or WebM file ends. The file is the EBML header element and the
// Segment element after it; the Segment's children must fill it exactly. A Segment of unknown size
// (a recording that was never finished) goes on as far as there are bytes.

#include "recognition/ExtentWalkers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

namespace qrt {

namespace {

constexpr uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t kDocTypeId = 0x4282;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kVoidId = 0xEC;
constexpr uint32_t kCrc32Id = 0xBF;

// The elements a Segment holds.
bool IsSegmentChild(uint32_t aId) {
    static constexpr std::array kIds = {
        0x114D9B74u, // SeekHead
        0x1549A966u, // Info
        0x1654AE6Bu, // Tracks
        kClusterId,  // the media data
        0x1C53BB6Bu, // Cues
        0x1941A469u, // Attachments
        0x1043A770u, // Chapters
        0x1254C367u, // Tags
        kVoidId,     // padding
        kCrc32Id,    // a checksum of the elements around it
    };
    return std::find(kIds.begin(), kIds.end(), aId) != kIds.end();
}

struct TxElement {
    uint32_t Id = 0;
    uint64_t Payload = 0; // offset of the data
    uint64_t Size = 0;
    bool UnknownSize = false;
    uint64_t End() const { return Payload + Size; }
};

enum class TxElementRead { Ok, NoBytes, NotAnElement };

// An element header at aAt: the ID (1 to 4 bytes, its length marker kept) and the size (1 to 8 bytes;
// all value bits set: unknown).
TxElementRead ReadElement(TxExtentReader& aReader, uint64_t aAt, TxElement& aElement) {
    const uint64_t available = aReader.Available();
    if (aAt >= available) return TxElementRead::NoBytes;
    const size_t span = static_cast<size_t>(std::min<uint64_t>(12, available - aAt));
    const uint8_t* p = aReader.Bytes(aAt, span);
    if (!p) return TxElementRead::NoBytes;
    const uint8_t first = p[0];
    if (first == 0) return TxElementRead::NotAnElement;
    const size_t idLength = static_cast<size_t>(std::countl_zero(first)) + 1;
    if (idLength > 4) return TxElementRead::NotAnElement;
    if (idLength + 1 > span) return TxElementRead::NoBytes;
    uint32_t id = 0;
    for (size_t i = 0; i < idLength; ++i)
        id = id << 8 | p[i];
    const uint8_t sizeFirst = p[idLength];
    if (sizeFirst == 0) return TxElementRead::NotAnElement;
    const size_t sizeLength = static_cast<size_t>(std::countl_zero(sizeFirst)) + 1;
    if (idLength + sizeLength > span) return TxElementRead::NoBytes;
    uint64_t size = sizeFirst & (0xFFu >> sizeLength);
    bool allOnes = size == (0xFFu >> sizeLength);
    for (size_t i = 1; i < sizeLength; ++i) {
        size = size << 8 | p[idLength + i];
        allOnes = allOnes && p[idLength + i] == 0xFF;
    }
    aElement.Id = id;
    aElement.Payload = aAt + idLength + sizeLength;
    aElement.UnknownSize = allOnes;
    aElement.Size = allOnes ? 0 : size;
    return TxElementRead::Ok;
}

// Whether the EBML header names a document type this walker knows (none named: Matroska).
bool HasMatroskaDocType(TxExtentReader& aReader, const TxElement& aHeader) {
    uint64_t at = aHeader.Payload;
    while (at < aHeader.End()) {
        TxElement child;
        if (ReadElement(aReader, at, child) != TxElementRead::Ok || child.UnknownSize ||
            child.Payload > aHeader.End() || child.Size > aHeader.End() - child.Payload)
            return false;
        if (child.Id == kDocTypeId) {
            if (child.Size == 0 || child.Size > 16) return false;
            const uint8_t* p = aReader.Bytes(child.Payload, static_cast<size_t>(child.Size));
            if (!p) return false;
            // The string may be padded with zero bytes.
            size_t n = static_cast<size_t>(child.Size);
            while (n > 0 && p[n - 1] == 0)
                --n;
            const std::string_view type(reinterpret_cast<const char*>(p), n);
            return type == "matroska" || type == "webm";
        }
        at = child.End();
    }
    return true;
}

// A Cluster of unknown size ends where the next child of the Segment begins, or at aSegmentEnd.
// Returns where it ends; aBroken is set when an element inside it is not one, aRanOut when the bytes
// end inside it.
uint64_t WalkOpenCluster(TxExtentReader& aReader, uint64_t aFrom, uint64_t aSegmentEnd, bool& aBroken,
                         bool& aRanOut) {
    uint64_t at = aFrom;
    while (at < aSegmentEnd) {
        TxElement child;
        const TxElementRead read = ReadElement(aReader, at, child);
        if (read == TxElementRead::NoBytes) {
            aRanOut = true;
            return at;
        }
        if (read != TxElementRead::Ok || child.UnknownSize) {
            aBroken = true;
            return at;
        }
        if (IsSegmentChild(child.Id) && child.Id != kVoidId && child.Id != kCrc32Id) return at;
        if (child.Payload > aSegmentEnd || child.Size > aSegmentEnd - child.Payload) {
            aBroken = true;
            return at;
        }
        at = child.End();
    }
    return at;
}

TxFileExtent WalkMatroska(TxExtentReader& aReader) {
    TxElement header;
    if (ReadElement(aReader, 0, header) != TxElementRead::Ok || header.Id != kEbmlHeaderId ||
        header.UnknownSize)
        return BreaksAt(0);
    if (header.End() > aReader.Limit()) return RunsOut(aReader);
    if (!HasMatroskaDocType(aReader, header)) return BreaksAt(0);

    // The Segment, after any Void elements.
    uint64_t at = header.End();
    TxElement segment;
    while (true) {
        const TxElementRead read = ReadElement(aReader, at, segment);
        if (read == TxElementRead::NoBytes) return RunsOut(aReader);
        if (read != TxElementRead::Ok) return BreaksAt(at);
        if (segment.Id == kSegmentId) break;
        if (segment.Id != kVoidId || segment.UnknownSize) return BreaksAt(at);
        at = segment.End();
    }
    if (segment.UnknownSize) return RunsOut(aReader);
    if (segment.Size > (1ull << 56)) return BreaksAt(at);
    const uint64_t end = segment.End();

    // The children of the Segment, one after the other up to its end.
    at = segment.Payload;
    while (at < end) {
        TxElement child;
        const TxElementRead read = ReadElement(aReader, at, child);
        if (read == TxElementRead::NoBytes) return RunsOut(aReader);
        if (read != TxElementRead::Ok || !IsSegmentChild(child.Id)) return BreaksAt(at);
        if (child.UnknownSize) {
            if (child.Id != kClusterId) return BreaksAt(at);
            bool broken = false, ranOut = false;
            const uint64_t next = WalkOpenCluster(aReader, child.Payload, end, broken, ranOut);
            if (ranOut) return RunsOut(aReader);
            if (broken) return BreaksAt(next);
            at = next;
            continue;
        }
        // A child longer than the Segment: one of the two sizes is wrong.
        if (child.Payload > end || child.Size > end - child.Payload) return BreaksAt(at);
        at = child.End();
    }
    return EndsAt(aReader, end);
}

} // namespace

void AddMatroskaWalkers(TxExtentWalkers& aTable) {
    aTable["mkv"] = &WalkMatroska;
    aTable["webm"] = &WalkMatroska;
}

} // namespace qrt
