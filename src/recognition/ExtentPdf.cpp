// Structure walkers: where a file of PDF and of plain text ends. A PDF ends after its last "%%EOF"
// and that line's end; text ends at its first NUL (a NUL code unit in UTF-16). An EPS with the DOS
// binary header ends where the furthest of the sections that header names ends.

#include "recognition/ExtentWalkers.h"

#include <algorithm>
#include <cstring>

namespace qrt {

namespace {

// ---- PDF

bool IsPdfSpace(uint8_t aByte) {
    // NUL is white space to PDF too, but zeros after a file are what a card holds where nothing is.
    return aByte == ' ' || aByte == '\t' || aByte == '\r' || aByte == '\n' || aByte == '\f';
}

// Whether the bytes at aAt go on as PDF after an "%%EOF": an object "N G obj" or a cross-reference
// table, as an incremental update or the rest of a linearized file begins; or the end of the
// stream or object that %%EOF lay in (an embedded file).
bool GoesOnAsPdf(TxExtentReader& aReader, uint64_t aAt) {
    constexpr size_t kLook = 256;
    size_t count = 0;
    const uint8_t* p = BytesUpTo(aReader, aAt, kLook, count);
    if (!p) return false;
    size_t i = 0;
    while (i < count && IsPdfSpace(p[i]))
        ++i;
    auto word = [&](const char* aWord) {
        const size_t length = std::strlen(aWord);
        return count - i >= length && std::memcmp(p + i, aWord, length) == 0;
    };
    if (word("xref") || word("endstream") || word("endobj")) return true;
    auto digits = [&](size_t aMax) {
        const size_t from = i;
        while (i < count && p[i] >= '0' && p[i] <= '9' && i - from < aMax)
            ++i;
        return i > from;
    };
    auto spaces = [&] {
        const size_t from = i;
        while (i < count && IsPdfSpace(p[i]))
            ++i;
        return i > from;
    };
    return digits(10) && spaces() && digits(5) && spaces() && word("obj");
}

TxFileExtent WalkPdf(TxExtentReader& aReader) {
    static const char kHeader[] = "%PDF-";
    constexpr size_t kHeaderSize = sizeof kHeader - 1;
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, kHeaderSize + 1, got);
    if (!head || std::memcmp(head, kHeader, std::min(got, kHeaderSize)) != 0) return BreaksAt(0);
    if (got <= kHeaderSize) return RunsOut(aReader);
    if (head[kHeaderSize] < '1' || head[kHeaderSize] > '9') return BreaksAt(0);

    static const char kEof[] = "%%EOF";
    constexpr size_t kEofSize = sizeof kEof - 1;
    uint64_t from = kHeaderSize;
    for (;;) {
        const int64_t found = aReader.Find(kEof, kEofSize, from, aReader.Limit());
        if (found < 0) return RunsOut(aReader);
        uint64_t end = static_cast<uint64_t>(found) + kEofSize;
        uint8_t byte = 0;
        if (aReader.U8(end, byte) && byte == '\r') {
            ++end;
            if (aReader.U8(end, byte) && byte == '\n') ++end;
        } else if (byte == '\n') {
            ++end;
        }
        if (!GoesOnAsPdf(aReader, end)) return EndsAt(aReader, end);
        from = end;
    }
}

// ---- Plain text

// The offset of the first NUL code unit, two bytes wide in UTF-16 text (after a byte order mark);
// -1 when there is none.
int64_t FirstNulUnit(TxExtentReader& aReader) {
    // Even spans keep the code units aligned.
    static_assert(TxExtentReader::kMaxSpan % 2 == 0);
    for (uint64_t at = 2;;) {
        size_t count = 0;
        const uint8_t* p = BytesUpTo(aReader, at, TxExtentReader::kMaxSpan, count);
        if (!p || count < 2) return -1;
        for (size_t i = 0; i + 1 < count; i += 2)
            if (p[i] == 0 && p[i + 1] == 0) return static_cast<int64_t>(at + i);
        at += count;
        if (count % 2 != 0) return -1;
    }
}

TxFileExtent WalkText(TxExtentReader& aReader) {
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, 2, got);
    if (!head) return BreaksAt(0);
    const bool utf16 =
        got == 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
    const int64_t nul = utf16 ? FirstNulUnit(aReader) : aReader.FindByte(0, 0, aReader.Limit());
    if (nul < 0) return RunsOut(aReader);
    return nul == 0 ? BreaksAt(0) : EndsAt(aReader, static_cast<uint64_t>(nul));
}

// An EPS with the DOS binary header: the header names the PostScript section and the optional WMF
// and TIFF previews, each by offset and length. Without that header an EPS is plain text.
TxFileExtent WalkEps(TxExtentReader& aReader) {
    static const uint8_t kMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    constexpr uint64_t kHeaderSize = 30;
    size_t got = 0;
    const uint8_t* head = BytesUpTo(aReader, 0, kHeaderSize, got);
    if (!head || got < 4 || std::memcmp(head, kMagic, 4) != 0) return WalkText(aReader);
    if (got < kHeaderSize) return RunsOut(aReader);
    auto le32 = [head](size_t aAt) {
        return uint32_t{head[aAt]} | (uint32_t{head[aAt + 1]} << 8) | (uint32_t{head[aAt + 2]} << 16) |
               (uint32_t{head[aAt + 3]} << 24);
    };
    const uint64_t postScript = le32(4), postScriptLength = le32(8);
    if (postScript < kHeaderSize || postScriptLength == 0) return BreaksAt(0);
    uint64_t end = postScript + postScriptLength;
    for (size_t field : {12, 20}) {
        const uint64_t offset = le32(field), length = le32(field + 4);
        if (length == 0) continue;
        if (offset < kHeaderSize) return BreaksAt(0);
        end = std::max(end, offset + length);
    }
    const uint8_t* start = aReader.Bytes(postScript, 2);
    if (!start) return RunsOut(aReader);
    if (start[0] != '%' || start[1] != '!') return BreaksAt(postScript);
    return EndsAt(aReader, end);
}

} // namespace

void AddPdfWalkers(TxExtentWalkers& aTable) {
    aTable["pdf"] = &WalkPdf;
    for (const char* text : {"html", "xml", "svg", "rtf", "ps", "txt", "csv", "log"})
        aTable[text] = &WalkText;
    aTable["eps"] = &WalkEps;
}

} // namespace qrt
