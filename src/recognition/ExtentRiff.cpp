// Structure walker: where a file of RIFF: WAV, AVI, WEBP ends. A RIFF file is the "RIFF" chunk: its
// size plus the 8 bytes of its header, padded to an even length; an AVI over a gibibyte goes on in
// "RIFF....AVIX" chunks that follow it.

#include "recognition/ExtentWalkers.h"

#include <cstring>

namespace qrt {

namespace {

bool IsChunkIdByte(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

bool IsChunkId(const uint8_t* p) {
    return IsChunkIdByte(p[0]) && IsChunkIdByte(p[1]) && IsChunkIdByte(p[2]) && IsChunkIdByte(p[3]);
}

// How a RIFF chunk at aStart measured.
struct TxRiffChunk {
    bool Whole = false; // its sub-chunks fill it exactly
    uint64_t End = 0;   // where it ends (padded to even where the bytes reach that far)
    TxFileExtent Stop;  // the answer when the chunk is not whole
};

// Walks the RIFF chunk at aStart of form aForm: the sub-chunks, one 8-byte header each, must follow
// one another up to the chunk's end. A sub-chunk that crosses the end, or a header that is no chunk,
// breaks the file there.
TxRiffChunk WalkRiffChunk(TxExtentReader& aReader, uint64_t aStart, const char* aForm) {
    TxRiffChunk chunk;
    const uint8_t* head = aReader.Bytes(aStart, 12);
    if (!head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, aForm, 4) != 0) {
        chunk.Stop = head ? BreaksAt(aStart) : RunsOut(aReader);
        return chunk;
    }
    const uint32_t size = static_cast<uint32_t>(head[4]) | static_cast<uint32_t>(head[5]) << 8 |
                          static_cast<uint32_t>(head[6]) << 16 | static_cast<uint32_t>(head[7]) << 24;
    if (size == 0 || size == 0xFFFFFFFFu) {
        // A recorder that stopped before it wrote the size: the chunk goes on as far as there are bytes.
        chunk.Stop = RunsOut(aReader);
        return chunk;
    }
    if (size < 4) {
        chunk.Stop = BreaksAt(aStart);
        return chunk;
    }
    const uint64_t end = aStart + 8 + size;
    uint64_t at = aStart + 12;
    while (at < end) {
        // Fewer bytes left than a chunk header: a writer's padding, kept with the file.
        if (end - at < 8) break;
        const uint8_t* p = aReader.Bytes(at, 8);
        if (!p) {
            chunk.Stop = RunsOut(aReader);
            return chunk;
        }
        if (!IsChunkId(p)) {
            chunk.Stop = BreaksAt(at);
            return chunk;
        }
        const uint32_t sub = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                             static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
        const uint64_t subEnd = at + 8 + sub;
        if (subEnd > end) {
            // A sub-chunk longer than its parent: one of the two sizes is wrong. Where the parent's
            // end is there, the file breaks at the sub-chunk; where it is not, the file is cut.
            chunk.Stop = aReader.Has(end - 1) ? BreaksAt(at) : RunsOut(aReader);
            return chunk;
        }
        // Odd chunks are followed by a pad byte; some writers leave it out on the last one.
        at = subEnd + (sub & 1);
        if (at > end) at = end;
    }
    chunk.Whole = true;
    chunk.End = end;
    if ((end & 1) && aReader.Has(end)) chunk.End = end + 1;
    return chunk;
}

TxFileExtent WalkRiffForm(TxExtentReader& aReader, const char* aForm, bool aOpenDml) {
    TxRiffChunk first = WalkRiffChunk(aReader, 0, aForm);
    if (!first.Whole) return first.Stop;
    uint64_t end = first.End;
    // The AVIX chunks of an OpenDML file: taken while they follow and measure whole.
    while (aOpenDml) {
        const uint8_t* p = aReader.Bytes(end, 12);
        if (!p || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "AVIX", 4) != 0) break;
        TxRiffChunk next = WalkRiffChunk(aReader, end, "AVIX");
        if (!next.Whole) return next.Stop;
        end = next.End;
    }
    return EndsAt(aReader, end);
}

TxFileExtent WalkWav(TxExtentReader& aReader) {
    return WalkRiffForm(aReader, "WAVE", false);
}
TxFileExtent WalkAvi(TxExtentReader& aReader) {
    return WalkRiffForm(aReader, "AVI ", true);
}
TxFileExtent WalkWebp(TxExtentReader& aReader) {
    return WalkRiffForm(aReader, "WEBP", false);
}

} // namespace

void AddRiffWalkers(TxExtentWalkers& aTable) {
    aTable["wav"] = &WalkWav;
    aTable["avi"] = &WalkAvi;
    aTable["webp"] = &WalkWebp;
}

} // namespace qrt
